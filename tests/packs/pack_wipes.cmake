# No freed block holds an enciphered field's text (wipes/test_pack_secret_lines.cpp):
# the program replaces the allocator's free to search every block, so it is
# a program of its own, in no group, and natively only.
if(TARGET yzpack_hub AND TARGET yzpack_gw AND NOT WIN32)
  yz_gtest(pack_secret_lines
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/wipes/test_pack_secret_lines.cpp
    LIBS yzpack_hub yzpack_gw)
endif()
