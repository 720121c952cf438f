# The plug-in session through the exports needs the fake plug-ins beside it.
if(TARGET comm_exports_plugin_wine AND TARGET FakeCtp)
  add_dependencies(comm_exports_plugin_wine FakeCtp)
  target_link_libraries(comm_exports_plugin_wine PRIVATE yzsim_fakeplugin_headers)
endif()
