#include "yz/base/lzw.h"

#include <algorithm>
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

// First slot of (prefix, byte): short on purpose, as it lies on the
// dependency chain from one input byte to the next.  The codes of a table
// are below twice T, so one subtraction folds the slot into it.
template <class Rules>
inline std::uint32_t SlotOf(std::uint32_t prefix, std::uint32_t b) noexcept {
  constexpr std::uint32_t T = Rules::kSlots;
  static_assert(((255u << Rules::kShift) | ((1u << WidestCode(T)) - 1)) < 2 * T);
  const std::uint32_t s = (b << Rules::kShift) ^ prefix;
  return s >= T ? s - T : s;
}

// Child cache entry: byte | code << 9; kNoChild matches no byte.
constexpr std::uint32_t kNoChild = 0x100;

// MSB-first writer.  `limit_bits` is the number of bits codes may occupy;
// everything written stays below it.  Whole bytes go out as they complete,
// so the area past them is left as it was.
class BitWriter {
 public:
  BitWriter(std::uint8_t* out, std::size_t limit_bits) noexcept : out_(out), room_(limit_bits) {}

  bool Put(std::uint32_t code, unsigned width) noexcept {
    if (width > room_) return false;
    room_ -= width;
    acc_ = (acc_ << width) | code;
    pending_ += width;
    if (pending_ >= 8) {
      // At most 7 + 16 bits are pending: two or three bytes out.
      do {
        pending_ -= 8;
        *out_++ = static_cast<std::uint8_t>(acc_ >> pending_);
      } while (pending_ >= 8);
    }
    return true;
  }

  // Writes the last, zero-padded byte; returns the end of the written bytes.
  std::uint8_t* Finish() noexcept {
    if (pending_ > 0) *out_++ = static_cast<std::uint8_t>(acc_ << (8 - pending_));
    pending_ = 0;
    return out_;
  }
  std::uint8_t* end() const noexcept { return out_; }

 private:
  std::uint8_t* out_;
  std::size_t room_;
  std::uint64_t acc_ = 0;
  unsigned pending_ = 0;
};

// MSB-first reader that never looks past `end`.
class BitReader {
 public:
  BitReader(const std::uint8_t* p, const std::uint8_t* end) noexcept : p_(p), end_(end) {}

