# The shared gateway library: the conversions as tables and the number tests
# (CountDecimals against python3's Decimal); the worker thread, also under
# wine64 (where a stop that runs out terminates) and ThreadSanitizer.
if(TARGET yzgateway_common)
  yz_gtest(gateway_common_convert
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/common/test_convert.cpp
    LIBS yzgateway_common GROUP gateway_common_tests)
  yz_gtest(gateway_common_thread
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/common/test_thread.cpp
    LIBS yzgateway_common WINE LABELS tsan GROUP gateway_common_tsan_tests)
endif()
