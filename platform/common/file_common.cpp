// The OS-independent parts of the file functions: the members of File built
// only on its other members, and every public function that takes a path.
// Those convert the caller's path (GBK or UTF-16) once into the native form
// and hand it to the native primitive (file_detail.h), so both path forms
// behave alike on both systems.
#include <yz/platform/file.h>
#include <yz/platform/path.h>
#include <yz/platform/process.h>
#include <yz/platform/process_list.h>

#include "common/file_detail.h"

namespace yz::plat {

using detail::NativePath;

// Calls read until size bytes have arrived or a read returns 0, so a count below size means the
// end came first; a negative read returns -1 at once with ec as read left it.
std::int64_t File::read_full(void* data, std::size_t size, std::error_code* ec) {
  auto* p = static_cast<char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const std::int64_t n = read(p + done, size - done, ec);
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  // Success clears ec even when the loop stopped at the end of the file.
  if (ec) ec->clear();
  return static_cast<std::int64_t>(done);
}

// Seeking 0 bytes from the current position moves nothing and yields the position, with seek's
// errors.
std::int64_t File::tell(std::error_code* ec) { return seek(0, SeekFrom::current, ec); }

namespace {

// fn(native path) once the path converts; `failed` (ec set) when it does not.
template <class S, class Fn, class R = bool>
R on_path(S path, std::error_code* ec, Fn fn, R failed = false) {
  NativePath n;
  // native sets ec when the path does not convert, so fn never runs and only failed is returned.
  if (!detail::native(path, n, ec)) return failed;
  return fn(n);
}

using TwoPathFn = bool (*)(const NativePath&, const NativePath&, bool, std::error_code*);

template <class S>
bool on_paths(S from, S to, bool flag, std::error_code* ec, TwoPathFn fn) {
  NativePath a, b;
  // to is converted only after from succeeds, so ec reports the first path that fails.
  if (!detail::native(from, a, ec) || !detail::native(to, b, ec)) return false;
  return fn(a, b, flag, ec);
}

template <class S>
bool path_is(S path, detail::PathKind kind) {
  NativePath n;
  // No error code is asked for: a path that does not convert reads as false, like one that cannot
  // be examined.
  return detail::native(path, n, nullptr) && detail::path_is_n(n, kind);
}

template <class S>
S system_path(bool (*get)(NativePath&, std::error_code*), bool folder_only, std::error_code* ec) {
  NativePath n;
  // get sets ec on failure; the empty string is the failure sign to the caller.
  if (!get(n, ec)) return S{};
  // Cutting to the folder happens on the native form, before conversion.
  if (folder_only) n = detail::folder_of_n(n);
  S out;
  // A system path the caller's form cannot hold gives an empty result with ec set.
  if (!detail::from_native(n, out)) {
    detail::fail_untranslatable(ec);
    return S{};
  }
  if (ec) ec->clear();
  return out;
}

template <class S>
bool read_file_t(S path, std::vector<std::uint8_t>& out, std::error_code* ec) {
  // out is emptied first, so a path that does not convert leaves it empty rather than holding old
  // bytes.
  out.clear();
  return on_path(path, ec, [&](const NativePath& n) { return detail::read_file_n(n, out, ec); });
}

template <class S>
bool write_file_t(S path, const void* data, std::size_t size, std::error_code* ec) {
  return on_path(path, ec, [&](const NativePath& n) { return detail::write_file_n(n, data, size, ec); });
}

template <class S>
std::int64_t file_size_t(S path, std::error_code* ec) {
  // Failure is -1 passed as std::int64_t so R is deduced as std::int64_t; a plain -1 would make R
  // int and cut sizes above 2^31 - 1.
  return on_path(path, ec, [&](const NativePath& n) { return detail::size_n(n, ec); }, std::int64_t{-1});
}

template <class S>
bool get_mod_time_t(S path, std::int64_t& seconds, std::error_code* ec) {
  return on_path(path, ec, [&](const NativePath& n) { return detail::get_mtime_n(n, seconds, ec); });
}

template <class S>
bool set_mod_time_t(S path, std::int64_t seconds, std::error_code* ec) {
  return on_path(path, ec, [&](const NativePath& n) { return detail::set_mtime_n(n, seconds, ec); });
}

// The functions whose only argument is the path.
template <class S>
bool simple(S path, std::error_code* ec, bool (*fn)(const NativePath&, std::error_code*)) {
  return on_path(path, ec, [&](const NativePath& n) { return fn(n, ec); });
}

template <class S, class Entry>
bool list_dir_t(S path, std::vector<Entry>& out, std::error_code* ec) {
  // Earlier entries are dropped first, as in read_file_t.
  out.clear();
  return on_path(path, ec, [&](const NativePath& n) { return detail::list_n(n, out, ec); });
}

}  // namespace

bool read_file(std::string_view path, std::vector<std::uint8_t>& out, std::error_code* ec) {
  return read_file_t(path, out, ec);
}
bool read_file(std::u16string_view path, std::vector<std::uint8_t>& out, std::error_code* ec) {
  return read_file_t(path, out, ec);
}

bool write_file(std::string_view path, const void* data, std::size_t size, std::error_code* ec) {
  return write_file_t(path, data, size, ec);
}
bool write_file(std::u16string_view path, const void* data, std::size_t size, std::error_code* ec) {
  return write_file_t(path, data, size, ec);
}

std::int64_t free_space(std::u16string_view path, std::error_code* ec) {
  // Only the UTF-16 form exists; -1 is the failure value, as for file_size.
  return on_path(path, ec, [&](const NativePath& n) { return detail::free_n(n, ec); }, std::int64_t{-1});
}

// These six give no error code; any failure, including an unconvertible path, reads as false.
bool exists(std::string_view path) { return path_is(path, detail::PathKind::any); }
bool exists(std::u16string_view path) { return path_is(path, detail::PathKind::any); }
bool is_directory(std::string_view path) { return path_is(path, detail::PathKind::directory); }
bool is_directory(std::u16string_view path) { return path_is(path, detail::PathKind::directory); }
bool is_regular_file(std::string_view path) { return path_is(path, detail::PathKind::regular_file); }
bool is_regular_file(std::u16string_view path) { return path_is(path, detail::PathKind::regular_file); }

bool remove_file(std::string_view path, std::error_code* ec) { return simple(path, ec, detail::remove_file_n); }
bool remove_file(std::u16string_view path, std::error_code* ec) { return simple(path, ec, detail::remove_file_n); }

// replace travels as the shared flag argument of on_paths into move_n.
bool move_file(std::string_view from, std::string_view to, bool replace, std::error_code* ec) {
  return on_paths(from, to, replace, ec, detail::move_n);
}
bool move_file(std::u16string_view from, std::u16string_view to, bool replace, std::error_code* ec) {
  return on_paths(from, to, replace, ec, detail::move_n);
}

bool copy_file(std::string_view from, std::string_view to, bool overwrite, std::error_code* ec) {
  return on_paths(from, to, overwrite, ec, detail::copy_n);
}
bool copy_file(std::u16string_view from, std::u16string_view to, bool overwrite, std::error_code* ec) {
  return on_paths(from, to, overwrite, ec, detail::copy_n);
}

std::int64_t file_size(std::string_view path, std::error_code* ec) { return file_size_t(path, ec); }
std::int64_t file_size(std::u16string_view path, std::error_code* ec) { return file_size_t(path, ec); }

bool get_mod_time(std::string_view path, std::int64_t& seconds, std::error_code* ec) {
  return get_mod_time_t(path, seconds, ec);
}
bool get_mod_time(std::u16string_view path, std::int64_t& seconds, std::error_code* ec) {
  return get_mod_time_t(path, seconds, ec);
}
bool set_mod_time(std::string_view path, std::int64_t seconds, std::error_code* ec) {
  return set_mod_time_t(path, seconds, ec);
}
bool set_mod_time(std::u16string_view path, std::int64_t seconds, std::error_code* ec) {
  return set_mod_time_t(path, seconds, ec);
}

bool make_writable(std::string_view path, std::error_code* ec) { return simple(path, ec, detail::writable_n); }
bool make_writable(std::u16string_view path, std::error_code* ec) { return simple(path, ec, detail::writable_n); }
bool copy_permissions(std::u16string_view from, std::u16string_view to, std::error_code* ec) {
  // The flag reaches permissions_n as its unused parameter; false only fills the TwoPathFn slot.
  return on_paths(from, to, false, ec, detail::permissions_n);
}
bool create_dir(std::string_view path, std::error_code* ec) { return simple(path, ec, detail::mkdir_n); }
bool create_dir(std::u16string_view path, std::error_code* ec) { return simple(path, ec, detail::mkdir_n); }
bool create_dirs(std::string_view path, std::error_code* ec) { return simple(path, ec, detail::create_dirs_n); }
bool create_dirs(std::u16string_view path, std::error_code* ec) { return simple(path, ec, detail::create_dirs_n); }
bool remove_dir(std::string_view path, std::error_code* ec) { return simple(path, ec, detail::rmdir_n); }
bool remove_dir(std::u16string_view path, std::error_code* ec) { return simple(path, ec, detail::rmdir_n); }
bool remove_tree(std::string_view path, std::error_code* ec) { return simple(path, ec, detail::rmtree_n); }
bool remove_tree(std::u16string_view path, std::error_code* ec) { return simple(path, ec, detail::rmtree_n); }

// Removes files in path's folder named after path's file name plus ".pid.n.tmp" whose pid is
// neither this process nor any listed one, and returns how many went; for u"d\\a.cfg",
// u"a.cfg.1234.7.tmp" goes when no process 1234 runs.
int remove_write_leftovers(std::u16string_view path) {
  const std::u16string name = file_name(path);
  // A path ending in a separator has no file name, so nothing can match.
  if (name.empty()) return 0;
  std::u16string folder = parent(path);
  // A bare name has no folder part, so the current folder is listed.
  if (folder.empty()) folder = u".";
  std::vector<DirEntry16> entries;
  // An unlistable folder counts as nothing removed; no error is passed on.
  if (!list_dir(folder, entries)) return 0;
  int removed = 0;
  bool listed = false;
  std::vector<ProcessEntry> running;
  for (const DirEntry16& e : entries) {
    // name "." pid "." n ".tmp", both numbers decimal.
    std::u16string_view rest(e.name);
    // Needs at least one character after the name's dot; directories and entries not starting with
    // the name and a '.' are skipped.
    if (e.is_dir || rest.size() <= name.size() + 1 || rest.substr(0, name.size()) != name || rest[name.size()] != u'.')
      continue;
    rest.remove_prefix(name.size() + 1);
    std::uint64_t pid = 0;
    std::size_t digits = 0;
    // At most 10 digits are read, enough for 4294967295 and too few to overflow the uint64_t; an
    // 11th digit then stands where '.' must, and the entry is skipped.
    for (; digits < rest.size() && rest[digits] >= u'0' && rest[digits] <= u'9' && digits < 10; ++digits)
      pid = pid * 10 + static_cast<std::uint64_t>(rest[digits] - u'0');
    // Ten-digit values above the 32-bit range, such as 9999999999, are skipped, so the cast to
    // std::uint32_t below keeps the value.
    if (digits == 0 || digits >= rest.size() || rest[digits] != u'.' || pid > 0xFFFFFFFFu) continue;
    rest.remove_prefix(digits + 1);
    std::size_t n = 0;
    while (n < rest.size() && rest[n] >= u'0' && rest[n] <= u'9') ++n;
    // The counter needs one or more digits and then exactly ".tmp" with nothing after, so
    // u"a.cfg.1234.7.tmp.bak" stays.
    if (n == 0 || rest.substr(n) != u".tmp") continue;
    // The system's process list, taken once: it names every running
    // process, also those this one may not open.
    if (!listed) {
      listed = true;
      // Without a list nothing can be judged stale; removed is still 0 here, since removals only
      // follow the list.
      if (!list_processes(running)) return removed;
    }
    const auto id = static_cast<std::uint32_t>(pid);
    // This process counts as running whatever the list holds, so its own files are kept.
    bool runs = id == current_process_id();
    for (std::size_t i = 0; i < running.size() && !runs; ++i) runs = running[i].pid == id;
    // The folder and name are joined with a backslash; a removal that fails is not counted and the
    // scan goes on.
    if (!runs && remove_file(folder + u"\\" + e.name)) ++removed;
  }
  return removed;
}

bool list_dir(std::string_view path, std::vector<DirEntry>& out, std::error_code* ec) {
  return list_dir_t(path, out, ec);
}
bool list_dir(std::u16string_view path, std::vector<DirEntry16>& out, std::error_code* ec) {
  return list_dir_t(path, out, ec);
}

// false keeps the whole path; only module_dir passes true to cut it to its folder.
std::string current_dir(std::error_code* ec) { return system_path<std::string>(detail::cwd_n, false, ec); }
std::u16string current_dir_u16(std::error_code* ec) { return system_path<std::u16string>(detail::cwd_n, false, ec); }
std::string module_path(std::error_code* ec) { return system_path<std::string>(detail::module_n, false, ec); }
std::u16string module_path_u16(std::error_code* ec) {
  return system_path<std::u16string>(detail::module_n, false, ec);
}
std::string module_dir(std::error_code* ec) { return system_path<std::string>(detail::module_n, true, ec); }
std::u16string module_dir_u16(std::error_code* ec) { return system_path<std::u16string>(detail::module_n, true, ec); }
std::string executable_path(std::error_code* ec) { return system_path<std::string>(detail::exe_n, false, ec); }
std::u16string executable_path_u16(std::error_code* ec) {
  return system_path<std::u16string>(detail::exe_n, false, ec);
}

}  // namespace yz::plat
