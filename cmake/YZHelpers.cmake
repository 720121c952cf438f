# Build conventions shared by every folder: warnings, text encoding, visibility,
# static runtimes on Windows, sanitizers, and the helpers that declare targets.

add_compile_options(-Wall -Wextra)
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

if(WIN32)
  # One file per deliverable: no libgcc, libstdc++ or winpthread DLLs beside it.
  add_link_options(-static -static-libgcc -static-libstdc++)
  add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601 UNICODE _UNICODE)
elseif(NOT YZ_BUILD_FUZZ)
  # clang does not link its sanitizer runtimes into shared libraries.
  add_link_options(-Wl,--no-undefined)
endif()

if(YZ_SANITIZE)
  add_compile_options(-fsanitize=${YZ_SANITIZE} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${YZ_SANITIZE})
  if(YZ_SANITIZE MATCHES "undefined")
    add_compile_options(-fno-sanitize-recover=undefined)
  endif()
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
endfunction()

# yz_shared_library(<name> SOURCES ... EXPORTS <file> [BUILDING <macro>] [PLUGIN]
#                   [PUBLIC_INCLUDE dir] [DEPS ...])
# A shared library named as the deployed DLL (no lib prefix).  EXPORTS names a
# text file with one exported C name per line: CI compares it with the export
# table of the i686 DLL.  BUILDING is the macro that switches the library's
# export header from import to export.  PLUGIN libraries bind their own
# symbols first (-Bsymbolic) since several are loaded into one process.
function(yz_shared_library name)
  cmake_parse_arguments(A "PLUGIN" "EXPORTS;BUILDING" "SOURCES;PUBLIC_INCLUDE;DEPS;PRIVATE_DEPS" ${ARGN})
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
  if(A_EXPORTS)
    get_filename_component(list ${A_EXPORTS} ABSOLUTE)
    file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/exports/${name}.txt
         CONTENT "$<TARGET_FILE:${name}>\n${list}\n")
  endif()
endfunction()

function(yz_platform_report)
  message(STATUS "YZ: system=${CMAKE_SYSTEM_NAME} processor=${CMAKE_SYSTEM_PROCESSOR} "
                 "compiler=${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION} "
                 "build=${CMAKE_BUILD_TYPE} sanitize='${YZ_SANITIZE}' "
                 "emulator='${CMAKE_CROSSCOMPILING_EMULATOR}'")
endfunction()
