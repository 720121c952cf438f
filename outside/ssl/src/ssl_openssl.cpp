// YZTradeSSL over OpenSSL 3.
//
// Each TLS object talks to OpenSSL through two BIOs of this file's own over
// the object's buffers; this file moves the bytes between them and the socket
// itself.  So the object's lock, held around every OpenSSL call, is never
// held while the socket is waited on: the receive thread can wait for the
// server while another thread writes.  Bytes OpenSSL wants sent are queued
// under the lock and written by whichever thread holds the send lock, in the
// order they were queued.  The socket reads straight into the input buffer
// and OpenSSL writes straight into the send queue: no copy between.
#include "YZTradeSSL.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <yz/outside/log_core.h>
#include <yz/platform/socket.h>
#include <yz/platform/time.h>

namespace {

namespace plat = yz::plat;

constexpr int kDefaultIoTimeoutMs = 30000;
constexpr int kChunk = 16 * 1024 + 512;

void Log(yz::outside::LogLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Log(yz::outside::LogLevel level, const char* format, ...) {
  static yz::outside::LogWriter writer("YZTradeSSL");
  std::va_list args;
  va_start(args, format);
  writer.Write(level, format, args);
  va_end(args);
}

// OpenSSL's queued reasons, oldest first, as one text; the queue is emptied.
std::string Reasons() {
  std::string out;
  unsigned long e;
  char buf[256];
  while ((e = ERR_get_error()) != 0) {
    ERR_error_string_n(e, buf, sizeof buf);
    if (!out.empty()) out += "; ";
    out += buf;
  }
  return out.empty() ? std::string("(no reason given)") : out;
}

bool InsecureSetting() {
  const char* v = std::getenv("YZTRADESSL_INSECURE_NO_VERIFY");
  return v && std::strcmp(v, "1") == 0;
}

// Pass phrase callback: the phrase given with the context or the check.
int PassPhrase(char* buf, int size, int, void* user) {
  const char* phrase = static_cast<const char*>(user);
  if (!phrase) return 0;
  int n = static_cast<int>(std::strlen(phrase));
  if (n > size) n = size;
  std::memcpy(buf, phrase, static_cast<std::size_t>(n));
  return n;
}

struct Context {
  SSL_CTX* ctx = nullptr;
  int ioTimeoutMs = kDefaultIoTimeoutMs;
  ~Context() { SSL_CTX_free(ctx); }
};

struct Conn {
  std::shared_ptr<Context> context;  // keeps SSL_CTX alive as long as the SSL
  std::mutex mu;                     // every OpenSSL call on ssl, out and in's bounds
  SSL* ssl = nullptr;
  BIO* rbio = nullptr;               // owned by ssl; reads in
  BIO* wbio = nullptr;               // owned by ssl; appends to out
  std::string out;                   // encrypted bytes waiting for the socket
  std::mutex sendMu;                 // one thread at a time writes the socket
  std::string sending;               // under sendMu: what is being written
  // Bytes from the socket: [inPos, inEnd) are OpenSSL's to read (under mu);
  // the space behind inEnd is filled by the one thread feeding (feedMu)
  // outside mu and then published by moving inEnd.
  std::vector<unsigned char> in;
  std::size_t inPos = 0, inEnd = 0;
  std::mutex feedMu;
  plat::SOCKET sock = plat::INVALID_SOCKET;
  // The socket's own time-outs (ms, 0 for none), read when it is set.
  int rcvTimeoutMs = 0, sndTimeoutMs = 0;
  std::atomic<bool> freed{false};
  ~Conn() { SSL_free(ssl); }
};

// The two BIOs over a Conn's buffers; every call comes from OpenSSL under
// the Conn's lock.
int ConnBioWrite(BIO* b, const char* data, std::size_t len, std::size_t* written) {
  auto* c = static_cast<Conn*>(BIO_get_data(b));
  BIO_clear_retry_flags(b);
  try {
    c->out.append(data, len);
  } catch (...) {
    return 0;
  }
  *written = len;
  return 1;
}

int ConnBioRead(BIO* b, char* data, std::size_t len, std::size_t* got) {
  auto* c = static_cast<Conn*>(BIO_get_data(b));
  BIO_clear_retry_flags(b);
  const std::size_t have = c->inEnd - c->inPos;
  if (have == 0) {
    // More is to come from the socket.
    BIO_set_retry_read(b);
    *got = 0;
    return 0;
  }
  const std::size_t n = len < have ? len : have;
  std::memcpy(data, c->in.data() + c->inPos, n);
  c->inPos += n;
  *got = n;
  return 1;
}

long ConnBioCtrl(BIO* b, int cmd, long, void*) {
  auto* c = static_cast<Conn*>(BIO_get_data(b));
  switch (cmd) {
    case BIO_CTRL_FLUSH:
      return 1;
    case BIO_CTRL_PENDING:
      return c && b == c->rbio ? static_cast<long>(c->inEnd - c->inPos) : 0;
    case BIO_CTRL_WPENDING:
      return c && b == c->wbio ? static_cast<long>(c->out.size()) : 0;
    default:
      return 0;
  }
}

int ConnBioCreate(BIO* b) {
  BIO_set_init(b, 1);
  return 1;
}

const BIO_METHOD* ConnBioMethod() {
  static const BIO_METHOD* const method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "YZTradeSSL socket buffers");
    if (m) {
      BIO_meth_set_write_ex(m, ConnBioWrite);
      BIO_meth_set_read_ex(m, ConnBioRead);
      BIO_meth_set_ctrl(m, ConnBioCtrl);
      BIO_meth_set_create(m, ConnBioCreate);
    }
    return m;
  }();
  return method;
}

