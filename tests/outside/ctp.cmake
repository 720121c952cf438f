# Tests of the CTP stand-ins against the simulated broker hosted in the
# same process, natively and under wine.
if(TARGET thosttraderapi_se AND TARGET yzsim_broker)
  yz_gtest(test_ctp_trader
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ctp_trader.cpp
    LIBS thosttraderapi_se thostmduserapi_se WinDataCollect yzsim_broker
    WINE LABELS tsan TIMEOUT 240 GROUP outside_tsan_tests)
endif()
if(TARGET yz_front_client)
  yz_gtest(test_ctp_tables
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ctp_tables.cpp
            ${CMAKE_SOURCE_DIR}/outside/ctp/src/trader_codes.cpp
    LIBS yzctp_headers yz_front_client
    WINE)
  if(TARGET test_ctp_tables)
    target_include_directories(test_ctp_tables PRIVATE ${CMAKE_SOURCE_DIR}/outside/ctp/src)
  endif()
endif()
