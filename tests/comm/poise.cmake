# The dispatcher client's programs run against sim/dispatcher in-process.
foreach(t comm_poise_wine comm_poise_peers comm_sock5_udp_wine)
  if(TARGET ${t})
    target_link_libraries(${t} PRIVATE yzsim_dispatcher)
  endif()
endforeach()
