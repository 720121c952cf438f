// Files and folders, through GBK and UTF-16 paths with both separators.
#include <yz/platform/file.h>
#include <yz/platform/path.h>
#include <yz/platform/text.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace yz::plat;

namespace YZ_TEST_UNIT {

// Lets a file's bytes, as read_file returns them, be compared with a string.
std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Returns the file's content, or the marker "<unreadable>" when read_file fails, so a failed read
// shows in the comparison message and can never equal an expected empty content.
std::string read_text(const std::string& path) {
  std::vector<std::uint8_t> b;
  if (!read_file(path, b)) return "<unreadable>";
  return std::string(b.begin(), b.end());
}

bool put(const std::string& path, const std::string& text) { return write_file(path, text.data(), text.size()); }

// Lists a folder as sorted names, each folder suffixed with "/" so files and folders are told
// apart in one vector. Sorting removes any dependence on the order list_dir returns. A failed
// listing gives the single entry "<unlistable>".
std::vector<std::string> names(const std::string& dir) {
  std::vector<DirEntry> entries;
  std::vector<std::string> out;
  if (!list_dir(dir, entries)) return {"<unlistable>"};
  for (const auto& e : entries) out.push_back(e.name + (e.is_dir ? "/" : ""));
  std::sort(out.begin(), out.end());
  return out;
}

// Each test gets a fresh folder below the system's temporary folder; the
// narrow form is GBK, as every narrow path of the layer.
class FileTest : public ::testing::Test {
protected:
  // The random number keeps concurrent runs in distinct folders. Its digits are ASCII, so widening
  // each char to char16_t converts it exactly. The UTF-16 path is built first and then converted
  // to GBK, and the test stops if that path has no GBK form.
  void SetUp() override {
    const std::u16string tmp = std::filesystem::temp_directory_path().u16string();
    const std::u16string leaf = u"yz_file_" + [] {
      const std::string s = std::to_string(std::random_device{}());
      return std::u16string(s.begin(), s.end());
    }();
    base16_ = join(tmp, leaf);
    ASSERT_TRUE(utf16_to_gbk(base16_, base_));
    ASSERT_TRUE(create_dir(base_));
  }
  // Removes through the UTF-16 form; the result is not checked.
  void TearDown() override { remove_tree(base16_); }
  // Always joins with '/', even where the system separator is '\\'; the layer accepts either.
  std::string at(const std::string& rel) const { return base_ + "/" + rel; }

