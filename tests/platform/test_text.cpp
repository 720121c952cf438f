// GBK, UTF-16 and UTF-8 conversion against Python's codecs.  The expected
// values come from tests/data/gbk_table.bin and gbk_cases.tsv, written by
// gbk_make.py; natively the script is run again to show the fixtures still
// say what Python says.
#include <yz/platform/file.h>
#include <yz/platform/path.h>
#include <yz/platform/text.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <random>
#include <thread>
#include <vector>

#include "peer_process.h"
#include "yz_test.h"
#include "yz_test_paths.h"

using namespace yz::plat;

namespace YZ_TEST_UNIT {

const std::string kData = yz::test::DataDir();

// Turns each pair of hex digits into one byte, so "4e2d" gives the bytes 0x4E 0x2D. A trailing odd
// digit is dropped, an empty string gives an empty string, and std::stoi throws if a pair is not
// hex.
std::string unhex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

std::u16string le16(const std::string& bytes) {
  std::u16string out;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    out.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                        (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  }
  return out;
}

struct Case {
  std::string name, kind, in;
  // Set to false when the fixture's output column is "!", meaning the conversion must be refused.
  bool valid = false;
  std::string out;
};

std::vector<Case> load_cases(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::vector<Case> cases;
  std::string line;
  while (std::getline(f, line)) {
    // Blank lines and '#' comment lines in the fixture are skipped.
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> cols;
    std::stringstream ss(line);
    std::string col;
    while (std::getline(ss, col, '\t')) cols.push_back(col);
    while (cols.size() < 4) cols.emplace_back();
    // Columns are name, kind, input hex and output hex. Short rows are padded with empty columns,
    // so a row without an output column counts as valid with empty output, because "" is not "!".
    Case c{cols[0], cols[1], unhex(cols[2]), cols[3] != "!", cols[3] == "!" ? "" : unhex(cols[3])};
    cases.push_back(std::move(c));
  }
  return cases;
}

std::vector<std::uint8_t> slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// The decode table: unit for (lead, trail), 0 = refused.
struct Table {
  std::vector<char16_t> units;
  // The table has 126 lead rows (0x81..0xFE) and 191 trail columns (0x40..0xFE), so lead 0x82 with
  // trail 0x41 reads index 1*191+1 = 192. Nothing is bounds-checked, so callers must stay inside
  // these ranges.
  char16_t at(int lead, int trail) const { return units[(lead - 0x81) * 191 + (trail - 0x40)]; }
};

Table load_table() {
  const auto bytes = slurp(kData + "/gbk_table.bin");
  Table t;
  std::size_t i = 0;
  while (i < bytes.size() && bytes[i] != '\n') ++i;
  // The ++i steps past the header's '\n' before reading. If there is no newline, i runs past the
  // end and no units are read.
  for (++i; i + 1 < bytes.size(); i += 2) t.units.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
  return t;
}

TEST(Text, CasesAgreeWithPython) {
  const auto cases = load_cases(kData + "/gbk_cases.tsv");
  ASSERT_GT(cases.size(), 150u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.kind == "dec") {
      // The output starts out holding text, so the check below proves that a failed conversion
      // empties it rather than leaving old content.
      std::u16string out = u"stale";
      const TextResult r = gbk_to_utf16(c.in, out);
      EXPECT_EQ(static_cast<bool>(r), c.valid);
      EXPECT_EQ(out, c.valid ? le16(c.out) : std::u16string());
      // The UTF-8 road gives the same text, or fails alike.
      const auto u8 = gbk_to_utf8(c.in);
      EXPECT_EQ(u8.has_value(), c.valid);
      if (c.valid && u8) {
        EXPECT_EQ(utf8_to_utf16(*u8), le16(c.out));
        // Going back through UTF-8 must give the original GBK bytes, so every valid decode case
        // must be the only spelling of its text.
        EXPECT_EQ(utf8_to_gbk(*u8), c.in);
      }
    } else if (c.kind == "enc") {
      std::string out = "stale";
      const TextResult r = utf16_to_gbk(le16(c.in), out);
      EXPECT_EQ(static_cast<bool>(r), c.valid);
      EXPECT_EQ(out, c.valid ? c.out : std::string());
    } else if (c.kind == "u8") {
      std::u16string out = u"stale";
      const TextResult r = utf8_to_utf16(c.in, out);
      EXPECT_EQ(static_cast<bool>(r), c.valid);
      EXPECT_EQ(out, c.valid ? le16(c.out) : std::u16string());
      if (c.valid) {
        EXPECT_EQ(utf16_to_utf8(out), c.in);
      }
    } else {
      ADD_FAILURE() << "unknown kind " << c.kind;
    }
  }
}

