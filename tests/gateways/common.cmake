# The shared gateway library: the conversions as tables and the number tests
# (CountDecimals against python3's Decimal), the host data and reply bytes,
# the row table; the worker thread, the registry, the request engine, the
# bounded event queue, the post signal and the locked queue, also under
# wine64 (where a stop that runs out terminates) and ThreadSanitizer.
yz_gtest_group(gateway_common_tests
  NEEDS yzgateway_common
  TESTS gateway_common_convert common/test_convert.cpp
        gateway_common_host_data common/test_host_data.cpp
        gateway_common_reply_bytes common/test_reply_bytes.cpp
        gateway_common_row_table common/test_row_table.cpp
  LIBS yzgateway_common yzpack_hub yzplatform)
yz_gtest_group(gateway_common_tsan_tests
  NEEDS yzgateway_common
  TESTS gateway_common_thread common/test_thread.cpp
        gateway_common_registry common/test_registry.cpp
        gateway_common_request_engine common/test_request_engine.cpp
        gateway_common_bounded_queue common/test_bounded_queue.cpp
        gateway_common_request_life common/test_request_engine_life.cpp
        gateway_common_post_signal common/test_post_signal.cpp
        gateway_common_locked_queue common/test_locked_queue.cpp
  LIBS yzgateway_common yzplatform yzsection yzbase
  WINE LABELS tsan)
