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
# Every test program of this build and what each needs to run (its libraries,
# and the plug-ins and programs it starts, through add_dependencies), without
# the rest of the tree: the test-only builds (ThreadSanitizer, x86-64 Windows
# under wine) build this target, so they repeat no deliverable or header check
# that the native and i686 builds already compile.  (CI's ThreadSanitizer build
# also builds bench_programs.)
add_custom_target(test_programs)

# The folders of the clone and of the build reach the tests through one
# generated source (tests/support/yz_test_paths.h), not through definitions:
# the test programs' compile commands stay the same in every clone, so ccache
# serves them to a clone at another path.
set(YZ_TEST_SOURCE_DIR ${CMAKE_SOURCE_DIR}/tests)
set(YZ_TEST_BIN_DIR ${CMAKE_BINARY_DIR}/bin)
configure_file(${CMAKE_SOURCE_DIR}/tests/support/yz_test_paths.cpp.in
               ${CMAKE_BINARY_DIR}/tests/support/yz_test_paths.cpp @ONLY)
add_library(yz_test_paths STATIC ${CMAKE_BINARY_DIR}/tests/support/yz_test_paths.cpp)
target_include_directories(yz_test_paths PUBLIC ${CMAKE_SOURCE_DIR}/tests/support)

# The definitions every test program compiles with.
set(YZ_TEST_DEFINITIONS "")
if(CMAKE_CROSSCOMPILING)
  # Windows test programs run under wine, whose Winsock differs from
  # Windows' in a few reported details; tests name them where they allow them.
  list(APPEND YZ_TEST_DEFINITIONS YZ_TEST_UNDER_WINE=1)
endif()

# The test programs' own code is built for speed of compiling: the code under
# test keeps the build's optimisation, while the test bodies (GoogleTest's
# macros, mostly) compile at -O0, about three times faster than at -O1 under
# the sanitizers; they were most of every test build's time.
set(YZ_TEST_COMPILE_OPTIONS $<$<NOT:$<CONFIG:Debug>>:-O0> $<$<CONFIG:RelWithDebInfo>:-g1>)
# Of UBSan's checks the test bodies leave out the three that cost the most to
# compile in GoogleTest's macros (dynamic types, null and alignment of every
# reference: two fifths of a test file's compile time); the code under test
# keeps every check, and a null access still stops under AddressSanitizer.
if(YZ_SANITIZE MATCHES "undefined")
  list(APPEND YZ_TEST_COMPILE_OPTIONS -fno-sanitize=vptr,null,alignment)
endif()

# GoogleTest's header is compiled once per build and reused by every test
# program (their flags are the same set: this target's).  A test program's
# sources therefore see <gtest/gtest.h> first.
option(YZ_TEST_PCH "Precompile GoogleTest's header for the test programs" ON)
if(YZ_TEST_PCH AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  # GCC 12 (native and mingw) reports -Warray-bounds and -Wstringop-overflow
  # inside std::string's inlined copy for std::string(n, c) + "b" in test
  # bodies once GoogleTest's header comes precompiled; nothing is out of
  # bounds.  Test programs only.
  list(APPEND YZ_TEST_COMPILE_OPTIONS -Wno-array-bounds -Wno-stringop-overflow)
endif()
if(YZ_TEST_PCH)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/tests/support/yz_gtest_pch.cpp
       CONTENT "int main() { return 0; }\n")
  add_executable(yz_gtest_pch EXCLUDE_FROM_ALL ${CMAKE_BINARY_DIR}/tests/support/yz_gtest_pch.cpp)
  target_link_libraries(yz_gtest_pch PRIVATE GTest::gmock)
  if(YZ_TEST_DEFINITIONS)
    target_compile_definitions(yz_gtest_pch PRIVATE ${YZ_TEST_DEFINITIONS})
  endif()
  target_compile_options(yz_gtest_pch PRIVATE ${YZ_TEST_COMPILE_OPTIONS})
  target_precompile_headers(yz_gtest_pch PRIVATE <gtest/gtest.h>)
endif()

# Sanitized programs run several times slower: their deadlines stretch (the
# tests' own scale, tests/support/yz_test.h), unless the caller set one.
set(YZ_TEST_ENVIRONMENT "")
if(YZ_SANITIZE AND NOT DEFINED ENV{YZ_TEST_TIME_SCALE})
  set(YZ_TEST_ENVIRONMENT "YZ_TEST_TIME_SCALE=3")
endif()

# Test files that share a program are compiled together in a unity build:
# each keeps its own names in `namespace YZ_TEST_UNIT {`, a namespace unique
# to the file there, and the anonymous namespace in a build file by file.
set(YZ_TEST_UNIT_DEFINITION $<$<NOT:$<BOOL:$<TARGET_PROPERTY:UNITY_BUILD>>>:YZ_TEST_UNIT=>)