  std::string base_;
  std::u16string base16_;
};

TEST_F(FileTest, OpenReadWriteSeekResize) {
  // More than one write call's worth, with a pattern that shows misplaced bytes.
  std::string big(3 * 1024 * 1024 + 17, '\0');
  // i*131 varies each byte, and adding the 64 KiB block number (i >> 16) shifts the sequence from
  // block to block. A chunk written at the wrong offset would therefore not match.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 + (i >> 16));
  const std::string path = at("big.bin");
  {
    File f;
    ASSERT_TRUE(f.open(path, kOpenRead | kOpenWrite | kOpenCreate | kOpenTruncate));
    ASSERT_TRUE(f.write(big.data(), big.size()));
    EXPECT_EQ(f.size(), static_cast<std::int64_t>(big.size()));
    EXPECT_EQ(f.tell(), static_cast<std::int64_t>(big.size()));
    // Seeking 17 back from the end gives size-17. read_full asks for 32 bytes but returns only the
    // 17 that remain.
    EXPECT_EQ(f.seek(-17, SeekFrom::end), static_cast<std::int64_t>(big.size() - 17));
    char tail[32];
    EXPECT_EQ(f.read_full(tail, sizeof tail), 17);
    EXPECT_EQ(std::string(tail, 17), big.substr(big.size() - 17));
    EXPECT_EQ(f.read(tail, sizeof tail), 0);  // end of file
    // Cuts the file to its first 10 bytes, which the read after the block checks.
    ASSERT_TRUE(f.resize(10));
    EXPECT_EQ(f.size(), 10);
    EXPECT_TRUE(f.flush());
    // After the move only `moved` owns the handle. A second close on an already closed file still
    // returns true.
    File moved = std::move(f);
    EXPECT_FALSE(f.is_open());
    EXPECT_TRUE(moved.is_open());
    EXPECT_TRUE(moved.close());
    EXPECT_TRUE(moved.close());
  }
  EXPECT_EQ(read_text(path), big.substr(0, 10));

  // Append writes at the end wherever the position is.
  {
    File f;
    // The seek to 0 succeeds, yet the write still lands after the 10 bytes, giving their content
    // followed by "XY".
    ASSERT_TRUE(f.open(path, kOpenRead | kOpenWrite | kOpenAppend));
    EXPECT_EQ(f.seek(0, SeekFrom::begin), 0);
    ASSERT_TRUE(f.write("XY", 2));
  }
  EXPECT_EQ(read_text(path), big.substr(0, 10) + "XY");

  // Two handles appending from two threads lose nothing: each write lands
  // whole at the end (the updater's processes share one log this way).
  {
    const std::string shared = at("shared.log");
    File a, b;
    ASSERT_TRUE(a.open(shared, kOpenWrite | kOpenCreate | kOpenAppend));
    ASSERT_TRUE(b.open(shared, kOpenWrite | kOpenCreate | kOpenAppend));
    constexpr int kLines = 2000;
    // Each line is 31 bytes, so 2 × 2000 × 31 = 124000 bytes with 60000 of each letter. An
    // overwrite between the two handles would lower the size or a count.
    auto writer = [kLines](File& f, char c) {
      const std::string line = std::string(30, c) + "\n";
      for (int i = 0; i < kLines; ++i) f.write(line.data(), line.size());
    };
    std::thread other([&] { writer(b, 'b'); });
    writer(a, 'a');
    other.join();
    const std::string text = read_text(shared);
    EXPECT_EQ(text.size(), 2u * kLines * 31);
    EXPECT_EQ(std::count(text.begin(), text.end(), 'a'), 30 * kLines);
    EXPECT_EQ(std::count(text.begin(), text.end(), 'b'), 30 * kLines);
  }

  // Create without truncate keeps the content and writes from the start.
  {
    File f;
    // Without kOpenTruncate the 12 bytes stay and writing starts at offset 0. "ab" replaces bytes
    // 0 and 1, leaving bytes 2..9 and "XY" after it.
    ASSERT_TRUE(f.open(path, kOpenWrite | kOpenCreate));
    ASSERT_TRUE(f.write("ab", 2));
  }
  EXPECT_EQ(read_text(path), "ab" + big.substr(2, 8) + "XY");

  std::error_code ec;
  File f;
  // Each failed open fills the error_code. kOpenExclusive fails on an existing file with an exists
  // error.
  EXPECT_FALSE(f.open(path, kOpenWrite | kOpenCreate | kOpenExclusive, &ec));
  EXPECT_TRUE(error_is_exists(ec)) << ec.value();
  EXPECT_FALSE(f.open(at("missing.bin"), kOpenRead, &ec));
  EXPECT_TRUE(error_is_not_found(ec)) << ec.value();
  EXPECT_FALSE(f.open(path, kOpenRead | kOpenTruncate, &ec));  // truncate needs write access
  EXPECT_FALSE(f.open(base_, kOpenRead, &ec));                  // a folder is not a file
  EXPECT_FALSE(f.is_open());
  // After the failed opens f holds no handle: read returns -1 and write returns false.
  char byte = 0;
  EXPECT_EQ(f.read(&byte, 1), -1);
  EXPECT_FALSE(f.write("x", 1));
}

TEST_F(FileTest, WriteFileReplacesWholeAndLeavesNoTemporary) {
  const std::string path = at("state.ini");
  // 5000 bytes then 3: the second write must leave no tail of the first. Writing nullptr with
  // length 0 gives an empty file. The listing then shows that no temporary file stays beside the
  // target.
  ASSERT_TRUE(put(path, std::string(5000, 'o')));
  ASSERT_TRUE(put(path, "new"));
  EXPECT_EQ(read_text(path), "new");
  ASSERT_TRUE(write_file(path, nullptr, 0));
  EXPECT_EQ(file_size(path), 0);
  EXPECT_EQ(names(base_), std::vector<std::string>{"state.ini"});

  std::error_code ec;
  // A missing parent folder makes the write fail with not-found; the path is not created.
  EXPECT_FALSE(put(at("no/such/dir/x"), "x"));
  EXPECT_FALSE(write_file(at("no/such/dir/x"), "x", 1, &ec));
  EXPECT_TRUE(error_is_not_found(ec)) << ec.value();
  ASSERT_TRUE(create_dir(at("sub")));
  // Writing onto a folder's name fails and the folder survives.
  EXPECT_FALSE(put(at("sub"), "x"));  // never replaces a folder
  EXPECT_TRUE(is_directory(at("sub")));
  EXPECT_EQ(names(base_), (std::vector<std::string>{"state.ini", "sub/"}));
}

TEST_F(FileTest, MoveAndCopyHonourTheReplaceFlags) {
  const std::string a = at("a.txt"), b = at("b.txt");
  struct Row {
    const char* what;
    bool copy;
    bool replace;
    bool ok;
    std::string a_after, b_after;
  };
  const Row rows[] = {
      {"move refuses an existing target", false, false, false, "A", "B"},
      {"move replaces", false, true, true, "", "A"},
      {"copy refuses an existing target", true, false, false, "A", "B"},
      {"copy overwrites", true, true, true, "A", "A"},
  };
  // Both files are written anew on each row, because a move in an earlier row removes a.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_TRUE(put(a, "A"));
    ASSERT_TRUE(put(b, "BBBBBBBB"));  // longer: a copy must not leave its tail
    ASSERT_TRUE(put(b, "B"));
    std::error_code ec;
    const bool done = r.copy ? copy_file(a, b, r.replace, &ec) : move_file(a, b, r.replace, &ec);
    EXPECT_EQ(done, r.ok);
    // A refused move or copy reports an exists error. An empty a_after means a must be gone;
    // otherwise a must exist with that content.
    if (!r.ok) {
      EXPECT_TRUE(error_is_exists(ec)) << ec.value();
    }
    EXPECT_EQ(exists(a), !r.a_after.empty());
    if (!r.a_after.empty()) {
      EXPECT_EQ(read_text(a), r.a_after);
    }
    EXPECT_EQ(read_text(b), r.b_after);
  }
  // Moving to a new name, with the other separator, and a folder.
  ASSERT_TRUE(put(a, "A"));
  // The target is written with a backslash and found again under the '/' name. move_file also
  // renames folders.
  EXPECT_TRUE(move_file(a, base_ + "\\c.txt", false));
  EXPECT_EQ(read_text(at("c.txt")), "A");
  ASSERT_TRUE(create_dir(at("d1")));
  EXPECT_TRUE(move_file(at("d1"), at("d2"), false));
  EXPECT_TRUE(is_directory(at("d2")));
  // A copy keeps the modification time; a copy onto itself destroys nothing.
  ASSERT_TRUE(set_mod_time(at("c.txt"), 1500000000));
  ASSERT_TRUE(copy_file(at("c.txt"), at("e.txt"), false));
  std::int64_t t = 0;
  ASSERT_TRUE(get_mod_time(at("e.txt"), t));
  EXPECT_EQ(t, 1500000000);
  EXPECT_FALSE(copy_file(at("c.txt"), at("c.txt"), true));
  EXPECT_EQ(read_text(at("c.txt")), "A");
  // A missing source fails without creating the target.
  EXPECT_FALSE(copy_file(at("missing"), at("f.txt"), true));
  EXPECT_FALSE(exists(at("f.txt")));
}

