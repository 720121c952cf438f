# fakeplugin: one source built as the fake gateway plug-ins the host tests
# load (CTP, Kingstar and XSpeed results, and one without COM_Release).  Each
# carries the plug-ins' edition of the pack code and links -Bsymbolic, as the
# real plug-ins do.
set(fakeplugin_dir ${CMAKE_CURRENT_LIST_DIR}/fakeplugin)
add_library(yzsim_fakeplugin_headers INTERFACE)
target_include_directories(yzsim_fakeplugin_headers INTERFACE ${fakeplugin_dir}/include)
target_link_libraries(yzsim_fakeplugin_headers INTERFACE yzplatform)
foreach(fake FakeCtp:1 FakeKsft:2 FakeXSpeed:3 FakeNoRelease:1)
  string(REPLACE ":" ";" parts ${fake})
  list(GET parts 0 name)
  list(GET parts 1 mode)
  yz_shared_library(${name} PLUGIN
    SOURCES ${fakeplugin_dir}/fakeplugin.cpp
    DEPS yzgateway_api
    PRIVATE_DEPS yzpack_gw yzplatform Threads::Threads)
  target_include_directories(${name} PRIVATE ${fakeplugin_dir}/include)
  target_compile_definitions(${name} PRIVATE YZ_FAKE_MODE=${mode})
  if(name STREQUAL "FakeNoRelease")
    target_compile_definitions(${name} PRIVATE YZ_FAKE_NO_RELEASE=1)
  endif()
endforeach()
