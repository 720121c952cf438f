#include "yz/base/lzw.h"

#include <cstdint>
#include <cstring>

namespace yz::base {

namespace {

constexpr std::uint32_t kEndCode = 256;
constexpr std::uint32_t kWidenCode = 257;
constexpr std::uint32_t kResetCode = 258;
constexpr unsigned kStartWidth = 9;
constexpr std::uint32_t kStartMark = 512;

// Width of the widest code a dictionary of `slots` entries holds: the decoder
// refuses a widen past it, which also keeps every shift below 32 bits.
constexpr unsigned WidestCode(std::uint32_t slots) {
  unsigned w = 0;
  for (std::uint32_t v = slots - 1; v != 0; v >>= 1) ++w;
  return w;
}

// First slots of (prefix, byte) in a table of 2^kBits slots, two ways.
//
// NearSlots: the prefix, which is below the table size, XOR a spread of the
// byte.  The byte's part does not wait for the previous lookup, so from a hit
// to the next probe is one XOR; and the pairs of one byte with neighbouring
// prefixes share cache lines, which keeps text in few lines.  Inputs with
// much structure (every prefix followed by the same few bytes) line pairs
// up, though, into long probe runs.
template <unsigned kBits>
struct NearSlots {
  static std::uint32_t First(std::uint32_t prefix, std::uint32_t byte) noexcept {
    return prefix ^ ((byte * 0x9E3779B1u) >> (32 - kBits));
  }
};
// MixedSlots: the whole key mixed (the finaliser of a well-known 32-bit
// hash), for the inputs NearSlots crowds.
template <unsigned kBits>
struct MixedSlots {
  static std::uint32_t First(std::uint32_t prefix, std::uint32_t byte) noexcept {
    std::uint32_t h = (prefix << 8 | byte) * 0x9E3779B1u;
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    return h >> (32 - kBits);
  }
};

// MSB-first writer.  `limit_bits` is the number of bits codes may occupy;
// everything written stays below it.  Bits gather in a 64-bit accumulator and
// go out 32 at a time; Flush writes the whole bytes still pending, so the
// area past them is left as it was.
class BitWriter {
 public:
  BitWriter(std::uint8_t* out, std::size_t limit_bits) noexcept : out_(out), room_(limit_bits) {}

  bool Put(std::uint32_t code, unsigned width) noexcept {
    if (width > room_) return false;
    room_ -= width;
    // At most 31 + 16 bits are pending after the shift.
    acc_ = (acc_ << width) | code;
    pending_ += width;
    if (pending_ >= 32) {
      pending_ -= 32;
      const auto word = static_cast<std::uint32_t>(acc_ >> pending_);
      out_[0] = static_cast<std::uint8_t>(word >> 24);
      out_[1] = static_cast<std::uint8_t>(word >> 16);
      out_[2] = static_cast<std::uint8_t>(word >> 8);
      out_[3] = static_cast<std::uint8_t>(word);
      out_ += 4;
    }
    return true;
  }

  // Writes the whole bytes pending; returns the end of the written bytes.
  std::uint8_t* Flush() noexcept {
    while (pending_ >= 8) {
      pending_ -= 8;
      *out_++ = static_cast<std::uint8_t>(acc_ >> pending_);
    }
    return out_;
  }
  // Writes what is pending, the last byte zero-padded; returns the end.
  std::uint8_t* Finish() noexcept {
    Flush();
    if (pending_ > 0) *out_++ = static_cast<std::uint8_t>(acc_ << (8 - pending_));
    pending_ = 0;
    return out_;
  }

 private:
  std::uint8_t* out_;
  std::size_t room_;
  std::uint64_t acc_ = 0;
  unsigned pending_ = 0;
};

// MSB-first reader that never looks past `end`.
class BitReader {
 public:
  static std::uint64_t LoadBigEndian(const std::uint8_t* p) noexcept {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
    return v;
  }

  BitReader(const std::uint8_t* p, const std::uint8_t* end) noexcept : p_(p), end_(end) {}

