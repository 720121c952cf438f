/*
 * Wraps Win32 file handles behind the integer FileHandle type. It covers opening with portable
 * access, share and disposition flags, duplicating and closing, and querying position, size and
 * type. It also does positional reads, complete writes, and reads or sets file times and
 * attributes. Every UTF-16 path goes through native() before CreateFileW or GetFileAttributesW
 * sees it. Each fallible call reports through fail or ok, which set or clear the optional
 * error_code. Functions that return a value signal failure with kInvalidFileHandle, -1 or
 * kInvalidFileAttributes.
 */
#include "yz/platform/file_handle.h"

#include <string>

#include <windows.h>

#include "common/file_detail.h"

namespace yz::plat {
namespace {

using detail::fail;
using detail::ok;

// FileHandle holds the HANDLE value bit for bit, and the exported functions cast it back the other
// way.
HANDLE handle_of(FileHandle handle) noexcept { return reinterpret_cast<HANDLE>(handle); }

// Each char16_t is widened into one wchar_t, which keeps UTF-16 code units unchanged on Windows.
// Forward slashes become backslashes, so "a/b" reaches the API as "a\b". An embedded NUL would
// silently shorten the path at c_str(), so it is rejected with ERROR_INVALID_NAME.
bool native(std::u16string_view path, std::wstring& out, std::error_code* ec) {
  out.assign(path.begin(), path.end());
  for (wchar_t& c : out) {
    if (c == L'/') c = L'\\';
  }
  if (out.find(L'\0') != std::wstring::npos) return fail(ec, ERROR_INVALID_NAME);
  return true;
}

// FILETIME stores the 64-bit count as two 32-bit halves; for example t = 0x0000000100000002 gives
// low 2 and high 1.
FILETIME to_filetime(FileTime t) noexcept {
  FILETIME f;
  f.dwLowDateTime = static_cast<DWORD>(t);
  f.dwHighDateTime = static_cast<DWORD>(t >> 32);
  return f;
}

FileTime from_filetime(const FILETIME& f) noexcept {
  return (static_cast<FileTime>(f.dwHighDateTime) << 32) | f.dwLowDateTime;
}

}  // namespace

// Flags map bit by bit, and a cleared bit means no such access or sharing. Any disposition other
// than open_existing or create_new becomes CREATE_ALWAYS.
FileHandle open_file_handle(std::u16string_view path, unsigned access, unsigned share,
                            HandleDisposition disposition, std::uint32_t attributes,
                            std::error_code* ec) {
  std::wstring w;
  if (!native(path, w, ec)) return kInvalidFileHandle;
  DWORD acc = 0;
  if (access & kHandleRead) acc |= GENERIC_READ;
  if (access & kHandleWrite) acc |= GENERIC_WRITE;
  DWORD sh = 0;
  if (share & kHandleShareRead) sh |= FILE_SHARE_READ;
  if (share & kHandleShareWrite) sh |= FILE_SHARE_WRITE;
  const DWORD disp = disposition == HandleDisposition::open_existing ? OPEN_EXISTING
                     : disposition == HandleDisposition::create_new  ? CREATE_NEW
                                                                     : CREATE_ALWAYS;
  // Only the read-only, hidden, system and archive bits pass. When none is set,
  // FILE_ATTRIBUTE_NORMAL is used instead of 0.
  DWORD attrs = attributes & (kFileAttrReadOnly | kFileAttrHidden | kFileAttrSystem | kFileAttrArchive);
  if (attrs == 0) attrs = FILE_ATTRIBUTE_NORMAL;
  HANDLE h = CreateFileW(w.c_str(), acc, sh, nullptr, disp, attrs, nullptr);
  // The comma operator records the error in ec, then returns the invalid handle.
  if (h == INVALID_HANDLE_VALUE) return fail(ec, GetLastError()), kInvalidFileHandle;
  ok(ec);
  return reinterpret_cast<FileHandle>(h);
}

// Duplicates within the current process with the same access and no inheritance; the caller must
// close the copy separately. An invalid input reports ERROR_INVALID_HANDLE without calling the
// API.
FileHandle duplicate_file_handle(FileHandle handle, std::error_code* ec) {
  HANDLE copy = nullptr;
  if (handle == kInvalidFileHandle ||
      !DuplicateHandle(GetCurrentProcess(), handle_of(handle), GetCurrentProcess(), &copy, 0, FALSE,
                       DUPLICATE_SAME_ACCESS))
    return fail(ec, handle == kInvalidFileHandle ? ERROR_INVALID_HANDLE : GetLastError()),
           kInvalidFileHandle;
  ok(ec);
  return reinterpret_cast<FileHandle>(copy);
}

void close_file_handle(FileHandle handle) noexcept {
  // Both kInvalidFileHandle and 0 are skipped, so closing an unopened or failed handle does
  // nothing.
  if (handle != kInvalidFileHandle && handle != 0) CloseHandle(handle_of(handle));
}

bool is_disk_file(FileHandle handle) noexcept {
  // Pipes, consoles and character devices report other file types, so they give false.
  return handle != kInvalidFileHandle && GetFileType(handle_of(handle)) == FILE_TYPE_DISK;
}

std::int64_t handle_position(FileHandle handle, std::error_code* ec) {
  LARGE_INTEGER zero{}, at{};
  // Moving by zero from FILE_CURRENT reports the current offset without changing it.
  if (!SetFilePointerEx(handle_of(handle), zero, &at, FILE_CURRENT)) return fail(ec, GetLastError()), -1;
  ok(ec);
  return at.QuadPart;
}

std::int64_t handle_size(FileHandle handle, std::error_code* ec) {
  LARGE_INTEGER s{};
  if (!GetFileSizeEx(handle_of(handle), &s)) return fail(ec, GetLastError()), -1;
  ok(ec);
  return s.QuadPart;
}

std::int64_t read_handle_at(FileHandle handle, std::uint64_t offset, void* data, std::size_t size,
                            std::error_code* ec) {
  // A read with an offset moves the position of a synchronous handle; it is
  // put back, as pread leaves it on Linux.
  LARGE_INTEGER zero{}, saved{};
  // The current offset is saved before any read; if it cannot be read, nothing is read.
  if (!SetFilePointerEx(handle_of(handle), zero, &saved, FILE_CURRENT)) return fail(ec, GetLastError()), -1;
  // Restore's destructor runs on every exit, including the error return inside the loop, and puts
  // the pointer back at the saved offset. A failure to restore is not reported.
  struct Restore {
    HANDLE h;
    LARGE_INTEGER at;
    ~Restore() { SetFilePointerEx(h, at, nullptr, FILE_BEGIN); }
  } restore{handle_of(handle), saved};
  auto* p = static_cast<char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const std::size_t rest = size - done;
    // ReadFile takes a DWORD count, so requests go in pieces of at most 0x40000000 bytes; for
    // example, 3 GiB needs at least three reads.
    const DWORD want = rest > 0x40000000u ? 0x40000000u : static_cast<DWORD>(rest);
    // Each piece's absolute offset is offset + done, split into Offset and OffsetHigh. This makes
    // the read positional instead of using the current pointer.
    const std::uint64_t at = offset + done;
    OVERLAPPED o{};
    o.Offset = static_cast<DWORD>(at);
    o.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD got = 0;
    if (!ReadFile(handle_of(handle), p + done, want, &got, &o)) {
      const DWORD err = GetLastError();
      // ERROR_HANDLE_EOF and a zero-byte read both end the loop. The result can therefore be
      // smaller than size, and it is 0 at or past the end of the file.
      if (err == ERROR_HANDLE_EOF) break;
      return fail(ec, err), -1;
    }
    if (got == 0) break;
    done += got;
  }
  ok(ec);
  return static_cast<std::int64_t>(done);
}

