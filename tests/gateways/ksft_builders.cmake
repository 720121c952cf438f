# The Kingstar gateway's request fills and reply rows against hand-made
# vendor structures and golden pack texts; and against the stand-in and the
# simulated broker on port 0.
if(TARGET yzksft_builders)
  yz_gtest(ksft_builders
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/kingstar/test_ksft_builders.cpp
    LIBS yzksft_builders yzplatform GROUP ksft_builders_tests)
endif()
if(TARGET yzksft_builders AND TARGET KSTradeAPI AND TARGET yzsim_broker)
  yz_gtest(ksft_builders_desk
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/kingstar/test_ksft_builders_desk.cpp
    LIBS yzksft_builders KSTradeAPI yzsim_broker yzplatform
    TIMEOUT 240
    INCLUDES ${CMAKE_SOURCE_DIR}/tests/outside GROUP ksft_builders_desk_tests)
endif()
