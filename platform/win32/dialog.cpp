// Dialogs on Windows: the dialog manager over the module's RT_DIALOG
// resources, common controls, GDI and the shell.
#include <yz/platform/dialog.h>

#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "../common/dialog_detail.h"
#include "window_detail.h"
#include "win_error.h"

// Checks only that the two types have the same size. The functions below still copy Rect and RECT
// field by field.
static_assert(sizeof(yz::plat::Rect) == sizeof(RECT), "Rect is laid out as RECT");

namespace yz::plat {

namespace {

using detail::to_hwnd;
using detail::to_id;
using detail::wide;
// n counts UTF-16 units, so the source needs no terminator; wchar_t and char16_t are both 16 bits
// here.
std::u16string from_wide(const wchar_t* s, std::size_t n) { return std::u16string(reinterpret_cast<const char16_t*>(s), n); }

using detail::set_win;

// The handle of the process's executable, where every dialog, string and icon resource below is
// looked up.
HINSTANCE module() { return ::GetModuleHandleW(nullptr); }

// Registers the progress bar and the standard control classes once per process. Later calls return
// at once.
void init_common_controls() {
  static std::once_flag once;
  std::call_once(once, [] {
    INITCOMMONCONTROLSEX icc{};
    icc.dwSize = sizeof icc;
    icc.dwICC = ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES;
    ::InitCommonControlsEx(&icc);
  });
}

WindowMessage convert(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  return detail::to_message(hwnd, message, wparam, lparam);
}

// Messages whose answer a dialog procedure returns itself instead of
// through DWLP_MSGRESULT.
bool answers_directly(UINT message) {
  switch (message) {
    case WM_INITDIALOG:
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
    case WM_COMPAREITEM:
    case WM_VKEYTOITEM:
    case WM_CHARTOITEM:
    case WM_QUERYDRAGICON:
      return true;
    default:
      return false;
  }
}

// A template's own window class, a copy of the system's dialog class.
// windres writes the name in capitals; a registered template gives the
// spelling the class is registered with (window classes match ignoring case).
bool ensure_dialog_class(int template_id, const std::u16string& written) {
  // A template that names no class uses the system dialog class, so there is nothing to register.
  if (written.empty()) return true;
  std::u16string name = written;
  // A registered template changes only the spelling of the name; a name that differs in more than
  // case is kept as written.
  if (auto t = detail::registered_dialog_template(template_id))
    if (detail::equal_no_case(t->window_class, written)) name = t->window_class;
  // Serialises the check and the registration so that two threads do not both try to register the
  // same class.
  static std::mutex lock;
  std::lock_guard<std::mutex> guard(lock);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  // Already registered for this module, by an earlier call or by other code.
  if (::GetClassInfoExW(module(), wide(name), &wc)) return true;
  // The system dialog class is looked up without a module; its procedure, extra bytes and styles
  // are copied as they stand.
  if (!::GetClassInfoExW(nullptr, L"#32770", &wc)) return false;
  wc.cbSize = sizeof wc;
  wc.hInstance = module();
  wc.lpszClassName = wide(name);
  // Losing a race to another registration still counts as success.
  return ::RegisterClassExW(&wc) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

// ---- template parsing -----------------------------------------------------------

class Reader {
 public:
  // Reads little-endian fields from a resource image. A read past the end sets ok_ to false and
  // yields 0, so parsing can go on without checks and the caller tests ok() once at the end.
  Reader(const std::uint8_t* data, std::size_t size) : p_(data), size_(size) {}
  bool ok() const { return ok_; }
  std::size_t at() const { return at_; }
  // Rounds the offset up to a multiple of 4 from the start of data; for example, at_ 6 becomes 8
  // and at_ 8 stays 8.
  void align4() { at_ = (at_ + 3) & ~static_cast<std::size_t>(3); }
  std::uint16_t u16() {
    if (at_ + 2 > size_) return fail16();
    std::uint16_t v = static_cast<std::uint16_t>(p_[at_] | p_[at_ + 1] << 8);
    at_ += 2;
    return v;
  }
  std::uint32_t u32() {
    const std::uint32_t lo = u16();
    // The low word comes first, so the bytes 01 00 02 00 read as 0x00020001.
    return lo | static_cast<std::uint32_t>(u16()) << 16;
  }
  std::uint8_t u8() {
    if (at_ + 1 > size_) {
      ok_ = false;
      return 0;
    }
    return p_[at_++];
  }
  // Reads units up to a zero terminator. After a failed read, u16 returns 0, which also ends the
  // loop, so a string cut off by the end of data stops there.
  std::u16string sz() {
    std::u16string s;
    while (ok_) {
      const char16_t c = static_cast<char16_t>(u16());
      if (!c) break;
      s.push_back(c);
    }
    return s;
  }
  // A name or ordinal: an ordinal reads "#<n>".
  std::u16string sz_or_ord() {
    // A 0xFFFF marker is followed by a 16-bit ordinal: the words FFFF 0080 give "#128". Both bytes
    // are checked against size before they are looked at.
    if (at_ + 2 <= size_ && p_[at_] == 0xFF && p_[at_ + 1] == 0xFF) {
      at_ += 2;
      return u"#" + number(u16());
    }
    return sz();
  }
  void skip(std::size_t n) {
    if (at_ + n > size_) ok_ = false;
    else at_ += n;
  }
  // Builds the digits by prepending; for example, 128 gives "8", then "28", then "128". Zero still
  // gives "0" because the loop runs once.
  static std::u16string number(unsigned v) {
    std::u16string s;
    do {
      s.insert(s.begin(), static_cast<char16_t>(u'0' + v % 10));
      v /= 10;
    } while (v);
    return s;
  }

 private:
  std::uint16_t fail16() {
    ok_ = false;
    return 0;
  }
  const std::uint8_t* p_;
  std::size_t size_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

// Maps the control-class ordinals of a template to their class names; any other name or ordinal is
// returned unchanged.
std::u16string predefined_class(std::u16string cls) {
  static const struct {
    const char16_t* ordinal;
    const char16_t* name;
  } names[] = {{u"#128", u"Button"}, {u"#129", u"Edit"},      {u"#130", u"Static"},
               {u"#131", u"ListBox"}, {u"#132", u"ScrollBar"}, {u"#133", u"ComboBox"}};
  for (const auto& n : names)
    if (cls == n.ordinal) return n.name;
  return cls;
}

// Returns nothing when any field runs past the end of the data, so a template is either read whole
// or rejected.
std::optional<DialogTemplate> parse_template(int id, const std::uint8_t* data, std::size_t size) {
  Reader r(data, size);
  DialogTemplate t;
  t.id = id;
  // The extended form starts with version 1 and then the 0xFFFF signature; anything else is read
  // as the classic layout.
  const bool extended = size >= 4 && data[0] == 1 && data[1] == 0 && data[2] == 0xFF && data[3] == 0xFF;
  int count = 0;
  if (extended) {
    // Extended headers put the extended style before the style; classic headers put them the other
    // way round.
    r.skip(4 + 4);  // version, signature, help id
    t.ex_style = r.u32();
    t.style = r.u32();
  } else {
    t.style = r.u32();
    t.ex_style = r.u32();
  }
  count = r.u16();
  t.x = static_cast<std::int16_t>(r.u16());
  t.y = static_cast<std::int16_t>(r.u16());
  t.cx = static_cast<std::int16_t>(r.u16());
  t.cy = static_cast<std::int16_t>(r.u16());
  // The menu name is read only to move past it.
  r.sz_or_ord();  // menu
  t.window_class = r.sz_or_ord();
  t.caption = r.sz();
  // Font fields exist only when the style asks for a font. The extended form also has 4 bytes of
  // weight, italic flag and character set before the face.
  if (t.style & (DS_SETFONT | DS_SHELLFONT)) {
    t.font_points = r.u16();
    if (extended) r.skip(4);  // weight, italic, character set
    t.font_face = r.sz();
  }
  for (int i = 0; i < count && r.ok(); ++i) {
    // Each item starts on a 4-byte boundary, which is why the offset must count from the start of
    // the resource.
    r.align4();
    DialogItemTemplate item;
    if (extended) {
      r.skip(4);  // help id
      item.ex_style = r.u32();
      item.style = r.u32();
    } else {
      item.style = r.u32();
      item.ex_style = r.u32();
    }
    item.x = static_cast<std::int16_t>(r.u16());
    item.y = static_cast<std::int16_t>(r.u16());
    item.cx = static_cast<std::int16_t>(r.u16());
    item.cy = static_cast<std::int16_t>(r.u16());
    // Classic item ids are 16-bit and read as signed, so 0xFFFF becomes -1. Extended ids are a
    // full 32 bits.
    item.id = extended ? static_cast<int>(static_cast<std::int32_t>(r.u32())) : static_cast<std::int16_t>(r.u16());
    item.window_class = predefined_class(r.sz_or_ord());
    item.text = r.sz_or_ord();
    // The leading word is the byte count of the item's creation data, which is skipped unread.
    r.skip(r.u16());  // creation data
    t.items.push_back(std::move(item));
  }
  if (!r.ok()) return std::nullopt;
  return t;
}

// ---- dialogs ------------------------------------------------------------------

}  // namespace

// Shared between the Dialog and its window. The window reaches it through DWLP_USER. The shared
// owner lets run_modal read end_code after destroy has released the Dialog's hold.
struct Dialog::State {
  HWND hwnd = nullptr;
  MessageHandler handler;
  PreTranslate filter;
  bool ended = false;
  int end_code = 0;
};

namespace {

// The dialogs of this thread, for pump_dialog_messages.
thread_local std::map<HWND, Dialog::State*> t_dialogs;

// Routes every dialog message to the State's handler and turns the handler's optional answer into
// what the dialog manager expects.
INT_PTR CALLBACK dialog_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_INITDIALOG) {
    // CreateDialogParamW passes the State pointer as the WM_INITDIALOG parameter. Storing it in
    // DWLP_USER lets every later message find it.
    auto* s = reinterpret_cast<Dialog::State*>(lparam);
    ::SetWindowLongPtrW(hwnd, DWLP_USER, lparam);
    s->hwnd = hwnd;
    t_dialogs[hwnd] = s;
    // The handler sees WM_INITDIALOG with a zero parameter rather than the internal pointer.
    lparam = 0;
  }
  auto* s = reinterpret_cast<Dialog::State*>(::GetWindowLongPtrW(hwnd, DWLP_USER));
  // Messages that arrive before WM_INITDIALOG, such as WM_SETFONT, find no State and get default
  // handling.
  if (!s) return FALSE;
  // The State is unhooked at the last message, but the handler still receives WM_NCDESTROY below
  // through the pointer already read.
  if (message == WM_NCDESTROY) {
    ::SetWindowLongPtrW(hwnd, DWLP_USER, 0);
    t_dialogs.erase(hwnd);
  }
  MessageHandler handler = s->handler;  // a handler may replace it
  if (!handler) return FALSE;
  const std::optional<std::int64_t> r = handler(convert(hwnd, message, wparam, lparam));
  // With no answer, WM_INITDIALOG returns TRUE so that the system sets the default focus; other
  // messages get default handling.
  if (!r) return message == WM_INITDIALOG ? TRUE : FALSE;
  // For these messages the value itself is the procedure's result; for all others it goes to
  // DWLP_MSGRESULT and TRUE marks the message as handled.
  if (answers_directly(message)) return static_cast<INT_PTR>(*r);
  ::SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, static_cast<LONG_PTR>(*r));
  return TRUE;
}

}  // namespace

