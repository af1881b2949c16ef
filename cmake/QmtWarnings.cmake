# Common compile settings for every target of the project.
add_library(qmt_options INTERFACE)
target_compile_options(qmt_options INTERFACE -Wall -Wextra -Wpedantic)
if(QMT_WERROR)
  target_compile_options(qmt_options INTERFACE -Werror)
endif()

if(QMT_SANITIZE STREQUAL "address")
  target_compile_options(qmt_options INTERFACE -fsanitize=address,undefined
                         -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(qmt_options INTERFACE -fsanitize=address,undefined)
elseif(QMT_SANITIZE STREQUAL "thread")
  target_compile_options(qmt_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(qmt_options INTERFACE -fsanitize=thread)
elseif(NOT QMT_SANITIZE STREQUAL "")
  message(FATAL_ERROR "QMT_SANITIZE must be '', 'address' or 'thread'")
endif()

find_package(Threads REQUIRED)

# qmt_library(name folder SOURCES ... DEPS ...): one static library per folder.
# Core libraries must never pull in Qt; the check runs at generate time.
function(qmt_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC qmt_options Threads::Threads ${ARG_DEPS})
  foreach(dep IN LISTS ARG_DEPS)
    if(dep MATCHES "^Qt")
      message(FATAL_ERROR "${name} is a core library and must not link ${dep}")
    endif()
  endforeach()
endfunction()

# qmt_folder_library(name DEPS ...): the library of one folder, made of every
# .cpp file in it (not in subfolders).
function(qmt_folder_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  qmt_library(${name} SOURCES ${sources} DEPS ${ARG_DEPS})
endfunction()
