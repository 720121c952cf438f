// Helpers of the updater tests: a scratch folder beside the test program, the
// log's lines read back, and UTF-16 <-> UTF-8 for messages and peers.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "peer_process.h"
#include "yz/platform/file.h"
#include "yz/platform/path.h"
#include "yz/platform/process.h"
#include "yz/platform/text.h"
#include "yz/platform/window.h"
#include "yz/upd/util.h"

namespace yz::test {

// The ending the test build gives its programs' file names.
#if defined(YZ_TEST_UNDER_WINE)
inline constexpr char16_t kExe[] = u".exe";
#else
inline constexpr char16_t kExe[] = u"";
#endif

inline std::string U8(std::u16string_view text) {
  auto s = yz::plat::utf16_to_utf8(text);
  return s ? *s : std::string("<bad utf-16>");
}
inline std::u16string U16(std::string_view utf8) {
  auto s = yz::plat::utf8_to_utf16(utf8);
  return s ? *s : std::u16string();
}

// A fresh folder beside the test program, removed with everything in it.
class ScratchFolder {
 public:
  ScratchFolder() {
    static std::atomic<int> counter{0};
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = "upd-";
    name += info ? info->name() : "x";
    name += "-" + std::to_string(yz::plat::current_process_id()) + "-" + std::to_string(counter++);
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    path_ = yz::plat::join(yz::plat::module_dir_u16(), U16(name));
    yz::plat::remove_tree(path_);
    yz::plat::create_dirs(path_);
  }
  ~ScratchFolder() { yz::upd::DeleteFolderTree(path_); }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::u16string& path() const { return path_; }
  std::u16string operator/(std::u16string_view name) const { return yz::plat::join(path_, name); }
  std::string u8() const { return U8(path_); }

  // Writes bytes to a file in the folder and returns its path.
  std::u16string Write(std::u16string_view name, std::string_view bytes) const {
    std::u16string full = *this / name;
    yz::plat::create_dirs(yz::plat::parent(full));
    yz::plat::write_file(full, bytes.data(), bytes.size());
    return full;
  }

