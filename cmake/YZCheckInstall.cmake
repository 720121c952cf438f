# cmake -DBUILD_DIR=<build> -DPREFIX=<empty folder> -DFILES=<a|b|...> -P YZCheckInstall.cmake
# Installs the build into PREFIX and checks that it holds exactly FILES
# (paths below PREFIX); the folder is removed again either way.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(GLOB_RECURSE got RELATIVE ${PREFIX} ${PREFIX}/*)
file(REMOVE_RECURSE ${PREFIX})
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install ended with ${rc}:\n${out}${err}")
endif()
string(REPLACE "|" ";" want "${FILES}")
list(SORT want)
list(SORT got)
if(NOT got STREQUAL want)
  string(REPLACE ";" "\n  " want_lines "${want}")
  string(REPLACE ";" "\n  " got_lines "${got}")
  message(FATAL_ERROR "installed:\n  ${got_lines}\nexpected:\n  ${want_lines}")
endif()
list(LENGTH got n)
message(STATUS "${n} files installed: ${got}")
