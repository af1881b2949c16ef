# Update campaign overhead per device against the simulator.
qmt_add_bench(campaign_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/campaign_bench.cpp
              DEPS qmt_update qmt_simcontrol qmt_testnet)
