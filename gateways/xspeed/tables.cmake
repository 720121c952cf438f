# The XSpeed plug-in's code tables and request builders, on the DFITC
# stand-in's structures and the plug-ins' pack edition.  Their headers have
# an include folder of their own, so that its header check compiles them
# against this library alone.
yz_static_library(yzxspeed_tables
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/src/codes.cpp ${CMAKE_CURRENT_LIST_DIR}/src/builders.cpp
  PUBLIC_INCLUDE ${CMAKE_CURRENT_LIST_DIR}/tables/include
  DEPS yzdfitc_headers yzgateway_common yzpack_gw yzplatform)
