// How the hub reaches the TLS layer (YZTradeSSL): one table of its nine
// calls, and the holder of the process-wide TLS context.
//
// Every session calls TLS through CurrentTlsApi(), which is YZTradeSSL's
// exports unless a test has put a table of its own in place (to script a
// handshake result, say).  The context is made once by COM_InitSSL and kept
// until the process ends; sessions take their TLS objects from it.
//
// Threads: SetTlsApi and SetTlsContext may be called from any thread; a
// session reads the table and the context once per connect.
#pragma once

#include <cstdint>

namespace yz::comm {

struct TlsApi {
  void* (*ctx_initialize)(const char* caFile, const char* certFile, const char* keyPass, unsigned char flag,
                          int value);
  int (*verify_cert)(const char* certFile, const char* keyPass);
  void* (*new_ssl)(void* ctx);
  int (*set_socket)(void* ssl, uintptr_t socket);
  int (*hand_shake)(void* ssl);
  int (*api_write)(void* ssl, const void* data, int len);
  int (*api_read)(void* ssl, void* buf, int len);
  int (*api_pending)(void* ssl);
  void (*free_ssl)(void* ssl);
};

// YZTradeSSL's own calls.
const TlsApi& YZTradeSslApi();
// The table sessions use now.
const TlsApi& CurrentTlsApi();
// Puts api in place (nullptr: YZTradeSSL's again); returns the previous
// table.  api must outlive its use.
const TlsApi* SetTlsApi(const TlsApi* api);

// The process-wide TLS context, or nullptr while there is none.
void* GetTlsContext();
void SetTlsContext(void* ctx);

}  // namespace yz::comm
