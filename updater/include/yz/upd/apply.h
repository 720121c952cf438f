// Applying updates (state 2): the staged files of {updateFolder}\Download,
// named by Replace.lst, are verified, then installed below the main
// program's folder, data packages unpacked, before.bat run from staging and
// after.bat from the install folder; the updater's own file goes first and
// restarts the updater.
//
// Consistency.  Before the first change an apply writes its record
// {updateFolder}\Apply.rec in one step: every target it may touch (listed
// files and the entries of listed data packages), each marked as present or
// added.  Before a present target is first replaced its original is copied
// to {updateFolder}\Backup\<path>, once per apply, and just before the new
// file goes in (the first rename that touches the target) a line marking it
// replaced is appended to the record.  Every target is written as a new file
// beside it and renamed over it.  The record is removed first when the apply
// ends, then the rest of what this cycle staged.  A later state 2 that finds
// the record finishes the apply when the staged set is whole and verified,
// and otherwise puts back the originals of the targets marked replaced and
// removes the added files (RecoverInterruptedApply); a target not marked is
// the original and is left alone.  A replacement that fails for a lasting
// cause (anything but a file in use: no space, no permission, a read-only
// file system) does the same at once and goes on with the old release: the
// staged set is removed when the disk is full (its room is needed), and
// otherwise kept for the next start; the record stays only for an apply cut
// short by the end of the process.
// What is removed from the staging folder is what this cycle put there: the
// staged files its list names below Download, the backups of its targets
// below Backup, Replace.lst (with the copy a self-update keeps), Descript.txt
// and the record, then the folders that are empty then; any other file
// there stays, whatever its name.
//
// Threads: everything runs on the dialog thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "yz/platform/file_handle.h"
#include "yz/platform/signature.h"
#include "yz/upd/replace_list.h"
#include "yz/upd/zip_reader.h"

namespace yz::upd {

struct UpdateConfig;

// The file operations of the step, each one counted by the test form.
class ApplyFileOps {
 public:
  virtual ~ApplyFileOps() = default;
  // Copies bytes and last-write time; the target must not exist.
  virtual bool Copy(std::u16string_view from, std::u16string_view to, std::error_code& ec);
  // Copies the bytes of an open file (read at offsets: its position stays)
  // to a new file; the target must not exist, and a failed copy removes it.
  virtual bool CopyFrom(yz::plat::FileHandle from, std::u16string_view to, std::error_code& ec);
  // Gives `to` the access permissions of `from` (on Linux the execute bits
  // that let a program start).
  virtual bool CopyMode(std::u16string_view from, std::u16string_view to, std::error_code& ec);
  // Renames or moves; with replace an existing target is replaced in one step.
  virtual bool Move(std::u16string_view from, std::u16string_view to, bool replace, std::error_code& ec);
  virtual bool Delete(std::u16string_view path, std::error_code& ec);
  // Attributes to normal.
  virtual bool MakeNormal(std::u16string_view path, std::error_code& ec);
  // Last-write time from Replace.lst's seconds.
  virtual bool SetTime(std::u16string_view path, std::int64_t seconds, std::error_code& ec);
  virtual bool CreateFolders(std::u16string_view path, std::error_code& ec);
  // A whole file written beside path and renamed over it.
  virtual bool WriteWhole(std::u16string_view path, const std::string& bytes, std::error_code& ec);
  // One package entry to path (a new file beside it, renamed in when whole
  // and its CRC-32 matches); the reader's result, 0 for success, with the
  // system's error in ec when it failed.
  virtual int Extract(ZipHandle zip, int index, std::u16string_view path, std::error_code& ec);
  // before.bat / after.bat through RunAndWait.
  virtual bool RunScript(std::u16string_view path, std::u16string_view folder);
  // RewriteReplaceList.
  virtual int RewriteList(const UpdateConfig& config, const std::vector<ReplaceEntry>& list);
  // Deletes a folder tree or a file (DeleteFolderTree).
  virtual void DeleteTree(std::u16string_view path);
  // Appends bytes to an existing file and forces them to the disk.
  virtual bool Append(std::u16string_view path, const std::string& bytes, std::error_code& ec);
};

// The test form: counts every operation; at operation failAt (1-based) it
// fails with the chosen error or ends the process; paths marked in use act
// as Windows treats a running program (it can be read and moved, not
// overwritten, replaced or deleted; the mark follows a move).
class CountingFileOps : public ApplyFileOps {
 public:
  enum class Fault { none, no_space, access_denied, in_use, end_process, end_halfway };
  // The exit code of a process ended at an operation.
  static constexpr int kEndedExitCode = 86;