// Handles are numbers from a counter; the maps keep what they name alive.
// The registry is never destroyed: a session's receive thread can still call
// in while a process that ends connected runs its exit handlers.
struct Registry {
  std::mutex mu;
  uint32_t next = 0;
  std::map<uint32_t, std::shared_ptr<Context>> contexts;
  std::map<uint32_t, std::shared_ptr<Conn>> conns;
  std::shared_ptr<Context> lastContext;  // the CA store SSL_verify_cert uses
};
// OpenSSL without its exit handler: a process that ends connected still has a
// receive thread inside it, whose per-thread state the handler would free
// from under it (and leave unreachable).  Idempotent; before any other call.
void InitOpenSsl() {
  OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT | OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS,
                   nullptr);
}

Registry& TheRegistry() {
  static Registry* const registry = new Registry;
  return *registry;
}
std::mutex& g_registryMu = TheRegistry().mu;
uint32_t& g_next = TheRegistry().next;
std::map<uint32_t, std::shared_ptr<Context>>& g_contexts = TheRegistry().contexts;
std::map<uint32_t, std::shared_ptr<Conn>>& g_conns = TheRegistry().conns;
std::shared_ptr<Context>& g_lastContext = TheRegistry().lastContext;

uint32_t NextId() {
  if (++g_next == 0) g_next = 1;
  return g_next;
}
void* ToHandle(uint32_t id) { return reinterpret_cast<void*>(static_cast<uintptr_t>(id)); }
uint32_t FromHandle(void* h) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h)); }

// The object a handle names, or null.  Each thread keeps the last object
// it found (which also keeps it alive while the call runs): the calls of one
// session's threads mostly name the same object, and so skip the locked
// look-up.  A released object is never found again; one kept by a thread
// that no longer calls goes when the thread ends or finds another.
Conn* FindConn(void* h) {
  thread_local uint32_t lastId = 0;
  thread_local std::shared_ptr<Conn> last;
  const uint32_t id = FromHandle(h);
  if (id != 0 && id == lastId && last && !last->freed.load(std::memory_order_acquire)) return last.get();
  std::shared_ptr<Conn> found;
  {
    std::lock_guard<std::mutex> lock(g_registryMu);
    auto it = g_conns.find(id);
    if (it != g_conns.end()) found = it->second;
  }
  last = std::move(found);
  lastId = last ? id : 0;
  return last.get();
}

// How long one socket wait may last: the socket's own time-out for the
// direction, else the context's.
int WaitLimit(const Conn& c, bool forWrite) {
  const int own = forWrite ? c.sndTimeoutMs : c.rcvTimeoutMs;
  return own > 0 ? own : c.context->ioTimeoutMs;
}

