// The ini access layer: private-profile operations with the system's shapes,
// of which integer reads, string reads and string writes are served by a
// per-process cache of each file (YIniMapMemory, yz/upd/ini_map.h).
//
// Rules of the whole layer:
//   - every operation that names a file first creates it, as the two bytes
//     FF FE, when it does not exist (not the user-profile forms, the drops
//     and the whole-file writes);
//   - a file is read from disk at its first cached access and not again: a
//     process sees it as it was then, plus its own writes through the layer,
//     until the file's entry is dropped (YIniDropCache*, a whole-file or a
//     struct write);
//   - narrow (A) texts and paths are GBK, wide (W) ones UTF-16;
//   - cache entries are keyed by path with '/' turned into '\\' and ASCII
//     letters compared without case.  A drop never frees a cache object that
//     another thread still uses.
//
// Results follow the system functions: counts of units (W) or bytes (A) for
// string reads, 1/0 for writes.  A string write whose file write failed
// returns 0; the cache keeps the value.
//
// YIniFile binds the same operations to one file and a named mutex derived
// from its path, held for each whole member operation, so that processes
// using one file through YIniFile objects take turns.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "yz/platform/named_mutex.h"
#include "yz/section/section.h"
#include "yz/upd/ini_map.h"

namespace yz::upd {

// The process's cache registry: path -> cache object, under one lock.  Ready
// before main runs; emptied at exit.
class YIniMapRegistry {
 public:
  static YIniMapRegistry& Instance();

  YIniMapRegistry() = default;
  virtual ~YIniMapRegistry();
  YIniMapRegistry(const YIniMapRegistry&) = delete;
  YIniMapRegistry& operator=(const YIniMapRegistry&) = delete;

  // The file's cache object, created and loaded (under the lock) at the
  // first call for the path.  '/' becomes '\\' first.
  std::shared_ptr<YIniMapMemory> Find(std::u16string_view path);
  // Removes the entry; its object lives on while someone still holds it.
  void Drop(std::u16string_view path);
  void Clear();
  std::size_t Size() const;

 private:
  struct NoCase {
    using is_transparent = void;
    bool operator()(std::u16string_view a, std::u16string_view b) const noexcept;
  };
  std::map<std::u16string, std::shared_ptr<YIniMapMemory>, NoCase> map_;
  mutable YZCriticalSection lock_;
};

// ---- free functions (the file is the last argument) -----------------------

std::uint32_t YIniGetPrivateProfileIntA(const char* section, const char* key, int default_value,
                                        const char* file);
std::uint32_t YIniGetPrivateProfileIntW(const char16_t* section, const char16_t* key,
                                        int default_value, const char16_t* file);

// Length placed in the buffer without its zero (at most size - 1).  A null
// section or key is served by the system function (name lists).
std::uint32_t YIniGetPrivateProfileStringA(const char* section, const char* key,
                                           const char* default_value, char* buffer,
                                           std::uint32_t size, const char* file);
std::uint32_t YIniGetPrivateProfileStringW(const char16_t* section, const char16_t* key,
                                           const char16_t* default_value, char16_t* buffer,
                                           std::uint32_t size, const char16_t* file);

// 1 written to the cache and the file; 0 when the file write failed.  A null
// key or value (the system's deletes) drops the entry and lets the system
// function run.
int YIniWritePrivateProfileStringA(const char* section, const char* key, const char* value,
                                   const char* file);
int YIniWritePrivateProfileStringW(const char16_t* section, const char16_t* key,
                                   const char16_t* value, const char16_t* file);

// Narrow: the system writes the section, then the cache reloads the file; 1.
int YIniWritePrivateProfileSectionA(const char* section, const char* lines, const char* file);
// Wide: the system function alone; the cache keeps what it had.
int YIniWritePrivateProfileSectionW(const char16_t* section, const char16_t* lines,
                                    const char16_t* file);

// Served by the system functions, after the file is ensured.
std::uint32_t YIniGetPrivateProfileSectionA(const char* section, char* buffer, std::uint32_t size,
                                            const char* file);
std::uint32_t YIniGetPrivateProfileSectionW(const char16_t* section, char16_t* buffer,
                                            std::uint32_t size, const char16_t* file);
std::uint32_t YIniGetPrivateProfileSectionNamesA(char* buffer, std::uint32_t size,
                                                 const char* file);
std::uint32_t YIniGetPrivateProfileSectionNamesW(char16_t* buffer, std::uint32_t size,
                                                 const char16_t* file);
int YIniGetPrivateProfileStructA(const char* section, const char* key, void* data,
                                 std::uint32_t size, const char* file);
int YIniGetPrivateProfileStructW(const char16_t* section, const char16_t* key, void* data,
                                 std::uint32_t size, const char16_t* file);
// The entry is dropped, then the system function runs.
int YIniWritePrivateProfileStructA(const char* section, const char* key, const void* data,
                                   std::uint32_t size, const char* file);
int YIniWritePrivateProfileStructW(const char16_t* section, const char16_t* key,
                                   const void* data, std::uint32_t size, const char16_t* file);

// The entry is dropped, then the bytes (none for a length of 0 or less)
// replace the whole file in one step.  1 written, 0 the file cannot be
// written.  No byte-order mark is added.
int YIniWriteFileDataA(const void* data, int length, const char* file);
int YIniWriteFileDataW(const void* data, int length, const char16_t* file);

void YIniDropCacheA(const char* file);
void YIniDropCacheW(const char16_t* file);
void YIniEnsureFileA(const char* file);
void YIniEnsureFileW(const char16_t* file);

// The user's profile, unchanged: no file is created, no cache involved.
std::uint32_t YIniGetProfileIntA(const char* section, const char* key, int default_value);
std::uint32_t YIniGetProfileIntW(const char16_t* section, const char16_t* key, int default_value);
std::uint32_t YIniGetProfileSectionA(const char* section, char* buffer, std::uint32_t size);
std::uint32_t YIniGetProfileSectionW(const char16_t* section, char16_t* buffer,
                                     std::uint32_t size);
std::uint32_t YIniGetProfileStringA(const char* section, const char* key,
                                    const char* default_value, char* buffer, std::uint32_t size);
std::uint32_t YIniGetProfileStringW(const char16_t* section, const char16_t* key,
                                    const char16_t* default_value, char16_t* buffer,
                                    std::uint32_t size);
int YIniWriteProfileSectionA(const char* section, const char* lines);
int YIniWriteProfileSectionW(const char16_t* section, const char16_t* lines);
int YIniWriteProfileStringA(const char* section, const char* key, const char* value);
int YIniWriteProfileStringW(const char16_t* section, const char16_t* key, const char16_t* value);

// ---- the file object ------------------------------------------------------

class YIniFile {
 public:
  static constexpr std::size_t kPathUnits = 260;

