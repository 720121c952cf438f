# sim/dispatcher: a scripted dispatcher server (TCP and UDP "$" packets) as a
# library for in-process tests and as a program.
add_library(yzsim_dispatcher STATIC ${CMAKE_CURRENT_LIST_DIR}/dispatcher/dispatcher_sim.cpp)
target_include_directories(yzsim_dispatcher PUBLIC ${CMAKE_CURRENT_LIST_DIR}/dispatcher/include)
target_link_libraries(yzsim_dispatcher PUBLIC yzplatform yzbase yzsim_support)
add_executable(dispatcher_sim ${CMAKE_CURRENT_LIST_DIR}/dispatcher/main.cpp)
target_link_libraries(dispatcher_sim PRIVATE yzsim_dispatcher)
