# The dispatcher client's programs (in comm_wine_tests and comm_tests) run
# against sim/dispatcher in-process.
foreach(t comm_wine_tests comm_tests)
  if(TARGET ${t})
    target_link_libraries(${t} PRIVATE yzsim_dispatcher)
  endif()
endforeach()
