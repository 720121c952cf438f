// CStaticLink: decisions here; the drawing is the platform's paint_link.
#include "yz/upd/static_link.h"

namespace yz::upd {

namespace plat = yz::plat;

namespace {

bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char16_t c = text[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
    if (c != prefix[i]) return false;
  }
  return true;
}

// Blanks and control characters of any kind, and the quote that would end
// the quoted argument a browser is started with.
bool Refused(char16_t c) {
  // The range 0x7F to 0xA0 takes in DEL, the C1 controls and the no-break space. The range 0x2000
  // to 0x200F takes in the wide spaces and the zero-width and direction marks.
  if (c <= 0x20 || (c >= 0x7F && c <= 0xA0) || c == u'"') return true;
  switch (c) {
    case 0x1680: case 0x180E: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000: case 0xFEFF:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200F;
  }
}

}  // namespace

CStaticLink::CStaticLink(std::u16string_view target, bool autoDelete)
    : target_(target), autoDelete_(autoDelete ? 1 : 0) {}

CStaticLink::~CStaticLink() {
  // A window that outlives the object must not call into it.
  if (window_) plat::subclass_window(window_, nullptr);
}

// A second Attach fails while a window is held. window_ is set only after subclassing succeeded,
// so a failed attach leaves the link empty.
bool CStaticLink::Attach(plat::WindowId parent, int id) {
  if (window_) return false;
  const plat::WindowId w = plat::dialog_item(parent, id);
  if (!w || !plat::subclass_window(w, [this](const plat::WindowMessage& m) { return OnMessage(m); })) return false;
  window_ = w;
  return true;
}

bool CStaticLink::SubclassLink(int id, plat::WindowId parent, std::u16string_view target) {
  SetTarget(target);
  return Attach(parent, id);
}

bool CStaticLink::IsWebAddress(std::u16string_view target) {
  std::size_t host = 0;
  if (StartsWithNoCase(target, u"http://")) host = 7;
  else if (StartsWithNoCase(target, u"https://")) host = 8;
  else return false;
  if (host >= target.size()) return false;
  const char16_t first = target[host];
  if (first == u'/' || first == u'?' || first == u'#' || first == u'\\') return false;
  for (char16_t c : target)
    if (Refused(c)) return false;
  return true;
}

// A shell result of 32 or less counts as failure. Only success switches the link to the visited
// colour and repaints it.
bool CStaticLink::OpenTarget() {
  if (target_.empty() || !IsWebAddress(target_)) return false;
  if (plat::shell_open(target_) <= 32) return false;
  current_ = visited_;
  if (window_) plat::redraw_now(window_);
  return true;
}

// Navigate makes the same checks as OpenTarget but leaves the colour as it is. An empty target
// fails IsWebAddress.
bool CStaticLink::Navigate() {
  if (!IsWebAddress(target_)) return false;
  return plat::shell_open(target_) > 32;
}

// SetColors also resets the current colour to unvisited, so the link looks unvisited again.
void CStaticLink::SetColors(COLORREF unvisited, COLORREF visited) {
  unvisited_ = unvisited;
  visited_ = visited;
  current_ = unvisited;
}

plat::LinkLook CStaticLink::Look() const {
  plat::LinkLook look;
  // The low byte of the style is the static's type. Values up to ss_right are text alignments. Any
  // other type, such as an icon, is never underlined and is drawn with alignment 1.
  const std::uint32_t align = window_ ? (plat::window_style(window_) & 0xFF) : 0;
  look.colour = current_;
  look.underline = align <= plat::ss_right && !plain_ && hover_;
  look.align = align <= plat::ss_right ? static_cast<int>(align) : 1;
  look.word_wrap = wordWrap_ != 0;
  return look;
}

// Returning std::nullopt passes a message on to the static's own procedure.
std::optional<std::int64_t> CStaticLink::OnMessage(const plat::WindowMessage& msg) {
  switch (msg.message) {
    case plat::wm_lbuttondown:
      return OnLButtonDown();
    case plat::wm_setcursor:
      if (OnSetCursor()) return 1;
      return std::nullopt;
    case plat::wm_nchittest:
      // Answering htclient makes the static receive mouse messages even without ss_notify.
      return plat::htclient;
    case plat::wm_mousemove:
      OnMouseMove();
      return std::nullopt;
    case plat::wm_mousehover:
      OnMouseHover();
      return 0;
    case plat::wm_mouseleave:
      OnMouseLeave();
      return 0;
    case plat::wm_paint:
      OnPaint();
      return 0;
    case plat::wm_ncdestroy:
      // window_ is cleared before PostNcDestroy because that call may delete this. The destructor
      // then has no window left to unsubclass.
      window_ = 0;
      PostNcDestroy();  // may delete this
      return 0;
    default:
      return std::nullopt;
  }
}

// Three targets are tried in order: the set target, the control's text, and a string resource
// whose id is the control id. Each attempt replaces target_, so the last candidate stays stored
// even when it fails.
std::optional<std::int64_t> CStaticLink::OnLButtonDown() {
  if (!plain_) {
    if (OpenTarget()) return 0;
    target_ = plat::window_text(window_);
    if (OpenTarget()) return 0;
    std::u16string text = plat::load_string(plat::control_id(window_));
    if (!text.empty()) {
      target_ = std::move(text);
      if (OpenTarget()) return 0;
    }
  }
  // The static's own handling: with the notify style the parent is told.
  return std::nullopt;
}

bool CStaticLink::OnSetCursor() {
  if (plain_) return false;
  plat::set_hand_cursor();
  return true;
}

void CStaticLink::OnMouseMove() {
  // tracking_ keeps track_mouse from being requested on every move. OnMouseLeave resets it, so the
  // next move asks again.
  if (!tracking_) tracking_ = plat::track_mouse(window_, 1) ? 1 : 0;
}

void CStaticLink::OnMouseHover() {
  hover_ = 1;
  plat::redraw_now(window_);
}

void CStaticLink::OnMouseLeave() {
  tracking_ = 0;
  hover_ = 0;
  plat::redraw_now(window_);
}

// paint_link is handed WM_LINK_BACKGROUND, which CYzProgressDlg answers by copying its skin behind
// the link.
void CStaticLink::OnPaint() { plat::paint_link(window_, Look(), WM_LINK_BACKGROUND); }

void CStaticLink::PostNcDestroy() {
  if (autoDelete_) delete this;
}

}  // namespace yz::upd
