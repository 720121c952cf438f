// The post signal of the plug-ins' workers.  Every post of a request or a
// response raises it; an idle worker waits on it for at most a bounded time,
// so a posted record is taken at once and the idle hook still runs about
// once a millisecond.  One for the process: a post wakes every idle worker
// for one pass.
//
// A worker reads PostCount before it looks at its queues, and after a pass
// that found nothing waits with that count: a post made in between ends the
// wait at once.
#pragma once

#include <cstdint>

namespace yz::gateway {

std::uint64_t PostCount();
void NotifyPost();
// Up to waitMs milliseconds, or until a post made after `seen` was read.
void WaitForPost(std::uint64_t seen, unsigned waitMs = 1);

}  // namespace yz::gateway
