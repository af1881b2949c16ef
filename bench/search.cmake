# Multicast search over a large simulated plant.
qmt_add_bench(search_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/search_bench.cpp
              DEPS qmt_discovery qmt_simcontrol qmt_testnet)
