// ChannelAgent stand-in.  Exports exactly GetDllVersion, StartWork, EndWork,
// Config, SetCallBack and ComCmd (cdecl).
//
// StartWork (1, port) listens on 127.0.0.1:port (0x80002740 when the port is
// taken).  Each connection must open with the 662-byte gateway request
// ("YZFS", 655, kind 1, "KWGTLINK", ..., 0x21); it is answered with the
// 9-byte reply (status 0 connected, 2 target unreachable) and then relayed
// to the target host and port of the request.  ComCmd -1 checks the 56-byte
// base block, ComCmd -2 records the gateway server.  EndWork closes every
// socket and joins the threads.
//
// Tests script it through "ChannelAgent.script" beside the library, read at
// each call, one word a line: fail-config (ComCmd -1 fails), fail-server
// (ComCmd -2 fails), fail-start (StartWork gives -5), refuse (reply status
// 1).  Every call is appended to "ChannelAgent.record" beside the library,
// one line each; no credential is written there.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "yz/platform/bytes.h"
#include "yz/platform/export.h"
#include "yz/platform/file.h"
#include "yz/platform/path.h"
#include "yz/platform/socket.h"

namespace plat = yz::plat;

namespace {

using TextCallback = int(YZ_CDECL*)(const char*);

// g_lock guards the callback, the socket and thread lists, the server name and the started state.
std::mutex g_lock;
TextCallback g_callback = nullptr;
plat::SOCKET g_listener = plat::INVALID_SOCKET;
// Every loop checks this flag at least once per 100 ms select slice.
std::atomic<bool> g_stop{false};
std::thread g_acceptor;
std::vector<std::thread> g_relays;
std::vector<plat::SOCKET> g_sockets;  // every open connection, closed by EndWork
std::string g_server;
bool g_started = false;

// Returns the path of a file in the library's own directory.
std::string Beside(const char* name) { return plat::module_dir() + plat::kPathSep + name; }

// Rereads the script on every call and matches whole lines only, after trimming trailing CR and
// spaces. Leading spaces are not trimmed. A missing file means no word is scripted.
bool Scripted(const char* word) {
  std::vector<std::uint8_t> bytes;
  if (!plat::read_file(Beside("ChannelAgent.script"), bytes)) return false;
  std::string text(bytes.begin(), bytes.end());
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line == word) return true;
    start = end + 1;
  }
  return false;
}

// Appends by reading the whole file and writing it back. The static mutex keeps concurrent appends
// from losing lines. Read and write failures are ignored.
void Record(const std::string& line) {
  static std::mutex lock;
  std::lock_guard<std::mutex> g(lock);
  const std::string path = Beside("ChannelAgent.record");
  std::vector<std::uint8_t> old;
  plat::read_file(path, old);
  std::string text(old.begin(), old.end());
  text += line + "\n";
  plat::write_file(path, text.data(), text.size());
}

void Track(plat::SOCKET s) {
  std::lock_guard<std::mutex> g(g_lock);
  g_sockets.push_back(s);
}

// Removes the first matching entry and closes the socket even when it was not tracked.
void Untrack(plat::SOCKET s) {
  std::lock_guard<std::mutex> g(g_lock);
  for (auto it = g_sockets.begin(); it != g_sockets.end(); ++it) {
    if (*it == s) {
      g_sockets.erase(it);
      break;
    }
  }
  plat::closesocket(s);
}

// The ms budget drops only on idle 100 ms slices, so 10000 allows about 100 idle polls however
// slow the data is. Stop, error or a closed peer returns false.
bool ReadExactly(plat::SOCKET s, std::uint8_t* out, std::size_t n, int ms) {
  std::size_t got = 0;
  while (got < n && !g_stop) {
    plat::fd_set rd;
    plat::fd_zero(&rd);
    plat::fd_add(s, &rd);
    const plat::timeval tv{0, 100 * 1000};
    const int r = plat::select(0, &rd, nullptr, nullptr, &tv);
    if (r < 0) return false;
    if (r == 0) {
      if ((ms -= 100) <= 0) return false;
      continue;
    }
    const int k = plat::recv(s, out + got, static_cast<int>(n - got), 0);
    if (k <= 0) return false;
    got += static_cast<std::size_t>(k);
  }
  return got == n;
}

// Loops over partial sends. A send result of zero or below returns false.
bool SendAll(plat::SOCKET s, const std::uint8_t* data, int n) {
  int sent = 0;
  while (sent < n) {
    const int k = plat::send(s, data + sent, n - sent, 0);
    if (k <= 0) return false;
    sent += k;
  }
  return true;
}