// Waits until the socket is ready for the direction; false with the last
// error set (timed_out when the wait ran out).
bool WaitReady(const Conn& c, bool forWrite) {
  int limit = WaitLimit(c, forWrite);
  uint32_t start = plat::tick_count();
  for (;;) {
    uint32_t spent = plat::ticks_since(start);
    if (spent >= static_cast<uint32_t>(limit)) {
      plat::WSASetLastError(plat::wsa::timed_out);
      return false;
    }
    uint32_t left = static_cast<uint32_t>(limit) - spent;
    plat::fd_set set;
    plat::fd_zero(&set);
    plat::fd_add(c.sock, &set);
    plat::timeval tv{static_cast<int32_t>(left / 1000), static_cast<int32_t>((left % 1000) * 1000)};
    int n = plat::select(0, forWrite ? nullptr : &set, forWrite ? &set : nullptr, nullptr, &tv);
    if (n > 0) return true;
    if (n < 0 && plat::WSAGetLastError() != plat::wsa::interrupted) return false;
  }
}

// Writes every queued byte, also those other threads queue meanwhile.
bool Flush(Conn& c) {
  std::lock_guard<std::mutex> sending(c.sendMu);
  // The two buffers trade places, so both keep their room for the next
  // writes.
  struct Done {
    std::string& s;
    ~Done() { s.clear(); }
  };
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(c.mu);
      if (c.out.empty()) return true;
      c.sending.swap(c.out);
    }
    Done done{c.sending};
    const std::string& chunk = c.sending;
    std::size_t at = 0;
    while (at < chunk.size()) {
      int n = plat::send(c.sock, chunk.data() + at, static_cast<int>(chunk.size() - at), 0);
      if (n > 0) {
        at += static_cast<std::size_t>(n);
        continue;
      }
      int err = plat::WSAGetLastError();
      if (n < 0 && (err == plat::wsa::would_block || err == plat::wsa::interrupted)) {
        if (!WaitReady(c, true)) return false;
        continue;
      }
      if (n == 0) plat::WSASetLastError(plat::wsa::connection_reset);
      return false;
    }
  }
}

// A failed read or write: the last error set and its negation returned, so
// that a caller whose own last error this library cannot reach (each Linux
// module has its own) still learns the reason.
int Failed(int err) {
  if (err == 0) err = plat::wsa::connection_aborted;
  plat::WSASetLastError(err);
  return -err;
}

enum class Fed { Bytes, Closed, Failed };

// Reads what the socket has (waiting for it) into OpenSSL's input.
Fed Feed(Conn& c) {
  std::lock_guard<std::mutex> feeding(c.feedMu);
  unsigned char* at;
  {
    // Room for a whole record behind what OpenSSL has not read yet.
    std::lock_guard<std::mutex> lock(c.mu);
    if (c.inPos == c.inEnd) {
      c.inPos = c.inEnd = 0;
    } else if (c.in.size() - c.inEnd < static_cast<std::size_t>(kChunk) && c.inPos > 0) {
      std::memmove(c.in.data(), c.in.data() + c.inPos, c.inEnd - c.inPos);
      c.inEnd -= c.inPos;
      c.inPos = 0;
    }
    try {
      if (c.in.size() - c.inEnd < static_cast<std::size_t>(kChunk)) c.in.resize(c.inEnd + kChunk);
    } catch (...) {
      plat::WSASetLastError(plat::wsa::no_buffer_space);
      return Fed::Failed;
    }
    at = c.in.data() + c.inEnd;
  }
  // A socket with a receive time-out of its own bounds the read itself (it
  // fails with timed_out), so the wait before it is needed only without one,
  // or once the read would block.
  bool wait = c.rcvTimeoutMs <= 0;
  for (;;) {
    if (wait && !WaitReady(c, false)) return Fed::Failed;
    int n = plat::recv(c.sock, reinterpret_cast<char*>(at), kChunk, 0);
    if (n == 0) return Fed::Closed;
    if (n < 0) {
      int err = plat::WSAGetLastError();
      if (err == plat::wsa::would_block || err == plat::wsa::interrupted) {
        wait = true;
        continue;
      }
      return Fed::Failed;
    }
    std::lock_guard<std::mutex> lock(c.mu);
    c.inEnd += static_cast<std::size_t>(n);
    return Fed::Bytes;
  }
}

}  // namespace

