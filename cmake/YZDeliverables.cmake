# The deliverables as a whole: a loud warning when the i686 build would make
# a YZMain that trusts no signer, and `cmake --install`, which puts the
# deliverables and the stand-in libraries they link or load into one folder.
# Included by the top-level CMakeLists.txt after every folder is added.

# The five deliverables; those not built yet are skipped, so one that comes
# later joins by its target alone.
set(YZ_DELIVERABLES YZTradeCOM YZThostFtdc YZTradeKsft YZTradeXSpeedStock YZMain)
# Where `cmake --install <build> --prefix <folder>` puts them, below the prefix.
set(YZ_INSTALL_DIR bin CACHE STRING "Folder below the install prefix for the deliverables and stand-ins")

# Without the pinned signer the updater refuses every file it would run or
# install (platform/CMakeLists.txt: YZ_SIGNER_THUMBPRINT); a shipped i686
# YZMain built so can never update, and nothing else would say so.
if(WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 4 AND TARGET YZMain AND YZ_SIGNER_THUMBPRINT STREQUAL "")
  message(WARNING
    "\n"
    "************************************************************************\n"
    "  YZ_SIGNER_THUMBPRINT is empty: this YZMain.exe trusts no signer and\n"
    "  refuses EVERY update it downloads.  For a build that ships, configure\n"
    "  with -DYZ_SIGNER_THUMBPRINT=<SHA-256 hex of the signing certificate>.\n"
    "************************************************************************")
endif()

# Every target defined in dir and the folders below it.
function(yz_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    yz_targets_below(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# The stand-ins are the shared libraries of outside/, each named as the
# library it stands in for; a stand-in added there is installed with them.
set(installed)
foreach(target ${YZ_DELIVERABLES})
  if(TARGET ${target})
    list(APPEND installed ${target})
  endif()
endforeach()
if(EXISTS ${CMAKE_SOURCE_DIR}/outside/CMakeLists.txt)
  yz_targets_below(${CMAKE_SOURCE_DIR}/outside outside_targets)
  foreach(target ${outside_targets})
    get_target_property(kind ${target} TYPE)
    if(kind STREQUAL "SHARED_LIBRARY")
      list(APPEND installed ${target})
    endif()
  endforeach()
endif()
if(installed)
  # Installed side by side, as they are deployed: on Linux each finds the
  # others beside itself.
  if(NOT WIN32)
    set_target_properties(${installed} PROPERTIES INSTALL_RPATH "$ORIGIN")
  endif()
  # Import libraries (Windows) are for linking, not for running: left out.
  install(TARGETS ${installed}
          RUNTIME DESTINATION ${YZ_INSTALL_DIR}
          LIBRARY DESTINATION ${YZ_INSTALL_DIR}
          ARCHIVE DESTINATION lib EXCLUDE_FROM_ALL)
endif()

# The install as a test: into a fresh folder of the build, which must then
# hold exactly these files (the i686 build has no tests; its install is the
# same rule).  A build of one label's test programs (YZ_TEST_LABEL) builds
# only what they run, not every deliverable: it has no install test.
if(installed AND YZ_BUILD_TESTS AND NOT CMAKE_CROSSCOMPILING AND NOT YZ_TEST_LABEL)
  set(names)
  foreach(target ${installed})
    list(APPEND names "${YZ_INSTALL_DIR}/$<TARGET_FILE_NAME:${target}>")
  endforeach()
  string(REPLACE ";" "|" names "${names}")
  add_test(NAME build.install
           COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR}
                   -DPREFIX=${CMAKE_BINARY_DIR}/install-check "-DFILES=${names}"
                   -P ${CMAKE_SOURCE_DIR}/cmake/YZCheckInstall.cmake)
endif()