  void FailAt(std::uint32_t n, Fault fault) {
    fail_at_ = n;
    fault_ = fault;
  }
  void MarkInUse(std::u16string path) { in_use_.push_back(std::move(path)); }
  // A path held open without delete sharing: not written, moved or deleted.
  void Lock(std::u16string path) { locked_.push_back(std::move(path)); }
  void UnlockAll() { locked_.clear(); }
  std::uint32_t Count() const noexcept { return count_; }
  // The kind of each operation counted, in order ("copy", "move", ...).
  const std::vector<std::string>& Log() const noexcept { return log_; }

  bool Copy(std::u16string_view from, std::u16string_view to, std::error_code& ec) override;
  bool CopyFrom(yz::plat::FileHandle from, std::u16string_view to, std::error_code& ec) override;
  bool CopyMode(std::u16string_view from, std::u16string_view to, std::error_code& ec) override;
  bool Move(std::u16string_view from, std::u16string_view to, bool replace, std::error_code& ec) override;
  bool Delete(std::u16string_view path, std::error_code& ec) override;
  bool MakeNormal(std::u16string_view path, std::error_code& ec) override;
  bool SetTime(std::u16string_view path, std::int64_t seconds, std::error_code& ec) override;
  bool CreateFolders(std::u16string_view path, std::error_code& ec) override;
  bool WriteWhole(std::u16string_view path, const std::string& bytes, std::error_code& ec) override;
  int Extract(ZipHandle zip, int index, std::u16string_view path, std::error_code& ec) override;
  bool RunScript(std::u16string_view path, std::u16string_view folder) override;
  int RewriteList(const UpdateConfig& config, const std::vector<ReplaceEntry>& list) override;
  void DeleteTree(std::u16string_view path) override;
  bool Append(std::u16string_view path, const std::string& bytes, std::error_code& ec) override;

 private:
  // Counts one operation; false with ec set when it is to fail.
  bool Step(const char* kind, std::error_code& ec, bool halfway_allowed = false);
  bool InUse(std::u16string_view path) const;
  bool Locked(std::u16string_view path) const;
  std::uint32_t count_ = 0;
  std::uint32_t fail_at_ = 0;
  Fault fault_ = Fault::none;
  bool halfway_ = false;
  std::vector<std::u16string> in_use_;
  std::vector<std::u16string> locked_;
  std::vector<std::string> log_;
};

enum class PromptAnswer { retry, cancel };

// What the step asks of the dialogs and the application.  The defaults do
// nothing, answer Cancel and post nowhere; the dialog connects its own.
class ApplyHooks {
 public:
  virtual ~ApplyHooks() = default;
  virtual void PostState(int state) { (void)state; }
  // Dispatches the waiting window messages of the dialog thread.
  virtual void PumpMessages() {}
  // Prepare (when the window is missing), the close link hidden, the ticker on.
  virtual void PrepareProgress() {}
  // Shown and brought to the front.
  virtual void ShowProgress() {}
  // Hidden, the ticker off, the window destroyed.
  virtual void CloseProgress() {}
  // The Retry/Cancel box ("云舟升级", information icon).
  virtual PromptAnswer AskRetry(std::u16string_view text) {
    (void)text;
    return PromptAnswer::cancel;
  }
  // restartUpdater = true.
  virtual void RequestRestart();
  // YZThread::StopAll.
  virtual void StopAllThreads();
};

// The state-2 step over a configuration, its hooks and file operations.
class UpdateApplier {
 public:
  UpdateApplier(UpdateConfig& config, ApplyHooks& hooks, ApplyFileOps& ops);
  ~UpdateApplier();
  UpdateApplier(const UpdateApplier&) = delete;
  UpdateApplier& operator=(const UpdateApplier&) = delete;

  // Who may be installed or run (default: the build's policy).
  void SetSignaturePolicy(const yz::plat::SignaturePolicy& policy) { policy_ = policy; }
  // Replaces the platform's verification (tests of builds whose policy
  // cannot be met on this machine); null: the platform's.
  using Verifier = std::function<yz::plat::SignatureResult(std::u16string_view path)>;
  void SetVerifier(Verifier verifier) { verifier_ = std::move(verifier); }

