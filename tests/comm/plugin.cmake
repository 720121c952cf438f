# Plug-in host tests (plugin/test_*.cpp): the hub against the fake plug-ins
# of sim/fakeplugin, which are built beside the test programs.  Programs
# whose name holds "_wine" also run under wine64 with the fakes as DLLs.
if(TARGET FakeCtp)
  file(GLOB plugin_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/plugin/test_*.cpp)
  foreach(src ${plugin_tests})
    get_filename_component(stem ${src} NAME_WE)
    string(REPLACE "test_" "comm_" name ${stem})
    if(stem MATCHES "_wine")
      # The host programs also run under ThreadSanitizer (label tsan); they
      # share one program.
      yz_gtest(${name} SOURCES ${src} LIBS yzcomm yzsim_fakeplugin_headers WINE TIMEOUT 120 LABELS tsan
               GROUP comm_plugin_wine_tests)
      set(name comm_plugin_wine_tests)
    else()
      yz_gtest(${name} SOURCES ${src} LIBS yzcomm yzsim_fakeplugin_headers TIMEOUT 120)
    endif()
    if(TARGET ${name})
      target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/plugin ${CMAKE_CURRENT_LIST_DIR}/session)
      add_dependencies(${name} FakeCtp FakeKsft FakeXSpeed FakeNoRelease)
      # The host exports COM_ functions of its own: the symbol tests check
      # that the fakes never bind to them.
      set_target_properties(${name} PROPERTIES ENABLE_EXPORTS ON)
    endif()
  endforeach()
endif()
