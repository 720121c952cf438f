// askUpdate is set by the download thread when a flow saves a new download
// list, while the dialog thread reads and clears it: ThreadSanitizer reports
// a data race here unless the field is atomic.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "yz/upd/config.h"

namespace YZ_TEST_UNIT {

using yz::upd::UpdateConfig;

TEST(AskUpdate, SetOnOneThreadReadAndClearedOnAnother) {
  UpdateConfig config;
  std::atomic<bool> stop{false};
  std::atomic<int> sets{0};
  std::thread download([&] {
    while (!stop.load()) {
      config.askUpdate = true;
      sets.fetch_add(1);
    }
  });
  int seen = 0;
  for (int i = 0; i < 20000 || sets.load() == 0; ++i) {
    if (config.askUpdate) ++seen;
    config.askUpdate = false;
  }
  stop = true;
  download.join();
  EXPECT_GE(seen, 0);
  // Copies of the record take the value.
  config.askUpdate = true;
  const UpdateConfig copy = config;
  EXPECT_TRUE(copy.askUpdate);
  UpdateConfig assigned;
  assigned.askUpdate = false;
  assigned = copy;
  EXPECT_TRUE(assigned.askUpdate);
}

}  // namespace
