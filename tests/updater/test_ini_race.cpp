// Drops of a cache entry racing the reads and writes that use it (run under
// ThreadSanitizer too): a dropped object stays alive while a reader holds
// it, and YIniFile's mutex lets member writes and reads take turns.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "upd_test.h"
#include "yz/upd/ini.h"

using namespace yz::upd;
using yz::test::ScratchFolder;
using yz::test::Utf16File;

namespace YZ_TEST_UNIT {

// Three readers each call the free int and string reads 3000 times while a fourth thread drops the
// file's cache entry. Any read that returns the wrong result is counted. The string read must
// return 4, the length of the value copied into the 16-unit buffer.
TEST(IniRace, DropsRacingFreeReads) {
  ScratchFolder dir;
  const std::u16string file = dir.Write(u"r.ini", Utf16File(u"[s]\r\nn=17\r\nt=text\r\n"));
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      char16_t buf[16];
      for (int i = 0; i < 3000; ++i) {
        if (YIniGetPrivateProfileIntW(u"s", u"n", 0, file.c_str()) != 17u) ++wrong;
        if (YIniGetPrivateProfileStringW(u"s", u"t", u"", buf, 16, file.c_str()) != 4u) ++wrong;
      }
    });
  }
  // The dropper stops after 300 drops or once every reader has joined and stop is set, whichever
  // comes first.
  std::thread dropper([&] {
    for (int i = 0; i < 300 && !stop; ++i) {
      YIniDropCacheW(file.c_str());
      std::this_thread::yield();
    }
  });
  for (auto& r : readers) r.join();
  stop = true;
  dropper.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(IniRace, MemberWritesAndReadsTakeTurnsAcrossDrops) {
  ScratchFolder dir;
  const std::u16string file = dir.Write(u"m.ini", Utf16File(u"[s]\r\nn=0\r\n"));
  std::atomic<int> bad{0};
  std::thread writer([&] {
    YIniFile f;
    if (f.SetFileW(file.c_str()) != 1) ++bad;
    for (int i = 1; i <= 200; ++i) {
      // Write i stores the single digit i % 10, so write 200 leaves "0". A reader seeing anything
      // outside 0..9, such as the default -1, counts as bad.
      const std::u16string v = std::u16string(u"") + static_cast<char16_t>(u'0' + i % 10);
      if (f.YIniWritePrivateProfileStringW(u"s", u"n", v.c_str()) != 1) ++bad;
    }
  });
  std::vector<std::thread> readers;
  for (int t = 0; t < 2; ++t) {
    readers.emplace_back([&] {
      YIniFile f;
      if (f.SetFileW(file.c_str()) != 1) ++bad;
      for (int i = 0; i < 400; ++i) {
        const int n = static_cast<int>(f.YIniGetPrivateProfileIntW(u"s", u"n", -1));
        if (n < 0 || n > 9) ++bad;
        // Every eighth read drops this reader's cache, so the next read goes back to the file
        // while the writer may be mid-write.
        if (i % 8 == 0) f.YIniDropCacheW();
      }
    });
  }
  writer.join();
  for (auto& r : readers) r.join();
  EXPECT_EQ(bad.load(), 0);
  // Dropping the shared entry first makes the final read come from the file on disk, not a cached
  // copy.
  YIniDropCacheW(file.c_str());
  EXPECT_EQ(YIniGetPrivateProfileIntW(u"s", u"n", -1, file.c_str()), 0u) << "the last write, 200";
}

}  // namespace
