# A front lost with requests in flight, for each real plug-in and 8, 64 and
# 256 requests, also with a broker that takes only four at a time
# (frontloss/test_plugin_front_loss_end_to_end.cpp): YZTradeCOM loaded by
# name, the CTP, Kingstar and XSpeed plug-ins with their stand-ins, the
# simulated broker and a relay that holds the broker's answers back, in the
# test's process.  The cases are short and keep no core busy.
if(TARGET yzsim_pluginsession AND TARGET YZTradeCOM AND TARGET YZThostFtdc AND TARGET YZTradeKsft
   AND TARGET YZTradeXSpeedStock AND NOT WIN32)
  yz_gtest(comm_plugin_front_loss_end_to_end
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/frontloss/test_plugin_front_loss_end_to_end.cpp
    LIBS yzsim_pluginsession yzsim_broker yzplatform
    TIMEOUT 240)
  if(TARGET comm_plugin_front_loss_end_to_end)
    add_dependencies(comm_plugin_front_loss_end_to_end YZTradeCOM)
    foreach(lib YZThostFtdc thosttraderapi_se thostmduserapi_se WinDataCollect YZTradeKsft KSTradeAPI
                YZTradeXSpeedStock DFITCSECTraderApi)
      if(TARGET ${lib})
        add_dependencies(comm_plugin_front_loss_end_to_end ${lib})
      endif()
    endforeach()
  endif()
endif()
