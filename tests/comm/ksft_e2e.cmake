# A Kingstar account end to end (ksft/test_ksft_end_to_end.cpp): the trade
# manager's session code, YZTradeCOM loaded by name, the Kingstar plug-in and
# its stand-in, the simulated broker in the test's process.  Natively (also
# under ThreadSanitizer, label tsan) and under wine64 with the DLLs.
if(TARGET yzsim_pluginsession AND TARGET YZTradeKsft AND TARGET KSTradeAPI)
  yz_gtest(comm_ksft_end_to_end
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ksft/test_ksft_end_to_end.cpp
    LIBS yzsim_pluginsession yzsim_broker KSTradeAPI yzplatform
    WINE LABELS tsan TIMEOUT 300)
  if(TARGET comm_ksft_end_to_end)
    target_include_directories(comm_ksft_end_to_end PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
    add_dependencies(comm_ksft_end_to_end YZTradeCOM YZTradeKsft trademgr)
  endif()
endif()
