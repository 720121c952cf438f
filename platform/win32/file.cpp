// Files and folders on Windows: the native primitives behind file.h, through
// the W functions.  Every public path reaches them as UTF-16
// (common/file_common.cpp converts it).
#include <yz/platform/file.h>
#include <yz/platform/path.h>
#include <yz/platform/text.h>

#include <windows.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>

#include "common/file_detail.h"

namespace yz::plat {
namespace {

using detail::NativePath;

using detail::fail;
using detail::ok;
// Records the thread's last Win32 error in ec and returns fail's result, so callers can return it
// directly.
bool fail_last(std::error_code* ec) { return fail(ec, static_cast<int>(GetLastError())); }

const wchar_t* w(const NativePath& p) { return reinterpret_cast<const wchar_t*>(p.c_str()); }

// Largest count passed to one ReadFile or WriteFile call, 2^30 bytes (1 GiB), since their length
// is a DWORD; write_all loops over anything larger.
constexpr DWORD kMaxChunk = 1u << 30;

// at_end: each chunk goes to the end of the file as it is at that moment
// (the offset 0xFFFFFFFF:FFFFFFFF), in one step with the write.
bool write_all(HANDLE h, const void* data, std::size_t size, bool at_end, std::error_code* ec) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const DWORD chunk = size > kMaxChunk ? kMaxChunk : static_cast<DWORD>(size);
    DWORD done = 0;
    OVERLAPPED end{};
    end.Offset = end.OffsetHigh = 0xFFFFFFFF;
    if (!WriteFile(h, p, chunk, &done, at_end ? &end : nullptr)) return fail_last(ec);
    // A write that succeeds with zero bytes would make this loop spin forever, so it becomes
    // ERROR_WRITE_FAULT.
    if (done == 0) return fail(ec, ERROR_WRITE_FAULT);
    p += done;
    size -= done;
  }
  return true;
}

// Rejects flag sets the dispositions below cannot express: neither read nor write; create,
// truncate or append without write; exclusive without create.
bool check_flags(unsigned flags, std::error_code* ec) {
  if (!(flags & (kOpenRead | kOpenWrite))) return fail(ec, ERROR_INVALID_PARAMETER);
  if ((flags & (kOpenCreate | kOpenTruncate | kOpenAppend)) && !(flags & kOpenWrite))
    return fail(ec, ERROR_INVALID_PARAMETER);
  if ((flags & kOpenExclusive) && !(flags & kOpenCreate)) return fail(ec, ERROR_INVALID_PARAMETER);
  return true;
}

