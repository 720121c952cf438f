// srl.yz files from the srlgen tool and from python3 (zlib's CRC-32 through
// binascii, the transform written out from the file form) must be the same
// bytes, and CCrypt must decipher them.  Native only: both are programs.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <YZTradePub.h>

#include "peer_process.h"

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class PubSrlgen : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/pub_srlgen_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  // python3 writes the file for text under key, straight from the form.
  std::string PythonFile(const std::string& text, const std::string& key) {
    const std::string python = yz::test::FindProgram("python3");
    if (python.empty()) {
      if (yz::test::UnderCi()) ADD_FAILURE() << "python3 missing under CI";
      return {};
    }
    WriteFile(dir_ + "/text.bin", text);
    WriteFile(dir_ + "/key.bin", key);
    WriteFile(dir_ + "/make.py",
              "import binascii, struct, sys\n"
              "d = sys.argv[1]\n"
              "t = open(d + '/text.bin', 'rb').read()\n"
              "k = open(d + '/key.bin', 'rb').read()\n"
              "body = bytes(b ^ k[i % len(k)] ^ (i & 0xFF) for i, b in enumerate(t))\n"
              "head = b'YZSL' + struct.pack('<HII', 1, len(t), binascii.crc32(t) & 0xFFFFFFFF)\n"
              "open(d + '/py.yz', 'wb').write(head + body)\n");
    EXPECT_EQ(std::system((python + " " + dir_ + "/make.py " + dir_).c_str()), 0);
    return ReadFile(dir_ + "/py.yz");
  }

  std::string Srlgen(const std::string& input, const std::string& args) {
    WriteFile(dir_ + "/list.txt", input);
    const std::string cmd = std::string(YZ_BIN_DIR) + "/srlgen " + args + " " + dir_ + "/list.txt " + dir_ + "/srl.yz";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return ReadFile(dir_ + "/srl.yz");
  }

  std::string dir_;
};

std::string Decipher(CCrypt& c, const std::string& file) {
  std::vector<char> out(file.size() + 100, '\0');
  const int n = c.Decrypt(file.data(), static_cast<int>(file.size()), out.data(), static_cast<int>(out.size()));
  return n < 0 ? "refused " + std::to_string(n) : std::string(out.data());
}

TEST_F(PubSrlgen, ToolAndPythonWriteTheSameBytes) {
  // LF or CR LF in, CR LF out; blank lines dropped; GBK bytes kept.
  const std::string input =
      "TRADECOUNT=2\nTRADESERVER1=a,1,10.0.0.1,1,7001|b,2,10.0.0.2,1,7002\r\n\n"
      "TRADESERVER2=\xD6\xD0,1,trade.example,2,7003\nUPDATECOUNT=1\nUPDATE1=10.0.0.9,8000";
  const std::string text =
      "TRADECOUNT=2\r\nTRADESERVER1=a,1,10.0.0.1,1,7001|b,2,10.0.0.2,1,7002\r\n"
      "TRADESERVER2=\xD6\xD0,1,trade.example,2,7003\r\nUPDATECOUNT=1\r\nUPDATE1=10.0.0.9,8000\r\n";
  const std::string ours = Srlgen(input, "--key k3y!");
  const std::string theirs = PythonFile(text, "k3y!");
  if (theirs.empty() && !yz::test::UnderCi()) GTEST_SKIP() << "python3 not found";
  EXPECT_EQ(ours, theirs);

  CCrypt c;
  ASSERT_EQ(c.SetKey("k3y!", 4), 0);
  EXPECT_EQ(Decipher(c, ours), text);
  CCrypt builtIn;
  EXPECT_EQ(Decipher(builtIn, ours).rfind("refused", 0), 0u);
}

TEST_F(PubSrlgen, DefaultAndEnvironmentKeys) {
  const std::string text = "UPDATECOUNT=1\r\nUPDATE1=h,1\r\n";
  ::unsetenv("YZ_SRL_KEY");
  const std::string builtIn = Srlgen(text, "");
  CCrypt c;
  EXPECT_EQ(Decipher(c, builtIn), text);

  ::setenv("YZ_SRL_KEY", "site-key", 1);
  const std::string site = Srlgen(text, "");
  CCrypt fromEnvironment;
  ::unsetenv("YZ_SRL_KEY");
  EXPECT_NE(site, builtIn);
  EXPECT_EQ(Decipher(fromEnvironment, site), text);
  EXPECT_EQ(Decipher(c, site).rfind("refused", 0), 0u);
}

TEST_F(PubSrlgen, BadUseFails) {
  const std::string bin = std::string(YZ_BIN_DIR) + "/srlgen";
  EXPECT_NE(std::system((bin + " 2>/dev/null").c_str()), 0);
  EXPECT_NE(std::system((bin + " --key '' a b 2>/dev/null").c_str()), 0);
  EXPECT_NE(std::system((bin + " " + dir_ + "/missing " + dir_ + "/o 2>/dev/null").c_str()), 0);
}

}  // namespace
