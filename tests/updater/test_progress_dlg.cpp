// The progress window, its link controls and the wait window, through the
// platform's dialogs: natively the headless forms, under wine real windows
// (the program is labelled "display").  The templates are read back as the
// program carries them (wine: its RT_DIALOG resources, made by windres from
// updater/res/YZMain.rc).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <filesystem>
#include <string>
#include <vector>

#include "upd_test.h"
#include "yz/platform/dialog.h"
#include "yz/platform/file.h"
#include "yz/platform/path.h"
#include "yz/platform/process.h"
#include "yz/platform/text.h"
#include "yz/platform/window.h"
#include "yz/upd/app.h"
#include "yz/upd/config.h"
#include "yz/upd/progress_dlg.h"
#include "yz/upd/resources.h"
#include "yz/upd/static_link.h"
#include "yz/upd/status.h"
#include "yz/upd/wait_dlg.h"
#include "yz_test.h"

using namespace yz::upd;
namespace plat = yz::plat;
using yz::test::Bmp;
using yz::test::ScratchFolder;
using yz::test::U16;
using yz::test::U8;

namespace {

// Runs the test in a scratch folder of its own: the skin "yzupdate.bmp" is
// read from the current folder.
class InFolder {
 public:
  // scratch_ is declared first, so it exists before the body moves the current folder into it.
  // before_ has already recorded the old folder by then.
  InFolder() : before_(std::filesystem::current_path()) { std::filesystem::current_path(std::filesystem::path(scratch_.path())); }
  // The body restores the old folder before scratch_ is destroyed, so the scratch folder is no
  // longer current when it goes.
  ~InFolder() { std::filesystem::current_path(before_); }
  const ScratchFolder& scratch() const { return scratch_; }

 private:
  ScratchFolder scratch_;
  std::filesystem::path before_;
};

// One recorded message-box request: the owner, text, caption and style flags.
struct Box {
  plat::WindowId owner;
  std::u16string text, caption;
  std::uint32_t flags;
};

class UpdDialogs : public ::testing::Test {
 protected:
  // Each UpdDialogs test needs a window driver. The hooks turn message boxes and shell opens into
  // recorders that return answer_ and shellAnswer_ instead of showing or opening anything.
  void SetUp() override {
    YZ_REQUIRE_PEER(yz::test::WindowsAvailable(), "a window driver (wine: run inside xvfb-run)");
    GetUpdateConfig().quiet = false;
    plat::set_message_box_hook([this](plat::WindowId owner, std::u16string_view text, std::u16string_view caption,
                                      std::uint32_t flags) {
      boxes_.push_back(Box{owner, std::u16string(text), std::u16string(caption), flags});
      return answer_;
    });
    plat::set_shell_open_hook([this](std::u16string_view target) {
      opened_.emplace_back(target);
      return shellAnswer_;
    });
    // The parent keeps every message at or above wm_user in posted_ and answers 0. Lower messages
    // return no value, so they get the default handling.
    ASSERT_TRUE(parent_.create(u"YZ_Test_Progress_Parent", u"parent", [this](const plat::WindowMessage& m) {
      if (m.message < plat::wm_user) return std::optional<std::int64_t>();
      posted_.push_back(m);
      return std::optional<std::int64_t>(0);
    }));
  }
  // Clears both hooks and resets quiet and the process-wide progress record, so the next test
  // starts from the same state.
  void TearDown() override {
    plat::set_message_box_hook(nullptr);
    plat::set_shell_open_hook(nullptr);
    GetUpdateConfig().quiet = false;
    SetProgress(0, 0, u"", u"");
  }
  // Dispatches what is waiting (messages the calls above posted).
  static void Pump() {
    // Runs at most 20 rounds, stopping early when a round dispatches nothing, so a message whose
    // handler posts another is still delivered.
    for (int i = 0; i < 20 && plat::pump_dialog_messages() > 0; ++i) {
    }
  }
  // A press then a release make one click. Pump then delivers whatever the click posted to the
  // parent.
  static void Click(plat::WindowId control) {
    plat::send_window_message(control, plat::wm_lbuttondown, 1, 0);
    plat::send_window_message(control, plat::wm_lbuttonup, 0, 0);
    Pump();
  }
  // Counts the WM_DOWNLOAD_RESULT messages the parent received with this wparam and lparam 0.
  int Results(std::uint64_t code) const {
    int n = 0;
    for (const auto& m : posted_)
      if (m.message == WM_DOWNLOAD_RESULT && m.wparam == code && m.lparam == 0) ++n;
    return n;
  }

