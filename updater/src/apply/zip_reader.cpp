/*
 * Reads ZIP archives from a disk file handle, a file named by path, or a memory block, and
 * extracts entries to a handle, to a path, or to memory in pieces. ZipSource delivers bytes at
 * positions. ZipReaderState finds the end record, walks the central directory one header at a time
 * while keeping a current entry, checks local headers, and inflates or copies entry data with a
 * running CRC-32 in a ZipEntryStream. ZipReader adds a one-entry record cache, name lookup, and
 * extraction through a temporary file. The opening, lookup, extraction and closing functions reach
 * it through a ZipHandle record and store their result code in one process-wide value.
 */
#include "yz/upd/zip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "yz/platform/bytes.h"
#include "yz/platform/file.h"
#include "yz/platform/path.h"
#include "yz/platform/text.h"
#include "yz/platform/time.h"
#include "yz/upd/file.h"
#include "yz/upd/util.h"

namespace yz::upd {
namespace {

namespace plat = yz::plat;
using plat::load_le16;
using plat::load_le32;

// The lower layer's statuses.
constexpr int kUnzOk = 0;
constexpr int kUnzErrno = -1;
constexpr int kUnzEndOfList = -100;
constexpr int kUnzParamError = -102;
constexpr int kUnzBadZipFile = -103;
constexpr int kUnzInternalError = -104;
constexpr int kUnzCrcError = -105;

constexpr std::size_t kBufferSize = 16384;
constexpr std::size_t kPathUnits = 259;  // longest path, without its terminator
constexpr std::size_t kNameBytes = 260;  // a stored name must be shorter
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kLocalSig = 0x04034b50;
// Fixed parts of the central header, the local header and the end record; names, extra fields and
// comments follow them.
constexpr std::size_t kCentralHeader = 46;
constexpr std::size_t kLocalHeader = 30;
constexpr std::size_t kEndRecord = 22;
// How far back from the end the end record is sought, in reads of kEndSearchStep bytes.
constexpr std::uint64_t kEndSearchSpan = 65535;
constexpr std::uint64_t kEndSearchStep = 1024;

// Process-wide, as its readers are: two threads that extract at once leave
// one of their results, and neither a torn one nor undefined behaviour.
std::atomic<int> g_last_result{0};

// Every code returned through here can later be read by ZipLastResult, or by ZipResultText with
// code 1.
int Result(int code) {
  g_last_result.store(code, std::memory_order_relaxed);
  return code;
}

// Times are taken as they stand: a DOS date carries no zone.  An impossible
// date or time gives 1980-01-01 00:00:00.
FileTime DosToFileTime(std::uint32_t dos) {
  // The high 16 bits hold the date and the low 16 bits the time. The date has years from 1980 in 7
  // bits, month in 4 and day in 5; the time has hour in 5, minute in 6, and seconds in 2-second
  // units in 5. A time word of 0x4A3C reads as 9:17:56. The seconds from days_from_civil are
  // scaled by kFileTimeTicksPerSecond and added to kFileTimeOf1970.
  const std::uint32_t t = dos & 0xFFFF, d = dos >> 16;
  const std::uint32_t year = 1980 + (d >> 9), month = (d >> 5) & 15, day = d & 31;
  const std::uint32_t hour = t >> 11, minute = (t >> 5) & 63, second = (t & 31) * 2;
  // February is listed with 29 days; the check below lowers it to 28 in a year that is not a leap
  // year.
  static constexpr std::uint8_t kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const bool valid = month >= 1 && month <= 12 && day >= 1 &&
                     day <= (month == 2 && !leap ? 28u : kDays[month - 1]) && hour < 24 &&
                     minute < 60 && second < 60;
  std::int64_t seconds = plat::days_from_civil(1980, 1, 1) * 86400;
  if (valid)
    seconds = plat::days_from_civil(static_cast<std::int32_t>(year), month, day) * 86400 + hour * 3600 +
              minute * 60 + second;
  return plat::kFileTimeOf1970 + static_cast<FileTime>(seconds) * plat::kFileTimeTicksPerSecond;
}

FileTime UnixToFileTime(std::int32_t seconds) {
  return plat::kFileTimeOf1970 + static_cast<FileTime>(seconds) * plat::kFileTimeTicksPerSecond;
}

// The low byte carries the DOS bits: 0x10 folder, 0x20 archive, 0x02 hidden, 0x04 system, 0x01
// read-only. The high 16 bits carry a Unix mode, where 0x40000000 is the folder type and
// 0x00800000 the owner's write bit. An entry without that write bit is marked read-only, and this
// includes every entry whose high 16 bits are zero.
std::uint32_t AttributesOf(std::uint32_t e) {
  std::uint32_t a = plat::kFileAttrNormal;
  if (e & 0x40000010) a |= plat::kFileAttrDirectory;
  if (e & 0x20) a |= plat::kFileAttrArchive;
  if (e & 0x02) a |= plat::kFileAttrHidden;
  if ((e & 0x00800000) == 0 || (e & 0x01)) a |= plat::kFileAttrReadOnly;
  if (e & 0x04) a |= plat::kFileAttrSystem;
  return a;
}

// Code page 936; a byte that does not decode becomes U+FFFD, and so does a
// NUL, so that the name rule refuses what the record cannot show whole.
std::u16string DecodeName(std::string_view bytes) {
  std::u16string out;
  // The whole name is converted in one pass first. Only when that fails is it decoded character by
  // character, with each undecodable byte becoming one U+FFFD and the scan moving on by one byte.
  if (!plat::gbk_to_utf16(bytes, out)) {
    out.clear();
    std::u16string piece;
    for (std::size_t i = 0; i < bytes.size();) {
      const std::size_t n = plat::gbk_char_len(bytes, i);
      if (plat::gbk_to_utf16(bytes.substr(i, n), piece)) {
        out += piece;
        i += n;
      } else {
        out += u'\uFFFD';
        ++i;
      }
    }
  }
  std::replace(out.begin(), out.end(), u'\0', u'\uFFFD');
  return out;
}

bool IsDeviceName(std::u16string_view component) {
  // The stem is the text before the first dot with trailing spaces removed, compared in upper
  // case, so "nul .txt" gives "NUL" and matches. COM and LPT match only with exactly one following
  // digit, which may be a superscript 1 to 3, so "COM10" does not match.
  std::u16string_view stem = component.substr(0, component.find(u'.'));
  while (!stem.empty() && stem.back() == u' ') stem.remove_suffix(1);
  std::u16string up(stem);
  ToUpperInPlace(up);
  if (up == u"CON" || up == u"PRN" || up == u"AUX" || up == u"NUL" || up == u"CONIN$" ||
      up == u"CONOUT$")
    return true;
  if (up.size() == 4 && (up.starts_with(u"COM") || up.starts_with(u"LPT"))) {
    const char16_t d = up[3];
    return (d >= u'0' && d <= u'9') || d == u'\u00B9' || d == u'\u00B2' || d == u'\u00B3';
  }
  return false;
}

// dir and name with one '\' between them (none after a separator; none
// when dir is empty).
std::u16string JoinPath(std::u16string_view dir, std::u16string_view name) {
  std::u16string out(dir);
  if (!out.empty() && !IsPathSep(out.back())) out += u'\\';
  out += name;
  return out;
}

}  // namespace

// The input of one reader: a file handle it owns, or a memory block read in
// place.  Positions are counted from the start offset.
class ZipSource {
 public:
  ZipSource() = default;
  // Only a handle source is closed; a memory block is read in place and remains the caller's.
  ~ZipSource() {
    if (is_handle_) plat::close_file_handle(file_);
  }
  ZipSource(const ZipSource&) = delete;
  ZipSource& operator=(const ZipSource&) = delete;

