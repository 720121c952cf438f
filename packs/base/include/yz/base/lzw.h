// The variable-width LZW code of package bodies, dispatcher packets and
// update packets, in one core (yz::base::LzwCodec) with a policy per variant.
//
// Format, common to every variant:
//   codes 0-255 the byte itself, 256 end of data, 257 widen (every following
//   code is one bit wider), 258 dictionary reset in the variable-dictionary
//   variant only (an ordinary code elsewhere); dictionary codes start at 258
//   (259 with reset).  Codes start 9 bits wide; the encoder sends 257, with
//   the old width, each time its next free code reaches 512, 1024, 2048 ...
//   Codes are written most significant bit first: stream bit k is bit
//   7 - (k mod 8) of byte k / 8; the last byte is padded with zero bits.
//
// Variants (input limit / dictionary slots / first probe slot of (prefix, byte)):
//   PackageMLZW4096  4096 bytes       5021  ((byte << 4) ^ prefix) mod 5021
//   PackageMLZW8192  8192 bytes       9973  ((byte << 5) ^ prefix) mod 9973
//   PackageMLZW      0x20000000 bytes 35023 ((byte << 7) ^ prefix) mod 35023, reset
//   MLZW4096         4096 bytes       5021  as PackageMLZW4096
// The package variants fail with -1 .. -6 (LzwFault), keep the last 4 bytes of
// the output area free of code bits and succeed only when the result is
// shorter than the input; MLZW4096 fails with 0xA0000082 for everything and
// may use its whole output area.  The output area for compressing is the
// smaller of the capacity and the input length; it is zeroed first.
//
// The decoders take peer bytes: every read is bounded by the compressed
// length, every write by the capacity, a code above the next free code, a
// first code of 256 or more, and a widen beyond the dictionary's widest code
// fail with the variant's failure result.  An empty input cannot be
// represented in the format and fails to compress.
//
// An object holds its dictionary (8 bytes per slot of a power-of-two table
// half again as large as the code space: 64 KB for the 4096 variants, 128 KB
// for 8192, 512 KB for the reset variant); it allocates nothing, so keep one
// per thread and reuse it, or put the 4096 ones on the stack.  A reused
// object compresses without clearing its dictionary (generation tags); a new
// one clears it once.  The slot layout is the codec's own business: the
// output depends only on which (prefix, byte) pairs are defined, not on where
// they are kept.  One thread at a time per object.
#pragma once

#include <cstddef>
#include <cstdint>

#include "yz/base/error_code.h"
#include "yz/base/object.h"

namespace yz::base {

// Why an LZW operation failed; the package variants return -(value).
enum class LzwFault : int {
  kArgument = 1,    // compressing: input over the limit (or a null buffer); expanding: a null buffer
  kOutputFull = 2,  // compressing: a code does not fit the output area
  kBadCode = 3,     // expanding: a code beyond the dictionary, a bad first code, a widen too far
  kCapacity = 4,    // compressing: result not shorter than the input; expanding: capacity reached
  kProbe = 5,       // compressing: dictionary probe sequence exhausted
  kTruncated = 6,   // expanding: the stream ends inside a code or before the end code
};

// Variant rules.  kMargin: bytes at the end of the output area no code may
// touch; kMustShrink: compressing succeeds only below the input length;
// kProbeLimit: give up after more probe steps than the table has slots,
// plus one.
struct LzwRules4096 {
  static constexpr std::uint32_t kSlots = 5021;
  static constexpr std::size_t kInputLimit = 4096;
  static constexpr bool kReset = false;
  static constexpr std::size_t kMargin = 4;
  static constexpr bool kMustShrink = true;
  static constexpr bool kProbeLimit = true;
};
struct LzwRules8192 {
  static constexpr std::uint32_t kSlots = 9973;
  static constexpr std::size_t kInputLimit = 8192;
  static constexpr bool kReset = false;
  static constexpr std::size_t kMargin = 4;
  static constexpr bool kMustShrink = true;
  static constexpr bool kProbeLimit = true;
};
struct LzwRulesReset {
  static constexpr std::uint32_t kSlots = 35023;
  static constexpr std::size_t kInputLimit = 0x20000000;
  static constexpr bool kReset = true;
  static constexpr std::size_t kMargin = 4;
  static constexpr bool kMustShrink = true;
  static constexpr bool kProbeLimit = true;
};
// The base library's MLZW4096: no margin, no shrink rule, no probe limit (its
// dictionary cannot fill within the input limit).
struct LzwRulesLibrary4096 {
  static constexpr std::uint32_t kSlots = 5021;
  static constexpr std::size_t kInputLimit = 4096;
  static constexpr bool kReset = false;
  static constexpr std::size_t kMargin = 0;
  static constexpr bool kMustShrink = false;
  static constexpr bool kProbeLimit = false;
};

// Failure results.
struct LzwPackageFailures {  // -1 .. -6
  static constexpr std::int32_t Result(LzwFault f) noexcept { return -static_cast<std::int32_t>(f); }
};
struct LzwMinusOneFailures {  // the updater's build: every failure is -1
  static constexpr std::int32_t Result(LzwFault) noexcept { return -1; }
};
struct LzwLibraryFailures {  // MLZW4096: 0xA0000082
  static constexpr std::int32_t Result(LzwFault) noexcept { return MErrorCode::kLzw4096Failed; }
};

template <class Rules, class Failures>
class LzwCodec {
 public:
  // The compressed length (positive) or a failure result.
  std::int32_t Compress(const void* data, std::size_t length, void* out, std::size_t capacity) noexcept;
  // The expanded length or a failure result.
  std::int32_t Decompress(const void* data, std::size_t length, void* out, std::size_t capacity) noexcept;

