# Tests of the Kingstar stand-in against the simulated broker hosted in the
# same process, natively and under wine.
if(TARGET KSTradeAPI AND TARGET yzsim_broker)
  yz_gtest(test_ksft_trader
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ksft_trader.cpp
    LIBS KSTradeAPI yzsim_broker
    WINE LABELS tsan TIMEOUT 240 GROUP outside_tsan_tests)
endif()
if(TARGET yz_front_client)
  yz_gtest(test_ksft_tables
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ksft_tables.cpp
            ${CMAKE_SOURCE_DIR}/outside/kingstar/src/trader_codes.cpp
    LIBS yzksft_headers yz_front_client
    WINE)
  if(TARGET test_ksft_tables)
    target_include_directories(test_ksft_tables PRIVATE ${CMAKE_SOURCE_DIR}/outside/kingstar/src)
  endif()
endif()