  // Bytes delivered (short past the end), or -1 after a failed file read.
  std::int64_t ReadAt(std::uint64_t pos, void* data, std::size_t size) {
    // Memory is read directly at pos and clipped at length_, giving 0 at or past the end.
    // start_offset_ applies only to handle sources.
    if (!is_handle_) {
      if (pos >= length_) return 0;
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, length_ - pos));
      std::memcpy(data, memory_ + pos, n);
      return static_cast<std::int64_t>(n);
    }
    // A handle read adds start_offset_, which holds the handle's position at open until
    // ZipReaderState::Open zeroes it. A failed read sets read_error_, and nothing here clears it.
    const std::int64_t n = plat::read_handle_at(file_, start_offset_ + pos, data, size);
    if (n < 0) read_error_ = true;
    return n;
  }
  // A short read counts as failure, so every fixed-size header read needs all of its bytes.
  bool ReadExact(std::uint64_t pos, void* data, std::size_t size) {
    return ReadAt(pos, data, size) == static_cast<std::int64_t>(size);
  }
  // The size from the start offset, or -1.
  std::int64_t Size() {
    if (!is_handle_) return static_cast<std::int64_t>(length_);
    const std::int64_t n = plat::handle_size(file_);
    if (n < 0) {
      read_error_ = true;
      return -1;
    }
    // For a handle, the size is what lies past start_offset_; a start past the end gives 0.
    return n < static_cast<std::int64_t>(start_offset_) ? 0 : n - static_cast<std::int64_t>(start_offset_);
  }

  bool is_handle_ = false;
  bool seekable_ = true;
  plat::FileHandle file_ = plat::kInvalidFileHandle;
  bool read_error_ = false;
  // Where the archive starts in the file; OpenZipReader sets it for an adopted handle.
  std::uint64_t start_offset_ = 0;
  // Not owned; the block must stay valid while the reader is open.
  const unsigned char* memory_ = nullptr;
  std::uint64_t length_ = 0;
};

// One entry open for reading.
class ZipEntryStream {
 public:
  ZipEntryStream() = default;
  // inflateEnd runs only after a successful inflateInit2, so a stored entry never touches zlib's
  // stream state.
  ~ZipEntryStream() {
    if (z_init_) inflateEnd(&z_);
  }
  ZipEntryStream(const ZipEntryStream&) = delete;
  ZipEntryStream& operator=(const ZipEntryStream&) = delete;

  // Holds one chunk of compressed data of up to kBufferSize bytes, consumed through in_ and
  // in_avail_.
  unsigned char buffer_[kBufferSize];
  const unsigned char* in_ = nullptr;  // unread input in buffer_
  std::size_t in_avail_ = 0;
  z_stream z_{};
  bool z_init_ = false;
  // CRC-32 of everything delivered so far, compared with crc_expected_ by CloseEntry.
  std::uint32_t crc_ = 0;
  std::uint32_t crc_expected_ = 0;
  // Compressed bytes not yet read from the archive; unc_left_ holds the uncompressed bytes still
  // owed under the central size.
  std::uint64_t comp_left_ = 0;
  std::uint64_t unc_left_ = 0;
  // Total bytes delivered, reported by GetZipEntryDelivered.
  std::uint64_t delivered_ = 0;
  std::uint64_t next_in_ = 0;  // archive position of the next compressed byte
  std::uint32_t method_ = 0;
  // Copied from the state so that reads of this entry need no back reference.
  std::uint64_t bytes_before_ = 0;
  std::uint64_t extra_pos_ = 0;  // the local extra field
  std::uint32_t extra_size_ = 0;
  // How much of the local extra field GetZipLocalExtraField has handed out so far.
  std::uint32_t extra_read_ = 0;
};

// The central header's fields in their stored order, as ReadCentral decodes them and
// GetZipCurrentEntryInfo hands them out.
struct CentralInfo {
  std::uint32_t version = 0, version_needed = 0, flag = 0, method = 0, dos_date = 0, crc = 0;
  std::uint32_t comp_size = 0, unc_size = 0, name_size = 0, extra_size = 0, comment_size = 0;
  std::uint32_t disk_start = 0, internal_attr = 0, external_attr = 0, local_offset = 0;
};

// The archive: end record, central directory walk, entry data.
class ZipReaderState {
 public:
  explicit ZipReaderState(std::unique_ptr<ZipSource> source) : source_(std::move(source)) {}

  // Reads the end record and refuses multi-disk archives and disagreeing counts. It then works out
  // bytes_before_, the bytes in the source ahead of the archive, so that stored offsets plus
  // bytes_before_ give source positions. With the handle opened at 1000, the record found 5000
  // further on, and a 2000-byte directory at stored offset 3000, bytes_before_ is 1000 + 5000 -
  // 3000 - 2000 = 1000. start is read before start_offset_ is zeroed, and after that every read
  // uses absolute positions.
  int Open() {
    std::uint64_t end_pos = 0;
    if (!FindEndRecord(end_pos)) return kUnzErrno;
    unsigned char rec[kEndRecord];
    if (!source_->ReadExact(end_pos, rec, sizeof rec)) return kUnzErrno;
    // Disk numbers sit at 4 and 6, entry counts at 8 and 10, directory size at 12, directory
    // offset at 16, and comment length at 20.
    const std::uint32_t disk = load_le16(rec + 4), cd_disk = load_le16(rec + 6);
    const std::uint32_t entries = load_le16(rec + 8), total = load_le16(rec + 10);
    cd_size_ = load_le32(rec + 12);
    cd_offset_ = load_le32(rec + 16);
    comment_length_ = load_le16(rec + 20);
    const std::uint64_t start = source_->start_offset_;
    if (total != entries || disk != 0 || cd_disk != 0 ||
        end_pos + start < std::uint64_t{cd_offset_} + cd_size_)
      return kUnzBadZipFile;
    entry_count_ = static_cast<int>(entries);
    bytes_before_ = start + end_pos - cd_offset_ - cd_size_;
    end_record_pos_ = start + end_pos;
    source_->start_offset_ = 0;
    GoToFirst();
    return kUnzOk;
  }

