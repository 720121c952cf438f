# The XSpeed plug-in's code tables and request builders, on the DFITC
# stand-in's structures and the plug-ins' pack edition.  The plug-in's one
# include folder is published by every library of the folder; its headers
# are checked against the library that links all of them (as in
# gateways/ctp).
yz_static_library(yzxspeed_tables
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/src/codes.cpp ${CMAKE_CURRENT_LIST_DIR}/src/builders.cpp
  DEPS yzdfitc_headers yzgateway_common yzpack_gw yzplatform)
target_include_directories(yzxspeed_tables PUBLIC ${CMAKE_CURRENT_LIST_DIR}/include)
