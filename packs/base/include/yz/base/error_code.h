// The base library's result convention and its error registry.
//
// Results are signed 32-bit:
//   1, or a non-negative count where an operation says so: success;
//   0xA0000000 | n (bits 31 and 29 set): an error of the library, named below;
//   0x80000000 | e (bit 31 set, bit 29 clear): the OS or socket layer's last
//   error e of the failing call, passed on.
// MErrorCode::GetErrorString turns any such code into a text.
//
// Every error table of the library, with its texts, is defined and registered
// in error_code.cpp, so the texts are there whenever GetErrorString is linked;
// modules use the constants below and register no tables of their own.
#pragma once

#include <cstdint>

#include "yz/base/mstring.h"

// One row of an error table.  A row whose code is 0 ends the table.
struct MErrorRow {
  std::uint32_t code;
  const char* module;
  const char* description;
};

namespace yz::base {
constexpr std::int32_t LibraryErrorCode(std::uint32_t n) noexcept { return static_cast<std::int32_t>(0xA0000000u | n); }
}  // namespace yz::base

class MErrorCode {
 public:
  // Links `table` at the head of the process-wide error registry (newest
  // first, no lock: tables are registered during static initialisation).
  explicit MErrorCode(const MErrorRow* table) noexcept;
  virtual ~MErrorCode();
  MErrorCode(const MErrorCode&) = delete;
  MErrorCode& operator=(const MErrorCode&) = delete;

  const MErrorRow* GetTable() const noexcept { return table_; }
  const MErrorCode* GetNext() const noexcept { return next_; }
  static const MErrorCode* GetFirst() noexcept;

  // "[module]description" for a library code found in the registry;
  // otherwise a fallback text with the number (see error_code.cpp).
  static MString GetErrorString(std::uint32_t code);
  static MString GetErrorString(std::int32_t code) { return GetErrorString(static_cast<std::uint32_t>(code)); }

  static constexpr std::int32_t LibraryError(std::uint32_t n) noexcept {
    return static_cast<std::int32_t>(0xA0000000u | n);
  }
  // `last_error` is the failing call's GetLastError / WSAGetLastError number.
  static constexpr std::int32_t SystemError(std::uint32_t last_error) noexcept {
    return static_cast<std::int32_t>(0x80000000u | last_error);
  }
  static constexpr bool IsLibraryError(std::int32_t code) noexcept {
    return (static_cast<std::uint32_t>(code) & 0xA0000000u) == 0xA0000000u;
  }
  static constexpr bool IsSystemError(std::int32_t code) noexcept {
    return (static_cast<std::uint32_t>(code) & 0xA0000000u) == 0x80000000u;
  }

  // MString
  static constexpr std::int32_t kStringNoMatch = yz::base::LibraryErrorCode(0x00);
  static constexpr std::int32_t kStringBadOffset = yz::base::LibraryErrorCode(0x01);
  // MMrSwSection, MComplexMrSwSection
  static constexpr std::int32_t kMrSwReadTimeout = yz::base::LibraryErrorCode(0x0A);
  static constexpr std::int32_t kMrSwWriteTimeout = yz::base::LibraryErrorCode(0x0B);
  static constexpr std::int32_t kComplexMrSwReadTimeout = yz::base::LibraryErrorCode(0x0C);
  static constexpr std::int32_t kComplexMrSwWriteTimeout = yz::base::LibraryErrorCode(0x0D);
  // MDateTime: a time that cannot be broken down (this code has no row)
  static constexpr std::int32_t kDateTimeInvalid = yz::base::LibraryErrorCode(0x14);
  // MLoopGroupSt
  static constexpr std::int32_t kLoopGroupNoSpace = yz::base::LibraryErrorCode(0x1E);
  static constexpr std::int32_t kLoopGroupFull = yz::base::LibraryErrorCode(0x1F);
  static constexpr std::int32_t kLoopGroupEmpty = yz::base::LibraryErrorCode(0x20);
  // MHashTableSt
  static constexpr std::int32_t kHashTableNoSpace = yz::base::LibraryErrorCode(0x21);
  static constexpr std::int32_t kHashTableFull = yz::base::LibraryErrorCode(0x22);
  static constexpr std::int32_t kHashTableEmpty = yz::base::LibraryErrorCode(0x23);
  static constexpr std::int32_t kHashTableNoMatch = yz::base::LibraryErrorCode(0x24);
  // MResourceRecordSt
  static constexpr std::int32_t kResourceNoMemory = yz::base::LibraryErrorCode(0x28);
  static constexpr std::int32_t kResourceFull = yz::base::LibraryErrorCode(0x29);
  static constexpr std::int32_t kResourceNoneFree = yz::base::LibraryErrorCode(0x2A);
  // MCharLoopGroupSt
  static constexpr std::int32_t kCharLoopNoMemory = yz::base::LibraryErrorCode(0x32);
  static constexpr std::int32_t kCharLoopFull = yz::base::LibraryErrorCode(0x33);
  static constexpr std::int32_t kCharLoopEmpty = yz::base::LibraryErrorCode(0x34);
  // MBlockDataCompress
  static constexpr std::int32_t kBlockBadArgument = yz::base::LibraryErrorCode(0x64);
  static constexpr std::int32_t kBlockCannotCompress = yz::base::LibraryErrorCode(0x65);
  // MLZW4096
  static constexpr std::int32_t kLzw4096Failed = yz::base::LibraryErrorCode(0x82);
  // MSrvComm
  static constexpr std::int32_t kSrvCommBadLink = yz::base::LibraryErrorCode(0x8C);
  static constexpr std::int32_t kSrvCommNoMatch = yz::base::LibraryErrorCode(0x8D);
  static constexpr std::int32_t kSrvCommBadHeader = yz::base::LibraryErrorCode(0x8E);
  static constexpr std::int32_t kSrvCommSendFull = yz::base::LibraryErrorCode(0x8F);
  static constexpr std::int32_t kSrvCommNoMemory = yz::base::LibraryErrorCode(0x90);
  static constexpr std::int32_t kSrvCommPortFull = yz::base::LibraryErrorCode(0x91);
  static constexpr std::int32_t kSrvCommSendTimeout = yz::base::LibraryErrorCode(0x92);
  static constexpr std::int32_t kSrvCommRecvTimeout = yz::base::LibraryErrorCode(0x93);
  static constexpr std::int32_t kSrvCommRecvBadArgument = yz::base::LibraryErrorCode(0x94);
  static constexpr std::int32_t kSrvCommRecvBadCheck = yz::base::LibraryErrorCode(0x95);
  static constexpr std::int32_t kSrvCommBadArgument = yz::base::LibraryErrorCode(0x96);

 private:
  const MErrorCode* next_;
  const MErrorRow* table_;
};
