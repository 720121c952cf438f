// The six proxy handshakes of the update-server connection against scripted
// peers: the bytes sent, worked out by hand, the replies that succeed and
// the codes of those that fail.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <string_view>

#include "sync_test.h"
#include "yz/platform/bytes.h"
#include "yz/platform/debug.h"
#include "yz/upd/checksum.h"

// The program's heap blocks are searched, as they are freed, for a text that
// should have been wiped before: only on the thread that asked, and only
// while it asks.  Otherwise the operators are the default ones.
namespace {
// Points at the text searched for while a FreedBlocksWith object lives on this thread, and is null
// otherwise, which makes NoteFreed return at once. Being thread_local, it keeps frees on other
// threads from ever being scanned.
thread_local std::string_view* g_freed_watch = nullptr;
// Number of matching freed blocks; reset by each FreedBlocksWith constructor and read by Count.
std::atomic<int> g_freed_with_text{0};

// Scans the whole block as heap_block_size reports it, not just the bytes the object used, so text
// left in spare capacity is found too. It runs inside operator delete, so it uses only a
// string_view search, which does not allocate.
void NoteFreed(void* block) noexcept {
  if (!block || !g_freed_watch) return;
  const std::size_t size = yz::plat::heap_block_size(block);
  if (std::string_view(static_cast<const char*>(block), size).find(*g_freed_watch) != std::string_view::npos)
    g_freed_with_text.fetch_add(1);
}
}  // namespace

