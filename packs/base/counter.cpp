/*
 * Measures intervals in milliseconds: Start stores the platform tick count, Elapsed subtracts it
 * from the current tick, and ElapsedText prints whole elapsed seconds.
 */
#include "yz/base/counter.h"

#include "yz/platform/time.h"

YZ_IMPLEMENT_RUNTIME_CLASS(MCounter, MObject)

MCounter::~MCounter() = default;

std::uint32_t MCounter::Start() noexcept {
  start_ = yz::plat::tick_count();
  return start_;
}

std::uint32_t MCounter::Elapsed() const noexcept { return yz::plat::ticks_since(start_); }

MString MCounter::ElapsedText() const {
  const std::uint32_t seconds = Elapsed() / 1000;
  MString text;
  // 3,725,000 ms gives "1:2:5", with no zero padding.
  text.Format("%d:%d:%d", static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60),
              static_cast<int>(seconds % 60));
  return text;
}
