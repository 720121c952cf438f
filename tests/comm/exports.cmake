# Tests of YZTradeCOM through its exports (exports/test_*.cpp).  Programs
# whose name holds "_wine" load the library by name, as the trade manager
# does, and also run under wine64 against YZTradeCOM.dll; the others link its
# static form (they replace the TLS table of the copy they call) or run
# sim/trademgr against sim/tradesrv.
if(TARGET YZTradeCOM AND TARGET yz_tradesrv)
  file(GLOB exports_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/exports/test_*.cpp)
  foreach(src ${exports_tests})
    get_filename_component(stem ${src} NAME_WE)
    string(REPLACE "test_" "comm_" name ${stem})
    # The programs loading the library by name share one program.
    if(stem MATCHES "_wine")
      yz_gtest(${name} SOURCES ${src} LIBS yzsim_comapi yz_tradesrv yzsim_dispatcher WINE TIMEOUT 120
               GROUP comm_exports_wine_tests)
      set(name comm_exports_wine_tests)
    elseif(stem MATCHES "_static")
      # The plug-in sessions' scanning thread beside the fakes' workers also
      # runs under ThreadSanitizer.
      set(labels)
      if(stem MATCHES "plugin_timeouts")
        set(labels LABELS tsan)
      endif()
      yz_gtest(${name} SOURCES ${src} LIBS yztradecom_static yz_tradesrv TIMEOUT 120 ${labels})
    else()
      yz_gtest(${name} SOURCES ${src} LIBS yzsim_comapi yz_tradesrv yzsim_dispatcher TIMEOUT 180)
    endif()
    if(TARGET ${name})
      target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/session)
      add_dependencies(${name} YZTradeCOM)
      if(TARGET trademgr)
        add_dependencies(${name} trademgr)
      endif()
      # The plug-in session cases load the fake plug-ins beside the tests.
      if(TARGET FakeCtp)
        target_link_libraries(${name} PRIVATE yzsim_fakeplugin_headers)
        add_dependencies(${name} FakeCtp FakeKsft FakeXSpeed)
      endif()
    endif()
  endforeach()
endif()
