# Tests of the YZTradeUtil stand-in.
if(TARGET YZTradeUtil)
  yz_gtest(test_util_numbers
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_util_numbers.cpp
    LIBS YZTradeUtil
    WINE GROUP outside_tests)
  yz_gtest(test_util_inet
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_util_inet.cpp
    LIBS YZTradeUtil
    WINE GROUP outside_tests)
  # python3 as the reference: native only.
  yz_gtest(test_util_inet_peer
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_util_inet_peer.cpp
    LIBS YZTradeUtil yzplatform)
endif()

if(TARGET YZTradeUtil AND TARGET YZTradeMng AND (NOT YZ_WINE_ONLY OR CMAKE_CROSSCOMPILING))
  # A module that links YZTradeUtil alone, loaded beside YZTradeMng in one
  # program: each library's LogInfo must reach its own writer.
  add_library(outlog_clash_helper SHARED ${CMAKE_CURRENT_LIST_DIR}/test_util_clash_helper.cpp)
  target_compile_definitions(outlog_clash_helper PRIVATE OUTLOG_CLASH_HELPER_BUILDING)
  target_link_libraries(outlog_clash_helper PRIVATE YZTradeUtil)
  target_include_directories(outlog_clash_helper PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  # Link order matters: YZTradeMng comes first, so its LogInfo is the one
  # this program's own calls bind to and the one found first at run time.
  yz_gtest(test_util_log
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_util_log.cpp
    LIBS YZTradeMng outlog_clash_helper YZTradeUtil
    WINE)
endif()
