// srl.yz files from the srlgen tool and from python3 (zlib's CRC-32 through
// binascii, the transform written out from the file form) must be the same
// bytes, and CCrypt must decipher them.  Native only: both are programs.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <YZTradePub.h>

#include "log_capture.h"
#include "peer_process.h"
#include "yz_test.h"
#include "yz_test_paths.h"

namespace {

// Each test writes its inputs and reads both programs' outputs in one temporary folder.
class PubSrlgen : public ::testing::Test {
 protected:
  // Every helper writes into dir_, so a folder that failed to appear stops the test first.
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }

  // python3 writes the file for text under key, straight from the form.
  std::string PythonFile(const std::string& text, const std::string& key) {
    // Without python3 this returns an empty file, which lets the caller skip outside CI; under CI
    // it is a failure.
    const std::string python = yz::test::FindProgram("python3");
    if (python.empty()) {
      if (yz::test::UnderCi()) ADD_FAILURE() << "python3 missing under CI";
      return {};
    }
    // Text and key pass through files read with 'rb', so their bytes reach the script unchanged by
    // any argv encoding.
    dir_.Write("text.bin", text);
    dir_.Write("key.bin", key);
    // The script writes "YZSL", a little-endian 16-bit version 1, 32-bit length and 32-bit CRC-32
    // of the text, then each text byte XORed with key[i % len] and the low 8 bits of i.
    const std::string script = dir_.Write("make.py",
              "import binascii, os, struct, sys\n"
              "d = sys.argv[1]\n"
              "t = open(os.path.join(d, 'text.bin'), 'rb').read()\n"
              "k = open(os.path.join(d, 'key.bin'), 'rb').read()\n"
              "body = bytes(b ^ k[i % len(k)] ^ (i & 0xFF) for i, b in enumerate(t))\n"
              "head = b'YZSL' + struct.pack('<HII', 1, len(t), binascii.crc32(t) & 0xFFFFFFFF)\n"
              "open(os.path.join(d, 'py.yz'), 'wb').write(head + body)\n");
    const auto run = yz::test::RunProgram(python, {script, dir_.path()});
    EXPECT_TRUE(run.ok()) << run.output;
    return dir_.Read("py.yz");
  }

  static std::string Tool() { return yz::test::BinDir() + "/srlgen"; }

  // Options come first, then the input list and the output path; srl.yz is overwritten on each
  // call.
  std::string Srlgen(const std::string& input, std::vector<std::string> args) {
    args.push_back(dir_.Write("list.txt", input));
    args.push_back(dir_.File("srl.yz"));
    const auto run = yz::test::RunProgram(Tool(), args);
    EXPECT_TRUE(run.ok()) << run.output;
    return dir_.Read("srl.yz");
  }

  yz::test::TempFolder dir_;
};

std::string Decipher(CCrypt& c, const std::string& file) {
  std::vector<char> out(file.size() + 100, '\0');
  const int n = c.Decrypt(file.data(), static_cast<int>(file.size()), out.data(), static_cast<int>(out.size()));
  // A negative result becomes "refused <n>", which tests match by prefix; otherwise the text runs
  // to the first NUL, which the 100 spare bytes leave room for.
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
  const std::string ours = Srlgen(input, {"--key", "k3y!"});
  const std::string theirs = PythonFile(text, "k3y!");
  // The skip comes after srlgen has run, so a tool failure is still reported when python3 is
  // absent.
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
  // With the variable empty, the tool and a new CCrypt both use the built-in key.
  yz::test::ScopedEnv no_key("YZ_SRL_KEY", "");
  const std::string builtIn = Srlgen(text, {});
  CCrypt c;
  EXPECT_EQ(Decipher(c, builtIn), text);

  std::string site;
  std::unique_ptr<CCrypt> from_environment;
  {
    yz::test::ScopedEnv key("YZ_SRL_KEY", "site-key");
    site = Srlgen(text, {});
    // This object keeps the site key after the variable is restored, while c, made earlier, keeps
    // the built-in key and must refuse site.
    from_environment = std::make_unique<CCrypt>();  // takes the key when made
  }
  CCrypt& fromEnvironment = *from_environment;
  EXPECT_NE(site, builtIn);
  EXPECT_EQ(Decipher(fromEnvironment, site), text);
  EXPECT_EQ(Decipher(c, site).rfind("refused", 0), 0u);
}

TEST_F(PubSrlgen, BadUseFails) {
  // No arguments, an empty key, and an input file that does not exist.
  const std::vector<std::string> cases[] = {
      {},
      {"--key", "", "a", "b"},
      {dir_.File("missing"), dir_.File("o")},
  };
  for (const auto& args : cases) {
    const auto run = yz::test::RunProgram(Tool(), args);
    // started and ended show the nonzero exit comes from the tool itself, not from a failed launch
    // or a wait that ran out.
    EXPECT_TRUE(run.started);
    EXPECT_TRUE(run.ended);
    EXPECT_NE(run.exit_code, 0u) << run.output;
  }
}

}  // namespace
