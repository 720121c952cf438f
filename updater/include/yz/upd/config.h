// The updater's process-wide configuration record UpdateConfig: settings,
// run flags and current state, filled at start-up from the command line, the
// updater's version block and YzUpdate.ini; the server list and proxy block
// rebuilt at each download flow; the state written back at every change.
//
// Every ini access here goes to the platform's profile functions directly
// (yz/platform/profile.h), never through the cached ini layer: the proxy file
// is the main program's settings file, and each download flow must see what
// the main program last wrote.
//
// Threads: there is no lock.  Every field is written during start-up or on
// the dialog thread (servers and proxy before the download thread starts),
// except askUpdate, which the download thread sets before it reports (a
// SharedFlag).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace yz::upd {

// One update server: host (at most 259 units, zero-terminated) and port.
struct UpdateServerEntry {
  char16_t host[260] = {};
  std::uint16_t port = 0;
};

// The proxy settings handed byte for byte to the update-server connection:
// 1176 packed bytes, two legs of 588 (the proxy itself, then the gateway
// fields of kind 5).  Texts are zero-terminated GBK; numbers little-endian.
// The destructor and Clear wipe the bytes (they hold passwords).
class UpdateProxyConfig {
 public:
  static constexpr std::size_t kSize = 1176;
  static constexpr std::size_t kLegSize = 588;
  // Offsets inside a leg.
  static constexpr std::size_t kType = 0;          // uint8
  static constexpr std::size_t kAddress = 1;       // char[64]
  static constexpr std::size_t kPort = 65;         // int32
  static constexpr std::size_t kAuthenticate = 69; // uint8, 0 or 1
  static constexpr std::size_t kUserLength = 70;   // int32
  static constexpr std::size_t kUser = 74;         // char[255]
  static constexpr std::size_t kPasswordLength = 329;  // int32
  static constexpr std::size_t kPassword = 333;    // char[255]
  static constexpr std::size_t kAddressSize = 64;
  static constexpr std::size_t kTextSize = 255;
  static constexpr std::size_t kGateway = kLegSize;  // where the gateway leg starts

  UpdateProxyConfig() noexcept = default;
  ~UpdateProxyConfig();
  UpdateProxyConfig(const UpdateProxyConfig& other) noexcept;
  UpdateProxyConfig& operator=(const UpdateProxyConfig& other) noexcept;

  // All zero, wiped so the compiler cannot drop it.
  void Clear() noexcept;

  const std::uint8_t* data() const noexcept { return bytes_; }
  std::uint8_t* data() noexcept { return bytes_; }
  static constexpr std::size_t size() noexcept { return kSize; }

  // leg 0: the proxy; leg kGateway: the gateway fields.
  std::uint8_t type(std::size_t leg = 0) const noexcept { return bytes_[leg + kType]; }
  const char* address(std::size_t leg = 0) const noexcept;
  std::int32_t port(std::size_t leg = 0) const noexcept;
  bool authenticate(std::size_t leg = 0) const noexcept { return bytes_[leg + kAuthenticate] != 0; }
  std::int32_t userLength(std::size_t leg = 0) const noexcept;
  const char* user(std::size_t leg = 0) const noexcept;
  std::int32_t passwordLength(std::size_t leg = 0) const noexcept;
  const char* password(std::size_t leg = 0) const noexcept;

  void setType(std::uint8_t value, std::size_t leg = 0) noexcept { bytes_[leg + kType] = value; }
  // Texts are cut to fit with their zero.
  void setAddress(std::string_view text, std::size_t leg = 0) noexcept;
  void setPort(std::int32_t value, std::size_t leg = 0) noexcept;
  void setAuthenticate(bool value, std::size_t leg = 0) noexcept { bytes_[leg + kAuthenticate] = value ? 1 : 0; }
  // Also sets the length field to the bytes stored.
  void setUser(std::string_view text, std::size_t leg = 0) noexcept;
  void setPassword(std::string_view text, std::size_t leg = 0) noexcept;

 private:
  void setText(std::size_t at, std::size_t size, std::string_view text) noexcept;
  alignas(4) std::uint8_t bytes_[kSize] = {};
};
static_assert(UpdateProxyConfig::kPassword + UpdateProxyConfig::kTextSize == UpdateProxyConfig::kLegSize);
static_assert(2 * UpdateProxyConfig::kLegSize == UpdateProxyConfig::kSize);
static_assert(sizeof(UpdateProxyConfig) == 1176, "the proxy block is 1176 packed bytes");

