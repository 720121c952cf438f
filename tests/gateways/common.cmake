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
if(TARGET yzgateway_common)
  yz_gtest(gateway_common_host_data
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/common/test_host_data.cpp
    LIBS yzgateway_common GROUP gateway_common_tests)
  yz_gtest(gateway_common_reply_bytes
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/common/test_reply_bytes.cpp
    LIBS yzgateway_common yzpack_hub GROUP gateway_common_tests)
  yz_gtest(gateway_common_registry
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/common/test_registry.cpp
    LIBS yzgateway_common yzplatform WINE LABELS tsan GROUP gateway_common_tsan_tests)
  yz_gtest(gateway_common_request_engine
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/common/test_request_engine.cpp
    LIBS yzgateway_common yzplatform WINE LABELS tsan GROUP gateway_common_tsan_tests)
  yz_gtest(gateway_common_bounded_queue
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/common/test_bounded_queue.cpp
    LIBS yzgateway_common WINE LABELS tsan GROUP gateway_common_tsan_tests)
  yz_gtest(gateway_common_request_life
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/common/test_request_engine_life.cpp
    LIBS yzgateway_common yzplatform WINE LABELS tsan GROUP gateway_common_tsan_tests)
  yz_gtest(gateway_common_post_signal
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/common/test_post_signal.cpp
    LIBS yzgateway_common WINE LABELS tsan GROUP gateway_common_tsan_tests)
  yz_gtest(gateway_common_row_table
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/common/test_row_table.cpp
    LIBS yzgateway_common yzplatform GROUP gateway_common_tests)
  yz_gtest(gateway_common_locked_queue
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/common/test_locked_queue.cpp
    LIBS yzgateway_common yzsection yzbase WINE LABELS tsan GROUP gateway_common_tsan_tests)
endif()