  int GoToFirst() {
    // current_pos_ is a stored directory offset; bytes_before_ is added only when reading.
    current_pos_ = cd_offset_;
    current_index_ = 0;
    const int r = ReadCentral();
    current_valid_ = r == kUnzOk;
    return r;
  }

  int GoToNext() {
    // Moving on needs a valid current header, since its name, extra and comment lengths give the
    // step to the next one. The last index ends the list.
    if (!current_valid_ || current_index_ + 1 >= entry_count_) return kUnzEndOfList;
    current_pos_ += kCentralHeader + info_.name_size + info_.extra_size + info_.comment_size;
    ++current_index_;
    const int r = ReadCentral();
    current_valid_ = r == kUnzOk;
    return r;
  }

  // Makes entry index current; a header that cannot be read on the way fails.
  bool Locate(int index) {
    if (index < 0 || index >= entry_count_) return false;
    // Going backwards, or past an unreadable header, restarts from the first entry; otherwise the
    // walk goes forward from where it stands.
    if (index < current_index_ || !current_valid_) GoToFirst();
    while (current_valid_ && current_index_ < index) {
      if (GoToNext() != kUnzOk) return false;
    }
    return current_valid_ && current_index_ == index;
  }

  // The current entry's stored name; false when it cannot be read.
  bool ReadName(std::string& out) {
    out.resize(info_.name_size);
    // The name follows the fixed part of the central header, and an empty name needs no read.
    return out.empty() || source_->ReadExact(current_pos_ + kCentralHeader + bytes_before_, out.data(), out.size());
  }

  // Checks the local header against the central one; the data start and the
  // local extra field's place.
  int CheckLocal(std::uint64_t& data_start, std::uint64_t& extra_pos, std::uint32_t& extra_size) {
    // The local header must carry the signature and the central method and name length, and the
    // method must be 0 (stored) or 8 (deflate). CRC and sizes are compared only when flag bit 3 is
    // clear, because with that bit set they follow the data instead. The data start comes from the
    // local extra length, which may differ from the central one.
    unsigned char h[kLocalHeader];
    const std::uint64_t at = std::uint64_t{info_.local_offset} + bytes_before_;
    if (!source_->ReadExact(at, h, sizeof h)) return kUnzErrno;
    const std::uint32_t flags = load_le16(h + 6);
    bool good = load_le32(h) == kLocalSig && load_le16(h + 8) == info_.method &&
                (info_.method == 0 || info_.method == 8) && load_le16(h + 26) == info_.name_size;
    if ((flags & 8) == 0)
      good = good && load_le32(h + 14) == info_.crc && load_le32(h + 18) == info_.comp_size &&
             load_le32(h + 22) == info_.unc_size;
    if (!good) return kUnzBadZipFile;
    extra_size = load_le16(h + 28);
    extra_pos = std::uint64_t{info_.local_offset} + kLocalHeader + info_.name_size;
    data_start = extra_pos + extra_size;
    return kUnzOk;
  }

  int OpenEntry() {
    // Any entry already open is dropped unchecked. Deflate data is inflated raw, with negative
    // window bits, since ZIP stores it without a zlib header.
    if (!current_valid_) return kUnzParamError;
    CloseEntry(false);
    std::uint64_t data_start = 0, extra_pos = 0;
    std::uint32_t extra_size = 0;
    if (const int r = CheckLocal(data_start, extra_pos, extra_size); r != kUnzOk) return r;
    std::unique_ptr<ZipEntryStream> s(new (std::nothrow) ZipEntryStream);
    if (!s) return kUnzInternalError;
    if (info_.method == 8) {
      if (inflateInit2(&s->z_, -MAX_WBITS) != Z_OK) return kUnzInternalError;
      s->z_init_ = true;
    }
    s->method_ = info_.method;
    s->crc_expected_ = info_.crc;
    s->comp_left_ = info_.comp_size;
    s->unc_left_ = info_.unc_size;
    s->next_in_ = data_start;
    s->bytes_before_ = bytes_before_;
    s->extra_pos_ = extra_pos;
    s->extra_size_ = extra_size;
    stream_ = std::move(s);
    return kUnzOk;
  }

