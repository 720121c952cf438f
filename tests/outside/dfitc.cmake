# Tests of the DFITC stand-in against the simulated broker hosted in the
# same process, natively and under wine.
if(TARGET DFITCSECTraderApi AND TARGET yzsim_broker)
  yz_gtest(test_dfitc_trader
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_dfitc_trader.cpp
    LIBS DFITCSECTraderApi yzsim_broker
    WINE LABELS tsan TIMEOUT 240 GROUP outside_tsan_tests)
endif()
