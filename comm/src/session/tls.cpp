#include "yz/comm/tls.h"

#include <YZTradeSSL.h>

#include <atomic>

#include <yz/platform/socket.h>

namespace yz::comm {

namespace {

// A failed read or write of YZTradeSSL returns the negated Winsock error as
// well as setting it: on Linux the library's last error is its own, so the
// hub's is set here from the result.
int TakeError(int r) {
  if (r < -1) plat::WSASetLastError(-r);
  return r;
}
int Write(void* ssl, const void* data, int len) { return TakeError(SSL_api_write(ssl, data, len)); }
int Read(void* ssl, void* buf, int len) { return TakeError(SSL_api_read(ssl, buf, len)); }
int HandShake(void* ssl) {
  int r = SSL_hand_shake(ssl);
  if (r == kSslHandshakeTimedOut) plat::WSASetLastError(plat::wsa::timed_out);
  return r;
}

const TlsApi kYZTradeSsl = {
    SSL_CTX_initialize, SSL_verify_cert, SSL_new_ssl,     SSL_set_socket, HandShake,
    Write,              Read,            SSL_api_pending, SSL_free_ssl,
};

std::atomic<const TlsApi*> g_api{&kYZTradeSsl};
std::atomic<void*> g_context{nullptr};

}  // namespace

const TlsApi& YZTradeSslApi() { return kYZTradeSsl; }

const TlsApi& CurrentTlsApi() { return *g_api.load(std::memory_order_acquire); }

const TlsApi* SetTlsApi(const TlsApi* api) {
  return g_api.exchange(api ? api : &kYZTradeSsl, std::memory_order_acq_rel);
}

void* GetTlsContext() { return g_context.load(std::memory_order_acquire); }

void SetTlsContext(void* ctx) { g_context.store(ctx, std::memory_order_release); }

}  // namespace yz::comm
