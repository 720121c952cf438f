// UpdateConfig: LoadConfig, LoadQsid, LoadServerList, WriteStatus and the
// packed proxy block.
#include "yz/upd/config.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "yz/platform/bytes.h"
#include "yz/platform/file.h"
#include "yz/platform/path.h"
#include "yz/platform/profile.h"
#include "yz/platform/text.h"
#include "yz/platform/time.h"
#include "yz/upd/checksum.h"
#include "yz/upd/format.h"
#include "yz/upd/log.h"
#include "yz/upd/util.h"

#ifndef YZ_UPDATE_DEFAULT_SERVER
// Builds may define this beforehand; DefaultUpdateServer converts it from UTF-8 and gets an empty
// string if that fails.
#define YZ_UPDATE_DEFAULT_SERVER "update.yz.invalid"
#endif
#ifndef YZ_UPDATE_DOWNLOAD_PAGE
// Like the server, this can be set at build time; DefaultDownloadPage converts it from UTF-8 and
// gets an empty string on failure.
#define YZ_UPDATE_DOWNLOAD_PAGE "http://download.yz.invalid"
#endif

namespace yz::upd {

namespace {

// Text values: a buffer of `size` units, as the profile functions fill it.
std::u16string ReadText(const char16_t* section, const char16_t* key, const char16_t* fallback,
                        std::uint32_t size, const std::u16string& file) {
  std::u16string buffer(size, u'\0');
  const std::uint32_t n =
      yz::plat::get_private_profile_string(section, key, fallback, buffer.data(), size, file.c_str());
  // n is the count of units written; a count not below size gives an empty string, otherwise the
  // buffer is cut to exactly n units so no trailing zeros remain.
  buffer.resize(n < size ? n : 0);
  return buffer;
}

// The reader's result is cast to int; with a fallback of 0, a missing key and an explicit 0 look
// the same to callers.
int ReadInt(const char16_t* section, const char16_t* key, int fallback, const std::u16string& file) {
  return static_cast<int>(yz::plat::get_private_profile_int(section, key, fallback, file.c_str()));
}

// Buffer size in units passed to ReadText for the settings that LoadConfig reads.
constexpr std::uint32_t kTextUnits = 2047;

// The run-time library's generator (the MSVC one: 15-bit results), so that
// both builds pick the same interval from the same seed.
class CrtRandom {
 public:
  explicit CrtRandom(std::uint32_t seed) noexcept : state_(seed) {}
  int Next() noexcept {
    // Linear congruential step modulo 2^32 through unsigned wrap-around; bits 16 to 30 are
    // returned. Seed 0 gives state 2531011, and 2531011 >> 16 is 38, so LoadConfig's % 30 + 30
    // picks 38 minutes.
    state_ = state_ * 214013u + 2531011u;
    return static_cast<int>((state_ >> 16) & 0x7FFF);
  }

