// Windows only (wine inside a virtual X display): the progress window on the
// screen with a skin, its texts and bar read back from the controls, and a
// screenshot of the whole screen (ImageMagick's import, started as a Unix
// program, which wine runs directly) kept in <build>/test-output/progress_window.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "upd_test.h"
#include "yz/platform/dialog.h"
#include "yz/platform/file.h"
#include "yz/platform/path.h"
#include "yz/platform/process.h"
#include "yz/upd/progress_dlg.h"
#include "yz/upd/status.h"
#include "yz_test.h"
#include "yz_test_paths.h"

using namespace yz::upd;
namespace plat = yz::plat;

namespace {

constexpr std::uint32_t kLeft = 0x2050D0;   // the skin's left half
constexpr std::uint32_t kRight = 0xE07010;  // and its right half

std::string SkinBmp(int width, int height) {
  return yz::test::Bmp(width, height, [width](int x, int) { return x < width / 2 ? kLeft : kRight; });
}

struct Picture {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
  std::uint32_t At(int x, int y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3;
    return static_cast<std::uint32_t>(rgb[i]) << 16 | static_cast<std::uint32_t>(rgb[i + 1]) << 8 | rgb[i + 2];
  }
};

bool ReadPpm(const std::string& path, Picture& p) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  in >> magic;
  if (magic != "P6") return false;
  int values[3] = {};
  for (int& v : values) {
    in >> std::ws;
    while (in.peek() == '#') {
      std::string comment;
      std::getline(in, comment);
      in >> std::ws;
    }
    in >> v;
  }
  in.get();
  if (values[2] != 255 || values[0] <= 0 || values[1] <= 0) return false;
  p.width = values[0];
  p.height = values[1];
  p.rgb.resize(static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height) * 3);
  in.read(reinterpret_cast<char*>(p.rgb.data()), static_cast<std::streamsize>(p.rgb.size()));
  return in.gcount() == static_cast<std::streamsize>(p.rgb.size());
}

bool Near(std::uint32_t a, std::uint32_t b) {
  for (int shift : {0, 8, 16}) {
    const int x = static_cast<int>(a >> shift & 0xFF), y = static_cast<int>(b >> shift & 0xFF);
    if (x - y > 8 || y - x > 8) return false;
  }
  return true;
}

// The share of a rectangle's pixels that show colour.
double Share(const Picture& p, const plat::Rect& r, std::uint32_t colour) {
  int hits = 0, all = 0;
  for (int y = std::max(0, r.top); y < std::min(p.height, r.bottom); ++y)
    for (int x = std::max(0, r.left); x < std::min(p.width, r.right); ++x, ++all)
      if (Near(p.At(x, y), colour)) ++hits;
  return all ? static_cast<double>(hits) / all : 0.0;
}

// Runs a Unix command line (wine starts Unix programs without a handle), then
// waits for the file it finishes with.
bool RunUnix(const std::string& command, const std::string& done) {
  std::u16string line = u"Z:\\bin\\sh -c \"";
  for (char c : command) line += static_cast<char16_t>(c);
  line += u"\"";
  plat::Process sh;
  if (!sh.start_with_line(u"Z:\\bin\\sh", line)) return false;
  sh.release();
  return yz::test::WaitUntil([&] { return std::filesystem::exists(done); }, 30000);
}

void PumpFor(int ms) {
  const auto start = yz::test::Clock::now();
  while (yz::test::MsSince(start) < ms) {
    plat::wait_message(20);
    plat::pump_dialog_messages();
  }
}

