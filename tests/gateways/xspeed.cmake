# The XSpeed plug-in: records, kind table, executor and receiver against the
# stand-in alone, and connections through the module object against the
# stand-in and the simulated broker on port 0 (also under ThreadSanitizer
# and wine64); the module itself driven by a Python ctypes host.
yz_gtest_group(xspeed_tsan_tests
  NEEDS yzxspeed_gateway yzsim_broker
  TESTS xspeed_records xspeed/test_records.cpp
        xspeed_session xspeed/test_session.cpp
        xspeed_flow xspeed/test_flow.cpp
        xspeed_option_replies xspeed/test_option_replies.cpp
  LIBS yzxspeed_gateway yzsim_broker yzplatform
  WINE LABELS tsan TIMEOUT 240
  INCLUDES ${CMAKE_SOURCE_DIR}/tests/outside)
# The replies and pushes: a pack text per builder, the value rules, and the
# replies compared with the broker's figures; read back by the hub's reader.
if(TARGET yzxspeed_gateway AND TARGET yzsim_broker AND TARGET yzpack_hub)
  yz_gtest(xspeed_replies
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/xspeed/test_replies.cpp
    LIBS yzxspeed_gateway yzsim_broker yzpack_hub yzplatform
    WINE TIMEOUT 240
    INCLUDES ${CMAKE_SOURCE_DIR}/tests/outside)
endif()
if(TARGET YZTradeXSpeedStock AND TARGET yzsim_broker AND TARGET FakeXSpeed AND NOT WIN32)
  yz_gtest(xspeed_module
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/xspeed/test_module.cpp
    LIBS yzxspeed_gateway yzsim_broker yzplatform
    INCLUDES ${CMAKE_SOURCE_DIR}/tests/outside
    TIMEOUT 240)
  if(TARGET xspeed_module)
    add_dependencies(xspeed_module YZTradeXSpeedStock FakeXSpeed)
    if(YZ_SANITIZE MATCHES "address")
      execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                      OUTPUT_VARIABLE yz_asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
      target_compile_definitions(xspeed_module PRIVATE YZ_ASAN_RUNTIME="${yz_asan_runtime}")
    endif()
  endif()
endif()