  // Declared first, so the current folder is the scratch folder before the parent window is made,
  // and is restored only after every other member is gone.
  InFolder folder_;
  plat::Window parent_;
  std::vector<plat::WindowMessage> posted_;
  std::vector<Box> boxes_;
  std::vector<std::u16string> opened_;
  int answer_ = plat::idno;
  // In these tests the value 2 counts as a failed open, while 42 and 33 count as success.
  std::intptr_t shellAnswer_ = 2;
};

// The colour every link starts with, for its current, unvisited and visited states.
constexpr COLORREF kGrey = 0x00C0C0C0;

// ---- the progress window --------------------------------------------------------

TEST_F(UpdDialogs, PrepareMakesTheHiddenWindowWithItsControls) {
  CYzProgressDlg dlg;
  // Prepare creates the window hidden, with parent_ as its parent and the app-window extended
  // style.
  ASSERT_TRUE(dlg.Prepare(parent_.id()));
  const plat::WindowId w = dlg.Window();
  ASSERT_NE(w, 0u);
  EXPECT_FALSE(dlg.IsVisible());
  EXPECT_EQ(plat::parent_window(w), parent_.id());
  EXPECT_NE(plat::window_ex_style(w) & plat::ws_ex_appwindow, 0u);
  EXPECT_EQ(plat::window_text(dlg.StatusLink().Window()), u"准备升级...");
  EXPECT_EQ(plat::window_text(dlg.PercentLink().Window()), u"");
  EXPECT_EQ(plat::window_text(dlg.CloseLink().Window()), u"关闭");
  // The bar: 0..100 at 0, hidden for good; the close link hidden until asked for.
  EXPECT_EQ(plat::progress_range(dlg.ProgressBar()), std::make_pair(0, 100));
  EXPECT_EQ(plat::progress_pos(dlg.ProgressBar()), 0);
  EXPECT_FALSE(plat::has_visible_style(dlg.ProgressBar()));
  EXPECT_FALSE(plat::has_visible_style(dlg.CloseLink().Window()));
  EXPECT_TRUE(plat::has_visible_style(dlg.StatusLink().Window()));
  EXPECT_FALSE(dlg.HasSkin());
  // Status and percent are plain text, and only the close link acts as a link. All three share the
  // grey colours and the font checked below.
  struct Row {
    CStaticLink* link;
    bool plain;
  } rows[] = {{&dlg.StatusLink(), true}, {&dlg.PercentLink(), true}, {&dlg.CloseLink(), false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(plat::control_id(r.link->Window()));
    EXPECT_EQ(r.link->IsPlain(), r.plain);
    EXPECT_EQ(r.link->CurrentColor(), kGrey);
    EXPECT_EQ(r.link->UnvisitedColor(), kGrey);
    EXPECT_EQ(r.link->VisitedColor(), kGrey);
    const plat::FontDesc f = plat::window_font(r.link->Window());
    EXPECT_EQ(U8(f.face), "simsun");
    // A negative height asks for a 12-pixel character height, the usual GDI meaning.
    EXPECT_EQ(f.height, -12);
    EXPECT_EQ(f.width, 0);
    EXPECT_EQ(f.weight, 100);
    EXPECT_FALSE(f.italic || f.underline || f.strike_out);
    EXPECT_EQ(f.quality, 2);  // proof quality
  }
  // A second Prepare keeps the window.
  ASSERT_TRUE(dlg.Prepare(parent_.id()));
  EXPECT_EQ(dlg.Window(), w);
  // ShowCloseLink changes only the close link's visible style.
  dlg.ShowCloseLink(true);
  EXPECT_TRUE(plat::has_visible_style(dlg.CloseLink().Window()));
  dlg.ShowCloseLink(false);
  EXPECT_FALSE(plat::has_visible_style(dlg.CloseLink().Window()));
  // In front once, without staying on top.
  plat::set_topmost(w, true);
  EXPECT_NE(plat::window_ex_style(w) & plat::ws_ex_topmost, 0u);
  dlg.BringToFront();
#if !defined(YZ_TEST_UNDER_WINE)
  // (wine keeps the topmost mark of a window after HWND_NOTOPMOST)
  EXPECT_EQ(plat::window_ex_style(w) & plat::ws_ex_topmost, 0u);
#endif
  // BringToFront does not show a window that was hidden.
  EXPECT_FALSE(dlg.IsVisible());
  dlg.Show(true);
  EXPECT_TRUE(dlg.IsVisible());
  dlg.Show(false);
  EXPECT_FALSE(dlg.IsVisible());
}

TEST_F(UpdDialogs, ShowPercentTable) {
  CYzProgressDlg dlg;
  dlg.ShowPercent(8, 3);  // no window yet: nothing happens
  ASSERT_TRUE(dlg.Prepare(parent_.id()));
  const plat::WindowId percent = dlg.PercentLink().Window();
  // Each row calls ShowPercent(total, current) and gives the percent link's visibility, the bar
  // position and the text. A -1 in either value hides the link and resets the bar and text to 0.
  // Otherwise the percent is current × 100 / total on unsigned 64-bit values: 3 × 100 / 8 = 37,
  // and 16 × 100 / 8 = 200 with the bar held at 100. A current of -2 reads as 4294967294, giving
  // 429496729400. A zero total gives 0.
  struct Row {
    std::int32_t total, current;
    bool shown;
    int bar;
    const char* text;
  } rows[] = {
      {-1, -1, false, 0, "0%"},             // the server initialising
      {8, 3, true, 37, "37%"},
      {-1, -1, false, 0, "0%"},             // hidden again although the window is hidden
      {8, 16, true, 100, "200%"},           // above 100: the bar stays at its end
      {0, 0, true, 0, "0%"},
      {-1, 5, false, 0, "0%"},
      {7, -1, false, 0, "0%"},
      {100000000, 50000000, true, 50, "50%"},  // past 2^32 / 100 in the product
      {2147483647, 2147483647, true, 100, "100%"},
      {1, -2, true, 100, "429496729400%"},   // both unsigned: 4294967294 x 100
      {3, 1, true, 33, "33%"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.total) + " " + std::to_string(r.current));
    dlg.ShowPercent(r.total, r.current);
    EXPECT_EQ(plat::has_visible_style(percent), r.shown);
    EXPECT_EQ(plat::progress_pos(dlg.ProgressBar()), r.bar);
    EXPECT_EQ(U8(plat::window_text(percent)), r.text);
  }
  EXPECT_FALSE(dlg.IsVisible());
  // The bar only follows the percentage: it stays hidden.
  EXPECT_FALSE(plat::has_visible_style(dlg.ProgressBar()));
  // Below 2^31 the text is "%d%%" of the percentage.
  for (std::uint64_t v : {0ull, 1ull, 37ull, 100ull, 12345ull, 2147483647ull}) {
    char text[32];
    std::snprintf(text, sizeof text, "%d%%", static_cast<int>(v));
    EXPECT_EQ(U8(CYzProgressDlg::PercentText(v)), text);
  }
}

TEST_F(UpdDialogs, TicksShowTheStatusWithTheDotCycle) {
  CYzProgressDlg dlg;
  ASSERT_TRUE(dlg.Prepare(parent_.id()));
  // SetProgress stores total, current, the title and a printf-style status with its arguments in
  // the process-wide record. Here 8 and 3 give 37%.
  SetProgress(8, 3, u"下载文件", u"正在下载 %s", u"a.dll");
  const std::u16string text = u"正在下载 a.dll";
  const plat::WindowId status = dlg.StatusLink().Window();
  // The counter is the process's: tick until it shows no dot.
  for (int i = 0; i < 6 && plat::window_text(status) != text; ++i) dlg.OnTick();
  ASSERT_EQ(plat::window_text(status), text);
  // Six ticks make one cycle: one to five dots, then none.
  const char* dots[] = {".", "..", "...", "....", ".....", ""};
  for (const char* d : dots) {
    dlg.OnTick();
    EXPECT_EQ(U8(plat::window_text(status)), U8(text) + d);
  }
  // Ticks also copy the title to the window caption and the percentage to the percent link and
  // bar.
  EXPECT_EQ(plat::window_text(dlg.Window()), u"下载文件");
  EXPECT_EQ(plat::window_text(dlg.PercentLink().Window()), u"37%");
  EXPECT_EQ(plat::progress_pos(dlg.ProgressBar()), 37);
  // At most 255 units of the status text, taken verbatim.
  const std::u16string long_text(300, u'%');
  // SetTexts takes the status as literal text, so 300 percent signs stay percent signs, and only
  // the first 255 units are kept.
  dlg.SetTexts(u"t", long_text);
  EXPECT_EQ(plat::window_text(status), long_text.substr(0, 255));

  // The ticker: timer 200 every 500 ms reads the record.
  SetProgress(-1, -1, u"标题", u"服务器初始化");
  // Total and current of -1 leave the percent link hidden. The ticker is enabled after the record
  // changes, so only the timer can bring the new status in.
  dlg.EnableTicker(true);
  // Pumps until the timer has put the new status at the start of the text. Dots may follow it.
  EXPECT_TRUE(yz::test::WaitUntil([&] {
    plat::wait_message(20);
    Pump();
    return plat::window_text(status).rfind(u"服务器初始化", 0) == 0;
  }));
  EXPECT_FALSE(plat::has_visible_style(dlg.PercentLink().Window()));
  // After the ticker stops, about 600 ms of pumping, more than one 500 ms period, must not bring
  // in the newer status.
  dlg.EnableTicker(false);
  SetProgress(8, 4, u"标题", u"停止后");
  for (int i = 0; i < 10; ++i) {
    plat::wait_message(60);
    Pump();
  }
  EXPECT_EQ(plat::window_text(status).find(u"停止后"), std::u16string::npos);
}

// One dot counter for the process: it runs on across windows, and only
// timer 200 moves it.
TEST_F(UpdDialogs, DotCounterSharedAcrossWindows) {
  CYzProgressDlg first, second;
  ASSERT_TRUE(first.Prepare(parent_.id()));
  ASSERT_TRUE(second.Prepare(parent_.id()));
  SetProgress(0, 0, u"t", u"x");
  const plat::WindowId a = first.StatusLink().Window(), b = second.StatusLink().Window();
  // Ticks until the shared counter wraps to no dots, so the expected list below starts from a
  // known point.
  for (int i = 0; i < 6 && plat::window_text(a) != u"x"; ++i) first.OnTick();
  ASSERT_EQ(plat::window_text(a), u"x");
  // Seven timer ticks alternate between first and second. The counter keeps rising across both
  // windows and wraps after five dots, so the seventh tick, on first, shows one dot again.
  const char16_t* expected[] = {u"x.", u"x..", u"x...", u"x....", u"x.....", u"x", u"x."};
  for (int i = 0; i < 7; ++i) {
    const bool onFirst = i % 2 == 0;
    const plat::WindowId w = onFirst ? first.Window() : second.Window();
    // Another timer is left to the default handling.
    plat::send_window_message(w, plat::wm_timer, CYzProgressDlg::kTickTimer + 1, 0);
    plat::send_window_message(w, plat::wm_timer, CYzProgressDlg::kTickTimer, 0);
    EXPECT_EQ(plat::window_text(onFirst ? a : b), expected[i]) << i;
  }
}

// Rows: in quiet (-H) mode, result 2 is posted at once with no question. Otherwise a yes/no
// question owned by the progress window is asked, and only Yes posts result 2.
TEST_F(UpdDialogs, CloseLinkTable) {
  struct Row {
    bool quiet;
    int answer;
    bool asked;
    int posted;
  } rows[] = {
      {true, plat::idno, false, 1},  // -H: at once
      {false, plat::idno, true, 0},  // No leaves everything as it was
      {false, plat::idyes, true, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.quiet ? "quiet " : "") + std::to_string(r.answer));
    CYzProgressDlg dlg;
    ASSERT_TRUE(dlg.Prepare(parent_.id()));
    dlg.ShowCloseLink(true);
    posted_.clear();
    boxes_.clear();
    opened_.clear();
    GetUpdateConfig().quiet = r.quiet;
    answer_ = r.answer;
    Click(dlg.CloseLink().Window());
    ASSERT_EQ(boxes_.size(), r.asked ? 1u : 0u);
    if (r.asked) {
      EXPECT_EQ(boxes_[0].owner, dlg.Window());
      EXPECT_EQ(boxes_[0].text, u"升级程序正在运行，您确定要关闭吗？");
      EXPECT_EQ(boxes_[0].caption, u"云舟升级");
      EXPECT_EQ(boxes_[0].flags, plat::mb_iconquestion | plat::mb_yesno);
    }
    EXPECT_EQ(Results(2), r.posted);
    // The one result is the only message the parent got, so the click sent nothing else.
    EXPECT_EQ(posted_.size(), static_cast<std::size_t>(r.posted));
    // The caption "关闭" is no address: the shell never sees it (it is
    // still kept as the link's target, as a link does with its text).
    EXPECT_TRUE(opened_.empty());
    EXPECT_EQ(dlg.CloseLink().Target(), u"关闭");
    // No row's click destroys the progress window. Closing is left to whatever handles result 2.
    EXPECT_TRUE(dlg.IsWindow());
  }
}

