/*
 * Streams one file through zlib's deflate or inflate into another, in 256 KiB pieces. Both
 * functions open the source first and only then the target, through Target, so a failure before
 * the target opens leaves the target path untouched. Any failure after that goes through
 * Target::Fail, which closes and removes the file it made. Results are 1 on success, -7 for a null
 * path and -1 for any open, zlib or write failure.
 */
#include <memory>
#include <vector>

#include <zlib.h>

#include "yz/platform/file.h"
#include "yz/platform/share_file.h"
#include "yz/upd/util.h"

namespace yz::upd {
namespace {

using yz::plat::SharedFile;

// Size of both the read buffer and the output buffer each function uses.
constexpr std::size_t kPiece = 256 * 1024;

// The target is opened only once the source is: a run that fails before
// that leaves whatever lies at the target path alone, and one that fails
// after removes the file it created or emptied, nothing more.
struct Target {
  std::u16string path;
  SharedFile file;
  // True only once Open succeeded, so Fail removes only a file this run created or emptied.
  bool opened = false;
  bool Open() {
    // create_always makes the file or empties an existing one; other processes may only read it
    // while it is open.
    opened = file.open(path, SharedFile::kAccessWrite, SharedFile::kShareRead,
                       SharedFile::Disposition::create_always);
    return opened;
  }
  // Returns -1 so callers can write "return out.Fail();" on every failure path.
  int Fail() {
    file.close();
    if (opened) yz::plat::remove_file(path);
    return -1;
  }
};

// A short write counts as a failure, like a failed one.
bool WriteOut(SharedFile& file, const unsigned char* data, std::size_t size) {
  return file.write(data, size) == static_cast<std::int64_t>(size);
}

}  // namespace

// level goes to deflateInit unchanged; a level zlib rejects fails before anything is written.
int CompressFile(const char16_t* source, const char16_t* target, int level) {
  if (!source || !target) return -7;
  SharedFile in;
  if (!in.open(source, SharedFile::kAccessRead, SharedFile::kShareRead, SharedFile::Disposition::open_existing))
    return -1;
  Target out{target, {}, false};
  if (!out.Open()) return out.Fail();
  z_stream z{};
  if (deflateInit(&z, level) != Z_OK) return out.Fail();
  std::vector<unsigned char> input(kPiece), output(kPiece);
  int result = 1;
  // Each round reads one piece and drains deflate's output until it leaves room in the buffer;
  // done is set on Z_STREAM_END.
  for (bool done = false; !done && result == 1;) {
    const std::int64_t n = in.read(input.data(), input.size());
    if (n < 0) {
      result = -1;
      break;
    }
    // An empty read marks the end of the source. A 600 KiB file reads 256, 256 and 88 KiB, then 0,
    // so the fourth round finishes the stream; an empty file finishes on the first round.
    const int mode = n == 0 ? Z_FINISH : Z_NO_FLUSH;
    z.next_in = input.data();
    z.avail_in = static_cast<uInt>(n);
    do {
      z.next_out = output.data();
      z.avail_out = static_cast<uInt>(output.size());
      const int rc = deflate(&z, mode);
      if (rc == Z_STREAM_ERROR) {
        result = -1;
        break;
      }
      if (!WriteOut(out.file, output.data(), output.size() - z.avail_out)) {
        result = -1;
        break;
      }
      if (rc == Z_STREAM_END) done = true;
    } while (z.avail_out == 0);
  }
  // Runs on both paths so zlib's state is freed before any Fail.
  deflateEnd(&z);
  if (result != 1) return out.Fail();
  out.file.close();
  return 1;
}

// Succeeds only when the zlib stream reaches its end; bytes after that end are not read.
int DecompressFile(const char16_t* source, const char16_t* target) {
  if (!source || !target) return -7;
  SharedFile in;
  if (!in.open(source, SharedFile::kAccessRead, SharedFile::kShareRead, SharedFile::Disposition::open_existing))
    return -1;
  Target out{target, {}, false};
  if (!out.Open()) return out.Fail();
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return out.Fail();
  std::vector<unsigned char> input(kPiece), output(kPiece);
  bool ended = false;
  bool failed = false;
  while (!ended && !failed) {
    const std::int64_t n = in.read(input.data(), input.size());
    if (n <= 0) {
      // The source ran out (or failed) before the stream ended: a cut file.
      failed = true;
      break;
    }
    z.next_in = input.data();
    z.avail_in = static_cast<uInt>(n);
    do {
      z.next_out = output.data();
      z.avail_out = static_cast<uInt>(output.size());
      const int rc = inflate(&z, Z_NO_FLUSH);
      // Z_OK, Z_BUF_ERROR and Z_STREAM_END go on; only these codes stop the run.
      if (rc == Z_NEED_DICT || rc == Z_DATA_ERROR || rc == Z_MEM_ERROR || rc == Z_STREAM_ERROR) {
        failed = true;
        break;
      }
      if (!WriteOut(out.file, output.data(), output.size() - z.avail_out)) {
        failed = true;
        break;
      }
      if (rc == Z_STREAM_END) {
        ended = true;
        break;
      }
      if (rc == Z_BUF_ERROR) break;  // no progress possible: it wants more input
    } while (z.avail_out == 0 || z.avail_in > 0);
  }
  inflateEnd(&z);
  // A source that runs out or fails before Z_STREAM_END also removes the target.
  if (failed || !ended) return out.Fail();
  out.file.close();
  return 1;
}

}  // namespace yz::upd
