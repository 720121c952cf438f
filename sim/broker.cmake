# The simulated broker: a library hosted by tests and console programs, and a
# console program that runs it with the default scenario.
if(TARGET yz_front_client)
  add_library(yzsim_broker STATIC
    ${CMAKE_CURRENT_LIST_DIR}/broker/src/broker.cpp
    ${CMAKE_CURRENT_LIST_DIR}/broker/src/core.cpp
    ${CMAKE_CURRENT_LIST_DIR}/broker/src/core_api.cpp
    ${CMAKE_CURRENT_LIST_DIR}/broker/src/orders.cpp
    ${CMAKE_CURRENT_LIST_DIR}/broker/src/services.cpp
    ${CMAKE_CURRENT_LIST_DIR}/broker/src/scenario.cpp
    ${CMAKE_CURRENT_LIST_DIR}/broker/src/securities.cpp)
  target_include_directories(yzsim_broker PUBLIC ${CMAKE_CURRENT_LIST_DIR}/broker/include)
  target_link_libraries(yzsim_broker PUBLIC yz_front_client yzplatform)

  add_executable(broker_sim ${CMAKE_CURRENT_LIST_DIR}/broker/src/main.cpp)
  target_link_libraries(broker_sim PRIVATE yzsim_broker yzsim_support)
endif()