TEST_F(FileTest, FoldersOneLevelAtATimeAndAllAtOnce) {
  std::error_code ec;
  // One level at a time, as a plug-in builds its flow folders.
  EXPECT_FALSE(create_dir(at("VUDER/YZCTP"), &ec));
  EXPECT_TRUE(error_is_not_found(ec)) << ec.value();
  EXPECT_TRUE(create_dir(at("VUDER")));
  EXPECT_TRUE(create_dir(base_ + "\\VUDER\\YZCTP"));
  EXPECT_FALSE(create_dir(at("VUDER/YZCTP"), &ec));
  EXPECT_TRUE(error_is_exists(ec)) << ec.value();
  EXPECT_TRUE(create_dir(at("VUDER/YZCTP/80013")));
  EXPECT_TRUE(is_directory(at("VUDER\\YZCTP\\80013")));

  // Every level, mixed separators, a trailing one, and again (no-op).
  const std::string deep = base_ + "\\x/y\\z/";
  // create_dirs accepts mixed separators and a trailing one, and succeeds again when every level
  // already exists.
  EXPECT_TRUE(create_dirs(deep));
  EXPECT_TRUE(is_directory(at("x/y/z")));
  EXPECT_TRUE(create_dirs(deep));
  // A level that is a file stops it.
  ASSERT_TRUE(put(at("x/file"), "f"));
  // A file on the path makes create_dirs fail, and nothing is created beyond it.
  EXPECT_FALSE(create_dirs(at("x/file/sub"), &ec));
  EXPECT_FALSE(exists(at("x/file/sub")));

  EXPECT_EQ(names(at("x")), (std::vector<std::string>{"file", "y/"}));
  EXPECT_EQ(names(base_), (std::vector<std::string>{"VUDER/", "x/"}));
  std::vector<DirEntry> entries;
  EXPECT_FALSE(list_dir(at("none"), entries, &ec));
  EXPECT_TRUE(error_is_not_found(ec)) << ec.value();

  // remove_dir refuses a non-empty folder and remove_file refuses a folder. remove_tree deletes
  // the whole content, then fails with not-found once the tree is gone.
  EXPECT_FALSE(remove_dir(at("x")));  // not empty
  EXPECT_TRUE(remove_dir(at("x/y/z")));
  EXPECT_FALSE(is_directory(at("x/y/z")));
  EXPECT_FALSE(remove_file(at("x/y")));  // a folder is not removed as a file
  EXPECT_TRUE(remove_file(at("x/file")));
  EXPECT_FALSE(exists(at("x/file")));
  EXPECT_TRUE(make_writable(at("VUDER")));
  ASSERT_TRUE(put(at("VUDER/YZCTP/80013/flow.con"), "c"));
  EXPECT_TRUE(remove_tree(at("VUDER")));
  EXPECT_FALSE(exists(at("VUDER")));
  EXPECT_FALSE(remove_tree(at("VUDER"), &ec));
  EXPECT_TRUE(error_is_not_found(ec)) << ec.value();
  EXPECT_EQ(names(base_), std::vector<std::string>{"x/"});
}

