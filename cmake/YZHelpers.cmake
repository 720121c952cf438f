# Build conventions shared by every folder: warnings, text encoding, visibility,
# static runtimes on Windows, sanitizers, and the helpers that declare targets.

add_compile_options(-Wall -Wextra)
# CI builds with -Werror (scripts/setup.sh and .ci/run pass YZ_WERROR=ON), so a
# warning on either compiler fails the run; a plain local build only warns.
option(YZ_WERROR "Treat compiler warnings as errors" OFF)
if(YZ_WERROR)
  add_compile_options(-Werror)
endif()
# GCC 12 reports -Wrestrict and -Wmaybe-uninitialized inside inlined
# std::string code at -O2/-O3 where no overlap or uninitialized read exists
# (its own bugs 105651 and 107138 among them; mingw's i686 Release build meets
# them in every file that builds strings).  Those two are off for GCC 12 so
# that -Werror stays on for everything else; -Wuninitialized stays on.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  add_compile_options(-Wno-restrict -Wno-maybe-uninitialized)
endif()
# A unity build (CMAKE_UNITY_BUILD, the test-only builds of .ci/run) compiles
# several sources as one; GCC then takes every source for a header and warns
# of each type of an unnamed namespace that a named class holds.
if(CMAKE_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-Wno-subobject-linkage)
endif()

# ccache, when installed, serves every build of the same sources again; its
# folder is outside the clone (ccache's default under $HOME, or CCACHE_DIR),
# so a second run on one machine reuses it while a cold run simply compiles.
# Paths below the source folder reach ccache relative to it (base_dir), and
# the objects' debug info and __FILE__ name the clone ".", so a clone at
# another path hits the same entries.  The sloppiness lets ccache serve the
# precompiled GoogleTest header of the test programs and the files using it.
# Depend mode: the key is the source, the command line and the files the
# compiler's own dependency list (-MD, always written under Ninja) names, so
# a miss costs no extra preprocessor run (in ccache's default mode each miss
# preprocessed the file once more: on a fresh machine every compile paid it,
# 2 % of a native compile, 6 % of a mingw one, 10 % of a header check).
find_program(YZ_CCACHE ccache)
if(YZ_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(launcher ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      CCACHE_DEPEND=1 ${YZ_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
endif()
add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}=.)
# Narrow literals are GBK bytes in every binary: log and error texts, pack values.
# GB18030 is used as the execution character set because it encodes every GBK
# character with the same two bytes and, unlike GBK, can also encode the few
# non-GBK literals inside the standard headers (<chrono> has "\u00b5s"), which
# GBK rejects at compile time.  Our own sources hold GBK characters only.
# The updater uses u"" literals, which this does not touch.
# clang knows only UTF-8 execution text; it builds the fuzzers, whose runs do
# not depend on the bytes of our texts.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-fexec-charset=GB18030)
endif()

# YZ_LLD=ON links every program and library with LLVM's lld instead of GNU ld
# (the native test builds: build/, ThreadSanitizer and fuzz); their links took
# GNU ld seconds each, lld a fraction of one.  The benchmark build keeps GNU
# ld, and so do the Windows builds: Debian's mingw gcc always runs the GNU ld
# it was configured with and passes over -fuse-ld.
option(YZ_LLD "Link with ld.lld (native test builds)" OFF)
if(YZ_LLD AND NOT WIN32)
  find_program(YZ_LLD_PROGRAM ld.lld REQUIRED)
  add_link_options(-fuse-ld=lld)
endif()

if(WIN32)
  # One file per deliverable: no libgcc, libstdc++ or winpthread DLLs beside it.
  add_link_options(-static -static-libgcc -static-libstdc++)
  # The Windows header settings (UNICODE, WIN32_LEAN_AND_MEAN ...) are private
  # to the platform target: nothing above it includes a Windows header.
elseif(NOT YZ_BUILD_FUZZ)
  # clang does not link its sanitizer runtimes into shared libraries.
  add_link_options(-Wl,--no-undefined)
endif()

if(YZ_SANITIZE)
  add_compile_options(-fsanitize=${YZ_SANITIZE} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${YZ_SANITIZE})
endif()
# The programs of a sanitized or fuzz build (tests, the peers they start,
# the simulators) are linked position-dependent: a test process starts for
# each case and for many children, and a sanitized program as a PIE has some
# 400,000 relative relocations to apply at every start (a third of a short
# case's processor time).
if((YZ_SANITIZE OR YZ_BUILD_FUZZ) AND NOT WIN32)
  add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>)
endif()
if(YZ_SANITIZE)
  if(YZ_SANITIZE MATCHES "undefined")
    add_compile_options(-fno-sanitize-recover=undefined)
  endif()
endif()

# In a sanitized build (a test build) and in the fuzz build the simulators
# and the benchmarks compile without optimisation: they serve the tests as
# peers or are only compiled there, their speed is not what such a build
# measures, and at the build's level they took a sixth of its compile time.
# A build without sanitizers (benchmarks, the console simulators) keeps its
# level.
set(YZ_PEER_COMPILE_OPTIONS "")
if(YZ_SANITIZE OR YZ_BUILD_FUZZ)
  set(YZ_PEER_COMPILE_OPTIONS $<$<NOT:$<CONFIG:Debug>>:-O0>)
endif()