  // Up to n bytes of the open entry: the count, 0 at its end, or < 0.
  std::int64_t ReadEntry(void* data, std::uint32_t n) {
    // Output is capped at unc_left_, so no call returns more than the central size allows, and
    // input is refilled in chunks of at most kBufferSize whenever the buffer is empty. Stored data
    // is copied; deflate data goes through inflate, which may stop early at the stream's end. Each
    // piece delivered updates the CRC and the counters, and once unc_left_ reaches 0 a call
    // returns 0.
    ZipEntryStream* s = stream_.get();
    if (!s) return kUnzParamError;
    auto* out = static_cast<unsigned char*>(data);
    const std::uint64_t want = std::min<std::uint64_t>(n, s->unc_left_);
    std::uint64_t produced = 0;
    while (produced < want) {
      if (s->in_avail_ == 0 && s->comp_left_ > 0) {
        const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(s->comp_left_, kBufferSize));
        if (!source_->ReadExact(s->next_in_ + s->bytes_before_, s->buffer_, chunk)) return kUnzErrno;
        s->next_in_ += chunk;
        s->comp_left_ -= chunk;
        s->in_ = s->buffer_;
        s->in_avail_ = chunk;
      }
      unsigned char* at = out + produced;
      const std::uint64_t room = want - produced;
      std::size_t got = 0;
      bool ended = false;
      if (s->method_ == 0) {
        // With no compressed bytes left while output is still owed, the stored entry is shorter
        // than its stated size.
        if (s->in_avail_ == 0) return kUnzErrno;  // the stored data ran out
        got = static_cast<std::size_t>(std::min<std::uint64_t>(s->in_avail_, room));
        std::memcpy(at, s->in_, got);
        s->in_ += got;
        s->in_avail_ -= got;
      } else {
        s->z_.next_in = const_cast<Bytef*>(s->in_);
        s->z_.avail_in = static_cast<uInt>(s->in_avail_);
        s->z_.next_out = at;
        s->z_.avail_out = static_cast<uInt>(room);
        const int err = inflate(&s->z_, Z_SYNC_FLUSH);
        // got is what inflate wrote and used is what it consumed; both move the buffer and
        // counters on.
        got = static_cast<std::size_t>(room - s->z_.avail_out);
        const std::size_t used = s->in_avail_ - s->z_.avail_in;
        s->in_ += used;
        s->in_avail_ -= used;
        if (err == Z_STREAM_END) {
          ended = true;
        } else if (err != Z_OK || (got == 0 && used == 0)) {
          return kUnzErrno;
        }
      }
      s->crc_ = static_cast<std::uint32_t>(crc32(s->crc_, at, static_cast<uInt>(got)));
      produced += got;
      s->unc_left_ -= got;
      s->delivered_ += got;
      if (ended) break;
    }
    return static_cast<std::int64_t>(produced);
  }

  // Ends the open entry; with check, a short entry or a CRC-32 mismatch is reported.
  int CloseEntry(bool check) {
    // Without check, any open entry is dropped with kUnzOk. With check, bytes still owed or a CRC
    // mismatch give kUnzCrcError. The stream is freed either way.
    if (!stream_) return kUnzParamError;
    int r = kUnzOk;
    if (check && (stream_->unc_left_ != 0 || stream_->crc_ != stream_->crc_expected_)) r = kUnzCrcError;
    stream_.reset();
    return r;
  }

  std::unique_ptr<ZipSource> source_;
  int entry_count_ = 0;
  std::uint32_t comment_length_ = 0;
  // Bytes in the source ahead of the archive, added to every stored offset when reading.
  std::uint64_t bytes_before_ = 0;
  int current_index_ = 0;
  // Stored offset of the current central header; it is meaningful only while current_valid_ is
  // true.
  std::uint64_t current_pos_ = 0;
  bool current_valid_ = false;
  // Source position of the end record; the archive comment follows its 22 bytes.
  std::uint64_t end_record_pos_ = 0;
  std::uint32_t cd_size_ = 0;
  std::uint32_t cd_offset_ = 0;
  CentralInfo info_{};
  // At most one entry is open at a time, shared by CopyTo and memory extraction.
  std::unique_ptr<ZipEntryStream> stream_;

 private:
  // The last "PK\5\6" within the last 65535 bytes, scanned backwards in
  // blocks of 1028 that overlap by 4; one at position 0 is not taken.
  bool FindEndRecord(std::uint64_t& found) {
    const std::int64_t size_signed = source_->Size();
    if (size_signed < 0) return false;
    const std::uint64_t size = static_cast<std::uint64_t>(size_signed);
    const std::uint64_t max_back = std::min(size, kEndSearchSpan);
    unsigned char buf[kEndSearchStep + 4];
    // back starts at 4 and grows by 1024 per read, clipped at max_back. Each read takes 1028
    // bytes, so a signature split across two reads is still seen. For a 3000-byte source the reads
    // start at 1972, 948 and 0. A source of 4 bytes or fewer is not searched at all.
    std::uint64_t back = 4;
    while (back < max_back) {
      back = back + kEndSearchStep > max_back ? max_back : back + kEndSearchStep;
      const std::uint64_t pos = size - back;
      const std::size_t len = static_cast<std::size_t>(std::min<std::uint64_t>(kEndSearchStep + 4, size - pos));
      if (!source_->ReadExact(pos, buf, len)) return false;
      // The scan runs from the last full four-byte window down to the first, so the last signature
      // in a read wins.
      for (std::size_t i = len - 3; i-- > 0;) {
        if (buf[i] == 'P' && buf[i + 1] == 'K' && buf[i + 2] == 5 && buf[i + 3] == 6) {
          // A match at position 0 can lie only in the final read, so breaking here makes the whole
          // search fail.
          if (pos + i == 0) break;
          found = pos + i;
          return true;
        }
      }
    }
    return false;
  }

  int ReadCentral() {
    unsigned char h[kCentralHeader];
    // Reads the fixed 46 bytes at the current position; names and other variable parts are read
    // separately when needed.
    if (!source_->ReadExact(current_pos_ + bytes_before_, h, sizeof h)) return kUnzErrno;
    if (load_le32(h) != kCentralSig) return kUnzBadZipFile;
    CentralInfo& i = info_;
    i.version = load_le16(h + 4);
    i.version_needed = load_le16(h + 6);
    i.flag = load_le16(h + 8);
    i.method = load_le16(h + 10);
    i.dos_date = load_le32(h + 12);
    i.crc = load_le32(h + 16);
    i.comp_size = load_le32(h + 20);
    i.unc_size = load_le32(h + 24);
    i.name_size = load_le16(h + 28);
    i.extra_size = load_le16(h + 30);
    i.comment_size = load_le16(h + 32);
    i.disk_start = load_le16(h + 34);
    i.internal_attr = load_le16(h + 36);
    i.external_attr = load_le32(h + 38);
    i.local_offset = load_le32(h + 42);
    return kUnzOk;
  }
};

// One open archive with its one-entry cache.
class ZipReader {
 public:
  explicit ZipReader(std::unique_ptr<ZipReaderState> state) : state_(std::move(state)) {}

  // Ends an entry left open by a memory extraction.
  void CloseMemoryEntry() {
    // open_index_ is the entry being extracted to memory across calls. Get, Find and every other
    // kind of Extract end it first, so a memory extraction is lost once any of them runs.
    if (open_index_ != -1) {
      state_->CloseEntry(false);
      open_index_ = -1;
    }
  }

