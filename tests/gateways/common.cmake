# The shared gateway library: the worker thread, also under wine64 (where a
# stop that runs out terminates) and ThreadSanitizer.
if(TARGET yzgateway_common)
  yz_gtest(gateway_common_thread
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/common/test_thread.cpp
    LIBS yzgateway_common WINE LABELS tsan GROUP gateway_common_tsan_tests)
endif()
