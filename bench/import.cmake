# Import of a long address file: reading, the subnet test and a cancel.
qmt_add_bench(import_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/import_bench.cpp
              DEPS qmt_frontend qmt_testnet)
