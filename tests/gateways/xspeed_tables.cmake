# The XSpeed plug-in's code tables against their tables and iconv's GBK, and
# its request builders as a table of cases per kind (passwords by coreutils
# base64).
yz_gtest_group(xspeed_tables_tests
  NEEDS yzxspeed_tables
  TESTS xspeed_codes xspeed/test_xspeed_codes.cpp
        xspeed_builders xspeed/test_xspeed_builders.cpp
  LIBS yzxspeed_tables yzplatform)
# Built requests through the DFITC stand-in to the simulated broker on port 0.
if(TARGET yzxspeed_tables AND TARGET DFITCSECTraderApi AND TARGET yzsim_broker)
  yz_gtest(xspeed_builders_standin
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/xspeed/test_xspeed_builders_standin.cpp
    LIBS yzxspeed_tables DFITCSECTraderApi yzsim_broker yzplatform
    TIMEOUT 240
    INCLUDES ${CMAKE_SOURCE_DIR}/tests/outside GROUP xspeed_standin_tests)
endif()
