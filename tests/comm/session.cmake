# Session tests (session/test_*.cpp): they link the hub and the scripted
# trade server.  Programs whose name holds "_wine" also run under wine64,
# those whose name holds "_race" or "_traffic_srv" (a sender reading its own
# answer beside the receive thread) under ThreadSanitizer.
if(TARGET yz_tradesrv)
  file(GLOB session_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/session/test_*.cpp)
  foreach(src ${session_tests})
    get_filename_component(stem ${src} NAME_WE)
    string(REPLACE "test_" "comm_" name ${stem})
    if(stem MATCHES "_wine")
      # They share one program.
      yz_gtest(${name} SOURCES ${src} LIBS yzcomm yz_tradesrv WINE TIMEOUT 90 GROUP comm_trade_wine_tests)
      set(name comm_trade_wine_tests)
    elseif(stem MATCHES "_race|_traffic_srv")
      # Threads on one session: also run under ThreadSanitizer.
      yz_gtest(${name} SOURCES ${src} LIBS yzcomm yz_tradesrv TIMEOUT 120 LABELS tsan)
    else()
      yz_gtest(${name} SOURCES ${src} LIBS yzcomm yz_tradesrv TIMEOUT 120)
    endif()
    if(TARGET ${name})
      target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/session)
    endif()
  endforeach()
endif()
