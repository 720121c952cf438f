// Plug-in host tests: sessions of a registry bound to the fake plug-ins
// (sim/fakeplugin), which sit beside the test program.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "log_capture.h"
#include "traffic_fixture.h"
#include "yz/comm/com_mng.h"
#include "yz/comm/connect_info.h"
#include "yz/comm/dll_ctp.h"
#include "yz/comm/result.h"
#include "yz/pack/package_hub.h"
#include "yz/platform/file.h"
#include "yz/platform/path.h"
#include "yz/sim/fakeplugin.h"
#include "yz_test.h"

namespace yz::test {

// The folder of the test program and the fakes.
inline std::string BinDir() { return plat::module_dir(); }

// The file name a connect-information block names: the Windows form, which
// the loader also maps to Name.so on Linux.
inline std::string FakeFile(const std::string& name) { return name + ".dll"; }

// Its full path; on Linux the loader takes Name.dll as Name.so.
inline std::string FakePath(const std::string& name) { return BinDir() + plat::kPathSep + FakeFile(name); }

// The connect-information block of a plug-in session.
struct PluginBlock {
  comm::_tagConnectInfo info;
  PluginBlock(int mode, const std::string& folder, const std::string& file) {
    info.Clear();
    Int(comm::_tagConnectInfo::kCommModeOffset, mode);
    Text(comm::_tagConnectInfo::kPluginFolderOffset, folder);
    Text(comm::_tagConnectInfo::kPluginFileOffset, file);
  }
  void Int(std::size_t off, int32_t v) { plat::store_le32(info.bytes + off, static_cast<uint32_t>(v)); }
  void Text(std::size_t off, const std::string& v) {
    std::memcpy(info.bytes + off, v.data(), v.size());
    info.bytes[off + v.size()] = 0;
  }
};

// Sessions on one fake library.
class PluginHost : public ::testing::Test {
 protected:
  // Loads the fake's control and resets it; false when it is missing.
  bool Fake(const std::string& name, sim::FakePluginControl& control) {
    if (!control.Load(FakePath(name))) return false;
    control.Reset();
    return true;
  }
  // A new session with the recording callback.
  std::shared_ptr<comm::CYZTradeComm> Session(int* handle) {
    *handle = mng_.CreateCom();
    auto s = mng_.GetComm(*handle);
    s->SetCallBack(&calls_);
    s->SetTimeOut(static_cast<uint16_t>(Scaled(600)));
    return s;
  }
  // A session bound to the fake: SetConnectInfo's result in *rc.
  std::shared_ptr<comm::CYZTradeComm> Bound(const std::string& name, int* handle, int* rc, int mode = 2) {
    auto s = Session(handle);
    PluginBlock block(mode, BinDir(), FakeFile(name));
    *rc = s->PluginSetConnectInfo(mng_, *handle, block.info.bytes);
    return s;
  }

  // Destroyed after the registry, which deletes the plug-in instances.
  RecordingCallBack calls_;
  comm::CComMng mng_;
};

// A pack of the hub's edition with one record of the given fields.
inline std::unique_ptr<pack::hub::CPackage> OneRecord(const std::vector<std::pair<std::string, std::string>>& fields) {
  auto p = std::make_unique<pack::hub::CPackage>();
  p->NewRecord();
  for (const auto& f : fields) p->SetFieldValue(f.first.c_str(), f.second.c_str());
  p->AddRecord();
  return p;
}

}  // namespace yz::test