 private:
  std::uint32_t state_;
};

// Plain concatenation with one separator and no normalising: a name holding '..' or a drive is
// appended as it stands.
std::u16string Join(const std::u16string& folder, std::u16string_view name) {
  std::u16string out = folder;
  out += yz::plat::kPathSep16;
  out += name;
  return out;
}

// The components of a relative path, "." dropped and ".." resolved; false
// when it climbs above its start.
bool Components(std::u16string_view path, std::vector<std::u16string>& out) {
  // Empty parts from doubled or trailing separators are skipped, and parts are lowercased so later
  // comparisons ignore case. Example: the parts a, ., b, .., C yield {a, c}, while a path that
  // starts with .. returns false at its first part.
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = start;
    while (end < path.size() && !yz::plat::is_path_sep(path[end])) ++end;
    std::u16string part(path.substr(start, end - start));
    ToLowerInPlace(part);
    if (part == u"..") {
      // On false, out keeps the parts gathered so far.
      if (out.empty()) return false;
      out.pop_back();
    } else if (!part.empty() && part != u".") {
      out.push_back(std::move(part));
    }
    start = end + 1;
  }
  return true;
}

// Why a staging folder value may not be used, or empty.  The staging root is
// deleted whole later on: it must be a folder of its own below the updater's
// folder, never the updater's or the main program's folder or one above.
std::u16string_view RefusedStaging(std::u16string_view path, std::u16string_view mainApp) {
  // Checks run cheapest first, and each returns its own reason, which LoadConfig puts into its
  // warning; an empty view means the value may be used.
  if (path.empty()) return u"为空";
  if (yz::plat::is_path_sep(path[0])) return u"是绝对路径";
  if (path.find(u':') != std::u16string_view::npos) return u"含盘符";
  std::size_t start = 0;
  // Any part that is exactly "..", even one that Components would resolve without climbing, is
  // refused here. The Components calls below therefore never see a climbing staging path.
  while (start <= path.size()) {
    std::size_t end = start;
    while (end < path.size() && !yz::plat::is_path_sep(path[end])) ++end;
    if (path.substr(start, end - start) == u"..") return u"含\"..\"";
    start = end + 1;
  }
  std::vector<std::u16string> staging;
  Components(path, staging);
  // A value made only of '.' parts and separators names the updater's own folder.
  if (staging.empty()) return u"指向升级程序目录";
  std::vector<std::u16string> mainDir;
  // mainApp is relative to the same folder; if it climbs out or is empty, no comparison is made.
  // Example: MainApp "bin/YzMain.app" gives mainDir {bin}, so staging "Bin" is refused, while
  // "bin/up", being longer, passes.
  if (Components(mainApp, mainDir) && !mainDir.empty()) {
    mainDir.pop_back();  // the program file itself
    if (staging.size() <= mainDir.size() &&
        std::equal(staging.begin(), staging.end(), mainDir.begin()))
      return u"指向主程序目录或其上级目录";
  }
  return {};
}

constexpr const char16_t* kDefaultMainApp = u"YzMain.app";

// Whether an existing folder holds only what the updater stages there and
// one of its records (and so was made by it): its lists, Download and
// Backup, the release notes and the new copies of its lists a killed run
// left.  Names alone prove nothing: a user's folder may hold a Download or
// Backup folder or a Descript.txt of its own.
bool OnlyStaged(const std::u16string& folder) {
  std::vector<yz::plat::DirEntry16> entries;
  // An empty or unlistable folder counts as not staged, so LoadConfig refuses it.
  if (!yz::plat::list_dir(folder, entries) || entries.empty()) return false;
  bool record = false;
  for (const auto& e : entries) {
    std::u16string name = e.name;
    ToLowerInPlace(name);
    // Only Replace.lst or Apply.rec, as files, count as the record; a folder with just Download
    // and Backup fails.
    const bool list = !e.is_dir && (name == u"replace.lst" || name == u"apply.rec");
    record = record || list;
    const bool staged =
        e.is_dir ? (name == u"download" || name == u"backup")
                 : (list || name == u"descript.txt" ||
                    ((name.starts_with(u"replace.lst.") || name.starts_with(u"apply.rec.")) && name.ends_with(u".tmp")));
    // One unknown entry anywhere rejects the whole folder.
    if (!staged) return false;
  }
  return record;
}

// A missing or unusable YzUpdate.ini leaves its settings at their defaults,
// which the main program's path is the first of: one warning says which
// file and what could not be used.
void CheckIni(const std::u16string& ini, std::vector<std::u16string>& warnings) {
  std::vector<std::uint8_t> bytes;
  if (!yz::plat::read_file(ini, bytes)) {
    warnings.push_back(Format(u"升级配置文件\"%s\"不存在或无法读取，各项取默认值（[StartInfo] MainApp为\"%s\"）", ini,
                              kDefaultMainApp));
    return;
  }
  // The lines' ASCII structure is all this looks at: a UTF-16 file is read
  // through its low bytes.
  std::string narrow;
  // For UTF-16 LE with a BOM, each unit after the BOM becomes one char, with '?' for non-ASCII and
  // an odd trailing byte dropped. Any other file is scanned byte by byte.
  if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
      const unsigned unit = bytes[i] | (bytes[i + 1] << 8);
      narrow.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
    }
  } else {
    narrow.assign(bytes.begin(), bytes.end());
  }
  // A section header without its ']' hides the keys below it.
  const std::string_view text(narrow);
  int number = 0;
  bool anySection = false;
  // Lines are counted from 1, blank ones included, so the warning can name the file's line. A line
  // ends at '\n', and a trailing '\r' is trimmed below.
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    ++number;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    // Only lines that start with '[' after leading blanks are examined; key and comment lines are
    // skipped.
    if (line.empty() || line.front() != '[') continue;
    if (line.find(']') != std::string_view::npos) {
      anySection = true;
      continue;
    }
    // At most 64 bytes of the line are shown, decoded as GBK, or "?" if that fails. Only the first
    // unclosed header is reported; the scan then stops.
    const std::u16string shown = yz::plat::gbk_to_utf16(line.substr(0, 64)).value_or(u"?");
    warnings.push_back(Format(u"升级配置文件\"%s\"第%d行\"%s\"缺少\"]\"，其下各项取默认值（[StartInfo] MainApp为\"%s\"）",
                              ini, number, shown, kDefaultMainApp));
    return;
  }
  // A readable file with no closed header at all, such as an empty one, gets its own warning.
  if (!anySection)
    warnings.push_back(Format(u"升级配置文件\"%s\"中没有可用的节，各项取默认值（[StartInfo] MainApp为\"%s\"）", ini,
                              kDefaultMainApp));
}

}  // namespace

