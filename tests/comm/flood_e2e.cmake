# A flood of order returns through a relay front, for each real plug-in
# (flood/test_plugin_flood_end_to_end.cpp): YZTradeCOM loaded by name, the
# CTP, Kingstar and XSpeed plug-ins with their stand-ins, the simulated
# broker and the relay in the test's process.  YZ_FLOOD_SECONDS sets the
# flood's length for a run by hand.  Each case keeps two or three cores
# busy: the cases run one at a time.
if(TARGET yzsim_pluginsession AND TARGET YZTradeCOM AND TARGET YZThostFtdc AND TARGET YZTradeKsft
   AND TARGET YZTradeXSpeedStock AND NOT WIN32)
  yz_gtest(comm_plugin_flood_end_to_end
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/flood/test_plugin_flood_end_to_end.cpp
    LIBS yzsim_pluginsession yzsim_broker yzplatform
    TIMEOUT 240
    LOCK plugin_flood
    # Each case bounds the peak memory of its own process.
    EACH_CASE)
  if(TARGET comm_plugin_flood_end_to_end)
    add_dependencies(comm_plugin_flood_end_to_end YZTradeCOM)
    foreach(lib YZThostFtdc thosttraderapi_se thostmduserapi_se WinDataCollect YZTradeKsft KSTradeAPI
                YZTradeXSpeedStock DFITCSECTraderApi)
      if(TARGET ${lib})
        add_dependencies(comm_plugin_flood_end_to_end ${lib})
      endif()
    endforeach()
  endif()
endif()
