# trademgr: the console trade manager.  It loads YZTradeCOM by name at run
# time (no link to it) and drives one trade session through the exports.
add_library(yzsim_comapi INTERFACE)
target_include_directories(yzsim_comapi INTERFACE ${CMAKE_CURRENT_LIST_DIR}/trademgr/include)
target_link_libraries(yzsim_comapi INTERFACE YZTradeCOM_headers)
add_executable(trademgr ${CMAKE_CURRENT_LIST_DIR}/trademgr/main.cpp)
target_link_libraries(trademgr PRIVATE yzsim_comapi Threads::Threads)
# Built with it, so that a build of trademgr can run it.
add_dependencies(trademgr YZTradeCOM)
