// Raw file handles: creation with attributes and without clobbering,
// duplication, reads at an offset, writes at the position, file times.
#include <yz/platform/file.h>
#include <yz/platform/file_handle.h>
#include <yz/platform/path.h>
#include <yz/platform/process.h>
#include <yz/platform/temp_dir.h>
#include <yz/platform/text.h>

#include <gtest/gtest.h>

#include <string>

namespace YZ_TEST_UNIT {

using namespace yz::plat;

class FileHandleTest : public ::testing::Test {
 protected:
  // create_temp_dir returns a GBK path, or an empty one on failure. It is kept as UTF-16 because
  // the handle functions below take UTF-16 paths.
  void SetUp() override {
    const std::string dir = create_temp_dir("yz-fh-");
    ASSERT_FALSE(dir.empty());
    dir_ = *gbk_to_utf16(dir);
  }
  void TearDown() override {
    // ro.bin is left read-only by a test; making it writable first lets remove_tree delete it.
    make_writable(join(dir_, u"ro.bin"));
    remove_tree(dir_);
  }
  std::u16string Path(std::u16string_view name) const { return join(dir_, name); }
  std::u16string dir_;
};

TEST_F(FileHandleTest, CreateNewNeverReplacesAndReadOnlyKeepsTheHandleWritable) {
  const std::u16string p = Path(u"ro.bin");
  // The read-only attribute is set on creation, yet this handle still writes. The attribute shows
  // once the handle is closed.
  FileHandle h = open_file_handle(p, kHandleWrite, 0, HandleDisposition::create_new, kFileAttrReadOnly);
  ASSERT_NE(h, kInvalidFileHandle);
  EXPECT_TRUE(write_handle(h, "abc", 3));
  EXPECT_TRUE(is_disk_file(h));
  EXPECT_EQ(handle_position(h), 3);
  EXPECT_EQ(handle_size(h), 3);
  close_file_handle(h);
  EXPECT_EQ(get_file_attributes(p) & kFileAttrReadOnly, kFileAttrReadOnly);

  std::error_code ec;
  // create_new on an existing file fails with an exists error and keeps its three bytes.
  EXPECT_EQ(open_file_handle(p, kHandleWrite, 0, HandleDisposition::create_new, 0, &ec), kInvalidFileHandle);
  EXPECT_TRUE(error_is_exists(ec)) << ec.message();
  EXPECT_EQ(file_size(p), 3);
  EXPECT_EQ(open_file_handle(Path(u"missing"), kHandleRead, 0, HandleDisposition::open_existing, 0, &ec),
            kInvalidFileHandle);
  EXPECT_TRUE(error_is_not_found(ec)) << ec.message();
  EXPECT_EQ(get_file_attributes(Path(u"missing")), kInvalidFileAttributes);
  EXPECT_EQ(get_file_attributes(dir_) & kFileAttrDirectory, kFileAttrDirectory);
}

TEST_F(FileHandleTest, DuplicatesReadAtOffsetsAndShareThePosition) {
  const std::u16string p = Path(u"data.bin");
  ASSERT_TRUE(write_file(p, "0123456789", 10));
  FileHandle h = open_file_handle(p, kHandleRead | kHandleWrite, kHandleShareRead | kHandleShareWrite,
                                  HandleDisposition::open_existing);
  ASSERT_NE(h, kInvalidFileHandle);
  // The duplicate shares the position: writing two bytes through h moves d to 2.
  FileHandle d = duplicate_file_handle(h);
  ASSERT_NE(d, kInvalidFileHandle);
  ASSERT_TRUE(write_handle(h, "AB", 2));
  EXPECT_EQ(handle_position(d), 2);
  close_file_handle(h);  // the copy lives on
  char buf[16] = {};
  // read_handle_at reads at the given offset without moving the position. Near the end it returns
  // fewer bytes: offset 8 gives 2 and offset 20 gives 0.
  EXPECT_EQ(read_handle_at(d, 4, buf, 3), 3);
  EXPECT_EQ(std::string(buf, 3), "456");
  EXPECT_EQ(read_handle_at(d, 0, buf, 16), 10);
  EXPECT_EQ(std::string(buf, 10), "AB23456789");
  EXPECT_EQ(handle_position(d), 2);  // reads at an offset leave it
  EXPECT_EQ(read_handle_at(d, 8, buf, 16), 2);
  EXPECT_EQ(read_handle_at(d, 20, buf, 4), 0);
  EXPECT_EQ(duplicate_file_handle(kInvalidFileHandle), kInvalidFileHandle);
  EXPECT_FALSE(is_disk_file(kInvalidFileHandle));

  // Adding kFileTimeOf1970 turns seconds since 1970 into a FileTime. get_mod_time converts back,
  // so the write time reads as 1400000000.
  const FileTime write = kFileTimeOf1970 + 1400000000ull * kFileTimeTicksPerSecond;
  const FileTime access = kFileTimeOf1970 + 1450000000ull * kFileTimeTicksPerSecond;
  const FileTime creation = kFileTimeOf1970 + 1300000000ull * kFileTimeTicksPerSecond;
  ASSERT_TRUE(set_handle_times(d, &creation, &access, &write));
  close_file_handle(d);
  FileTime c = 0, a = 0, w = 0;
  ASSERT_TRUE(get_file_times(p, &c, &a, &w));
  EXPECT_EQ(w, write);
  EXPECT_EQ(a, access);
  std::int64_t seconds = 0;
  ASSERT_TRUE(get_mod_time(p, seconds));
  EXPECT_EQ(seconds, 1400000000);
#if !defined(YZ_TEST_UNDER_WINE)
  // wine keeps no creation time on a Linux file system; Linux none at all.
  if (kWindows) {
    EXPECT_EQ(c, creation);
  }
#endif
}

}  // namespace