// Writes at the current position and loops until every byte is written, using the same 1 GiB chunk
// cap as reads.
bool write_handle(FileHandle handle, const void* data, std::size_t size, std::error_code* ec) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    DWORD put = 0;
    if (!WriteFile(handle_of(handle), p, chunk, &put, nullptr)) return fail(ec, GetLastError());
    // A zero-byte write that reports no error would leave size unchanged and loop forever, so it
    // becomes ERROR_WRITE_FAULT.
    if (put == 0) return fail(ec, ERROR_WRITE_FAULT);
    p += put;
    size -= put;
  }
  return ok(ec);
}

// A null pointer passes null to SetFileTime, which leaves that time as it was.
bool set_handle_times(FileHandle handle, const FileTime* creation, const FileTime* access,
                      const FileTime* write, std::error_code* ec) {
  FILETIME c{}, a{}, w{};
  if (creation) c = to_filetime(*creation);
  if (access) a = to_filetime(*access);
  if (write) w = to_filetime(*write);
  if (!SetFileTime(handle_of(handle), creation ? &c : nullptr, access ? &a : nullptr,
                   write ? &w : nullptr))
    return fail(ec, GetLastError());
  return ok(ec);
}

std::uint32_t get_file_attributes(std::u16string_view path, std::error_code* ec) {
  std::wstring w;
  if (!native(path, w, ec)) return kInvalidFileAttributes;
  // The raw Win32 attribute mask is returned unchanged.
  const DWORD attrs = GetFileAttributesW(w.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return fail(ec, GetLastError()), kInvalidFileAttributes;
  ok(ec);
  return attrs;
}

bool get_file_times(std::u16string_view path, FileTime* creation, FileTime* access, FileTime* write,
                    std::error_code* ec) {
  std::wstring w;
  if (!native(path, w, ec)) return false;
  // Only FILE_READ_ATTRIBUTES is requested. FILE_FLAG_BACKUP_SEMANTICS lets directories open too,
  // and full sharing avoids conflicts with other openers.
  HANDLE h = CreateFileW(w.c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(ec, GetLastError());
  FILETIME c{}, a{}, m{};
  const BOOL got = GetFileTime(h, &c, &a, &m);
  // The error is read before CloseHandle, which may overwrite it.
  const DWORD err = GetLastError();
  CloseHandle(h);
  if (!got) return fail(ec, err);
  // Outputs are written only on success, and null pointers are skipped.
  if (creation) *creation = from_filetime(c);
  if (access) *access = from_filetime(a);
  if (write) *write = from_filetime(m);
  return ok(ec);
}

}  // namespace yz::plat