HANDLE open_handle(const NativePath& n, unsigned flags, std::error_code* ec) {
  if (!check_flags(flags, ec)) return INVALID_HANDLE_VALUE;
  DWORD access = 0;
  if (flags & kOpenRead) access |= GENERIC_READ;
  if (flags & kOpenWrite) access |= GENERIC_WRITE;
  const DWORD share = (flags & kOpenNoShare) ? 0 : (FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  DWORD disp;
  // Create with exclusive fails if the file exists; create with truncate empties or makes it;
  // create alone opens or makes it. Without create, truncate needs an existing file. Append has no
  // disposition of its own: File::write handles it.
  if (flags & kOpenCreate) {
    disp = (flags & kOpenExclusive) ? CREATE_NEW : (flags & kOpenTruncate) ? CREATE_ALWAYS : OPEN_ALWAYS;
  } else {
    disp = (flags & kOpenTruncate) ? TRUNCATE_EXISTING : OPEN_EXISTING;
  }
  HANDLE h = CreateFileW(w(n), access, share, nullptr, disp, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    fail_last(ec);
    return h;
  }
  ok(ec);
  return h;
}

// Seconds since 1970 <-> FILETIME (100 ns units since 1601).
constexpr std::int64_t kEpochDiff = 11644473600LL;

// The count of 100 ns units is divided with rounding toward minus infinity: for t = -1 the
// division gives 0, and the remainder -1 moves it to -1.
std::int64_t to_seconds(const FILETIME& ft) {
  const std::int64_t t = (static_cast<std::int64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  std::int64_t s = t / 10000000;
  if (t % 10000000 < 0) --s;
  return s - kEpochDiff;
}

FILETIME to_filetime(std::int64_t seconds) {
  // Seconds 0 becomes (0 + 11644473600) * 10000000 = 116444736000000000 units, then split into its
  // high and low 32 bits.
  const std::uint64_t t = static_cast<std::uint64_t>((seconds + kEpochDiff) * 10000000);
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(t & 0xFFFFFFFFu);
  ft.dwHighDateTime = static_cast<DWORD>(t >> 32);
  return ft;
}

std::atomic<unsigned> g_temp_counter{0};

DWORD attributes(const NativePath& n) { return GetFileAttributesW(w(n)); }

// Identity of an existing file, to refuse copying a file onto itself.
bool same_file(const NativePath& a, const NativePath& b) {
  auto id = [](const NativePath& p, BY_HANDLE_FILE_INFORMATION& info) {
    // Opened with no access and FILE_FLAG_BACKUP_SEMANTICS, so folders open too; a path that
    // cannot be opened, such as a destination that does not exist yet, makes the result false.
    HANDLE h = CreateFileW(w(p), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const BOOL r = GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    return r != 0;
  };
  BY_HANDLE_FILE_INFORMATION x{}, y{};
  if (!id(a, x) || !id(b, y)) return false;
  return x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
         x.nFileIndexLow == y.nFileIndexLow;
}

// Deletes depth first and keeps going past failures, so as much as possible is removed; first_err
// keeps only the first error seen, and the result is false if anything could not be removed.
bool remove_tree_rec(const NativePath& dir, DWORD& first_err) {
  auto note = [&](DWORD e) {
    if (!first_err) first_err = e;
  };
  bool all = true;
  WIN32_FIND_DATAW fd;
  const NativePath pattern = dir + u"\\*";
  HANDLE f = FindFirstFileW(w(pattern), &fd);
  if (f == INVALID_HANDLE_VALUE) {
    if (GetLastError() != ERROR_FILE_NOT_FOUND) {
      note(GetLastError());
      all = false;
    }
  } else {
    do {
      const NativePath name(reinterpret_cast<const char16_t*>(fd.cFileName));
      if (name == u"." || name == u"..") continue;
      const NativePath child = dir + u"\\" + name;
      const DWORD a = fd.dwFileAttributes;
      if ((a & FILE_ATTRIBUTE_DIRECTORY) && (a & FILE_ATTRIBUTE_REPARSE_POINT)) {
        // A junction or folder link: remove the link, never what it points to.
        if (!RemoveDirectoryW(w(child))) {
          note(GetLastError());
          all = false;
        }
      } else if (a & FILE_ATTRIBUTE_DIRECTORY) {
        all = remove_tree_rec(child, first_err) && all;
      } else {
        // DeleteFileW refuses read-only files, so that attribute is cleared first.
        if (a & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(w(child), FILE_ATTRIBUTE_NORMAL);
        if (!DeleteFileW(w(child))) {
          note(GetLastError());
          all = false;
        }
      }
    } while (FindNextFileW(f, &fd));
    FindClose(f);
  }
  // Runs even after a child failed; it then fails too, and its error is kept only if none came
  // before.
  if (!RemoveDirectoryW(w(dir))) {
    note(GetLastError());
    return false;
  }
  return all;
}

// Serves both the GBK and UTF-16 entry types; from_native picks the name conversion by the type of
// e.name. On any failure, including a single name that will not convert to GBK, out is left empty
// rather than partial. ERROR_FILE_NOT_FOUND from the first search counts as an empty folder.
template <class Entry>
bool list_t(const NativePath& dir, std::vector<Entry>& out, std::error_code* ec) {
  out.clear();
  const DWORD a = attributes(dir);
  if (a == INVALID_FILE_ATTRIBUTES) return fail_last(ec);
  if (!(a & FILE_ATTRIBUTE_DIRECTORY)) return fail(ec, ERROR_DIRECTORY);
  NativePath pattern = dir;
  // A separator is added only when missing: "C:\" gives "C:\*", while "C:\d" gives "C:\d\*".
  if (!pattern.empty() && !is_path_sep(pattern.back())) pattern += u'\\';
  pattern += u'*';
  WIN32_FIND_DATAW fd;
  HANDLE f = FindFirstFileW(w(pattern), &fd);
  if (f == INVALID_HANDLE_VALUE) {
    if (GetLastError() == ERROR_FILE_NOT_FOUND) return ok(ec);
    return fail_last(ec);
  }
  bool good = true;
  do {
    const NativePath name(reinterpret_cast<const char16_t*>(fd.cFileName));
    if (name == u"." || name == u"..") continue;
    Entry e;
    if (!detail::from_native(name, e.name)) {
      good = fail(ec, ERROR_NO_UNICODE_TRANSLATION);
      break;
    }
    e.is_dir = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    out.push_back(std::move(e));
  } while (FindNextFileW(f, &fd));
  // Read before FindClose, which can change the last error; anything other than
  // ERROR_NO_MORE_FILES means the search stopped early.
  const DWORD end = GetLastError();
  FindClose(f);
  if (good && end != ERROR_NO_MORE_FILES) good = fail(ec, end);
  if (!good) {
    out.clear();
    return false;
  }
  return ok(ec);
}

bool module_file(HMODULE m, NativePath& out, std::error_code* ec) {
  // GetModuleFileNameW returns the full buffer length when it truncated, so a smaller result means
  // the whole path fit. The buffer doubles from 260 through 520, 1040 and onward up to 33280, then
  // gives ERROR_INSUFFICIENT_BUFFER.
  for (DWORD size = MAX_PATH; size <= 32768 * 2; size *= 2) {
    out.assign(size, u'\0');
    const DWORD got = GetModuleFileNameW(m, reinterpret_cast<wchar_t*>(out.data()), size);
    if (got == 0) return fail_last(ec);
    if (got < size) {
      out.resize(got);
      return true;
    }
  }
  return fail(ec, ERROR_INSUFFICIENT_BUFFER);
}

// Its address lies in the module that contains this code, which module_n uses to find that
// module's file.
void module_anchor() {}

bool get_attr_data(const NativePath& n, WIN32_FILE_ATTRIBUTE_DATA& d, std::error_code* ec) {
  if (!GetFileAttributesExW(w(n), GetFileExInfoStandard, &d)) return fail_last(ec);
  return true;
}

template <class S>
void* open_t(S path, unsigned flags, std::error_code* ec) {
  NativePath n;
  if (!detail::native(path, n, ec)) return nullptr;
  HANDLE h = open_handle(n, flags, ec);
  return h == INVALID_HANDLE_VALUE ? nullptr : h;
}
}  // namespace

// ---- native primitives ----------------------------------------------------

namespace detail {

// The W functions stop at the first NUL, so a path with an embedded one is refused rather than
// silently shortened.
bool native(std::string_view gbk, NativePath& out, std::error_code* ec) {
  if (!gbk_to_utf16(gbk, out)) return fail(ec, ERROR_NO_UNICODE_TRANSLATION);
  if (out.find(u'\0') != NativePath::npos) return fail(ec, ERROR_INVALID_NAME);
  return true;
}
bool native(std::u16string_view text, NativePath& out, std::error_code* ec) {
  out.assign(text);
  if (out.find(u'\0') != NativePath::npos) return fail(ec, ERROR_INVALID_NAME);
  return true;
}

bool from_native(const NativePath& p, std::string& out) { return static_cast<bool>(utf16_to_gbk(p, out)); }
bool from_native(const NativePath& p, std::u16string& out) {
  out = p;
  return true;
}
bool fail_untranslatable(std::error_code* ec) { return fail(ec, ERROR_NO_UNICODE_TRANSLATION); }

bool read_file_n(const NativePath& n, std::vector<std::uint8_t>& out, std::error_code* ec) {
  out.clear();
  HANDLE h = open_handle(n, kOpenRead, ec);
  if (h == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size{};
  // The size is only a capacity hint; reading goes on until ReadFile returns zero bytes, so a file
  // that grows or shrinks meanwhile is still read to its end.
  if (GetFileSizeEx(h, &size) && size.QuadPart > 0) out.reserve(static_cast<std::size_t>(size.QuadPart));
  std::uint8_t buf[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(h, buf, sizeof buf, &got, nullptr)) {
      const DWORD e = GetLastError();
      CloseHandle(h);
      out.clear();
      return fail(ec, e);
    }
    if (got == 0) break;
    out.insert(out.end(), buf, buf + got);
  }
  CloseHandle(h);
  return ok(ec);
}

// Writes to a new sibling file named like "out.bin.1234.7.tmp" (target, process id, counter),
// flushes and closes it, then renames it over the target, so the target changes only after all
// data has been flushed. Name collisions are retried up to 100 times; any other create error fails
// at once. On failure the temporary file is deleted.
bool write_file_n(const NativePath& n, const void* data, std::size_t size, std::error_code* ec) {
  const DWORD attrs = GetFileAttributesW(w(n));
  // A folder at the target is refused before any temporary file is created.
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) return fail(ec, ERROR_ACCESS_DENIED);
  NativePath tmp;
  HANDLE h = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 100 && h == INVALID_HANDLE_VALUE; ++attempt) {
    // Appended piece by piece: g++ 12 warns falsely (-Wrestrict) on "." + string.
    std::string tail(1, '.');
    tail += std::to_string(GetCurrentProcessId());
    tail += '.';
    tail += std::to_string(g_temp_counter.fetch_add(1));
    tail += ".tmp";
    tmp = n + NativePath(tail.begin(), tail.end());
    h = CreateFileW(w(tmp), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS)
      return fail_last(ec);
  }
  if (h == INVALID_HANDLE_VALUE) return fail(ec, ERROR_FILE_EXISTS);
  bool good = write_all(h, data, size, false, ec);
  if (good && !FlushFileBuffers(h)) good = fail_last(ec);
  // A close failure counts only when nothing failed before, so the first error is the one
  // reported.
  if (!CloseHandle(h) && good) good = fail_last(ec);
  if (good && !MoveFileExW(w(tmp), w(n), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) good = fail_last(ec);
  if (!good) {
    DeleteFileW(w(tmp));
    return false;
  }
  return ok(ec);
}

bool path_is_n(const NativePath& n, PathKind kind) {
  const DWORD a = attributes(n);
  if (a == INVALID_FILE_ATTRIBUTES) return false;
  const bool dir = (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
  switch (kind) {
    case PathKind::any: return true;
    case PathKind::directory: return dir;
    case PathKind::regular_file: return !dir && !(a & FILE_ATTRIBUTE_DEVICE);
  }
  return false;
}

bool remove_file_n(const NativePath& n, std::error_code* ec) {
  if (!DeleteFileW(w(n))) return fail_last(ec);
  return ok(ec);
}

bool move_n(const NativePath& from, const NativePath& to, bool replace, std::error_code* ec) {
  // MOVEFILE_COPY_ALLOWED lets a move to another volume go ahead as a copy followed by a delete.
  const DWORD flags = MOVEFILE_COPY_ALLOWED | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
  if (!MoveFileExW(w(from), w(to), flags)) return fail_last(ec);
  return ok(ec);
}

bool copy_n(const NativePath& from, const NativePath& to, bool overwrite, std::error_code* ec) {
  // Copying a file onto itself is refused before CopyFileW runs: ERROR_SHARING_VIOLATION when
  // overwriting was asked, ERROR_FILE_EXISTS otherwise. CopyFileW's last argument means
  // fail-if-exists, hence the inversion.
  if (same_file(from, to)) return fail(ec, overwrite ? ERROR_SHARING_VIOLATION : ERROR_FILE_EXISTS);
  if (!CopyFileW(w(from), w(to), overwrite ? FALSE : TRUE)) return fail_last(ec);
  return ok(ec);
}

std::int64_t size_n(const NativePath& n, std::error_code* ec) {
  WIN32_FILE_ATTRIBUTE_DATA d{};
  if (!get_attr_data(n, d, ec)) return -1;
  if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return fail(ec, ERROR_ACCESS_DENIED), -1;
  ok(ec);
  return (static_cast<std::int64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
}

bool get_mtime_n(const NativePath& n, std::int64_t& seconds, std::error_code* ec) {
  WIN32_FILE_ATTRIBUTE_DATA d{};
  if (!get_attr_data(n, d, ec)) return false;
  seconds = to_seconds(d.ftLastWriteTime);
  return ok(ec);
}

bool set_mtime_n(const NativePath& n, std::int64_t seconds, std::error_code* ec) {
  // FILE_WRITE_ATTRIBUTES is enough for SetFileTime, and backup semantics lets folders open as
  // well; the null pointers leave creation and access times unchanged, so only the last write time
  // is set.
  HANDLE h = CreateFileW(w(n), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail_last(ec);
  const FILETIME ft = to_filetime(seconds);
  const BOOL r = SetFileTime(h, nullptr, nullptr, &ft);
  const DWORD e = GetLastError();
  CloseHandle(h);
  if (!r) return fail(ec, e);
  return ok(ec);
}

std::int64_t free_n(const NativePath& n, std::error_code* ec) {
  ULARGE_INTEGER available{};
  if (!GetDiskFreeSpaceExW(w(n), &available, nullptr, nullptr)) {
    fail_last(ec);
    return -1;
  }
  ok(ec);
  // Bytes available to the calling user, clamped to INT64_MAX because the return type is signed
  // and -1 marks failure.
  return available.QuadPart > 0x7FFFFFFFFFFFFFFFull ? INT64_MAX : static_cast<std::int64_t>(available.QuadPart);
}

bool writable_n(const NativePath& n, std::error_code* ec) {
  // Replaces all attributes with FILE_ATTRIBUTE_NORMAL, clearing read-only along with hidden,
  // system and archive.
  if (!SetFileAttributesW(w(n), FILE_ATTRIBUTE_NORMAL)) return fail_last(ec);
  return ok(ec);
}

bool permissions_n(const NativePath& from, const NativePath&, bool, std::error_code* ec) {
  if (GetFileAttributesW(w(from)) == INVALID_FILE_ATTRIBUTES) return fail_last(ec);
  return ok(ec);
}

bool mkdir_n(const NativePath& n, std::error_code* ec) {
  if (!CreateDirectoryW(w(n), nullptr)) return fail_last(ec);
  return ok(ec);
}

bool rmdir_n(const NativePath& n, std::error_code* ec) {
  if (!RemoveDirectoryW(w(n))) return fail_last(ec);
  return ok(ec);
}

bool rmtree_n(const NativePath& n, std::error_code* ec) {
  const DWORD a = attributes(n);
  if (a == INVALID_FILE_ATTRIBUTES) return fail_last(ec);
  if (!(a & FILE_ATTRIBUTE_DIRECTORY)) return fail(ec, ERROR_DIRECTORY);
  NativePath dir = n;
  while (dir.size() > 1 && is_path_sep(dir.back())) dir.pop_back();
  DWORD first = 0;
  if (remove_tree_rec(dir, first)) return ok(ec);
  // Falls back to ERROR_DIR_NOT_EMPTY when the walk failed without recording an error.
  return fail(ec, first ? first : ERROR_DIR_NOT_EMPTY);
}

// The levels of a path that create_dirs creates: every prefix that ends
// before a separator, after the root (drive, UNC server and share).
bool create_dirs_n(const NativePath& p, std::error_code* ec) {
  if (p.empty()) return fail(ec, ERROR_PATH_NOT_FOUND);
  std::size_t start = 0;
  // start skips the root: after "C:" it is 2; for "\\srv\sh\d" the scan stops on the separator
  // after the share, index 8, so neither "\\srv" nor "\\srv\sh" is created.
  if (p.size() >= 2 && p[1] == u':') {
    start = 2;
  } else if (p.size() >= 2 && is_path_sep(p[0]) && is_path_sep(p[1])) {
    // \\server\share is not a folder anyone can create.
    std::size_t seps = 0;
    start = 2;
    while (start < p.size() && seps < 2) {
      if (is_path_sep(p[start])) ++seps;
      if (seps < 2) ++start;
    }
  }
  DWORD last_err = 0;
  // Each level ends at a separator or at the end of p, and a separator right after another is
  // skipped. For "C:\a\b", i = 4 creates "C:\a" and i = 6 creates "C:\a\b".
  for (std::size_t i = start + 1; i <= p.size(); ++i) {
    if (i < p.size() && !is_path_sep(p[i])) continue;
    if (is_path_sep(p[i - 1])) continue;
    const NativePath level = p.substr(0, i);
    // Failures other than an existing level are only remembered; the last one is reported only
    // when p is not a folder at the end.
    if (!CreateDirectoryW(w(level), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) last_err = GetLastError();
  }
  const DWORD a = attributes(p);
  // Success is judged by the final state, so a folder made meanwhile by another process also
  // counts; a non-folder at p gives ERROR_DIRECTORY.
  if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) return ok(ec);
  return fail(ec, a != INVALID_FILE_ATTRIBUTES ? ERROR_DIRECTORY : (last_err ? last_err : ERROR_PATH_NOT_FOUND));
}

bool list_n(const NativePath& n, std::vector<DirEntry>& out, std::error_code* ec) { return list_t(n, out, ec); }
bool list_n(const NativePath& n, std::vector<DirEntry16>& out, std::error_code* ec) { return list_t(n, out, ec); }

bool cwd_n(NativePath& out, std::error_code* ec) {
  // The first call returns the size including the terminating NUL and the second the length
  // without it, so got below need means it fit; got at or above need means the folder changed
  // between the calls.
  const DWORD need = GetCurrentDirectoryW(0, nullptr);
  if (need == 0) return fail_last(ec);
  out.assign(need, u'\0');
  const DWORD got = GetCurrentDirectoryW(need, reinterpret_cast<wchar_t*>(out.data()));
  if (got == 0 || got >= need) return fail_last(ec);
  out.resize(got);
  return true;
}

bool module_n(NativePath& out, std::error_code* ec) {
  HMODULE m = nullptr;
  // FROM_ADDRESS finds the module that contains module_anchor, which is the library holding this
  // code when it is built into a DLL; UNCHANGED_REFCOUNT means no FreeLibrary is owed.
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(&module_anchor), &m)) {
    return fail_last(ec);
  }
  return module_file(m, out, ec);
}

bool exe_n(NativePath& out, std::error_code* ec) { return module_file(nullptr, out, ec); }

NativePath folder_of_n(const NativePath& n) { return parent(std::u16string_view(n)); }

}  // namespace detail

// ---- File ---------------------------------------------------------------

File::~File() { close(); }

// The source gives up its handle so its destructor does not close it; append_ travels with the
// handle.
File::File(File&& other) noexcept : handle_(other.handle_), append_(other.append_) { other.handle_ = nullptr; }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    // The current handle is closed first; the self-check keeps a self-move from closing the handle
    // it would take.
    close();
    handle_ = other.handle_;
    append_ = other.append_;
    other.handle_ = nullptr;
  }
  return *this;
}

bool File::open(std::string_view path, unsigned flags, std::error_code* ec) {
  close();
  handle_ = open_t(path, flags, ec);
  append_ = (flags & kOpenAppend) != 0;
  return handle_ != nullptr;
}

bool File::open(std::u16string_view path, unsigned flags, std::error_code* ec) {
  close();
  handle_ = open_t(path, flags, ec);
  append_ = (flags & kOpenAppend) != 0;
  return handle_ != nullptr;
}

bool File::is_open() const noexcept { return handle_ != nullptr; }

std::int64_t File::read(void* data, std::size_t size, std::error_code* ec) {
  if (!handle_) return fail(ec, ERROR_INVALID_HANDLE), -1;
  // Reads at most 1 GiB per call and returns the bytes read, 0 at end of file; larger requests
  // need repeated calls.
  const DWORD chunk = size > kMaxChunk ? kMaxChunk : static_cast<DWORD>(size);
  DWORD got = 0;
  if (!ReadFile(static_cast<HANDLE>(handle_), data, chunk, &got, nullptr)) return fail_last(ec), -1;
  ok(ec);
  return got;
}

bool File::write(const void* data, std::size_t size, std::error_code* ec) {
  if (!handle_) return fail(ec, ERROR_INVALID_HANDLE);
  if (!append_) return write_all(static_cast<HANDLE>(handle_), data, size, false, ec) && ok(ec);
  // Handles of several processes append to one file (the updater's log): a
  // seek to the end before each write would let one overwrite another.
  // Windows puts an end-of-file write at the end in one step; wine finds the
  // end and then writes.  A lock on one byte far past any data serialises the
  // appends of every handle, in every process, on every system; where no lock
  // can be taken the write goes ahead unguarded.
  HANDLE h = static_cast<HANDLE>(handle_);
  OVERLAPPED region{};
  // The lock byte sits at 0x40000000 shifted left 32 bits, that is offset 2^62.
  region.OffsetHigh = 0x40000000;
  // Without LOCKFILE_FAIL_IMMEDIATELY this waits until any other handle's append has released the
  // byte.
  const bool locked = LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &region) != 0;
  const bool good = write_all(h, data, size, true, ec);
  if (locked) UnlockFileEx(h, 0, 1, 0, &region);
  return good && ok(ec);
}

