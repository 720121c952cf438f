// The vendor record of the queue and engine tests: a kind, a serial and a
// body of the size of a small answer.
#pragma once

namespace yz::test {

struct QueueEvent {
  int kind = 0;
  int serial = 0;
  char data[256] = {};
};

inline constexpr int kPushEvent = 1;
inline constexpr int kAnswerEvent = 2;

}  // namespace yz::test
