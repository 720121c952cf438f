# Tests of the YZTradePub stand-in.
if(TARGET YZTradePub)
  yz_gtest(test_pub_packs
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_pub_packs.cpp
    LIBS YZTradePub yzpack_hub yzpack_gw
    WINE GROUP outside_tests)
  yz_gtest(test_pub_crypt
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_pub_crypt.cpp
    LIBS YZTradePub
    WINE GROUP outside_tests)
  # srlgen and python3 as peers: native only.
  if(NOT CMAKE_CROSSCOMPILING AND TARGET srlgen)
    yz_gtest(test_pub_srlgen
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_pub_srlgen.cpp
      LIBS YZTradePub yzplatform)
    if(TARGET test_pub_srlgen)
      add_dependencies(test_pub_srlgen srlgen)
    endif()
  endif()
endif()