  bool Get(unsigned width, std::uint32_t& code) noexcept {
    if (pending_ < width) {
      while (pending_ <= 56 && p_ < end_) {
        acc_ = (acc_ << 8) | *p_++;
        pending_ += 8;
      }
      if (pending_ < width) return false;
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
  constexpr std::uint32_t T = Rules::kSlots;
  constexpr std::uint32_t kFirst = Rules::kReset ? 259 : 258;
  // Codes stay below T, so a key (prefix << 8 | byte) takes kKeyBits and the
  // generation the bits above it.
  constexpr unsigned kKeyBits = WidestCode(T) + 8;
  constexpr std::uint32_t kLastGeneration = (1u << (32 - kKeyBits)) - 1;
  static_assert(kKeyBits <= 24, "too few generation bits");
  static_assert(Rules::kInputLimit + kFirst <= T || Rules::kReset, "the dictionary cannot fill");

  if (length > Rules::kInputLimit || data == nullptr || out == nullptr) return Failures::Result(LzwFault::kArgument);
  const auto* in = static_cast<const std::uint8_t*>(data);
  auto* dst = static_cast<std::uint8_t*>(out);
  const std::size_t area = capacity < length ? capacity : length;
  BitWriter writer(dst, area > Rules::kMargin ? (area - Rules::kMargin) * 8 : 0);
  // The area past the written bytes reads as zero, whatever the result.
  const auto fail = [&](LzwFault f) {
    std::memset(writer.end(), 0, area - static_cast<std::size_t>(writer.end() - dst));
    return Failures::Result(f);
  };
  if (length == 0) return fail(LzwFault::kOutputFull);

  std::uint32_t* const keys = wide_;
  std::uint16_t* const codes = narrow_;
  // A new generation empties the table; clear it only when the tags run out
  // or its contents are unknown.
  const auto renew = [&] {
    if (generation_ == 0 || generation_ == kLastGeneration) {
      std::memset(keys, 0, sizeof wide_);
      generation_ = 1;
    } else {
      ++generation_;
    }
    return generation_ << kKeyBits;
  };
  std::uint32_t tag = renew();
  // The last child each code led to: most steps of text repeat the step
  // taken the time before, and that costs one load instead of a probe.
  std::uint32_t* const child = child_;
  std::fill_n(child, 256, kNoChild);

  std::uint32_t prefix = in[0];
  unsigned width = kStartWidth;
  std::uint32_t mark = kStartMark;
  std::uint32_t next = kFirst;

  for (std::size_t i = 1; i < length; ++i) {
    const std::uint32_t b = in[i];
    const std::uint32_t last = child[prefix];
    if ((last & 0x1FF) == b) {
      prefix = last >> 9;
      continue;
    }
    const std::uint32_t key = tag | (prefix << 8) | b;
    std::uint32_t slot = SlotOf<Rules>(prefix, b);
    std::uint32_t k = keys[slot];
    if (k == key) {
      child[prefix] = b | (std::uint32_t{codes[slot]} << 9);
      prefix = codes[slot];
      continue;
    }
    if (k >= tag) {
      // Taken by another pair of this generation: walk on.  The table never
      // fills (a code is defined per slot and codes stay below T), so the
      // walk ends; the limit only guards that.
      // A fixed step per first slot, not 1: the first slots of neighbouring
      // codes are neighbours, and single steps would walk whole clusters.
      // T is prime, so the walk visits every slot.
      const std::uint32_t step = slot == 0 ? 1 : T - slot;
      std::uint32_t steps = 0;
      for (;;) {
        slot = slot >= step ? slot - step : slot + T - step;
        k = keys[slot];
        if (k == key || k < tag) break;
        if (Rules::kProbeLimit && ++steps > T + 1) return fail(LzwFault::kProbe);
      }
      if (k == key) {
        child[prefix] = b | (std::uint32_t{codes[slot]} << 9);
        prefix = codes[slot];
        continue;
      }
    }
    keys[slot] = key;
    codes[slot] = static_cast<std::uint16_t>(next);
    child[prefix] = b | (next << 9);
    child[next] = kNoChild;
    if (!writer.Put(prefix, width)) return fail(LzwFault::kOutputFull);
    prefix = b;
    ++next;
    if (Rules::kReset && next == T) {
      if (!writer.Put(kResetCode, width)) return fail(LzwFault::kOutputFull);
      tag = renew();
      std::fill_n(child, 256, kNoChild);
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
  std::uint32_t* const offsets = wide_;
  std::uint16_t* const lengths = narrow_;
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
    if (code == kEndCode) return static_cast<std::int32_t>(pos);
    if (code == kWidenCode) {
      if (width >= kWidest) return Failures::Result(LzwFault::kBadCode);
      ++width;
      continue;
    }
    if (Rules::kReset && code == kResetCode) {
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
    }
    // Every ordinary code defines the next free one, so the dictionary must
    // have room, and the code itself must be defined or the one being defined.
    if (code > next || next >= T) return Failures::Result(LzwFault::kBadCode);
    std::uint32_t len;
    if (code < 256) {
      if (pos >= cap) return Failures::Result(LzwFault::kCapacity);
      dst[pos] = static_cast<std::uint8_t>(code);
      len = 1;
    } else if (code < next) {
      len = lengths[code];
      // The string was written earlier and ends at or before `pos`.
      const std::uint8_t* from = dst + offsets[code];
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
    } else {
      // Not yet defined: the previous string followed by its own first byte.
      len = prev_len + 1;
      if (len > cap - pos) return Failures::Result(LzwFault::kCapacity);
      std::memcpy(dst + pos, dst + prev_pos, prev_len);
      dst[pos + prev_len] = dst[prev_pos];
    }
    offsets[next] = static_cast<std::uint32_t>(prev_pos);
    lengths[next] = static_cast<std::uint16_t>(prev_len + 1);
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
