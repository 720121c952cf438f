# The cipher, Base64 and checksum code compared with real peer programs
# (openssl, coreutils base64 and md5sum, python3's binascii).  The peers are
# Linux programs started from the test, so these are built natively only
# (no WINE); the wine builds check the same code against fixed vectors in
# base/.
file(GLOB cipher_peer_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/cipher_peers/test_*.cpp)
foreach(src ${cipher_peer_tests})
  get_filename_component(stem ${src} NAME_WE)
  string(REPLACE "test_" "peer_" name ${stem})
  # Hundreds of peer runs each: more than the default time on a loaded machine.
  yz_gtest(${name} SOURCES ${src} LIBS yzbase yzplatform TIMEOUT 600 GROUP peer_cipher_tests)
endforeach()