  bool ApplyUpdates();
  int UpdateSelf(std::vector<ReplaceEntry>& list);
  bool ReplaceFile(const ReplaceEntry& entry);
  bool UnpackDataPackage(std::u16string_view package_path);
  // With a record left by an apply that did not end: puts every original
  // back and removes the files it added, then the staging tree.  True when
  // the install is the old release whole (also when there was no record).
  bool RecoverInterruptedApply();

  struct Held;

 private:
  struct Target {
    std::u16string path;  // relative to the install folder, '\' separators
    bool present = false;
    bool replaced = false;  // a present target the apply began to replace
  };
  std::u16string MainFolder() const;
  std::u16string UpdatePath(std::u16string_view rel) const;
  bool VerifyAll(const std::vector<ReplaceEntry>& list);
  bool WriteRecord(const std::vector<ReplaceEntry>& list);
  // ended: the record says the apply ended and only its removal was cut
  // short (nothing is to be put back).
  bool ReadRecord(std::vector<Target>& targets, bool* ended = nullptr) const;
  bool IsAdded(std::u16string_view rel) const;
  bool KeepOriginal(const std::u16string& rel, std::error_code& why);
  bool InstallNew(const std::u16string& target, const std::u16string& temp, const std::u16string& rel,
                  std::error_code& why);
  bool PutBack(const Target& t);
  // Marks a present target replaced in the record, once per apply.
  bool MarkReplaced(const std::u16string& rel, std::error_code& why);
  // Puts every target back; then the staged set is removed, or with
  // keep_staged only the record and the backups go.
  bool RollBack(bool keep_staged = false);
  // The paths of Replace.lst (as this apply read it, else as the file says).
  std::vector<std::u16string> StagedPaths() const;
  // Deletes path and then each of its empty parent folders below stop.
  void DeleteUpTo(const std::u16string& path, std::u16string_view stop);
  // The backups of the targets, their aside copies and the list a
  // self-update keeps.
  // False when a backup of a target would not go.
  bool RemoveBackups();
  // Removes the empty folders below folder, then folder when empty.
  void RemoveEmptyFolders(const std::u16string& folder);
  // The files a replacement moved aside below folder (a program that was
  // running then), with the folders they leave empty below stop.
  void RemoveAsideFiles(const std::u16string& folder, const std::u16string& stop);
  // The record first, then the backups; then (unless kept) the staged files
  // of the list, the list and the release notes; the folder when empty.
  void RemoveStaging(bool keep_staged = false);
  // After a failed replacement: a lasting cause rolls the apply back and
  // goes on with the old release; a file in use ends the updater.
  bool FailedApply();
  void RunScript(std::u16string_view path, std::u16string_view log_format);
  std::u16string OwnerBackup(std::u16string_view rel) const;
  const Held* HeldFor(std::u16string_view rel) const;
  void NextState();
  bool UnpackFrom(ZipHandle zip, std::u16string_view package_path, std::u16string_view folder);

  UpdateConfig& config_;
  ApplyHooks& hooks_;
  ApplyFileOps& ops_;
  yz::plat::SignatureResult Verify(std::u16string_view path) const;

  yz::plat::SignaturePolicy policy_;
  Verifier verifier_;
  std::vector<Target> targets_;
  std::vector<std::unique_ptr<Held>> held_;
  std::vector<std::u16string> staged_;  // the paths of the list being applied
  bool have_staged_ = false;
  // Why the last replacement failed: not a file in use.
  bool lasting_ = false;
  std::error_code cause_;
  // The staged set cannot be kept (its list would redo a self-update).
  bool drop_staged_ = false;
};

// The process-wide step the state machine runs: the hooks and file
// operations set here (null: the defaults), over GetUpdateConfig().
void SetApplyHooks(ApplyHooks* hooks);
void SetApplyFileOps(ApplyFileOps* ops);
// Who the process-wide step lets be installed (null: the build's policy).
// A test copy of the program sets its own trust list here.
void SetApplySignaturePolicy(const yz::plat::SignaturePolicy* policy);
bool ApplyUpdates();
bool RecoverInterruptedApply();
// The same over another configuration (the download flow's staging reset).
bool RecoverInterruptedApply(UpdateConfig& config);

// The name of the apply record below {updateFolder}.
inline constexpr char16_t kApplyRecordName[] = u"Apply.rec";
// The suffix of a new file written beside its target.
inline constexpr char16_t kNewFileSuffix[] = u".yznew~";

}  // namespace yz::upd