# yz_gtest(<name> SOURCES ... [LIBS ...] [INCLUDES ...] [DEPENDS ...] [WINE]
#          [TIMEOUT s] [LABELS ...] [NOMAIN] [GROUP <program>] [LOCK <resource>]
#          [EACH_CASE])
# One test program.  Natively every suite becomes its own CTest entry, its
# cases run in one process (a sanitized program's start and leak check cost
# more than most cases), named after the folder under tests/ that holds the
# program ("platform.", "comm." ...) so that suites of one name in two layers
# stay apart; TIMEOUT is each case's.  EACH_CASE makes every case an entry
# of its own, for programs whose cases measure their whole process or each
# take long.  Under wine the whole program is one entry, since each wine
# start costs a second.
# WINE marks programs that also build and run in the Windows test build.
# Tests that bring their own main() pass NOMAIN.
# GROUP puts the sources into one program of that name shared with the other
# yz_gtest calls naming it (their options must agree): compiled together,
# common code is compiled once, and natively the CTest entries are the same
# as for programs of their own.  <name> is then no target.
# LOCK names a resource (CTest's RESOURCE_LOCK) that the program's entries
# hold one at a time: cases that keep cores busy do not run beside each other.
function(yz_gtest name)
  cmake_parse_arguments(A "WINE;NOMAIN;EACH_CASE" "TIMEOUT;GROUP;LOCK" "SOURCES;LIBS;LABELS;INCLUDES;DEPENDS" ${ARGN})
  if(YZ_WINE_ONLY AND NOT A_WINE)
    return()
  endif()
  if(YZ_TEST_LABEL AND NOT YZ_TEST_LABEL IN_LIST A_LABELS)
    return()
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  if(A_GROUP)
    if(A_NOMAIN)
      message(FATAL_ERROR "yz_gtest(${name}): a program with its own main() has no GROUP")
    endif()
    set(key "${A_WINE};${A_TIMEOUT};${A_LABELS};${A_LOCK};${A_EACH_CASE}")
    get_property(known GLOBAL PROPERTY YZ_TEST_GROUP_${A_GROUP} SET)
    if(known)
      get_property(was GLOBAL PROPERTY YZ_TEST_GROUP_${A_GROUP})
      if(NOT was STREQUAL key)
        message(FATAL_ERROR "yz_gtest(${name}): options differ from those of group ${A_GROUP}")
      endif()
      target_sources(${A_GROUP} PRIVATE ${A_SOURCES})
      target_link_libraries(${A_GROUP} PRIVATE ${A_LIBS})
      if(A_INCLUDES)
        target_include_directories(${A_GROUP} PRIVATE ${A_INCLUDES})
      endif()
      if(A_DEPENDS)
        add_dependencies(${A_GROUP} ${A_DEPENDS})
      endif()
      if(CMAKE_CROSSCOMPILING)
        # Under wine the program is one entry: its time is the sum of its parts'.
        get_property(test GLOBAL PROPERTY YZ_TEST_GROUP_${A_GROUP}_TEST)
        get_test_property(${test} TIMEOUT timeout)
        math(EXPR timeout "${timeout} + ${A_TIMEOUT}")
        set_tests_properties(${test} PROPERTIES TIMEOUT ${timeout})
      endif()
      return()
    endif()
    set_property(GLOBAL PROPERTY YZ_TEST_GROUP_${A_GROUP} "${key}")
    set(name ${A_GROUP})
  endif()
  add_executable(${name} ${A_SOURCES})
  add_dependencies(test_programs ${name})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gmock)
  if(NOT A_NOMAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  else()
    target_link_libraries(${name} PRIVATE GTest::gtest)
  endif()
  target_link_libraries(${name} PRIVATE yz_test_paths)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support ${A_INCLUDES})
  if(A_DEPENDS)
    add_dependencies(${name} ${A_DEPENDS})
  endif()
  target_compile_definitions(${name} PRIVATE ${YZ_TEST_DEFINITIONS} ${YZ_TEST_UNIT_DEFINITION})
  set_target_properties(${name} PROPERTIES UNITY_BUILD_UNIQUE_ID YZ_TEST_UNIT)
  target_compile_options(${name} PRIVATE ${YZ_TEST_COMPILE_OPTIONS})
  if(YZ_TEST_PCH)
    target_precompile_headers(${name} REUSE_FROM yz_gtest_pch)
  endif()
  # The layer: the first folder below tests/.
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "/.*" "" layer "${rel}")
  set(labels ${A_LABELS})
  if(A_WINE)
    list(APPEND labels wine)
  endif()
  if(CMAKE_CROSSCOMPILING)
    add_test(NAME ${layer}.${name} COMMAND ${name})
    set_property(GLOBAL PROPERTY YZ_TEST_GROUP_${name}_TEST ${layer}.${name})
    set_tests_properties(${layer}.${name} PROPERTIES TIMEOUT ${A_TIMEOUT} LABELS "${labels}")
  else()
    # Empty values would shift the property list, so only set ones are passed.
    set(props TIMEOUT ${A_TIMEOUT})
    if(labels)
      string(REPLACE ";" "\\;" labels_arg "${labels}")
      list(APPEND props LABELS "${labels_arg}")
    endif()
    if(YZ_TEST_ENVIRONMENT)
      list(APPEND props ENVIRONMENT "${YZ_TEST_ENVIRONMENT}")
    endif()
    if(A_LOCK)
      list(APPEND props RESOURCE_LOCK ${A_LOCK})
    endif()
    if(A_EACH_CASE)
      # Every parameterised suite names its cases (a name generator): the
      # test's name ends in that name, without the parameter's printed bytes.
      gtest_discover_tests(${name} TEST_PREFIX "${layer}." DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES
                           DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
    else()
      yz_gtest_suites(${name} "${layer}." ${A_TIMEOUT} "${labels}" "${YZ_TEST_ENVIRONMENT}" "${A_LOCK}")
    endif()
  endif()
endfunction()

# yz_gtest_group(<group> [NEEDS <target>...] TESTS <name> <source> [<name> <source>...]
#                [LIBS ...] [INCLUDES ...] [DEPENDS ...] [WINE] [TIMEOUT s]
#                [LABELS ...] [LOCK <resource>] [EACH_CASE])
# The programs of one GROUP, their options given once: yz_gtest(<name>
# SOURCES <source> <options> GROUP <group>) for each pair, <source> relative
# to the calling list file's folder, when every NEEDS target exists.  A
# group is one program, so LIBS is what all of them link.
function(yz_gtest_group group)
  cmake_parse_arguments(G "WINE;EACH_CASE" "TIMEOUT;LOCK" "NEEDS;TESTS;LIBS;LABELS;INCLUDES;DEPENDS" ${ARGN})
  if(G_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "yz_gtest_group(${group}): unknown arguments ${G_UNPARSED_ARGUMENTS}")
  endif()
  foreach(target ${G_NEEDS})
    if(NOT TARGET ${target})
      return()
    endif()
  endforeach()
  set(options)
  foreach(flag WINE EACH_CASE)
    if(G_${flag})
      list(APPEND options ${flag})
    endif()
  endforeach()
  foreach(key TIMEOUT LOCK LIBS LABELS INCLUDES DEPENDS)
    if(DEFINED G_${key})
      list(APPEND options ${key} ${G_${key}})
    endif()
  endforeach()
  list(LENGTH G_TESTS count)
  math(EXPR odd "${count} % 2")
  if(count EQUAL 0 OR odd)
    message(FATAL_ERROR "yz_gtest_group(${group}): TESTS takes pairs of a name and a source")
  endif()
  math(EXPR last "${count} - 2")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET G_TESTS ${i} name)
    list(GET G_TESTS ${j} source)
    if(NOT IS_ABSOLUTE ${source})
      set(source ${CMAKE_CURRENT_LIST_DIR}/${source})
    endif()
    yz_gtest(${name} SOURCES ${source} ${options} GROUP ${group})
  endforeach()