// Tries each resolved address in order and returns the first socket that connects.
plat::SOCKET ConnectTarget(const char* host, std::uint16_t port) {
  std::vector<plat::AddrInfo> list;
  if (plat::getaddrinfo(host, port, nullptr, &list) != 0) return plat::INVALID_SOCKET;
  for (const plat::AddrInfo& a : list) {
    plat::SOCKET t = plat::socket(a.family, plat::sock_stream, plat::ipproto_tcp);
    if (t == plat::INVALID_SOCKET) continue;
    if (plat::connect(t, reinterpret_cast<const plat::sockaddr*>(&a.addr), a.addrlen) == 0) return t;
    plat::closesocket(t);
  }
  return plat::INVALID_SOCKET;
}

void Relay(plat::SOCKET client) {
  std::uint8_t request[662];
  if (!ReadExactly(client, request, sizeof request, 10000)) {
    Record("request incomplete");
    Untrack(client);
    return;
  }
  // Checks the fixed fields by offset. Byte 658 must be zero, which ends the 256-byte host field
  // at 403 with a terminator. The port is stored at 659.
  if (std::memcmp(request, "YZFS", 4) != 0 || plat::load_le16(request + 4) != 655 || request[6] != 1 ||
      std::memcmp(request + 7, "KWGTLINK", 8) != 0 || request[661] != 0x21 || request[402 + 256] != 0) {
    Record("request bad");
    Untrack(client);
    return;
  }
  char host[257] = {};
  std::memcpy(host, request + 403, 256);
  const std::uint16_t port = plat::load_le16(request + 659);
  // Only the host, the port and the single bytes at 15 and 16 are logged.
  Record("request " + std::string(host) + ":" + std::to_string(port) + " type " + std::to_string(request[15]) +
         " auth " + std::to_string(request[16]));
  // 0 means connected, 1 means refused by the script, and 2 means the target could not be reached.
  std::uint8_t status = 0;
  plat::SOCKET target = plat::INVALID_SOCKET;
  if (Scripted("refuse")) {
    status = 1;
  } else {
    target = ConnectTarget(host, port);
    if (target == plat::INVALID_SOCKET) status = 2;
  }
  std::uint8_t reply[9] = {'Y', 'Z', 'F', 'S', 1, 0, 1, status, 0x21};
  // The reply is sent even when no target exists, so the client learns the status before it is
  // closed.
  if (!SendAll(client, reply, sizeof reply) || target == plat::INVALID_SOCKET) {
    if (target != plat::INVALID_SOCKET) plat::closesocket(target);
    Untrack(client);
    return;
  }
  // Tracked so that EndWork's shutdown also wakes this relay.
  Track(target);
  std::uint8_t buffer[8192];
  while (!g_stop) {
    plat::fd_set rd;
    plat::fd_zero(&rd);
    plat::fd_add(client, &rd);
    plat::fd_add(target, &rd);
    const plat::timeval tv{0, 100 * 1000};
    const int r = plat::select(0, &rd, nullptr, nullptr, &tv);
    if (r < 0) break;
    if (r == 0) continue;
    bool done = false;
    // Both directions are served in one pass. Either side closing or any failed forward ends the
    // relay for both.
    for (plat::SOCKET from : {client, target}) {
      if (!plat::fd_isset(from, &rd)) continue;
      const int n = plat::recv(from, buffer, sizeof buffer, 0);
      if (n <= 0 || !SendAll(from == client ? target : client, buffer, n)) done = true;
    }
    if (done) break;
  }
  Untrack(target);
  Untrack(client);
}

// Polls in 100 ms slices so the stop flag is noticed. Each socket is tracked before its relay
// thread starts. Threads pile up in g_relays until EndWork joins them.
void Accept() {
  while (!g_stop) {
    plat::fd_set rd;
    plat::fd_zero(&rd);
    plat::fd_add(g_listener, &rd);
    const plat::timeval tv{0, 100 * 1000};
    if (plat::select(0, &rd, nullptr, nullptr, &tv) <= 0) continue;
    plat::SOCKET c = plat::accept(g_listener, nullptr, nullptr);
    if (c == plat::INVALID_SOCKET) continue;
    Track(c);
    std::lock_guard<std::mutex> g(g_lock);
    g_relays.emplace_back(Relay, c);
  }
}

// The 56-byte base block is a 28-byte group repeated twice, so index i reads group[i % 28]. For
// example i = 30 gives group[2], the low byte of 1, which is 1.
std::uint8_t ExpectedBase(std::size_t i) {
  static const std::uint16_t words[] = {100, 1, 15};
  std::uint8_t group[28];
  for (int k = 0; k < 3; ++k) plat::store_le16(group + 2 * k, words[k]);
  plat::store_le32(group + 6, 2048000);
  plat::store_le32(group + 10, 2048000);
  static const std::uint16_t tail[] = {100, 100, 3, 100, 50, 4, 8};
  for (int k = 0; k < 7; ++k) plat::store_le16(group + 14 + 2 * k, tail[k]);
  return group[i % 28];
}

}  // namespace