extern "C" YZSSL_API void* YZ_CDECL SSL_CTX_initialize(const char* caFile, const char* certFile,
                                                       const char* keyPass, unsigned char flag,
                                                       int ioTimeoutMs) {
  using yz::outside::LogLevel;
  InitOpenSsl();
  try {
    if (!caFile || !*caFile) {
      Log(LogLevel::Error, "[SSL_CTX_initialize] 未指定CA证书文件，不创建SSL环境！");
      return nullptr;
    }
    auto context = std::make_shared<Context>();
    context->ctx = SSL_CTX_new(TLS_client_method());
    if (!context->ctx) {
      Log(LogLevel::Error, "[SSL_CTX_initialize] 创建SSL环境失败！%s", Reasons().c_str());
      return nullptr;
    }
    SSL_CTX_set_min_proto_version(context->ctx, TLS1_2_VERSION);
    if (SSL_CTX_load_verify_locations(context->ctx, caFile, nullptr) != 1) {
      Log(LogLevel::Error, "[SSL_CTX_initialize] 读取CA证书文件\"%s\"失败！%s", caFile, Reasons().c_str());
      return nullptr;
    }
    if (InsecureSetting()) {
      Log(LogLevel::Warning,
          "[SSL_CTX_initialize] YZTRADESSL_INSECURE_NO_VERIFY=1：不校验服务器证书，连接可被冒充！");
      SSL_CTX_set_verify(context->ctx, SSL_VERIFY_NONE, nullptr);
    } else {
      SSL_CTX_set_verify(context->ctx, SSL_VERIFY_PEER, nullptr);
    }
    if (flag != 0) {
      if (!certFile || !*certFile) {
        Log(LogLevel::Error, "[SSL_CTX_initialize] 要求客户端证书，但未指定证书文件！");
        return nullptr;
      }
      SSL_CTX_set_default_passwd_cb(context->ctx, PassPhrase);
      // The phrase is only needed while the key is read.
      SSL_CTX_set_default_passwd_cb_userdata(context->ctx, const_cast<char*>(keyPass ? keyPass : ""));
      bool ok = SSL_CTX_use_certificate_chain_file(context->ctx, certFile) == 1 &&
                SSL_CTX_use_PrivateKey_file(context->ctx, certFile, SSL_FILETYPE_PEM) == 1 &&
                SSL_CTX_check_private_key(context->ctx) == 1;
      SSL_CTX_set_default_passwd_cb_userdata(context->ctx, nullptr);
      if (!ok) {
        Log(LogLevel::Error, "[SSL_CTX_initialize] 读取客户端证书\"%s\"失败！%s", certFile, Reasons().c_str());
        return nullptr;
      }
    }
    context->ioTimeoutMs = ioTimeoutMs > 0 ? ioTimeoutMs : kDefaultIoTimeoutMs;
    std::lock_guard<std::mutex> lock(g_registryMu);
    uint32_t id = NextId();
    g_contexts[id] = context;
    g_lastContext = context;
    return ToHandle(id);
  } catch (...) {
    Log(LogLevel::Error, "[SSL_CTX_initialize] 内存不足！");
    return nullptr;
  }
}

extern "C" YZSSL_API int YZ_CDECL SSL_verify_cert(const char* certFile, const char* keyPass) {
  using yz::outside::LogLevel;
  InitOpenSsl();
  if (!certFile || !*certFile) return 0;
  int result = 1;
  X509* cert = nullptr;
  EVP_PKEY* key = nullptr;
  BIO* in = BIO_new_file(certFile, "r");
  if (in) cert = PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
  if (!cert) {
    Log(LogLevel::Error, "[SSL_verify_cert] 读取证书文件\"%s\"失败！%s", certFile, Reasons().c_str());
    BIO_free(in);
    return kSslVerifyNoFile;
  }
  BIO_free(in);
  in = BIO_new_file(certFile, "r");
  if (in) key = PEM_read_bio_PrivateKey(in, nullptr, PassPhrase, const_cast<char*>(keyPass ? keyPass : ""));
  BIO_free(in);
  if (!key) {
    Log(LogLevel::Error, "[SSL_verify_cert] 读取私钥失败(口令错误或文件中无私钥)！%s", Reasons().c_str());
    result = kSslVerifyBadKey;
  } else if (X509_check_private_key(cert, key) != 1) {
    Log(LogLevel::Error, "[SSL_verify_cert] 私钥与证书不匹配！%s", Reasons().c_str());
    result = kSslVerifyKeyMismatch;
  } else if (X509_cmp_current_time(X509_get0_notBefore(cert)) >= 0 ||
             X509_cmp_current_time(X509_get0_notAfter(cert)) <= 0) {
    Log(LogLevel::Error, "[SSL_verify_cert] 证书不在有效期内！");
    result = kSslVerifyExpired;
  } else {
    std::shared_ptr<Context> context;
    {
      std::lock_guard<std::mutex> lock(g_registryMu);
      context = g_lastContext;
    }
    if (context) {
      X509_STORE_CTX* check = X509_STORE_CTX_new();
      X509_STORE* store = SSL_CTX_get_cert_store(context->ctx);
      if (!check || X509_STORE_CTX_init(check, store, cert, nullptr) != 1 || X509_verify_cert(check) != 1) {
        int why = check ? X509_STORE_CTX_get_error(check) : X509_V_ERR_OUT_OF_MEM;
        Log(LogLevel::Error, "[SSL_verify_cert] 证书不能由CA校验：%s", X509_verify_cert_error_string(why));
        result = kSslVerifyUntrusted;
      }
      X509_STORE_CTX_free(check);
    }
  }
  ERR_clear_error();
  EVP_PKEY_free(key);
  X509_free(cert);
  return result;
}