endfunction()

# One CTest entry per suite of a test program, listed when CTest starts
# (cmake/YZTestSuites.cmake), as gtest_discover_tests lists cases.
function(yz_gtest_suites target prefix timeout labels environment lock)
  set(base ${CMAKE_CURRENT_BINARY_DIR}/${target})
  string(CONCAT content
    "if(EXISTS [==[$<TARGET_FILE:${target}>]==])\n"
    "  if(NOT EXISTS [==[${base}_suites.cmake]==] OR\n"
    "     NOT [==[${base}_suites.cmake]==] IS_NEWER_THAN [==[$<TARGET_FILE:${target}>]==] OR\n"
    "     NOT [==[${base}_suites.cmake]==] IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\")\n"
    "    set(YZ_SUITES_EXE [==[$<TARGET_FILE:${target}>]==])\n"
    "    set(YZ_SUITES_PREFIX [==[${prefix}]==])\n"
    "    set(YZ_SUITES_DIR [==[${CMAKE_CURRENT_BINARY_DIR}]==])\n"
    "    set(YZ_SUITES_TIMEOUT ${timeout})\n"
    "    set(YZ_SUITES_LABELS [==[${labels}]==])\n"
    "    set(YZ_SUITES_ENVIRONMENT [==[${environment}]==])\n"
    "    set(YZ_SUITES_LOCK [==[${lock}]==])\n"
    "    set(YZ_SUITES_FILE [==[${base}_suites.cmake]==])\n"
    "    include([==[${CMAKE_SOURCE_DIR}/cmake/YZTestSuites.cmake]==])\n"
    "  endif()\n"
    "  include([==[${base}_suites.cmake]==])\n"
    "else()\n"
    "  add_test([==[${prefix}${target}_NOT_BUILT]==] [==[${target}_NOT_BUILT]==])\n"
    "endif()\n")
  file(GENERATE OUTPUT ${base}_include.cmake CONTENT "${content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${base}_include.cmake)
endfunction()