Dialog::Dialog() noexcept = default;
Dialog::~Dialog() { destroy(); }

// Creates a modeless dialog. A Dialog that already holds a State refuses with
// ERROR_ALREADY_EXISTS, so destroy must come first.
bool Dialog::create(int template_id, WindowId owner, MessageHandler handler, std::error_code* ec) {
  if (state_) {
    set_win(ec, ERROR_ALREADY_EXISTS);
    return false;
  }
  init_common_controls();
  // Parses the template only to learn its window class, so that the class exists before
  // CreateDialogParamW needs it.
  if (auto t = find_dialog_template(template_id)) ensure_dialog_class(template_id, t->window_class);
  auto s = std::make_shared<State>();
  s->handler = std::move(handler);
  // Held from the start: WM_INITDIALOG comes before CreateDialogParamW returns.
  state_ = s;
  HWND h = ::CreateDialogParamW(module(), MAKEINTRESOURCEW(template_id), to_hwnd(owner), dialog_proc,
                                reinterpret_cast<LPARAM>(s.get()));
  if (!h) {
    set_win(ec, ::GetLastError());
    // On failure the Dialog is left empty, as before the call.
    state_.reset();
    return false;
  }
  s->hwnd = h;
  if (ec) ec->clear();
  return true;
}

// Returns -1 when creation fails. Otherwise it returns the code given to end, or 0 when the dialog
// went away without end.
int Dialog::run_modal(int template_id, WindowId owner, MessageHandler handler) {
  if (!create(template_id, owner, std::move(handler))) return -1;
  std::shared_ptr<State> s = state_;
  // EnableWindow returns FALSE when the owner was enabled before, so the owner is enabled again
  // afterwards only when this call disabled it.
  const bool disabled = owner && ::EnableWindow(to_hwnd(owner), FALSE) == FALSE;
  std::vector<WindowMessage> thread_messages;
  // Also stops when the handler destroys or replaces this dialog, because state_ then no longer
  // holds s.
  while (!s->ended && state_ == s) {
    wait_message(100);
    // Thread messages are collected only to be dropped each round.
    pump_dialog_messages(&thread_messages);
    thread_messages.clear();
  }
  if (disabled) ::EnableWindow(to_hwnd(owner), TRUE);
  destroy();
  return s->end_code;
}

