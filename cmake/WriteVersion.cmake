# cmake -DSOURCE_DIR=... -DOUTPUT=... -DVERSION=... -P WriteVersion.cmake
set(commit "")
find_package(Git QUIET)
if(GIT_FOUND AND EXISTS ${SOURCE_DIR}/.git)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} rev-parse --short=12 HEAD
                  OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE failed ERROR_QUIET)
  if(failed)
    set(commit "")
  else()
    # Tracked files changed since the commit: the build is not that commit.
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} diff --quiet HEAD --
                    RESULT_VARIABLE dirty ERROR_QUIET)
    if(dirty)
      set(commit "${commit}-modified")
    endif()
  endif()
endif()
if(commit STREQUAL "")
  set(full "${VERSION}")
else()
  set(full "${VERSION} (commit ${commit})")
endif()
string(CONCAT text "#pragma once\n// Written by cmake/WriteVersion.cmake at build time.\n"
                     "#define QMT_VERSION \"${VERSION}\"\n#define QMT_COMMIT \"${commit}\"\n"
                     "// What --version prints after the program's name.\n"
                     "#define QMT_VERSION_TEXT \"${full}\"\n")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
else()
  set(old "")
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUTPUT} "${text}")
endif()
