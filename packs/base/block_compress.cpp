/*
 * Packs a head and record_count fixed-size records into a 6-byte little-endian header, then the
 * head unchanged, then the coded record bytes. The header holds the head length, record size and
 * record count. Record bytes are read column by column, and each is stored as its difference from
 * the byte read before it. Zero differences are grouped into runs, each written as a 0 byte
 * followed by the run length minus one, so a literal byte is never 0. Decompress reads the header,
 * walks the same column order and rebuilds each byte by summing the differences.
 */
#include "yz/base/block_compress.h"

#include <cstring>

#include "yz/base/error_code.h"
#include "yz/platform/bytes.h"

namespace {

constexpr std::size_t kHeaderSize = 6;

}  // namespace

YZ_IMPLEMENT_RUNTIME_CLASS(MBlockDataCompress, MObject)

MBlockDataCompress::~MBlockDataCompress() = default;

int MBlockDataCompress::Compress(const void* input, std::uint16_t head_length, std::uint16_t record_size,
                                 std::uint16_t record_count, void* out, std::size_t capacity) noexcept {
  // The factors are widened before multiplying, so 65535 records of 65535 bytes cannot overflow
  // int.
  const std::size_t records = std::size_t{record_size} * record_count;
  const std::size_t raw = head_length + records;
  if (input == nullptr || out == nullptr || capacity < raw || capacity < 7) return MErrorCode::kBlockBadArgument;
  const auto* in = static_cast<const std::uint8_t*>(input);
  auto* dst = static_cast<std::uint8_t*>(out);
  if (kHeaderSize + head_length > capacity) return MErrorCode::kBlockCannotCompress;

  yz::plat::store_le16(dst, head_length);
  yz::plat::store_le16(dst + 2, record_size);
  yz::plat::store_le16(dst + 4, record_count);
  std::memcpy(dst + kHeaderSize, in, head_length);

  // The coded records may take no more than the raw size, and must also fit
  // behind the header and head in the caller's buffer.
  std::uint8_t* p = dst + kHeaderSize + head_length;
  const std::size_t room = capacity - kHeaderSize - head_length;
  std::uint8_t* const end = p + (room < raw ? room : raw);
  const std::uint8_t* body = in + head_length;
  std::uint8_t previous = 0;
  unsigned run = 0;

  auto flush_run = [&]() noexcept {
    if (end - p < 2) return false;
    *p++ = 0;
    *p++ = static_cast<std::uint8_t>(run - 1);
    run = 0;
    return true;
  };

  // Column-major order puts the same field of consecutive records next to each other. The value of
  // previous carries over from one column's last row into the next column.
  for (std::size_t column = 0; column < record_size; ++column) {
    for (std::size_t row = 0; row < record_count; ++row) {
      const std::uint8_t b = body[row * record_size + column];
      // Example: a column 5,5,5,7 that follows previous 0 is coded as 05 00 01 02.
      const auto delta = static_cast<std::uint8_t>(b - previous);
      previous = b;
      if (delta == 0) {
        // A run that reaches 256 is flushed as 0, 255, the largest count one byte can hold.
        if (++run == 256 && !flush_run()) return MErrorCode::kBlockCannotCompress;
        continue;
      }
      // A pending run must be written before this literal, so the decoder meets them in the same
      // order.
      if (run > 0 && !flush_run()) return MErrorCode::kBlockCannotCompress;
      if (p == end) return MErrorCode::kBlockCannotCompress;
      *p++ = delta;
    }
  }
  if (run > 0 && !flush_run()) return MErrorCode::kBlockCannotCompress;
  return static_cast<int>(p - dst);
}

int MBlockDataCompress::Decompress(const void* coded, std::size_t coded_length, void* out,
                                   std::size_t capacity) noexcept {
  if (coded == nullptr || out == nullptr || coded_length < kHeaderSize) return MErrorCode::kBlockBadArgument;
  const auto* src = static_cast<const std::uint8_t*>(coded);
  auto* dst = static_cast<std::uint8_t*>(out);
  const std::uint16_t head_length = yz::plat::load_le16(src);
  const std::uint16_t record_size = yz::plat::load_le16(src + 2);
  const std::uint16_t record_count = yz::plat::load_le16(src + 4);
  const std::size_t records = std::size_t{record_size} * record_count;
  const std::size_t raw = head_length + records;
  if (capacity < raw || coded_length - kHeaderSize < head_length) return MErrorCode::kBlockBadArgument;
  std::memcpy(dst, src + kHeaderSize, head_length);

  const std::uint8_t* p = src + kHeaderSize + head_length;
  const std::uint8_t* const end = src + coded_length;
  std::uint8_t* const body = dst + head_length;
  std::size_t row = 0;
  std::size_t column = 0;
  std::size_t written = 0;
  std::uint8_t sum = 0;

  auto put = [&](std::uint8_t v) noexcept {
    body[row * record_size + column] = v;
    ++written;
    // Row advances before column, which matches the column-major order that Compress reads in.
    if (++row == record_count) {
      row = 0;
      ++column;
    }
  };

  while (p < end) {
    const std::uint8_t b = *p++;
    if (b != 0) {
      // Literals or runs beyond the declared record count are rejected instead of being written
      // past body.
      if (written == records) return MErrorCode::kBlockBadArgument;
      sum = static_cast<std::uint8_t>(sum + b);
      put(sum);
      continue;
    }
    if (p == end) return MErrorCode::kBlockBadArgument;
    const std::size_t n = std::size_t{*p++} + 1;
    if (n > records - written) return MErrorCode::kBlockBadArgument;
    for (std::size_t i = 0; i < n; ++i) put(sum);
  }
  // Too few decoded bytes are also rejected, so a successful return means the head and every
  // record byte were filled.
  if (written != records) return MErrorCode::kBlockBadArgument;
  return static_cast<int>(raw);
}