 private:
  std::u16string path_;
};

inline std::string ReadBytes(std::u16string_view path) {
  std::vector<std::uint8_t> data;
  if (!yz::plat::read_file(path, data)) return {};
  return std::string(data.begin(), data.end());
}

// Every file and folder below a folder: relative path (with "/") -> bytes
// and last-write time, or "<folder>".
using Snapshot = std::map<std::string, std::string>;
inline void Walk(const std::u16string& folder, const std::string& rel, Snapshot& out) {
  std::vector<yz::plat::DirEntry16> entries;
  yz::plat::list_dir(folder, entries);
  for (const auto& e : entries) {
    const std::u16string path = folder + u"\\" + e.name;
    const std::string name = rel.empty() ? U8(e.name) : rel + "/" + U8(e.name);
    if (e.is_dir) {
      out[name] = "<folder>";
      Walk(path, name, out);
    } else {
      std::int64_t t = 0;
      yz::plat::get_mod_time(path, t);
      out[name] = ReadBytes(path) + "@" + std::to_string(t);
    }
  }
}
inline Snapshot Take(const std::u16string& folder) {
  Snapshot s;
  Walk(folder, "", s);
  return s;
}
// The entries that differ, one line each; empty when the two are alike.
inline std::string Diff(const Snapshot& a, const Snapshot& b) {
  std::string out;
  for (const auto& [k, v] : a) {
    auto it = b.find(k);
    if (it == b.end()) out += "only first: " + k + "\n";
    else if (it->second != v) out += "differs: " + k + " (" + v + " / " + it->second + ")\n";
  }
  for (const auto& [k, v] : b)
    if (!a.count(k)) out += "only second: " + k + "\n";
  return out;
}

// A 24-bit bottom-up .bmp of width x height, each pixel's 0x00RRGGBB from colour(x, y).
template <class F>
inline std::string Bmp(int width, int height, F colour) {
  const int row = (width * 3 + 3) & ~3;
  const std::uint32_t data = static_cast<std::uint32_t>(row * height);
  std::string out;
  auto u16 = [&](std::uint32_t v) { out += static_cast<char>(v & 0xFF), out += static_cast<char>(v >> 8 & 0xFF); };
  auto u32 = [&](std::uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
  out += "BM";
  u32(54 + data), u32(0), u32(54);
  u32(40), u32(static_cast<std::uint32_t>(width)), u32(static_cast<std::uint32_t>(height)), u16(1), u16(24), u32(0);
  u32(data), u32(2835), u32(2835), u32(0), u32(0);
  for (int y = height - 1; y >= 0; --y) {
    std::string line;
    for (int x = 0; x < width; ++x) {
      const std::uint32_t c = colour(x, y);
      line += static_cast<char>(c & 0xFF), line += static_cast<char>(c >> 8 & 0xFF), line += static_cast<char>(c >> 16);
    }
    line.resize(static_cast<std::size_t>(row), '\0');
    out += line;
  }
  return out;
}

// The bytes of a UTF-16LE text file: the byte-order mark, then the text.
inline std::string Utf16File(std::u16string_view text) {
  std::string out("\xFF\xFE", 2);
  yz::upd::AppendUtf16Le(out, text);
  return out;
}

// A UTF-16LE log file's text after its byte-order mark, split at "\r\n".
inline std::vector<std::u16string> LogLines(std::u16string_view path) {
  const std::string bytes = ReadBytes(path);
  std::u16string text;
  std::size_t at = bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
                           static_cast<unsigned char>(bytes[1]) == 0xFE
                       ? 2
                       : 0;
  for (; at + 1 < bytes.size(); at += 2)
    text += static_cast<char16_t>(static_cast<unsigned char>(bytes[at]) |
                                  static_cast<unsigned char>(bytes[at + 1]) << 8);
  std::vector<std::u16string> lines;
  std::size_t start = 0;
  for (std::size_t p; (p = text.find(u"\r\n", start)) != std::u16string::npos; start = p + 2)
    lines.push_back(text.substr(start, p - start));
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// True when some line holds every one of the parts.
inline bool HasLine(const std::vector<std::u16string>& lines,
                    std::initializer_list<std::u16string_view> parts) {
  for (const auto& line : lines) {
    bool all = true;
    for (auto part : parts) all = all && line.find(part) != std::u16string::npos;
    if (all) return true;
  }
  return false;
}

// Runs a shell command line (native tests only: sh, iconv and python3 are
// Linux programs) and returns what it printed, through the platform's
// process start.
inline bool RunCommand(const std::string& command, std::string* output = nullptr) {
#if !defined(YZ_TEST_UNDER_WINE)
  const RunResult r = RunProgram("/bin/sh", {"-c", command});
  if (output) *output = r.output;
  return r.ok();
#else
  (void)command;
  (void)output;
  return false;
#endif
}

inline bool HavePython() { return RunCommand("python3 -c 'import zlib' 2>/dev/null"); }

// Writes the main-program stand-in's control file in the folder: whole, then
// renamed over the old one, so the stand-in never reads half of it.  The
// stand-in reads the file every 20 ms, and Windows refuses to replace a file
// another process has open, so the rename is tried until it goes through.
inline void WriteMainProgramControl(const std::u16string& folder, const std::string& text) {
  const std::u16string temp = yz::plat::join(folder, u"main_program.tmp");
  const std::u16string control = yz::plat::join(folder, u"main_program.ctl");
  ASSERT_TRUE(yz::plat::write_file(temp, text.data(), text.size()));
  EXPECT_TRUE(WaitUntil([&] { return yz::plat::move_file(temp, control, true); }))
      << "the stand-in's control file could not be replaced";
}

// Windows need a display driver: under wine a display (xvfb-run) or the null
// graphics driver; natively the layer's own registry always works.  The one
// probe of the tests that make windows.
inline bool WindowsAvailable() {
  static const bool ok = [] {
    yz::plat::Window probe;
    return probe.create(u"YZ_Test_Probe", u"probe", nullptr);
  }();
  return ok;
}

}  // namespace yz::test
