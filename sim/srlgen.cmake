# srlgen: writes srl.yz server-list files in the form YZTradePub's CCrypt reads.
if(TARGET yz_srl_format)
  add_executable(srlgen ${CMAKE_CURRENT_LIST_DIR}/srlgen/srlgen.cpp)
  target_link_libraries(srlgen PRIVATE yz_srl_format yzsim_support)
endif()
