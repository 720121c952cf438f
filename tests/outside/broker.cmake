# Tests of the front protocol and FrontClient.  The client tests host the
# simulated broker in the same process, also under wine.
if(TARGET yz_front_client)
  yz_gtest(test_front_frame
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_front_frame.cpp
    LIBS yz_front_client
    WINE GROUP outside_tests)
endif()
if(TARGET yzsim_broker)
  yz_gtest(test_front_client
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_front_client.cpp
    LIBS yzsim_broker
    WINE LABELS tsan TIMEOUT 240 GROUP outside_tsan_tests)
endif()
# The client against a hostile front of the test's own.
if(TARGET yz_front_client)
  yz_gtest(test_front_hostile
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_front_hostile.cpp
    LIBS yz_front_client yzplatform
    WINE LABELS tsan TIMEOUT 240 GROUP outside_tsan_tests)
endif()