// A flag the download thread sets while the dialog thread may read or clear
// it (askUpdate).  Copies take the value.
class SharedFlag {
 public:
  constexpr SharedFlag(bool value = false) noexcept : value_(value) {}  // NOLINT: implicit on purpose
  SharedFlag(const SharedFlag& other) noexcept : value_(other.load()) {}
  SharedFlag& operator=(const SharedFlag& other) noexcept {
    store(other.load());
    return *this;
  }
  SharedFlag& operator=(bool value) noexcept {
    store(value);
    return *this;
  }
  operator bool() const noexcept { return load(); }  // NOLINT: implicit on purpose
  bool load() const noexcept { return value_.load(std::memory_order_acquire); }
  void store(bool value) noexcept { value_.store(value, std::memory_order_release); }

 private:
  std::atomic<bool> value_;
};

struct UpdateConfig {
  std::u16string exePath;
  std::u16string mainProgramPath;
  std::u16string mainWindowClass;
  std::u16string updateFolder;
  std::u16string iniPath;
  std::u16string commandLine;
  std::u16string fileVersion;
  std::u16string specialBuild;
  std::u16string mutexName;
  std::u16string dataExt;
  std::u16string downloadUrl;
  std::int32_t status = 0;
  std::int32_t clientType = 0;
  std::int32_t qsid = 0;
  std::int32_t intervalMinutes = 30;
  std::int32_t connectTimeout = 15000;
  std::int32_t sendTimeout = 15000;
  std::int32_t receiveTimeout = 15000;
  std::int32_t clientVersion = 0;
  bool quiet = false;
  bool force = false;
  bool updateAndEnd = false;
  bool downloadOnly = false;
  bool restartMain = false;
  bool skipUpdate = false;
  bool hideProcessWindows = true;
  SharedFlag askUpdate = true;
  bool askUpdateRightNow = false;
  bool passArguments = true;
  std::vector<UpdateServerEntry> servers;
  UpdateProxyConfig proxy;

  // Warnings LoadConfig found before the log was open; the start-up writes
  // them once the log is (LogStartupWarnings).
  std::vector<std::u16string> pendingWarnings_;
};

// The process's record (a static object).
UpdateConfig& GetUpdateConfig();

// What LoadConfig takes from the process, replaceable in tests.
struct ConfigSources {
  std::u16string exePath;               // empty: the running program's path
  std::function<std::uint32_t()> seed;  // empty: the tick count
};

// The port of every default update server entry.
inline constexpr std::uint16_t kDefaultUpdatePort = 7711;
// Most [ServerInfo] entries read (a larger ServerNum is cut to it).
inline constexpr int kMaxServerNum = 256;

// Build settings: the host of the built-in update server and the built-in
// manual download page (its pages are "<page>/<qsid>.html").
std::u16string DefaultUpdateServer();
std::u16string DefaultDownloadPage();

// The single-instance mutex name of an updater started as exePath: the MD5
// hex of the path lower-cased (ASCII letters) as UTF-16LE with its zero.
std::u16string MutexNameOfPath(std::u16string_view exePath);

// Fills config from the command line (ParseCommandLine), the version block
// and YzUpdate.ini next to the updater; always true.
bool LoadConfig(UpdateConfig& config, const char16_t* commandLine, const ConfigSources& sources = {});
bool LoadConfig(const char16_t* commandLine);

// Writes the warnings LoadConfig kept and forgets them.
void LogStartupWarnings(UpdateConfig& config);

// qsid from the broker-number file named by [Update] QsIdConfig.
void LoadQsid(UpdateConfig& config);
void LoadQsid();

// Rebuilds servers (the configured ones, then the built-in default) and
// proxy from the files named in YzUpdate.ini.
void LoadServerList(UpdateConfig& config);
void LoadServerList();

// Records a state (0..7 except 6) in status and [Update] Status; false,
// changing nothing, for any other value.
bool WriteStatus(UpdateConfig& config, int state);
bool WriteStatus(int state);

// The command-line parser: sets commandLine, the six run flags and
// passArguments, then applies the switches' precedence.
void ParseCommandLine(UpdateConfig& config, const char16_t* text);
void ParseCommandLine(const char16_t* text);

}  // namespace yz::upd
