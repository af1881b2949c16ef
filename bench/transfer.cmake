# Firmware transfer throughput and memory against the simulator.
qmt_add_bench(transfer_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/transfer_bench.cpp
              DEPS qmt_update qmt_simcontrol qmt_testnet)
