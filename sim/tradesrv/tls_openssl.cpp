// tradesrv's TLS server side over OpenSSL, pumped through memory BIOs so
// that every socket wait can notice the server stopping.
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <string>

#include "yz/sim/tradesrv.h"

namespace yz::sim {

bool TradeServer::HasTls() { return true; }

namespace detail {

namespace {

std::string Reasons() {
  std::string out;
  unsigned long e;
  char buf[256];
  while ((e = ERR_get_error()) != 0) {
    ERR_error_string_n(e, buf, sizeof buf);
    out += out.empty() ? "" : "; ";
    out += buf;
  }
  return out;
}

// Sends what the write BIO holds in one go and empties it.
bool Flush(SSL* ssl, plat::SOCKET s) {
  BIO* w = SSL_get_wbio(ssl);
  char* data = nullptr;
  const long n = BIO_get_mem_data(w, &data);
  if (n <= 0) return true;
  const bool ok = SendAll(s, data, static_cast<int>(n));
  (void)BIO_reset(w);
  return ok;
}

bool Feed(SSL* ssl, plat::SOCKET s, const std::atomic<bool>& stop) {
  char buf[16 * 1024];
  int n = RecvSome(s, buf, sizeof buf, stop);
  if (n <= 0) return false;
  BIO_write(SSL_get_rbio(ssl), buf, n);
  return true;
}

// The TLS side of a served connection: each Write or Queue is one
// SSL_write; a Write's records leave shaped on the wire, queued records stay
// in the write BIO until a flush sends them together.
class TlsLink : public TradeServer::Link {
 public:
  TlsLink(SSL* ssl, plat::SOCKET s, const std::atomic<bool>& stop) : ssl_(ssl), s_(s), stop_(stop) {}
  int Read(void* buf, int cap) override {
    for (;;) {
      std::size_t got = 0;
      const int rc = SSL_read_ex(ssl_, buf, static_cast<std::size_t>(cap), &got);
      if (rc == 1) return static_cast<int>(got);
      const int err = SSL_get_error(ssl_, rc);
      if (!detail::Flush(ssl_, s_)) return -1;
      if (err == SSL_ERROR_ZERO_RETURN) return 0;
      if (err != SSL_ERROR_WANT_READ) return -1;
      if (!Feed(ssl_, s_, stop_)) return 0;
    }
  }
  bool Write(const void* data, int len, int segment, long* budget) override {
    if (!Flush() || !Queue(data, len)) return false;
    BIO* w = SSL_get_wbio(ssl_);
    std::string wire;
    char buf[4096];
    int n;
    while ((n = BIO_read(w, buf, sizeof buf)) > 0) wire.append(buf, static_cast<std::size_t>(n));
    return SendShaped(s_, wire.data(), static_cast<int>(wire.size()), segment, budget);
  }
  bool Queue(const void* data, int len) override {
    std::size_t put = 0;
    return SSL_write_ex(ssl_, data, static_cast<std::size_t>(len), &put) == 1;
  }
  bool Flush() override { return detail::Flush(ssl_, s_); }

 private:
  SSL* ssl_;
  plat::SOCKET s_;
  const std::atomic<bool>& stop_;
};

}  // namespace

std::shared_ptr<void> MakeServerTls(const TradeScript& script, std::string* why) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  bool ok = ctx && SSL_CTX_use_certificate_chain_file(ctx, script.certFile.c_str()) == 1 &&
            SSL_CTX_use_PrivateKey_file(ctx, script.keyFile.c_str(), SSL_FILETYPE_PEM) == 1;
  // No TLS 1.3 session tickets: one arriving after the handshake keeps a
  // client's blocking read waiting for data that the ticket did not carry,
  // which a client that stops its receive thread to read the link itself
  // (the tests' echo over TLS) races against.
  if (ok) ok = SSL_CTX_set_num_tickets(ctx, 0) == 1;
  if (ok && !script.clientCaFile.empty()) {
    ok = SSL_CTX_load_verify_locations(ctx, script.clientCaFile.c_str(), nullptr) == 1;
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  }
  if (!ok) {
    if (why) *why = "server TLS context: " + Reasons();
    SSL_CTX_free(ctx);
    return nullptr;
  }
  return std::shared_ptr<void>(ctx, [](void* p) { SSL_CTX_free(static_cast<SSL_CTX*>(p)); });
}

bool ServeTls(void* ctxp, plat::SOCKET s, const std::atomic<bool>& stop, std::atomic<int>* handshakes,
              const std::function<void(TradeServer::Link&)>& serve) {
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctxp));
  if (!ssl) return false;
  BIO* r = BIO_new(BIO_s_mem());
  BIO* w = BIO_new(BIO_s_mem());
  BIO_set_mem_eof_return(r, -1);
  SSL_set_bio(ssl, r, w);
  SSL_set_accept_state(ssl);
  bool done = false;
  for (;;) {
    int rc = SSL_do_handshake(ssl);
    if (!Flush(ssl, s)) break;
    if (rc == 1) {
      done = true;
      break;
    }
    if (SSL_get_error(ssl, rc) != SSL_ERROR_WANT_READ || !Feed(ssl, s, stop)) break;
  }
  if (done) {
    if (handshakes) ++*handshakes;
    TlsLink link(ssl, s, stop);
    serve(link);
    SSL_shutdown(ssl);
    Flush(ssl, s);
  }
  SSL_free(ssl);
  ERR_clear_error();
  return done;
}

}  // namespace detail

}  // namespace yz::sim
