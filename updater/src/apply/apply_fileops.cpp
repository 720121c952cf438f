// The apply step's file operations: the platform's, and the counting test
// form with its injected faults.
#include <cstdlib>
#include <vector>

#include "yz/platform/error.h"
#include "yz/platform/file.h"
#include "yz/platform/file_handle.h"
#include "yz/platform/path.h"
#include "yz/upd/apply.h"
#include "yz/upd/download.h"
#include "yz/upd/run.h"
#include "yz/upd/util.h"

namespace yz::upd {

namespace plat = yz::plat;

bool ApplyFileOps::Copy(std::u16string_view from, std::u16string_view to, std::error_code& ec) {
  return plat::copy_file(from, to, false, &ec);
}

// Copies the source from offset 0 to its end through read_handle_at, so the source handle's own
// position neither matters nor changes. The output is opened with the create_new disposition. A
// read of 0 bytes ends the copy as success. A negative read, or a failed write, ends it as failure
// with ec set by that call, and the output is then removed.
bool ApplyFileOps::CopyFrom(plat::FileHandle from, std::u16string_view to, std::error_code& ec) {
  const plat::FileHandle out =
      plat::open_file_handle(to, plat::kHandleWrite, 0, plat::HandleDisposition::create_new, plat::kFileAttrNormal, &ec);
  if (out == plat::kInvalidFileHandle) return false;
  std::vector<std::uint8_t> buffer(256 * 1024);
  bool good = true;
  for (std::uint64_t at = 0;;) {
    const std::int64_t n = plat::read_handle_at(from, at, buffer.data(), buffer.size(), &ec);
    if (n <= 0) {
      good = n == 0;
      break;
    }
    if (!plat::write_handle(out, buffer.data(), static_cast<std::size_t>(n), &ec)) {
      good = false;
      break;
    }
    // Advancing by n rather than by the buffer size keeps a short read from skipping bytes.
    at += static_cast<std::uint64_t>(n);
  }
  // The handle is closed before the remove, so the remove does not act on a file this process
  // still holds open.
  plat::close_file_handle(out);
  if (!good) plat::remove_file(to);
  return good;
}

bool ApplyFileOps::CopyMode(std::u16string_view from, std::u16string_view to, std::error_code& ec) {
  return plat::copy_permissions(from, to, &ec);
}

bool ApplyFileOps::Move(std::u16string_view from, std::u16string_view to, bool replace, std::error_code& ec) {
  return plat::move_file(from, to, replace, &ec);
}

// Folders go to remove_dir as they are. A file is first made writable, so a read-only attribute
// does not stop remove_file. Only remove_file's outcome is reported.
bool ApplyFileOps::Delete(std::u16string_view path, std::error_code& ec) {
  if (plat::is_directory(path)) return plat::remove_dir(path, &ec);
  plat::make_writable(path);
  return plat::remove_file(path, &ec);
}

bool ApplyFileOps::MakeNormal(std::u16string_view path, std::error_code& ec) {
  return plat::make_writable(path, &ec);
}

// SetFileTimeFromList gives only success or failure, so any failure is reported as a generic
// io_error rather than a system code.
bool ApplyFileOps::SetTime(std::u16string_view path, std::int64_t seconds, std::error_code& ec) {
  ec.clear();
  if (SetFileTimeFromList(path, seconds)) return true;
  ec = std::make_error_code(std::errc::io_error);
  return false;
}

bool ApplyFileOps::CreateFolders(std::u16string_view path, std::error_code& ec) {
  return plat::create_dirs(path, &ec);
}

bool ApplyFileOps::WriteWhole(std::u16string_view path, const std::string& bytes, std::error_code& ec) {
  return plat::write_file(path, bytes.data(), bytes.size(), &ec);
}

// Returns a zip result code, not a bool. The target is opened with create_always, and the entry is
// written through the handle form of ExtractZipEntry. On any result other than kZipOk, the partly
// written file is removed and ec carries the recorded system error, or io_error when none was
// recorded.
int ApplyFileOps::Extract(ZipHandle zip, int index, std::u16string_view path, std::error_code& ec) {
  const plat::FileHandle h = plat::open_file_handle(path, plat::kHandleWrite, 0, plat::HandleDisposition::create_always,
                                                    plat::kFileAttrNormal, &ec);
  if (h == plat::kInvalidFileHandle) return kZipNoFile;
  // Clearing the last error first means a nonzero value afterwards was set during the extraction,
  // not left over from an earlier call.
  plat::set_last_error(0);
  const int r = ExtractZipEntry(zip, index, const_cast<void*>(ZipHandleSource(h)), 0, kZipHandle);
  // Read before close_file_handle runs, so only the extraction's own calls can have set it.
  const std::uint32_t err = plat::last_error();
  plat::close_file_handle(h);
  ec.clear();
  if (r != kZipOk) {
    ec = err ? std::error_code(static_cast<int>(err), std::system_category()) : std::make_error_code(std::errc::io_error);
    plat::remove_file(path);
  }
  return r;
}

bool ApplyFileOps::RunScript(std::u16string_view path, std::u16string_view folder) {
  // The command interpreter takes the path as the system writes it.
  const std::u16string line = plat::to_native(path);
  return RunAndWait(line.c_str(), plat::to_native(folder), true, false);
}

int ApplyFileOps::RewriteList(const UpdateConfig& config, const std::vector<ReplaceEntry>& list) {
  return RewriteReplaceList(config, list);
}

void ApplyFileOps::DeleteTree(std::u16string_view path) { DeleteFolderTree(path); }

// Success needs both the write and the flush, and the flush runs only if the write succeeded. The
// outcome of close is not part of the result.
bool ApplyFileOps::Append(std::u16string_view path, const std::string& bytes, std::error_code& ec) {
  plat::File f;
  if (!f.open(path, plat::kOpenWrite | plat::kOpenAppend, &ec)) return false;
  const bool good = f.write(bytes.data(), bytes.size(), &ec) && f.flush(&ec);
  f.close();
  return good;
}

// The test form.

bool CountingFileOps::Step(const char* kind, std::error_code& ec, bool halfway_allowed) {
  // Every operation of the test form passes through here first. The count goes up by one and the
  // kind is logged even for the call that fails, so count_ is 1-based and fail_at_ = 3 strikes the
  // third operation. On that call fault_ picks the outcome: either an errc code with false, or an
  // immediate end through std::_Exit, which runs no destructors or atexit handlers, as a sudden
  // process end would. With halfway_allowed, end_halfway instead sets halfway_ and returns true,
  // so the copy itself can write half its output before ending.
  ec.clear();
  ++count_;
  log_.emplace_back(kind);
  // Every other call passes untouched. count_ only grows, so at most one operation is struck.
  if (count_ != fail_at_) return true;
  switch (fault_) {
    case Fault::none:
      return true;
    case Fault::no_space:
      ec = std::make_error_code(std::errc::no_space_on_device);
      return false;
    case Fault::access_denied:
      ec = std::make_error_code(std::errc::permission_denied);
      return false;
    case Fault::in_use:
      ec = std::make_error_code(std::errc::device_or_resource_busy);
      return false;
    case Fault::end_halfway:
      if (halfway_allowed) {
        halfway_ = true;
        return true;
      }
      std::_Exit(kEndedExitCode);
    case Fault::end_process:
      std::_Exit(kEndedExitCode);
  }
  return true;
}

// A linear scan using SamePathIgnoringCase, so entries that differ only in ways that function
// ignores still match.
bool CountingFileOps::InUse(std::u16string_view path) const {
  for (const auto& p : in_use_)
    if (SamePathIgnoringCase(p, path)) return true;
  return false;
}

bool CountingFileOps::Locked(std::u16string_view path) const {
  for (const auto& p : locked_)
    if (SamePathIgnoringCase(p, path)) return true;
  return false;
}

// The busy check looks at the destination only; a source that is in use or locked is still read.
bool CountingFileOps::Copy(std::u16string_view from, std::u16string_view to, std::error_code& ec) {
  if (!Step("copy", ec, true)) return false;
  if (InUse(to) || Locked(to)) {
    ec = std::make_error_code(std::errc::device_or_resource_busy);
    return false;
  }
  if (halfway_) {
    // The first half of the bytes reach the new file, then the process ends.
    std::vector<std::uint8_t> bytes;
    plat::read_file(from, bytes);
    plat::File out;
    // kOpenExclusive with kOpenCreate makes the half file only where none exists. The process ends
    // whether or not the file was written.
    if (out.open(to, plat::kOpenWrite | plat::kOpenCreate | plat::kOpenExclusive)) {
      out.write(bytes.data(), bytes.size() / 2);
      out.close();
    }
    std::_Exit(kEndedExitCode);
  }
  return ApplyFileOps::Copy(from, to, ec);
}

bool CountingFileOps::CopyFrom(plat::FileHandle from, std::u16string_view to, std::error_code& ec) {
  if (!Step("copy", ec, true)) return false;
  if (InUse(to) || Locked(to)) {
    ec = std::make_error_code(std::errc::device_or_resource_busy);
    return false;
  }
  if (halfway_) {
    // The first half of the bytes reach the new file, then the process ends.
    const std::int64_t size = plat::handle_size(from);
    // A negative size gives an empty buffer, and a failed read (got < 0) skips the file, so the
    // process still ends. A 10-byte source leaves 5 bytes in the new file.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size > 0 ? size : 0));
    const std::int64_t got = plat::read_handle_at(from, 0, bytes.data(), bytes.size());
    plat::File out;
    if (got >= 0 && out.open(to, plat::kOpenWrite | plat::kOpenCreate | plat::kOpenExclusive)) {
      out.write(bytes.data(), static_cast<std::size_t>(got) / 2);
      out.close();
    }
    std::_Exit(kEndedExitCode);
  }
  return ApplyFileOps::CopyFrom(from, to, ec);
}

bool CountingFileOps::CopyMode(std::u16string_view from, std::u16string_view to, std::error_code& ec) {
  return Step("mode", ec) && ApplyFileOps::CopyMode(from, to, ec);
}

bool CountingFileOps::Move(std::u16string_view from, std::u16string_view to, bool replace, std::error_code& ec) {
  if (!Step("move", ec)) return false;
  // An in-use path blocks only while a file stands there, but a lock on either end always blocks.
  // The same test applies with or without replace.
  if ((InUse(to) && plat::exists(to)) || Locked(from) || Locked(to)) {
    ec = std::make_error_code(std::errc::device_or_resource_busy);
    return false;
  }
  if (!ApplyFileOps::Move(from, to, replace, ec)) return false;
  // A running program keeps its file under the new name.
  for (auto& p : in_use_)
    if (SamePathIgnoringCase(p, from)) p = std::u16string(to);
  return true;
}

bool CountingFileOps::Delete(std::u16string_view path, std::error_code& ec) {
  if (!Step("delete", ec)) return false;
  // Deleting a path that is running or locked fails with device_or_resource_busy before anything
  // on disk is touched.
  if (InUse(path) || Locked(path)) {
    ec = std::make_error_code(std::errc::device_or_resource_busy);
    return false;
  }
  return ApplyFileOps::Delete(path, ec);
}

bool CountingFileOps::MakeNormal(std::u16string_view path, std::error_code& ec) {
  return Step("attributes", ec) && ApplyFileOps::MakeNormal(path, ec);
}

bool CountingFileOps::SetTime(std::u16string_view path, std::int64_t seconds, std::error_code& ec) {
  return Step("time", ec) && ApplyFileOps::SetTime(path, seconds, ec);
}

bool CountingFileOps::CreateFolders(std::u16string_view path, std::error_code& ec) {
  return Step("folders", ec) && ApplyFileOps::CreateFolders(path, ec);
}

bool CountingFileOps::WriteWhole(std::u16string_view path, const std::string& bytes, std::error_code& ec) {
  return Step("write", ec) && ApplyFileOps::WriteWhole(path, bytes, ec);
}

int CountingFileOps::Extract(ZipHandle zip, int index, std::u16string_view path, std::error_code& ec) {
  // An injected failure reports kZipWrite, the code a failed write through the handle gives, while
  // ec carries the injected errc.
  if (!Step("extract", ec)) return kZipWrite;
  return ApplyFileOps::Extract(zip, index, path, ec);
}

bool CountingFileOps::RunScript(std::u16string_view path, std::u16string_view folder) {
  std::error_code ec;
  // ec is local, so an injected failure shows only as false and the script does not run.
  return Step("script", ec) && ApplyFileOps::RunScript(path, folder);
}

int CountingFileOps::RewriteList(const UpdateConfig& config, const std::vector<ReplaceEntry>& list) {
  std::error_code ec;
  // An injected failure gives -1, the value RewriteReplaceList returns when the new list could not
  // be written.
  if (!Step("rewrite", ec)) return -1;
  return ApplyFileOps::RewriteList(config, list);
}

bool CountingFileOps::Append(std::u16string_view path, const std::string& bytes, std::error_code& ec) {
  return Step("append", ec) && ApplyFileOps::Append(path, bytes, ec);
}

void CountingFileOps::DeleteTree(std::u16string_view path) {
  std::error_code ec;
  // An injected failure skips the deletion silently, since the void return leaves no way to report
  // it.
  if (Step("tree", ec)) ApplyFileOps::DeleteTree(path);
}

}  // namespace yz::upd