TEST_F(UpdDialogs, EnterAndEscapeDoNothing) {
  CYzProgressDlg dlg;
  ASSERT_TRUE(dlg.Prepare(parent_.id()));
  dlg.Show(true);
  CWaitDlg wait;
  ASSERT_TRUE(wait.Create());
  wait.Show();
  // Return and Escape are posted to both the progress and the wait window. Neither window closes
  // or hides, and nothing reaches the parent or a message box.
  for (plat::WindowId w : {dlg.Window(), wait.Window()}) {
    for (std::uint64_t key : {plat::vk_return, plat::vk_escape}) {
      ASSERT_TRUE(plat::post_message(w, plat::wm_keydown, key, 0));
      Pump();
      EXPECT_TRUE(plat::window_exists(w));
      EXPECT_TRUE(plat::is_window_visible(w));
    }
  }
  EXPECT_TRUE(posted_.empty());
  EXPECT_TRUE(boxes_.empty());
}

// ---- the link control --------------------------------------------------------------

TEST(LinkRule, OnlyExplicitWebAddresses) {
  // Rows: only http and https count, in any letter case. "//" must be followed by a host that does
  // not start with "/" or "\". A leading space, or any space, tab, control character (DEL and
  // U+0085 among them), double quote, U+00A0 or U+3000 anywhere, rejects the address. A non-ASCII
  // host is accepted.
  struct Row {
    const char16_t* target;
    bool web;
  } rows[] = {
      {u"http://download.yz.invalid/7.html", true},
      {u"https://a.b", true},
      {u"HTTPS://A.B/x?y=1#z", true},
      {u"http://下载.cn/页面", true},
      {u"http://a.b:8080", true},
      {u"关闭", false},
      {u"notepad", false},
      {u"C:\\Windows\\notepad.exe", false},
      {u"file:///C:/x.exe", false},
      {u"ftp://a.b", false},
      {u"mailto:a@b", false},
      {u"javascript:alert(1)", false},
      {u"http:", false},
      {u"http://", false},
      {u"http:///x", false},
      {u"http://\\x", false},
      {u"httpx://a", false},
      {u" http://a.b", false},
      {u"http://a.b/ c", false},
      {u"http://a.b/\tc", false},
      {u"http://a.b/\nc", false},
      {u"http://a.b/\u007f", false},
      {u"http://a.b/\"c", false},
      {u"http://a.b/\u00a0", false},        // U+00A0
      {u"http://a.b/\u3000", false},    // U+3000
      {u"http://a.b/\u0085", false},        // U+0085
      {u"", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(U8(r.target));
    EXPECT_EQ(CStaticLink::IsWebAddress(r.target), r.web);
  }
  // A NUL inside is a control character.
  EXPECT_FALSE(CStaticLink::IsWebAddress(std::u16string(u"http://a.b/\0c", 13)));
}

TEST_F(UpdDialogs, LinkClickOpensOnlyWebAddresses) {
  CYzProgressDlg dlg;
  ASSERT_TRUE(dlg.Prepare(parent_.id()));
  CStaticLink& link = dlg.CloseLink();
  const plat::WindowId w = link.Window();
  // Quiet, so a click that goes on to closing posts result 2 without asking.
  GetUpdateConfig().quiet = true;
  // SetColors takes the unvisited colour, then the visited one. Each row sets them again, so the
  // current colour reflects only that row's click.
  link.SetColors(0x00FF0000, 0x00800080);
  // Rows: a web target is opened and marks the link visited. A non-web target opens nothing, and
  // the click goes on to closing. An empty target falls back to the caption when that is a web
  // address. A shell answer of 2 is a failed open: the link stays unvisited and the click closes
  // instead.
  struct Row {
    const char16_t* target;
    const char16_t* caption;
    std::intptr_t shell;
    const char16_t* opened;  // "" nothing handed to the shell
    bool visited;
    int closes;          // the click reached the window (1125 with 2)
  } rows[] = {
      {u"https://a.invalid/x", u"关闭", 42, u"https://a.invalid/x", true, 0},
      {u"calc", u"关闭", 42, u"", false, 1},
      {u"", u"http://b.invalid/", 42, u"http://b.invalid/", true, 0},    // its own text
      {u"", u"http://b.invalid/ x", 42, u"", false, 1},
      {u"http://a.invalid/", u"关闭", 2, u"http://a.invalid/", false, 1},  // the shell failed
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(U8(r.target) + " | " + U8(r.caption));
    link.SetColors(0x00FF0000, 0x00800080);
    link.SetTarget(r.target);
    plat::set_window_text(w, r.caption);
    shellAnswer_ = r.shell;
    opened_.clear();
    posted_.clear();
    Click(w);
    // An empty opened string means nothing may reach the shell.
    if (*r.opened) {
      ASSERT_EQ(opened_.size(), 1u);
      EXPECT_EQ(opened_[0], r.opened);
    } else {
      EXPECT_TRUE(opened_.empty());
    }
    EXPECT_EQ(link.CurrentColor(), r.visited ? 0x00800080u : 0x00FF0000u);
    EXPECT_EQ(Results(2), r.closes);
  }
#if !defined(YZ_TEST_UNDER_WINE)
  // Last, the string resource of the control's id (natively a registered
  // string; the Windows program has none of that id).
  plat::register_string(CYzProgressDlg::kCloseId, u"https://res.invalid/");
  // With an empty target and a non-web caption, the string registered under kCloseId becomes the
  // target and is opened.
  link.SetTarget(u"");
  plat::set_window_text(w, u"关闭");
  shellAnswer_ = 42;
  opened_.clear();
  posted_.clear();
  Click(w);
  EXPECT_EQ(opened_, std::vector<std::u16string>{u"https://res.invalid/"});
  EXPECT_EQ(link.Target(), u"https://res.invalid/");
  EXPECT_EQ(Results(2), 0);
  // Registers an empty string again so later tests find nothing under kCloseId.
  plat::register_string(CYzProgressDlg::kCloseId, u"");
#endif
  // A plain link never opens and is plain text to the mouse.
  CStaticLink& status = dlg.StatusLink();
  status.SetTarget(u"https://a.invalid/");
  opened_.clear();
  Click(status.Window());
  EXPECT_TRUE(opened_.empty());
  // Navigate opens without a click. It returns false for a non-web target and true when the shell
  // accepts.
  link.SetTarget(u"notepad.exe");
  EXPECT_FALSE(link.Navigate());
  link.SetTarget(u"https://c.invalid/");
  shellAnswer_ = 33;
  opened_.clear();
  EXPECT_TRUE(link.Navigate());
  EXPECT_EQ(opened_.size(), 1u);
}

TEST_F(UpdDialogs, LinkHoverAndCursor) {
  CYzProgressDlg dlg;
  ASSERT_TRUE(dlg.Prepare(parent_.id()));
  dlg.ShowCloseLink(true);
  CStaticLink& link = dlg.CloseLink();
  CStaticLink& plain = dlg.PercentLink();
  // Both links answer hit tests as client area, so the statics receive mouse messages.
  EXPECT_EQ(plat::send_window_message(link.Window(), plat::wm_nchittest, 0, 0), plat::htclient);
  EXPECT_EQ(plat::send_window_message(plain.Window(), plat::wm_nchittest, 0, 0), plat::htclient);
  // The link sets the cursor itself and returns 1.
  EXPECT_EQ(plat::send_window_message(link.Window(), plat::wm_setcursor, link.Window(), 1), 1);
  // Hover underlines the non-plain link, left-aligned and still grey. Leaving clears hover,
  // tracking and the underline.
  plat::send_window_message(link.Window(), plat::wm_mousehover, 0, 0);
  EXPECT_TRUE(link.IsHover());
  EXPECT_TRUE(link.Look().underline);
  EXPECT_EQ(link.Look().align, 0);
  EXPECT_EQ(link.Look().colour, kGrey);
  plat::send_window_message(link.Window(), plat::wm_mouseleave, 0, 0);
  EXPECT_FALSE(link.IsHover());
  EXPECT_FALSE(link.IsTracking());
  EXPECT_FALSE(link.Look().underline);
  plat::send_window_message(plain.Window(), plat::wm_mousehover, 0, 0);
  EXPECT_TRUE(plain.IsHover());
  EXPECT_FALSE(plain.Look().underline);  // plain text is never underlined
  // Word wrap is carried in the look that painting uses.
  link.SetWordWrap(true);
  EXPECT_TRUE(link.Look().word_wrap);
}

TEST(LinkLifetime, AutoDeleteAfterTheWindowGoes) {
  YZ_REQUIRE_PEER(yz::test::WindowsAvailable(), "a window driver (wine: run inside xvfb-run)");
  RegisterUpdaterResources();
  // Static, so the local struct's destructor can count it without a capture.
  static int destroyed = 0;
  struct Counted : CStaticLink {
    // The target is passed with true. Destroying the dialog then deletes this heap object once, as
    // destroyed == 1 shows.
    Counted() : CStaticLink(u"https://a.invalid/", true) {}
    ~Counted() override { ++destroyed; }
  };
  plat::Dialog dialog;
  ASSERT_TRUE(dialog.create(kProgressDialog, 0, nullptr));
  auto* link = new Counted;
  ASSERT_TRUE(link->Attach(dialog.id(), 1004));
  EXPECT_EQ(link->Target(), u"https://a.invalid/");
  // A second Attach to the same control fails while the first is attached.
  EXPECT_FALSE(link->Attach(dialog.id(), 1004));
  // A link without self-deletion leaves the control when it goes first.
  {
    // This link leaves its control when it goes out of scope. The paint sent afterwards reaches
    // the control with no link behind it.
    CStaticLink status;
    ASSERT_TRUE(status.SubclassLink(1002, dialog.id(), u"https://b.invalid/"));
  }
  plat::send_window_message(plat::dialog_item(dialog.id(), 1002), plat::wm_paint, 0, 0);
  dialog.destroy();
  EXPECT_EQ(destroyed, 1);
}

// ---- skin and painting (the headless record; wine: the screenshot test) -------------

TEST_F(UpdDialogs, SkinStretchedOverTheWindowAndCopiedUnderTheLinks) {
#if defined(YZ_TEST_UNDER_WINE)
  GTEST_SKIP() << "Windows keeps no paint record: ProgressWindowScreen checks the pixels";
#endif
  // A 40×30 skin with two colours split at x = 20, written where Prepare looks for it: the scratch
  // folder InFolder made current.
  folder_.scratch().Write(u"yzupdate.bmp", Bmp(40, 30, [](int x, int) { return x < 20 ? 0x2040C0u : 0xE08020u; }));
  CYzProgressDlg dlg;
  ASSERT_TRUE(dlg.Prepare(parent_.id()));
  ASSERT_TRUE(dlg.HasSkin());
  dlg.ShowPercent(8, 3);
  plat::redraw_now(dlg.Window());
  const plat::PaintRecord window = plat::paint_record(dlg.Window());
  // The window paints the whole skin stretched over itself.
  EXPECT_TRUE(window.stretched);
  EXPECT_EQ(window.bitmap_width, 40);
  EXPECT_EQ(window.bitmap_height, 30);
  // Each plain link answers the background erase, then copies the skin's own pixels from its own
  // rectangle in the window's client coordinates.
  for (CStaticLink* link : {&dlg.StatusLink(), &dlg.PercentLink()}) {
    const plat::PaintRecord p = plat::paint_record(link->Window());
    SCOPED_TRACE(plat::control_id(link->Window()));
    EXPECT_GE(p.paints, 1);
    EXPECT_TRUE(p.background_answered);
    EXPECT_TRUE(p.background_blitted);
    // The skin's own pixels at the link's place in the window, unscaled.
    plat::Rect r = plat::window_rect(link->Window());
    plat::screen_to_client(dlg.Window(), r);
    EXPECT_EQ(p.background_source, r);
    EXPECT_EQ(p.look.colour, kGrey);
    EXPECT_FALSE(p.look.underline);
    EXPECT_EQ(p.text, plat::window_text(link->Window()));
  }
  // Destroy also drops the loaded skin.
  dlg.Destroy();
  EXPECT_FALSE(dlg.HasSkin());
}

TEST_F(UpdDialogs, WithoutSkinTheDefaultBackground) {
#if defined(YZ_TEST_UNDER_WINE)
  GTEST_SKIP() << "Windows keeps no paint record";
#endif
  CYzProgressDlg dlg;
  ASSERT_TRUE(dlg.Prepare(parent_.id()));
  EXPECT_FALSE(dlg.HasSkin());
  plat::redraw_now(dlg.Window());
  EXPECT_FALSE(plat::paint_record(dlg.Window()).stretched);
  const plat::PaintRecord p = plat::paint_record(dlg.StatusLink().Window());
  EXPECT_TRUE(p.background_answered);  // answered 1 with nothing painted
  EXPECT_FALSE(p.background_blitted);
}

// ---- the wait window ---------------------------------------------------------------

TEST_F(UpdDialogs, WaitDialogSetElapsedTable) {
  CWaitDlg wait;
  ASSERT_TRUE(wait.Create());
  EXPECT_FALSE(plat::is_window_visible(wait.Window()));
  EXPECT_EQ(plat::window_text(wait.Window()), u"正在等待主程序退出...");
  const plat::WindowId bar = wait.ProgressBar();
  ASSERT_NE(bar, 0u);
  // Rows: SetElapsed(limit, elapsed), then the bar's upper bound and position. Both values act as
  // signed 16-bit. 65636 keeps 100, and 32768 becomes negative and shows as 0. A limit with bit 15
  // set, or -1, gives 0, and 70000 keeps 4464. The position stays within 0..limit, so 20000 shows
  // 15000.
  struct Row {
    int limit, elapsed;
    int high, pos;
  } rows[] = {
      {15000, 0, 15000, 0},
      {15000, 2100, 15000, 2100},
      {15000, 15000, 15000, 15000},
      {15000, 20000, 15000, 15000},
      {15000, -5, 15000, 0},
      {15000, 65536 + 100, 15000, 100},     // 16 bits of elapsed
      {32767, 32768, 32767, 0},             // bit 15 of elapsed: negative
      {0x8000 | 100, 50, 0, 0},             // bit 15 of the limit: 0
      {-1, 5, 0, 0},
      {70000, 10, 70000 - 65536, 10},       // 16 bits of the limit
      {0, 0, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.limit) + " " + std::to_string(r.elapsed));
    wait.SetElapsed(r.limit, r.elapsed);
    EXPECT_EQ(plat::progress_range(bar), std::make_pair(0, r.high));
    EXPECT_EQ(plat::progress_pos(bar), r.pos);
  }
  // SetTitle sets the caption, and Center then Show make the window visible. Destroy removes the
  // window and sets Window() to 0.
  wait.SetTitle(u"等待");
  EXPECT_EQ(plat::window_text(wait.Window()), u"等待");
  wait.Center();
  wait.Show();
  EXPECT_TRUE(plat::is_window_visible(wait.Window()));
  const plat::WindowId w = wait.Window();
  wait.Destroy();
  EXPECT_FALSE(plat::window_exists(w));
  EXPECT_EQ(wait.Window(), 0u);
}

