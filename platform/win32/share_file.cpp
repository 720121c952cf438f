/*
 * Wraps one Win32 file handle behind portable access, sharing and disposition flags. open converts
 * forward slashes to backslashes and maps the flags onto CreateFileW, then stores the handle in
 * handle_. read, write, seek, set_end and size all use that handle and report failure through an
 * optional error_code, returning -1 or false. close releases the handle and resets it to null, and
 * the destructor calls close, so an object can be reopened and never leaks a handle.
 */
#include "yz/platform/share_file.h"

#include <string>

#include <windows.h>

namespace yz::plat {
namespace {

// Stores the Win32 error in system_category when ec is given, and always returns false so callers
// can return it directly. In the int64 methods the comma operator turns that into -1.
bool set_error(std::error_code* ec, DWORD err) {
  if (ec) *ec = std::error_code(static_cast<int>(err), std::system_category());
  return false;
}

// Widens each UTF-16 unit unchanged and turns '/' into '\\', so "a/b.txt" becomes "a\\b.txt".
std::wstring native(std::u16string_view path) {
  std::wstring w(path.begin(), path.end());
  for (wchar_t& c : w) {
    if (c == L'/') c = L'\\';
  }
  return w;
}

}  // namespace

// Any reparse point counts, not only symbolic links. A missing or unreadable path yields
// INVALID_FILE_ATTRIBUTES and returns false.
bool is_symlink(std::u16string_view path) {
  DWORD attrs = GetFileAttributesW(native(path).c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

SharedFile::~SharedFile() { close(); }

bool SharedFile::open(std::u16string_view path, unsigned access, unsigned share,
                      Disposition disposition, std::error_code* ec) {
  // The previous handle is closed first, so a failed open leaves the object closed.
  close();
  std::wstring w = native(path);
  // An embedded NUL would make CreateFileW see a shorter path, so such a name is rejected before
  // the call.
  if (w.find(L'\0') != std::wstring::npos) return set_error(ec, ERROR_INVALID_NAME);
  DWORD acc = 0;
  if (access & kAccessRead) acc |= GENERIC_READ;
  if (access & kAccessWrite) acc |= GENERIC_WRITE;
  DWORD sh = 0;
  if (share & kShareRead) sh |= FILE_SHARE_READ;
  if (share & kShareWrite) sh |= FILE_SHARE_WRITE;
  // Any disposition other than the two named ones becomes CREATE_ALWAYS, which truncates an
  // existing file.
  DWORD disp = disposition == Disposition::open_existing ? OPEN_EXISTING
               : disposition == Disposition::open_always ? OPEN_ALWAYS
                                                         : CREATE_ALWAYS;
  HANDLE h = CreateFileW(w.c_str(), acc, sh, nullptr, disp, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return set_error(ec, GetLastError());
  handle_ = h;
  if (ec) ec->clear();
  return true;
}

// A null handle_ means closed. open stores only handles that passed the INVALID_HANDLE_VALUE
// check.
bool SharedFile::is_open() const noexcept { return handle_ != nullptr; }

std::int64_t SharedFile::read(void* data, std::size_t size, std::error_code* ec) {
  if (!handle_) return set_error(ec, ERROR_INVALID_HANDLE), -1;
  // ReadFile takes a DWORD count, so larger requests are clamped and come back short. For example,
  // a 5 GiB request reads at most 0x7FFFFFFF bytes in one call. A result of 0 means end of file.
  DWORD want = size > 0x7FFFFFFFu ? 0x7FFFFFFFu : static_cast<DWORD>(size);
  DWORD got = 0;
  if (!ReadFile(static_cast<HANDLE>(handle_), data, want, &got, nullptr))
    return set_error(ec, GetLastError()), -1;
  return got;
}

std::int64_t SharedFile::write(const void* data, std::size_t size, std::error_code* ec) {
  if (!handle_) return set_error(ec, ERROR_INVALID_HANDLE), -1;
  const char* p = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < size) {
    std::size_t rest = size - done;
    // The data is written in chunks of at most 1 GiB until everything is written. If WriteFile
    // reports zero bytes written, the loop stops and returns the partial count.
    DWORD chunk = rest > 0x40000000u ? 0x40000000u : static_cast<DWORD>(rest);
    DWORD put = 0;
    if (!WriteFile(static_cast<HANDLE>(handle_), p + done, chunk, &put, nullptr))
      return set_error(ec, GetLastError()), -1;
    if (put == 0) break;
    done += put;
  }
  return static_cast<std::int64_t>(done);
}

std::int64_t SharedFile::seek(std::int64_t offset, SeekFrom from, std::error_code* ec) {
  if (!handle_) return set_error(ec, ERROR_INVALID_HANDLE), -1;
  LARGE_INTEGER dist;
  dist.QuadPart = offset;
  LARGE_INTEGER at;
  DWORD method = from == SeekFrom::begin ? FILE_BEGIN : from == SeekFrom::current ? FILE_CURRENT : FILE_END;
  if (!SetFilePointerEx(static_cast<HANDLE>(handle_), dist, &at, method))
    return set_error(ec, GetLastError()), -1;
  // Returns the new absolute position, so seek(0, SeekFrom::current) reports the current offset.
  return at.QuadPart;
}

bool SharedFile::set_end(std::error_code* ec) {
  if (!handle_) return set_error(ec, ERROR_INVALID_HANDLE);
  // Cuts or extends the file at the current pointer, so call seek first to choose the new length.
  if (!SetEndOfFile(static_cast<HANDLE>(handle_))) return set_error(ec, GetLastError());
  return true;
}

std::int64_t SharedFile::size(std::error_code* ec) {
  LARGE_INTEGER s;
  if (!handle_ || !GetFileSizeEx(static_cast<HANDLE>(handle_), &s))
    return set_error(ec, handle_ ? GetLastError() : ERROR_INVALID_HANDLE), -1;
  return s.QuadPart;
}

void SharedFile::close() noexcept {
  if (handle_) {
    CloseHandle(static_cast<HANDLE>(handle_));
    handle_ = nullptr;
  }
}

}  // namespace yz::plat
