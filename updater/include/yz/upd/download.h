// The download flow and its four update-server requests: the version list
// (902), the file list (900), file data (901) and the release notes (905);
// the checks of what is staged and installed, the keep-alive during long
// local work, Replace.lst after a download, and the report of every failure.
//
// Threads.  An UpdateDownloader runs on the download thread "升级下载" from
// DownloadFlow to its single report; its link and its three lists belong to
// that thread meanwhile.  The dialog thread closes the link first (so that a
// blocked send or receive returns), then stops the thread, and only then
// touches the lists.  The reporter is called on the download thread and must
// only post (messages, a timer restart through the window handle).
//
// Ownership: the downloader keeps references to the configuration, the link
// and the reporter it was built with; the caller keeps them alive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "yz/platform/share_file.h"
#include "yz/platform/signature.h"

namespace yz::upd {

struct UpdateConfig;
class UpdateProxyConfig;
class YZThread;

// Function codes, request ids and the class byte of the four requests.
inline constexpr std::uint8_t kRequestClass = 9;
inline constexpr std::uint16_t FuncFileList = 900;
inline constexpr std::uint16_t FuncFileData = 901;
inline constexpr std::uint16_t FuncVersionList = 902;
inline constexpr std::uint16_t FuncDescription = 905;
inline constexpr std::uint8_t kFileListId = 0, kFileDataId = 1, kVersionListId = 2, kDescriptionId = 5;
inline constexpr std::size_t kVersionListBody = 16, kFileListBody = 13, kFileDataBody = 106,
                             kDescriptionBody = 20;
inline constexpr std::size_t kMaxReplyBody = 8181;

// Messages of the flow's report (the dialog's WM_DOWNLOAD_RESULT codes).
inline constexpr int DownloadStart = 0, DownloadAbort = 2, DownloadFailed = 3, DownloadEnded = 4;

struct VersionEntry {
  std::uint16_t brokerNumber = 0;
  std::uint32_t version = 0;
};
inline constexpr std::size_t kVersionEntrySize = 6;
VersionEntry ReadVersionEntry(const std::uint8_t* at) noexcept;

// The fields the updater reads of a 349-byte file-list record; the two names
// are the GBK bytes up to their zero (hasZero false when the 80 bytes hold none).
struct FileListEntry {
  std::string serverName;
  std::string localPath;
  bool serverNameTerminated = false;
  bool localPathTerminated = false;
  std::uint8_t replaceFlag = 0;
  std::uint8_t runAfterDownload = 0;
  std::uint32_t date = 0;
  std::uint32_t time = 0;
};
inline constexpr std::size_t kFileListEntrySize = 349;
FileListEntry ReadFileListEntry(const std::uint8_t* at);

struct DownloadEntry {
  std::u16string localPath;
  std::u16string serverName;
  std::uint32_t date = 0;
  std::uint32_t time = 0;
  std::uint32_t size = 0;
  std::uint32_t offset = 0;
  std::uint32_t received = 0;
  std::uint32_t reserved = 0;
  std::uint8_t replaceFlag = 0;
  std::uint8_t runAfterDownload = 0;
  // Set when the file was refused after its download (signature): it is
  // then neither run nor listed in Replace.lst.
  bool refused_ = false;
};

// Request bodies, little-endian, by offset.
void BuildVersionListBody(std::uint8_t (&out)[kVersionListBody], std::int32_t qsid) noexcept;
void BuildFileListBody(std::uint8_t (&out)[kFileListBody], std::int32_t qsid, std::uint32_t version,
                       std::int32_t clientType, std::uint16_t position) noexcept;
void BuildFileDataBody(std::uint8_t (&out)[kFileDataBody], const DownloadEntry& entry, std::int32_t qsid) noexcept;
void BuildDescriptionBody(std::uint8_t (&out)[kDescriptionBody], std::int32_t clientType,
                          std::int32_t qsid) noexcept;

// The page rule of a paged answer.
class PageSequence {
 public:
  enum class Step { next, last, batchEnd, bad };
  // batched: 900 and 901 (batches and the first page 101); 902 is not.
  explicit PageSequence(bool batched) noexcept : batched_(batched) {}
  // After every (re)sent request the first-page rule applies again.
  void Restart() noexcept { first_ = true; }
  Step Take(int page) noexcept;