TEST(Text, EveryPairAgreesWithPython) {
  const Table t = load_table();
  // Each (lead, trail) cell has one entry: 126 * 191 = 24066 units.
  ASSERT_EQ(t.units.size(), 126u * 191u);
  std::string all_gbk;
  std::u16string all_text;
  // Marks each BMP unit that some pair decodes to, so the loop at the end can require every other
  // unit to be refused.
  std::vector<bool> mapped(0x10000, false);
  std::size_t valid = 0;
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    for (int trail = 0x40; trail <= 0xFE; ++trail) {
      const std::string pair{static_cast<char>(lead), static_cast<char>(trail)};
      const char16_t want = t.at(lead, trail);
      const auto got = gbk_to_utf16(pair);
      if (want == 0) {
        // If the decoder accepted a refused pair, the message prints the unit it wrongly produced.
        EXPECT_FALSE(got.has_value()) << std::hex << lead << ' ' << trail << " -> " << int(got ? (*got)[0] : 0);
        continue;
      }
      ++valid;
      mapped[want] = true;
      ASSERT_TRUE(got.has_value()) << std::hex << lead << ' ' << trail;
      EXPECT_EQ(*got, std::u16string(1, want)) << std::hex << lead << ' ' << trail;
      // The encoder must give back this same pair, so no unit may decode from two different pairs.
      EXPECT_EQ(utf16_to_gbk(std::u16string(1, want)), pair) << std::hex << int(want);
      all_gbk += pair;
      all_text += want;
    }
  }
  EXPECT_EQ(valid, 21791u);
  // The same in one long call, which takes the bulk path of each converter.
  EXPECT_EQ(gbk_to_utf16(all_gbk), all_text);
  EXPECT_EQ(utf16_to_gbk(all_text), all_gbk);
  // Every other character of the BMP must be refused by the encoder.
  for (std::uint32_t cp = 0x80; cp < 0x10000; ++cp) {
    if (mapped[cp]) continue;
    EXPECT_FALSE(utf16_to_gbk(std::u16string(1, static_cast<char16_t>(cp))).has_value()) << std::hex << cp;
  }
}