// The posted WM_NULL gives the modal loop a message to wake on, so it sees the flag without
// waiting for the timeout.
void Dialog::end(int code) {
  if (!state_) return;
  state_->ended = true;
  state_->end_code = code;
  ::PostMessageW(state_->hwnd, WM_NULL, 0, 0);
}

void Dialog::destroy() noexcept {
  if (!state_) return;
  // state_ is emptied before DestroyWindow, so a handler that calls destroy or end during
  // destruction finds nothing to act on.
  std::shared_ptr<State> s = std::move(state_);
  if (s->hwnd && ::IsWindow(s->hwnd)) ::DestroyWindow(s->hwnd);
  t_dialogs.erase(s->hwnd);
  // Clearing the callbacks drops what they capture, even when run_modal still holds the State.
  s->handler = nullptr;
  s->filter = nullptr;
}

WindowId Dialog::id() const noexcept { return state_ ? to_id(state_->hwnd) : 0; }
bool Dialog::exists() const noexcept { return state_ && state_->hwnd; }

void Dialog::set_pre_translate(PreTranslate filter) {
  if (state_) state_->filter = std::move(filter);
}

// Removes every queued message of the thread and returns how many there were. Messages without a
// window are converted and optionally collected, and never dispatched.
int pump_dialog_messages(std::vector<WindowMessage>* thread_messages) {
  int handled = 0;
  MSG msg;
  while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    ++handled;
    if (msg.hwnd == nullptr) {
      if (thread_messages) thread_messages->push_back(convert(nullptr, msg.message, msg.wParam, msg.lParam));
      continue;
    }
    // Messages for controls are matched by their top-level window, which is the key in t_dialogs.
    HWND root = ::GetAncestor(msg.hwnd, GA_ROOT);
    auto it = t_dialogs.find(root);
    if (it != t_dialogs.end()) {
      PreTranslate filter = it->second->filter;
      if (filter && filter(convert(msg.hwnd, msg.message, msg.wParam, msg.lParam))) continue;
      // The pre-translate filter sees the message first. IsDialogMessageW then handles keyboard
      // navigation such as Tab and Enter, and a message taken by either is not dispatched.
      if (::IsDialogMessageW(root, &msg)) continue;
    }
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  return handled;
}

