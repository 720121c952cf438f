// MCounter: a millisecond stopwatch on the system tick count (faked in tests
// through yz::plat::install_tick_source).  The tick count wraps every 49.7
// days; Elapsed subtracts as unsigned 32-bit, so one wrap does no harm.
#pragma once

#include <cstdint>

#include "yz/base/mstring.h"
#include "yz/base/object.h"

class MCounter : public MObject {
  YZ_DECLARE_RUNTIME_CLASS(MCounter)

 public:
  MCounter() = default;
  MCounter(const MCounter&) = default;
  MCounter& operator=(const MCounter&) = default;
  ~MCounter() override;

  // Stores the current tick count and returns it.
  std::uint32_t Start() noexcept;
  // Milliseconds since the last Start.
  std::uint32_t Elapsed() const noexcept;
  // True while never started (the start tick is 0).
  bool IsZero() const noexcept { return start_ == 0; }
  // The elapsed whole seconds as "h:m:s" (minutes and seconds 0-59).
  MString ElapsedText() const;

 private:
  std::uint32_t start_ = 0;
};