  // The current entry's record (step 5); the name also decoded when wanted.
  int Info(int index, ZipEntryA& out, std::u16string* wide) {
    // A cached index is answered without reading. Otherwise the caller must already have made
    // index current, since the record comes from info_. The name is copied with a terminator, so
    // at most 259 name bytes are accepted. The local header is checked and its extra field read,
    // because the extended timestamp is taken from there.
    if (index == cache_index_) {
      out = cache_;
      if (wide) *wide = cache_name_;
      return kZipOk;
    }
    ZipReaderState& s = *state_;
    if (s.info_.name_size >= kNameBytes) return kZipArgs;
    std::string name;
    if (!s.ReadName(name)) return kZipRead;
    std::uint64_t data_start = 0, extra_pos = 0;
    std::uint32_t extra_size = 0;
    if (s.CheckLocal(data_start, extra_pos, extra_size) != kUnzOk) return kZipCorrupt;
    std::vector<unsigned char> extra(extra_size);
    if (extra_size > 0 && !s.source_->ReadExact(extra_pos + s.bytes_before_, extra.data(), extra.size()))
      return kZipRead;

    ZipEntryA e;
    e.index = index;
    std::memcpy(e.name, name.data(), name.size());
    e.name[name.size()] = 0;
    e.attr = AttributesOf(s.info_.external_attr);
    // All three times start as the DOS time, and an extended timestamp record below replaces those
    // it carries.
    e.atime = e.ctime = e.mtime = DosToFileTime(s.info_.dos_date);
    // Extra records are a 2-byte id and a 2-byte size followed by the data, and only the first
    // record with id 0x5455 is used. Its flags byte says which of mtime, atime and ctime follow, 4
    // bytes each in that order. A time whose bytes run past the field keeps its earlier value.
    for (std::size_t b = 0; extra.size() > 4 && b + 4 < extra.size();) {
      const std::uint32_t id = load_le16(&extra[b]), size = load_le16(&extra[b + 2]);
      if (id == 0x5455) {
        const unsigned flags = extra[b + 4];
        std::size_t at = b + 5;
        FileTime* slots[3] = {&e.mtime, &e.atime, &e.ctime};
        for (int bit = 0; bit < 3; ++bit) {
          if ((flags & (1u << bit)) == 0) continue;
          if (at + 4 <= extra.size()) {
            // A time before 1970 leaves the DOS time in place.
            const auto seconds = static_cast<std::int32_t>(load_le32(&extra[at]));
            if (seconds >= 0) *slots[bit] = UnixToFileTime(seconds);
          }
          at += 4;
        }
        break;
      }
      b += 4 + size;
    }
    // Sizes are narrowed to signed 32 bits for the record.
    e.comp_size = static_cast<std::int32_t>(s.info_.comp_size);
    e.unc_size = static_cast<std::int32_t>(s.info_.unc_size);
    // The cache holds the last record built and its decoded name, keyed by index.
    cache_ = e;
    cache_index_ = index;
    cache_name_ = DecodeName(name);
    out = e;
    if (wide) *wide = cache_name_;
    return kZipOk;
  }

  int Get(int index, ZipEntryA& out, std::u16string* wide) {
    CloseMemoryEntry();
    // Index -1 asks for the entry count, which comes back in the index of an otherwise empty
    // record.
    if (index == -1) {
      out = ZipEntryA{};
      out.index = state_->entry_count_;
      if (wide) wide->clear();
      return kZipOk;
    }
    if (index < 0 || index >= state_->entry_count_) return kZipArgs;
    // A cached index skips Locate, so the current entry may remain elsewhere.
    if (index == cache_index_) return Info(index, out, wide);
    if (!state_->Locate(index)) return kZipCorrupt;
    return Info(index, out, wide);
  }

  int Find(const char16_t* wanted, bool ignore_case, int* index, ZipEntryA* out, std::u16string* wide) {
    CloseMemoryEntry();
    if (index) *index = -1;
    std::u16string_view w(wanted);
    std::string target;
    ZipReaderState& s = *state_;
    // The name is converted to code page 936 and matched against stored bytes. More than 255
    // units, an unconvertible name, or 260 or more bytes cannot match. Lengths are compared before
    // any name is read.
    if (w.size() <= 255 && plat::utf16_to_gbk(w, target) && target.size() < kNameBytes) {
      const int saved_index = s.current_index_;
      const std::uint64_t saved_pos = s.current_pos_;
      const bool saved_valid = s.current_valid_;
      const CentralInfo saved_info = s.info_;
      std::string name;
      for (int r = s.GoToFirst(); r == kUnzOk; r = s.GoToNext()) {
        if (s.info_.name_size != target.size() || !s.ReadName(name)) continue;
        if (SameName(name, target, ignore_case)) {
          const int found = s.current_index_;
          if (index) *index = found;
          if (!out) return kZipOk;
          return Info(found, *out, wide);
        }
      }
      // With no match, the earlier position and header are restored; a match, by contrast, is left
      // current.
      s.current_index_ = saved_index;
      s.current_pos_ = saved_pos;
      s.current_valid_ = saved_valid;
      s.info_ = saved_info;
    }
    return kZipNotFound;
  }

  // Memory extraction goes straight to ExtractToMemory, while the other two kinds locate the entry
  // and build its record first. A folder entry writes nothing. With a file name, it creates the
  // entry's folders under base_ and ignores target; with a handle, it simply succeeds.
  int Extract(int index, void* target, std::uint32_t length, int kind) {
    ZipReaderState& s = *state_;
    if (kind != kZipHandle && kind != kZipFileName && kind != kZipMemory) {
      CloseMemoryEntry();
      return kZipArgs;
    }
    if (index < 0 || index >= s.entry_count_ || (kind != kZipHandle && !target)) {
      CloseMemoryEntry();
      return kZipArgs;
    }
    if (kind == kZipMemory) return ExtractToMemory(index, target, length);
    CloseMemoryEntry();
    if (!s.Locate(index)) return kZipCorrupt;
    ZipEntryA e;
    std::u16string name;
    if (const int r = Info(index, e, &name); r != kZipOk) return r;
    if (e.attr & plat::kFileAttrDirectory) {
      if (kind == kZipFileName) {
        if (!IsSafeZipEntryName(name)) return kZipArgs;
        CreateSubfolders(base_.c_str(), name.c_str());
      }
      return kZipOk;
    }
    if (kind == kZipHandle) {
      // The target pointer carries the handle value itself.
      const auto h = reinterpret_cast<plat::FileHandle>(target);
      if (h == plat::kInvalidFileHandle) return kZipNoFile;
      return CopyTo(h, e) ? kZipOk : kZipWrite;
    }
    return ExtractToPath(static_cast<char16_t*>(target), e);
  }

  std::unique_ptr<ZipReaderState> state_;
  int open_index_ = -1;
  ZipEntryA cache_{};
  std::u16string cache_name_;
  int cache_index_ = -1;
  // The current folder at open, ending in a separator; relative folders are made under it.
  std::u16string base_;

 private:
  static bool SameName(std::string_view a, std::string_view b, bool ignore_case) {
    // With case ignored, "Readme.TXT" and "README.txt" match, but two-byte characters must be
    // identical.
    if (a.size() != b.size()) return false;
    if (!ignore_case) return a == b;
    // ASCII letters fold; the second byte of a two-byte character is compared as it is.
    for (std::size_t i = 0; i < a.size();) {
      const std::size_t n = plat::gbk_char_len(a, i);
      if (n == 1) {
        auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
        if (up(a[i]) != up(b[i])) return false;
      } else if (a.compare(i, n, b, i, n) != 0) {
        return false;
      }
      i += n;
    }
    return true;
  }

