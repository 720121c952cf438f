/*
 * Loads ChannelAgent.dll from a folder once, resolves its six entry points, sends it a base
 * configuration and starts listening on the first port from YZFS.INI that the library accepts,
 * then tells it which server to use. Every call after that only names the server, and skips the
 * library when the host and port are unchanged. All state sits in one ChannelState that lives for
 * the whole process, and each function that touches it takes its mutex. StopGateway forgets the
 * server, detaches the callback, ends the work and unloads, so the next StartGateway loads
 * everything again. The folder is the executable's own unless SetChannelFolder is called before
 * loading.
 */
#include "yz/upd/channel_client.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "yz/platform/bytes.h"
#include "yz/platform/dynlib.h"
#include "yz/platform/file.h"
#include "yz/platform/path.h"
#include "yz/upd/ini.h"
#include "yz/upd/util.h"

namespace yz::upd {
namespace {

struct ChannelState {
  std::mutex lock;
  plat::DynLib library;
  ChannelGetDllVersion getDllVersion = nullptr;
  ChannelStartWork startWork = nullptr;
  ChannelEndWork endWork = nullptr;
  ChannelConfig config = nullptr;
  ChannelSetCallBack setCallBack = nullptr;
  ChannelComCmd comCmd = nullptr;
  // Nothing in this file writes this field, so ChannelListenAddress reads it without taking the
  // lock.
  char listenAddress[32] = "127.0.0.1";
  // Overwritten with each port tried while starting.
  std::uint16_t listenPort = 81;
  bool listening = false;
  // Empty until a flow names a server, so the first flow always sets it.
  char serverHost[32] = "";
  std::uint16_t serverPort = 0;
  // Set to 1 after the first successful server call; StopGateway does not reset it.
  int serverSet = 0;
  std::string folder;
  bool folderSet = false;

