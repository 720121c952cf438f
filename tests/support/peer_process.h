// Test helpers on the platform's processes, files and temp folders: real
// peer programs (danted, tinyproxy, python3, openssl) and helper runs of a
// test binary, each started as a child of the test with an argument list (no
// shell), and stopped when its object goes.
//
// Ports come from the OS: a listener binds port 0 and the port it got is read
// back (peer_echo.h).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <yz/platform/file.h>
#include <yz/platform/path.h>
#include <yz/platform/process.h>
#include <yz/platform/temp_dir.h>

#include "peer_echo.h"
#include "yz_test.h"

namespace yz::test {

// How long a peer program gets to come up (before scaling).
constexpr int kPeerStartMs = 6 * kWaitMs;

// The full path of a program on PATH (or in the usual sbin folders), else empty.
inline std::string FindProgram(const std::string& name) {
  // The PATH list separator follows the path separator: ';' where '\' is native.
  const char list_sep = plat::kPathSep == '\\' ? ';' : ':';
  const char* env = std::getenv("PATH");
  std::string path = env != nullptr ? env : "";
  if (list_sep == ':') path += ":/usr/sbin:/usr/local/sbin:/sbin";
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(list_sep, start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    if (!dir.empty()) {
      for (const char* ext : {"", ".exe"}) {
        std::string full = dir + plat::kPathSep + name + ext;
        if (plat::is_regular_file(full)) return full;
      }
    }
    start = end + 1;
  }
  return {};
}

// A new folder in the temp folder, removed with everything in it at the end.
class TempFolder {
 public:
  explicit TempFolder(std::string_view prefix = "yz-test-") : path_(plat::create_temp_dir(prefix)) {}
  ~TempFolder() {
    if (!path_.empty()) plat::remove_tree(path_);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  // The path of `name` in the folder.
  std::string File(const std::string& name) const { return path_ + plat::kPathSep + name; }
  // Writes a file in the folder and returns its path.
  std::string Write(const std::string& name, std::string_view text) const {
    std::string full = File(name);
    plat::write_file(full, text.data(), text.size());
    return full;
  }
  // A file's bytes; empty when it cannot be read.
  std::string Read(const std::string& name) const { return ReadText(File(name)); }

  static std::string ReadText(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    if (!plat::read_file(path, bytes)) return {};
    return std::string(bytes.begin(), bytes.end());
  }

 private:
  std::string path_;
};

// A peer program run in the foreground for the life of the object, its
// stdout and stderr in one log file.  Linux: the peer leads its own process
// group, so the workers it starts end with it.
class PeerProcess {
 public:
  PeerProcess() = default;
  ~PeerProcess() { Stop(); }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  // argv[0] is the program's path.
  bool Start(const std::vector<std::string>& argv, const std::string& log_path,
             const std::string& working_dir = {}) {
    if (argv.empty()) return false;
    plat::ProcessOptions o;
    o.out = plat::StdStream::File(log_path);
    o.err = plat::StdStream::File(log_path);
    o.own_group = true;
    o.no_window = true;
    o.working_dir = working_dir;
    return process_.start(argv[0], std::vector<std::string>(argv.begin() + 1, argv.end()), o);
  }

  // Waits for the peer to accept on 127.0.0.1:port; false when it exited
  // first or never came up.  A program that starts up may take much longer
  // than a state change inside the test on a loaded machine: it gets
  // kPeerStartMs, and a peer that died is seen at once.
  bool WaitAccepting(uint16_t port, int base_ms = kPeerStartMs) {
    bool up = false;
    WaitUntil([&] { return !Running() || (up = AcceptsOn(port)); }, base_ms);
    return up;
  }

  bool Running() { return process_.running(); }
  plat::Process& process() { return process_; }

  void Stop() {
    if (!process_.valid()) return;
    process_.kill();
    process_.wait(Scaled(kWaitMs));
    process_.release();
  }

 private:
  plat::Process process_;
};

// What a program that was run to its end printed, and how it ended.
struct RunResult {
  bool started = false;
  bool ended = false;            // false: killed at the deadline
  uint32_t exit_code = 0xFFFFFFFFu;
  std::string output;            // stdout and stderr together
  bool ok() const { return started && ended && exit_code == 0; }
};

// Runs `program` with `args` to its end (killed after the scaled deadline),
// collecting its output in a temp file.
inline RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                            const std::string& working_dir = {}, int base_ms = 60000) {
  RunResult r;
  TempFolder folder("yz-run-");
  if (!folder.ok()) return r;
  const std::string log = folder.File("output.txt");
  plat::ProcessOptions o;
  o.out = plat::StdStream::File(log);
  o.err = plat::StdStream::File(log);
  o.no_window = true;
  o.working_dir = working_dir;
  plat::Process p;
  if (!p.start(program, args, o)) return r;
  r.started = true;
  r.ended = p.wait(Scaled(base_ms));
  if (!r.ended) {
    p.kill();
    p.wait(Scaled(kWaitMs));
  }
  r.exit_code = p.exit_code().value_or(0xFFFFFFFFu);
  r.output = TempFolder::ReadText(log);
  return r;
}

// The path of a python3 that runs and can import `modules` ("zlib, ssl"),
// or empty.
inline std::string FindPython(const std::string& modules = {}) {
  std::string python = FindProgram("python3");
  if (python.empty()) return {};
  const std::string code = modules.empty() ? "pass" : "import " + modules;
  return RunProgram(python, {"-c", code}).ok() ? python : std::string();
}

}  // namespace yz::test
