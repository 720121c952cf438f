# A CTP account end to end (ctp/test_ctp_end_to_end.cpp): the trade manager's
# session code, YZTradeCOM loaded by name, the CTP plug-in and its stand-in,
# the simulated broker in the test's process.  Natively (also under
# ThreadSanitizer, label tsan) and under wine64 with the DLLs.
if(TARGET yzsim_pluginsession AND TARGET YZThostFtdc AND TARGET thosttraderapi_se)
  yz_gtest(comm_ctp_end_to_end
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ctp/test_ctp_end_to_end.cpp
    LIBS yzsim_pluginsession yzsim_broker thosttraderapi_se yzplatform
    WINE LABELS tsan TIMEOUT 300)
  if(TARGET comm_ctp_end_to_end)
    target_include_directories(comm_ctp_end_to_end PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
    add_dependencies(comm_ctp_end_to_end YZTradeCOM YZThostFtdc trademgr)
    foreach(lib thostmduserapi_se WinDataCollect)
      if(TARGET ${lib})
        add_dependencies(comm_ctp_end_to_end ${lib})
      endif()
    endforeach()
  endif()
endif()
