// Fixed-capacity rings of the base library, each in a single-thread form (St,
// no lock: the owner serialises every call) and a locked form (Mt: every
// operation, the destructor included, runs under the object's own
// MCriticalSection):
//
//   MCharLoopGroupSt / Mt   a ring of bytes (packets in transit)
//   MResourceRecordSt / Mt  a pool of free 16-bit slot numbers
//   MLoopGroupSt / Mt<T>    a ring of fixed-size records, copied by value
//
// A ring of size S holds at most S - 1 entries: it is empty when the read and
// write indices are equal, full when advancing the write index would make them
// equal.  Nothing grows: Init fixes the capacity and a full ring refuses the
// whole item, keeping its state.  A ring that was never initialised, or whose
// Init failed, has size 0 and answers every call as both full and empty.
// No operation blocks waiting for space or data; callers poll or retry.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>

#include "yz/base/error_code.h"
#include "yz/base/locks.h"
#include "yz/base/object.h"

class MCharLoopGroupSt : public MObject {
  YZ_DECLARE_RUNTIME_CLASS(MCharLoopGroupSt)

 public:
  MCharLoopGroupSt() = default;
  ~MCharLoopGroupSt() override;
  MCharLoopGroupSt(const MCharLoopGroupSt&) = delete;
  MCharLoopGroupSt& operator=(const MCharLoopGroupSt&) = delete;

  // Throws away any contents and allocates size bytes (it then holds size - 1).
  // 1, or kCharLoopNoMemory (size 0 afterwards).
  int Init(std::uint16_t size) noexcept;
  // Stores all length bytes and returns length, or kCharLoopFull and stores
  // nothing when fewer bytes are free.
  int Put(const void* data, std::uint32_t length) noexcept;
  // Takes up to maximum bytes, oldest first; the count taken (0 when empty).
  int Get(void* buffer, std::uint32_t maximum) noexcept;
  void Reset() noexcept { read_ = write_; }
  bool IsEmpty() const noexcept { return read_ == write_; }
  // Frees the array; size and indices 0.
  void Clear() noexcept;

  std::uint16_t GetSize() const noexcept { return size_; }
  std::uint32_t GetCount() const noexcept;  // bytes held
  std::uint32_t GetFree() const noexcept;   // bytes that Put would still accept

 private:
  std::unique_ptr<std::uint8_t[]> data_;
  std::uint16_t size_ = 0;
  std::uint16_t read_ = 0;
  std::uint16_t write_ = 0;
};

class MCharLoopGroupMt : public MCharLoopGroupSt {
  YZ_DECLARE_RUNTIME_CLASS(MCharLoopGroupMt)

 public:
  MCharLoopGroupMt() = default;
  ~MCharLoopGroupMt() override;

  int Init(std::uint16_t size) noexcept {
    MLocalSection hold(lock_);
    return MCharLoopGroupSt::Init(size);
  }
  int Put(const void* data, std::uint32_t length) noexcept {
    MLocalSection hold(lock_);
    return MCharLoopGroupSt::Put(data, length);
  }
  int Get(void* buffer, std::uint32_t maximum) noexcept {
    MLocalSection hold(lock_);
    return MCharLoopGroupSt::Get(buffer, maximum);
  }
  void Reset() noexcept {
    MLocalSection hold(lock_);
    MCharLoopGroupSt::Reset();
  }
  bool IsEmpty() noexcept {
    MLocalSection hold(lock_);
    return MCharLoopGroupSt::IsEmpty();
  }
  void Clear() noexcept {
    MLocalSection hold(lock_);
    MCharLoopGroupSt::Clear();
  }
  std::uint32_t GetCount() noexcept {
    MLocalSection hold(lock_);
    return MCharLoopGroupSt::GetCount();
  }

 private:
  MCriticalSection lock_;
};

// Hands out slot numbers 0 .. n - 1 in order; a returned number is handed out
// again after every number that was free before it.
class MResourceRecordSt : public MObject {
  YZ_DECLARE_RUNTIME_CLASS(MResourceRecordSt)

 public:
  static constexpr std::uint32_t kMaxSlots = 65534;

  MResourceRecordSt() = default;
  ~MResourceRecordSt() override;
  MResourceRecordSt(const MResourceRecordSt&) = delete;
  MResourceRecordSt& operator=(const MResourceRecordSt&) = delete;

