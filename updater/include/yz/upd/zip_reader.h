// The data-package reader: a handle-based interface over a reader of classic
// ZIP archives (no ZIP64, no spanning, no encryption; methods 0 stored and
// 8 deflated).  Deflated data goes through zlib's raw inflate, entry data is
// checked against zlib's CRC-32.
//
// Ownership: OpenZipReader returns a handle that CloseZipReader frees with
// everything it owns (the reader's own copy of a caller's file handle
// included).  A memory archive is read in place: the caller keeps the block
// alive until the handle is closed.
//
// Threads: no locks.  A handle is used by one thread at a time; the last
// result is process-wide and meaningful only while one thread uses the module.
//
// Entry names are decoded from code page 936 (GBK).  Names used as paths
// (folder entries extracted to a path, ExtractAllZipEntries) must pass
// IsSafeZipEntryName; a name that does not gives kZipArgs and creates nothing.
// Callers that join entry names to a folder themselves apply the same test
// before extracting.
#pragma once

#include <cstdint>
#include <string_view>

#include "yz/platform/file_handle.h"

namespace yz::upd {

using yz::plat::FileTime;

// Result codes; ZipResultText gives their texts.
enum ZipResultCode : int {
  kZipOk = 0,
  kZipDupHandle = 0x100,
  kZipNoFile = 0x200,
  kZipNoAlloc = 0x300,
  kZipWrite = 0x400,
  kZipNotFound = 0x500,
  kZipMore = 0x600,
  kZipCorrupt = 0x700,
  kZipRead = 0x800,
  kZipArgs = 0x10000,
  kZipNotMemory = 0x20000,
  kZipMemSize = 0x30000,
  kZipFailed = 0x40000,
  kZipEnded = 0x50000,
  kZipMissize = 0x60000,
  kZipPartialUnzip = 0x70000,
  kZipZipMode = 0x80000,
  kZipNotInited = 0x1000000,
  kZipSeek = 0x2000000,
  kZipNoChange = 0x4000000,
  kZipFlate = 0x5000000,
};

// Kinds of source (OpenZipReader) and of target (ExtractZipEntry).
enum ZipIoKind : int { kZipHandle = 1, kZipFileName = 2, kZipMemory = 3 };

// Kinds of handle.
inline constexpr int kZipReaderKind = 1;
inline constexpr int kZipWriterKind = 2;

// An entry as handed to callers.
struct ZipEntry {
  int index = 0;
  char16_t name[260] = {};
  std::uint32_t attr = 0;
  FileTime atime = 0;
  FileTime ctime = 0;
  FileTime mtime = 0;
  std::int32_t comp_size = 0;
  std::int32_t unc_size = 0;
};

// The same in code-page form: the name as stored.
struct ZipEntryA {
  int index = 0;
  char name[260] = {};
  std::uint32_t attr = 0;
  FileTime atime = 0;
  FileTime ctime = 0;
  FileTime mtime = 0;
  std::int32_t comp_size = 0;
  std::int32_t unc_size = 0;
};

// The kind and the object behind a handle (a ZipReader for kind 1).
struct ZipHandleRecord {
  int kind = 0;
  void* object = nullptr;
};
using ZipHandle = ZipHandleRecord*;

// kind 1: source is a caller's file handle (a disk file; it is duplicated,
// the caller keeps its own), passed through ZipHandleSource; kind 2: a
// null-terminated UTF-16 file name; kind 3: a memory block of length bytes.
// Null on failure; the last result says why.
ZipHandle OpenZipReader(const void* source, std::uint32_t length, int kind);
inline const void* ZipHandleSource(yz::plat::FileHandle handle) {
  return reinterpret_cast<const void*>(handle);
}

// Index -1 gives the number of entries in entry->index.
int GetZipEntry(ZipHandle handle, int index, ZipEntry* entry);
int GetZipEntryA(ZipHandle handle, int index, ZipEntryA* entry);
// 0 with the index (and the record when entry is not null), or kZipNotFound
// with *index -1.
int FindZipEntry(ZipHandle handle, const char16_t* name, bool ignore_case, int* index, ZipEntry* entry);
int FindZipEntryA(ZipHandle handle, const char16_t* name, bool ignore_case, int* index,
                  ZipEntryA* entry);

// kind 1: target is a file handle (ZipHandleSource), written from its
// position and left open; kind 2: a null-terminated UTF-16 path, whose
// separators are changed to '\' in place; the entry is written to a new file
// beside it that replaces it only when the data arrived whole with a
// matching CRC-32, so a failed extraction leaves an earlier file as it was;
// kind 3: a buffer of length bytes, filled piece by piece (kZipMore: call
// again with the same index) until 0.
int ExtractZipEntry(ZipHandle handle, int index, void* target, std::uint32_t length, int kind);
int ExtractAllZipEntries(ZipHandle handle, const char16_t* folder);
int CloseZipReader(ZipHandle handle);
bool IsZipReader(ZipHandle handle);

// The length of the code's text; buffer (when capacity > 0) gets at most
// capacity - 1 characters and a NUL.  Code 1 stands for the last result.
int ZipResultText(int code, char16_t* buffer, std::uint32_t capacity);
// The last result of a reader operation (an internal status after a failed open).
int ZipLastResult();

// Creates each level of the relative path below base; failures are ignored,
// and a path that IsSafeZipEntryName refuses creates nothing.
void CreateSubfolders(const char16_t* base, const char16_t* path);

// The rule for an entry name used as a path below a folder: refused when it
// is empty, begins with a separator, holds ':' or U+FFFD (a byte the code
// page does not map), has a ".." component or a component ending in '.' or
// ' ', names a device (CON, PRN, AUX, NUL, COM0-9, LPT0-9, CONIN$, CONOUT$,
// with or without an extension), or is 260 bytes or more in code page 936.
bool IsSafeZipEntryName(std::u16string_view name);

// The lower layer's answers, with no caller in the updater.
struct ZipGlobalInfo {
  std::uint32_t entry_count = 0;
  std::uint32_t comment_length = 0;
};
struct ZipEntryInfo {
  std::uint32_t version = 0;
  std::uint32_t version_needed = 0;
  std::uint32_t flag = 0;
  std::uint32_t method = 0;
  std::uint32_t dos_date = 0;  // time in the low 16 bits, date in the high
  std::uint32_t crc = 0;
  std::uint32_t compressed_size = 0;
  std::uint32_t uncompressed_size = 0;
  std::uint32_t size_filename = 0;
  std::uint32_t size_file_extra = 0;
  std::uint32_t size_file_comment = 0;
  std::uint32_t disk_num_start = 0;
  std::uint32_t internal_fa = 0;
  std::uint32_t external_fa = 0;
  std::uint32_t offset_local_header = 0;
};
// Each returns 0 or a negative internal status (-100 no current entry,
// -102 no entry open, -1 read failure, -103 bad archive).
int GetZipGlobalInfo(ZipHandle handle, ZipGlobalInfo* info);
// Copies up to size - 1 comment bytes and a NUL; the count copied, or < 0.
int GetZipGlobalComment(ZipHandle handle, char* buffer, std::uint32_t size);
int GetZipCurrentEntryInfo(ZipHandle handle, ZipEntryInfo* info);
// Of the entry open for memory extraction: a piece of its local extra field
// (the bytes copied), the bytes delivered so far, and 1 when all are delivered.
int GetZipLocalExtraField(ZipHandle handle, void* buffer, std::uint32_t size);
std::int64_t GetZipEntryDelivered(ZipHandle handle);
int IsZipEntryAtEnd(ZipHandle handle);

}  // namespace yz::upd