std::int64_t File::seek(std::int64_t offset, SeekFrom from, std::error_code* ec) {
  if (!handle_) return fail(ec, ERROR_INVALID_HANDLE), -1;
  const DWORD how = from == SeekFrom::begin ? FILE_BEGIN : from == SeekFrom::current ? FILE_CURRENT : FILE_END;
  LARGE_INTEGER dist;
  dist.QuadPart = offset;
  LARGE_INTEGER pos{};
  if (!SetFilePointerEx(static_cast<HANDLE>(handle_), dist, &pos, how)) return fail_last(ec), -1;
  ok(ec);
  return pos.QuadPart;
}

std::int64_t File::size(std::error_code* ec) {
  if (!handle_) return fail(ec, ERROR_INVALID_HANDLE), -1;
  LARGE_INTEGER s{};
  if (!GetFileSizeEx(static_cast<HANDLE>(handle_), &s)) return fail_last(ec), -1;
  ok(ec);
  return s.QuadPart;
}

bool File::resize(std::int64_t new_size, std::error_code* ec) {
  if (!handle_) return fail(ec, ERROR_INVALID_HANDLE);
  if (new_size < 0) return fail(ec, ERROR_INVALID_PARAMETER);
  // The position is saved and restored around SetEndOfFile, which cuts or extends the file at the
  // file pointer. SetEndOfFile's error is read before the restoring seek can change it; a failed
  // restore is not reported.
  const std::int64_t pos = tell(ec);
  if (pos < 0) return false;
  if (seek(new_size, SeekFrom::begin, ec) < 0) return false;
  const BOOL r = SetEndOfFile(static_cast<HANDLE>(handle_));
  const DWORD e = GetLastError();
  seek(pos, SeekFrom::begin, nullptr);
  if (!r) return fail(ec, e);
  return ok(ec);
}

