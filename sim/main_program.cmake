# yzsim_main_program: the terminal's main program, stood in for by a small
# window program the updater's start-up tests start, query and close.
add_executable(yzsim_main_program ${CMAKE_CURRENT_LIST_DIR}/main_program/main_program.cpp)
target_link_libraries(yzsim_main_program PRIVATE yzplatform)
