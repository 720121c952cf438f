# The server order and the handle registry: srl.yz files from sim/srlgen,
# dispatcher answers from sim/dispatcher, trade and gateway servers from
# sim/tradesrv.  The registry's program also runs under wine64.
foreach(t comm_server_order comm_com_registry_wine)
  if(TARGET ${t})
    target_link_libraries(${t} PRIVATE yzsim_dispatcher)
  endif()
endforeach()
if(TARGET comm_server_order AND TARGET srlgen)
  add_dependencies(comm_server_order srlgen)
endif()
if(TARGET comm_com_registry_wine AND TARGET yz_tradesrv)
  target_link_libraries(comm_com_registry_wine PRIVATE yz_tradesrv)
endif()
