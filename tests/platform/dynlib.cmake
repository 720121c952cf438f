# The helper library that test_dynlib.cpp loads: built beside the test
# programs as "DynProbe.so" on Linux and "DynProbe.dll" on Windows, named as
# the deliverables are (no "lib" prefix).
add_library(dynlib_probe SHARED ${CMAKE_CURRENT_SOURCE_DIR}/dynlib_probe.cpp)
target_include_directories(dynlib_probe PRIVATE ${CMAKE_SOURCE_DIR}/platform/include)
set_target_properties(dynlib_probe PROPERTIES PREFIX "" OUTPUT_NAME DynProbe)
if(NOT WIN32)
  set_target_properties(dynlib_probe PROPERTIES SUFFIX ".so")
endif()
if(TARGET platform_dynlib)
  add_dependencies(platform_dynlib dynlib_probe)
endif()
