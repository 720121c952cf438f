# Dispatcher packets against a Python peer (srvcomm_peer.py), started
# natively from the test: built natively only (no WINE).  The wine builds
# check the same code against fixed vectors in base/test_srvcomm_packet.cpp.
yz_gtest(peer_srvcomm SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_srvcomm_peer.cpp LIBS yzbase LABELS tsan)
