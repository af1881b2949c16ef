# What checking a firmware file's published sums and signatures costs on a
# transfer's largest image.
qmt_add_bench(firmware_trust_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/firmware_trust_bench.cpp
              DEPS qmt_frontend qmt_testsigner)