extern "C" YZSSL_API void* YZ_CDECL SSL_new_ssl(void* ctxHandle) {
  using yz::outside::LogLevel;
  try {
    std::shared_ptr<Context> context;
    {
      std::lock_guard<std::mutex> lock(g_registryMu);
      auto it = g_contexts.find(FromHandle(ctxHandle));
      if (it != g_contexts.end()) context = it->second;
    }
    if (!context) {
      Log(LogLevel::Error, "[SSL_new_ssl] 无效的SSL环境！");
      return nullptr;
    }
    auto conn = std::make_shared<Conn>();
    conn->context = context;
    conn->ssl = SSL_new(context->ctx);
    const BIO_METHOD* method = ConnBioMethod();
    conn->rbio = method ? BIO_new(method) : nullptr;
    conn->wbio = method ? BIO_new(method) : nullptr;
    if (!conn->ssl || !conn->rbio || !conn->wbio) {
      BIO_free(conn->rbio);
      BIO_free(conn->wbio);
      Log(LogLevel::Error, "[SSL_new_ssl] 创建SSL对象失败！%s", Reasons().c_str());
      return nullptr;
    }
    BIO_set_data(conn->rbio, conn.get());
    BIO_set_data(conn->wbio, conn.get());
    SSL_set_bio(conn->ssl, conn->rbio, conn->wbio);
    SSL_set_connect_state(conn->ssl);
    std::lock_guard<std::mutex> lock(g_registryMu);
    uint32_t id = NextId();
    g_conns[id] = conn;
    return ToHandle(id);
  } catch (...) {
    Log(LogLevel::Error, "[SSL_new_ssl] 内存不足！");
    return nullptr;
  }
}

extern "C" YZSSL_API int YZ_CDECL SSL_set_socket(void* ssl, uintptr_t socket) {
  Conn* c = FindConn(ssl);
  if (!c) return 0;
  const auto s = static_cast<plat::SOCKET>(socket);
  int rcv = 0, snd = 0;
  if (plat::getsockopt(s, plat::SockOpt::rcvtimeo, &rcv) != 0 || rcv < 0) rcv = 0;
  if (plat::getsockopt(s, plat::SockOpt::sndtimeo, &snd) != 0 || snd < 0) snd = 0;
  std::lock_guard<std::mutex> lock(c->mu);
  c->sock = s;
  c->rcvTimeoutMs = rcv;
  c->sndTimeoutMs = snd;
  return 1;
}

