# Update campaign overhead per device against the simulator.
qmt_add_bench(campaign_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/campaign_bench.cpp
              DEPS qmt_update qmt_simcontrol qmt_testnet)
# Time from a stop request to the worker's end, at each step of a job.
qmt_add_bench(campaign_stop_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/campaign_stop_bench.cpp
              DEPS qmt_update qmt_simcontrol qmt_testnet)
# Wall time of a plant updated with every device at once against one at a time.
qmt_add_bench(campaign_parallel_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/campaign_parallel_bench.cpp
              DEPS qmt_update qmt_simcontrol qmt_testnet)
# Peak memory of the largest image sent to the most devices at once.
qmt_add_bench(campaign_image_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/campaign_image_bench.cpp
              DEPS qmt_update qmt_simcontrol qmt_testnet)
# A plant of 1000 at 256 at once: speed-up, peak resources, the rate cap and
# the overhead per device at 1 and at 256.
qmt_add_bench(campaign_plant_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/campaign_plant_bench.cpp
              DEPS qmt_update qmt_simcontrol qmt_testnet)
