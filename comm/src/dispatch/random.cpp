/*
 * Holds one process-wide random source that starts as an MsvcLcg. Every call takes the same mutex,
 * and Rand masks each Next() with kRandMax.
 */
#include "yz/comm/random.h"

#include <mutex>

namespace yz::comm {

namespace {

std::mutex& Lock() {
  static std::mutex lock;
  return lock;
}

std::shared_ptr<RandomSource>& Current() {
  static std::shared_ptr<RandomSource> source = std::make_shared<MsvcLcg>();
  return source;
}

}  // namespace

void Srand(uint32_t seed) {
  std::lock_guard<std::mutex> g(Lock());
  Current()->Seed(seed);
}

int Rand() {
  std::lock_guard<std::mutex> g(Lock());
  return Current()->Next() & kRandMax;
}

std::shared_ptr<RandomSource> InstallRandomSource(std::shared_ptr<RandomSource> source) {
  std::lock_guard<std::mutex> g(Lock());
  // Replacing null with a new MsvcLcg keeps Current() non-null for Rand and Srand.
  if (!source) source = std::make_shared<MsvcLcg>();
  std::shared_ptr<RandomSource> previous = std::move(Current());
  Current() = std::move(source);
  return previous;
}

}  // namespace yz::comm
