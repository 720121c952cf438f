# Tests of the YZTradeMng stand-in.
if(TARGET YZTradeMng)
  yz_gtest(test_mng_log
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_mng_log.cpp
    LIBS YZTradeMng yzplatform Threads::Threads
    WINE)
  # Reruns itself as a helper process.
  yz_gtest(test_mng_capture_process
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_mng_capture_process.cpp
    LIBS YZTradeMng yzplatform
    WINE NOMAIN)
endif()
