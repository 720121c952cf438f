// The data-package reader over an in-memory archive: open, list, find and
// extraction to memory of every entry, plus the lower layer's answers.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "yz/upd/zip_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace yz::upd;
  if (size > (1u << 20)) return 0;
  ZipHandle h = OpenZipReader(data, static_cast<std::uint32_t>(size), kZipMemory);
  if (!h) return 0;
  ZipEntry e;
  GetZipEntry(h, -1, &e);
  const int count = e.index < 64 ? e.index : 64;
  std::vector<char> buf(4096);
  for (int i = 0; i < count; ++i) {
    if (GetZipEntry(h, i, &e) == kZipOk) {
      IsSafeZipEntryName(e.name);
      int found = -1;
      ZipEntryA a;
      FindZipEntryA(h, e.name, true, &found, &a);
    }
    // A bounded number of pieces: a small input may promise gigabytes.
    for (int calls = 0; calls < 64; ++calls) {
      if (ExtractZipEntry(h, i, buf.data(), static_cast<std::uint32_t>(buf.size()), kZipMemory) != kZipMore)
        break;
      char extra[64];
      GetZipLocalExtraField(h, extra, sizeof extra);
      GetZipEntryDelivered(h);
      IsZipEntryAtEnd(h);
    }
  }
  GetZipEntry(h, 0, &e);
  ZipEntryInfo info;
  GetZipCurrentEntryInfo(h, &info);
  char comment[128];
  GetZipGlobalComment(h, comment, sizeof comment);
  CloseZipReader(h);
  return 0;
}