  YIniFile() noexcept;
  virtual ~YIniFile();
  YIniFile(const YIniFile&) = delete;
  YIniFile& operator=(const YIniFile&) = delete;

  // Binds the object to a file and its mutex.  SetFileW names the mutex with
  // the path's '\\' turned into '/' and its ASCII letters in lower case;
  // SetFileA with the '/' form, letter case kept.  1 the mutex was created
  // or opened, -1 a null path or no mutex.
  int SetFileA(const char* path);
  int SetFileW(const char16_t* path);
  void Close();

  // The free forms on the object's path (A: narrow, W: wide), each under the
  // mutex.  Without a mutex nothing is done: integer reads give the default,
  // the others 0 with the buffer and the file left alone.
  std::uint32_t YIniGetPrivateProfileIntA(const char* section, const char* key, int default_value);
  std::uint32_t YIniGetPrivateProfileIntW(const char16_t* section, const char16_t* key,
                                          int default_value);
  std::uint32_t YIniGetPrivateProfileStringA(const char* section, const char* key,
                                             const char* default_value, char* buffer,
                                             std::uint32_t size);
  std::uint32_t YIniGetPrivateProfileStringW(const char16_t* section, const char16_t* key,
                                             const char16_t* default_value, char16_t* buffer,
                                             std::uint32_t size);
  int YIniWritePrivateProfileStringA(const char* section, const char* key, const char* value);
  int YIniWritePrivateProfileStringW(const char16_t* section, const char16_t* key,
                                     const char16_t* value);
  int YIniWritePrivateProfileSectionA(const char* section, const char* lines);
  int YIniWritePrivateProfileSectionW(const char16_t* section, const char16_t* lines);
  std::uint32_t YIniGetPrivateProfileSectionA(const char* section, char* buffer,
                                              std::uint32_t size);
  std::uint32_t YIniGetPrivateProfileSectionW(const char16_t* section, char16_t* buffer,
                                              std::uint32_t size);
  std::uint32_t YIniGetPrivateProfileSectionNamesA(char* buffer, std::uint32_t size);
  std::uint32_t YIniGetPrivateProfileSectionNamesW(char16_t* buffer, std::uint32_t size);
  int YIniGetPrivateProfileStructA(const char* section, const char* key, void* data,
                                   std::uint32_t size);
  int YIniGetPrivateProfileStructW(const char16_t* section, const char16_t* key, void* data,
                                   std::uint32_t size);
  int YIniWritePrivateProfileStructA(const char* section, const char* key, const void* data,
                                     std::uint32_t size);
  int YIniWritePrivateProfileStructW(const char16_t* section, const char16_t* key,
                                     const void* data, std::uint32_t size);
  // Null data or a length of 0 or less: 0, the file left alone.
  int YIniWriteFileDataA(const void* data, int length);
  int YIniWriteFileDataW(const void* data, int length);
  void YIniDropCacheA();
  void YIniDropCacheW();
  void YIniEnsureFileA();
  void YIniEnsureFileW();

  bool IsBound() const noexcept { return mutex_.is_open(); }
  const char16_t* WidePath() const noexcept { return wide_path_; }
  const char* NarrowPath() const noexcept { return narrow_path_; }

 private:
  class Hold;

  yz::plat::NamedMutex mutex_;
  char16_t wide_path_[kPathUnits];
  char narrow_path_[kPathUnits];
};

}  // namespace yz::upd