TEST(ProgressWindowScreen, SkinOverTheClientAreaAndUnderTheLinks) {
  YZ_REQUIRE_PEER(yz::test::WindowsAvailable(), "a window driver (wine: run inside xvfb-run)");
  YZ_REQUIRE_PEER(std::filesystem::exists("Z:\\usr\\bin\\import") && std::filesystem::exists("Z:\\usr\\bin\\convert"),
                  "imagemagick (import, convert)");
  const std::string unixOut = yz::test::BinDir() + "/../test-output/progress_window";
  std::filesystem::create_directories(unixOut);
  for (const char* f : {"screen.png", "screen.ppm"}) std::filesystem::remove(unixOut + "/" + f);
  yz::test::ScratchFolder scratch;
  struct Back {
    std::filesystem::path to = std::filesystem::current_path();
    ~Back() { std::filesystem::current_path(to); }
  } back;
  std::filesystem::current_path(std::filesystem::path(scratch.path()));

  // The client's size first, then a skin twice as large, split in two colours:
  // stretched, the window's right half is kRight; unscaled, the close link at
  // the right edge gets the skin's left half.
  int cw = 0, ch = 0;
  {
    CYzProgressDlg probe;
    ASSERT_TRUE(probe.Prepare(0));
    const plat::Rect c = plat::client_rect(probe.Window());
    cw = c.width();
    ch = c.height();
  }
  ASSERT_GT(cw, 100);
  ASSERT_GT(ch, 100);
  scratch.Write(u"yzupdate.bmp", SkinBmp(2 * cw, 2 * ch));

  CYzProgressDlg dlg;
  ASSERT_TRUE(dlg.Prepare(0));
  ASSERT_TRUE(dlg.HasSkin());
  SetProgress(8, 3, u"下载文件", u"正在下载");
  dlg.OnTick();
  dlg.ShowCloseLink(true);
  dlg.Show(true);
  dlg.BringToFront();
  PumpFor(500);
  plat::redraw_now(dlg.Window());
  PumpFor(300);

  // What the controls hold.
  EXPECT_EQ(plat::window_text(dlg.Window()), u"下载文件");
  EXPECT_EQ(plat::window_text(dlg.StatusLink().Window()).rfind(u"正在下载", 0), 0u);
  EXPECT_EQ(plat::window_text(dlg.PercentLink().Window()), u"37%");
  EXPECT_EQ(plat::progress_pos(dlg.ProgressBar()), 37);
  EXPECT_TRUE(dlg.IsVisible());

  const std::string png = unixOut + "/screen.png", ppm = unixOut + "/screen.ppm";
  ASSERT_TRUE(RunUnix("/usr/bin/import -window root '" + png + "' && /usr/bin/convert '" + png + "' 'ppm:" + ppm +
                          ".tmp' && mv '" + ppm + ".tmp' '" + ppm + "'",
                      ppm))
      << "import -window root (imagemagick) inside the virtual display";
  Picture shot;
  ASSERT_TRUE(ReadPpm(ppm, shot));

  const plat::Rect win = plat::window_rect(dlg.Window());
  ASSERT_EQ(win.width(), cw);  // no frame: the window is its client area
  // The stretched skin: left and right quarters of the upper half.
  const plat::Rect left{win.left + 4, win.top + 4, win.left + cw / 4, win.top + ch / 2};
  const plat::Rect right{win.left + 3 * cw / 4, win.top + 4, win.right - 4, win.top + ch / 2};
  EXPECT_GT(Share(shot, left, kLeft), 0.95);
  EXPECT_GT(Share(shot, right, kRight), 0.95);
  // Under the links the skin's pixels at their own place, unscaled.
  const plat::Rect close = plat::window_rect(dlg.CloseLink().Window());
  const plat::Rect status = plat::window_rect(dlg.StatusLink().Window());
  const plat::Rect aboveClose{close.left, close.top - 6, close.right, close.top - 2};
  EXPECT_GT(Share(shot, close, kLeft), 0.4);
  EXPECT_LT(Share(shot, close, kRight), 0.05);
  EXPECT_GT(Share(shot, aboveClose, kRight), 0.9);
  EXPECT_GT(Share(shot, status, kLeft), 0.4);
  std::ofstream(unixOut + "/regions.txt")
      << "window " << win.left << "," << win.top << "," << win.right << "," << win.bottom << "\nclose " << close.left
      << "," << close.top << "," << close.right << "," << close.bottom << "\nstatus " << status.left << ","
      << status.top << "," << status.right << "," << status.bottom << "\n";
  dlg.Destroy();
  SetProgress(0, 0, u"", u"");
}

}  // namespace
