// Two extractions at once, each with its own reader (run under
// ThreadSanitizer too): the module's process-wide state, the temporary-name
// counter and the last result, is shared by them.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "upd_test.h"
#include "yz/upd/zip_reader.h"
#include "zip_builder.h"

using namespace yz::upd;
using yz::test::ScratchFolder;

namespace YZ_TEST_UNIT {

TEST(ZipRace, TwoExtractionsIntoOneFolder) {
  ScratchFolder dir;
  std::vector<std::string> archives;
  for (const char* data : {"first reader's data", "second reader's data"}) {
    yz::test::TestArchive a;
    yz::test::TestEntry e;
    e.name = "a.txt";
    e.data = data;
    a.entries.push_back(e);
    archives.push_back(yz::test::BuildZip(a));
  }
  std::vector<int> failures(archives.size(), 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < archives.size(); ++t) {
    threads.emplace_back([&, t] {
      ZipHandle zip = OpenZipReader(archives[t].data(), static_cast<std::uint32_t>(archives[t].size()), kZipMemory);
      if (!zip) {
        ++failures[t];
        return;
      }
      const std::u16string target = dir / (u"out" + std::u16string(1, static_cast<char16_t>(u'0' + t)) + u".txt");
      for (int i = 0; i < 200; ++i) {
        if (ExtractZipEntry(zip, 0, const_cast<char16_t*>(target.c_str()), 0, kZipFileName) != kZipOk) ++failures[t];
      }
      CloseZipReader(zip);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, std::vector<int>(archives.size(), 0));
  EXPECT_EQ(yz::test::ReadBytes(dir / u"out0.txt"), "first reader's data");
  EXPECT_EQ(yz::test::ReadBytes(dir / u"out1.txt"), "second reader's data");
  // Only the two targets: no temporary file is left behind.
  std::vector<yz::plat::DirEntry16> entries;
  ASSERT_TRUE(yz::plat::list_dir(dir.path(), entries));
  EXPECT_EQ(entries.size(), 2u);
}

}  // namespace