  bool Get(unsigned width, std::uint32_t& code) noexcept {
    if (pending_ < width) {
      if (end_ - p_ >= 8) {
        // As many whole bytes as fit beside the pending bits, from one
        // 8-byte big-endian load within the input.
        const unsigned take = (63 - pending_) >> 3;
        acc_ = (acc_ << (take * 8)) | (LoadBigEndian(p_) >> (64 - take * 8));
        p_ += take;
        pending_ += take * 8;
      } else {
        while (pending_ <= 56 && p_ < end_) {
          acc_ = (acc_ << 8) | *p_++;
          pending_ += 8;
        }
        if (pending_ < width) return false;
      }
    }
    pending_ -= width;
    code = static_cast<std::uint32_t>(acc_ >> pending_) & ((1u << width) - 1);
    return true;
  }

 private:
  const std::uint8_t* p_;
  const std::uint8_t* end_;
  std::uint64_t acc_ = 0;
  unsigned pending_ = 0;
};

}  // namespace

template <class Rules, class Failures>
std::int32_t LzwCodec<Rules, Failures>::Compress(const void* data, std::size_t length, void* out,
                                                 std::size_t capacity) noexcept {
  constexpr std::uint32_t kFirst = Rules::kReset ? 259 : 258;
  constexpr std::uint32_t kMask = kTableSlots - 1;
  constexpr std::uint64_t kCodeMask = 0xFFFF;
  static_assert(Rules::kInputLimit + kFirst <= Rules::kSlots || Rules::kReset, "the dictionary cannot fill");
  static_assert(Rules::kSlots <= 0x10000, "codes take 16 bits of an entry");
  static_assert(kMaxCodes <= kTableSlots, "a prefix is a slot number");

  if (length > Rules::kInputLimit || data == nullptr || out == nullptr) return Failures::Result(LzwFault::kArgument);
  const auto* in = static_cast<const std::uint8_t*>(data);
  auto* dst = static_cast<std::uint8_t*>(out);
  const std::size_t area = capacity < length ? capacity : length;
  const std::size_t limit_bits = area > Rules::kMargin ? (area - Rules::kMargin) * 8 : 0;
  if (length == 0) {
    std::memset(dst, 0, area);
    return Failures::Result(LzwFault::kOutputFull);
  }

  std::uint64_t* const table = table_.entries;
  // A new generation empties the table; clear it only when the tags run out
  // or its contents are unknown.
  const auto renew = [&] {
    if (generation_ == 0 || generation_ == kLastGeneration) {
      std::memset(table, 0, sizeof table_.entries);
      generation_ = 1;
    } else {
      ++generation_;
    }
    return std::uint64_t{generation_} << kGenerationShift;
  };

  // One pass over the input with the given slots.  kCrowded: more probe steps
  // past first slots than `budget`; the output is then left to a pass with
  // other slots, which writes the same codes.
  constexpr std::int32_t kCrowded = INT32_MIN;
  const auto encode = [&](auto slots, std::size_t budget) -> std::int32_t {
    using Slots = decltype(slots);
    BitWriter writer(dst, limit_bits);
    // The area past the written bytes reads as zero, whatever the result.
    const auto fail = [&](LzwFault f) {
      std::uint8_t* const written = writer.Flush();
      std::memset(written, 0, area - static_cast<std::size_t>(written - dst));
      return Failures::Result(f);
    };
    std::uint64_t tag = renew();
    std::uint32_t prefix = in[0];
    unsigned width = kStartWidth;
    std::uint32_t mark = kStartMark;
    std::uint32_t next = kFirst;
    std::size_t probes = 0;

    const std::uint8_t* const last = in + length;
    for (const std::uint8_t* at = in + 1; at != last; ++at) {
      const std::uint32_t byte = *at;
      // What an entry of (prefix, byte) holds above its code.
      const std::uint64_t want = tag | std::uint64_t{prefix} << 24 | std::uint64_t{byte} << 16;
      std::uint32_t slot = Slots::First(prefix, byte);
      std::uint64_t e = table[slot];
      if ((e ^ want) <= kCodeMask) {
        prefix = static_cast<std::uint32_t>(e & kCodeMask);
        continue;
      }
      if (e >= tag) {
        // Taken by another pair of this generation: probe on.  The table
        // has half again as many slots as codes, so the walk ends soon; the
        // limit only guards that.
        std::uint32_t steps = 0;
        do {
          slot = (slot + 1) & kMask;
          e = table[slot];
          if (Rules::kProbeLimit && ++steps > kTableSlots + 1) return fail(LzwFault::kProbe);
          if (++probes > budget) return kCrowded;
        } while ((e ^ want) > kCodeMask && e >= tag);
        if ((e ^ want) <= kCodeMask) {
          prefix = static_cast<std::uint32_t>(e & kCodeMask);
          continue;
        }
      }
      table[slot] = want | next;
      if (!writer.Put(prefix, width)) return fail(LzwFault::kOutputFull);
      prefix = byte;
      ++next;
      if (Rules::kReset && next == Rules::kSlots) {
        if (!writer.Put(kResetCode, width)) return fail(LzwFault::kOutputFull);
        tag = renew();
        width = kStartWidth;
        mark = kStartMark;
        next = kFirst;
      } else if (next == mark) {
        if (!writer.Put(kWidenCode, width)) return fail(LzwFault::kOutputFull);
        ++width;
        mark <<= 1;
      }
    }
    if (!writer.Put(prefix, width) || !writer.Put(kEndCode, width)) return fail(LzwFault::kOutputFull);
    std::uint8_t* const end = writer.Finish();
    const std::size_t used = static_cast<std::size_t>(end - dst);
    std::memset(end, 0, area - used);
    if (Rules::kMustShrink && used >= length) return Failures::Result(LzwFault::kCapacity);
    return static_cast<std::int32_t>(used);
  };
  if constexpr (Rules::kReset) {
    // Long inputs of any kind: the slots that suit every input.
    return encode(MixedSlots<kTableBits>{}, SIZE_MAX);
  } else {
    // Pack text takes a step past the first slot for one byte in eight or
    // fewer, random bytes for one in two or three; a pass that needs more
    // steps than bytes meets structured input and gives way.
    const std::int32_t result = encode(NearSlots<kTableBits>{}, length);
    if (result != kCrowded) return result;
    return encode(MixedSlots<kTableBits>{}, SIZE_MAX);
  }
}

template <class Rules, class Failures>
std::int32_t LzwCodec<Rules, Failures>::Decompress(const void* data, std::size_t length, void* out,
                                                   std::size_t capacity) noexcept {
  constexpr std::uint32_t T = Rules::kSlots;
  constexpr std::uint32_t kFirst = Rules::kReset ? 259 : 258;
  constexpr unsigned kWidest = WidestCode(T);

  if (data == nullptr || out == nullptr) return Failures::Result(LzwFault::kArgument);
  const auto* src = static_cast<const std::uint8_t*>(data);
  auto* dst = static_cast<std::uint8_t*>(out);
  // Positions are kept in 32 bits; no legal stream comes near that.
  const std::size_t cap = capacity < 0x7FFFFFFFu ? capacity : 0x7FFFFFFFu;
  std::uint64_t* const strings = table_.strings;
  generation_ = 0;  // the compress table is overwritten below

  BitReader reader(src, src + length);
  std::uint32_t code;
  if (!reader.Get(kStartWidth, code)) return Failures::Result(LzwFault::kTruncated);
  if (code >= 256) return Failures::Result(LzwFault::kBadCode);
  if (cap == 0) return Failures::Result(LzwFault::kCapacity);
  dst[0] = static_cast<std::uint8_t>(code);
  std::size_t pos = 1;
  // The previous code's string: where it was written and how long it is.
  std::size_t prev_pos = 0;
  std::uint32_t prev_len = 1;
  unsigned width = kStartWidth;
  std::uint32_t next = kFirst;

  for (;;) {
    if (!reader.Get(width, code)) return Failures::Result(LzwFault::kTruncated);
    // Every ordinary code defines the next free one, so the dictionary must
    // have room, and the code itself must be defined or the one being
    // defined.  Defined dictionary codes, nearly every code of a text, first.
    std::uint32_t len;
    if (code >= kFirst && code < next) {
      if (next >= T) return Failures::Result(LzwFault::kBadCode);
      const std::uint64_t s = strings[code];
      len = static_cast<std::uint32_t>(s >> 32);
      // The string was written earlier and ends at or before `pos`.
      const std::uint8_t* from = dst + static_cast<std::uint32_t>(s);
      if (len <= 16 && cap - pos >= 16) {
        // Short strings (nearly all) as one 16-byte move: both loads come
        // before the stores, and bytes past the string are overwritten by
        // the strings after it or lie past the result, within the capacity.
        std::uint64_t w0, w1;
        std::memcpy(&w0, from, 8);
        std::memcpy(&w1, from + 8, 8);
        std::memcpy(dst + pos, &w0, 8);
        std::memcpy(dst + pos + 8, &w1, 8);
      } else {
        if (len > cap - pos) return Failures::Result(LzwFault::kCapacity);
        std::memcpy(dst + pos, from, len);
      }
    } else if (code < 256) {
      if (next >= T) return Failures::Result(LzwFault::kBadCode);
      if (pos >= cap) return Failures::Result(LzwFault::kCapacity);
      dst[pos] = static_cast<std::uint8_t>(code);
      len = 1;
    } else if (code == kEndCode) {
      return static_cast<std::int32_t>(pos);
    } else if (code == kWidenCode) {
      if (width >= kWidest) return Failures::Result(LzwFault::kBadCode);
      ++width;
      continue;
    } else if (Rules::kReset && code == kResetCode) {
      if (!reader.Get(kStartWidth, code)) return Failures::Result(LzwFault::kTruncated);
      if (code == kEndCode) return static_cast<std::int32_t>(pos);
      if (code >= 256) return Failures::Result(LzwFault::kBadCode);
      if (pos >= cap) return Failures::Result(LzwFault::kCapacity);
      dst[pos] = static_cast<std::uint8_t>(code);
      prev_pos = pos;
      prev_len = 1;
      ++pos;
      width = kStartWidth;
      next = kFirst;
      continue;
    } else if (code == next && next < T) {
      // Not yet defined: the previous string followed by its own first byte.
      len = prev_len + 1;
      if (len > cap - pos) return Failures::Result(LzwFault::kCapacity);
      std::memcpy(dst + pos, dst + prev_pos, prev_len);
      dst[pos + prev_len] = dst[prev_pos];
    } else {
      return Failures::Result(LzwFault::kBadCode);
    }
    strings[next] = std::uint64_t{prev_len + 1} << 32 | prev_pos;
    ++next;
    prev_pos = pos;
    prev_len = len;
    pos += len;
  }
}

template class LzwCodec<LzwRules4096, LzwPackageFailures>;
template class LzwCodec<LzwRules8192, LzwPackageFailures>;
template class LzwCodec<LzwRulesReset, LzwPackageFailures>;
template class LzwCodec<LzwRules4096, LzwMinusOneFailures>;
template class LzwCodec<LzwRules8192, LzwMinusOneFailures>;
template class LzwCodec<LzwRulesReset, LzwMinusOneFailures>;
template class LzwCodec<LzwRulesLibrary4096, LzwLibraryFailures>;

}  // namespace yz::base

PackageMCompressBase::~PackageMCompressBase() = default;
PackageMLZW4096::~PackageMLZW4096() = default;
PackageMLZW8192::~PackageMLZW8192() = default;
PackageMLZW::~PackageMLZW() = default;

YZ_IMPLEMENT_RUNTIME_CLASS(MLZW4096, MObject)

MLZW4096::~MLZW4096() = default;

int MLZW4096::Compress(const void* data, std::size_t length, void* out, std::size_t capacity) noexcept {
  return codec_.Compress(data, length, out, capacity);
}

int MLZW4096::Decompress(const void* data, std::size_t length, void* out, std::size_t capacity) noexcept {
  return codec_.Decompress(data, length, out, capacity);
}