extern "C" YZSSL_API int YZ_CDECL SSL_hand_shake(void* ssl) {
  using yz::outside::LogLevel;
  Conn* c = FindConn(ssl);
  if (!c || c->sock == plat::INVALID_SOCKET) {
    Log(LogLevel::Error, "[SSL_hand_shake] 无效的SSL对象或未设置套接字！");
    return 0;
  }
  for (;;) {
    int r, err;
    {
      std::lock_guard<std::mutex> lock(c->mu);
      ERR_clear_error();
      r = SSL_do_handshake(c->ssl);
      err = r == 1 ? SSL_ERROR_NONE : SSL_get_error(c->ssl, r);
    }
    // Also after a failure: the alert that tells the server why.
    bool sent = Flush(*c);
    if (r == 1) {
      if (!sent) break;
      return 1;
    }
    if (err == SSL_ERROR_WANT_READ) {
      if (!sent) break;
      Fed fed = Feed(*c);
      if (fed == Fed::Bytes) continue;
      if (fed == Fed::Closed) {
        Log(LogLevel::Error, "[SSL_hand_shake] 握手中连接被对方关闭！");
        return 0;
      }
      break;
    }
    long verify;
    {
      std::lock_guard<std::mutex> lock(c->mu);
      verify = SSL_get_verify_result(c->ssl);
    }
    std::string why = Reasons();
    if (verify != X509_V_OK)
      Log(LogLevel::Error, "[SSL_hand_shake] 服务器证书校验失败：%s (%s)", X509_verify_cert_error_string(verify),
          why.c_str());
    else
      Log(LogLevel::Error, "[SSL_hand_shake] 握手失败！%s", why.c_str());
    return 0;
  }
  int err = plat::WSAGetLastError();
  Log(LogLevel::Error, "[SSL_hand_shake] 握手中套接字出错！ERROR(%d)", err);
  if (err == plat::wsa::timed_out) return kSslHandshakeTimedOut;
  return 0;
}

extern "C" YZSSL_API int YZ_CDECL SSL_api_write(void* ssl, const void* data, int len) {
  using yz::outside::LogLevel;
  Conn* c = FindConn(ssl);
  if (!c || !data || len < 0) return Failed(c ? plat::wsa::invalid_argument : plat::wsa::not_socket);
  if (len == 0) return 0;
  {
    std::lock_guard<std::mutex> lock(c->mu);
    ERR_clear_error();
    std::size_t written = 0;
    int r = SSL_write_ex(c->ssl, data, static_cast<std::size_t>(len), &written);
    if (r != 1) {
      Log(LogLevel::Error, "[SSL_api_write] 加密数据失败！%s", Reasons().c_str());
      return Failed(plat::wsa::connection_aborted);
    }
  }
  if (!Flush(*c)) {
    Log(LogLevel::Error, "[SSL_api_write] 发送数据失败！ERROR(%d)", plat::WSAGetLastError());
    return Failed(plat::WSAGetLastError());
  }
  return len;
}

extern "C" YZSSL_API int YZ_CDECL SSL_api_read(void* ssl, void* buf, int len) {
  using yz::outside::LogLevel;
  Conn* c = FindConn(ssl);
  if (!c || !buf || len <= 0) return Failed(c ? plat::wsa::invalid_argument : plat::wsa::not_socket);
  for (;;) {
    int r, err;
    std::size_t got = 0;
    {
      std::lock_guard<std::mutex> lock(c->mu);
      ERR_clear_error();
      r = SSL_read_ex(c->ssl, buf, static_cast<std::size_t>(len), &got);
      err = r == 1 ? SSL_ERROR_NONE : SSL_get_error(c->ssl, r);
    }
    // Reading may have produced bytes for the server (a key update reply).
    bool sent = Flush(*c);
    if (r == 1) return static_cast<int>(got);
    if (err == SSL_ERROR_ZERO_RETURN) return 0;
    if (err == SSL_ERROR_WANT_READ) {
      if (!sent) return Failed(plat::WSAGetLastError());
      Fed fed = Feed(*c);
      if (fed == Fed::Bytes) continue;
      if (fed == Fed::Closed) return 0;
      return Failed(plat::WSAGetLastError());
    }
    Log(LogLevel::Error, "[SSL_api_read] 解密数据失败！%s", Reasons().c_str());
    return Failed(plat::wsa::connection_aborted);
  }
}

extern "C" YZSSL_API int YZ_CDECL SSL_api_pending(void* ssl) {
  Conn* c = FindConn(ssl);
  if (!c) return 0;
  std::lock_guard<std::mutex> lock(c->mu);
  std::size_t n = static_cast<std::size_t>(SSL_pending(c->ssl)) + (c->inEnd - c->inPos);
  return n > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(n);
}

extern "C" YZSSL_API void YZ_CDECL SSL_free_ssl(void* ssl) {
  std::shared_ptr<Conn> c;
  {
    std::lock_guard<std::mutex> lock(g_registryMu);
    auto it = g_conns.find(FromHandle(ssl));
    if (it == g_conns.end()) return;
    c = std::move(it->second);
    g_conns.erase(it);
    c->freed.store(true, std::memory_order_release);
  }
  // Destroyed here, or by the last call still running on it.
}