// ---- UpdateProxyConfig ---------------------------------------------------

UpdateProxyConfig::~UpdateProxyConfig() { Clear(); }

// Copies are raw byte copies of the whole packed block, credentials included.
UpdateProxyConfig::UpdateProxyConfig(const UpdateProxyConfig& other) noexcept {
  std::memcpy(bytes_, other.bytes_, kSize);
}

UpdateProxyConfig& UpdateProxyConfig::operator=(const UpdateProxyConfig& other) noexcept {
  if (this != &other) std::memcpy(bytes_, other.bytes_, kSize);
  return *this;
}

// The destructor runs Clear, so each block is wiped when it goes away.
void UpdateProxyConfig::Clear() noexcept { plat::SecureWipe(bytes_, kSize); }

// leg is a byte offset added to each field offset: 0 selects the first leg and kGateway the
// second. Text getters return pointers into this block.
const char* UpdateProxyConfig::address(std::size_t leg) const noexcept {
  return reinterpret_cast<const char*>(bytes_ + leg + kAddress);
}
std::int32_t UpdateProxyConfig::port(std::size_t leg) const noexcept {
  // Integers are kept as four little-endian bytes, whatever the host order.
  return static_cast<std::int32_t>(yz::plat::load_le32(bytes_ + leg + kPort));
}
std::int32_t UpdateProxyConfig::userLength(std::size_t leg) const noexcept {
  return static_cast<std::int32_t>(yz::plat::load_le32(bytes_ + leg + kUserLength));
}
const char* UpdateProxyConfig::user(std::size_t leg) const noexcept {
  return reinterpret_cast<const char*>(bytes_ + leg + kUser);
}
std::int32_t UpdateProxyConfig::passwordLength(std::size_t leg) const noexcept {
  return static_cast<std::int32_t>(yz::plat::load_le32(bytes_ + leg + kPasswordLength));
}
const char* UpdateProxyConfig::password(std::size_t leg) const noexcept {
  return reinterpret_cast<const char*>(bytes_ + leg + kPassword);
}

// Wipes the whole field, then copies at most size - 1 bytes, so the last byte stays zero as a
// terminator. Example: with size 64, a 70-byte text keeps 63 bytes and a 10-byte text keeps all
// 10.
void UpdateProxyConfig::setText(std::size_t at, std::size_t size, std::string_view text) noexcept {
  plat::SecureWipe(bytes_ + at, size);
  const std::size_t n = text.size() < size ? text.size() : size - 1;
  std::memcpy(bytes_ + at, text.data(), n);
}

