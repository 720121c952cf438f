/*
 * Downloads an update from the upgrade server into the update folder and records what arrived. Run
 * connects to the first configured server that answers, then runs seven steps in order, each
 * reading what the one before left. The version list fills versions_, and the file list fills
 * files_. The staged-file check may clear stale downloads, and the local check fills downloads_.
 * The download, the replace list and the description then work through downloads_. Every reply
 * body lands in the one payload_ buffer, so each body is used before the next receive. A negative
 * step result ends the chain, is reported by ReportFlowError, and decides what Run posts to the
 * reporter.
 */
#include "yz/upd/download.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <unordered_set>

#include "yz/platform/bytes.h"
#include "yz/platform/file.h"
#include "yz/platform/file_handle.h"
#include "yz/platform/path.h"
#include "yz/platform/time.h"
#include "yz/upd/apply.h"
#include "yz/upd/config.h"
#include "yz/upd/file.h"
#include "yz/upd/log.h"
#include "yz/upd/replace_list.h"
#include "yz/upd/run.h"
#include "yz/upd/status.h"
#include "yz/upd/thread.h"
#include "yz/upd/util.h"

namespace yz::upd {
namespace {

// Creates a staging folder with its parents; a failure is logged with the
// system's code (a read-only disk is 30, not the "no such file" of the file
// that could then not be made in it).
bool MakeFolder(const std::u16string& folder) {
  std::error_code ec;
  if (CreateFolderTree(folder, ec)) return true;
  ReportError(u"创建目录\"%s\"失败！(ErrorCode: %lu)", folder, static_cast<unsigned long>(ec.value()));
  return false;
}

// Deletes a staged file, then each parent folder below stop that is empty then.
void RemoveStaged(const std::u16string& path, const std::u16string& stop) {
  if (yz::plat::exists(path) && !yz::plat::is_directory(path)) {
    yz::plat::make_writable(path);
    std::error_code ec;
    if (!yz::plat::remove_file(path, &ec)) {
      WriteLogError(u"删除文件\"%s\"失败！(ErrorCode: %lu)", path, static_cast<unsigned long>(ec.value()));
      return;
    }
  }
  for (std::u16string f = yz::plat::parent(path); f.size() > stop.size(); f = yz::plat::parent(f)) {
    std::vector<yz::plat::DirEntry16> entries;
    if (!yz::plat::is_directory(f) || !yz::plat::list_dir(f, entries) || !entries.empty() || !yz::plat::remove_dir(f))
      return;
  }
}

using yz::plat::load_le16;
using yz::plat::load_le32;
using yz::plat::store_le16;
using yz::plat::store_le32;

// Interval between heartbeats during the local checks and the replace-list save, which send
// nothing else for a long time.
constexpr std::uint32_t kKeepAliveMs = 30000;
// How long KeepAlive waits for the heartbeat's answer before giving up with -2696.
constexpr std::uint32_t kHeartbeatWaitMs = 15000;
// A Receive result meaning the reply is not complete yet; every receive loop simply calls again.
constexpr int kMoreBytes = -2699;
// Size of the single payload buffer every reply body is received into.
constexpr std::size_t kPayloadBuffer = 8192;
// Cap on the file list. The resume position sent with each batch request is 16 bits wide.
constexpr std::size_t kMaxFileListEntries = 0xFFFF;

// A GBK field of `size` bytes up to its zero.
std::string ZeroTerminated(const std::uint8_t* at, std::size_t size, bool& terminated) {
  // A field with no zero is taken whole and flagged unterminated; CheckFileList refuses such
  // entries.
  const void* zero = std::memchr(at, 0, size);
  terminated = zero != nullptr;
  const std::size_t n = zero ? static_cast<const std::uint8_t*>(zero) - at : size;
  return std::string(reinterpret_cast<const char*>(at), n);
}

// GBK to UTF-16 within units (with the zero); empty when it does not fit.
std::u16string Wide(const std::string& text, std::size_t units) {
  // Converts from code page 936 into a buffer of units, then trims at the first zero. A conversion
  // failure gives an empty string.
  std::u16string out(units, u'\0');
  if (!WideFromMultiByte(text.c_str(), out.data(), units, 936)) return {};
  out.resize(std::char_traits<char16_t>::length(out.c_str()));
  return out;
}

// The template with its leading "$" replaced by root.
std::u16string Resolve(std::u16string_view local_template, std::u16string_view root) {
  // "$\a.dll" with root "C:\App" gives "C:\App\a.dll". A template without the leading "$" is
  // appended to root whole.
  std::u16string out(root);
  out.append(local_template.substr(local_template.empty() || local_template[0] != u'$' ? 0 : 1));
  return out;
}

// Converts the list's date and time to seconds, and accepts only values that fit an int32, the
// type the replace list stores.
bool SecondsOf(std::uint32_t date, std::uint32_t time, std::int64_t& seconds) {
  return ListSecondsFromDateTime(date, time, seconds) && seconds >= INT32_MIN && seconds <= INT32_MAX;
}

}  // namespace

VersionEntry ReadVersionEntry(const std::uint8_t* at) noexcept {
  return VersionEntry{load_le16(at), load_le32(at + 2)};
}

// Decodes one file list record: two 80-byte names at 34 and 114, the replace and run flags at 194
// and 195, then date and time. Bytes before 34 are not read.
FileListEntry ReadFileListEntry(const std::uint8_t* at) {
  FileListEntry e;
  e.serverName = ZeroTerminated(at + 34, 80, e.serverNameTerminated);
  e.localPath = ZeroTerminated(at + 114, 80, e.localPathTerminated);
  e.replaceFlag = at[194];
  e.runAfterDownload = at[195];
  e.date = load_le32(at + 196);
  e.time = load_le32(at + 200);
  return e;
}

void BuildVersionListBody(std::uint8_t (&out)[kVersionListBody], std::int32_t qsid) noexcept {
  std::memset(out, 0, sizeof out);
  // Only the low 16 bits of qsid are sent.
  store_le16(out, static_cast<std::uint16_t>(qsid));
}

void BuildFileListBody(std::uint8_t (&out)[kFileListBody], std::int32_t qsid, std::uint32_t version,
                       std::int32_t clientType, std::uint16_t position) noexcept {
  std::memset(out, 0, sizeof out);
  // A fixed first byte, then qsid, version, client type, a zero byte, and the position: the count
  // of entries already received, from which the server continues.
  out[0] = 1;
  store_le16(out + 1, static_cast<std::uint16_t>(qsid));
  store_le32(out + 3, version);
  out[7] = static_cast<std::uint8_t>(clientType);
  out[8] = 0;
  store_le16(out + 9, position);
}

void BuildFileDataBody(std::uint8_t (&out)[kFileDataBody], const DownloadEntry& entry, std::int32_t qsid) noexcept {
  std::memset(out, 0, sizeof out);
  char name[79];
  // The name is converted with the same call CheckFileList used to accept it, into 79 bytes, so it
  // cannot reach the date at 80. A failed conversion leaves the name field zero.
  if (MultiByteFromWide(entry.serverName.c_str(), name, sizeof name, 1)) std::memcpy(out, name, std::strlen(name));
  store_le32(out + 80, entry.date);
  store_le32(out + 84, entry.time);
  store_le32(out + 88, 0);
  // offset asks the server to send from this byte. FetchOne rebuilds the body with the grown
  // offset for each repeat.
  store_le32(out + 92, entry.offset);
  store_le32(out + 96, 0xFFFFFFFFu);
  store_le16(out + 100, static_cast<std::uint16_t>(qsid));
  store_le32(out + 102, entry.reserved);
}

void BuildDescriptionBody(std::uint8_t (&out)[kDescriptionBody], std::int32_t clientType,
                          std::int32_t qsid) noexcept {
  // RequestDescription requires the reply to echo these first seven bytes: client type, marker and
  // qsid.
  std::memset(out, 0, sizeof out);
  out[0] = static_cast<std::uint8_t>(clientType);
  std::memcpy(out + 1, "dcsq", 4);
  store_le16(out + 5, static_cast<std::uint16_t>(qsid));
}

// Checks one page code of a paged answer, where a code is pages*100 + index. Unbatched, 300, 301
// and 302 are accepted in turn, and 302 is last because 302/100 == 2+1; 100 alone is last at once.
// Multiples of 101 end a batch and are accepted only when batched: 101 as a first page, or two
// past the previous page, as 202 after 200. A gap, a repeat or a wrong first page is bad.
PageSequence::Step PageSequence::Take(int page) noexcept {
  const bool batch_end = page % 101 == 0;
  bool ok;
  if (first_) {
    ok = page % 100 == 0 || (batched_ && page == 101);
  } else if (batched_ && batch_end) {
    ok = page == previous_ + 2;
  } else {
    ok = page == previous_ + 1;
  }
  if (!ok) return Step::bad;
  first_ = false;
  previous_ = page;
  if (batch_end) return batched_ ? Step::batchEnd : Step::bad;
  if (page / 100 == page % 100 + 1) return Step::last;
  return Step::next;
}

// Reads the 11-byte reply header: a 13-bit length, class, request id, function, and a signed page
// code whose negative values carry server errors such as -400 and -388.
ReplyHeader ReadReplyHeader(const std::uint8_t* h) noexcept {
  ReplyHeader r;
  r.lengthBits = static_cast<std::uint16_t>(load_le16(h + 1) & 0x1FFF);
  r.classByte = h[5];
  r.requestId = h[6];
  r.function = load_le16(h + 7);
  r.pageCode = static_cast<std::int16_t>(load_le16(h + 9));
  return r;
}

// ---------------------------------------------------------------------------
// Files

bool WriteDownloadChunk(DownloadFileObject& file, std::u16string_view path, std::uint32_t offset,
                        const void* data, std::uint32_t length, bool first) {
  using yz::plat::SharedFile;
  std::error_code ec;
  // The first chunk creates or truncates the file, then writes at offset.
  if (first) {
    file.Close();
    if (!file.File().open(path, SharedFile::kAccessWrite, 0, SharedFile::Disposition::create_always, &ec)) {
      WriteLogError(u"创建文件\"%s\"失败！(ErrorCode: %s)", path, ErrorOf(ec));
      return false;
    }
    file.SetPath(std::u16string(path));
    if (length > 0) {
      if ((offset != 0 && file.File().seek(offset, yz::plat::SeekFrom::begin, &ec) < 0) ||
          file.File().write(data, length, &ec) != static_cast<std::int64_t>(length)) {
        WriteLogError(u"写文件\"%s\"失败！(ErrorCode: %s)", path, ErrorOf(ec));
        file.Close();
        return false;
      }
    }
    return true;
  }
  // Later chunks reuse the open file when it has the same path ignoring case; otherwise the
  // existing file is reopened.
  if (!file.IsOpen() || !SamePathIgnoringCase(file.Path(), path)) {
    file.Close();
    if (file.File().open(path, SharedFile::kAccessWrite, 0, SharedFile::Disposition::open_existing, &ec))
      file.SetPath(std::u16string(path));
  }
  if (!file.IsOpen()) {
    WriteLogError(u"打开文件\"%s\"失败！(ErrorCode: %s)", path, ErrorOf(ec));
    return false;
  }
  // The file must already be exactly offset bytes long, so each chunk only extends it. After 8192
  // bytes only offset 8192 is accepted; a gap or an overlap closes the file and fails.
  const std::int64_t size = file.File().size(&ec);
  if (size != static_cast<std::int64_t>(offset)) {
    WriteLogError(u"写文件\"%s\"失败！(文件长度%lu与写入偏移量%lu不匹配！)", path,
                  static_cast<std::uint32_t>(size < 0 ? 0 : size), offset);
    file.Close();
    return false;
  }
  if ((offset != 0 && file.File().seek(offset, yz::plat::SeekFrom::begin, &ec) < 0) ||
      (length > 0 && file.File().write(data, length, &ec) != static_cast<std::int64_t>(length))) {
    WriteLogError(u"写文件\"%s\"失败！(ErrorCode: %s)", path, ErrorOf(ec));
    file.Close();
    return false;
  }
  return true;
}

// Sets a downloaded file's last write time to the list's moment. It returns false when the file
// cannot be made writable, the seconds cannot be converted, or the file cannot be opened. A failed
// time set is only reported.
bool SetFileTimeFromList(std::u16string_view path, std::int64_t seconds) {
  std::error_code ec;
  yz::plat::LocalTime local;
  if (!yz::plat::make_writable(path, &ec) || !LocalStandardFromSeconds(seconds, local)) {
    ReportError(u"设置文件\"%s\"属性失败！(ErrorCode: %s)", path, ErrorOf(ec));
    return false;
  }
  // The local standard calendar time back to UTC: the moment itself.
  const yz::plat::FileTime when = yz::plat::kFileTimeOf1970 +
                                  static_cast<yz::plat::FileTime>(seconds) * yz::plat::kFileTimeTicksPerSecond;
  const yz::plat::FileHandle h =
      yz::plat::open_file_handle(path, yz::plat::kHandleWrite, 0, yz::plat::HandleDisposition::open_existing, 0, &ec);
  if (h == yz::plat::kInvalidFileHandle) {
    ReportError(u"设置文件\"%s\"属性失败！(ErrorCode: %s)", path, ErrorOf(ec));
    return false;
  }
  if (yz::plat::set_handle_times(h, nullptr, nullptr, &when, &ec)) {
    ReportInfo(u"设置文件\"%s\"属性成功！", path);
  } else {
    ReportError(u"设置文件\"%s\"属性失败！(ErrorCode: %s)", path, ErrorOf(ec));
  }
  yz::plat::close_file_handle(h);
  return true;
}

bool VerifyDownloadedFile(std::u16string_view path, const DownloadEntry& entry) {
  using yz::plat::SharedFile;
  SharedFile f;
  // Opened with read and write sharing, so a writer that still holds the file does not block the
  // check.
  if (!f.open(path, SharedFile::kAccessRead, SharedFile::kShareRead | SharedFile::kShareWrite,
              SharedFile::Disposition::open_existing))
    return false;
  const std::int64_t size = f.size();
  f.close();
  // Fails when the size is above 32 bits or differs from the size the server announced. The time
  // is then set from the list when its date and time convert.
  if (size < 0 || size > 0xFFFFFFFFll || static_cast<std::uint32_t>(size) != entry.size) return false;
  std::int64_t seconds = 0;
  if (SecondsOf(entry.date, entry.time, seconds)) SetFileTimeFromList(path, seconds);
  return true;
}

bool WriteDescription(std::u16string_view path, const void* data, std::uint32_t length) {
  using yz::plat::SharedFile;
  SharedFile f;
  std::error_code ec;
  if (!f.open(path, SharedFile::kAccessWrite, 0, SharedFile::Disposition::create_always, &ec)) {
    WriteLogError(u"创建文件\"%s\"失败！(ErrorCode: %s)", path, ErrorOf(ec));
    return false;
  }
  if (length > 0) f.write(data, length);
  f.close();
  return true;
}

// True when the file at path should be fetched: it is missing, its times cannot be read, the
// list's date is later than the file's local standard date, or the date is the same and the list's
// time is more than one HHMMSS unit later. An empty path never needs fetching.
bool NeedsUpdate(std::u16string_view path, std::uint32_t date, std::uint32_t time) {
  if (path.empty()) return false;
  yz::plat::FileTime write = 0;
  if (!yz::plat::is_regular_file(path) || !yz::plat::get_file_times(path, nullptr, nullptr, &write)) return true;
  const std::int64_t ticks = static_cast<std::int64_t>(write - yz::plat::kFileTimeOf1970);
  std::int64_t seconds = ticks / static_cast<std::int64_t>(yz::plat::kFileTimeTicksPerSecond);
  // Rounds toward negative infinity so times before 1970 land in the right second: -1 tick gives
  // -1 second, not 0.
  if (ticks < 0 && ticks % static_cast<std::int64_t>(yz::plat::kFileTimeTicksPerSecond) != 0) --seconds;
  yz::plat::LocalTime t;
  if (!LocalStandardFromSeconds(seconds, t)) return true;
  const std::int64_t d = static_cast<std::int64_t>(date) - (t.year * 10000 + t.month * 100 + t.day);
  if (d > 0) return true;
  if (d < 0) return false;
  const std::int64_t s = static_cast<std::int64_t>(time) - (t.hour * 10000 + t.minute * 100 + t.second);
  // Times compare as HHMMSS numbers, so a list time one second after the file's still counts as
  // current.
  return s > 1;
}

// ---------------------------------------------------------------------------
// The downloader

UpdateDownloader::UpdateDownloader(UpdateConfig& config, UpdateLink& link, DownloadReporter& reporter)
    : config_(config),
      link_(link),
      reporter_(reporter),
      policy_(yz::plat::default_signature_policy()),
      payload_(new std::uint8_t[kPayloadBuffer]) {}

bool UpdateDownloader::Stopping() const { return thread_ && thread_->IsStopping(); }

std::u16string UpdateDownloader::MainFolder() const { return yz::plat::parent(config_.mainProgramPath); }

// Reads replies until one of kRequestClass with request id id arrives, and returns its payload
// length. Replies for other requests are skipped, or end the wait with kOtherReply when endOnOther
// is set. A stop also gives kOtherReply, which callers treat as an end without error.
int UpdateDownloader::ReceiveFor(std::uint8_t id, ReplyHeader& header, bool endOnOther) {
  std::uint8_t raw[11];
  for (;;) {
    if (Stopping()) return kOtherReply;
    const int n = link_.Receive(raw, payload_.get(), static_cast<std::uint32_t>(kPayloadBuffer));
    if (n == kMoreBytes) continue;
    if (n < 0) return n;
    header = ReadReplyHeader(raw);
    if (header.classByte != kRequestClass || header.requestId != id) {
      if (endOnOther) return kOtherReply;
      continue;
    }
    return n;
  }
}

// Tries the servers in configured order and keeps the first positive result. An empty server list
// returns -2700. server_ keeps the last server tried, for ReportFlowError's network message.
int UpdateDownloader::ConnectToServers() {
  int result = -2700;
  for (const auto& server : config_.servers) {
    WriteLogInfo(u"连接升级服务器(%s:%d)...", server.host, static_cast<int>(server.port));
    server_ = Format(u"%s:%d", server.host, static_cast<int>(server.port));
    char host[260];
    // A host that cannot be converted is tried as an empty name.
    if (!MultiByteFromWide(server.host, host, sizeof host, 1)) host[0] = '\0';
    result = link_.Connect(host, server.port);
    if (result > 0) {
      WriteLogInfo(u"连接升级服务器(%s:%d)成功！", server.host, static_cast<int>(server.port));
      link_.SetSendTimeout(static_cast<std::uint32_t>(config_.sendTimeout));
      link_.SetRecvTimeout(static_cast<std::uint32_t>(config_.receiveTimeout));
      break;
    }
    if (Stopping()) break;
  }
  return result;
}

// Returns 1 when the list was read or was empty, or when a stop came, so versions_ may be empty;
// errors are negative.
int UpdateDownloader::RequestVersionList() {
  versions_.clear();
  if (Stopping()) return 1;
  ReportInfo(u"从升级服务器上获取版本列表...");
  std::uint8_t body[kVersionListBody];
  BuildVersionListBody(body, config_.qsid);
  const int sent = link_.Send(kRequestClass, kVersionListId, FuncVersionList, body, sizeof body);
  if (sent < 0) {
    WriteLogError(u"请求券商%d的版本列表失败！(发送请求失败，ErrorCode: %d)", config_.qsid, sent);
    return sent;
  }
  PageSequence pages(false);
  for (;;) {
    ReplyHeader h;
    const int n = ReceiveFor(kVersionListId, h, false);
    if (n == kOtherReply) return 1;
    if (n < 0) return n;
    // The server's -400 becomes -2680, which ReportFlowError answers by scheduling a later
    // recheck.
    if (h.pageCode == -400) return -2680;
    if (h.pageCode <= 0) {
      WriteLogError(u"请求券商%d的版本列表失败！(ErrorCode: %d)", config_.qsid, static_cast<int>(h.pageCode));
      return -2679;
    }
    const PageSequence::Step step = pages.Take(h.pageCode);
    if (step == PageSequence::Step::bad) return -2681;
    // n also counts the echoed request body, so a reply holding only that body carries no entries.
    if (n <= static_cast<int>(kVersionListBody)) {
      WriteLogInfo(u"升级服务器上没有券商%d的版本列表！", config_.qsid);
      return 1;
    }
    if ((n - kVersionListBody) % kVersionEntrySize != 0) {
      WriteLogError(u"升级服务器返回的版本列表数据不正确！");
      return -2679;
    }
    for (std::size_t at = kVersionListBody; at < static_cast<std::size_t>(n); at += kVersionEntrySize)
      versions_.push_back(ReadVersionEntry(payload_.get() + at));
    if (step == PageSequence::Step::last) {
      ReportInfo(u"从升级服务器上获取到券商%d的%d个版本信息！", config_.qsid, static_cast<int>(versions_.size()));
      return 1;
    }
  }
}

// Every entry must name a file below the root, once, within the field limits.
int UpdateDownloader::CheckFileList() {
  // Folded names: a hostile list of 65535 entries is checked in one pass.
  std::unordered_set<std::u16string> seen;
  seen.reserve(files_.size());
  for (const auto& e : files_) {
    const std::u16string local = e.localPathTerminated ? Wide(e.localPath, 80) : std::u16string();
    const std::u16string server = e.serverNameTerminated ? Wide(e.serverName, 192) : std::u16string();
    char oem[79];
    std::int64_t seconds = 0;
    // The server name must also convert into the 79 bytes BuildFileDataBody holds, and the date
    // and time must fit the replace list.
    bool ok = IsSafeLocalTemplate(local) && !server.empty() && MultiByteFromWide(server.c_str(), oem, sizeof oem, 1) &&
              SecondsOf(e.date, e.time, seconds);
    if (ok && !seen.insert(FoldedPath(local)).second) ok = false;
    if (!ok) {
      std::u16string shown = local;
      // An unconvertible local path is logged as the hex of its raw bytes.
      if (shown.empty()) {
        for (unsigned char c : e.localPath) shown += Format(u"%02X", static_cast<unsigned>(c));
      }
      WriteLogError(u"升级服务器返回的文件列表项不合法！(文件\"%s\"，本地路径\"%s\"，日期%lu，时间%lu)", server, shown,
                    e.date, e.time);
      files_.clear();
      return -2679;
    }
  }
  return 1;
}

int UpdateDownloader::RequestFileList() {
  files_.clear();
  // Without versions there is nothing to ask for. Below, the first version entry for this qsid is
  // the one used.
  if (versions_.empty() || Stopping()) return 1;
  ReportInfo(u"从升级服务器上获取文件列表...");
  const VersionEntry* version = nullptr;
  for (const auto& v : versions_) {
    if (static_cast<std::int32_t>(v.brokerNumber) == config_.qsid) {
      version = &v;
      break;
    }
  }
  if (!version) {
    ReportInfo(u"没有找到对应的版本列表!(券商%d，类型%d，版本%lu)", config_.qsid, config_.clientType, 0u);
    return 1;
  }
  const std::uint32_t ver = version->version;
  std::uint8_t body[kFileListBody];
  // Each request carries the count of entries received so far, as the position the server
  // continues from.
  auto send = [&](std::uint16_t position) {
    BuildFileListBody(body, config_.qsid, ver, config_.clientType, position);
    const int sent = link_.Send(kRequestClass, kFileListId, FuncFileList, body, sizeof body);
    if (sent < 0)
      WriteLogError(u"请求券商%d类型%d版本%lu的文件列表(pos: %d)失败！(发送请求失败，ErrorCode: %d)", config_.qsid,
                    config_.clientType, ver, static_cast<int>(position), sent);
    return sent;
  };
  if (const int sent = send(0); sent < 0) return sent;
  bool complete = false;
  auto receive = [&]() -> int {
    PageSequence pages(true);
    std::size_t at_request = 0;
    for (;;) {
      ReplyHeader h;
      const int n = ReceiveFor(kFileListId, h, false);
      if (n == kOtherReply) return 1;
      if (n < 0) return n;
      if (h.pageCode == -400) return -2680;
      if (h.pageCode <= 0) {
        WriteLogError(u"请求券商%d类型%d版本%lu的文件表失败！(ErrorCode: %d)", config_.qsid,
                      config_.clientType, ver, static_cast<int>(h.pageCode));
        return -2679;
      }
      const PageSequence::Step step = pages.Take(h.pageCode);
      if (step == PageSequence::Step::bad) return -2681;
      if (n <= static_cast<int>(kFileListBody)) {
        WriteLogInfo(u"升级服务器上没有券商%d类型%d版本%lu的文件列表！", config_.qsid, config_.clientType,
                     ver);
        return 1;
      }
      if ((n - kFileListBody) % kFileListEntrySize != 0) {
        WriteLogError(u"升级服务器返回的文件列表数据不正确！");
        return -2679;
      }
      for (std::size_t at = kFileListBody; at < static_cast<std::size_t>(n); at += kFileListEntrySize)
        files_.push_back(ReadFileListEntry(payload_.get() + at));
      // Checked on every page, so a long answer stops once it passes 65535 entries, the most the
      // 16-bit position can express.
      if (files_.size() > kMaxFileListEntries) {
        WriteLogError(u"升级服务器返回的文件列表数据不正确！");
        files_.clear();
        return -2679;
      }
      if (step == PageSequence::Step::last) {
        complete = true;
        return 1;
      }
      if (step == PageSequence::Step::batchEnd) {
        if (files_.size() == at_request) return -2681;  // a batch that brought nothing
        at_request = files_.size();
        // The next batch is asked for from the new count, and the page sequence is restarted for
        // its answer.
        if (const int sent = send(static_cast<std::uint16_t>(files_.size())); sent < 0) return sent;
        pages.Restart();
      }
    }
  };
  // However the answer ended (its last page, an empty page after a batch,
  // a stop), the entries are checked as one list before any is used: each
  // is joined to the install and staging folders.  A failed answer keeps
  // none.
  const int result = receive();
  if (result < 0) {
    files_.clear();
    return result;
  }
  if (!files_.empty()) {
    if (const int checked = CheckFileList(); checked < 0) return checked;
  }
  if (complete) WriteLogInfo(u"从升级服务器上获取文件列表成功！共有%d个文件", static_cast<int>(files_.size()));
  return result;
}

// Sends a heartbeat only when more than 30 s have passed since the last one. The time is reset
// even when the heartbeat fails.
int UpdateDownloader::KeepAliveDue() {
  if (yz::plat::ticks_since(last_keep_alive_) <= kKeepAliveMs) return 1;
  const int r = KeepAlive();
  last_keep_alive_ = yz::plat::tick_count();
  return r;
}

// Waits for the heartbeat's echo, an empty reply with class and id 0, discarding other replies.
// More than 15 s gives -2696, and a stop returns the send result.
int UpdateDownloader::KeepAlive() {
  const int sent = link_.SendKeepAlive();
  if (sent < 0) return sent;
  const std::uint32_t start = yz::plat::tick_count();
  std::uint8_t raw[11];
  while (!Stopping()) {
    const int n = link_.Receive(raw, payload_.get(), static_cast<std::uint32_t>(kPayloadBuffer));
    if (n == kMoreBytes) continue;
    if (n < 0) return n;
    const ReplyHeader h = ReadReplyHeader(raw);
    if (h.classByte == 0 && h.requestId == 0 && n == 0) return 1;
    if (yz::plat::ticks_since(start) > kHeartbeatWaitMs) return -2696;
  }
  return sent;
}

// Decides whether files staged by an earlier run are stale. Returns 1 when ReadReplaceList finds
// nothing staged. If some list entry is newer than both its staged copy and its installed copy,
// the staged files, Replace.lst and Descript.txt are removed and the folders are recreated.
// Otherwise -2677 ends the chain as already downloaded.
int UpdateDownloader::CheckDownloadedFiles() {
  std::vector<ReplaceEntry> staged;
  if (ReadReplaceList(config_, staged) == 0) return 1;
  ReportInfo(u"检查本地已下载的升级文件...");
  last_keep_alive_ = yz::plat::tick_count();
  const std::u16string download = config_.updateFolder + u"\\Download";
  const std::u16string main = MainFolder();
  const int count = static_cast<int>(files_.size());
  bool newer = false;
  for (int i = 0; i < count; ++i) {
    if (Stopping()) return 1;
    SetProgress(count, i, u"校验文件", u"正在校验已下载的升级文件");
    if (const int r = KeepAliveDue(); r < 0) return r;
    const FileListEntry& e = files_[static_cast<std::size_t>(i)];
    const std::u16string local = Wide(e.localPath, 80);
    // Both copies must be older; a file already installed or staged at the list's time does not
    // count as newer.
    if (NeedsUpdate(Resolve(local, download), e.date, e.time) && NeedsUpdate(Resolve(local, main), e.date, e.time)) {
      newer = true;
      break;
    }
  }
  if (!newer) return -2677;
  ReportInfo(u"服务器上的升级文件比本地已下载的新，删除本地已下载的旧升级文件！");
  // An apply that did not end is undone first; Backup stays when that
  // fails: it holds the originals the next apply must put back.
  RecoverInterruptedApply(config_);
  // Only what the list staged: any other file of the folder is its user's.
  for (const auto& e : staged) {
    std::u16string rel = e.path;
    // Replace-list paths may use either slash; the removal works with backslashes.
    std::replace(rel.begin(), rel.end(), u'/', u'\\');
    RemoveStaged(download + u"\\" + rel, download);
  }
  RemoveStaged(config_.updateFolder + u"\\Replace.lst", config_.updateFolder);
  RemoveStaged(config_.updateFolder + u"\\Descript.txt", config_.updateFolder);
  if (!MakeFolder(config_.updateFolder) || !MakeFolder(download)) return -1;
  return 1;
}

// Fills downloads_ with each list entry whose installed file is missing or older, resolving "$" to
// the main program's folder.
int UpdateDownloader::CheckLocalFiles() {
  downloads_.clear();
  if (files_.empty()) return 1;
  ReportInfo(u"检查本地需要更新的文件...");
  last_keep_alive_ = yz::plat::tick_count();
  const std::u16string main = MainFolder();
  const int count = static_cast<int>(files_.size());
  int visited = 0;
  for (; visited < count; ++visited) {
    if (Stopping()) return 1;
    SetProgress(count, visited, u"校验文件", u"正在校验本地文件");
    if (const int r = KeepAliveDue(); r < 0) return r;
    const FileListEntry& e = files_[static_cast<std::size_t>(visited)];
    DownloadEntry d;
    d.localPath = Wide(e.localPath, 80);
    const std::u16string path = Resolve(d.localPath, main);
    if (!NeedsUpdate(path, e.date, e.time)) continue;
    d.serverName = Wide(e.serverName, 192);
    d.date = e.date;
    d.time = e.time;
    d.replaceFlag = e.replaceFlag;
    d.runAfterDownload = e.runAfterDownload;
    downloads_.push_back(std::move(d));
    WriteLogInfo(u"需要更新文件：%s", path);
  }
  // Reported once more after the loop so the progress reaches the full count.
  SetProgress(count, visited, u"校验文件", u"正在校验本地文件");
  WriteLogInfo(u"本地文件校验完毕！有%d个文件需要更新", static_cast<int>(downloads_.size()));
  return 1;
}

// Runs a downloaded file only when its signature passes policy_. A file that fails the check or
// cannot be opened is deleted and marked refused_, so SaveReplaceList leaves it out.
void UpdateDownloader::RunDownloaded(DownloadEntry& entry, const std::u16string& path) {
  // Held open without write or delete sharing from the check to the end of
  // the run, so the bytes that passed are the bytes that run.
  yz::plat::SharedFile hold;
  const bool held = hold.open(path, yz::plat::SharedFile::kAccessRead, yz::plat::SharedFile::kShareRead,
                              yz::plat::SharedFile::Disposition::open_existing);
  const yz::plat::SignatureResult check = held ? yz::plat::verify_signature(path, policy_) : yz::plat::SignatureResult{};
  if (!check.ok()) {
    WriteLogError(u"文件\"%s\"签名校验失败，不执行也不安装！(%s)", path,
                  Wide(check.reason.empty() ? std::string("unreadable") : check.reason, 1024));
    SetStatusLine(u"文件\"%s\"签名校验失败，不执行也不安装！", path);
    hold.close();
    DeleteFolderTree(path);
    entry.refused_ = true;
    return;
  }
  const std::u16string native = yz::plat::to_native(path);
  // Runs from the main program's folder. The hold is closed by its destructor when this returns
  // after the run.
  RunAndWait(native.c_str(), yz::plat::to_native(MainFolder()), false, true);
}

// Downloads one entry into its staging path under Download, page by page, with repeat requests
// that resume at entry.offset. Returns 1 when complete or stopped, -1 for local failures, and the
// flow codes for server ones. Bad reply data removes whatever was staged.
int UpdateDownloader::FetchOne(DownloadEntry& entry, DownloadFileObject& file) {
  const std::u16string staging = Resolve(entry.localPath, config_.updateFolder + u"\\Download");
  WriteLogInfo(u"--------------------------------");
  WriteLogDebug(u"下载文件\"%s\"... offset=0", entry.serverName);
  std::uint8_t body[kFileDataBody];
  BuildFileDataBody(body, entry, config_.qsid);
  int sent = link_.Send(kRequestClass, kFileDataId, FuncFileData, body, sizeof body);
  if (sent < 0) {
    WriteLogError(u"下载文件\"%s\"失败！(发送请求失败，ErrorCode: %d)", entry.serverName, sent);
    return sent;
  }
  auto again = [&]() {
    BuildFileDataBody(body, entry, config_.qsid);
    const int r = link_.Send(kRequestClass, kFileDataId, FuncFileData, body, sizeof body);
    if (r < 0)
      WriteLogError(u">>>> 继续下载文件\"%s\"失败！offset=%lu (发送请求失败，ErrorCode: %d)", entry.serverName,
                    entry.offset, r);
    return r;
  };
  PageSequence pages(true);
  bool first = true;
  std::uint64_t at_request = 0;
  const std::u16string folder = yz::plat::parent(staging);
  // Bad reply data for this file: nothing of it stays staged.
  auto bad_data = [&]() {
    file.Close();
    if (yz::plat::exists(staging)) yz::plat::remove_file(staging);
    return -2679;
  };
  for (;;) {
    ReplyHeader h;
    const int n = ReceiveFor(kFileDataId, h, false);
    if (n == kOtherReply) return 1;
    if (n < 0) return n;
    // -388 announces an empty file: an empty staging file is created and checked against the
    // list's size.
    if (h.pageCode == -388) {
      if (!MakeFolder(folder)) return -1;
      if (!WriteDownloadChunk(file, staging, 0, nullptr, 0, true)) {
        if (yz::plat::exists(staging)) yz::plat::remove_file(staging);
        return -1;
      }
      file.Close();
      WriteLogWarning(u"下载的文件\"%s\"内容为空！", staging);
      if (!VerifyDownloadedFile(staging, entry)) return -1;
      return 1;
    }
    if (h.pageCode == -400) return -2680;
    if (h.pageCode < 0) {
      WriteLogError(u"下载文件\"%s\"失败！(ErrorCode: %d)", entry.serverName, static_cast<int>(h.pageCode));
      return -2679;
    }
    const PageSequence::Step step = pages.Take(h.pageCode);
    if (step == PageSequence::Step::bad) return -2681;
    if (n < static_cast<int>(kFileDataBody)) {
      WriteLogError(u"升级服务器返回文件\"%s\"内容出错！", entry.serverName);
      return bad_data();
    }
    // The reply echoes the request body; its size and offset words give the file's length and
    // where this page's data begins.
    const std::uint32_t reply_size = load_le32(payload_.get() + 88);
    const std::uint32_t reply_offset = load_le32(payload_.get() + 92);
    const std::uint32_t length = static_cast<std::uint32_t>(n) - static_cast<std::uint32_t>(kFileDataBody);
    if (first) {
      // The entry must be fresh, with size and offset still zero.
      if (entry.size != 0 || entry.offset != 0) {
        WriteLogError(u"下载文件\"%s\"出错！变量初值错误！", entry.serverName);
        return -1;
      }
      if (reply_offset != 0) {
        WriteLogError(u"下载文件\"%s\"出错！服务器返回参数错误！", entry.serverName);
        return bad_data();
      }
      // The size from the first page is taken as the file's size and checked against free space
      // before anything is written.
      entry.size = reply_size;
      if (!Fits(entry)) return -1;
    } else {
      if (reply_size != entry.size) {
        WriteLogError(u"下载文件\"%s\"出错！文件长度不匹配！(local:%lu, remote:%lu)", entry.serverName, entry.size,
                      reply_size);
        return bad_data();
      }
      // Each page goes on where the bytes so far end: data at another
      // offset would land in the file where it does not belong.
      if (reply_offset != entry.offset) {
        WriteLogError(u"下载文件\"%s\"出错！服务器返回参数错误！", entry.serverName);
        return bad_data();
      }
    }
    // Computed in 64 bits so offset plus length cannot wrap. Offset 4000 with length 200 into a
    // 4096-byte file is refused.
    const std::uint64_t end = static_cast<std::uint64_t>(entry.offset) + length;
    if (end > entry.size) {
      WriteLogError(u"下载文件\"%s\"出错！传输长度超过文件长度！(total:%lu, received:%llu)", entry.serverName, entry.size,
                    end);
      return bad_data();
    }
    if (!MakeFolder(folder)) return -1;
    if (!WriteDownloadChunk(file, staging, entry.offset, payload_.get() + kFileDataBody, length, first)) {
      // A failed write (a full disk) keeps nothing of the file.
      file.Close();
      if (yz::plat::exists(staging)) yz::plat::remove_file(staging);
      return -1;
    }
    first = false;
    entry.offset += length;
    entry.received += length;
    WriteLogDebug(u"下载文件\"%s\" size=%lu, received=%lu", entry.serverName, entry.size, entry.received);
    // Done only on the answer's last page with every byte present. A last page short of the size
    // asks again from the offset reached.
    if (step == PageSequence::Step::last && entry.received >= entry.size) {
      file.Close();
      if (!VerifyDownloadedFile(staging, entry)) return -1;
      WriteLogInfo(u"文件\"%s\"下载完成！size=%lu", entry.serverName, entry.size);
      if (entry.runAfterDownload) RunDownloaded(entry, staging);
      return 1;
    }
    if (step == PageSequence::Step::last || step == PageSequence::Step::batchEnd) {
      // Each repeat must have brought bytes, or the answer would never end.
      if (entry.offset == at_request) return -2681;
      at_request = entry.offset;
      if ((sent = again()) < 0) return sent;
      pages.Restart();
    }
  }
}

// Accepts the file when its size plus the margin DownloadSpaceNeeded adds fits the update folder's
// free space, or when the free space is unknown (negative). free_space_, when set, replaces the
// platform query.
bool UpdateDownloader::Fits(const DownloadEntry& entry) {
  // The bytes of the files before this one are on the disk already, so the
  // list's sum is checked one announced size at a time.
  const std::int64_t size = entry.size;
  const std::int64_t margin = DownloadSpaceNeeded(size) - size;
  const std::int64_t free =
      free_space_ ? free_space_(config_.updateFolder) : yz::plat::free_space(config_.updateFolder);
  if (free < 0 || size + margin <= free) return true;
  ReportError(u"下载文件\"%s\"失败！磁盘空间不足！(文件大小:%lld, 可用空间:%lld, 需保留:%lld)", entry.serverName,
              size, free, margin);
  return false;
}

int UpdateDownloader::DownloadFiles() {
  if (Stopping()) return 1;
  if (downloads_.empty()) {
    ReportInfo(u"没有需要更新的文件！");
    return 1;
  }
  ReportInfo(u"从升级服务器下载更新文件...");
  // One file object serves every entry; WriteDownloadChunk closes it before each new file's first
  // chunk.
  DownloadFileObject file;
  const int n = static_cast<int>(downloads_.size());
  for (int i = 0; i < n; ++i) {
    if (Stopping()) return 1;
    SetProgress(n, i, u"云舟升级", u"正在下载更新文件");
    const int r = FetchOne(downloads_[static_cast<std::size_t>(i)], file);
    if (r < 0) return r;
  }
  SetProgress(n, n, u"云舟升级", u"正在下载更新文件");
  return 1;
}

// Writes Replace.lst for entries that were fully received, not refused, and whose time converts.
// Paths are made relative by dropping "$\", and a written list sets askUpdate.
int UpdateDownloader::SaveReplaceList() {
  if (downloads_.empty()) return 1;
  ReportInfo(u"保存已下载的文件列表...");
  const std::u16string path = config_.updateFolder + u"\\Replace.lst";
  last_keep_alive_ = yz::plat::tick_count();
  // The list starts with the UTF-16 little-endian byte order mark.
  std::string bytes("\xFF\xFE", 2);
  for (const auto& d : downloads_) {
    if (Stopping()) return 1;
    if (const int r = KeepAliveDue(); r < 0) return r;
    // Partly received or refused files are not offered for replacement.
    if (d.refused_ || d.received != d.size) continue;
    std::int64_t seconds = 0;
    if (!SecondsOf(d.date, d.time, seconds)) continue;
    std::u16string_view rel(d.localPath);
    if (rel.starts_with(u"$\\")) rel.remove_prefix(2);
    AppendReplaceLine(bytes, rel, static_cast<std::int32_t>(seconds), d.replaceFlag ? 1 : 0);
  }
  // Every entry refused after its download: no list, nothing to offer.
  if (bytes.size() == 2) return 1;
  unsigned long error = 0;
  if (!WriteListFile(path, bytes, error)) {
    WriteLogError(u"保存已下载的文件列表\"%s\"失败！(打开文件失败, ErrorCode: %lu)", path, error);
    return -1;
  }
  config_.askUpdate = true;
  return 1;
}

// Fetches the one-page upgrade description into Descript.txt. A server error or an empty answer is
// logged and still returns 1, so the run does not fail because of it.
int UpdateDownloader::RequestDescription() {
  if (downloads_.empty() || Stopping()) return 1;
  ReportInfo(u"从升级服务器下载升级描述文件...");
  std::uint8_t body[kDescriptionBody];
  BuildDescriptionBody(body, config_.clientType, config_.qsid);
  const int sent = link_.Send(kRequestClass, kDescriptionId, FuncDescription, body, sizeof body);
  if (sent < 0) {
    WriteLogError(u"请求券商%d的升级描述失败！(发送请求失败，ErrorCode: %d)", config_.qsid, sent);
    return sent;
  }
  ReplyHeader h;
  // With endOnOther, any other reply ends the wait as if stopped.
  const int n = ReceiveFor(kDescriptionId, h, true);
  if (n == kOtherReply) return 1;
  if (n < 0) return n;
  if (h.pageCode == -400) return -2680;
  if (h.pageCode <= 0) {
    WriteLogError(u"请求券商%d的升级描述失败！(ErrorCode: %d)", config_.qsid, static_cast<int>(h.pageCode));
    return 1;
  }
  // The description must arrive as a single page, code 100.
  if (h.pageCode != 100) return -2681;
  if (n <= static_cast<int>(kDescriptionBody)) {
    WriteLogInfo(u"请求券商%d的升级描述失败！", config_.qsid);
    return 1;
  }
  if (std::memcmp(payload_.get(), body, 7) != 0) {
    WriteLogError(u"请求券商%d的升级描述失败！(服务器返回数据出错)", config_.qsid);
    return -2679;
  }
  WriteDescription(config_.updateFolder + u"\\Descript.txt", payload_.get() + kDescriptionBody,
                   static_cast<std::uint32_t>(n) - static_cast<std::uint32_t>(kDescriptionBody));
  return 1;
}

namespace {

struct FlowMessage {
  int code;
  const char16_t* text;
};
// Texts for the flow codes. Codes not listed here are reported as internal errors.
constexpr FlowMessage kFlowMessages[] = {
    {-2700, u"网络错误！"},
    {-2698, u"连接服务器超时！"},
    {-2697, u"发送数据超时！"},
    {-2696, u"接收数据超时！"},
    {-2695, u"请求超时！"},
    {-2694, u"套接字已被关闭！"},
    {-2693, u"网络数据包错误！"},
    {-2692, u"压缩网络数据失败！"},
    {-2691, u"解压网络数据失败！"},
    {-2689, u"向代理服务器发送请求失败！"},
    {-2688, u"向代理服务器发送认证信息失败！(用户名或密码为空)"},
    {-2687, u"代理服务器认证失败！(未知认证类型)"},
    {-2686, u"代理服务器认证失败！"},
    {-2685, u"无法登录代理服务器！"},
    {-2684, u"等待代理服务器回应出错！"},
    {-2683, u"代理服务器超时！"},
    {-2682, u"服务器已关闭连接！"},
    {-2681, u"服务器返回数据帧号错误！"},
    {-2679, u"升级服务器返回错误！"},
    {-2678, u"连接代理服务器失败！(请检查代理设置是否正确，网络是否正常)"},
    {-2677, u"不需要下载升级文件！(最新的升级文件已经下载到本地)"},
};

// Names of the socket errors a user meets most (Winsock numbering).
const char16_t* SocketErrorName(int error) {
  switch (error) {
    case 10013: return u"没有权限";
    case 10050: return u"网络已断开";
    case 10051: return u"网络不可达";
    case 10053: return u"连接被中止";
    case 10054: return u"连接被对方重置";
    case 10060: return u"连接超时";
    case 10061: return u"连接被拒绝";
    case 10064: return u"主机已关闭";
    case 10065: return u"主机不可达";
    case 11001: return u"找不到主机";
    case 11002: return u"暂时无法解析主机名";
    case 11003: return u"域名解析失败";
    case 11004: return u"主机名没有地址";
    default: return nullptr;
  }
}

}  // namespace

// -2700 names the server and the link's last error. -2680 shows the initializing state and
// restarts the recheck timer after intervalMinutes minutes (5 gives 300000 ms). Listed codes are
// logged and shown, and any other code is reported as an internal error.
void UpdateDownloader::ReportFlowError(int code) {
  if (code == -2700) {
    // Which server, and what the system said.
    const int error = link_.LastError();
    std::u16string cause = error ? Format(u"ErrorCode: %d", error) : std::u16string(u"原因不明");
    if (const char16_t* name = SocketErrorName(error)) cause += Format(u", %s", name);
    ReportError(u"网络错误！(升级服务器%s，%s)", server_.empty() ? std::u16string(u"无") : server_, cause);
    return;
  }
  if (code == -2680) {
    SetProgress(-1, -1, u"下载文件", u"服务器正在初始化");
    ReportError(u"服务器正在初始化！过%d分钟后重连...", config_.intervalMinutes);
    reporter_.RestartRecheckTimer(static_cast<std::uint32_t>(config_.intervalMinutes) * 60000u);
    return;
  }
  for (const auto& m : kFlowMessages) {
    if (m.code != code) continue;
    // -2677 is logged at level 2, every other listed code at level 3.
    WriteLog(code == -2677 ? 2 : 3, m.text);
    SetStatusLine(m.text);
    return;
  }
  ReportError(u"升级程序内部错误！(ErrorCode: %d)", code);
}

int UpdateDownloader::Run() {
  link_.SetConnectTimeout(static_cast<std::uint32_t>(config_.connectTimeout));
  const int kind = config_.proxy.type();
  if (kind != 0) {
    // The proxy address is converted from code page 936 only for the log line, and trimmed at its
    // zero.
    std::u16string address(260, u'\0');
    if (!WideFromMultiByte(config_.proxy.address(), address.data(), 260, 936)) address.clear();
    address.resize(std::char_traits<char16_t>::length(address.c_str()));
    WriteLogInfo(u"设置代理服务器(type:%d，%s:%d)", kind, address, config_.proxy.port());
    link_.SetProxy(config_.proxy);
  }
  int result = ConnectToServers();
  if (result < 0) {
    ReportFlowError(result);
  } else {
    using StepFn = int (UpdateDownloader::*)();
    // Order matters: each step reads what the one before it filled.
    static constexpr StepFn kSteps[] = {
        &UpdateDownloader::RequestVersionList, &UpdateDownloader::RequestFileList,
        &UpdateDownloader::CheckDownloadedFiles, &UpdateDownloader::CheckLocalFiles,
        &UpdateDownloader::DownloadFiles,       &UpdateDownloader::SaveReplaceList,
        &UpdateDownloader::RequestDescription};
    for (StepFn step : kSteps) {
      if (Stopping()) break;
      result = (this->*step)();
      if (result < 0) {
        ReportFlowError(result);
        break;
      }
    }
  }
  // -2680 posts update state 4. -2677 and success both post DownloadEnded, and any other failure
  // posts DownloadFailed.
  if (result == -2680) {
    reporter_.PostUpdateState(4);
  } else if (result == -2677) {
    reporter_.PostDownloadResult(DownloadEnded);
  } else if (result < 0) {
    reporter_.PostDownloadResult(DownloadFailed);
  } else {
    reporter_.PostDownloadResult(DownloadEnded);
  }
  return result;
}

// Thread entry, where user_data is the downloader. A null pointer does nothing, and the result is
// always 0 because the outcome goes through the reporter.
std::int32_t DownloadFlow(void* user_data) {
  if (auto* d = static_cast<UpdateDownloader*>(user_data)) d->Run();
  return 0;
}

}  // namespace yz::upd
