# sim/tradesrv: the scripted trade and gateway server (library yz_tradesrv
# for in-process tests, program trade_server_sim for child-process tests).  TLS where OpenSSL is at hand.
set(tradesrv_dir ${CMAKE_CURRENT_LIST_DIR}/tradesrv)
if(WIN32)
  set(tradesrv_tls ${tradesrv_dir}/tls_none.cpp)
else()
  find_package(OpenSSL 3 REQUIRED)
  set(tradesrv_tls ${tradesrv_dir}/tls_openssl.cpp)
endif()
yz_static_library(yz_tradesrv
  SOURCES ${tradesrv_dir}/tradesrv.cpp ${tradesrv_dir}/packs.cpp ${tradesrv_tls}
  PUBLIC_INCLUDE ${tradesrv_dir}/include
  DEPS yzplatform yzpack_hub yzsim_support Threads::Threads)
if(NOT WIN32)
  target_link_libraries(yz_tradesrv PRIVATE OpenSSL::SSL OpenSSL::Crypto)
endif()
add_executable(trade_server_sim ${tradesrv_dir}/main.cpp)
target_link_libraries(trade_server_sim PRIVATE yz_tradesrv)
