# The Kingstar gateway's request fills and reply rows against hand-made
# vendor structures and golden pack texts.
if(TARGET yzksft_builders)
  yz_gtest(ksft_builders
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/kingstar/test_ksft_builders.cpp
    LIBS yzksft_builders yzplatform GROUP ksft_builders_tests)
endif()
