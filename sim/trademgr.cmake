# trademgr: the console trade manager.  It loads YZTradeCOM by name at run
# time (no link to it) and drives one trade session through the exports.
add_library(yzsim_comapi INTERFACE)
target_include_directories(yzsim_comapi INTERFACE ${CMAKE_CURRENT_LIST_DIR}/trademgr/include)
target_link_libraries(yzsim_comapi INTERFACE YZTradeCOM_headers)
add_executable(trademgr ${CMAKE_CURRENT_LIST_DIR}/trademgr/main.cpp)
target_link_libraries(trademgr PRIVATE yzsim_comapi yzsim_support yzgateway_api Threads::Threads)
# The hub's result table (a header alone) names the results it prints.
target_include_directories(trademgr PRIVATE ${PROJECT_SOURCE_DIR}/comm/include)
# Built with it, so that a build of trademgr can run it.
add_dependencies(trademgr YZTradeCOM)

# The built-in broker mode (--broker): the simulated broker in the program's
# own process and CTP, Kingstar or XSpeed plug-in sessions through the exports.  The
# session code is a library of its own, which the end-to-end tests and the benchmarks
# share.
if(TARGET yzsim_broker)
  add_library(yzsim_pluginsession STATIC ${CMAKE_CURRENT_LIST_DIR}/trademgr/plugin_session.cpp)
  target_link_libraries(yzsim_pluginsession PUBLIC yzsim_comapi yzplatform Threads::Threads)
  target_link_libraries(trademgr PRIVATE yzsim_pluginsession yzsim_broker)
  target_compile_definitions(trademgr PRIVATE YZ_TRADEMGR_BROKER=1)
  foreach(lib YZThostFtdc thosttraderapi_se thostmduserapi_se WinDataCollect YZTradeKsft KSTradeAPI
              YZTradeXSpeedStock)
    if(TARGET ${lib})
      add_dependencies(trademgr ${lib})
    endif()
  endforeach()
  # The XSpeed plug-in runs on the DFITC stand-in this program links (one
  # library of that name per process), whose test control pages the option
  # queries a row a page.
  if(TARGET DFITCSECTraderApi)
    target_link_libraries(trademgr PRIVATE DFITCSECTraderApi)
    target_compile_definitions(trademgr PRIVATE YZ_TRADEMGR_DFITC=1)
  endif()
endif()
