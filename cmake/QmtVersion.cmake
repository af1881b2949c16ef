# qmt_version: the header qmt_version.h with QMT_VERSION (PROJECT_VERSION),
# QMT_COMMIT (the checkout's commit, "" outside a git checkout) and
# QMT_VERSION_TEXT (both, as --version prints them). It is
# rewritten at every build, but only touched when its text changes, so a new
# commit rebuilds the two files that include it and nothing else.
set(QMT_VERSION_DIR ${PROJECT_BINARY_DIR}/generated)
set(QMT_VERSION_HEADER ${QMT_VERSION_DIR}/qmt_version.h)
add_custom_target(qmt_version_header
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DOUTPUT=${QMT_VERSION_HEADER}
          -DVERSION=${PROJECT_VERSION} -P ${CMAKE_CURRENT_LIST_DIR}/WriteVersion.cmake
  BYPRODUCTS ${QMT_VERSION_HEADER}
  COMMENT "Version header"
  VERBATIM)
add_library(qmt_version INTERFACE)
target_include_directories(qmt_version INTERFACE ${QMT_VERSION_DIR})
add_dependencies(qmt_version qmt_version_header)