// ---- templates --------------------------------------------------------------

std::optional<DialogTemplate> find_dialog_template(int id) {
  // Returns nothing when the executable has no such dialog resource, when it cannot be loaded, or
  // when the template cannot be parsed.
  HRSRC res = ::FindResourceW(module(), MAKEINTRESOURCEW(id), reinterpret_cast<LPCWSTR>(RT_DIALOG));
  if (!res) return std::nullopt;
  HGLOBAL g = ::LoadResource(module(), res);
  const void* data = g ? ::LockResource(g) : nullptr;
  const DWORD size = ::SizeofResource(module(), res);
  if (!data || size == 0) return std::nullopt;
  return parse_template(id, static_cast<const std::uint8_t*>(data), size);
}

std::u16string load_string(int id) {
  const wchar_t* text = nullptr;
  // With a zero size LoadStringW hands out the resource's own text.
  const int n = ::LoadStringW(module(), static_cast<UINT>(id), reinterpret_cast<LPWSTR>(&text), 0);
  // The resource text has no terminator, so it is copied by the returned length; a missing or
  // empty string gives an empty result.
  if (n <= 0 || !text) return {};
  return from_wide(text, static_cast<std::size_t>(n));
}

// ---- windows and controls -----------------------------------------------------

WindowId dialog_item(WindowId dialog, int id) { return to_id(::GetDlgItem(to_hwnd(dialog), id)); }
int control_id(WindowId control) { return ::GetDlgCtrlID(to_hwnd(control)); }
WindowId parent_window(WindowId window) { return to_id(::GetParent(to_hwnd(window))); }

std::int64_t send_window_message(WindowId window, std::uint32_t message, std::uint64_t wparam, std::int64_t lparam) {
  // A handle that is not a window gives 0 rather than a call.
  if (!::IsWindow(to_hwnd(window))) return 0;
  return static_cast<std::int64_t>(
      ::SendMessageW(to_hwnd(window), message, static_cast<WPARAM>(wparam), static_cast<LPARAM>(lparam)));
}

