# The CTP binding: tables and records alone against the trader stand-in, and
# the worker, receiver and collection against the stand-in and the simulated
# broker on port 0 (also under ThreadSanitizer).
if(TARGET yzctp_binding)
  yz_gtest(ctp_binding_tables
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ctp/test_binding_tables.cpp
    LIBS yzctp_binding yzplatform GROUP ctp_tables_tests)
endif()
if(TARGET yzctp_binding AND TARGET yzsim_broker)
  yz_gtest(ctp_binding_worker
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ctp/test_binding_worker.cpp
    LIBS yzctp_binding yzsim_broker yzplatform
    LABELS tsan TIMEOUT 240
    INCLUDES ${CMAKE_SOURCE_DIR}/tests/outside GROUP ctp_gateway_tsan_tests)
endif()
# The gateway: its tables alone; sessions through the module object against
# the simulated broker on port 0; the module itself driven by a Python
# ctypes host.
if(TARGET yzctp_gateway)
  yz_gtest(ctp_gateway_tables
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ctp/test_gateway_tables.cpp
    LIBS yzctp_gateway yzplatform GROUP ctp_tables_tests)
endif()
if(TARGET yzctp_gateway AND TARGET yzsim_broker)
  yz_gtest(ctp_gateway_session
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ctp/test_gateway_session.cpp
    LIBS yzctp_gateway yzsim_broker yzplatform
    LABELS tsan TIMEOUT 240
    INCLUDES ${CMAKE_SOURCE_DIR}/tests/outside GROUP ctp_gateway_tsan_tests)
endif()
if(TARGET YZThostFtdc AND TARGET yzsim_broker AND NOT WIN32)
  yz_gtest(ctp_gateway_module
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ctp/test_gateway_module.cpp
    LIBS yzpack_gw YZTradePub yzctp_gateway yzsim_broker yzplatform
    TIMEOUT 240)
  if(TARGET ctp_gateway_module)
    target_include_directories(ctp_gateway_module PRIVATE ${CMAKE_SOURCE_DIR}/tests/outside)
    add_dependencies(ctp_gateway_module YZThostFtdc)
    if(YZ_SANITIZE MATCHES "address")
      execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                      OUTPUT_VARIABLE yz_asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
      target_compile_definitions(ctp_gateway_module PRIVATE YZ_ASAN_RUNTIME="${yz_asan_runtime}")
    endif()
  endif()
endif()
# Login, connection and order answers, funds: through the module object
# against the simulated broker on port 0.
if(TARGET yzctp_gateway AND TARGET yzsim_broker)
  yz_gtest(ctp_gateway_answers
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ctp/test_gateway_answers.cpp
    LIBS yzctp_gateway yzsim_broker yzplatform
    LABELS tsan TIMEOUT 240
    INCLUDES ${CMAKE_SOURCE_DIR}/tests/outside GROUP ctp_gateway_tsan_tests)
endif()
# Reply records built on a gateway object: golden pack texts, the status and
# condition tables, number forms and GBK-safe cuts against python3.
if(TARGET yzctp_gateway)
  yz_gtest(ctp_gateway_records
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ctp/test_gateway_records.cpp
    LIBS yzctp_gateway yzplatform
    TIMEOUT 240)
  if(TARGET ctp_gateway_records)
    target_include_directories(ctp_gateway_records PRIVATE ${CMAKE_SOURCE_DIR}/gateways/ctp/src)
  endif()
endif()
# Returns and notices, the margin-monitoring link, bank and transfers, the
# idle pass: through the module object against the simulated broker on port 0.
if(TARGET yzctp_gateway AND TARGET yzsim_broker)
  yz_gtest(ctp_gateway_returns
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ctp/test_gateway_returns.cpp
    LIBS yzctp_gateway yzsim_broker yzplatform
    TIMEOUT 240
    INCLUDES ${CMAKE_SOURCE_DIR}/tests/outside GROUP ctp_gateway_tests)
endif()
# Reference tables and cached answers: through the module object against the
# simulated broker on port 0, and answers posted to the worker directly.
if(TARGET yzctp_gateway AND TARGET yzsim_broker)
  yz_gtest(ctp_gateway_cached
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ctp/test_gateway_cached.cpp
    LIBS yzctp_gateway yzsim_broker yzplatform
    TIMEOUT 240
    INCLUDES ${CMAKE_SOURCE_DIR}/tests/outside GROUP ctp_gateway_tests)
endif()
# Connection lifetime: sends racing deletes, deletes during a slow host
# callback, connects without a flow folder (also under ThreadSanitizer).
if(TARGET yzctp_gateway AND TARGET yzsim_broker)
  yz_gtest(ctp_gateway_lifetime
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ctp/test_gateway_lifetime.cpp
    LIBS yzctp_gateway yzsim_broker yzplatform
    LABELS tsan TIMEOUT 240
    INCLUDES ${CMAKE_SOURCE_DIR}/tests/outside GROUP ctp_gateway_tsan_tests)
endif()
# Requests against a failing front: lost mid-query, throttling for ever, an
# answer over the pieces' limit, refused packs, returns before the tables.
if(TARGET yzctp_gateway AND TARGET yzsim_broker)
  yz_gtest(ctp_gateway_faults
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ctp/test_gateway_faults.cpp
    LIBS yzctp_gateway yzsim_broker yzplatform
    TIMEOUT 240
    INCLUDES ${CMAKE_SOURCE_DIR}/tests/outside GROUP ctp_gateway_tests)
endif()
# No freed heap block holds a password: a session through the module object
# against broker_sim in a process of its own, the program's operator delete
# searching every block (so a program of its own, in no group).
if(TARGET yzctp_gateway AND TARGET broker_sim AND NOT WIN32)
  yz_gtest(ctp_gateway_wipes
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ctp/test_gateway_wipes.cpp
    LIBS yzctp_gateway yzsim_broker yzplatform
    DEPENDS broker_sim TIMEOUT 240
    INCLUDES ${CMAKE_SOURCE_DIR}/tests/outside)
endif()
