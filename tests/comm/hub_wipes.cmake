# No freed heap block holds a secret of a plug-in session through the hub
# (wipes/test_<plug-in>_hub_wipes.cpp, with hub_wipes.h): YZTradeCOM loaded
# by name, the plug-in and its stand-in, broker_sim in a process of its own.
# Each program replaces the allocator's free to search every block, so each
# is a program of its own, in no group.
foreach(road ctp ksft xspeed)
  if(road STREQUAL "ctp")
    set(plugin YZThostFtdc)
    set(standin thosttraderapi_se)
  elseif(road STREQUAL "ksft")
    set(plugin YZTradeKsft)
    set(standin KSTradeAPI)
  else()
    set(plugin YZTradeXSpeedStock)
    set(standin DFITCSECTraderApi)
  endif()
  if(TARGET yzsim_pluginsession AND TARGET ${plugin} AND TARGET ${standin} AND TARGET broker_sim AND NOT WIN32)
    yz_gtest(comm_${road}_hub_wipes
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/wipes/test_${road}_hub_wipes.cpp
      LIBS yzsim_pluginsession yzsim_broker ${standin} yzplatform
      DEPENDS broker_sim TIMEOUT 240)
    if(TARGET comm_${road}_hub_wipes)
      add_dependencies(comm_${road}_hub_wipes YZTradeCOM ${plugin})
      foreach(lib thostmduserapi_se WinDataCollect)
        if(road STREQUAL "ctp" AND TARGET ${lib})
          add_dependencies(comm_${road}_hub_wipes ${lib})
        endif()
      endforeach()
    endif()
  endif()
endforeach()
