// Dispatcher answer bodies into the parsers of commands 5, 7, 8 and 9.  The
// first input byte picks the command and the capacity; the rest is the
// body.  Every parser must stay inside the body and the caller's buffer.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <yz/comm/poise.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 + yz::comm::kPoiseAnswerBody) return 0;
  const int pick = data[0] & 3;
  const int capacity = (data[0] >> 2) == 0 ? 256 : (data[0] >> 2);
  // The body in a buffer of its own size, so a read past it is caught.
  std::vector<uint8_t> body(data + 1, data + size);
  const uint8_t* p = body.empty() ? nullptr : body.data();
  const size_t n = body.size();
  switch (pick) {
    case 0: {
      yz::comm::PoiseServerAnswer a;
      const int rows = yz::comm::ParseServerAnswer(p, n, &a);
      if (rows < 0 || static_cast<size_t>(rows) != a.rows.size()) std::abort();
      if (n >= 22 && static_cast<size_t>(rows) > (n - 22) / 14) std::abort();
      break;
    }
    case 1: {
      std::vector<uint8_t> out(static_cast<size_t>(capacity) * yz::comm::kDispatcherRowSize);
      const int rows = yz::comm::CopyTestSpeedRows(p, n, out.data(), capacity);
      if (rows < 0 || rows > capacity) std::abort();
      break;
    }
    case 2: {
      std::vector<uint8_t> out(static_cast<size_t>(capacity) * yz::comm::kGroupRowSize);
      const int rows = yz::comm::CopyGroupRows(p, n, out.data(), capacity);
      if (rows < 0 || rows > capacity) std::abort();
      for (int i = 0; i < rows; ++i)
        if (out[static_cast<size_t>(i) * yz::comm::kGroupRowSize + 16] != 0) std::abort();
      break;
    }
    default: {
      std::vector<uint8_t> out(static_cast<size_t>(capacity) * yz::comm::kChannelRowSize);
      const int rows = yz::comm::CopyChannelRows(p, n, out.data(), capacity);
      if (rows < 0 || rows > capacity) std::abort();
      for (int i = 0; i < rows; ++i)
        if (out[static_cast<size_t>(i) * yz::comm::kChannelRowSize + 31] != 0) std::abort();
      break;
    }
  }
  return 0;
}