# Fuzz builds instrument every library for coverage; the fuzz targets
# themselves add the libFuzzer main.
if(YZ_BUILD_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

find_package(Threads REQUIRED)

# yz_static_library(<name> SOURCES ... [PUBLIC_INCLUDE dir] [DEPS ...])
# A static library compiled position-independent, linked into the deliverables.
function(yz_static_library name)
  cmake_parse_arguments(A "" "" "SOURCES;PUBLIC_INCLUDE;DEPS;PRIVATE_DEPS;DEFINES" ${ARGN})
  if(NOT A_SOURCES)
    # Headers only, so far: an interface library carries the includes and deps.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${A_PUBLIC_INCLUDE})
    target_link_libraries(${name} INTERFACE ${A_DEPS})
    yz_check_headers(${name} DIRS ${A_PUBLIC_INCLUDE})
    return()
  endif()
  add_library(${name} STATIC ${A_SOURCES})
  if(A_PUBLIC_INCLUDE)
    target_include_directories(${name} PUBLIC ${A_PUBLIC_INCLUDE})
  endif()
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  if(A_DEPS)
    target_link_libraries(${name} PUBLIC ${A_DEPS})
  endif()
  if(A_PRIVATE_DEPS)
    target_link_libraries(${name} PRIVATE ${A_PRIVATE_DEPS})
  endif()
  if(A_DEFINES)
    target_compile_definitions(${name} PUBLIC ${A_DEFINES})
  endif()
  yz_check_headers(${name} DIRS ${A_PUBLIC_INCLUDE})
endfunction()

# yz_shared_library(<name> SOURCES ... EXPORTS <file> [BUILDING <macro>] [PLUGIN]
#                   [VERSION_SCRIPT <map>] [PUBLIC_INCLUDE dir] [DEPS ...])
# A shared library named as the deployed DLL (no lib prefix).  EXPORTS names a
# text file with one exported C name per line: CI compares it with the export
# table of the i686 DLL.  BUILDING is the macro that switches the library's
# export header from import to export.  PLUGIN libraries bind their own
# symbols first (-Bsymbolic) since several are loaded into one process.
# VERSION_SCRIPT names the linker version script of the ELF build (the
# exports a native build of the library shows).
function(yz_shared_library name)
  cmake_parse_arguments(A "PLUGIN" "EXPORTS;BUILDING;VERSION_SCRIPT" "SOURCES;PUBLIC_INCLUDE;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} SHARED ${A_SOURCES})
  set_target_properties(${name} PROPERTIES PREFIX "")
  if(NOT WIN32)
    set_target_properties(${name} PROPERTIES SUFFIX ".so")
  endif()
  if(A_PUBLIC_INCLUDE)
    target_include_directories(${name} PUBLIC ${A_PUBLIC_INCLUDE})
  endif()
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  if(A_BUILDING)
    target_compile_definitions(${name} PRIVATE ${A_BUILDING})
  endif()
  if(A_DEPS)
    target_link_libraries(${name} PUBLIC ${A_DEPS})
  endif()
  if(A_PRIVATE_DEPS)
    target_link_libraries(${name} PRIVATE ${A_PRIVATE_DEPS})
  endif()
  if(A_PLUGIN AND NOT WIN32)
    target_link_options(${name} PRIVATE -Wl,-Bsymbolic)
  endif()
  if(A_VERSION_SCRIPT AND NOT WIN32)
    get_filename_component(map ${A_VERSION_SCRIPT} ABSOLUTE)
    target_link_options(${name} PRIVATE -Wl,--version-script=${map})
    set_target_properties(${name} PROPERTIES LINK_DEPENDS ${map})
  endif()
  yz_check_headers(${name} DIRS ${A_PUBLIC_INCLUDE})
  if(A_EXPORTS)
    get_filename_component(list ${A_EXPORTS} ABSOLUTE)
    file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/exports/${name}.txt
         CONTENT "$<TARGET_FILE:${name}>\n${list}\n")
  endif()
endfunction()

# Every public header compiles alone: for each header under a library's
# public include folder a one-line source that includes only it is compiled
# against that library (target header_check, part of every build that has
# YZ_HEADER_CHECK on; CI runs it in the native build only, the one that has
# every library).
option(YZ_HEADER_CHECK "Compile each public header alone (target header_check)" ON)
add_custom_target(header_check ALL)
function(yz_check_headers target)
  cmake_parse_arguments(A "" "" "DIRS" ${ARGN})
  if(YZ_BUILD_FUZZ OR NOT YZ_HEADER_CHECK)
    return()
  endif()
  set(sources)
  foreach(dir ${A_DIRS})
    file(GLOB_RECURSE headers CONFIGURE_DEPENDS RELATIVE ${dir} ${dir}/*.h)
    foreach(h ${headers})
      string(MAKE_C_IDENTIFIER "${h}" id)
      set(src ${CMAKE_BINARY_DIR}/header_check/${target}/${id}.cpp)
      file(CONFIGURE OUTPUT ${src} CONTENT "#include <${h}>\n")
      list(APPEND sources ${src})
    endforeach()
  endforeach()
  if(sources)
    add_library(${target}_header_check OBJECT ${sources})
    target_link_libraries(${target}_header_check PRIVATE ${target})
    # Only whether each header compiles matters: no optimisation, no debug
    # information (a header with no code compiles alike either way).
    target_compile_options(${target}_header_check PRIVATE -O0 -g0)
    # Alone means alone: never several headers in one unit of a unity build.
    set_target_properties(${target}_header_check PROPERTIES UNITY_BUILD OFF)
    add_dependencies(header_check ${target}_header_check)
  endif()
endfunction()

function(yz_platform_report)
  message(STATUS "YZ: system=${CMAKE_SYSTEM_NAME} processor=${CMAKE_SYSTEM_PROCESSOR} "
                 "compiler=${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION} "
                 "build=${CMAKE_BUILD_TYPE} sanitize='${YZ_SANITIZE}' "
                 "emulator='${CMAKE_CROSSCOMPILING_EMULATOR}'")
endfunction()