  // Each entry point is resolved under the lock, and a partial load is undone by Unload, so this
  // is true only when all six are present.
  bool loaded() const noexcept { return getDllVersion != nullptr; }
  void ClearEntryPoints() noexcept {
    getDllVersion = nullptr;
    startWork = nullptr;
    endWork = nullptr;
    config = nullptr;
    setCallBack = nullptr;
    comCmd = nullptr;
    listening = false;
  }
  void Unload() noexcept {
    ClearEntryPoints();
    library.free();
  }
};

ChannelState& State() {
  // Allocated once and never deleted, so ChannelState's destructor never runs at exit.
  static ChannelState* state = new ChannelState;  // lives to the process end
  return *state;
}

// stdout is flushed after each message so that it appears at once.
void Print(const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

template <class... Args>
void Printf(const char* format, Args... args) {
  std::printf(format, args...);
  std::fflush(stdout);
}

// The caller must hold s.lock; without SetChannelFolder, the executable's own folder is used.
std::string FolderLocked(ChannelState& s) {
  if (s.folderSet) return s.folder;
  return plat::parent(plat::executable_path());
}

// [SERVERGROUPYZFS] LISTENPORT: decimal ports separated by ",", those of 0
// or less dropped, the rest modulo 65536.
std::vector<std::uint16_t> ListenPorts(const std::string& folder) {
  const std::string file = folder + "\\" + "YZFS.INI";
  char text[256] = {};
  // At most 255 characters of the value are read; a missing file or entry gives an empty port
  // list.
  YIniGetPrivateProfileStringA("SERVERGROUPYZFS", "LISTENPORT", "", text, sizeof text, file.c_str());
  std::vector<std::string> pieces;
  SplitTextA(text, pieces, ',');
  std::vector<std::uint16_t> ports;
  for (const std::string& piece : pieces) {
    // strtol skips leading blanks and stops at the first non-digit, so "81, 0,-5,70000" gives 81
    // and 70000 % 65536 = 4464.
    const long value = std::strtol(piece.c_str(), nullptr, 10);
    if (value <= 0) continue;
    ports.push_back(static_cast<std::uint16_t>(value % 65536));
  }
  return ports;
}

// ASCII letters compare without case; the result is true only when both strings end at the same
// place with every unit equal.
bool SameHost(const char* a, const char* b) noexcept {
  for (;; ++a, ++b) {
    const unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
    const unsigned char lx = x >= 'A' && x <= 'Z' ? x + 32 : x, ly = y >= 'A' && y <= 'Z' ? y + 32 : y;
    if (lx != ly) return false;
    if (x == 0) return true;
  }
}

}  // namespace

// Writes two identical 28-byte groups of little-endian values, 56 bytes in all, so the caller's
// array must hold at least that.
void GatewayBaseConfig(std::uint8_t out[kGatewayBaseConfigSize]) noexcept {
  for (std::size_t g = 0; g < 2; ++g) {
    std::uint8_t* p = out + 28 * g;
    plat::store_le16(p + 0, 100);
    plat::store_le16(p + 2, 1);
    plat::store_le16(p + 4, 15);
    plat::store_le32(p + 6, 2048000);
    plat::store_le32(p + 10, 2048000);
    plat::store_le16(p + 14, 100);
    plat::store_le16(p + 16, 100);
    plat::store_le16(p + 18, 3);
    plat::store_le16(p + 20, 100);
    plat::store_le16(p + 22, 50);
    plat::store_le16(p + 24, 4);
    plat::store_le16(p + 26, 8);
  }
}

// The callback handed to the library: it prints each message on its own line, ignores null and
// always returns 1.
int YZ_CDECL GatewayPrint(const char* text) {
  if (text) Printf("%s\n", text);
  return 1;
}

int StartGateway(const char* host, std::uint16_t port) {
  ChannelState& s = State();
  std::lock_guard<std::mutex> g(s.lock);
  if (!host) host = "";
  // Loading happens once; later calls only check or change the server.
  if (!s.loaded()) {
    const std::string folder = FolderLocked(s);
    const std::vector<std::uint16_t> ports = ListenPorts(folder);
    // If there is no usable listen port, the library is never loaded.
    if (ports.empty()) return 0;
    if (!s.library.load(folder + "\\" + "ChannelAgent.dll")) {
      Print("ChannelAgent.dll装载失败\n");
      return 0;
    }
    s.getDllVersion = s.library.function<ChannelGetDllVersion>("GetDllVersion");
    s.startWork = s.library.function<ChannelStartWork>("StartWork");
    s.endWork = s.library.function<ChannelEndWork>("EndWork");
    s.config = s.library.function<ChannelConfig>("Config");
    s.setCallBack = s.library.function<ChannelSetCallBack>("SetCallBack");
    s.comCmd = s.library.function<ChannelComCmd>("ComCmd");
    // Any missing entry point unloads the library, so a later call tries the whole load again.
    if (!s.getDllVersion || !s.startWork || !s.endWork || !s.config || !s.setCallBack || !s.comCmd) {
      Print("YZFSProxy DLL函数装载 失败\n");
      s.Unload();
      return 0;
    }
    const std::uint32_t version = s.getDllVersion();
    // The high 16 bits divided by 100 give the version and the low 16 bits the build, so
    // 0x00780005 prints V1.20 B005.
    Printf("启用飞梭链路 版本: V%.2f B%03d\n", static_cast<double>(version >> 16) / 100.0,
           static_cast<int>(version & 0xFFFF));
    s.setCallBack(&GatewayPrint);
    std::uint8_t base[kGatewayBaseConfigSize];
    GatewayBaseConfig(base);
    if (s.comCmd(-1, base, 0) < 0) {
      Print("设置基本配置 失败\n");
      s.Unload();
      return 0;
    }
    bool started = false;
    // Ports are tried in file order; only the port-in-use code moves on to the next port, any
    // other failure ends the loop, and listenPort keeps the last port tried.
    for (std::uint16_t p : ports) {
      s.listenPort = p;
      const int r = s.startWork(1, p);
      if (r >= 0) {
        started = true;
        break;
      }
      if (static_cast<std::uint32_t>(r) != kChannelPortInUse) break;
      Printf("端口%d已经被占用\n", static_cast<int>(p));
    }
    if (!started) {
      Print("启用飞梭链路 失败\n");
      s.Unload();
      return 0;
    }
    s.listening = true;
    Printf("启动飞梭链路 %s:%d\n", s.listenAddress, static_cast<int>(s.listenPort));
  }
  // An unchanged host and port skip the library call and return the earlier result.
  if (SameHost(host, s.serverHost) && port == s.serverPort) return s.serverSet;
  // The remembered host holds 31 bytes: a longer one is kept whole nowhere,
  // so it is never taken for the same server and is named to the library
  // on every call.
  const std::size_t length = std::strlen(host);
  if (length < sizeof s.serverHost) {
    std::memcpy(s.serverHost, host, length + 1);
  } else {
    s.serverHost[0] = 0;
  }
  s.serverPort = length < sizeof s.serverHost ? port : 0;
  if (s.comCmd(-2, host, 0) < 0) {
    Print("设置飞梭链路服务器地址配置 失败\n");
    return 0;
  }
  Printf("设置飞梭链路服务器 组 %s 地址 %s:%d\n", "", host, static_cast<int>(port));
  s.serverSet = 1;
  return 1;
}

void StopGateway() {
  ChannelState& s = State();
  std::lock_guard<std::mutex> g(s.lock);
  // The server is forgotten even when no library is loaded, so the next StartGateway names it
  // again.
  s.serverHost[0] = 0;
  s.serverPort = 0;
  if (!s.library.loaded()) return;
  // The callback is detached before the work ends and before the library is freed.
  if (s.setCallBack) s.setCallBack(nullptr);
  if (s.endWork) s.endWork();
  s.Unload();
}

const char* ChannelListenAddress() noexcept { return State().listenAddress; }

std::uint16_t ChannelListenPort() noexcept {
  ChannelState& s = State();
  std::lock_guard<std::mutex> g(s.lock);
  return s.listenPort;
}

bool ChannelListening() noexcept {
  ChannelState& s = State();
  std::lock_guard<std::mutex> g(s.lock);
  return s.listening;
}

void SetChannelFolder(const std::string& folder) {
  ChannelState& s = State();
  std::lock_guard<std::mutex> g(s.lock);
  s.folder = folder;
  s.folderSet = true;
}

std::string ChannelFolder() {
  ChannelState& s = State();
  std::lock_guard<std::mutex> g(s.lock);
  return FolderLocked(s);
}

}  // namespace yz::upd