namespace {

// The handlers of this thread's subclassed windows.
thread_local std::map<HWND, MessageHandler*> t_subclassed;

// Runs the stored handler for each message and falls back to the previous procedure when the
// handler gives no answer.
LRESULT CALLBACK subclass_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR id, DWORD_PTR data) {
  auto* handler = reinterpret_cast<MessageHandler*>(data);
  if (message == WM_NCDESTROY) {
    // At the last message the chain runs first. The subclass and its heap handler are then
    // released, and the handler still sees WM_NCDESTROY through a moved-out copy; its answer is
    // ignored.
    const LRESULT r = ::DefSubclassProc(hwnd, message, wparam, lparam);
    ::RemoveWindowSubclass(hwnd, subclass_proc, id);
    t_subclassed.erase(hwnd);
    MessageHandler last = std::move(*handler);
    delete handler;
    if (last) last(convert(hwnd, message, wparam, lparam));
    return r;
  }
  // A copy, because the handler may call subclass_window with no handler, which deletes the stored
  // one.
  MessageHandler h = *handler;  // the handler may remove itself
  if (h) {
    if (auto r = h(convert(hwnd, message, wparam, lparam))) return static_cast<LRESULT>(*r);
  }
  return ::DefSubclassProc(hwnd, message, wparam, lparam);
}

}  // namespace

// A null handler removes an existing subclass and returns false when there is none. A non-null
// handler is refused when the window is already subclassed, so replacing a handler takes a removal
// first.
bool subclass_window(WindowId window, MessageHandler handler) {
  HWND h = to_hwnd(window);
  if (!::IsWindow(h)) return false;
  auto it = t_subclassed.find(h);
  if (!handler) {
    if (it == t_subclassed.end()) return false;
    ::RemoveWindowSubclass(h, subclass_proc, 1);
    delete it->second;
    t_subclassed.erase(it);
    return true;
  }
  if (it != t_subclassed.end()) return false;
  // The heap copy is owned by the subclass; it is deleted on removal, at WM_NCDESTROY, or here
  // when installing fails.
  auto* stored = new MessageHandler(std::move(handler));
  if (!::SetWindowSubclass(h, subclass_proc, 1, reinterpret_cast<DWORD_PTR>(stored))) {
    delete stored;
    return false;
  }
  t_subclassed[h] = stored;
  return true;
}

bool set_window_text(WindowId window, std::u16string_view text) {
  const std::u16string copy(text);
  return ::SetWindowTextW(to_hwnd(window), wide(copy)) != FALSE;
}

std::u16string window_text(WindowId window) {
  HWND h = to_hwnd(window);
  const int n = ::GetWindowTextLengthW(h);
  if (n <= 0) return {};
  // One extra unit for the terminator. The reported length is only an upper bound, so the copy
  // uses the count actually returned.
  std::vector<wchar_t> buf(static_cast<std::size_t>(n) + 1);
  const int got = ::GetWindowTextW(h, buf.data(), n + 1);
  return from_wide(buf.data(), got > 0 ? static_cast<std::size_t>(got) : 0);
}

void show_window(WindowId window, bool show) { ::ShowWindow(to_hwnd(window), show ? SW_SHOW : SW_HIDE); }
bool has_visible_style(WindowId window) { return (window_style(window) & ws_visible) != 0; }
std::uint32_t window_style(WindowId window) {
  return static_cast<std::uint32_t>(::GetWindowLongW(to_hwnd(window), GWL_STYLE));
}
void set_window_style(WindowId window, std::uint32_t style) {
  ::SetWindowLongW(to_hwnd(window), GWL_STYLE, static_cast<LONG>(style));
}
std::uint32_t window_ex_style(WindowId window) {
  return static_cast<std::uint32_t>(::GetWindowLongW(to_hwnd(window), GWL_EXSTYLE));
}
void set_window_ex_style(WindowId window, std::uint32_t ex_style) {
  ::SetWindowLongW(to_hwnd(window), GWL_EXSTYLE, static_cast<LONG>(ex_style));
}

void move_window(WindowId window, int x, int y, int width, int height) {
  ::MoveWindow(to_hwnd(window), x, y, width, height, TRUE);
}

Rect window_rect(WindowId window) {
  RECT r{};
  ::GetWindowRect(to_hwnd(window), &r);
  return Rect{r.left, r.top, r.right, r.bottom};
}

Rect client_rect(WindowId window) {
  RECT r{};
  ::GetClientRect(to_hwnd(window), &r);
  return Rect{r.left, r.top, r.right, r.bottom};
}

