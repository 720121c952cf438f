# An XSpeed stock and stock-option account end to end
# (xspeed/test_xspeed_end_to_end.cpp): the trade manager's session code,
# YZTradeCOM loaded by name, the XSpeed plug-in and the DFITC stand-in, the
# simulated broker's securities world in the test's process.  Natively
# (also under ThreadSanitizer, label tsan) and under wine64 with the DLLs.
if(TARGET yzsim_pluginsession AND TARGET YZTradeXSpeedStock AND TARGET DFITCSECTraderApi)
  yz_gtest(comm_xspeed_end_to_end
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/xspeed/test_xspeed_end_to_end.cpp
    LIBS yzsim_pluginsession yzsim_broker DFITCSECTraderApi yzpack_headers yzplatform
    WINE LABELS tsan TIMEOUT 300)
  if(TARGET comm_xspeed_end_to_end)
    target_include_directories(comm_xspeed_end_to_end PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
    add_dependencies(comm_xspeed_end_to_end YZTradeCOM YZTradeXSpeedStock trademgr)
  endif()
endif()
