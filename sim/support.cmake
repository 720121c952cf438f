# sim/support: what the simulator programs share: their command lines
# (options, strict numbers, ports, the files they name, exit codes, how a
# server waits for its end) and loopback sockets with readable errors.
yz_static_library(yzsim_support
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/support/console.cpp ${CMAKE_CURRENT_LIST_DIR}/support/loopback.cpp
  PUBLIC_INCLUDE ${CMAKE_CURRENT_LIST_DIR}/support/include
  DEPS yzplatform)