void screen_to_client(WindowId window, Rect& rect) {
  POINT a{rect.left, rect.top}, b{rect.right, rect.bottom};
  ::ScreenToClient(to_hwnd(window), &a);
  ::ScreenToClient(to_hwnd(window), &b);
  rect = Rect{a.x, a.y, b.x, b.y};
}

// Centres the window over a visible, non-minimised owner, or else over the work area of the
// nearest monitor, and then pulls it back inside that work area.
void center_window(WindowId window) {
  HWND h = to_hwnd(window);
  RECT me{};
  if (!::GetWindowRect(h, &me)) return;
  RECT work{};
  HMONITOR monitor = ::MonitorFromWindow(h, MONITOR_DEFAULTTONEAREST);
  MONITORINFO mi{};
  mi.cbSize = sizeof mi;
  if (monitor && ::GetMonitorInfoW(monitor, &mi)) work = mi.rcWork;
  else ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  RECT area = work;
  HWND owner = ::GetWindow(h, GW_OWNER);
  RECT o{};
  // An owner with zero width is ignored, and the work area stays the reference.
  if (owner && ::IsWindowVisible(owner) && !::IsIconic(owner) && ::GetWindowRect(owner, &o) && o.right > o.left)
    area = o;
  const int w = me.right - me.left, ht = me.bottom - me.top;
  int x = area.left + (area.right - area.left - w) / 2;
  int y = area.top + (area.bottom - area.top - ht) / 2;
  // For example, an owner spanning x 1700 to 2100 centres a 400-wide window at 1700; with the work
  // area ending at 1920 it moves to 1520. The left edge wins when the window is wider than the
  // work area.
  if (x + w > work.right) x = work.right - w;
  if (x < work.left) x = work.left;
  if (y + ht > work.bottom) y = work.bottom - ht;
  if (y < work.top) y = work.top;
  ::SetWindowPos(h, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void set_topmost(WindowId window, bool topmost) {
  ::SetWindowPos(to_hwnd(window), topmost ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

void redraw_now(WindowId window) {
  ::InvalidateRect(to_hwnd(window), nullptr, TRUE);
  ::UpdateWindow(to_hwnd(window));
}

bool set_window_icon(WindowId window, int icon_id) {
  HICON icon = ::LoadIconW(module(), MAKEINTRESOURCEW(icon_id));
  if (!icon) return false;
  ::SendMessageW(to_hwnd(window), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
  ::SendMessageW(to_hwnd(window), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
  return true;
}

bool append_system_menu_item(WindowId window, std::uint32_t command, std::u16string_view text) {
  HMENU menu = ::GetSystemMenu(to_hwnd(window), FALSE);
  if (!menu) return false;
  const std::u16string copy(text);
  return ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr) != FALSE &&
         ::AppendMenuW(menu, MF_STRING, command, wide(copy)) != FALSE;
}

void progress_set_range(WindowId bar, int low, int high) {
  ::SendMessageW(to_hwnd(bar), PBM_SETRANGE32, static_cast<WPARAM>(low), static_cast<LPARAM>(high));
}
void progress_set_pos(WindowId bar, int pos) { ::SendMessageW(to_hwnd(bar), PBM_SETPOS, static_cast<WPARAM>(pos), 0); }
std::pair<int, int> progress_range(WindowId bar) {
  // Both limits land in the structure whatever the flag; TRUE only picks the low limit as the
  // return value.
  PBRANGE r{};
  ::SendMessageW(to_hwnd(bar), PBM_GETRANGE, TRUE, reinterpret_cast<LPARAM>(&r));
  return {r.iLow, r.iHigh};
}
int progress_pos(WindowId bar) { return static_cast<int>(::SendMessageW(to_hwnd(bar), PBM_GETPOS, 0, 0)); }

bool track_mouse(WindowId window, std::uint32_t hover_ms) {
  TRACKMOUSEEVENT t{};
  t.cbSize = sizeof t;
  t.dwFlags = TME_HOVER | TME_LEAVE;
  t.hwndTrack = to_hwnd(window);
  t.dwHoverTime = hover_ms;
  return ::TrackMouseEvent(&t) != FALSE;
}

// Loaded once; the shared system cursor is never destroyed.
void set_hand_cursor() {
  static HCURSOR hand = ::LoadCursorW(nullptr, IDC_HAND);
  ::SetCursor(hand);
}

// ---- fonts and bitmaps ------------------------------------------------------

Font::Font() noexcept = default;
Font::~Font() { reset(); }

bool Font::create(const FontDesc& desc) {
  reset();
  // A face name must fit LF_FACESIZE with its terminator, so longer names keep their first 31
  // characters.
  const std::u16string face = desc.face.substr(0, LF_FACESIZE - 1);
  HFONT f = ::CreateFontW(desc.height, desc.width, 0, 0, desc.weight, desc.italic, desc.underline, desc.strike_out,
                          DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, static_cast<DWORD>(desc.quality),
                          DEFAULT_PITCH, wide(face));
  // The earlier reset leaves the Font empty on failure; desc_ is kept only on success.
  if (!f) return false;
  handle_ = reinterpret_cast<std::uintptr_t>(f);
  desc_ = desc;
  return true;
}

bool Font::exists() const noexcept { return handle_ != 0; }
void Font::reset() noexcept {
  if (handle_) ::DeleteObject(reinterpret_cast<HGDIOBJ>(handle_));
  handle_ = 0;
  desc_ = FontDesc{};
}
const FontDesc& Font::desc() const noexcept { return desc_; }
std::uintptr_t Font::native() const noexcept { return handle_; }

void set_window_font(WindowId window, const Font& font, bool redraw) {
  ::SendMessageW(to_hwnd(window), WM_SETFONT, static_cast<WPARAM>(font.native()), redraw ? TRUE : FALSE);
}

// A window using the system font answers WM_GETFONT with no handle, and the result is then a
// default FontDesc.
FontDesc window_font(WindowId window) {
  FontDesc desc;
  HFONT f = reinterpret_cast<HFONT>(::SendMessageW(to_hwnd(window), WM_GETFONT, 0, 0));
  LOGFONTW lf{};
  if (!f || ::GetObjectW(f, sizeof lf, &lf) == 0) return desc;
  desc.height = lf.lfHeight;
  desc.width = lf.lfWidth;
  desc.weight = lf.lfWeight;
  desc.italic = lf.lfItalic != 0;
  desc.underline = lf.lfUnderline != 0;
  desc.strike_out = lf.lfStrikeOut != 0;
  desc.quality = lf.lfQuality;
  desc.face = from_wide(lf.lfFaceName, std::wcslen(lf.lfFaceName));
  return desc;
}

Bitmap::Bitmap() noexcept = default;
Bitmap::~Bitmap() { reset(); }

// The bitmap is loaded from a file path, not from the executable's resources. Its size comes from
// GetObjectW.
bool Bitmap::load_file(std::u16string_view path) {
  reset();
  const std::u16string copy(path);
  HANDLE h = ::LoadImageW(nullptr, wide(copy), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE);
  if (!h) return false;
  BITMAP bm{};
  ::GetObjectW(h, sizeof bm, &bm);
  handle_ = reinterpret_cast<std::uintptr_t>(h);
  width_ = bm.bmWidth;
  height_ = bm.bmHeight;
  return true;
}

bool Bitmap::loaded() const noexcept { return handle_ != 0; }
void Bitmap::reset() noexcept {
  if (handle_) ::DeleteObject(reinterpret_cast<HGDIOBJ>(handle_));
  handle_ = 0;
  width_ = height_ = 0;
}

// ---- painting -----------------------------------------------------------------

void paint_stretched(WindowId window, const Bitmap& bitmap) {
  // Stretches the whole bitmap over the client area; with no bitmap it only validates the paint
  // region.
  HWND h = to_hwnd(window);
  PAINTSTRUCT ps;
  HDC dc = ::BeginPaint(h, &ps);
  if (!dc) return;
  if (bitmap.loaded()) {
    RECT rc{};
    ::GetClientRect(h, &rc);
    HDC mem = ::CreateCompatibleDC(dc);
    HGDIOBJ old = ::SelectObject(mem, reinterpret_cast<HGDIOBJ>(bitmap.native()));
    ::SetStretchBltMode(dc, COLORONCOLOR);
    ::StretchBlt(dc, 0, 0, rc.right - rc.left, rc.bottom - rc.top, mem, 0, 0, bitmap.width(), bitmap.height(),
                 SRCCOPY);
    ::SelectObject(mem, old);
    ::DeleteDC(mem);
  }
  ::EndPaint(h, &ps);
}

// context carries an HDC as an integer. The part of the bitmap at x, y, width by height, goes to
// the context's origin.
void blit_to_context(std::int64_t context, const Bitmap& bitmap, int x, int y, int width, int height) {
  HDC dc = reinterpret_cast<HDC>(static_cast<std::intptr_t>(context));
  if (!dc || !bitmap.loaded()) return;
  HDC mem = ::CreateCompatibleDC(dc);
  HGDIOBJ old = ::SelectObject(mem, reinterpret_cast<HGDIOBJ>(bitmap.native()));
  ::BitBlt(dc, 0, 0, width, height, mem, x, y, SRCCOPY);
  ::SelectObject(mem, old);
  ::DeleteDC(mem);
}

// Draws the control's text into an off-screen bitmap over a copy of what lies behind it, then
// copies the result to the screen in one step.
void paint_link(WindowId control, const LinkLook& look, std::uint32_t background_message) {
  HWND h = to_hwnd(control);
  PAINTSTRUCT ps;
  HDC dc = ::BeginPaint(h, &ps);
  if (!dc) return;
  RECT rc{};
  ::GetClientRect(h, &rc);
  const int w = rc.right - rc.left, ht = rc.bottom - rc.top;
  HDC mem = ::CreateCompatibleDC(dc);
  // A bitmap needs a positive size, so an empty control still gets a one-by-one canvas.
  HBITMAP canvas = ::CreateCompatibleBitmap(dc, w > 0 ? w : 1, ht > 0 ? ht : 1);
  HGDIOBJ old_bitmap = ::SelectObject(mem, canvas);
  ::SetBkMode(mem, TRANSPARENT);
  RECT screen{};
  ::GetWindowRect(h, &screen);
  HWND parent = ::GetParent(h);
  // The parent is asked to paint the background into the memory context, and it gets the control's
  // screen rectangle. An answer of 1 means the parent painted it.
  const LRESULT answer =
      parent ? ::SendMessageW(parent, background_message, reinterpret_cast<WPARAM>(mem), reinterpret_cast<LPARAM>(&screen))
             : 0;
  // Otherwise the pixels the parent shows under the control are copied from the parent's screen
  // context.
  if (answer != 1 && parent) {
    POINT at{screen.left, screen.top};
    ::ScreenToClient(parent, &at);
    HDC pdc = ::GetDC(parent);
    ::BitBlt(mem, 0, 0, w, ht, pdc, at.x, at.y, SRCCOPY);
    ::ReleaseDC(parent, pdc);
  }
  HFONT font = reinterpret_cast<HFONT>(::SendMessageW(h, WM_GETFONT, 0, 0));
  HFONT underlined = nullptr;
  // An underlined copy of the control's font is made only for underlined links; it is deleted
  // after use, once it is no longer selected.
  if (look.underline && font) {
    LOGFONTW lf{};
    ::GetObjectW(font, sizeof lf, &lf);
    lf.lfUnderline = TRUE;
    underlined = ::CreateFontIndirectW(&lf);
  }
  HGDIOBJ old_font = ::SelectObject(mem, underlined ? underlined : font ? font : ::GetStockObject(SYSTEM_FONT));
  ::SetTextColor(mem, look.colour);
  const std::u16string text = window_text(control);
  // align 0 means left and 2 means right; any other value centres. Without word wrap the text is
  // one line, centred vertically.
  UINT format = look.align == 0 ? DT_LEFT : look.align == 2 ? DT_RIGHT : DT_CENTER;
  format |= look.word_wrap ? DT_WORDBREAK : (DT_SINGLELINE | DT_VCENTER);
  RECT box = rc;
  ::DrawTextW(mem, wide(text), static_cast<int>(text.size()), &box, format);
  ::BitBlt(dc, 0, 0, w, ht, mem, 0, 0, SRCCOPY);
  ::SelectObject(mem, old_font);
  if (underlined) ::DeleteObject(underlined);
  ::SelectObject(mem, old_bitmap);
  ::DeleteObject(canvas);
  ::DeleteDC(mem);
  ::EndPaint(h, &ps);
}

// Nothing is recorded on this platform.
PaintRecord paint_record(WindowId) { return {}; }

// ---- message boxes and the shell ----------------------------------------------

int message_box(WindowId owner, std::u16string_view text, std::u16string_view caption, std::uint32_t flags) {
  // A hook, when one answers, takes the place of the system message box.
  if (auto r = detail::message_box_by_hook(owner, text, caption, flags)) return *r;
  const std::u16string t(text), c(caption);
  return ::MessageBoxW(to_hwnd(owner), wide(t), wide(c), flags);
}

std::intptr_t shell_open(std::u16string_view target) {
  if (auto r = detail::shell_open_by_hook(target)) return *r;
  const std::u16string t(target);
  HINSTANCE r = ::ShellExecuteW(nullptr, L"open", wide(t), nullptr, nullptr, SW_SHOWNORMAL);
  // The ShellExecuteW result is returned as an integer; by Windows convention, values above 32
  // mean success.
  return reinterpret_cast<std::intptr_t>(r);
}

}  // namespace yz::plat