void UpdateProxyConfig::setAddress(std::string_view text, std::size_t leg) noexcept {
  setText(leg + kAddress, kAddressSize, text);
}
void UpdateProxyConfig::setPort(std::int32_t value, std::size_t leg) noexcept {
  yz::plat::store_le32(bytes_ + leg + kPort, static_cast<std::uint32_t>(value));
}
void UpdateProxyConfig::setUser(std::string_view text, std::size_t leg) noexcept {
  setText(leg + kUser, kTextSize, text);
  // The stored length is the strlen of what was kept, so it reflects truncation and stops at any
  // zero byte inside the text.
  yz::plat::store_le32(bytes_ + leg + kUserLength,
                       static_cast<std::uint32_t>(std::strlen(user(leg))));
}
void UpdateProxyConfig::setPassword(std::string_view text, std::size_t leg) noexcept {
  setText(leg + kPassword, kTextSize, text);
  yz::plat::store_le32(bytes_ + leg + kPasswordLength,
                       static_cast<std::uint32_t>(std::strlen(password(leg))));
}

// ---- the record ----------------------------------------------------------

UpdateConfig& GetUpdateConfig() {
  // One process-wide record, built on first use; the overloads without a record argument all work
  // on it.
  static UpdateConfig config;
  return config;
}

std::u16string DefaultUpdateServer() {
  return yz::plat::utf8_to_utf16(YZ_UPDATE_DEFAULT_SERVER).value_or(std::u16string());
}
std::u16string DefaultDownloadPage() {
  return yz::plat::utf8_to_utf16(YZ_UPDATE_DOWNLOAD_PAGE).value_or(std::u16string());
}

std::u16string MutexNameOfPath(std::u16string_view exePath) {
  std::u16string lower(exePath);
  ToLowerInPlace(lower);
  // Lowercasing makes paths that differ only in case share a name. The units are laid out as
  // UTF-16 LE bytes plus one zero unit, so the hashed bytes are the same on any host.
  std::vector<std::uint8_t> bytes(2 * (lower.size() + 1), 0);
  for (std::size_t i = 0; i < lower.size(); ++i) yz::plat::store_le16(bytes.data() + 2 * i, lower[i]);
  char16_t digest[33] = {};
  // An empty name comes back when the digest cannot be made.
  return PathMd5(bytes.data(), bytes.size(), digest, 33) ? std::u16string(digest) : std::u16string();
}