  static constexpr std::uint32_t kSlots = Rules::kSlots;

 private:
  // Codes the compressor can define before the input or a reset ends it.
  static constexpr std::uint32_t kMaxCodes =
      Rules::kReset || Rules::kInputLimit + 258 > Rules::kSlots ? Rules::kSlots
                                                                  : static_cast<std::uint32_t>(Rules::kInputLimit + 258);
  static constexpr unsigned TableBits() {
    unsigned bits = 1;
    while ((1u << bits) < kMaxCodes + kMaxCodes / 2) ++bits;
    return bits;
  }
  // The compressor's table: a power of two of slots, half again as many as
  // codes (so every code is also a slot number), so that linear probing
  // mostly finds a pair or an empty slot at once.
  static constexpr unsigned kTableBits = TableBits();
  static constexpr std::uint32_t kTableSlots = 1u << kTableBits;
  // An entry: generation << 40 | prefix << 24 | byte << 16 | code.  An entry
  // whose generation is not the current one is empty, so a new call or a
  // reset needs no clearing; one load tells a hit, its code and an empty slot.
  static constexpr unsigned kGenerationShift = 40;
  // The tags would last 2^24 calls; the table is cleared every 1023 instead
  // (a cost of some 128 bytes a call), so that the wrap is a path every
  // long-lived object takes.
  static constexpr std::uint32_t kLastGeneration = 1023;

  // One area serves both directions.  Expanding: strings[code] is the length
  // of the code's string << 32 | where it was first written (the string
  // reappears in the output, so a code is a copy from there).
  union Table {
    std::uint64_t entries[kTableSlots];
    std::uint64_t strings[kSlots];
  };
  Table table_;
  // Generation of the compress table; 0: its contents are unknown (a new
  // object, or the expander has used the area).
  std::uint32_t generation_ = 0;
};

extern template class LzwCodec<LzwRules4096, LzwPackageFailures>;
extern template class LzwCodec<LzwRules8192, LzwPackageFailures>;
extern template class LzwCodec<LzwRulesReset, LzwPackageFailures>;
extern template class LzwCodec<LzwRules4096, LzwMinusOneFailures>;
extern template class LzwCodec<LzwRules8192, LzwMinusOneFailures>;
extern template class LzwCodec<LzwRulesReset, LzwMinusOneFailures>;
extern template class LzwCodec<LzwRulesLibrary4096, LzwLibraryFailures>;

// The updater's codecs (MLZW4096 / MLZW8192 / MLZW of its build): the package
// rules with every failure -1.  The updater wraps them in its own classes.
using LzwMinusOne4096 = LzwCodec<LzwRules4096, LzwMinusOneFailures>;
using LzwMinusOne8192 = LzwCodec<LzwRules8192, LzwMinusOneFailures>;
using LzwMinusOneReset = LzwCodec<LzwRulesReset, LzwMinusOneFailures>;

}  // namespace yz::base

// Package codecs.  Each object owns one dictionary; see above for sizes.
class PackageMCompressBase {
 public:
  virtual ~PackageMCompressBase();
};

class PackageMLZW4096 : public PackageMCompressBase {
 public:
  ~PackageMLZW4096() override;
  int Compress(const void* data, std::size_t length, void* out, std::size_t capacity) noexcept {
    return codec_.Compress(data, length, out, capacity);
  }
  int Decompress(const void* data, std::size_t length, void* out, std::size_t capacity) noexcept {
    return codec_.Decompress(data, length, out, capacity);
  }

 private:
  yz::base::LzwCodec<yz::base::LzwRules4096, yz::base::LzwPackageFailures> codec_;
};

class PackageMLZW8192 : public PackageMCompressBase {
 public:
  ~PackageMLZW8192() override;
  int Compress(const void* data, std::size_t length, void* out, std::size_t capacity) noexcept {
    return codec_.Compress(data, length, out, capacity);
  }
  int Decompress(const void* data, std::size_t length, void* out, std::size_t capacity) noexcept {
    return codec_.Decompress(data, length, out, capacity);
  }

 private:
  yz::base::LzwCodec<yz::base::LzwRules8192, yz::base::LzwPackageFailures> codec_;
};

// Variable dictionary: sends 258 and starts over when the dictionary is full.
class PackageMLZW : public PackageMCompressBase {
 public:
  ~PackageMLZW() override;
  int Compress(const void* data, std::size_t length, void* out, std::size_t capacity) noexcept {
    return codec_.Compress(data, length, out, capacity);
  }
  int Decompress(const void* data, std::size_t length, void* out, std::size_t capacity) noexcept {
    return codec_.Decompress(data, length, out, capacity);
  }

 private:
  yz::base::LzwCodec<yz::base::LzwRulesReset, yz::base::LzwPackageFailures> codec_;
};

// The base library's codec of dispatcher packet bodies.
class MLZW4096 : public MObject {
  YZ_DECLARE_RUNTIME_CLASS(MLZW4096)

 public:
  ~MLZW4096() override;
  virtual int Compress(const void* data, std::size_t length, void* out, std::size_t capacity) noexcept;
  virtual int Decompress(const void* data, std::size_t length, void* out, std::size_t capacity) noexcept;

 private:
  yz::base::LzwCodec<yz::base::LzwRulesLibrary4096, yz::base::LzwLibraryFailures> codec_;
};
