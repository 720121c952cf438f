// DynLib over the helper library DynProbe (tests/platform/dynlib.cmake),
// which is built beside this program.
#include <yz/platform/dynlib.h>
#include <yz/platform/file.h>
#include <yz/platform/path.h>
#include <yz/platform/text.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "yz_test_paths.h"

using namespace yz::plat;

namespace {

const bool kWindows = kPathSep == '\\';
using AddFn = int (*)(int, int);

// The helper's file as the system names it, and as configuration texts
// name a plug-in ("X.dll" on both systems).
std::string built_probe() { return join(module_dir(), kWindows ? "DynProbe.dll" : "DynProbe.so"); }

TEST(DynLib, LoadsFindsAndFrees) {
  const std::string names[] = {
      built_probe(),
      join(module_dir(), "DynProbe.dll"),  // the Windows name works on Linux too
      join(module_dir(), "DynProbe.DLL"),  // in any letter case
      with_separator(join(module_dir(), "DynProbe.dll"), '\\'),
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    DynLib lib;
    ASSERT_TRUE(lib.load(name)) << lib.error_code() << " " << lib.error_text();
    EXPECT_TRUE(lib.loaded());
    EXPECT_NE(lib.handle_value(), 0u);
    EXPECT_EQ(lib.error_code(), 0);
    EXPECT_TRUE(lib.error_text().empty());
    auto add = lib.function<AddFn>("yz_probe_add");
    ASSERT_NE(add, nullptr) << lib.error_text();
    EXPECT_EQ(add(2, 3), 1005);
    const auto* tag = static_cast<const char*>(lib.symbol("yz_probe_tag"));
    ASSERT_NE(tag, nullptr);
    EXPECT_STREQ(tag, "dynlib probe");
    EXPECT_TRUE(lib.free());
    EXPECT_FALSE(lib.loaded());
    EXPECT_EQ(lib.handle_value(), 0u);
    EXPECT_EQ(lib.symbol("yz_probe_add"), nullptr);
    EXPECT_TRUE(lib.free());  // freeing twice is harmless
  }
  // The UTF-16 form.
  DynLib wide;
  ASSERT_TRUE(wide.load(*gbk_to_utf16(join(module_dir(), "DynProbe.dll")))) << wide.error_text();
  EXPECT_NE(wide.symbol("yz_probe_add"), nullptr);
}

TEST(DynLib, AFileReallyNamedDllLoadsToo) {
  // When no ".so" of that name exists, the name as given is tried.
  const std::u16string tmp = std::filesystem::temp_directory_path().u16string();
  const std::string dir = *utf16_to_gbk(join(tmp, u"yz_dynlib_" + *gbk_to_utf16(std::to_string(std::random_device{}()))));
  ASSERT_TRUE(create_dir(dir));
  const std::string copy = join(dir, "Literal.dll");
  ASSERT_TRUE(copy_file(built_probe(), copy, false));
  {
    DynLib lib;
    EXPECT_TRUE(lib.load(copy)) << lib.error_text();
    EXPECT_NE(lib.symbol("yz_probe_add"), nullptr);
  }
  EXPECT_TRUE(remove_tree(dir));
}

TEST(DynLib, FailuresCarryCodeAndText) {
  DynLib lib;
  // A missing library.
  EXPECT_FALSE(lib.load(join(module_dir(), "NoSuchPlugin.dll")));
  EXPECT_FALSE(lib.loaded());
  EXPECT_NE(lib.error_code(), 0);
  EXPECT_FALSE(lib.error_text().empty());
  if (kWindows) {
    EXPECT_EQ(lib.error_code(), 126);  // ERROR_MOD_NOT_FOUND
  } else {
    EXPECT_EQ(lib.error_code(), 2);  // ENOENT
    EXPECT_NE(lib.error_text().find("NoSuchPlugin.so"), std::string::npos) << lib.error_text();
  }
  // A file that is no library.
  EXPECT_FALSE(lib.load(yz::test::DataDir() + "/gbk_cases.tsv"));
  EXPECT_NE(lib.error_code(), 0);
  EXPECT_FALSE(lib.error_text().empty());
  // Invalid GBK in the path.
  EXPECT_FALSE(lib.load(std::string("bad\x81")));
  EXPECT_NE(lib.error_code(), 0);

  // A missing symbol in a loaded library; the library stays usable.
  ASSERT_TRUE(lib.load(built_probe())) << lib.error_text();
  EXPECT_EQ(lib.symbol("COM_Initialize"), nullptr);
  EXPECT_NE(lib.error_code(), 0);
  EXPECT_FALSE(lib.error_text().empty());
  if (kWindows) {
    EXPECT_EQ(lib.error_code(), 127);  // ERROR_PROC_NOT_FOUND
  } else {
    EXPECT_NE(lib.error_text().find("COM_Initialize"), std::string::npos) << lib.error_text();
  }
  EXPECT_NE(lib.symbol("yz_probe_add"), nullptr);
  EXPECT_EQ(lib.error_code(), 0);
  EXPECT_TRUE(lib.error_text().empty());

  // Nothing loaded.
  DynLib empty;
  EXPECT_EQ(empty.symbol("yz_probe_add"), nullptr);
  EXPECT_NE(empty.error_code(), 0);
}

TEST(DynLib, LoadsAreCountedAndOwnershipMoves) {
  DynLib a, b;
  ASSERT_TRUE(a.load(built_probe()));
  ASSERT_TRUE(b.load(built_probe()));
  EXPECT_EQ(a.handle_value(), b.handle_value());  // one copy in memory
  auto add = b.function<AddFn>("yz_probe_add");
  ASSERT_NE(add, nullptr);
  EXPECT_TRUE(a.free());
  EXPECT_EQ(add(1, 1), 1002);  // still mapped: b holds a load

  DynLib c = std::move(b);
  EXPECT_FALSE(b.loaded());
  ASSERT_TRUE(c.loaded());
  EXPECT_EQ(c.function<AddFn>("yz_probe_add")(0, 0), 1000);
  DynLib d;
  d = std::move(c);
  EXPECT_FALSE(c.loaded());
  EXPECT_TRUE(d.loaded());
  // Loading anew frees what was held first.
  EXPECT_FALSE(d.load(join(module_dir(), "NoSuchPlugin.dll")));
  EXPECT_FALSE(d.loaded());
}

}  // namespace