// Every form but the aligned ones, which keep their own pair: a run-time
// that brings its own (the address sanitizer's) must not meet these halfway.
void* operator new(std::size_t size) {
  // A zero-byte request still gets a one-byte block, since new must return a distinct non-null
  // pointer and malloc(0) may return null; failure throws as the standard operator does.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// The array and nothrow forms also take their blocks from malloc, so every block reaching the
// deletes below comes from the heap that heap_block_size measures.
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size ? size : 1); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size ? size : 1); }
// All the non-aligned delete forms end here, so each block is scanned before free releases it.
void operator delete(void* block) noexcept {
  NoteFreed(block);
  std::free(block);
}
void operator delete[](void* block) noexcept { operator delete(block); }
// The size is ignored: NoteFreed measures the block itself.
void operator delete(void* block, std::size_t) noexcept { operator delete(block); }
void operator delete[](void* block, std::size_t) noexcept { operator delete(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { operator delete(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { operator delete(block); }

namespace YZ_TEST_UNIT {

// Counts the blocks freed on this thread that hold `text`, from now until
// the end of the object.
class FreedBlocksWith {
 public:
  // Resets the count, then points the watch at the member text_ rather than at the argument, so
  // the pointer stays valid as long as this object does; the characters the view refers to must
  // outlive it as well.
  explicit FreedBlocksWith(std::string_view text) : text_(text) {
    g_freed_with_text = 0;
    g_freed_watch = &text_;
  }
  // Frees after this point are no longer searched.
  ~FreedBlocksWith() { g_freed_watch = nullptr; }
  int Count() const noexcept { return g_freed_with_text.load(); }

 private:
  std::string_view text_;
};

using namespace yz::upd;
namespace R = sync_result;
namespace P = proxy_result;
namespace plat = yz::plat;
using yz::test::Bytes;
using yz::test::ScriptedPeer;
using yz::test::Unhex;

// The length is given explicitly so every byte of the packet is kept, zero bytes included.
const std::string kKeepAlive(reinterpret_cast<const char*>(kKeepAlivePacket), 11);

// What the peer sees after the handshake: the end of the connection.
bool ExpectClosed(plat::SOCKET s, ScriptedPeer& p, const char* what) {
  // One byte with a scaled five-second wait: an empty result counts as the client having closed
  // without sending more, and any byte is reported in hex as a failure.
  const std::string more = yz::test::ReadExactly(s, 1, yz::test::Scaled(5000));
  if (more.empty()) return true;
  p.Fail(std::string(what) + ": more bytes after the refusal: " + yz::test::Hex(more));
  return false;
}

// The connection, whose first hop is the peer, after the handshake: one
// keep-alive each way.
void ExpectTunnelCarries(plat::SOCKET s, ScriptedPeer& p) {
  // Echoes the keep-alive only when it arrived exactly, so the client's KeepAliveRoundTrip gets
  // its answer; on a mismatch Expect records the failure and nothing is sent.
  if (p.Expect(s, kKeepAlive, "keep-alive after the handshake")) yz::test::SendText(s, kKeepAlive);
}

class SyncProxy : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(net.InitNetwork()); }

  // Through Connect with the proxy kind: the peer is the first hop.
  int Through(ScriptedPeer& peer, std::uint8_t kind, const char* host, std::uint16_t port, bool auth = false,
              const std::string& user = {}, const std::string& password = {}) {
    // 1000 makes the test's comparison fail when the peer did not start listening.
    if (!peer.ok()) return 1000;
    // The proxy block names the peer on loopback, so Connect runs the handshake of the given kind
    // toward host and port through it.
    net.SetProxy(yz::test::ProxyBlock(kind, "127.0.0.1", peer.port(), auth, user, password));
    return net.Connect(host, port);
  }
  // The handshake's own code: a direct connection, then the handshake.
  int Direct(ScriptedPeer& peer, const std::function<int(YZSyncNet&)>& handshake, const UpdateProxyConfig& block) {
    if (!peer.ok()) return 1000;
    // Type 0 on a copy keeps the caller's credentials and gateway settings but makes Connect open
    // a plain connection to the peer; the handshake is then called directly, so its own
    // proxy_result code comes back instead of Connect's kProxyFailed.
    UpdateProxyConfig direct = block;
    direct.setType(0);
    net.SetProxy(direct);
    // 1001 marks a failed plain connection, so the comparison with the expected code fails.
    if (net.Connect("127.0.0.1", peer.port()) != 1) return 1001;
    const int r = handshake(net);
    // A failed handshake must also have closed the socket.
    if (r < 0) {
      EXPECT_FALSE(net.hasSocket());
    }
    return r;
  }

  YZSyncNet net;
};

TEST_F(SyncProxy, Socks4) {
  {
    ScriptedPeer peer([](plat::SOCKET s, ScriptedPeer& p) {
      if (!p.Expect(s, Unhex("04 01 1f 8b 7f 00 00 01 00"), "SOCKS4 request")) return;
      // The reply in two pieces: it is read until complete.
      yz::test::SendText(s, Bytes({0x00, 0x5A, 0x1f}));
      // The pause lets the client's first read see only three of the eight reply bytes.
      plat::sleep_ms(50);
      yz::test::SendText(s, Bytes({0x8b, 0x7f, 0x00, 0x00, 0x01}));
      ExpectTunnelCarries(s, p);
    });
    // Connect returns 1 once the handshake succeeds; an empty string from KeepAliveRoundTrip means
    // the tunnel carried the keep-alive both ways.
    EXPECT_EQ(Through(peer, 1, "127.0.0.1", 0x1F8B), 1);
    EXPECT_EQ(yz::test::KeepAliveRoundTrip(net), "");
    net.Close();
    EXPECT_EQ(peer.Finish(), "");
  }
  struct Case {
    const char* name;
    const char* host;
    std::string request;
    std::string reply;
    int code;
  };
  // Every request carries port 80 as 00 50. A second reply byte of 0x5B refuses, and a first byte
  // other than 0 is refused even though the second grants. The IPv6 literal has no four-byte
  // address, so zeros are sent and the peer refuses.
  const Case cases[] = {
      {"refused", "127.0.0.1", Unhex("04 01 00 50 7f 00 00 01 00"), Unhex("00 5b 00 00 00 00 00 00"), P::kRefused},
      {"IPv6 only: 0.0.0.0", "::1", Unhex("04 01 00 50 00 00 00 00 00"), Unhex("00 5b 00 00 00 00 00 00"),
       P::kRefused},
      {"bad version byte", "127.0.0.1", Unhex("04 01 00 50 7f 00 00 01 00"), Unhex("04 5a 00 00 00 00 00 00"),
       P::kRefused},
      {"short reply, then the end", "127.0.0.1", Unhex("04 01 00 50 7f 00 00 01 00"), Unhex("00 5a 00"),
       P::kNetError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer([&](plat::SOCKET s, ScriptedPeer& p) {
      if (p.Expect(s, c.request, "SOCKS4 request")) yz::test::SendText(s, c.reply);
    });
    // Each case gets a fresh peer but reuses the fixture's net.
    EXPECT_EQ(Direct(peer, [&](YZSyncNet& n) { return n.Socks4Proxy(c.host, 80); }, UpdateProxyConfig()), c.code);
    EXPECT_EQ(peer.Finish(), "");
  }
  // A name with IPv6 and IPv4 addresses in any order: the IPv4 one is sent.
  {
    std::vector<plat::AddrInfo> list;
    bool v4 = false;
    // The localhost case runs only where lookup returns at least one IPv4 address.
    if (plat::getaddrinfo("localhost", 80, nullptr, &list) == 0)
      for (const plat::AddrInfo& a : list) v4 = v4 || a.family == plat::af_inet;
    if (v4) {
      ScriptedPeer peer([](plat::SOCKET s, ScriptedPeer& p) {
        if (p.Expect(s, Unhex("04 01 00 50 7f 00 00 01 00"), "SOCKS4 request for localhost"))
          yz::test::SendText(s, Unhex("00 5a 00 00 00 00 00 00"));
      });
      EXPECT_EQ(Direct(peer, [](YZSyncNet& n) { return n.Socks4Proxy("localhost", 80); }, UpdateProxyConfig()), 1);
      net.Close();
      EXPECT_EQ(peer.Finish(), "");
    }
  }
  // Both fail name lookup and return kResolve before any byte is sent.
  EXPECT_EQ(net.Socks4Proxy("", 80), P::kResolve);
  EXPECT_EQ(net.Socks4Proxy("no-such-host.invalid", 80), P::kResolve);
}

TEST_F(SyncProxy, Socks4a) {
  ScriptedPeer peer([](plat::SOCKET s, ScriptedPeer& p) {
    if (!p.Expect(s, Unhex("04 01 1e 1f 00 00 00 01 00") + "update.example" + std::string(1, '\0'),
                  "SOCKS4a request"))
      return;
    yz::test::SendText(s, Unhex("00 5a 00 00 00 00 00 00"));
    ExpectTunnelCarries(s, p);
  });
  EXPECT_EQ(Through(peer, 4, "update.example", 7711), 1);
  EXPECT_EQ(yz::test::KeepAliveRoundTrip(net), "");
  net.Close();
  EXPECT_EQ(peer.Finish(), "");
  ScriptedPeer refused([](plat::SOCKET s, ScriptedPeer& p) {
    if (p.Expect(s, Unhex("04 01 1e 1f 00 00 00 01 00 68 00"), "SOCKS4a request"))
      yz::test::SendText(s, Unhex("00 5b 00 00 00 00 00 00"));
  });
  // Through Connect a refusal becomes kProxyFailed and no socket is kept.
  EXPECT_EQ(Through(refused, 4, "h", 7711), R::kProxyFailed);
  EXPECT_FALSE(net.hasSocket());
  EXPECT_EQ(refused.Finish(), "");
}

TEST_F(SyncProxy, Socks5) {
  // Address type 3 is a domain name, prefixed by its length 0x0E (fourteen, the length of
  // update.example) and followed by port 0x1E1F.
  const std::string connect = Unhex("05 01 00 03 0e") + "update.example" + Unhex("1e 1f");
  // A grant naming an IPv4 bound address: four address bytes and two port bytes follow the header.
  const std::string granted = Unhex("05 00 00 01 7f 00 00 01 1e 1f");
  struct Case {
    const char* name;
    bool auth;
    std::string user, password;
    std::function<void(plat::SOCKET, ScriptedPeer&)> script;
    int code;
  };
  const Case cases[] = {
      {"no credentials", false, "", "",
       [&](plat::SOCKET s, ScriptedPeer& p) {
         if (!p.Expect(s, Unhex("05 01 00"), "greeting")) return;
         yz::test::SendText(s, Unhex("05 00"));
         if (!p.Expect(s, connect, "connect")) return;
         yz::test::SendText(s, granted);
         ExpectTunnelCarries(s, p);
       },
       1},
      {"user and password", true, "user", "secret",
       [&](plat::SOCKET s, ScriptedPeer& p) {
         // With credentials the greeting offers two methods, user/password (2) and none (0); the
         // sub-request is version 1, then user and password, each prefixed by one length byte.
         if (!p.Expect(s, Unhex("05 02 02 00"), "greeting")) return;
         yz::test::SendText(s, Unhex("05 02"));
         if (!p.Expect(s, Unhex("01 04") + "user" + Unhex("06") + "secret", "user and password")) return;
         yz::test::SendText(s, Unhex("01 00"));
         if (!p.Expect(s, connect, "connect")) return;
         // A reply naming a domain: read whole, so the tunnel starts clean.
         yz::test::SendText(s, Unhex("05 00 00 03 04") + "host" + Unhex("1e 1f"));
         ExpectTunnelCarries(s, p);
       },
       1},
      {"credentials offered, none asked", true, "user", "secret",
       [&](plat::SOCKET s, ScriptedPeer& p) {
         if (!p.Expect(s, Unhex("05 02 02 00"), "greeting")) return;
         yz::test::SendText(s, Unhex("05 00"));
         if (!p.Expect(s, connect, "connect without credentials")) return;
         // This grant names an IPv6 bound address, sixteen bytes plus the port, which must all be
         // read before the tunnel starts.
         yz::test::SendText(s, Unhex("05 00 00 04 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 1e 1f"));
         ExpectTunnelCarries(s, p);
       },
       1},
      {"empty password", true, "user", "",
       [&](plat::SOCKET s, ScriptedPeer& p) {
         if (!p.Expect(s, Unhex("05 02 02 00"), "greeting")) return;
         yz::test::SendText(s, Unhex("05 02"));
         // The proxy picked user/password but the password is empty, so the client sends nothing
         // more and returns kNoCredentials.
         ExpectClosed(s, p, "empty password");
       },
       P::kNoCredentials},
      {"no acceptable method", true, "user", "secret",
       [&](plat::SOCKET s, ScriptedPeer& p) {
         if (!p.Expect(s, Unhex("05 02 02 00"), "greeting")) return;
         // 0xFF means no offered method is acceptable.
         yz::test::SendText(s, Unhex("05 ff"));
         ExpectClosed(s, p, "method 0xFF");
       },
       P::kSocks5Auth},
      {"greeting answered by version 4", false, "", "",
       [&](plat::SOCKET s, ScriptedPeer& p) {
         if (p.Expect(s, Unhex("05 01 00"), "greeting")) yz::test::SendText(s, Unhex("04 00"));
       },
       P::kSocks5Greeting},
      {"wrong password", true, "user", "secret",
       [&](plat::SOCKET s, ScriptedPeer& p) {
         if (!p.Expect(s, Unhex("05 02 02 00"), "greeting")) return;
         yz::test::SendText(s, Unhex("05 02"));
         if (p.Expect(s, Unhex("01 04") + "user" + Unhex("06") + "secret", "user and password"))
           yz::test::SendText(s, Unhex("01 01"));
       },
       P::kSocks5Auth},
      {"connect refused", false, "", "",
       [&](plat::SOCKET s, ScriptedPeer& p) {
         if (!p.Expect(s, Unhex("05 01 00"), "greeting")) return;
         yz::test::SendText(s, Unhex("05 00"));
         // Reply code 5 after version 5 refuses the connect.
         if (p.Expect(s, connect, "connect")) yz::test::SendText(s, Unhex("05 05 00 01 00 00 00 00 00 00"));
       },
       P::kRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer(c.script);
    // Direct sets the block's type to 0 but keeps auth, user and password, which the handshake
    // reads from it.
    const int r = Direct(peer, [](YZSyncNet& n) { return n.Socks5Proxy("update.example", 7711); },
                         yz::test::ProxyBlock(2, "", 0, c.auth, c.user, c.password));
    EXPECT_EQ(r, c.code);
    if (r == 1) {
      EXPECT_EQ(yz::test::KeepAliveRoundTrip(net), "");
    }
    net.Close();
    EXPECT_EQ(peer.Finish(), "");
  }
  // A host over 255 bytes is refused before anything is sent.
  ScriptedPeer quiet([](plat::SOCKET s, ScriptedPeer& p) { ExpectClosed(s, p, "long host"); });
  // 256 bytes do not fit the one-byte length, so Connect fails before sending and the peer sees
  // only the close.
  EXPECT_EQ(Through(quiet, 2, std::string(256, 'h').c_str(), 80), R::kProxyFailed);
  EXPECT_EQ(quiet.Finish(), "");
}

TEST_F(SyncProxy, HttpConnect) {
  {
    ScriptedPeer peer([](plat::SOCKET s, ScriptedPeer& p) {
      // Host and port appear in both the request line and the Host header, and the request ends at
      // the blank line.
      if (!p.Expect(s, "CONNECT update.example:7711 HTTP/1.1\r\nHost: update.example:7711\r\n\r\n", "request"))
        return;
      // An HTTP/1.0 status and an extra header are accepted; the client reads through the blank
      // line before the tunnel starts.
      yz::test::SendText(s, "HTTP/1.0 200 Connection established\r\nVia: x\r\n\r\n");
      ExpectTunnelCarries(s, p);
    });
    EXPECT_EQ(Through(peer, 3, "update.example", 7711), 1);
    EXPECT_EQ(yz::test::KeepAliveRoundTrip(net), "");
    net.Close();
    EXPECT_EQ(peer.Finish(), "");
  }
  {
    // Credentials only as Proxy-Authorization ("user:pass" in Base64).
    ScriptedPeer peer([](plat::SOCKET s, ScriptedPeer& p) {
      if (!p.Expect(s,
                    "CONNECT 10.1.2.3:443 HTTP/1.1\r\nHost: 10.1.2.3:443\r\n"
                    "Proxy-Authorization: Basic dXNlcjpwYXNz\r\n\r\n",
                    "request with credentials"))
        return;
      yz::test::SendText(s, "HTTP/1.1 200 OK\r\n\r\n");
    });
    EXPECT_EQ(Through(peer, 3, "10.1.2.3", 443, true, "user", "pass"), 1);
    net.Close();
    EXPECT_EQ(peer.Finish(), "");
  }
  {
    // The Base64 credential reaches the heap only in buffers that are wiped
    // before they are freed: none that the handshake frees holds it.
    const std::string user = "proxyuser", password = "proxy-password-1";
    // Built with the same Base64 encoder, so the peer can compare byte for byte.
    const std::string request = "CONNECT 10.1.2.3:443 HTTP/1.1\r\nHost: 10.1.2.3:443\r\nProxy-Authorization: Basic " +
                                CBase64Coding().Encode(user + ":" + password) + "\r\n\r\n";
    ScriptedPeer peer([&request](plat::SOCKET s, ScriptedPeer& p) {
      if (!p.Expect(s, request, "request with longer credentials")) return;
      yz::test::SendText(s, "HTTP/1.1 200 OK\r\n\r\n");
    });
    // Encoded before the watch starts and destroyed after it ends, so this copy is never counted;
    // the temporaries of user + ":" + password are freed before the watch as well.
    const std::string encoded = CBase64Coding().Encode(user + ":" + password);
    int freed = -1;
    {
      FreedBlocksWith watch(encoded);
      EXPECT_EQ(Through(peer, 3, "10.1.2.3", 443, true, user, password), 1);
      // Read while the watch lives and checked after it ends.
      freed = watch.Count();
    }
    EXPECT_EQ(freed, 0);
    net.Close();
    EXPECT_EQ(peer.Finish(), "");
  }
  struct Case {
    const char* name;
    std::string reply;  // then the peer waits for the client to give up
    int code;
  };
  // Each failing reply is judged without waiting for more bytes: at the 407 status, at the fourth
  // byte, at a status line with no blank, or past 8 KiB of header without an end. Only the early
  // close gives kNetError.
  const Case cases[] = {
      {"407 fails at the end of the status line", "HTTP/1.1 407 Proxy Authentication Required\r\n", P::kRefused},
      {"fourth byte not P", "HTTX", P::kRefused},
      {"no blank in the status line", "HTTP/1.1\r\n", P::kRefused},
      {"over 8 KiB of header", "HTTP/1.1 200 OK\r\n" + std::string(9000, 'a'), P::kRefused},
      {"closed mid-reply", "HTTP/1.1 200 OK\r\n", P::kNetError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> done{false};
    ScriptedPeer peer([&](plat::SOCKET s, ScriptedPeer& p) {
      // The request is not checked here: the peer waits for its blank line, answers, and then,
      // unless it should close early, checks that the client closed without sending more.
      yz::test::ReadUntil(s, "\r\n\r\n");
      yz::test::SendText(s, c.reply);
      if (c.code != P::kNetError) ExpectClosed(s, p, c.name);
      done = true;
    });
    const auto start = yz::test::Clock::now();
    EXPECT_EQ(Direct(peer, [](YZSyncNet& n) { return n.HttpConnectProxy("update.example", 7711); },
                     UpdateProxyConfig()),
              c.code);
    // What must not happen is a wait for the handshake's time-out, which ends
    // in kNetError: where that is also the expected code, the time tells the
    // two apart (the other replies are short).  Elsewhere the code does: read
    // a byte at a time, 8 KiB take seconds under wine on a busy machine.
    if (c.code == P::kNetError) {
      EXPECT_LT(yz::test::MsSince(start), YZSyncNet::kHandshakeTimeoutMs) << "waited for more than the failing byte";
    }
    EXPECT_EQ(peer.Finish(), "");
  }
  // Refused before sending: a host with a blank or line end, missing credentials.
  for (const char* host : {"a b", "a\r\nX-Injected: 1", "a\tb"}) {
    SCOPED_TRACE(host);
    ScriptedPeer quiet([](plat::SOCKET s, ScriptedPeer& p) { ExpectClosed(s, p, "refused host"); });
    EXPECT_EQ(Through(quiet, 3, host, 80), R::kProxyFailed);
    EXPECT_EQ(quiet.Finish(), "");
  }
  ScriptedPeer quiet([](plat::SOCKET s, ScriptedPeer& p) { ExpectClosed(s, p, "no password"); });
  // Authentication with an empty password fails with kNoCredentials and nothing is sent.
  EXPECT_EQ(Direct(quiet, [](YZSyncNet& n) { return n.HttpConnectProxy("h", 80); },
                   yz::test::ProxyBlock(3, "", 0, true, "user", "")),
            P::kNoCredentials);
  EXPECT_EQ(quiet.Finish(), "");
}

TEST_F(SyncProxy, Tunnel) {
  const std::string check = Unhex("23 02 00 00 00 00 00 04 00 00 00 00 00 00");
  // A ten-byte header, then the host zero-padded to a 64-byte field (14 bytes plus 50 zeros), port
  // 7711 as 1e 1f and a final zero: 10 + 64 + 3 = 77.
  std::string connectName = Unhex("23 02 00 00 00 00 07 43 00 00") + "update.example";
  connectName += std::string(64 - 14, '\0') + Unhex("1e 1f 00");
  ASSERT_EQ(connectName.size(), 77u);
  {
    ScriptedPeer peer([&](plat::SOCKET s, ScriptedPeer& p) {
      if (!p.Expect(s, check, "UC_CHECK")) return;
      yz::test::SendText(s, Unhex("23 02 11 22 33 44 01 02 00 00 00 00"));
      if (!p.Expect(s, connectName, "UC_CONNECT")) return;
      yz::test::SendText(s, Unhex("23 02 00 00 00 00 03 02 00 00 00 00"));
      ExpectTunnelCarries(s, p);
    });
    // Kind 6 sends the check, reads its reply, then sends the connect.
    EXPECT_EQ(Through(peer, 6, "update.example", 7711), 1);
    EXPECT_EQ(yz::test::KeepAliveRoundTrip(net), "");
    net.Close();
    EXPECT_EQ(peer.Finish(), "");
  }
  {
    // A refused check: no UC_CONNECT follows.
    ScriptedPeer peer([&](plat::SOCKET s, ScriptedPeer& p) {
      if (!p.Expect(s, check, "UC_CHECK")) return;
      // A reply read as a refusal: the client closes without the connect message, and Connect
      // returns kProxyFailed.
      yz::test::SendText(s, Unhex("23 02 00 00 00 00 01 02 00 00 01 00"));
      ExpectClosed(s, p, "refused check");
    });
    EXPECT_EQ(Through(peer, 6, "update.example", 7711), R::kProxyFailed);
    EXPECT_EQ(peer.Finish(), "");
  }
  // 64 bytes of host do not fit the 63 and the terminator.
  ScriptedPeer quiet([](plat::SOCKET s, ScriptedPeer& p) { ExpectClosed(s, p, "long host"); });
  EXPECT_EQ(Through(quiet, 6, std::string(64, 'h').c_str(), 80), R::kProxyFailed);
  EXPECT_EQ(quiet.Finish(), "");
}

// The 662-byte gateway request, field by field.
std::string GatewayRequest(const std::string& user, const std::string& password, const std::string& address,
                           std::uint16_t gwPort, std::uint8_t type, bool auth, const std::string& host,
                           std::uint16_t port) {
  // Zero-filled, so a value shorter than its slot is padded with zeros. The offsets fix the slots:
  // user 17 to 80 and password 81 to 144 (64 bytes each), address 145 to 400 (256), gateway port
  // at 401, host 403 to 658 (256), port at 659 and '!' as the last byte, 661.
  std::string r(662, '\0');
  r.replace(0, 4, "YZFS");
  // 655 little-endian is 0x028F, stored as 8f 02, as the Gateway test checks.
  yz::plat::store_le16(r.data() + 4, 655);
  r[6] = 1;
  r.replace(7, 8, "KWGTLINK");
  r[15] = static_cast<char>(type);
  r[16] = auth ? 1 : 0;
  r.replace(17, user.size(), user);
  r.replace(81, password.size(), password);
  r.replace(145, address.size(), address);
  yz::plat::store_le16(r.data() + 401, gwPort);
  r.replace(403, host.size(), host);
  yz::plat::store_le16(r.data() + 659, port);
  r[661] = '!';
  return r;
}

TEST_F(SyncProxy, Gateway) {
  // The outer block, type 5, names the gateway; the slot kGateway names the proxy beyond it, whose
  // type, address, port and credentials go into the request.
  UpdateProxyConfig block = yz::test::ProxyBlock(5, "gw.example", 9000);
  const std::size_t g = UpdateProxyConfig::kGateway;
  block.setType(2, g);
  block.setAddress("socks.example", g);
  block.setPort(1080, g);
  block.setAuthenticate(true, g);
  block.setUser("gwuser", g);
  block.setPassword("gwpass", g);
  const std::string request =
      GatewayRequest("gwuser", "gwpass", "socks.example", 1080, 2, true, "update.example", 7711);
  EXPECT_EQ(yz::test::Hex(request.substr(4, 2)), "8f 02");
  struct Case {
    const char* name;
    std::string reply;
    int code;
  };
  const Case cases[] = {
      {"9 bytes, status 0", Unhex("59 5a 46 53 01 00 01 00 21"), 1},
      {"8 bytes", Unhex("59 5a 46 53 01 00 01 00"), P::kNetError},
      {"status 1", Unhex("59 5a 46 53 01 00 01 01 21"), P::kRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer([&](plat::SOCKET s, ScriptedPeer& p) {
      if (!p.Expect(s, request, "gateway request")) return;
      yz::test::SendText(s, c.reply);
      if (c.code == 1) ExpectTunnelCarries(s, p);
    });
    // Direct's setType(0) carries no slot index, so the request is still built from the gateway
    // slot.
    EXPECT_EQ(Direct(peer, [](YZSyncNet& n) { return n.GatewayProxy("update.example", 7711); }, block), c.code);
    if (c.code == 1) {
      EXPECT_EQ(yz::test::KeepAliveRoundTrip(net), "");
    }
    net.Close();
    EXPECT_EQ(peer.Finish(), "");
  }
  // Without the gateway's authentication flag no credential is sent.
  block.setAuthenticate(false, g);
  ScriptedPeer plain([&](plat::SOCKET s, ScriptedPeer& p) {
    // The user and password slots stay zero even though the block still holds gwuser and gwpass.
    if (p.Expect(s, GatewayRequest("", "", "socks.example", 1080, 2, false, "update.example", 7711), "request"))
      yz::test::SendText(s, Unhex("59 5a 46 53 01 00 01 00 21"));
  });
  EXPECT_EQ(Direct(plain, [](YZSyncNet& n) { return n.GatewayProxy("update.example", 7711); }, block), 1);
  net.Close();
  EXPECT_EQ(plain.Finish(), "");
  // A gateway password of 64 bytes does not fit its field: nothing is sent.
  block.setAuthenticate(true, g);
  block.setPassword(std::string(64, 'p'), g);
  ScriptedPeer quiet([](plat::SOCKET s, ScriptedPeer& p) { ExpectClosed(s, p, "long password"); });
  // This refusal comes back as kNetError, and the peer sees only the close.
  EXPECT_EQ(Direct(quiet, [](YZSyncNet& n) { return n.GatewayProxy("update.example", 7711); }, block),
            P::kNetError);
  EXPECT_EQ(quiet.Finish(), "");
}

}  // namespace
