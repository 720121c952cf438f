// Window messages on Windows: real windows of a class of our own.
#include <yz/platform/window.h>

#include <windows.h>

#include <mutex>
#include <set>

#include "window_detail.h"
#include "win_error.h"

namespace yz::plat {

// Owned by the Window through a shared pointer; its raw address sits in the window's
// GWLP_USERDATA, so it must outlive every message window_proc can still pass on.
struct Window::State {
  HWND hwnd = nullptr;
  WindowProc proc;
};

namespace {

using detail::set_win;

using detail::to_hwnd;
using detail::to_id;

// Shared by every class register_class makes: hands each message to the owning Window's procedure
// and returns that procedure's value when it gives one.
LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  // WM_NCCREATE brings the State pointer passed to CreateWindowExW; stored here, it reaches
  // WM_CREATE and later messages, while earlier messages find no state and go to DefWindowProcW.
  if (message == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lparam);
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  }
  auto* s = reinterpret_cast<Window::State*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (s && s->proc) {
    if (auto r = s->proc(detail::to_message(hwnd, message, wparam, lparam))) return static_cast<LRESULT>(*r);
  }
  // A close the procedure left alone does not destroy the window: only its
  // owner does, through Window::destroy.
  if (message == WM_CLOSE) return 0;
  return ::DefWindowProcW(hwnd, message, wparam, lparam);
}

// Registers each class name once per process under the mutex; a class the system already knows by
// that name counts as registered too.
bool register_class(const std::wstring& name, std::error_code* ec) {
  static std::mutex lock;
  static std::set<std::wstring> done;
  std::lock_guard<std::mutex> guard(lock);
  if (done.count(name)) return true;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = window_proc;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.lpszClassName = name.c_str();
  if (!::RegisterClassExW(&wc) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    set_win(ec, ::GetLastError());
    return false;
  }
  done.insert(name);
  return true;
}

}  // namespace

Window::Window() noexcept = default;
Window::~Window() { destroy(); }

// Refuses a second window on the same object. The window is a zero-sized WS_POPUP without
// WS_VISIBLE, hidden until show(true).
bool Window::create(std::u16string_view class_name, std::u16string_view title, WindowProc proc, std::error_code* ec) {
  if (state_) {
    set_win(ec, ERROR_ALREADY_EXISTS);
    return false;
  }
  const std::wstring cls(class_name.begin(), class_name.end());
  const std::wstring text(title.begin(), title.end());
  if (!register_class(cls, ec)) return false;
  auto s = std::make_shared<State>();
  s->proc = std::move(proc);
  HWND h = ::CreateWindowExW(0, cls.c_str(), text.c_str(), WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                             ::GetModuleHandleW(nullptr), s.get());
  if (!h) {
    set_win(ec, ::GetLastError());
    return false;
  }
  // hwnd is set only after creation returns; messages sent during creation name the window through
  // the message's own window field.
  s->hwnd = h;
  state_ = std::move(s);
  if (ec) ec->clear();
  return true;
}

// User data is cleared before DestroyWindow so the messages destruction sends skip the procedure,
// and State is freed only after; the reverse order would let window_proc read freed memory.
void Window::destroy() noexcept {
  if (!state_) return;
  ::SetWindowLongPtrW(state_->hwnd, GWLP_USERDATA, 0);
  ::DestroyWindow(state_->hwnd);
  state_.reset();
}

WindowId Window::id() const noexcept { return state_ ? to_id(state_->hwnd) : 0; }

void Window::show(bool visible) {
  if (state_) ::ShowWindow(state_->hwnd, visible ? SW_SHOWNOACTIVATE : SW_HIDE);
}

void Window::set_minimised(bool minimised) {
  // Minimising keeps activation where it is; SW_RESTORE activates the window as it restores it.
  if (state_) ::ShowWindow(state_->hwnd, minimised ? SW_SHOWMINNOACTIVE : SW_RESTORE);
}

namespace {

// param is the output vector; returning TRUE each time makes EnumWindows visit every top-level
// window.
BOOL CALLBACK collect(HWND hwnd, LPARAM param) {
  auto* out = reinterpret_cast<std::vector<TopWindow>*>(param);
  TopWindow w;
  w.id = to_id(hwnd);
  DWORD pid = 0;
  ::GetWindowThreadProcessId(hwnd, &pid);
  w.pid = pid;
  wchar_t name[260] = {};
  const int n = ::GetClassNameW(hwnd, name, 260);
  w.class_name.assign(reinterpret_cast<const char16_t*>(name), n > 0 ? static_cast<std::size_t>(n) : 0);
  w.has_parent_or_owner = ::GetParent(hwnd) != nullptr || ::GetWindow(hwnd, GW_OWNER) != nullptr;
  w.visible = ::IsWindowVisible(hwnd) != FALSE;
  w.minimised = ::IsIconic(hwnd) != FALSE;
  out->push_back(std::move(w));
  return TRUE;
}

}  // namespace

bool top_level_windows(std::vector<TopWindow>& out, std::error_code* ec) {
  out.clear();
  if (!::EnumWindows(collect, reinterpret_cast<LPARAM>(&out))) {
    set_win(ec, ::GetLastError());
    return false;
  }
  if (ec) ec->clear();
  return true;
}