  int ExtractToMemory(int index, void* target, std::uint32_t length) {
    ZipReaderState& s = *state_;
    // The first call for an index locates and opens it. A failed Locate or OpenEntry leaves no
    // stream, so ReadEntry gives kUnzParamError and the call ends as kZipFlate.
    if (index != open_index_) {
      CloseMemoryEntry();
      if (s.Locate(index)) s.OpenEntry();
      open_index_ = index;
    }
    const std::int64_t n = s.ReadEntry(target, length);
    // Each call fills up to length bytes and gives kZipMore while data keeps coming. The caller
    // repeats until a call delivers nothing; that call checks the length and CRC-32 and gives
    // kZipOk.
    if (n > 0) return kZipMore;
    const bool good = n == 0 && s.CloseEntry(true) == kUnzOk;
    // Frees the stream when the read failed and the check was skipped; after a check, it finds
    // nothing open.
    s.CloseEntry(false);
    open_index_ = -1;
    return good ? kZipOk : kZipFlate;
  }

  // Copies the current entry to the handle at its position; true when all
  // data arrived with a matching CRC-32.  A disk file gets the entry's times.
  bool CopyTo(plat::FileHandle h, const ZipEntryA& e) {
    // Writes at the handle's current position. CloseEntry checks the stream only when it was
    // opened, and times are set only on disk files and only after every byte was written.
    ZipReaderState& s = *state_;
    bool good = s.OpenEntry() == kUnzOk;
    const bool opened = good;
    std::unique_ptr<unsigned char[]> buf(new (std::nothrow) unsigned char[kBufferSize]);
    if (!buf) good = false;
    while (good) {
      const std::int64_t n = s.ReadEntry(buf.get(), kBufferSize);
      if (n < 0) good = false;
      if (n <= 0) break;
      if (!plat::write_handle(h, buf.get(), static_cast<std::size_t>(n))) good = false;
    }
    if (good && plat::is_disk_file(h)) plat::set_handle_times(h, &e.ctime, &e.atime, &e.mtime);
    if (opened && s.CloseEntry(true) != kUnzOk) good = false;
    return good;
  }

  // Writes the entry to a new file beside the target and puts it in the
  // target's place only when the data arrived whole and checked.
  int ExtractToPath(char16_t* path, const ZipEntryA& e) {
    std::size_t len = 0;
    // Forward slashes are rewritten as backslashes in the caller's own buffer.
    while (path[len] != 0) {
      if (path[len] == u'/') path[len] = u'\\';
      ++len;
    }
    if (len == 0) return kZipNoFile;
    if (len > kPathUnits) return kZipArgs;
    const std::u16string target(path, len);
    const std::size_t sep = target.rfind(u'\\');
    std::u16string prefix;
    if (sep != std::u16string::npos && sep > 0) {
      const std::u16string folder = target.substr(0, sep);
      // A target that begins with a separator, holds a drive colon, or holds "..\" has its folder
      // created as written. Any other folder is made under base_ through CreateSubfolders, which
      // refuses names failing the entry name rule.
      const bool absolute = target[0] == u'\\' || (len > 1 && target[1] == u':') ||
                            target.find(u"..\\") != std::u16string::npos;
      if (absolute) {
        CreateDirectoryPath(folder);
      } else {
        CreateSubfolders(base_.c_str(), folder.c_str());
      }
    }
    // prefix is the target's folder together with its separator, so the temporary file sits beside
    // the target.
    if (sep != std::u16string::npos) prefix = target.substr(0, sep + 1);

    // Shared by every reader of the process: two extractions may run at once.
    static std::atomic<unsigned> counter{0};
    std::u16string temp;
    plat::FileHandle h = plat::kInvalidFileHandle;
    for (int tries = 0; tries < 64 && h == plat::kInvalidFileHandle; ++tries) {
      std::u16string tag = u"~yz";
      // The tag is the shared counter in hex, lowest digit first, so a counter value of 26 gives
      // "~yza1".
      for (unsigned v = counter.fetch_add(1) + 1; v != 0; v >>= 4) tag += u"0123456789abcdef"[v & 15];
      temp = prefix + tag + u".tmp";
      if (temp.size() > kPathUnits) return kZipNoFile;
      std::error_code ec;
      h = plat::open_file_handle(temp, plat::kHandleWrite, 0, plat::HandleDisposition::create_new, e.attr, &ec);
      // Only a name that already exists earns another try, up to 64; any other open failure ends
      // the extraction.
      if (h == plat::kInvalidFileHandle && !plat::error_is_exists(ec)) return kZipNoFile;
    }
    if (h == plat::kInvalidFileHandle) return kZipNoFile;
    bool good = CopyTo(h, e);
    plat::close_file_handle(h);
    if (good) {
      // A read-only target would block the replacing move, so it is made writable first.
      if (plat::exists(target)) plat::make_writable(target);
      good = plat::move_file(temp, target, true);
    }
    if (!good) {
      // The temporary file was created with the entry's attributes, which may include read-only,
      // so it is made writable before removal.
      plat::make_writable(temp);
      plat::remove_file(temp);
    }
    return good ? kZipOk : kZipWrite;
  }
};

namespace {

// The reader behind a handle, or the code a reader operation gives.
int ReaderOf(ZipHandle handle, ZipReader*& reader) {
  // A null handle gives kZipArgs, and a record of another kind gives kZipZipMode.
  if (!handle) return kZipArgs;
  if (handle->kind != kZipReaderKind) return kZipZipMode;
  reader = static_cast<ZipReader*>(handle->object);
  return reader ? kZipOk : kZipArgs;
}

void Widen(const ZipEntryA& a, const std::u16string& name, ZipEntry& out) {
  out.index = a.index;
  // The name is clipped to 259 units and terminated.
  const std::size_t n = std::min<std::size_t>(name.size(), 259);
  std::memcpy(out.name, name.data(), n * sizeof(char16_t));
  out.name[n] = 0;
  out.attr = a.attr;
  out.atime = a.atime;
  out.ctime = a.ctime;
  out.mtime = a.mtime;
  out.comp_size = a.comp_size;
  out.unc_size = a.unc_size;
}

struct ResultText {
  int code;
  const char16_t* text;
};
constexpr ResultText kResultTexts[] = {
    {kZipOk, u"Success"},
    {kZipDupHandle, u"Culdn't duplicate handle"},
    {kZipNoFile, u"Couldn't create/open file"},
    {kZipNoAlloc, u"Failed to allocate memory"},
    {kZipWrite, u"Error writing to file"},
    {kZipNotFound, u"File not found in the zipfile"},
    {kZipMore, u"Still more data to unzip"},
    {kZipCorrupt, u"Zipfile is corrupt or not a zipfile"},
    {kZipRead, u"Error reading file"},
    {kZipArgs, u"Caller: faulty arguments"},
    {kZipNotMemory, u"Caller: can only get memory of a memory zipfile"},
    {kZipMemSize, u"Caller: not enough space allocated for memory zipfile"},
    {kZipFailed, u"Caller: there was a previous error"},
    {kZipEnded, u"Caller: additions to the zip have already been ended"},
    {kZipMissize, u"Zip-bug: the anticipated size turned out wrong"},
    {kZipPartialUnzip, u"Caller: the file had already been partially unzipped"},
    {kZipZipMode, u"Caller: mixing creation and opening of zip"},
    {kZipNotInited, u"Zip-bug: internal initialisation not completed"},
    {kZipSeek, u"Zip-bug: trying to seek the unseekable"},
    {kZipNoChange, u"Zip-bug: tried to change mind, but not allowed"},
    {kZipFlate, u"Zip-bug: an internal error during flation"},
};

}  // namespace

