// No line of a pack that took an enciphered field lets a block go with the
// field's text in it: the current record growing past its buffer, the
// records growing, a large pack cleared, copies into other packs (by
// position and by name, sorted), and the packs destroyed, in both editions.
// Every block freed meanwhile is searched (freed_blocks.h), so this is a
// program of its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "freed_blocks.h"
#include "../pack/pack_editions.h"

namespace {

constexpr char kSecret[] = "Sc7vTq28";

template <class E>
class PackSecretLines : public ::testing::Test {};
using Editions = ::testing::Types<packtest::Hub, packtest::Gw>;
TYPED_TEST_SUITE(PackSecretLines, Editions);

TYPED_TEST(PackSecretLines, NoFreedBlockHoldsTheEncipheredText) {
  using Package = typename TypeParam::Package;
  ASSERT_TRUE(yz::test::FreedBlockWatch::Hooked());
  const std::vector<std::string> texts = {yz::test::EncipheredText<Package>(kSecret)};
  ASSERT_GE(texts[0].size(), 16u);
  const std::string wide(300, 'v');
  const std::string other = "Field" + std::to_string(1);
  {
    yz::test::FreedBlockWatch watch(texts);
    Package p;
    p.NewRecord();
    p.SetFieldEncrypt("TradePwd", kSecret);
    // The current record grows past its first buffer, then the records.
    for (int i = 0; i < 40; ++i) p.SetFieldValue(("F" + std::to_string(i)).c_str(), wide.c_str());
    p.AddRecord();
    for (int i = 0; i < 60; ++i) {
      p.NewRecord();
      p.SetFieldValue("F0", wide.c_str());
      p.AddRecord();
    }
    // Copies by position, by name and sorted; a merge by name.
    Package same, named, sorted, merged;
    p.CopyRecord(0, &same);
    named.NewRecord();
    named.SetFieldValue(other.c_str(), "x");
    named.AddRecord();
    p.CopyRecord(0, &named);
    p.Sort("F0", 3, 2, &sorted);
    merged.NewRecord();
    merged.SetFieldValue(other.c_str(), "y");
    merged.AddRecord();
    merged.AppendPackage(&p);
    // Cleared while large, then destroyed.
    p.Clear();
    same.MoveFirst();
    named.MoveLast();
  }
  yz::test::ExpectNoFreedBlockHeld(texts);
}

}  // namespace
