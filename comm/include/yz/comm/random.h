// The process-wide pseudo-random generator of the hub, with the semantics of
// the C runtime's srand/rand on Windows: one state for the whole process,
// seeded by Srand, each Rand a 15-bit value (0 to 32767) from the linear
// congruence state = state * 214013 + 2531011, result (state >> 16) & 0x7FFF.
// Both builds therefore draw the same sequence from the same seed, whatever
// the C library of the platform does.
//
// The dispatcher client reseeds it before every UDP query and the server
// order before every shuffle.  Tests may install a source of their own
// (InstallRandomSource) to script the values; nullptr restores the LCG.
// Thread-safe: every call takes the generator's lock.
#pragma once

#include <cstdint>
#include <memory>

namespace yz::comm {

inline constexpr int kRandMax = 0x7FFF;

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  virtual void Seed(uint32_t seed) = 0;
  // The next value, 0 to kRandMax.
  virtual int Next() = 0;
};

// The generator of the C runtime's rand: seed * 214013 + 2531011 per draw.
class MsvcLcg final : public RandomSource {
 public:
  void Seed(uint32_t seed) override { state_ = seed; }
  int Next() override {
    state_ = state_ * 214013u + 2531011u;
    return static_cast<int>((state_ >> 16) & 0x7FFF);
  }

 private:
  uint32_t state_ = 1;  // as before any srand
};

void Srand(uint32_t seed);
int Rand();

// Replaces the process's source; nullptr puts a fresh MsvcLcg back.  The
// previous source is returned.
std::shared_ptr<RandomSource> InstallRandomSource(std::shared_ptr<RandomSource> source);

}  // namespace yz::comm
