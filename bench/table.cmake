# The main window's table over a large simulated plant (Qt, offscreen).
if(QMT_BUILD_APP AND TARGET qmt_simcontrol AND TARGET qmt_app_ui)
  qmt_add_bench(table_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/table_bench.cpp
                DEPS qmt_app_ui qmt_simcontrol qmt_testnet)
endif()
