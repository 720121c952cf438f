// Shared pieces of the session connect tests: server entries, the scripts of
// tests/data/tradesrv, and a TLS table whose handshake result is scripted.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "yz/comm/server_item.h"
#include "yz/comm/tls.h"
#include "yz/sim/tradesrv.h"
#include "yz_test_paths.h"

namespace yz::test {

// A trade-kind entry for loopback; port2 defaults to 8443 when a test does not give a second port.
inline comm::_tagServerItem ServerEntry(uint16_t port, uint16_t port2 = 8443, const char* host = "127.0.0.1") {
  comm::_tagServerItem item;
  item.Clear();
  item.SetName("test");
  item.SetAddress(host);
  item.SetPort(port);
  item.SetPort2(port2);
  item.SetKind(comm::_tagServerItem::kKindTrade);
  return item;
}

inline std::string ScriptPath(const std::string& name) { return yz::test::DataDir() + "/tradesrv/" + name; }

// A script that fails to load is recorded as a non-fatal failure naming it, and the default
// TradeScript is returned so the test goes on.
inline sim::TradeScript Script(const std::string& name) {
  sim::TradeScript sc;
  std::string why;
  if (!sim::LoadScript(ScriptPath(name), &sc, &why)) ADD_FAILURE() << name << ": " << why;
  return sc;
}

// While it lives, sessions get a TLS object and the scripted handshake result.
class ScriptedTls {
 public:
  // The counters are set before the table is installed, so a session never sees the table with
  // stale values; the table that was there before is kept for the destructor to put back.
  explicit ScriptedTls(int handshake) {
    Result() = handshake;
    Freed() = 0;
    previous_ = comm::SetTlsApi(&kTable);
  }
  ~ScriptedTls() { comm::SetTlsApi(previous_); }
  ScriptedTls(const ScriptedTls&) = delete;
  ScriptedTls& operator=(const ScriptedTls&) = delete;

  // Function-local statics, because the table holds plain function pointers with no object. Every
  // ScriptedTls shares these two counters.
  static std::atomic<int>& Result() {
    static std::atomic<int> r{1};
    return r;
  }
  static std::atomic<int>& Freed() {
    static std::atomic<int> n{0};
    return n;
  }

 private:
  // A non-null handle so that sessions treat the object as made; none of these functions
  // dereference it.
  static void* NewSsl(void*) { return reinterpret_cast<void*>(uintptr_t{7}); }
  // The scripted handshake result, read anew on each call, so a test can change it while the
  // session runs.
  static int HandShake(void*) { return Result().load(); }
  static int SetSocket(void*, uintptr_t) { return 1; }
  // Counts frees, so a test can compare them with the objects it expected to be released.
  static void FreeSsl(void*) { ++Freed(); }
  static void* CtxInit(const char*, const char*, const char*, unsigned char, int) { return nullptr; }
  static int Verify(const char*, const char*) { return 0; }
  // Writes and reads always fail, so no data passes over the scripted TLS; only the handshake
  // outcome is scripted.
  static int Io(void*, const void*, int) { return -1; }
  static int Read(void*, void*, int) { return -1; }
  static int Pending(void*) { return 0; }
  // Aggregate order must match the field order of comm::TlsApi.
  static constexpr comm::TlsApi kTable = {CtxInit, Verify, NewSsl, SetSocket, HandShake, Io, Read, Pending, FreeSsl};

  const comm::TlsApi* previous_;
};

}  // namespace yz::test
