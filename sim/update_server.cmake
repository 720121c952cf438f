# sim/update_server: the update server (versions, file lists, file data in
# pages and batches, release notes, keep-alives, scripted faults) as a library
# for in-process tests and benchmarks, and as a program.
add_library(yzsim_update_server STATIC ${CMAKE_CURRENT_LIST_DIR}/update_server/update_server.cpp)
target_include_directories(yzsim_update_server PUBLIC ${CMAKE_CURRENT_LIST_DIR}/update_server/include)
target_link_libraries(yzsim_update_server PUBLIC yzplatform yzbase yzsim_support Threads::Threads)
add_executable(update_server_sim ${CMAKE_CURRENT_LIST_DIR}/update_server/main.cpp)
target_link_libraries(update_server_sim PRIVATE yzsim_update_server)
