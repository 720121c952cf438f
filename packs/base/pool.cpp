/*
 * Hands out slot numbers from a ring of free numbers. Init fills n + 1 cells with 0..n and sets
 * read_ to 0 and write_ to n. That leaves 0..n-1 free and one cell empty, so a full ring differs
 * from an empty one. Get takes from read_ and Put returns a number at write_. The Mt variant's
 * destructor clears under its lock_.
 */
#include "yz/base/queues.h"

YZ_IMPLEMENT_RUNTIME_CLASS(MResourceRecordSt, MObject)
YZ_IMPLEMENT_RUNTIME_CLASS(MResourceRecordMt, MResourceRecordSt)

MResourceRecordSt::~MResourceRecordSt() = default;

MResourceRecordMt::~MResourceRecordMt() {
  MLocalSection hold(lock_);
  MResourceRecordSt::Clear();
}

int MResourceRecordSt::Init(std::uint32_t n) noexcept {
  Clear();
  if (n > kMaxSlots) return MErrorCode::kResourceNoMemory;
  // One spare cell, so read_ == write_ can only mean empty.
  const std::uint32_t size = n + 1;
  data_.reset(new (std::nothrow) std::uint16_t[size]);
  if (!data_) return MErrorCode::kResourceNoMemory;
  for (std::uint32_t i = 0; i < size; ++i) data_[i] = static_cast<std::uint16_t>(i);
  size_ = static_cast<std::uint16_t>(size);
  read_ = 0;
  write_ = static_cast<std::uint16_t>(n);
  return 1;
}

std::uint32_t MResourceRecordSt::GetFreeCount() const noexcept {
  // For example, after Init(3): size_ 4, read_ 0, write_ 3, and (3 + 4 - 0) % 4 = 3 free numbers.
  return size_ == 0 ? 0 : (std::uint32_t{write_} + size_ - read_) % size_;
}

int MResourceRecordSt::Get() noexcept {
  // This also covers a cleared ring: size_, read_ and write_ are all 0, so Get never divides by
  // zero.
  if (read_ == write_) return MErrorCode::kResourceNoneFree;
  const int number = data_[read_];
  read_ = static_cast<std::uint16_t>((std::uint32_t{read_} + 1) % size_);
  return number;
}

int MResourceRecordSt::Put(std::uint16_t number) noexcept {
  if (size_ == 0) return MErrorCode::kResourceFull;
  const std::uint16_t next = static_cast<std::uint16_t>((std::uint32_t{write_} + 1) % size_);
  // Refuses the number when the ring already holds size_ - 1 entries.
  if (next == read_) return MErrorCode::kResourceFull;
  data_[write_] = number;
  write_ = next;
  return 1;
}

void MResourceRecordSt::Clear() noexcept {
  data_.reset();
  size_ = read_ = write_ = 0;
}
