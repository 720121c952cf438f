// CYzProgressDlg: what it shows and when; the platform draws it.
#include "yz/upd/progress_dlg.h"

#include <atomic>
#include <string>

#include "resource.h"
#include "yz/upd/app.h"
#include "yz/upd/config.h"
#include "yz/upd/resources.h"
#include "yz/upd/status.h"

namespace yz::upd {

namespace plat = yz::plat;

// These asserts tie the class's control ids to the resource header. The ids that the registered
// template gives its controls and the ids that DoDataExchange looks up cannot drift apart, because
// a mismatch stops the build.
static_assert(CYzProgressDlg::IDD == IDD_YZPROGRESS_DIALOG);
static_assert(CYzProgressDlg::kBarId == IDC_PROGRESS && CYzProgressDlg::kStatusId == IDC_STATUS);
static_assert(CYzProgressDlg::kPercentId == IDC_PERCENT && CYzProgressDlg::kCloseId == IDC_CLOSE);

namespace {

constexpr COLORREF kGrey = 0x00C0C0C0;
// SetTexts cuts the status text to this many UTF-16 units before showing it, so a longer text
// keeps only its first 255 units.
constexpr std::size_t kMaxStatusUnits = 255;

// The dots after the status text, shared by every progress window.
std::atomic<int> g_dotCounter{0};

}  // namespace

// The three links start with no target and with autoDelete off. They are members of this object,
// so their PostNcDestroy must never delete them. They get their controls later, in DoDataExchange.
CYzProgressDlg::CYzProgressDlg() : statusLink_({}, false), percentLink_({}, false), closeLink_({}, false) {}

CYzProgressDlg::~CYzProgressDlg() { Destroy(); }

// Prepare may be called again and again. The window, the font and the skin are each made only
// while missing. The bar reset, the links' font and colours, and hiding the close link happen on
// every call, so each use starts at 0 with the close link hidden. It returns false only when the
// dialog could not be created.
bool CYzProgressDlg::Prepare(plat::WindowId parent) {
  if (!dialog_.exists()) {
    // The resources are registered before create, which looks up template IDD.
    // RegisterUpdaterResources does its work once, so calling it again for a recreated window
    // costs nothing.
    RegisterUpdaterResources();
    // Messages of the new window go to OnMessage. There, wm_initdialog sets hwnd_ and runs
    // DoDataExchange, which fills progress_ and the links that the rest of Prepare uses.
    dialog_.create(IDD, parent, [this](const plat::WindowMessage& m) { return OnMessage(m); });
  }
  if (!dialog_.exists()) return false;
  // progress_ is still 0 if the bar control was not found, or after Destroy. The range 0 to 100
  // matches the scale of Percent.
  if (progress_) {
    plat::progress_set_range(progress_, 0, 100);
    plat::progress_set_pos(progress_, 0);
    plat::show_window(progress_, false);
  }
  if (!font_.exists()) {
    plat::FontDesc desc;
    // 9 * 96 / 72 is 864 / 72 = 12, the pixel size of 9 points at 96 pixels per inch, passed
    // negated.
    desc.height = -(9 * 96 / 72);
    desc.weight = 100;
    desc.quality = 2;  // PROOF_QUALITY
    desc.face = u"simsun";
    font_.create(desc);
  }
  // OnDestroy resets the skin, so a recreated window loads the file again here.
  if (!skin_.loaded()) skin_.load_file(u"yzupdate.bmp");
  // Both colours are the same grey and the links are plain. Look therefore never underlines them,
  // and OnSetCursor and OnLButtonDown leave them acting as ordinary statics.
  for (CStaticLink* link : {&statusLink_, &percentLink_}) {
    if (!link->Window()) continue;
    plat::set_window_font(link->Window(), font_, true);
    link->SetColors(kGrey, kGrey);
    link->SetPlain(true);
  }
  // The close link is not set plain, so it keeps the hand cursor and the hover underline. Its
  // click finds no web address to open, falls through to the static, and with ss_notify reaches
  // OnMessage as stn_clicked.
  if (closeLink_.Window()) {
    plat::show_window(closeLink_.Window(), false);
    plat::set_window_font(closeLink_.Window(), font_, true);
    closeLink_.SetColors(kGrey, kGrey);
  }
  return true;
}

// The tick timer drives OnTick, which polls GetProgress every kTickMs. With the timer off, the
// window keeps its last texts.
void CYzProgressDlg::EnableTicker(bool on) {
  if (!dialog_.exists()) return;
  if (on) plat::set_timer(hwnd_, kTickTimer, kTickMs);
  else plat::kill_timer(hwnd_, kTickTimer);
}

void CYzProgressDlg::ShowCloseLink(bool show) {
  if (closeLink_.Window()) plat::show_window(closeLink_.Window(), show);
}

// The title becomes the dialog's caption. The status is redrawn at once rather than at a later
// paint.
void CYzProgressDlg::SetTexts(std::u16string_view title, std::u16string_view text) {
  if (!dialog_.exists()) return;
  plat::set_window_text(hwnd_, title);
  if (const plat::WindowId status = statusLink_.Window()) {
    plat::set_window_text(status, text.substr(0, kMaxStatusUnits));
    plat::redraw_now(status);
  }
}

// A total of 0 gives 0 instead of a division by zero. The product is formed in 64 bits, so current
// times 100 cannot overflow. For example, total 200 and current 50 give 5000 / 200 = 25.
std::uint64_t CYzProgressDlg::Percent(std::int32_t total, std::int32_t current) {
  if (total == 0) return 0;
  return static_cast<std::uint64_t>(static_cast<std::uint32_t>(current)) * 100u / static_cast<std::uint32_t>(total);
}

// Digits are produced from the lowest up, each inserted at the front. The do-while makes 0 give
// "0%". For example, 25 gives "5", then "25", then "25%".
std::u16string CYzProgressDlg::PercentText(std::uint64_t percent) {
  std::u16string text;
  do {
    text.insert(text.begin(), static_cast<char16_t>(u'0' + percent % 10));
    percent /= 10;
  } while (percent);
  text += u'%';
  return text;
}

// The compare-exchange loop moves the shared counter through 0 to 5 atomically, and the value it
// replaced is the dot count. A counter at 5 yields five dots and wraps to 0. All progress windows
// share one sequence.
std::u16string CYzProgressDlg::NextDots(std::u16string_view text) {
  int n = g_dotCounter.load();
  while (!g_dotCounter.compare_exchange_weak(n, (n + 1) % 6)) {
  }
  std::u16string out(text);
  out.append(static_cast<std::size_t>(n), u'.');
  return out;
}

// A total or current of -1 means the amount is unknown. The percent label is then hidden, and both
// the bar and the label are set to 0.
void CYzProgressDlg::ShowPercent(std::int32_t total, std::int32_t current) {
  if (!dialog_.exists() || !progress_) return;
  const plat::WindowId percent = percentLink_.Window();
  std::uint64_t value = 0;
  // The link's own visible style: a control of the hidden window is never
  // "visible" to the system, and the window is hidden during a normal download.
  if (total == -1 || current == -1) {
    if (percent && plat::has_visible_style(percent)) plat::show_window(percent, false);
  } else {
    if (percent && !plat::has_visible_style(percent)) plat::show_window(percent, true);
    value = Percent(total, current);
  }
  // The bar position is clamped to the int range before it is passed on.
  plat::progress_set_pos(progress_, value > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(value));
  if (percent) {
    // The label text is rewritten even while it is hidden.
    plat::set_window_text(percent, PercentText(value));
    plat::redraw_now(percent);
  }
}

bool CYzProgressDlg::IsVisible() const { return dialog_.exists() && plat::is_window_visible(hwnd_); }

void CYzProgressDlg::Show(bool show) {
  if (dialog_.exists()) plat::show_window(hwnd_, show);
}

// Making the window topmost and then clearing that again raises it above other windows and leaves
// it an ordinary window afterwards.
void CYzProgressDlg::BringToFront() {
  if (!dialog_.exists()) return;
  plat::set_topmost(hwnd_, true);
  plat::set_topmost(hwnd_, false);
}

// progress_ is zeroed so that ShowPercent and the bar reset in Prepare skip the destroyed control
// until wm_initdialog finds the new one.
void CYzProgressDlg::Destroy() {
  dialog_.destroy();
  progress_ = 0;
}

// Attach refuses a link that still holds a window. The old control's wm_ncdestroy clears it, so a
// recreated dialog can attach again.
void CYzProgressDlg::DoDataExchange() {
  statusLink_.Attach(hwnd_, kStatusId);
  percentLink_.Attach(hwnd_, kPercentId);
  closeLink_.Attach(hwnd_, kCloseId);
  progress_ = plat::dialog_item(hwnd_, kBarId);
}

bool CYzProgressDlg::OnInitDialog() {
  DoDataExchange();
  if (statusLink_.Window()) plat::set_window_text(statusLink_.Window(), u"准备升级...");
  if (percentLink_.Window()) plat::set_window_text(percentLink_.Window(), u"");
  // The app-window extended style gives this ownerless popup its own taskbar entry.
  plat::set_window_ex_style(hwnd_, plat::window_ex_style(hwnd_) | plat::ws_ex_appwindow);
  plat::center_window(hwnd_);
  return true;
}

// Each tick takes one snapshot, so the title, text and numbers shown all come from the same
// moment. The animated dots go after the text.
void CYzProgressDlg::OnTick() {
  const ProgressSnapshot p = GetProgress();
  SetTexts(p.title, NextDots(p.text));
  ShowPercent(p.total, p.current);
}

// In quiet mode there is no confirmation. The parent gets a download result and decides what
// happens next, and this window does not close itself here.
void CYzProgressDlg::OnCloseLink() {
  if (!GetUpdateConfig().quiet) {
    const int answer = plat::message_box(hwnd_, u"升级程序正在运行，您确定要关闭吗？", u"云舟升级",
                                         plat::mb_iconquestion | plat::mb_yesno);
    if (answer != plat::idyes) return;
  }
  // The code value 2 goes to the parent's WM_DOWNLOAD_RESULT handler as its wparam.
  plat::post_message(plat::parent_window(hwnd_), WM_DOWNLOAD_RESULT, 2, 0);
}

// The rectangle arrives in screen coordinates and is turned into client ones, so the part of the
// skin behind the link is copied under it. The return value is always 1, including when there is
// no rectangle.
std::int64_t CYzProgressDlg::OnLinkBackground(std::int64_t context, const plat::Rect* rect) {
  if (rect) {
    plat::Rect r = *rect;
    plat::screen_to_client(hwnd_, r);
    if (context && skin_.loaded()) plat::blit_to_context(context, skin_, r.left, r.top, r.width(), r.height());
  }
  return 1;
}

void CYzProgressDlg::OnDestroy() { skin_.reset(); }

// Returning std::nullopt leaves a message to default processing.
std::optional<std::int64_t> CYzProgressDlg::OnMessage(const plat::WindowMessage& msg) {
  switch (msg.message) {
    case plat::wm_initdialog:
      hwnd_ = msg.window;
      return OnInitDialog() ? 1 : 0;
    case plat::wm_timer:
      if (msg.wparam != kTickTimer) return std::nullopt;
      OnTick();
      return 0;
    case plat::wm_paint:
      // Without a skin, painting is left to the default handler.
      if (!skin_.loaded()) return std::nullopt;
      plat::paint_stretched(hwnd_, skin_);
      return 0;
    case plat::wm_destroy:
      OnDestroy();
      return std::nullopt;
    case plat::wm_command: {
      // The low word of wparam is the control id and the high word is the notification code.
      const std::uint64_t id = msg.wparam & 0xFFFF, code = (msg.wparam >> 16) & 0xFFFF;
      if (id == static_cast<std::uint64_t>(kCloseId) && code == plat::stn_clicked) {
        OnCloseLink();
        return 0;
      }
      // OK and Cancel do nothing: Enter and Escape never close the window.
      if (id == plat::idok || id == plat::idcancel) return 0;
      return std::nullopt;
    }
    case WM_LINK_BACKGROUND:
      return OnLinkBackground(static_cast<std::int64_t>(msg.wparam),
                              reinterpret_cast<const plat::Rect*>(static_cast<std::intptr_t>(msg.lparam)));
    default:
      return std::nullopt;
  }
}

}  // namespace yz::upd