// The closing step's protocol over the real window (CloseMainProgram drives
// it so, test_startup checks when): made hidden, still hidden after the
// passes of the first 2000 ms, shown once, destroyed at the end.
TEST_F(UpdDialogs, WaitWindowThroughTheFactory) {
  // InstallWaitWindow makes MakeWaitWindow return the dialog-backed window.
  // SetWaitWindowFactory(nullptr) at the end removes it for later tests.
  InstallWaitWindow();
  std::unique_ptr<WaitWindow> w = MakeWaitWindow();
  ASSERT_NE(w, nullptr);
  // The window is found as the closing step leaves it: by its caption.
  auto find = [] {
    std::vector<plat::TopWindow> all;
    plat::top_level_windows(all);
    for (const auto& t : all)
      if (t.pid == yz::plat::current_process_id() && plat::window_text(t.id) == u"正在等待主程序退出...")
        return t.id;
    return plat::WindowId{0};
  };
  w->SetTitle(u"正在等待主程序退出...");
  w->Center();
  const plat::WindowId id = find();
  ASSERT_NE(id, 0u);
  // Makes 21 passes from 0 to 2000 ms, each pumping messages then updating progress. SetElapsed
  // alone must never show the window.
  for (int elapsed = 0; elapsed <= 2000; elapsed += 100) {
    plat::pump_messages();
    w->SetElapsed(15000, elapsed);
    ASSERT_FALSE(plat::is_window_visible(id)) << elapsed;
  }
  w->Show();
  EXPECT_TRUE(plat::is_window_visible(id));
  // The bar is looked up by kBarId on the window found by caption, so it is the factory window's
  // own.
  const plat::WindowId bar = plat::dialog_item(id, CWaitDlg::kBarId);
  w->SetElapsed(15000, 15000);
  EXPECT_EQ(plat::progress_pos(bar), 15000);
  w->Destroy();
  EXPECT_FALSE(plat::window_exists(id));
  EXPECT_EQ(find(), 0u);
  SetWaitWindowFactory(nullptr);
}

