// The ini access layer (see ini.h).
#include "yz/upd/ini.h"

#include <cstring>

#include "yz/platform/file.h"
#include "yz/platform/profile.h"
#include "yz/platform/text.h"
#include "yz/upd/util.h"

namespace yz::upd {
namespace {

namespace plat = yz::plat;

// Turns every '/' into '\\'; Find stores new keys in this form.
std::u16string Backslashed(std::u16string_view path) {
  std::u16string key(path);
  for (char16_t& c : key) {
    if (c == u'/') c = u'\\';
  }
  return key;
}

// A GBK path in at most `units` UTF-16 units, its zero included; the empty
// path when it needs more or is not GBK.
std::u16string WidePath(const char* file, std::size_t units) {
  std::u16string wide;
  // Example: with units 256, a path of 255 UTF-16 units fits since 255 + 1 = 256, and one of 256
  // units gives the empty path.
  if (!file || !plat::gbk_to_utf16(file, wide) || wide.size() + 1 > units) return {};
  return wide;
}

// The room, zero included, that a narrow path may take once converted: kLookupUnits for cache
// lookups and for the drops in the narrow string and file writes, kDropUnits only in
// YIniDropCacheA.
constexpr std::size_t kLookupUnits = 256;
constexpr std::size_t kDropUnits = 260;

// A null pointer gives the empty view instead of being read.
std::u16string_view View(const char16_t* text) {
  return text ? std::u16string_view(text) : std::u16string_view();
}

YIniMapRegistry& Registry() { return YIniMapRegistry::Instance(); }

// Find returns the stored entry or a new one, so the result is never null and callers dereference
// it unchecked.
std::shared_ptr<YIniMapMemory> CacheW(const char16_t* file) { return Registry().Find(View(file)); }
// A null, non-GBK or over-long path becomes the empty path, so all such paths share the one
// empty-keyed entry.
std::shared_ptr<YIniMapMemory> CacheA(const char* file) {
  return Registry().Find(WidePath(file, kLookupUnits));
}

// The default, cut to size - 1 units, with its zero; the units copied.
template <class Char>
std::uint32_t CopyDefault(const Char* def, Char* buffer, std::uint32_t size) {
  // There is no room even for the zero, so nothing is written.
  if (!buffer || size == 0) return 0;
  std::size_t n = def ? std::char_traits<Char>::length(def) : 0;
  // Example: size 4 and a default of 6 units copies 3 units, writes the zero at index 3 and
  // returns 3.
  if (n > size - 1) n = size - 1;
  if (n) std::memmove(buffer, def, n * sizeof(Char));
  buffer[n] = 0;
  return static_cast<std::uint32_t>(n);
}

// opened is the result of open; only a successful open gets the two bytes written at its start.
void EnsureFile(plat::File& f, bool opened) {
  if (opened) f.write("\xFF\xFE", 2);  // failures are ignored
}

}  // namespace

// ---- the registry ----------------------------------------------------------

YIniMapRegistry& YIniMapRegistry::Instance() {
  // A function-local static, built on its first call; C++ makes that first construction
  // thread-safe.
  static YIniMapRegistry registry;
  return registry;
}

namespace {
// Made ready while the program starts, before main runs.
[[maybe_unused]] YIniMapRegistry& g_ready_before_main = YIniMapRegistry::Instance();
}  // namespace

// Clear frees the entries outside the lock; caches still held through shared_ptr outlive the
// registry.
YIniMapRegistry::~YIniMapRegistry() { Clear(); }

// Compares the folded units one by one; when one path is a prefix of the other, the shorter sorts
// first. Example: 'ab' sorts before 'abc'.
bool YIniMapRegistry::NoCase::operator()(std::u16string_view a,
                                         std::u16string_view b) const noexcept {
  // Keys are held with '\\'; a path looked up may still have '/'.
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char16_t x = FoldPathUnit(a[i]), y = FoldPathUnit(b[i]);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

// Returns the entry for path, creating one when absent. The file is loaded while the lock is held,
// so concurrent callers for any path wait and one path is never loaded twice at once; whatever
// LoadFromFile leaves in the new object is what gets cached.
std::shared_ptr<YIniMapMemory> YIniMapRegistry::Find(std::u16string_view path) {
  YZLocalSection hold(&lock_);
  auto it = map_.find(path);
  if (it != map_.end()) return it->second;
  std::u16string key = Backslashed(path);
  auto cache = std::make_shared<YIniMapMemory>();
  cache->LoadFromFile(key.c_str());
  map_.emplace(std::move(key), cache);
  return cache;
}

void YIniMapRegistry::Drop(std::u16string_view path) {
  std::shared_ptr<YIniMapMemory> last;  // freed after the lock, if it is the last
  YZLocalSection hold(&lock_);
  auto it = map_.find(path);
  if (it == map_.end()) return;
  // Moving the pointer out keeps the object alive past erase; because last is declared before
  // hold, it is destroyed after hold.
  last = std::move(it->second);
  map_.erase(it);
  hold.Detach();
}

// gone is declared before hold, so after the swap every entry the map alone owned is freed once
// the section has ended; callers' copies stay valid.
void YIniMapRegistry::Clear() {
  std::map<std::u16string, std::shared_ptr<YIniMapMemory>, NoCase> gone;
  YZLocalSection hold(&lock_);
  gone.swap(map_);
  hold.Detach();
}

std::size_t YIniMapRegistry::Size() const {
  // The count is a snapshot; it may change as soon as the section ends.
  YZLocalSection hold(&lock_);
  return map_.size();
}

// ---- free functions ----------------------------------------------------------

void YIniEnsureFileW(const char16_t* file) {
  // Null, empty and existing paths are left alone; otherwise the file is created and, only if that
  // open succeeds, gets its first two bytes. Each private-profile call below runs this first.
  if (!file || !*file || plat::exists(std::u16string_view(file))) return;
  plat::File f;
  EnsureFile(f, f.open(std::u16string_view(file),
                       plat::kOpenRead | plat::kOpenWrite | plat::kOpenCreate | plat::kOpenExclusive));
}

void YIniEnsureFileA(const char* file) {
  // As the wide form, but the GBK path goes to the platform as given, not converted.
  if (!file || !*file || plat::exists(std::string_view(file))) return;
  plat::File f;
  EnsureFile(f, f.open(std::string_view(file),
                       plat::kOpenRead | plat::kOpenWrite | plat::kOpenCreate | plat::kOpenExclusive));
}

void YIniDropCacheW(const char16_t* file) { Registry().Drop(View(file)); }
// A path that fails the conversion drops the entry kept under the empty path, if any.
void YIniDropCacheA(const char* file) { Registry().Drop(WidePath(file, kDropUnits)); }

// Ensures the file, then reads through its cache; a null section or key, or a failed read, returns
// default_value. The int goes back as uint32, so -1 is returned as 4294967295.
std::uint32_t YIniGetPrivateProfileIntW(const char16_t* section, const char16_t* key,
                                        int default_value, const char16_t* file) {
  YIniEnsureFileW(file);
  // A null file reaches the cache as the empty path.
  auto cache = CacheW(file);
  int value = 0;
  if (section && key && cache->ReadInt(std::u16string_view(section), std::u16string_view(key), value)) {
    return static_cast<std::uint32_t>(value);
  }
  return static_cast<std::uint32_t>(default_value);
}

std::uint32_t YIniGetPrivateProfileIntA(const char* section, const char* key, int default_value,
                                        const char* file) {
  YIniEnsureFileA(file);
  auto cache = CacheA(file);
  int value = 0;
  if (section && key && cache->ReadInt(section, key, value)) return static_cast<std::uint32_t>(value);
  return static_cast<std::uint32_t>(default_value);
}

std::uint32_t YIniGetPrivateProfileStringW(const char16_t* section, const char16_t* key,
                                           const char16_t* default_value, char16_t* buffer,
                                           std::uint32_t size, const char16_t* file) {
  YIniEnsureFileW(file);
  // A null section or key skips the cache and is answered by the platform call with the same
  // arguments.
  if (!section || !key) {
    return plat::get_private_profile_string(section, key, default_value, buffer, size, file);
  }
  auto cache = CacheW(file);
  std::uint32_t length = 0;
  // On a hit ReadString fills buffer and sets length, which is returned; on a miss the default is
  // copied instead, cut to fit.
  if (cache->ReadString(std::u16string_view(section), std::u16string_view(key), buffer, size,
                        length)) {
    return length;
  }
  return CopyDefault(default_value, buffer, size);
}

std::uint32_t YIniGetPrivateProfileStringA(const char* section, const char* key,
                                           const char* default_value, char* buffer,
                                           std::uint32_t size, const char* file) {
  YIniEnsureFileA(file);
  if (!section || !key) {
    return plat::get_private_profile_string(section, key, default_value, buffer, size, file);
  }
  auto cache = CacheA(file);
  std::uint32_t length = 0;
  if (cache->ReadString(section, key, buffer, size, length)) return length;
  return CopyDefault(default_value, buffer, size);
}

int YIniWritePrivateProfileStringW(const char16_t* section, const char16_t* key,
                                   const char16_t* value, const char16_t* file) {
  YIniEnsureFileW(file);
  if (!section || !key || !value) {
    // The system's deletes: the file changes under the cache, so it goes.
    YIniDropCacheW(file);
    return plat::write_private_profile_string(section, key, value, file) ? 1 : 0;
  }
  // Named writes go through the cached copy. A cache with no file name returns 0 whatever
  // WriteString reported.
  auto cache = CacheW(file);
  const int written = cache->WriteString(std::u16string_view(section), std::u16string_view(key),
                                         std::u16string_view(value));
  return cache->File().empty() ? 0 : written;
}

int YIniWritePrivateProfileStringA(const char* section, const char* key, const char* value,
                                   const char* file) {
  YIniEnsureFileA(file);
  if (!section || !key || !value) {
    // Drops with kLookupUnits, the width CacheA uses, not kDropUnits as YIniDropCacheA does.
    Registry().Drop(WidePath(file, kLookupUnits));
    return plat::write_private_profile_string(section, key, value, file) ? 1 : 0;
  }
  auto cache = CacheA(file);
  const int written = cache->WriteString(section, key, value);
  return cache->File().empty() ? 0 : written;
}

int YIniWritePrivateProfileSectionA(const char* section, const char* lines, const char* file) {
  // Narrow section writes go through the cache; the wide form below calls the platform directly.
  YIniEnsureFileA(file);
  return CacheA(file)->WriteSection(section, lines);
}

int YIniWritePrivateProfileSectionW(const char16_t* section, const char16_t* lines,
                                    const char16_t* file) {
  YIniEnsureFileW(file);
  return plat::write_private_profile_section(section, lines, file) ? 1 : 0;
}

std::uint32_t YIniGetPrivateProfileSectionA(const char* section, char* buffer, std::uint32_t size,
                                            const char* file) {
  // Section, section-name and struct reads go to the platform functions, not the cache; each
  // ensures the file first.
  YIniEnsureFileA(file);
  return plat::get_private_profile_section(section, buffer, size, file);
}
std::uint32_t YIniGetPrivateProfileSectionW(const char16_t* section, char16_t* buffer,
                                            std::uint32_t size, const char16_t* file) {
  YIniEnsureFileW(file);
  return plat::get_private_profile_section(section, buffer, size, file);
}
std::uint32_t YIniGetPrivateProfileSectionNamesA(char* buffer, std::uint32_t size,
                                                 const char* file) {
  YIniEnsureFileA(file);
  return plat::get_private_profile_section_names(buffer, size, file);
}
std::uint32_t YIniGetPrivateProfileSectionNamesW(char16_t* buffer, std::uint32_t size,
                                                 const char16_t* file) {
  YIniEnsureFileW(file);
  return plat::get_private_profile_section_names(buffer, size, file);
}
int YIniGetPrivateProfileStructA(const char* section, const char* key, void* data,
                                 std::uint32_t size, const char* file) {
  YIniEnsureFileA(file);
  return plat::get_private_profile_struct(section, key, data, size, file) ? 1 : 0;
}
int YIniGetPrivateProfileStructW(const char16_t* section, const char16_t* key, void* data,
                                 std::uint32_t size, const char16_t* file) {
  YIniEnsureFileW(file);
  return plat::get_private_profile_struct(section, key, data, size, file) ? 1 : 0;
}

int YIniWritePrivateProfileStructA(const char* section, const char* key, const void* data,
                                   std::uint32_t size, const char* file) {
  YIniEnsureFileA(file);
  // The platform write changes the file behind the cache, so the entry is dropped first and the
  // next cached access loads the file again.
  YIniDropCacheA(file);
  return plat::write_private_profile_struct(section, key, data, size, file) ? 1 : 0;
}
int YIniWritePrivateProfileStructW(const char16_t* section, const char16_t* key,
                                   const void* data, std::uint32_t size, const char16_t* file) {
  YIniEnsureFileW(file);
  YIniDropCacheW(file);
  return plat::write_private_profile_struct(section, key, data, size, file) ? 1 : 0;
}

namespace {
// The whole file replaced in one step: a new file beside it, then renamed.
int WriteWhole(const std::u16string& path, const void* data, int length) {
  // An empty path, or a positive length with no data, writes nothing and returns 0. A zero or
  // negative length writes size 0, and kNothing gives write_file a non-null pointer for it.
  if (path.empty() || (length > 0 && !data)) return 0;
  static const char kNothing = 0;
  return plat::write_file(std::u16string_view(path), length > 0 ? data : &kNothing,
                          length > 0 ? static_cast<std::size_t>(length) : 0)
             ? 1
             : 0;
}
}  // namespace

int YIniWriteFileDataW(const void* data, int length, const char16_t* file) {
  // The cache is dropped before the whole file is replaced; a null file gives the empty path, and
  // WriteWhole returns 0 for it.
  YIniDropCacheW(file);
  return WriteWhole(std::u16string(View(file)), data, length);
}

int YIniWriteFileDataA(const void* data, int length, const char* file) {
  // Converted once and used for both the drop and the write; a path that fails conversion drops
  // the empty-path entry and writes nothing.
  const std::u16string path = WidePath(file, kLookupUnits);
  Registry().Drop(path);
  return WriteWhole(path, data, length);
}

// The profile calls without a file argument go straight to the platform and never touch the cache
// or EnsureFile.
std::uint32_t YIniGetProfileIntA(const char* section, const char* key, int default_value) {
  return plat::get_profile_int(section, key, default_value);
}
std::uint32_t YIniGetProfileIntW(const char16_t* section, const char16_t* key, int default_value) {
  return plat::get_profile_int(section, key, default_value);
}
std::uint32_t YIniGetProfileSectionA(const char* section, char* buffer, std::uint32_t size) {
  return plat::get_profile_section(section, buffer, size);
}
std::uint32_t YIniGetProfileSectionW(const char16_t* section, char16_t* buffer,
                                     std::uint32_t size) {
  return plat::get_profile_section(section, buffer, size);
}
std::uint32_t YIniGetProfileStringA(const char* section, const char* key,
                                    const char* default_value, char* buffer, std::uint32_t size) {
  return plat::get_profile_string(section, key, default_value, buffer, size);
}
std::uint32_t YIniGetProfileStringW(const char16_t* section, const char16_t* key,
                                    const char16_t* default_value, char16_t* buffer,
                                    std::uint32_t size) {
  return plat::get_profile_string(section, key, default_value, buffer, size);
}
int YIniWriteProfileSectionA(const char* section, const char* lines) {
  return plat::write_profile_section(section, lines) ? 1 : 0;
}
int YIniWriteProfileSectionW(const char16_t* section, const char16_t* lines) {
  return plat::write_profile_section(section, lines) ? 1 : 0;
}
int YIniWriteProfileStringA(const char* section, const char* key, const char* value) {
  return plat::write_profile_string(section, key, value) ? 1 : 0;
}
int YIniWriteProfileStringW(const char16_t* section, const char16_t* key, const char16_t* value) {
  return plat::write_profile_string(section, key, value) ? 1 : 0;
}

// ---- the file object ----------------------------------------------------------

// Holds the object's mutex for one member operation.  The wait's result is
// not examined: an abandoned mutex counts as owned.
class YIniFile::Hold {
 public:
  // The wait has no time limit; the mutex is taken before the wrapped call and, from the
  // destructor, released even when that call throws.
  explicit Hold(plat::NamedMutex& mutex) : mutex_(mutex) { mutex_.wait(plat::kInfinite); }
  ~Hold() { mutex_.release(); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  plat::NamedMutex& mutex_;
};

// Both paths start as empty strings.
YIniFile::YIniFile() noexcept {
  wide_path_[0] = 0;
  narrow_path_[0] = 0;
}

YIniFile::~YIniFile() { Close(); }

// Only the mutex is closed; the stored paths stay as they were.
void YIniFile::Close() { mutex_.close(); }

int YIniFile::SetFileW(const char16_t* path) {
  Close();
  // A null path returns -1 with the mutex already closed.
  if (!path) return -1;
  std::size_t n = 0;
  // Copies at most kPathUnits - 1 units, cutting longer paths, and turns each '\\' into '/'.
  for (; n < kPathUnits - 1 && path[n]; ++n) wide_path_[n] = path[n] == u'\\' ? u'/' : path[n];
  wide_path_[n] = 0;
  // The mutex is named by the lower-case form, so every spelling of the path
  // that differs in ASCII case or slashes names one mutex.  The file itself
  // is opened with its letters as given: the same file on Windows, and the
  // only one on a file system that tells case apart.
  std::u16string name(wide_path_, n);
  ToLowerInPlace(name);
  // The narrow operations use the same file.
  std::string narrow;
  // The narrow path is kept only when the GBK form fits with its zero; otherwise it is empty and
  // the narrow members act on the empty path.
  if (plat::utf16_to_gbk(std::u16string_view(wide_path_, n), narrow) && narrow.size() < kPathUnits) {
    std::memcpy(narrow_path_, narrow.c_str(), narrow.size() + 1);
  } else {
    narrow_path_[0] = 0;
  }
  // The paths are set even when this fails; only the result tells the caller.
  return mutex_.create(std::u16string_view(name)) ? 1 : -1;
}

int YIniFile::SetFileA(const char* path) {
  Close();
  if (!path) return -1;
  const std::string_view text(path);
  std::size_t n = 0;
  // Steps over whole GBK characters so the cut never splits one. Example: with 4 bytes of room and
  // characters of 1, 2 and 2 bytes, n stops at 3, since 3 + 2 > 4.
  while (n < text.size()) {
    const std::size_t c = plat::gbk_char_len(text, n);
    if (n + c > kPathUnits - 1) break;  // never half a character
    n += c;
  }
  // n never passes the string's length, so the copy stays within path.
  std::memcpy(narrow_path_, path, n);
  narrow_path_[n] = 0;
  // '\\' becomes '/', but never the trail byte of a double-byte character.
  for (std::size_t i = 0; i < n;) {
    const std::size_t c = plat::gbk_char_len(std::string_view(narrow_path_, n), i);
    if (c == 1 && narrow_path_[i] == '\\') narrow_path_[i] = '/';
    i += c;
  }
  std::u16string wide;
  // The wide path is kept only when the converted form fits with its zero; otherwise it is empty
  // and the wide members act on the empty path.
  if (plat::gbk_to_utf16(std::string_view(narrow_path_, n), wide) && wide.size() < kPathUnits) {
    std::memcpy(wide_path_, wide.c_str(), (wide.size() + 1) * sizeof(char16_t));
  } else {
    wide_path_[0] = 0;
  }
  // Unlike SetFileW, the mutex name is the narrow path with its case as given.
  return mutex_.create(std::string_view(narrow_path_, n)) ? 1 : -1;
}

// Each wrapped member returns fail when no mutex is open; otherwise it holds the mutex for the
// whole call. Hold is destroyed after the returned value is computed.
#define YINI_MEMBER(fail, call) \
  if (!mutex_.is_open()) return fail; \
  Hold hold(mutex_);                   \
  return call

std::uint32_t YIniFile::YIniGetPrivateProfileIntA(const char* section, const char* key,
                                                  int default_value) {
  // The int getters fail with default_value, the same as a missed read; the other members fail
  // with 0.
  YINI_MEMBER(static_cast<std::uint32_t>(default_value),
              ::yz::upd::YIniGetPrivateProfileIntA(section, key, default_value, narrow_path_));
}
std::uint32_t YIniFile::YIniGetPrivateProfileIntW(const char16_t* section, const char16_t* key,
                                                  int default_value) {
  YINI_MEMBER(static_cast<std::uint32_t>(default_value),
              ::yz::upd::YIniGetPrivateProfileIntW(section, key, default_value, wide_path_));
}
std::uint32_t YIniFile::YIniGetPrivateProfileStringA(const char* section, const char* key,
                                                     const char* default_value, char* buffer,
                                                     std::uint32_t size) {
  YINI_MEMBER(0u, ::yz::upd::YIniGetPrivateProfileStringA(section, key, default_value, buffer,
                                                          size, narrow_path_));
}
std::uint32_t YIniFile::YIniGetPrivateProfileStringW(const char16_t* section, const char16_t* key,
                                                     const char16_t* default_value,
                                                     char16_t* buffer, std::uint32_t size) {
  YINI_MEMBER(0u, ::yz::upd::YIniGetPrivateProfileStringW(section, key, default_value, buffer,
                                                          size, wide_path_));
}
int YIniFile::YIniWritePrivateProfileStringA(const char* section, const char* key,
                                             const char* value) {
  YINI_MEMBER(0, ::yz::upd::YIniWritePrivateProfileStringA(section, key, value, narrow_path_));
}
int YIniFile::YIniWritePrivateProfileStringW(const char16_t* section, const char16_t* key,
                                             const char16_t* value) {
  YINI_MEMBER(0, ::yz::upd::YIniWritePrivateProfileStringW(section, key, value, wide_path_));
}
int YIniFile::YIniWritePrivateProfileSectionA(const char* section, const char* lines) {
  YINI_MEMBER(0, ::yz::upd::YIniWritePrivateProfileSectionA(section, lines, narrow_path_));
}
int YIniFile::YIniWritePrivateProfileSectionW(const char16_t* section, const char16_t* lines) {
  YINI_MEMBER(0, ::yz::upd::YIniWritePrivateProfileSectionW(section, lines, wide_path_));
}
std::uint32_t YIniFile::YIniGetPrivateProfileSectionA(const char* section, char* buffer,
                                                      std::uint32_t size) {
  YINI_MEMBER(0u, ::yz::upd::YIniGetPrivateProfileSectionA(section, buffer, size, narrow_path_));
}
std::uint32_t YIniFile::YIniGetPrivateProfileSectionW(const char16_t* section, char16_t* buffer,
                                                      std::uint32_t size) {
  YINI_MEMBER(0u, ::yz::upd::YIniGetPrivateProfileSectionW(section, buffer, size, wide_path_));
}
std::uint32_t YIniFile::YIniGetPrivateProfileSectionNamesA(char* buffer, std::uint32_t size) {
  YINI_MEMBER(0u, ::yz::upd::YIniGetPrivateProfileSectionNamesA(buffer, size, narrow_path_));
}
std::uint32_t YIniFile::YIniGetPrivateProfileSectionNamesW(char16_t* buffer, std::uint32_t size) {
  YINI_MEMBER(0u, ::yz::upd::YIniGetPrivateProfileSectionNamesW(buffer, size, wide_path_));
}
int YIniFile::YIniGetPrivateProfileStructA(const char* section, const char* key, void* data,
                                           std::uint32_t size) {
  YINI_MEMBER(0, ::yz::upd::YIniGetPrivateProfileStructA(section, key, data, size, narrow_path_));
}
int YIniFile::YIniGetPrivateProfileStructW(const char16_t* section, const char16_t* key,
                                           void* data, std::uint32_t size) {
  YINI_MEMBER(0, ::yz::upd::YIniGetPrivateProfileStructW(section, key, data, size, wide_path_));
}
int YIniFile::YIniWritePrivateProfileStructA(const char* section, const char* key,
                                             const void* data, std::uint32_t size) {
  YINI_MEMBER(0,
              ::yz::upd::YIniWritePrivateProfileStructA(section, key, data, size, narrow_path_));
}
int YIniFile::YIniWritePrivateProfileStructW(const char16_t* section, const char16_t* key,
                                             const void* data, std::uint32_t size) {
  YINI_MEMBER(0, ::yz::upd::YIniWritePrivateProfileStructW(section, key, data, size, wide_path_));
}
int YIniFile::YIniWriteFileDataA(const void* data, int length) {
  // Null data or a non-positive length is refused before the mutex is taken; the free function
  // itself accepts a zero length.
  if (!data || length <= 0) return 0;
  YINI_MEMBER(0, ::yz::upd::YIniWriteFileDataA(data, length, narrow_path_));
}
int YIniFile::YIniWriteFileDataW(const void* data, int length) {
  if (!data || length <= 0) return 0;
  YINI_MEMBER(0, ::yz::upd::YIniWriteFileDataW(data, length, wide_path_));
}

#undef YINI_MEMBER

void YIniFile::YIniDropCacheA() {
  // Like the three below, this returns nothing, so with no open mutex the call is skipped.
  if (!mutex_.is_open()) return;
  Hold hold(mutex_);
  ::yz::upd::YIniDropCacheA(narrow_path_);
}
void YIniFile::YIniDropCacheW() {
  if (!mutex_.is_open()) return;
  Hold hold(mutex_);
  ::yz::upd::YIniDropCacheW(wide_path_);
}
void YIniFile::YIniEnsureFileA() {
  if (!mutex_.is_open()) return;
  Hold hold(mutex_);
  ::yz::upd::YIniEnsureFileA(narrow_path_);
}
void YIniFile::YIniEnsureFileW() {
  if (!mutex_.is_open()) return;
  Hold hold(mutex_);
  ::yz::upd::YIniEnsureFileW(wide_path_);
}

}  // namespace yz::upd