  // n slots, all free.  1, or kResourceNoMemory when memory is exhausted or n
  // is above kMaxSlots (size 0 afterwards).
  int Init(std::uint32_t n) noexcept;
  // The next free number, or kResourceNoneFree.
  int Get() noexcept;
  // 1, or kResourceFull (nothing stored).
  int Put(std::uint16_t number) noexcept;
  void Clear() noexcept;

  std::uint32_t GetFreeCount() const noexcept;

 private:
  std::unique_ptr<std::uint16_t[]> data_;
  std::uint16_t size_ = 0;
  std::uint16_t read_ = 0;
  std::uint16_t write_ = 0;
};

class MResourceRecordMt : public MResourceRecordSt {
  YZ_DECLARE_RUNTIME_CLASS(MResourceRecordMt)

 public:
  MResourceRecordMt() = default;
  ~MResourceRecordMt() override;

  int Init(std::uint32_t n) noexcept {
    MLocalSection hold(lock_);
    return MResourceRecordSt::Init(n);
  }
  int Get() noexcept {
    MLocalSection hold(lock_);
    return MResourceRecordSt::Get();
  }
  int Put(std::uint16_t number) noexcept {
    MLocalSection hold(lock_);
    return MResourceRecordSt::Put(number);
  }
  void Clear() noexcept {
    MLocalSection hold(lock_);
    MResourceRecordSt::Clear();
  }
  std::uint32_t GetFreeCount() noexcept {
    MLocalSection hold(lock_);
    return MResourceRecordSt::GetFreeCount();
  }

 private:
  MCriticalSection lock_;
};

// A ring of records of type T (plain data, copied in and out by value).
template <class T>
class MLoopGroupSt {
  static_assert(std::is_trivially_copyable_v<T>, "records are copied by value");

 public:
  MLoopGroupSt() = default;
  virtual ~MLoopGroupSt() = default;
  MLoopGroupSt(const MLoopGroupSt&) = delete;
  MLoopGroupSt& operator=(const MLoopGroupSt&) = delete;

  // count records of room (it then holds count - 1).  1, or kLoopGroupNoSpace.
  int Init(std::uint16_t count) noexcept {
    Clear();
    if (count == 0) return 1;
    data_.reset(new (std::nothrow) T[count]);
    if (!data_) return MErrorCode::kLoopGroupNoSpace;
    size_ = count;
    return 1;
  }
  // 1, or kLoopGroupFull.
  int Put(const T& record) noexcept {
    if (size_ == 0) return MErrorCode::kLoopGroupFull;
    const std::uint16_t next = static_cast<std::uint16_t>((std::uint32_t{write_} + 1) % size_);
    if (next == read_) return MErrorCode::kLoopGroupFull;
    data_[write_] = record;
    write_ = next;
    return 1;
  }
  // 1 with the oldest record in out, or kLoopGroupEmpty.
  int Get(T& out) noexcept {
    if (read_ == write_) return MErrorCode::kLoopGroupEmpty;
    out = data_[read_];
    read_ = static_cast<std::uint16_t>((std::uint32_t{read_} + 1) % size_);
    return 1;
  }
  bool IsEmpty() const noexcept { return read_ == write_; }
  std::uint32_t GetCount() const noexcept {
    return size_ == 0 ? 0 : (std::uint32_t{write_} + size_ - read_) % size_;
  }
  void Clear() noexcept {
    data_.reset();
    size_ = read_ = write_ = 0;
  }

 private:
  std::unique_ptr<T[]> data_;
  std::uint16_t size_ = 0;
  std::uint16_t read_ = 0;
  std::uint16_t write_ = 0;
};

template <class T>
class MLoopGroupMt : public MLoopGroupSt<T> {
  using Base = MLoopGroupSt<T>;

 public:
  MLoopGroupMt() = default;
  ~MLoopGroupMt() override {
    MLocalSection hold(lock_);
    Base::Clear();
  }

  int Init(std::uint16_t count) noexcept {
    MLocalSection hold(lock_);
    return Base::Init(count);
  }
  int Put(const T& record) noexcept {
    MLocalSection hold(lock_);
    return Base::Put(record);
  }
  int Get(T& out) noexcept {
    MLocalSection hold(lock_);
    return Base::Get(out);
  }
  bool IsEmpty() noexcept {
    MLocalSection hold(lock_);
    return Base::IsEmpty();
  }
  std::uint32_t GetCount() noexcept {
    MLocalSection hold(lock_);
    return Base::GetCount();
  }
  void Clear() noexcept {
    MLocalSection hold(lock_);
    Base::Clear();
  }

 private:
  MCriticalSection lock_;
};
