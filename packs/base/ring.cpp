/*
 * A byte ring whose usable room is one less than its size. Put copies all of a block or none of
 * it, and Get copies up to the amount asked for. Each may need two memcpy calls when the data
 * crosses the end of the buffer. The Mt variant's destructor clears under its lock_.
 */
#include <algorithm>
#include <cstring>

#include "yz/base/queues.h"

YZ_IMPLEMENT_RUNTIME_CLASS(MCharLoopGroupSt, MObject)
YZ_IMPLEMENT_RUNTIME_CLASS(MCharLoopGroupMt, MCharLoopGroupSt)

MCharLoopGroupSt::~MCharLoopGroupSt() = default;

MCharLoopGroupMt::~MCharLoopGroupMt() {
  MLocalSection hold(lock_);
  MCharLoopGroupSt::Clear();
}

int MCharLoopGroupSt::Init(std::uint16_t size) noexcept {
  Clear();
  // A size of 0 succeeds with no buffer. GetFree is then 0, so Put refuses any non-empty block,
  // and Get returns 0.
  if (size == 0) return 1;
  data_.reset(new (std::nothrow) std::uint8_t[size]);
  if (!data_) return MErrorCode::kCharLoopNoMemory;
  size_ = size;
  return 1;
}

// Index sums are taken in 32 bits and reduced modulo the size, so they never
// overflow the 16-bit indices; a ring of size 0 has neither room nor data.
std::uint32_t MCharLoopGroupSt::GetCount() const noexcept {
  return size_ == 0 ? 0 : (std::uint32_t{write_} + size_ - read_) % size_;
}

std::uint32_t MCharLoopGroupSt::GetFree() const noexcept {
  // For example, with size 8, read 2 and write 5: the count is 3 and free is (2 + 8 - 5 - 1) % 8 =
  // 4, together 7, one less than the size.
  return size_ == 0 ? 0 : (std::uint32_t{read_} + size_ - write_ - 1) % size_;
}

int MCharLoopGroupSt::Put(const void* data, std::uint32_t length) noexcept {
  // All or nothing: a block larger than the free room is refused whole and nothing is written.
  if (GetFree() < length) return MErrorCode::kCharLoopFull;
  if (length == 0) return 0;
  const auto* src = static_cast<const std::uint8_t*>(data);
  // The first copy runs up to the end of the buffer, and the rest wraps to the start. For example,
  // size 8, write 6 and length 4 put 2 bytes at 6..7 and 2 at 0..1, and write becomes 2.
  const std::uint32_t first = std::min<std::uint32_t>(length, size_ - write_);
  std::memcpy(data_.get() + write_, src, first);
  if (length > first) std::memcpy(data_.get(), src + first, length - first);
  write_ = static_cast<std::uint16_t>((std::uint32_t{write_} + length) % size_);
  return static_cast<int>(length);
}

int MCharLoopGroupSt::Get(void* buffer, std::uint32_t maximum) noexcept {
  // Returns fewer bytes than asked when fewer are stored, and 0 for an empty or size-0 ring.
  const std::uint32_t count = std::min(GetCount(), maximum);
  if (count == 0) return 0;
  auto* dst = static_cast<std::uint8_t*>(buffer);
  const std::uint32_t first = std::min<std::uint32_t>(count, size_ - read_);
  std::memcpy(dst, data_.get() + read_, first);
  if (count > first) std::memcpy(dst + first, data_.get(), count - first);
  read_ = static_cast<std::uint16_t>((std::uint32_t{read_} + count) % size_);
  return static_cast<int>(count);
}

void MCharLoopGroupSt::Clear() noexcept {
  data_.reset();
  size_ = read_ = write_ = 0;
}