bool File::flush(std::error_code* ec) {
  if (!handle_) return fail(ec, ERROR_INVALID_HANDLE);
  if (!FlushFileBuffers(static_cast<HANDLE>(handle_))) return fail_last(ec);
  return ok(ec);
}

bool File::close(std::error_code* ec) {
  if (!handle_) return ok(ec);
  HANDLE h = static_cast<HANDLE>(handle_);
  // Cleared before CloseHandle, so a failed close is not retried by the destructor.
  handle_ = nullptr;
  append_ = false;
  if (!CloseHandle(h)) return fail_last(ec);
  return ok(ec);
}

// Only system_category codes match; both Win32 "exists" codes count, since CreateDirectoryW
// reports ERROR_ALREADY_EXISTS and CREATE_NEW reports ERROR_FILE_EXISTS.
bool error_is_exists(const std::error_code& ec) noexcept {
  return ec.category() == std::system_category() &&
         (ec.value() == ERROR_ALREADY_EXISTS || ec.value() == ERROR_FILE_EXISTS);
}
bool error_is_not_found(const std::error_code& ec) noexcept {
  return ec.category() == std::system_category() &&
         (ec.value() == ERROR_FILE_NOT_FOUND || ec.value() == ERROR_PATH_NOT_FOUND);
}
bool error_is_in_use(const std::error_code& ec) noexcept {
  // Generic-category busy codes count too, so errors built from errno values match as well as
  // Win32 sharing and lock violations.
  if (ec.category() == std::generic_category())
    return ec.value() == static_cast<int>(std::errc::device_or_resource_busy) ||
           ec.value() == static_cast<int>(std::errc::text_file_busy);
  return ec.category() == std::system_category() &&
         (ec.value() == ERROR_SHARING_VIOLATION || ec.value() == ERROR_LOCK_VIOLATION);
}

}  // namespace yz::plat
