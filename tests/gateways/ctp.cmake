# The CTP binding: tables and records alone against the trader stand-in, and
# the worker, receiver and collection against the stand-in and the simulated
# broker on port 0 (also under ThreadSanitizer).
if(TARGET yzctp_binding)
  yz_gtest(ctp_binding_tables
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ctp/test_binding_tables.cpp
    LIBS yzctp_binding yzplatform)
endif()
if(TARGET yzctp_binding AND TARGET yzsim_broker)
  yz_gtest(ctp_binding_worker
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ctp/test_binding_worker.cpp
    LIBS yzctp_binding yzsim_broker yzplatform
    LABELS tsan TIMEOUT 240)
  if(TARGET ctp_binding_worker)
    target_include_directories(ctp_binding_worker PRIVATE ${CMAKE_SOURCE_DIR}/tests/outside)
  endif()
endif()
# The gateway: its tables alone; sessions through the module object against
# the simulated broker on port 0; the module itself driven by a Python
# ctypes host.
if(TARGET yzctp_gateway)
  yz_gtest(ctp_gateway_tables
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ctp/test_gateway_tables.cpp
    LIBS yzctp_gateway yzplatform)
endif()
if(TARGET yzctp_gateway AND TARGET yzsim_broker)
  yz_gtest(ctp_gateway_session
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ctp/test_gateway_session.cpp
    LIBS yzctp_gateway yzsim_broker yzplatform
    TIMEOUT 240)
  if(TARGET ctp_gateway_session)
    target_include_directories(ctp_gateway_session PRIVATE ${CMAKE_SOURCE_DIR}/tests/outside)
  endif()
endif()
