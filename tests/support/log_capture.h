// Reading what the log stand-ins (YZTradeMng, YZTradeUtil) write.
//
// Both libraries read YZ_LOG_CAPTURE, YZ_LOG_DIR and YZ_LOG_LEVEL from the
// environment on every call, so a test may switch them at any time; an empty
// value counts as unset. Every entry of every level is appended to the
// capture file as one line "<library> <LEVEL> <text>", e.g.
// "YZTradeUtil INFO CYZCTP::Connect ...". The variable is inherited, so a
// helper process started inside the scope writes to the same file.
//
//   yz::test::LogCapture capture;            // YZ_LOG_CAPTURE -> a temp file
//   LogInfo("CYZTradeComm::Connect %d", 5);
//   EXPECT_EQ(capture.Texts("YZTradeMng", "INFO"),
//             std::vector<std::string>{"CYZTradeComm::Connect 5"});
//
// Header-only; uses the C++ standard library alone (no platform layer, so
// programs that only link a stand-in can use it). Not thread-safe itself:
// create and read captures from the test's main thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace yz::test {

// Sets (or, with an empty value, clears) an environment variable of this
// process; children started later inherit it.
inline void SetEnv(const std::string& name, const std::string& value) {
  // putenv keeps the pointer on some C libraries: each buffer lives until a
  // later call for the same name has replaced it.
  static std::map<std::string, std::unique_ptr<char[]>> storage;
  const std::string entry = name + "=" + value;
  auto buffer = std::make_unique<char[]>(entry.size() + 1);
  entry.copy(buffer.get(), entry.size());
  buffer[entry.size()] = '\0';
  putenv(buffer.get());
  storage[name] = std::move(buffer);
  if (value.empty()) {
    // "NAME=" removes the variable on the Windows runtime; glibc keeps it as
    // an empty value and removes it on a bare "NAME" instead.
    const char* left = std::getenv(name.c_str());
    if (left != nullptr) {
      auto bare = std::make_unique<char[]>(name.size() + 1);
      name.copy(bare.get(), name.size());
      bare[name.size()] = '\0';
      putenv(bare.get());
      storage[name] = std::move(bare);
    }
  }
}

inline std::string GetEnv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  return v != nullptr ? std::string(v) : std::string();
}

// Sets a variable for a scope and puts the old value back afterwards.
class ScopedEnv {
public:
  ScopedEnv(std::string name, const std::string& value)
      : name_(std::move(name)), old_(GetEnv(name_)) {
    SetEnv(name_, value);
  }
  ~ScopedEnv() { SetEnv(name_, old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
  std::string name_;
  std::string old_;
};

// A fresh path in the temp folder, unique to this process and call.
inline std::filesystem::path UniqueTempPath(std::string_view stem) {
  static std::atomic<unsigned> counter{0};
  static const unsigned long long salt =
      (static_cast<unsigned long long>(std::random_device{}()) << 20) ^
      static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
  return std::filesystem::temp_directory_path() /
         (std::string(stem) + "-" + std::to_string(salt) + "-" + std::to_string(++counter));
}

// The lines of a file without their line ends; none when it does not exist.
inline std::vector<std::string> ReadLines(const std::filesystem::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// A folder in the temp folder, removed with everything in it at scope end.
class TempDir {
public:
  explicit TempDir(std::string_view stem = "yz-test") : path_(UniqueTempPath(stem)) {
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

private:
  std::filesystem::path path_;
};

// Points YZ_LOG_CAPTURE at a new temp file for its scope; the old value is
// put back and the file removed at the end.
class LogCapture {
public:
  LogCapture() : path_(UniqueTempPath("yz-log-capture")), env_("YZ_LOG_CAPTURE", path_.string()) {}
  ~LogCapture() {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Every captured line, "<library> <LEVEL> <text>".
  std::vector<std::string> Lines() const { return ReadLines(path_); }

  // The texts of the lines of one library and level, in order.
  std::vector<std::string> Texts(std::string_view library, std::string_view level) const {
    const std::string prefix = std::string(library) + " " + std::string(level) + " ";
    std::vector<std::string> texts;
    for (const std::string& line : Lines())
      if (line.compare(0, prefix.size(), prefix) == 0) texts.push_back(line.substr(prefix.size()));
    return texts;
  }

  // Forgets what was captured so far.
  void Clear() const {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }

private:
  std::filesystem::path path_;
  ScopedEnv env_;
};

}  // namespace yz::test