bool LoadConfig(UpdateConfig& c, const char16_t* commandLine, const ConfigSources& sources) {
  // The command line is parsed before any file is read.
  ParseCommandLine(c, commandLine);

  // A given sources.exePath replaces the running program's path for everything below, including
  // the ini location and the mutex name.
  c.exePath = sources.exePath.empty() ? yz::plat::executable_path_u16() : sources.exePath;

  VersionInfo version;
  // Version strings are taken only when Load returns exactly 1; otherwise the fields keep their
  // earlier values.
  if (version.Load(c.exePath) == 1) {
    c.fileVersion = version.QueryString(u"FileVersion");
    c.specialBuild = version.QueryString(u"SpecialBuild");
  }

  c.mutexName = MutexNameOfPath(c.exePath);

  const std::u16string folder = yz::plat::parent(c.exePath);
  c.iniPath = Join(folder, u"YzUpdate.ini");
  const std::u16string& ini = c.iniPath;
  // A run killed while it wrote the ini left the new copy beside it.
  yz::plat::remove_write_leftovers(ini);

  const std::u16string mainApp = ReadText(u"StartInfo", u"MainApp", kDefaultMainApp, kTextUnits, ini);
  // Warnings wait in pendingWarnings_ until LogStartupWarnings writes them.
  CheckIni(ini, c.pendingWarnings_);
  c.mainProgramPath = Join(folder, mainApp);
  c.mainWindowClass = ReadText(u"StartInfo", u"ClassName", u"YZ_8R_Client_MainWnd_Class", kTextUnits, ini);

  std::u16string staging = ReadText(u"Update", u"Path", u"Update", kTextUnits, ini);
  // mainApp is the raw relative setting here, not the joined path.
  const std::u16string_view why = RefusedStaging(staging, mainApp);
  std::u16string_view refused = why;
  // Another existing folder of the install is the user's: what is staged is
  // removed from it later on.
  std::vector<std::u16string> parts;
  // The default value "update", in any case, skips the existing-folder test. Any other accepted
  // value that already exists must be a folder holding only staged content; for example, Path=Docs
  // with a user's Docs folder is refused.
  if (refused.empty() && Components(staging, parts) && !(parts.size() == 1 && parts[0] == u"update")) {
    const std::u16string path = Join(folder, staging);
    if (yz::plat::exists(path) && (!yz::plat::is_directory(path) || !OnlyStaged(path)))
      refused = u"是已有的非升级目录";
  }
  if (!refused.empty()) {
    c.pendingWarnings_.push_back(Format(u"升级目录设置\"%s\"无效(%s)，改用\"Update\"", staging, refused));
    // The fallback value itself is not checked again.
    staging = u"Update";
  }
  c.updateFolder = Join(folder, staging);
  // New copies of the staging lists that a killed run left.
  yz::plat::remove_write_leftovers(Join(c.updateFolder, u"Replace.lst"));
  yz::plat::remove_write_leftovers(Join(c.updateFolder, u"Apply.rec"));

  // Defaults are ClientType 3 and Version 0.
  c.clientType = ReadInt(u"ClientInfo", u"ClientType", 3, ini);
  c.clientVersion = ReadInt(u"ClientInfo", u"Version", 0, ini);
  c.dataExt = ReadText(u"Update", u"YzDataExt", u".yzz", kTextUnits, ini);

  const int interval = ReadInt(u"Update", u"IntervalMinutes", 0, ini);
  // A zero, negative or missing value gets a random 30 to 59 minutes, written back so later runs
  // read the same value. A set sources.seed replaces the tick count, so the choice can be
  // repeated.
  if (interval < 1) {
    CrtRandom random(sources.seed ? sources.seed() : yz::plat::tick_count());
    c.intervalMinutes = random.Next() % 30 + 30;
    const std::u16string text = Format(u"%d", c.intervalMinutes);
    yz::plat::write_private_profile_string(u"Update", u"IntervalMinutes", text.c_str(), ini.c_str());
  } else {
    c.intervalMinutes = interval;
  }

  // Each timeout defaults to 15000; the keys are read as spelled here.
  c.connectTimeout = ReadInt(u"Update", u"ConnectTimeout", 15000, ini);
  c.sendTimeout = ReadInt(u"Update", u"SendsTimeout", 15000, ini);
  c.receiveTimeout = ReadInt(u"Update", u"ReceivesTimeout", 15000, ini);
  c.hideProcessWindows = ReadInt(u"Update", u"HideProcWnd", 1, ini) != 0;
  std::u16string url = ReadText(u"DownloadInfo", u"DownLoadURL", u"", kTextUnits, ini);
  // An empty setting leaves whatever downloadUrl already holds.
  if (!url.empty()) c.downloadUrl = std::move(url);
  c.askUpdateRightNow = ReadInt(u"Update", u"AskUpdateRightNow", 0, ini) != 0;
  // Every path returns true; problems end as defaults or queued warnings.
  return true;
}

bool LoadConfig(const char16_t* commandLine) { return LoadConfig(GetUpdateConfig(), commandLine); }

void LogStartupWarnings(UpdateConfig& config) {
  // Each warning is logged once, and the list is then emptied, so a second call logs nothing.
  for (const auto& w : config.pendingWarnings_) WriteLogWarning(u"%s", w);
  config.pendingWarnings_.clear();
}

