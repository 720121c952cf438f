# Run by CTest before the tests (see yz_gtest_suites in YZTesting.cmake):
# lists a test program's cases and writes one CTest entry per suite, each
# running the suite's cases in one process.  A case starts a process of its
# own only in a program that asks for it (gtest_discover_tests); here a
# sanitized program's start and its leak check at exit are paid once a suite.
#
# Inputs (set by the include file): YZ_SUITES_EXE, YZ_SUITES_PREFIX,
# YZ_SUITES_DIR (working folder), YZ_SUITES_TIMEOUT (a case's),
# YZ_SUITES_LABELS, YZ_SUITES_ENVIRONMENT and YZ_SUITES_LOCK (each entry's
# properties), YZ_SUITES_FILE (the CTest file written).
execute_process(COMMAND "${YZ_SUITES_EXE}" --gtest_list_tests
                WORKING_DIRECTORY "${YZ_SUITES_DIR}"
                TIMEOUT 60
                OUTPUT_VARIABLE listing
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  # The program cannot list its cases: one entry runs it whole, so that the
  # failure shows as a failing test.
  file(WRITE "${YZ_SUITES_FILE}"
       "add_test([==[${YZ_SUITES_PREFIX}list]==] [==[${YZ_SUITES_EXE}]==] --gtest_list_tests)\n")
  return()
endif()

# "Suite." lines (a typed suite adds "  # TypeParam = ..."), then its cases
# indented by two spaces (a parameterised one adds "  # GetParam() = ...").
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
set(suite "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.")
    set(suite "${CMAKE_MATCH_1}")
    set(count_${suite} 0)
  elseif(suite AND line MATCHES "^  ([^ #]+)")
    # Disabled cases and suites are not run (no --gtest_also_run_disabled_tests).
    if(NOT CMAKE_MATCH_1 MATCHES "^DISABLED_" AND NOT suite MATCHES "(^|/)DISABLED_")
      if(count_${suite} EQUAL 0)
        list(APPEND suites "${suite}")
      endif()
      math(EXPR count_${suite} "${count_${suite}} + 1")
    endif()
  endif()
endforeach()

set(content "")
foreach(suite IN LISTS suites)
  set(name "${YZ_SUITES_PREFIX}${suite}")
  # A case's bound for each case, up to 15 minutes for the suite.
  math(EXPR timeout "${YZ_SUITES_TIMEOUT} * ${count_${suite}}")
  if(timeout GREATER 900 AND YZ_SUITES_TIMEOUT LESS 900)
    set(timeout 900)
  elseif(timeout GREATER 900)
    set(timeout ${YZ_SUITES_TIMEOUT})
  endif()
  string(APPEND content
         "add_test([==[${name}]==] [==[${YZ_SUITES_EXE}]==] [==[--gtest_filter=${suite}.*]==])\n"
         "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${YZ_SUITES_DIR}]==] "
         "TIMEOUT ${timeout}")
  if(YZ_SUITES_LABELS)
    string(APPEND content " LABELS [==[${YZ_SUITES_LABELS}]==]")
  endif()
  if(YZ_SUITES_ENVIRONMENT)
    string(APPEND content " ENVIRONMENT [==[${YZ_SUITES_ENVIRONMENT}]==]")
  endif()
  if(YZ_SUITES_LOCK)
    string(APPEND content " RESOURCE_LOCK [==[${YZ_SUITES_LOCK}]==]")
  endif()
  string(APPEND content ")\n")
endforeach()
file(WRITE "${YZ_SUITES_FILE}" "${content}")
