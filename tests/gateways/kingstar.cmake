# The Kingstar plug-in: records, tables and the receiver against the trader
# stand-in; sessions through the export bodies against the stand-in and the
# simulated broker on port 0 (also under ThreadSanitizer).
yz_gtest_group(ksft_gateway_tsan_tests
  NEEDS yzksft_gateway yzsim_broker
  TESTS ksft_gateway_records kingstar/test_ksft_records.cpp
        ksft_gateway_session kingstar/test_ksft_session.cpp
        ksft_gateway_orders kingstar/test_ksft_orders.cpp
  LIBS yzksft_gateway yzsim_broker yzplatform
  LABELS tsan TIMEOUT 240
  INCLUDES ${CMAKE_SOURCE_DIR}/tests/outside)
# The module itself, loaded as the hub loads it.
if(TARGET YZTradeKsft AND TARGET yzsim_broker AND NOT WIN32)
  yz_gtest(ksft_gateway_module
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/kingstar/test_ksft_module.cpp
    LIBS yzgateway_api yzpack_gw YZTradePub KSTradeAPI yzsim_broker yzplatform
    TIMEOUT 240
    INCLUDES ${CMAKE_SOURCE_DIR}/tests/outside)
  if(TARGET ksft_gateway_module)
    add_dependencies(ksft_gateway_module YZTradeKsft)
  endif()
endif()
