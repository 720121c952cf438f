// Runs a real peer program (openssl, base64, md5sum, python3) natively from a
// test: the command is split into arguments by the Windows command-line
// rules (no shell), the input goes in through a temporary file on stdin and
// stdout comes back through another.  These programs exist only natively.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include <yz/platform/process.h>

#include "peer_process.h"
#include "yz_test.h"

namespace peer {

struct Result {
  int status = -1;  // the exit code; -1 when it could not be started or did not end
  std::string out;  // everything the command wrote to stdout
};

// Runs `command` with `input` on stdin; stderr is discarded.
inline Result Run(const std::string& command, std::string_view input = {}) {
  Result r;
  auto argv = yz::plat::split_command_line(command);
  if (!argv || argv->empty()) return r;
  const std::string program = yz::test::FindProgram((*argv)[0]);
  if (program.empty()) return r;
  yz::test::TempFolder folder("yz-cipher-peer-");
  yz::plat::ProcessOptions o;
  o.in = yz::plat::StdStream::File(folder.Write("in.bin", input));
  o.out = yz::plat::StdStream::File(folder.File("out.bin"));
  o.err = yz::plat::StdStream::Null();
  yz::plat::Process p;
  if (!p.start(program, std::vector<std::string>(argv->begin() + 1, argv->end()), o)) return r;
  if (!p.wait(yz::test::Scaled(60000))) {
    p.kill();
    p.wait(yz::test::Scaled(yz::test::kWaitMs));
    return r;
  }
  r.status = static_cast<int>(p.exit_code().value_or(0xFFFFFFFFu));
  r.out = folder.Read("out.bin");
  return r;
}

// True when the probe command runs and exits 0.
inline bool Available(const std::string& probe) { return Run(probe).status == 0; }

// Hex digits with nothing between them, the form openssl's -K takes and
// md5sum prints.
inline std::string HexDigits(std::string_view bytes) {
  std::string s;
  for (char c : yz::test::Hex(bytes))
    if (c != ' ') s += c;
  return s;
}

}  // namespace peer

// A missing peer fails the test under CI=true and skips it elsewhere.
#define REQUIRE_PEER(probe, what) YZ_REQUIRE_PEER(peer::Available(probe), (what))