std::uint32_t window_process_id(WindowId window) {
  DWORD pid = 0;
  if (!::IsWindow(to_hwnd(window))) return 0;
  ::GetWindowThreadProcessId(to_hwnd(window), &pid);
  return pid;
}
bool window_exists(WindowId window) { return window != 0 && ::IsWindow(to_hwnd(window)) != FALSE; }
bool is_window_visible(WindowId window) { return ::IsWindowVisible(to_hwnd(window)) != FALSE; }
bool is_window_minimised(WindowId window) { return ::IsIconic(to_hwnd(window)) != FALSE; }
WindowId foreground_window() { return to_id(::GetForegroundWindow()); }
bool set_foreground_window(WindowId window) { return ::SetForegroundWindow(to_hwnd(window)) != FALSE; }

bool post_message(WindowId window, std::uint32_t message, std::uint64_t wparam, std::int64_t lparam) {
  // A null window would post to the calling thread's own queue, so id 0 is refused.
  if (window == 0) return false;
  return ::PostMessageW(to_hwnd(window), message, static_cast<WPARAM>(wparam), static_cast<LPARAM>(lparam)) != FALSE;
}

// Fails while the target thread has no queue; it gets one by calling message_thread_id.
bool post_thread_message(std::uint32_t thread_id, std::uint32_t message, std::uint64_t wparam,
                         std::int64_t lparam) {
  return ::PostThreadMessageW(thread_id, message, static_cast<WPARAM>(wparam), static_cast<LPARAM>(lparam)) !=
         FALSE;
}

// PM_NOREMOVE takes nothing off the queue; the peek only makes sure this thread has one, so
// post_thread_message can reach it.
std::uint32_t message_thread_id() {
  // A thread has a queue once it has called a message function.
  MSG msg;
  ::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
  return ::GetCurrentThreadId();
}

std::optional<std::int64_t> send_message(WindowId window, std::uint32_t message, std::uint64_t wparam,
                                         std::int64_t lparam, std::uint32_t timeout_ms, bool abort_if_hung) {
  if (window == 0) return std::nullopt;
  DWORD_PTR result = 0;
  const LRESULT ok =
      ::SendMessageTimeoutW(to_hwnd(window), message, static_cast<WPARAM>(wparam), static_cast<LPARAM>(lparam),
                            abort_if_hung ? SMTO_ABORTIFHUNG : SMTO_NORMAL, timeout_ms, &result);
  if (!ok) return std::nullopt;
  // Cast through LRESULT so a negative result keeps its sign: a result of all ones becomes -1.
  return static_cast<std::int64_t>(static_cast<LRESULT>(result));
}

std::optional<std::int64_t> send_copy_data(WindowId window, WindowId sender, std::uint64_t tag,
                                           const void* data, std::size_t size, std::uint32_t timeout_ms,
                                           bool abort_if_hung) {
  // cbData is a DWORD, so size is capped at 0x7FFFFFFF; null data needs size 0.
  if (window == 0 || (size > 0 && !data) || size > 0x7FFFFFFF) return std::nullopt;
  COPYDATASTRUCT cds{};
  cds.dwData = static_cast<ULONG_PTR>(tag);
  cds.cbData = static_cast<DWORD>(size);
  cds.lpData = const_cast<void*>(data);
  DWORD_PTR result = 0;
  // wparam carries the sender's id. cds may live on the stack: the send is synchronous and the
  // system copies the block for the receiver.
  const LRESULT ok = ::SendMessageTimeoutW(to_hwnd(window), WM_COPYDATA, static_cast<WPARAM>(sender),
                                           reinterpret_cast<LPARAM>(&cds),
                                           abort_if_hung ? SMTO_ABORTIFHUNG : SMTO_NORMAL, timeout_ms, &result);
  if (!ok) return std::nullopt;
  return static_cast<std::int64_t>(static_cast<LRESULT>(result));
}

int pump_messages(std::vector<WindowMessage>* thread_messages) {
  int handled = 0;
  MSG msg;
  while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    ++handled;
    // Messages without a window, WM_QUIT among them, have no procedure; they go to the caller or
    // are dropped, and are still counted.
    if (msg.hwnd == nullptr) {
      if (thread_messages) {
        WindowMessage m;
        m.message = msg.message;
        m.wparam = static_cast<std::uint64_t>(msg.wParam);
        m.lparam = static_cast<std::int64_t>(msg.lParam);
        thread_messages->push_back(m);
      }
      continue;
    }
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  return handled;
}

bool wait_message(std::uint32_t ms) {
  // MWMO_INPUTAVAILABLE also wakes for input already queued; false on timeout or failure.
  const DWORD r = ::MsgWaitForMultipleObjectsEx(0, nullptr, ms, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  return r == WAIT_OBJECT_0;
}

bool set_timer(WindowId window, std::uint64_t id, std::uint32_t ms) {
  // With no callback the timer posts WM_TIMER, wparam id, to the window; pump_messages dispatches
  // it to the procedure.
  return ::SetTimer(to_hwnd(window), static_cast<UINT_PTR>(id), ms, nullptr) != 0;
}

bool kill_timer(WindowId window, std::uint64_t id) {
  return ::KillTimer(to_hwnd(window), static_cast<UINT_PTR>(id)) != FALSE;
}

}  // namespace yz::plat
