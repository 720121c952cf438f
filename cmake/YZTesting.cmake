# GoogleTest for every build.  Natively the Debian package is used; cross builds
# compile the sources that libgtest-dev ships in /usr/src/googletest.
if(CMAKE_CROSSCOMPILING)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  foreach(t gtest gtest_main gmock gmock_main)
    # GoogleTest's own sources are not GBK text; mingw's <chrono> breaks under GBK.
    target_compile_options(${t} PRIVATE -w -fexec-charset=UTF-8)
    if(NOT TARGET GTest::${t})
      add_library(GTest::${t} ALIAS ${t})
    endif()
  endforeach()
else()
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)

# Which tests the x86-64 Windows build compiles and runs under wine64: the
# platform layer and the code that sits directly on it (label "wine").
set(YZ_WINE_ONLY ${CMAKE_CROSSCOMPILING})
# A build that only needs the programs of one label (the ThreadSanitizer build
# takes "tsan") sets YZ_TEST_LABEL and skips building the others.
set(YZ_TEST_LABEL "" CACHE STRING "Build only the test programs carrying this label")

# yz_gtest(<name> SOURCES ... [LIBS ...] [WINE] [TIMEOUT s] [LABELS ...] [MAIN])
# One test program.  Natively every case becomes its own CTest entry; under
# wine the whole program is one entry, since each wine start costs a second.
# WINE marks programs that also build and run in the Windows test build.
# Tests that bring their own main() pass NOMAIN.
function(yz_gtest name)
  cmake_parse_arguments(A "WINE;NOMAIN" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(YZ_WINE_ONLY AND NOT A_WINE)
    return()
  endif()
  if(YZ_TEST_LABEL AND NOT YZ_TEST_LABEL IN_LIST A_LABELS)
    return()
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gmock)
  if(NOT A_NOMAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  else()
    target_link_libraries(${name} PRIVATE GTest::gtest)
  endif()
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
  target_compile_definitions(${name} PRIVATE
    YZ_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data"
    YZ_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}/tests"
    YZ_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
  if(CMAKE_CROSSCOMPILING)
    # Windows test programs run under wine, whose Winsock differs from
    # Windows' in a few reported details; tests name them where they allow them.
    target_compile_definitions(${name} PRIVATE YZ_TEST_UNDER_WINE=1)
  endif()
  set(labels ${A_LABELS})
  if(A_WINE)
    list(APPEND labels wine)
  endif()
  if(CMAKE_CROSSCOMPILING)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT ${A_TIMEOUT} LABELS "${labels}")
  else()
    string(REPLACE ";" "\\;" labels_arg "${labels}")
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT ${A_TIMEOUT} LABELS "${labels_arg}")
  endif()
endfunction()