 private:
  bool batched_;
  bool first_ = true;
  int previous_ = 0;
};

// The reply header fields the requests read (11 bytes, by offset).
struct ReplyHeader {
  std::uint8_t classByte = 0;
  std::uint8_t requestId = 0;
  std::uint16_t function = 0;
  std::int16_t pageCode = 0;
  std::uint16_t lengthBits = 0;
};
ReplyHeader ReadReplyHeader(const std::uint8_t* header) noexcept;

// The update-server connection as the flow uses it: the operations of the
// updater's connection object, with its result codes (-2699 more bytes
// needed, -2682 closed, -2696 receive time-out ...).
class UpdateLink {
 public:
  virtual ~UpdateLink() = default;
  virtual void SetConnectTimeout(std::uint32_t ms) = 0;
  virtual void SetProxy(const UpdateProxyConfig& proxy) = 0;
  // A positive value when connected.
  virtual int Connect(const char* host, int port) = 0;
  virtual void SetSendTimeout(std::uint32_t ms) = 0;
  virtual void SetRecvTimeout(std::uint32_t ms) = 0;
  // Sends one request (page code 100, no compression); bytes sent or a negative code.
  virtual int Send(std::uint8_t classByte, std::uint8_t requestId, std::uint16_t function,
                   const void* body, std::uint16_t length) = 0;
  virtual int SendKeepAlive() = 0;
  // One reply: its 11 decoded header bytes and payload; the payload length
  // or a negative code.
  virtual int Receive(std::uint8_t (&header)[11], void* payload, std::uint32_t capacity) = 0;
  virtual void Close() = 0;
  // The system's error number behind the last failure, 0 when unknown.
  virtual int LastError() const { return 0; }
};

// What the flow tells the dialog; called on the download thread.
class DownloadReporter {
 public:
  virtual ~DownloadReporter() = default;
  virtual void PostUpdateState(int state) = 0;    // WM_UPDATE_STATE
  virtual void PostDownloadResult(int code) = 0;  // WM_DOWNLOAD_RESULT
  virtual void RestartRecheckTimer(std::uint32_t ms) = 0;  // RECHECK_TIMER, one shot
};

// The file object of DownloadFiles: one file open from its first piece to its last.
class DownloadFileObject {
 public:
  bool IsOpen() const noexcept { return file_.is_open(); }
  const std::u16string& Path() const noexcept { return path_; }
  void Close() noexcept {
    file_.close();
    path_.clear();
  }
  yz::plat::SharedFile& File() noexcept { return file_; }
  void SetPath(std::u16string path) { path_ = std::move(path); }

 private:
  yz::plat::SharedFile file_;
  std::u16string path_;
};

// The free bytes a file of the announced size needs to be downloaded: the
// size and a margin of a twentieth of it.
constexpr std::int64_t DownloadSpaceNeeded(std::int64_t size) noexcept { return size + size / 20; }

bool WriteDownloadChunk(DownloadFileObject& file, std::u16string_view path, std::uint32_t offset,
                        const void* data, std::uint32_t length, bool first);
bool VerifyDownloadedFile(std::u16string_view path, const DownloadEntry& entry);
bool SetFileTimeFromList(std::u16string_view path, std::int64_t seconds);
bool WriteDescription(std::u16string_view path, const void* data, std::uint32_t length);
// True when the server's date and time are newer than the file's (by more
// than one second of the decimal HHMMSS difference), or the file cannot be
// examined.
bool NeedsUpdate(std::u16string_view path, std::uint32_t date, std::uint32_t time);

class UpdateDownloader {
 public:
  UpdateDownloader(UpdateConfig& config, UpdateLink& link, DownloadReporter& reporter);
  virtual ~UpdateDownloader() = default;
  UpdateDownloader(const UpdateDownloader&) = delete;
  UpdateDownloader& operator=(const UpdateDownloader&) = delete;

  // The thread whose stop ends every step (null: none).
  void SetDownloadThread(const YZThread* thread) noexcept { thread_ = thread; }
  // Who may be run after its download (default: the build's policy).
  void SetSignaturePolicy(const yz::plat::SignaturePolicy& policy) { policy_ = policy; }
  // The free bytes of the file system holding a folder (default: the
  // platform's; -1 when unknown).  A file whose announced size with a margin
  // does not fit is refused before its data is written.
  using FreeSpaceQuery = std::function<std::int64_t(std::u16string_view folder)>;
  void SetFreeSpaceQuery(FreeSpaceQuery query) { free_space_ = std::move(query); }

  // The seven steps after a connection and the report; the final result.
  int Run();
  int ConnectToServers();
  int RequestVersionList();
  int RequestFileList();
  int CheckDownloadedFiles();
  int CheckLocalFiles();
  int DownloadFiles();
  int SaveReplaceList();
  int RequestDescription();
  int KeepAlive();
  void ReportFlowError(int code);

  const std::vector<VersionEntry>& VersionList() const noexcept { return versions_; }
  const std::vector<FileListEntry>& FileList() const noexcept { return files_; }
  const std::vector<DownloadEntry>& DownloadList() const noexcept { return downloads_; }

 private:
  bool Stopping() const;
  // Receives the next reply of (classByte, id): its payload length, a
  // negative code, or kOtherReply when endOnOther and another one came.
  static constexpr int kOtherReply = 1 << 20;
  int ReceiveFor(std::uint8_t id, ReplyHeader& header, bool endOnOther);
  int KeepAliveDue();
  int CheckFileList();
  std::u16string MainFolder() const;
  int FetchOne(DownloadEntry& entry, DownloadFileObject& file);
  bool Fits(const DownloadEntry& entry);
  void RunDownloaded(DownloadEntry& entry, const std::u16string& path);

  UpdateConfig& config_;
  UpdateLink& link_;
  DownloadReporter& reporter_;
  const YZThread* thread_ = nullptr;
  yz::plat::SignaturePolicy policy_;
  FreeSpaceQuery free_space_;
  std::vector<VersionEntry> versions_;
  std::vector<FileListEntry> files_;
  std::vector<DownloadEntry> downloads_;
  std::uint32_t last_keep_alive_ = 0;
  std::unique_ptr<std::uint8_t[]> payload_;
  std::u16string server_;  // "host:port" of the server tried or connected last
};

// The download thread's function: user_data is the UpdateDownloader.
// Runs a whole flow and reports it; returns 0.
std::int32_t DownloadFlow(void* user_data);

}  // namespace yz::upd
