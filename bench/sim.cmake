# The simulator's answer to one multicast request over a large plant, and the
# state sender's collect with nothing queued.
qmt_add_bench(sim_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/sim_bench.cpp
              DEPS qmt_discovery qmt_simcontrol qmt_testnet)