#if defined(YZ_TEST_MAIN_PROGRAM)
// End to end: CloseMainProgram with the installed wait window and sim's
// main-program stand-in; a watcher thread sees whether the window was ever
// visible.  A program that obeys within 2000 ms never shows it; one that
// ignores the close shows it once after 2000 ms, until the bound.
class WaitWindowWatch {
 public:
  // thread_ is declared after the atomics, so they are built before the watcher thread starts
  // reading them.
  WaitWindowWatch() : thread_([this] { Run(); }) {}
  // Stops the poll and joins, so the thread never outlives the fields it reads.
  ~WaitWindowWatch() {
    stop_ = true;
    thread_.join();
  }
  bool seen() const { return seen_; }
  long long firstVisibleMs() const { return firstVisible_; }

 private:
  // Every 5 ms, lists top-level windows. Any window of this process with the standard dialog class
  // "#32770" sets seen. The first visible one records the milliseconds since start.
  void Run() {
    const auto start = yz::test::Clock::now();
    while (!stop_) {
      std::vector<plat::TopWindow> all;
      plat::top_level_windows(all);
      for (const auto& w : all) {
        if (w.pid != yz::plat::current_process_id() || w.class_name != u"#32770") continue;
        seen_ = true;
        if (plat::is_window_visible(w.id) && firstVisible_ < 0) firstVisible_ = yz::test::MsSince(start);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  std::atomic<bool> stop_{false};
  std::atomic<bool> seen_{false};
  std::atomic<long long> firstVisible_{-1};
  std::thread thread_;
};

// Rows: a helper program that ends on close, under a 15000 ms bound, never shows the wait window.
// One that ignores the close, under a 3000 ms bound, shows it no earlier than 2000 ms.
TEST(WaitWindowClosing, ShownOnlyAfter2000Ms) {
  YZ_REQUIRE_PEER(yz::test::WindowsAvailable(), "a window driver (wine: run inside xvfb-run)");
  const std::u16string exe = yz::test::kExe;
  struct Row {
    const char* close;
    std::uint32_t bound;
    bool shown;
  } rows[] = {{"end", 15000, false}, {"ignore", 3000, true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.close);
    ScratchFolder scratch;
    const std::u16string dir = scratch.path();
    // Putting the process id in the class name keeps separate runs from finding each other's
    // window.
    const std::u16string cls = u"YZ_Test_Wait_" + U16(std::to_string(yz::plat::current_process_id()));
    // The ini names the copied program as MainApp with its window class, and sets [RUNLOG] Name to
    // wait.
    const std::string ini = "[StartInfo]\r\nMainApp=YzMain" + U8(exe) + "\r\nClassName=" + U8(cls) +
                            "\r\n[RUNLOG]\r\nName=wait\r\n";
    scratch.Write(u"YzUpdate.ini", ini);
    const std::u16string main = yz::plat::join(dir, u"YzMain" + exe);
    ASSERT_TRUE(yz::plat::copy_file(U16(YZ_TEST_MAIN_PROGRAM), main, true));
    // main_program.ctl tells the helper its class and whether to end or ignore a close.
    scratch.Write(u"main_program.ctl", "class=" + U8(cls) + "\nclose=" + r.close + "\n");
    ConfigSources sources;
    sources.exePath = yz::plat::join(dir, u"yzupdate" + exe);
    // Resets the global config, then loads it as if the updater ran from this folder.
    GetUpdateConfig() = UpdateConfig{};
    ASSERT_TRUE(LoadConfig(GetUpdateConfig(), u"", sources));
    GetStartUpBounds() = StartUpBounds{};
    // closeWait takes the row's bound in milliseconds.
    GetStartUpBounds().closeWait = r.bound;
    yz::plat::Process program;
    yz::plat::ProcessOptions o;
    // The working folder is given in GBK.
    o.working_dir = *yz::plat::utf16_to_gbk(dir);
    ASSERT_TRUE(program.start(main, {}, o));
    // Waits until the helper logs "ready ", so CloseMainProgram finds its window.
    ASSERT_TRUE(yz::test::WaitUntil([&] {
      return yz::test::ReadBytes(scratch / u"main_program.log").find("ready ") != std::string::npos;
    }));
    InstallWaitWindow();
    bool closed = false;
    {
      // The watcher lives only through CloseMainProgram plus 20 ms. Its destructor stops it before
      // the checks that follow the block.
      WaitWindowWatch watch;
      closed = CloseMainProgram();
      // 20 ms gives the 5 ms poll a few more looks after the close returns.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (r.shown) {
        // (a quick end may come before the watcher's first look)
        EXPECT_TRUE(watch.seen());
        EXPECT_GE(watch.firstVisibleMs(), 2000);
      } else {
        EXPECT_EQ(watch.firstVisibleMs(), -1);
      }
    }
    // In both rows CloseMainProgram must return true and the program must have ended.
    EXPECT_TRUE(closed);
    EXPECT_TRUE(yz::test::WaitUntil([&] { return program.wait(0); }));
    // Restores the factory and both globals for the next row and later tests.
    SetWaitWindowFactory(nullptr);
    GetStartUpBounds() = StartUpBounds{};
    GetUpdateConfig() = UpdateConfig{};
  }
}
#endif

// ---- the platform's dialogs ------------------------------------------------------------

TEST(PlatformDialog, ModalRunEndsWithItsCode) {
  YZ_REQUIRE_PEER(yz::test::WindowsAvailable(), "a window driver (wine: run inside xvfb-run)");
  RegisterUpdaterResources();
  plat::Dialog dialog;
  std::vector<std::uint32_t> seen;
  plat::WindowId id = 0;
  // The handler posts wm_user + 7 from wm_initdialog and ends the run with 7 when it arrives. The
  // window is still hidden then, since the template lacks ws_visible.
  const int code = dialog.run_modal(kWaitDialog, 0, [&](const plat::WindowMessage& m) -> std::optional<std::int64_t> {
    seen.push_back(m.message);
    if (m.message == plat::wm_initdialog) {
      id = m.window;
      plat::post_message(m.window, plat::wm_user + 7, 0, 0);
      return 1;
    }
    if (m.message == plat::wm_user + 7) {
      EXPECT_FALSE(plat::is_window_visible(m.window));  // the template is not visible
      dialog.end(7);
      return 0;
    }
    return std::nullopt;
  });
  EXPECT_EQ(code, 7);
  ASSERT_NE(id, 0u);
  // Once run_modal returns, the window is gone and wm_destroy has passed through the handler.
  EXPECT_FALSE(plat::window_exists(id));
  EXPECT_FALSE(dialog.exists());
  EXPECT_EQ(seen.front(), plat::wm_initdialog);
  EXPECT_NE(std::find(seen.begin(), seen.end(), plat::wm_destroy), seen.end());
  // An id with no template makes run_modal return -1.
  EXPECT_EQ(dialog.run_modal(4242, 0, nullptr), -1);
}

TEST(PlatformDialog, PreTranslateThenTheDialogKeys) {
  YZ_REQUIRE_PEER(yz::test::WindowsAvailable(), "a window driver (wine: run inside xvfb-run)");
  RegisterUpdaterResources();
  plat::Dialog dialog;
  std::vector<std::uint64_t> commands;
  ASSERT_TRUE(dialog.create(kWaitDialog, 0, [&](const plat::WindowMessage& m) -> std::optional<std::int64_t> {
    // Keeps the low word of wparam, the command id.
    if (m.message == plat::wm_command) commands.push_back(m.wparam & 0xFFFF);
    return std::nullopt;
  }));
  plat::show_window(dialog.id(), true);
  int filtered = 0;
  // The filter sees each message before the dialog's key handling, and returning true swallows it.
  // Escape is swallowed once, and Return goes on to become an IDOK command.
  dialog.set_pre_translate([&](const plat::WindowMessage& m) {
    const bool escape = m.message == plat::wm_keydown && m.wparam == plat::vk_escape;
    filtered += escape;
    return escape;
  });
  plat::post_message(dialog.id(), plat::wm_keydown, plat::vk_escape, 0);
  plat::post_message(dialog.id(), plat::wm_keydown, plat::vk_return, 0);
  for (int i = 0; i < 20; ++i) plat::pump_dialog_messages();
  EXPECT_EQ(filtered, 1);
  EXPECT_EQ(commands, std::vector<std::uint64_t>{plat::idok});
  // Without a filter Escape is the dialog's Cancel, which closes nothing.
  dialog.set_pre_translate(nullptr);
  plat::post_message(dialog.id(), plat::wm_keydown, plat::vk_escape, 0);
  // Escape, now unfiltered, arrives as an IDCANCEL command and leaves the window in place.
  for (int i = 0; i < 20; ++i) plat::pump_dialog_messages();
  EXPECT_EQ(commands, (std::vector<std::uint64_t>{plat::idok, plat::idcancel}));
  EXPECT_TRUE(plat::window_exists(dialog.id()));
}

TEST(PlatformDialog, SubclassAndTheStaticsClickNotification) {
  YZ_REQUIRE_PEER(yz::test::WindowsAvailable(), "a window driver (wine: run inside xvfb-run)");
  RegisterUpdaterResources();
  plat::Dialog dialog;
  std::vector<std::uint64_t> commands;
  ASSERT_TRUE(dialog.create(kProgressDialog, 0, [&](const plat::WindowMessage& m) -> std::optional<std::int64_t> {
    if (m.message == plat::wm_command) commands.push_back(m.wparam);
    return std::nullopt;
  }));
  const plat::WindowId close = plat::dialog_item(dialog.id(), 1004), status = plat::dialog_item(dialog.id(), 1002);
  ASSERT_NE(close, 0u);
  EXPECT_EQ(plat::control_id(close), 1004);
  EXPECT_EQ(plat::parent_window(close), dialog.id());
  int calls = 0;
  // The close control's subclass answers wm_user + 1 with 99 and counts the call. Other messages
  // go on to the static.
  ASSERT_TRUE(plat::subclass_window(close, [&](const plat::WindowMessage& m) -> std::optional<std::int64_t> {
    if (m.message == plat::wm_user + 1) return ++calls, 99;
    return std::nullopt;
  }));
  // A second subclass on a control that already has one fails.
  EXPECT_FALSE(plat::subclass_window(close, [](const plat::WindowMessage&) { return std::optional<std::int64_t>(); }));
  EXPECT_EQ(plat::send_window_message(close, plat::wm_user + 1, 0, 0), 99);
  // The static's own handling: with the notify style the dialog is told.
  plat::send_window_message(close, plat::wm_lbuttondown, 1, 0);
  plat::send_window_message(status, plat::wm_lbuttondown, 1, 0);
  // Only the close control, whose template has the notify style, sends STN_CLICKED, with 1004 in
  // wparam's low word. The status control sends nothing.
  EXPECT_EQ(commands, std::vector<std::uint64_t>{static_cast<std::uint64_t>(plat::stn_clicked) << 16 | 1004});
  // Passing nullptr removes the subclass. wm_user + 1 then gets the default 0 and the count stays
  // at 1.
  EXPECT_TRUE(plat::subclass_window(close, nullptr));
  EXPECT_EQ(plat::send_window_message(close, plat::wm_user + 1, 0, 0), 0);
  EXPECT_EQ(calls, 1);
}

TEST(PlatformDialog, BitmapsFromFiles) {
  ScratchFolder scratch;
  // Rows: a real 7×5 bitmap loads. A two-byte "BM", 80 bytes of text and a missing file all fail
  // with width and height 0. reset unloads in every case.
  struct Row {
    const char16_t* name;
    std::string bytes;
    bool loads;
  } rows[] = {
      {u"good.bmp", Bmp(7, 5, [](int, int) { return 0x123456u; }), true},
      {u"short.bmp", "BM", false},
      {u"text.bmp", std::string(80, 'x'), false},
      {u"missing.bmp", "", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(U8(r.name));
    // Empty bytes mean the file is never written, so missing.bmp does not exist.
    if (!r.bytes.empty()) scratch.Write(r.name, r.bytes);
    plat::Bitmap b;
    EXPECT_EQ(b.load_file(scratch / r.name), r.loads);
    EXPECT_EQ(b.loaded(), r.loads);
    EXPECT_EQ(b.width(), r.loads ? 7 : 0);
    EXPECT_EQ(b.height(), r.loads ? 5 : 0);
    b.reset();
    EXPECT_FALSE(b.loaded());
  }
}

#if !defined(YZ_TEST_UNDER_WINE)
// Natively no one can answer: a question gets No, a notice OK, anything with
// Cancel Cancel; the shell opens nothing and keeps the request.
TEST(PlatformDialog, HeadlessAnswers) {
  struct Row {
    std::uint32_t flags;
    int answer;
  } rows[] = {
      {plat::mb_yesno | plat::mb_iconquestion | plat::mb_topmost, plat::idno},
      {plat::mb_yesnocancel, plat::idno},
      {plat::mb_ok | plat::mb_iconinformation, plat::idok_answer},
      {plat::mb_okcancel, plat::idcancel_answer},
      {plat::mb_retrycancel | plat::mb_iconinformation, plat::idcancel_answer},
  };
  for (const Row& r : rows) EXPECT_EQ(plat::message_box(0, u"text", u"caption", r.flags), r.answer) << r.flags;
  const std::size_t before = plat::shell_open_log().size();
  // shell_open answers 2 and adds the request to shell_open_log.
  EXPECT_EQ(plat::shell_open(u"https://a.invalid/"), 2);
  const auto log = plat::shell_open_log();
  ASSERT_EQ(log.size(), before + 1);
  EXPECT_EQ(log.back(), u"https://a.invalid/");
}
#endif

// ---- templates ---------------------------------------------------------------------

TEST(DialogResources, TemplatesAsTheProgramCarriesThem) {
  RegisterUpdaterResources();
  struct Item {
    int id;
    const char16_t* cls;
    const char16_t* text;
    int x, y, cx, cy;
    std::uint32_t style;
  };
  struct Row {
    int id;
    int cx, cy;
    std::uint32_t style;
    const char16_t* cls;
    const char16_t* caption;
    const char16_t* face;
    int points;
    std::vector<Item> items;
  };
  // Every child is visible, and the Static labels also start a group.
  const std::uint32_t child = plat::ws_child | plat::ws_visible, ltext = child | plat::ws_group;
  // Expected templates 102, 130 and 129: size in dialog units, style, class, caption, font and
  // every item in order. Template 129 alone has no caption and clips its children.
  const Row rows[] = {
      {102, 271, 91, plat::ws_popup | plat::ws_caption | plat::ws_sysmenu | plat::ds_modalframe | plat::ds_setfont,
       u"YZ_8R_Update_Dialog_Class", u"云舟升级", u"宋体", 9,
       {{1002, u"Static", u"", 7, 7, 257, 77, ltext}}},
      {130, 130, 23, plat::ws_popup | plat::ws_caption | plat::ds_modalframe | plat::ds_setfont, u"",
       u"正在等待主程序退出...", u"System", 10,
       {{1001, u"msctls_progress32", u"Progress1", 7, 5, 116, 12, child | plat::ws_border}}},
      {129, 250, 200, plat::ws_popup | plat::ws_clipchildren | plat::ds_setfont, u"", u"", u"System", 10,
       {{1001, u"msctls_progress32", u"", 95, 192, 138, 6, child | plat::pbs_smooth},
        {1002, u"Static", u"正在下载更新...", 2, 191, 62, 8, ltext},
        {1003, u"Static", u"100%", 67, 191, 16, 8, ltext},
        {1004, u"Static", u"关闭", 236, 191, 12, 8, ltext | plat::ss_notify}}},
  };
  // Takes both strings by value and upper-cases only ASCII a..z before comparing.
  auto same_name = [](std::u16string a, std::u16string c) {
    for (auto* s : {&a, &c})
      for (char16_t& ch : *s)
        if (ch >= u'a' && ch <= u'z') ch = static_cast<char16_t>(ch - 32);
    return a == c;  // window classes match ignoring case (windres writes capitals)
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.id);
    const auto t = plat::find_dialog_template(r.id);
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->x, 0);
    EXPECT_EQ(t->y, 0);
    EXPECT_EQ(t->cx, r.cx);
    EXPECT_EQ(t->cy, r.cy);
    EXPECT_EQ(t->style, r.style);
    // No template carries ws_visible, so each window starts hidden until shown.
    EXPECT_FALSE(t->style & plat::ws_visible);
    EXPECT_TRUE(same_name(t->window_class, r.cls)) << U8(t->window_class);
    EXPECT_EQ(t->caption, r.caption);
    EXPECT_EQ(t->font_face, r.face);
    EXPECT_EQ(t->font_points, r.points);
    ASSERT_EQ(t->items.size(), r.items.size());
    for (std::size_t i = 0; i < r.items.size(); ++i) {
      const auto& got = t->items[i];
      const Item& want = r.items[i];
      SCOPED_TRACE(want.id);
      EXPECT_EQ(got.id, want.id);
      EXPECT_TRUE(same_name(got.window_class, want.cls)) << U8(got.window_class);
      EXPECT_EQ(got.text, want.text);
      EXPECT_EQ(got.x, want.x);
      EXPECT_EQ(got.y, want.y);
      EXPECT_EQ(got.cx, want.cx);
      EXPECT_EQ(got.cy, want.cy);
      EXPECT_EQ(got.style, want.style);
    }
  }
  // The about dialog has three items with the last as id 1. Id 4242 has neither a string nor a
  // template.
  const auto about = plat::find_dialog_template(kAboutDialog);
  ASSERT_TRUE(about.has_value());
  EXPECT_EQ(about->caption, u"关于 YzUpdate");
  ASSERT_EQ(about->items.size(), 3u);
  EXPECT_EQ(about->items[1].text, u"YzUpdate 1.0 版");
  EXPECT_EQ(about->items[2].text, u"确定");
  EXPECT_EQ(about->items[2].id, 1);
  EXPECT_EQ(plat::load_string(kAboutMenuString), u"关于 YzUpdate(&A)...");
  EXPECT_EQ(plat::load_string(4242), u"");
  EXPECT_FALSE(plat::find_dialog_template(4242).has_value());
}

TEST(DialogResources, TheMainDialogIsOfItsOwnClass) {
  YZ_REQUIRE_PEER(yz::test::WindowsAvailable(), "a window driver (wine: run inside xvfb-run)");
  RegisterUpdaterResources();
  plat::Dialog dialog;
  ASSERT_TRUE(dialog.create(kUpdateDialog, 0, nullptr));
  std::vector<plat::TopWindow> all;
  ASSERT_TRUE(plat::top_level_windows(all));
  bool found = false;
  for (const auto& w : all)
    if (w.id == dialog.id()) found = w.class_name == kUpdateDialogClass;
  EXPECT_TRUE(found);
  EXPECT_EQ(plat::window_text(dialog.id()), u"云舟升级");
  EXPECT_NE(plat::dialog_item(dialog.id(), kStatusTextId), 0u);
  // Adds the about command to the system menu and sets the main icon. Both calls must succeed.
  EXPECT_TRUE(plat::append_system_menu_item(dialog.id(), kAboutCommand, plat::load_string(kAboutMenuString)));
  EXPECT_TRUE(plat::set_window_icon(dialog.id(), kMainIcon));
}

}  // namespace