TEST(Text, FailureTellsWhere) {
  struct Row {
    const char* name;
    std::string in;
    std::size_t offset;
  };
  // Offsets count input bytes and point at the start of the character that cannot be decoded: the
  // lone lead at 2, the 0x81 followed by a space after two valid characters at 4, and the 0x80 at
  // 1.
  const Row gbk_rows[] = {
      {"lone lead at end", "ab\xB0", 2},
      {"bad trail after valid", std::string("\xCA\xFD\xC1\xBF") + "\x81 ", 4},
      {"euro byte", "x\x80", 1},
  };
  for (const Row& r : gbk_rows) {
    std::u16string out;
    const TextResult res = gbk_to_utf16(r.in, out);
    EXPECT_EQ(res.error, TextError::invalid_input) << r.name;
    EXPECT_EQ(res.offset, r.offset) << r.name;
  }
  std::string out;
  // For UTF-16 input the offset counts 16-bit units. The euro sign at unit 2 has a valid form but
  // no GBK mapping, so it is unmappable; the lone high surrogate below is invalid input instead.
  TextResult res = utf16_to_gbk(u"ab\u20AC", out);
  EXPECT_EQ(res.error, TextError::unmappable);
  EXPECT_EQ(res.offset, 2u);
  const std::u16string lone_high{u'\u4E2D', static_cast<char16_t>(0xD800)};
  res = utf16_to_gbk(lone_high, out);
  EXPECT_EQ(res.error, TextError::invalid_input);
  EXPECT_EQ(res.offset, 1u);
  std::u16string w;
  // The three-byte sequence starting at byte 2 is cut short, so the failure is reported at its
  // first byte.
  res = utf8_to_utf16("ab\xE4\xB8", w);
  EXPECT_EQ(res.error, TextError::invalid_input);
  EXPECT_EQ(res.offset, 2u);
  // UTF-8 -> GBK reports in UTF-8 bytes: "中" is 3 bytes before the euro.
  res = utf8_to_gbk("\xE4\xB8\xAD\xE2\x82\xAC", out);
  EXPECT_EQ(res.error, TextError::unmappable);
  EXPECT_EQ(res.offset, 3u);
}

TEST(Text, GbkCharLenStepsOverTrailBytes) {
  // "乗" is 81 5C and "亅" is 81 7C: neither trail byte is a '\\' or '|'.
  const std::string s = "a\x81\x5C|\x81\x7C\xB0";
  std::vector<std::size_t> starts;
  // Starts are traced as 'a'(1), 81 5C(2), '|'(1), 81 7C(2), and then the lone lead 0xB0 at 6. The
  // loop only ends if the length at the last byte is at least 1, so a length of zero would spin
  // forever.
  for (std::size_t i = 0; i < s.size(); i += gbk_char_len(s, i)) starts.push_back(i);
  EXPECT_EQ(starts, (std::vector<std::size_t>{0, 1, 3, 4, 6}));
  EXPECT_TRUE(is_ascii("plain ~"));
  EXPECT_FALSE(is_ascii("\x81\x5C"));
}

TEST(Text, ThreadsConvertIndependently) {
  const std::string gbk = "\xCE\xAF\xCD\xD0|\x81\x5C";  // 委托|乗
  const std::u16string text = u"\u59D4\u6258|\u4E57";
  std::vector<std::thread> threads;
  // Each thread counts into its own slot, so the threads never write the same int.
  std::vector<int> bad(4, 0);
  for (int k = 0; k < 4; ++k) {
    threads.emplace_back([&, k] {
      for (int i = 0; i < 2000; ++i) {
        if (gbk_to_utf16(gbk) != text || utf16_to_gbk(text) != gbk) ++bad[k];
        // A lone lead byte must fail every time, which shows that a failed call leaves no partial
        // state behind to spoil the next call.
        if (gbk_to_utf16(std::string("\x81")).has_value()) ++bad[k];  // leaves no state behind
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(bad, std::vector<int>(4, 0));
}

TEST(Text, FixturesStillMatchPython) {
  // A backslash separator means a Windows build, where the test is skipped.
  if (kPathSep == '\\') GTEST_SKIP() << "no Python beside a Windows test program";
  const std::string python = yz::test::FindPython();
  YZ_REQUIRE_PEER(!python.empty(), "python3");
  yz::test::TempFolder dir("yz-gbk-fixture-");
  ASSERT_TRUE(dir.ok());
  // Regenerates both fixtures into a temporary folder and compares them byte for byte with the
  // checked-in copies.
  const auto run = yz::test::RunProgram(python, {kData + "/gbk_make.py", dir.path()});
  ASSERT_TRUE(run.ok()) << run.output;
  for (const char* name : {"gbk_table.bin", "gbk_cases.tsv"}) {
    std::vector<std::uint8_t> fresh;
    ASSERT_TRUE(read_file(dir.File(name), fresh));
    EXPECT_EQ(fresh, slurp(kData + "/" + name)) << name << " differs from what Python makes now";
  }
}

}  // namespace