ZipHandle OpenZipReader(const void* source, std::uint32_t length, int kind) {
  auto src = std::make_unique<ZipSource>();
  switch (kind) {
    case kZipHandle: {
      const auto h = reinterpret_cast<plat::FileHandle>(source);
      // The reader reads at positions, so a handle must be a disk file. The reader then works on
      // its own duplicate, and the archive starts at the handle's current position.
      if (!plat::is_disk_file(h)) return Result(kZipSeek), nullptr;
      const plat::FileHandle copy = plat::duplicate_file_handle(h);
      if (copy == plat::kInvalidFileHandle) return Result(kZipDupHandle), nullptr;
      src->is_handle_ = true;
      src->file_ = copy;
      const std::int64_t at = plat::handle_position(copy);
      src->start_offset_ = at > 0 ? static_cast<std::uint64_t>(at) : 0;
      break;
    }
    case kZipFileName: {
      if (!source) return Result(kZipArgs), nullptr;
      const std::u16string_view name(static_cast<const char16_t*>(source));
      if (name.size() > kPathUnits) return Result(kZipArgs), nullptr;
      // The path is opened for reading with read sharing.
      const plat::FileHandle h = plat::open_file_handle(name, plat::kHandleRead, plat::kHandleShareRead,
                                                        plat::HandleDisposition::open_existing);
      if (h == plat::kInvalidFileHandle) return Result(kZipNoFile), nullptr;
      src->is_handle_ = true;
      src->file_ = h;
      break;
    }
    case kZipMemory:
      // The block is read in place, not copied. A null block is allowed only with length 0, and
      // then Open finds no end record.
      if (!source && length > 0) return Result(kZipArgs), nullptr;
      src->memory_ = static_cast<const unsigned char*>(source);
      src->length_ = length;
      break;
    default:
      return Result(kZipArgs), nullptr;
  }
  auto state = std::make_unique<ZipReaderState>(std::move(src));
  // Failures return nullptr with the code stored for ZipLastResult. An Open failure stores the
  // lower layer's code.
  if (const int r = state->Open(); r != kUnzOk) return Result(r), nullptr;
  auto reader = std::make_unique<ZipReader>(std::move(state));
  reader->base_ = plat::current_dir_u16();
  if (reader->base_.empty() || !IsPathSep(reader->base_.back())) reader->base_ += u'\\';
  // The record owns the reader, and CloseZipReader frees both.
  auto* handle = new ZipHandleRecord{kZipReaderKind, reader.release()};
  Result(kZipOk);
  return handle;
}

int GetZipEntryA(ZipHandle handle, int index, ZipEntryA* entry) {
  ZipReader* r = nullptr;
  if (const int code = ReaderOf(handle, r); code != kZipOk) return Result(code);
  if (!entry) return Result(kZipArgs);
  return Result(r->Get(index, *entry, nullptr));
}

// Works like GetZipEntryA, but the record carries the decoded UTF-16 name.
int GetZipEntry(ZipHandle handle, int index, ZipEntry* entry) {
  ZipReader* r = nullptr;
  if (const int code = ReaderOf(handle, r); code != kZipOk) return Result(code);
  if (!entry) return Result(kZipArgs);
  ZipEntryA a;
  std::u16string name;
  const int code = r->Get(index, a, &name);
  if (code == kZipOk) Widen(a, name, *entry);
  return Result(code);
}

int FindZipEntryA(ZipHandle handle, const char16_t* name, bool ignore_case, int* index,
                  ZipEntryA* entry) {
  ZipReader* r = nullptr;
  if (const int code = ReaderOf(handle, r); code != kZipOk) return Result(code);
  if (!name) return Result(kZipArgs);
  return Result(r->Find(name, ignore_case, index, entry, nullptr));
}

int FindZipEntry(ZipHandle handle, const char16_t* name, bool ignore_case, int* index, ZipEntry* entry) {
  ZipReader* r = nullptr;
  if (const int code = ReaderOf(handle, r); code != kZipOk) return Result(code);
  if (!name) return Result(kZipArgs);
  ZipEntryA a;
  std::u16string wide;
  // The record is requested only when entry is given; without it, a match only sets index.
  const int code = r->Find(name, ignore_case, index, entry ? &a : nullptr, &wide);
  if (code == kZipOk && entry) Widen(a, wide, *entry);
  return Result(code);
}

int ExtractZipEntry(ZipHandle handle, int index, void* target, std::uint32_t length, int kind) {
  ZipReader* r = nullptr;
  if (const int code = ReaderOf(handle, r); code != kZipOk) return Result(code);
  return Result(r->Extract(index, target, length, kind));
}

// Extracts every entry under folder and stops at the first failure, leaving entries already
// written in place. Each name must pass IsSafeZipEntryName. Folder entries create their folders,
// and files are joined to folder and extracted by path.
int ExtractAllZipEntries(ZipHandle handle, const char16_t* folder) {
  ZipReader* r = nullptr;
  if (const int code = ReaderOf(handle, r); code != kZipOk) return Result(code);
  if (!folder) return Result(kZipArgs);
  const std::u16string_view dir(folder);
  for (int i = 0; i < r->state_->entry_count_; ++i) {
    ZipEntryA e;
    std::u16string name;
    if (const int code = r->Get(i, e, &name); code != kZipOk) return Result(code);
    if (!IsSafeZipEntryName(name)) return Result(kZipArgs);
    if (e.attr & plat::kFileAttrDirectory) {
      CreateSubfolders(folder, name.c_str());
      continue;
    }
    std::u16string path = JoinPath(dir, name);
    if (path.size() > kPathUnits) return Result(kZipArgs);
    // path.data() is passed writable because ExtractToPath rewrites its separators in place.
    if (const int code = r->Extract(i, path.data(), 0, kZipFileName); code != kZipOk) return Result(code);
  }
  return Result(kZipOk);
}

