// The host exports COM_ functions of the same names as a plug-in's: each side
// must call its own.  This program exports COM_Create and COM_Delete as the
// host library does; the fake's COM_Release deletes its instances through its
// own COM_Delete by name, which -Bsymbolic (Linux) and the DLL's own imports
// (Windows) keep inside the fake.

#include <gtest/gtest.h>

#include "plugin_fixture.h"
#include "yz/platform/export.h"

namespace YZ_TEST_UNIT {
int g_hostCreates = 0;
int g_hostDeletes = 0;
}  // namespace

extern "C" YZ_DLL_EXPORT int YZ_CDECL COM_Create(void) {
  ++YZ_TEST_UNIT::g_hostCreates;
  return 888;
}

extern "C" YZ_DLL_EXPORT int YZ_CDECL COM_Delete(int) {
  ++YZ_TEST_UNIT::g_hostDeletes;
  return 777;
}

namespace YZ_TEST_UNIT {

using namespace yz::test;

TEST(PluginSymbols, HostAndFakeEachCallTheirOwn) {
  yz::sim::FakePluginControl control;
  ASSERT_TRUE(control.Load(FakePath("FakeCtp")));
  control.Reset();
  yz::comm::CComDllCTP loader;
  ASSERT_EQ(loader.LoadDll(FakePath("FakeCtp").c_str()), 1);
  EXPECT_EQ(loader.LibraryName(), "FakeCtp");
  ASSERT_EQ(loader.Initialize(BinDir().c_str()), 1);
  const int before = control.Instances();
  const int a = loader.Create();
  const int b = loader.Create();
  EXPECT_GT(a, 0);
  EXPECT_NE(a, 888);
  EXPECT_NE(a, b);
  EXPECT_EQ(control.Instances(), before + 2);
  EXPECT_EQ(g_hostCreates, 0);
  // The fake's release goes through its own COM_Delete for each instance.
  EXPECT_EQ(loader.Release(), 1);
  EXPECT_EQ(control.Instances(), 0);
  EXPECT_EQ(control.Calls("COM_Delete").size(), static_cast<std::size_t>(before + 2));
  EXPECT_EQ(g_hostDeletes, 0);
  // And the host's calls reach the host's functions.
  EXPECT_EQ(COM_Create(), 888);
  EXPECT_EQ(g_hostCreates, 1);
  // Entry points are gone once the library is freed.
  loader.FreeDll();
  EXPECT_FALSE(loader.Loaded());
  EXPECT_EQ(loader.Create(), -1);
  EXPECT_EQ(loader.CallBack(), nullptr);
}

}  // namespace
