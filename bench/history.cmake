# The campaign history: recording per device, and the listings over a large file.
qmt_add_bench(history_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/history_bench.cpp
              DEPS qmt_frontend qmt_history)
