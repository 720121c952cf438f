# A query the front swallows, for each real plug-in
# (timeouts/test_plugin_timeouts_end_to_end.cpp): the hub's static form,
# whose clock the test fakes, the CTP, Kingstar and XSpeed plug-ins with
# their stand-ins, the simulated broker in the test's process.  Natively
# (also under ThreadSanitizer, label tsan).
if(TARGET yztradecom_static AND TARGET yzsim_pluginsession AND TARGET YZThostFtdc AND TARGET YZTradeKsft
   AND TARGET YZTradeXSpeedStock)
  yz_gtest(comm_plugin_timeouts_end_to_end
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/timeouts/test_plugin_timeouts_end_to_end.cpp
    LIBS yztradecom_static yzsim_pluginsession yzsim_broker yzplatform
    LABELS tsan TIMEOUT 300)
  if(TARGET comm_plugin_timeouts_end_to_end)
    target_include_directories(comm_plugin_timeouts_end_to_end PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
    foreach(lib YZThostFtdc thosttraderapi_se thostmduserapi_se WinDataCollect YZTradeKsft KSTradeAPI
                YZTradeXSpeedStock DFITCSECTraderApi)
      if(TARGET ${lib})
        add_dependencies(comm_plugin_timeouts_end_to_end ${lib})
      endif()
    endforeach()
  endif()
endif()