TEST_F(FileTest, GbkAndUtf16PathsNameTheSameFile) {
  // "数据" as folder, "乗.txt" (81 5C: a trail byte that equals '\\') inside.
  const std::string dir = at("\xCA\xFD\xBE\xDD");
  // The file is reached again through its UTF-16 name below. That read would fail if the 0x5C
  // trail byte had been split off as a separator while converting.
  const std::string file = dir + "\\\x81\x5C.txt";
  ASSERT_TRUE(create_dir(dir));
  ASSERT_TRUE(put(file, "gbk"));
  const std::u16string file16 = base16_ + u"/\u6570\u636E/\u4E57.txt";
  std::vector<std::uint8_t> got;
  ASSERT_TRUE(read_file(file16, got));
  EXPECT_EQ(got, bytes("gbk"));
  EXPECT_EQ(file_size(file16), 3);
  EXPECT_EQ(names(dir), std::vector<std::string>{"\x81\x5C.txt"});
  std::vector<DirEntry16> wide;
  ASSERT_TRUE(list_dir(base16_ + u"\\\u6570\u636E", wide));
  ASSERT_EQ(wide.size(), 1u);
  EXPECT_EQ(wide[0].name, u"\u4E57.txt");
  EXPECT_FALSE(wide[0].is_dir);
  File f;
  // Appending through the UTF-16 name shows up in the content read through the GBK name.
  ASSERT_TRUE(f.open(file16, kOpenWrite | kOpenAppend));
  ASSERT_TRUE(f.write("+", 1));
  f.close();
  EXPECT_EQ(read_text(file), "gbk+");
  EXPECT_TRUE(is_regular_file(file16));
  EXPECT_FALSE(is_regular_file(dir));

  // Invalid GBK fails and creates nothing.
  std::error_code ec;
  // Each invalid GBK name fails with an error set. The final listing shows that only the folder
  // made above exists.
  EXPECT_FALSE(create_dir(at("bad\x81"), &ec));
  EXPECT_TRUE(ec);
  EXPECT_FALSE(put(at("\x80"), "x"));
  EXPECT_EQ(names(base_), std::vector<std::string>{"\xCA\xFD\xBE\xDD/"});
}

TEST_F(FileTest, SizesTimesAndProgramPaths) {
  const std::string path = at("t.dat");
  ASSERT_TRUE(put(path, std::string(1234, 'x')));
  EXPECT_EQ(file_size(path), 1234);
  // A missing file gives size -1.
  EXPECT_EQ(file_size(at("none")), -1);
  struct Row {
    std::int64_t set;
  };
  // 4102444800 lies past the largest signed 32-bit value. Getting it back unchanged shows the
  // seconds are kept wider than 32 bits.
  for (const Row r : {Row{0}, Row{1}, Row{1700000000}, Row{4102444800}}) {
    ASSERT_TRUE(set_mod_time(path, r.set)) << r.set;
    std::int64_t t = -5;
    ASSERT_TRUE(get_mod_time(path, t));
    EXPECT_EQ(t, r.set);
  }
  // A failed get_mod_time leaves the out value at 42.
  std::int64_t t = 42;
  EXPECT_FALSE(get_mod_time(at("none"), t));
  EXPECT_EQ(t, 42);

  const std::string exe = executable_path();
  EXPECT_TRUE(is_regular_file(exe)) << exe;
  // The test program's file name starts with "platform_".
  EXPECT_EQ(file_name(exe).rfind("platform_", 0), 0u) << exe;
  EXPECT_TRUE(is_absolute(exe)) << exe;
  // The layer is linked into this program, so the module is the program.
  EXPECT_EQ(module_path(), exe);
  EXPECT_EQ(module_dir(), parent(exe));
  EXPECT_EQ(module_dir_u16(), *gbk_to_utf16(parent(exe)));
  const std::string cwd = current_dir();
  EXPECT_TRUE(is_directory(cwd)) << cwd;
  // The current folder has no trailing separator, unless it is a root of at most three characters.
  EXPECT_FALSE(ends_with_sep(cwd) && cwd.size() > 3) << cwd;
  EXPECT_EQ(current_dir_u16(), *gbk_to_utf16(cwd));
}

}  // namespace
