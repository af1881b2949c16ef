// Nothing but the target that builds the shared precompiled header of the
// tests (tests/CMakeLists.txt).