void LoadQsid(UpdateConfig& c) {
  constexpr int kDefaultQsid = 55555;
  // The default is set first, so the early return leaves 55555.
  c.qsid = kDefaultQsid;
  // The name is read into 259 units and taken relative to the updater's folder.
  const std::u16string name = ReadText(u"Update", u"QsIdConfig", u"yz\\loginsys.ini", 259, c.iniPath);
  if (name.empty()) {
    WriteLogWarning(u"没有找到QSID的配置文件，QSID设置成默认值：%d", kDefaultQsid);
    return;
  }
  const std::u16string file = Join(yz::plat::parent(c.exePath), name);
  // A missing file or key also gives the default; the info line is written either way.
  c.qsid = ReadInt(u"OtherInfo", u"QSID", kDefaultQsid, file);
  WriteLogInfo(u"从配置文件\"%s\"中读取到QSID：%d", file, c.qsid);
}

void LoadQsid() { LoadQsid(GetUpdateConfig()); }

void LoadServerList(UpdateConfig& c) {
  // The list is rebuilt from scratch on each call.
  c.servers.clear();
  const std::u16string folder = yz::plat::parent(c.exePath);

  // The server list may sit in another file named by UpdateSrvCfg; an empty value falls back to
  // YzUpdate.ini.
  std::u16string listName = ReadText(u"Update", u"UpdateSrvCfg", u"YzUpdate.ini", 127, c.iniPath);
  if (listName.empty()) listName = u"YzUpdate.ini";
  const std::u16string listFile = Join(folder, listName);
  WriteLogInfo(u"正从\"%s\"文件中读取升级服务器列表...", listFile);

  int count = ReadInt(u"ServerInfo", u"ServerNum", 0, listFile);
  // Negative counts become 0, and counts over kMaxServerNum are cut to it with a warning. Entries
  // are numbered from 1, as in Addr1 and Port1.
  if (count < 0) count = 0;
  if (count > kMaxServerNum) {
    WriteLogWarning(u"升级服务器数目%d过多，只读取前%d个", count, kMaxServerNum);
    count = kMaxServerNum;
  }
  // One extra slot is kept for the default server appended after the loop.
  c.servers.reserve(static_cast<std::size_t>(count) + 1);
  for (int i = 1; i <= count; ++i) {
    UpdateServerEntry entry;
    const std::u16string addrKey = Format(u"Addr%d", i);
    const std::u16string portKey = Format(u"Port%d", i);
    // The host goes straight into the entry's 260-unit buffer; a missing address gives an empty
    // host, but the entry is still added.
    yz::plat::get_private_profile_string(u"ServerInfo", addrKey.c_str(), u"", entry.host, 260, listFile.c_str());
    const int port = ReadInt(u"ServerInfo", portKey.c_str(), kDefaultUpdatePort, listFile);
    // A port such as 0, -1 or 70000 is replaced by kDefaultUpdatePort, with a warning naming the
    // key.
    if (port < 1 || port > 65535) {
      WriteLogWarning(u"升级服务器列表文件\"%s\"中[ServerInfo] %s=%d不是端口，取默认值%d", listFile, portKey, port,
                      static_cast<int>(kDefaultUpdatePort));
      entry.port = kDefaultUpdatePort;
    } else {
      entry.port = static_cast<std::uint16_t>(port);
    }
    c.servers.push_back(entry);
  }
  UpdateServerEntry fallback;
  const std::u16string host = DefaultUpdateServer();
  // At most 259 units are copied into the 260-unit host field.
  const std::size_t n = host.size() < 259 ? host.size() : 259;
  std::memcpy(fallback.host, host.data(), n * sizeof(char16_t));
  fallback.port = kDefaultUpdatePort;
  // The default server is appended last every time, even when the file lists none.
  c.servers.push_back(fallback);
  WriteLogInfo(u"加入默认升级服务器地址\"%s:%d\"", fallback.host, static_cast<int>(kDefaultUpdatePort));

  std::u16string proxyName = ReadText(u"Update", u"ProxySrvCfg", u"user_config.ini", 127, c.iniPath);
  if (proxyName.empty()) proxyName = u"user_config.ini";
  const std::u16string proxyFile = Join(folder, proxyName);
  WriteLogInfo(u"正从\"%s\"文件中读取代理服务器设置...", proxyFile);

  UpdateProxyConfig& p = c.proxy;
  // The block is wiped before reading, so type 0 returns with only the type set.
  p.Clear();
  // Only the low 8 bits are kept, so 256 reads as 0.
  const std::uint8_t type = static_cast<std::uint8_t>(ReadInt(u"ProxySrvInfo", u"Type", 0, proxyFile));
  p.setType(type);
  if (type == 0) return;

  // The text values are narrow (GBK) reads of the same file.
  auto narrowName = yz::plat::utf16_to_gbk(proxyFile);
  // A name longer than 260 bytes is dropped like a failed conversion.
  if (narrowName && narrowName->size() > 260) narrowName.reset();
  if (!narrowName)
    WriteLogWarning(u"代理服务器配置文件名\"%s\"无法转换为GBK，代理地址、用户名和密码取默认值", proxyFile);
  const char* file = narrowName ? narrowName->c_str() : nullptr;

  // A buffer of `size` bytes read from the proxy file (the default when the
  // name did not convert), wiped after use by the caller.
  auto readNarrow = [&](const char* section, const char* key, const char* fallback, char* buffer,
                        std::uint32_t size) {
    // The buffer is zeroed first, and the fallback copy leaves one byte for the terminator.
    std::memset(buffer, 0, size);
    if (file) {
      yz::plat::get_private_profile_string(section, key, fallback, buffer, size, file);
    } else {
      std::strncpy(buffer, fallback, size - 1);
    }
  };
  char text[256];
  auto readLeg = [&](const char* section, const char16_t* wsection, std::size_t leg, const char* addrKey,
                     const char16_t* portKey, const char16_t* authKey, const char* userKey, const char* passKey,
                     bool credentialsOnlyWithAuth) {
    // Addresses get 64 bytes, and the user and password get 255 of the 256-byte buffer, so each
    // stays terminated.
    readNarrow(section, addrKey, "127.0.0.1", text, 64);
    p.setAddress(text, leg);
    p.setPort(ReadInt(wsection, portKey, 0, proxyFile), leg);
    const bool auth = ReadInt(wsection, authKey, 0, proxyFile) != 0;
    p.setAuthenticate(auth, leg);
    // The first leg reads credentials only when Auth is on; the gateway leg always reads them.
    if (auth || !credentialsOnlyWithAuth) {
      readNarrow(section, userKey, "", text, 255);
      p.setUser(text, leg);
      readNarrow(section, passKey, "", text, 255);
      p.setPassword(text, leg);
      plat::SecureWipe(text, sizeof text);
    }
  };
  readLeg("ProxySrvInfo", u"ProxySrvInfo", 0, "Addr", u"Port", u"Auth", "UserID", "Password", true);
  // Type 5 adds a gateway leg with its own type and keys from the upper-case section.
  if (type == 5) {
    p.setType(static_cast<std::uint8_t>(ReadInt(u"PROXYSRVINFO", u"YZTYPE", 0, proxyFile)),
              UpdateProxyConfig::kGateway);
    readLeg("PROXYSRVINFO", u"PROXYSRVINFO", UpdateProxyConfig::kGateway, "YZADDR", u"YZPORT", u"YZAUTH",
            "YZUSERID", "YZPASSWORD", false);
  }
  // The shared buffer is wiped on every path that gets here.
  plat::SecureWipe(text, sizeof text);
}

void LoadServerList() { LoadServerList(GetUpdateConfig()); }

bool WriteStatus(UpdateConfig& c, int state) {
  // Only 0 to 5 and 7 are accepted; anything else returns false and changes nothing.
  if (state < 0 || state > 7 || state == 6) return false;
  // Memory is set before the write, and the write's outcome does not change the result.
  c.status = state;
  const std::u16string text = Format(u"%d", state);
  yz::plat::write_private_profile_string(u"Update", u"Status", text.c_str(), c.iniPath.c_str());
  return true;
}

bool WriteStatus(int state) { return WriteStatus(GetUpdateConfig(), state); }

}  // namespace yz::upd