extern "C" {

YZ_DLL_EXPORT std::uint32_t YZ_CDECL GetDllVersion() {
  Record("GetDllVersion");
  // The major value sits in the high 16 bits and the build in the low 16.
  return (123u << 16) | 45u;  // V1.23 B045
}

YZ_DLL_EXPORT void YZ_CDECL SetCallBack(TextCallback callback) {
  Record(callback ? "SetCallBack set" : "SetCallBack null");
  std::lock_guard<std::mutex> g(g_lock);
  g_callback = callback;
}

YZ_DLL_EXPORT int YZ_CDECL Config() {
  Record("Config");
  return 0;
}

YZ_DLL_EXPORT int YZ_CDECL ComCmd(int command, const void* data, int zero) {
  if (command == -1) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    bool ok = p != nullptr && zero == 0;
    // The block must be non-null, the third argument zero, and all 56 bytes must match.
    for (std::size_t i = 0; ok && i < 56; ++i) ok = p[i] == ExpectedBase(i);
    // The log says ok before the script is checked, so fail-config still logs ok but returns -1.
    Record(ok ? "ComCmd -1 ok" : "ComCmd -1 bad");
    if (!ok || Scripted("fail-config")) return -1;
    return 0;
  }
  if (command == -2) {
    const char* host = static_cast<const char*>(data);
    Record(std::string("ComCmd -2 ") + (host ? host : "(null)"));
    if (!host || Scripted("fail-server")) return -1;
    std::lock_guard<std::mutex> g(g_lock);
    g_server = host;
    return 0;
  }
  Record("ComCmd " + std::to_string(command));
  return -1;
}

YZ_DLL_EXPORT int YZ_CDECL StartWork(int mode, int port) {
  Record("StartWork " + std::to_string(mode) + " " + std::to_string(port));
  // The script is checked before the started state, so fail-start gives -5 even while listening.
  if (Scripted("fail-start")) return -5;
  std::lock_guard<std::mutex> g(g_lock);
  // A second start while listening returns 0 without rebinding, whatever mode and port are passed.
  if (g_started) return 0;
  plat::WSAStartup(0x0202);
  plat::SOCKET s = plat::socket(plat::af_inet, plat::sock_stream, plat::ipproto_tcp);
  if (s == plat::INVALID_SOCKET) {
    plat::WSACleanup();
    return -1;
  }
  plat::sockaddr_in a{};
  a.sin_family = plat::af_inet;
  a.sin_addr.s_addr = plat::htonl(plat::inaddr_loopback);
  a.sin_port = plat::htons(static_cast<std::uint16_t>(port));
  if (plat::bind(s, reinterpret_cast<plat::sockaddr*>(&a), sizeof a) != 0 || plat::listen(s, 16) != 0) {
    const int error = plat::WSAGetLastError();
    plat::closesocket(s);
    plat::WSACleanup();
    // Address in use or access denied returns the bit pattern 0x80002740 as an int. Any other
    // failure returns -1.
    return error == plat::wsa::address_in_use || error == plat::wsa::access_denied
               ? static_cast<int>(0x80002740u)
               : -1;
  }
  g_listener = s;
  g_stop = false;
  g_started = true;
  g_acceptor = std::thread(Accept);
  // The callback runs while g_lock is held.
  if (g_callback) g_callback("ChannelAgent stand-in listening");
  return 0;
}

// Order matters. Stop is set and every tracked socket is shut down to wake blocked relays. The
// acceptor is joined first so no new relay can be added. The relays are then joined outside
// g_lock, because Untrack needs that lock. The relays close their own sockets, and only the
// listener is closed here.
YZ_DLL_EXPORT void YZ_CDECL EndWork() {
  Record("EndWork");
  std::vector<std::thread> relays;
  {
    std::lock_guard<std::mutex> g(g_lock);
    if (!g_started) return;
    g_stop = true;
    for (plat::SOCKET c : g_sockets) plat::shutdown(c, plat::sd_both);
  }
  if (g_acceptor.joinable()) g_acceptor.join();
  {
    std::lock_guard<std::mutex> g(g_lock);
    relays.swap(g_relays);
  }
  for (std::thread& t : relays) t.join();
  std::lock_guard<std::mutex> g(g_lock);
  plat::closesocket(g_listener);
  g_listener = plat::INVALID_SOCKET;
  g_started = false;
  plat::WSACleanup();
}

}  // extern "C"
