// The proxy pack's ProxyPwd as a plug-in receives it, against coreutils
// base64: a pack without a key stores the Base64 of the text zero-padded to
// the next multiple of 8 plus 8 more zero bytes (the text cut at 127 bytes).

#include <gtest/gtest.h>

#include <string>

#include "peer_process.h"
#include "plugin_fixture.h"

namespace {

using namespace yz::test;
namespace comm = yz::comm;

class PluginProxyPwd : public PluginHost {};

TEST_F(PluginProxyPwd, ProxyPwdOfAKeylessPackIsBase64OfThePaddedText) {
  const std::string base64 = FindProgram("base64");
  YZ_REQUIRE_PEER(!base64.empty(), "coreutils base64 is not installed");
  yz::sim::FakePluginControl ctp;
  ASSERT_TRUE(Fake("FakeCtp", ctp));
  TempFolder dir("yz-proxypwd-");
  ASSERT_TRUE(dir.ok());
  const std::string texts[] = {"s3cret", "", "12345678", std::string(200, 'p')};
  for (const std::string& text : texts) {
    const std::string cut = text.substr(0, 127);
    const std::size_t n = (cut.size() + 7) / 8 * 8 + 8;
    std::string padded = cut;
    padded.resize(n, '\0');
    const auto r = RunProgram(base64, {"-w", "0", dir.Write("padded.bin", padded)});
    ASSERT_TRUE(r.ok()) << r.output;

    int h = 0;
    auto s = Session(&h);
    PluginBlock block(2, BinDir(), FakeFile("FakeCtp"));
    uint8_t* proxy = block.info.bytes + comm::_tagConnectInfo::kProxyOffset;
    std::memcpy(proxy + comm::ProxyEntry::kPwdOffset, text.data(), std::min<std::size_t>(text.size(), 254));
    s->PluginSetConnectInfo(mng_, h, block.info.bytes);
    const std::string set = ctp.Calls("COM_SetData").at(0);
    const std::size_t at = set.find("ProxyPwd=");
    ASSERT_NE(at, std::string::npos) << set;
    const std::string value = set.substr(at + 9, set.find('|', at) - at - 9);
    EXPECT_EQ(value, r.output) << text.size();
    ctp.Reset();
  }
}

}  // namespace