int CloseZipReader(ZipHandle handle) {
  ZipReader* r = nullptr;
  if (const int code = ReaderOf(handle, r); code != kZipOk) return Result(code);
  // Ends any memory extraction before the reader, with its source and stream, is deleted.
  r->CloseMemoryEntry();
  delete r;
  delete handle;
  return Result(kZipOk);
}

bool IsZipReader(ZipHandle handle) { return handle && handle->kind == kZipReaderKind; }

int ZipResultText(int code, char16_t* buffer, std::uint32_t capacity) {
  // Code 1 asks for the text of the last stored result.
  if (code == 1) code = g_last_result.load(std::memory_order_relaxed);
  std::u16string_view text = u"unknown zip result code";
  for (const auto& t : kResultTexts) {
    if (t.code == code) text = t.text;
  }
  if (buffer && capacity > 0) {
    // The text is clipped to capacity - 1 units and terminated. The full length is returned, so a
    // return larger than capacity - 1 shows the text was clipped.
    const std::size_t n = std::min<std::size_t>(text.size(), capacity - 1);
    std::memcpy(buffer, text.data(), n * sizeof(char16_t));
    buffer[n] = 0;
  }
  return static_cast<int>(text.size());
}

int ZipLastResult() { return g_last_result.load(std::memory_order_relaxed); }

void CreateSubfolders(const char16_t* base, const char16_t* path) {
  // Makes a folder for each prefix that ends before a separator, then for the whole path, so
  // "a\b\c" gives "a", "a\b" and "a\b\c". Prefixes longer than 259 units are skipped, and
  // create_dir results are not checked, so existing folders do not stop it.
  if (!base || !path) return;
  const std::u16string_view rel(path);
  if (rel.empty() || !IsSafeZipEntryName(rel)) return;
  const std::u16string_view dir(base);
  auto make = [&](std::u16string_view part) {
    const std::u16string full = JoinPath(dir, part);
    if (full.size() <= kPathUnits) plat::create_dir(full);
  };
  for (std::size_t i = 1; i < rel.size(); ++i) {
    if (IsPathSep(rel[i])) make(rel.substr(0, i));
  }
  make(rel);
}

bool IsSafeZipEntryName(std::u16string_view name) {
  // Refuses an empty name, one starting with a separator, and one holding a colon, a U+FFFD from
  // DecodeName, or a NUL. Also refused are a name that code page 936 cannot express or that takes
  // 260 or more bytes there, and any component that is "..", ends in a dot or space, or is a
  // device name. Empty components from doubled separators pass here.
  if (name.empty() || IsPathSep(name[0])) return false;
  if (name.find_first_of(u":\uFFFD", 0) != std::u16string_view::npos) return false;
  if (name.find(u'\0') != std::u16string_view::npos) return false;
  std::string stored;
  if (!plat::utf16_to_gbk(name, stored) || stored.size() >= kNameBytes) return false;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = start;
    while (end < name.size() && !IsPathSep(name[end])) ++end;
    const std::u16string_view part = name.substr(start, end - start);
    if (!part.empty()) {
      if (part == u".." || part.back() == u'.' || part.back() == u' ' || IsDeviceName(part)) return false;
    }
    if (end >= name.size()) break;
    start = end + 1;
  }
  return true;
}

int GetZipGlobalInfo(ZipHandle handle, ZipGlobalInfo* info) {
  ZipReader* r = nullptr;
  // These calls return the lower layer's codes and leave the stored result unchanged.
  if (ReaderOf(handle, r) != kZipOk || !info) return kUnzParamError;
  info->entry_count = static_cast<std::uint32_t>(r->state_->entry_count_);
  info->comment_length = r->state_->comment_length_;
  return kUnzOk;
}

int GetZipGlobalComment(ZipHandle handle, char* buffer, std::uint32_t size) {
  ZipReader* r = nullptr;
  if (ReaderOf(handle, r) != kZipOk || !buffer || size == 0) return kUnzParamError;
  ZipReaderState& s = *r->state_;
  // The comment, which follows the end record, is clipped to size - 1 bytes and always terminated.
  const std::uint32_t n = std::min(size - 1, s.comment_length_);
  if (n > 0 && !s.source_->ReadExact(s.end_record_pos_ + kEndRecord, buffer, n)) return kUnzErrno;
  buffer[n] = 0;
  return static_cast<int>(n);
}

int GetZipCurrentEntryInfo(ZipHandle handle, ZipEntryInfo* info) {
  ZipReader* r = nullptr;
  if (ReaderOf(handle, r) != kZipOk || !info) return kUnzParamError;
  const ZipReaderState& s = *r->state_;
  // Gives the current entry's raw central header fields, as last read.
  if (!s.current_valid_) return kUnzEndOfList;
  const CentralInfo& c = s.info_;
  *info = ZipEntryInfo{c.version,     c.version_needed, c.flag,       c.method,       c.dos_date,
                       c.crc,         c.comp_size,      c.unc_size,   c.name_size,    c.extra_size,
                       c.comment_size, c.disk_start,    c.internal_attr, c.external_attr, c.local_offset};
  return kUnzOk;
}

int GetZipLocalExtraField(ZipHandle handle, void* buffer, std::uint32_t size) {
  ZipReader* r = nullptr;
  if (ReaderOf(handle, r) != kZipOk) return kUnzParamError;
  ZipEntryStream* s = r->state_->stream_.get();
  if (!s) return kUnzParamError;
  // A null buffer asks how much is left, and each call continues where the last one stopped. An
  // open entry is needed, and between calls only a memory extraction leaves one open.
  const std::uint32_t left = s->extra_size_ - s->extra_read_;
  if (!buffer) return static_cast<int>(left);
  const std::uint32_t n = std::min(size, left);
  if (n == 0) return 0;
  if (!r->state_->source_->ReadExact(s->extra_pos_ + s->extra_read_ + s->bytes_before_, buffer, n))
    return kUnzErrno;
  s->extra_read_ += n;
  return static_cast<int>(n);
}

std::int64_t GetZipEntryDelivered(ZipHandle handle) {
  ZipReader* r = nullptr;
  if (ReaderOf(handle, r) != kZipOk || !r->state_->stream_) return kUnzParamError;
  return static_cast<std::int64_t>(r->state_->stream_->delivered_);
}

int IsZipEntryAtEnd(ZipHandle handle) {
  ZipReader* r = nullptr;
  if (ReaderOf(handle, r) != kZipOk || !r->state_->stream_) return kUnzParamError;
  // Gives 1 once every byte owed under the central size has been delivered, and 0 before that.
  return r->state_->stream_->unc_left_ == 0 ? 1 : 0;
}

}  // namespace yz::upd
