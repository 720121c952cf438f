// Window messages: a thread's message queue and its dispatch, top-level
// windows of a class with their process, posted and sent messages between
// processes (WM_COPYDATA with a time-out answered by the receiver), timers,
// and bringing a window forward.
//
// Windows: real windows.  A Window is a hidden top-level pop-up of its own
// registered class, owned by the thread that created it; the system's queue,
// SendMessageTimeoutW, PostMessageW, SetTimer, EnumWindows and the
// foreground calls do the rest.
//
// Linux has no windows, so the layer keeps a small registry of its own with
// the same rules, written from what the updater needs:
// - The registry is a folder only its user can reach ($XDG_RUNTIME_DIR/
//   yz-windows, else /tmp/yz-windows-<uid>, mode 0700).  Each window has a
//   record "<id>.win" (class, process id, visible, minimised) and one local
//   socket "<id>.sock"; a record whose process has gone is skipped and
//   removed.  Window ids are (process id << 10 | serial): never 0, unique
//   while they live, and within 32 bits like a Windows handle (at most 1023
//   windows per process at a time).
// - A message to a window of another process is one frame on that socket;
//   the receiving process takes the sender's process id from the socket's
//   credentials (SO_PEERCRED) and refuses a peer of another user.  A sent
//   message (send_message, send_copy_data) waits for the receiving thread to
//   dispatch it and returns its answer, or nothing after the time-out.
//   "Abort if hung" has no test of hanging there: the time-out bounds it.
// - Each thread that creates a window or pumps has a queue; posted messages,
//   sent messages and due timers are dispatched by pump_messages on it.
// - Bringing a window forward is recorded: the window gets WM_ACTIVATE with
//   wParam 1 (WA_ACTIVE) on its own thread, and WM_SYSCOMMAND SC_RESTORE
//   clears its minimised mark.  Nothing is ever the foreground window.
//
// Threads: a Window is created, used and destroyed on one thread, and its
// procedure runs only on that thread, inside pump_messages (or, for a
// message the thread sends to itself, inside the send).  The free functions
// may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace yz::plat {

// A window of any process; 0 is none.  Windows: the HWND value.
using WindowId = std::uint64_t;

inline constexpr std::uint32_t wm_activate = 0x0006;
inline constexpr std::uint32_t wm_close = 0x0010;
inline constexpr std::uint32_t wm_copydata = 0x004A;
inline constexpr std::uint32_t wm_command = 0x0111;
inline constexpr std::uint32_t wm_syscommand = 0x0112;
inline constexpr std::uint32_t wm_timer = 0x0113;
inline constexpr std::uint32_t wm_user = 0x0400;
inline constexpr std::uint64_t idcancel = 2;
inline constexpr std::uint64_t sc_restore = 0xF120;

struct WindowMessage {
  WindowId window = 0;  // 0: a message posted to the thread
  std::uint32_t message = 0;
  std::uint64_t wparam = 0;
  std::int64_t lparam = 0;
  // WM_COPYDATA: dwData and the bytes (valid during the call only).
  std::uint64_t copy_tag = 0;
  const void* data = nullptr;
  std::size_t size = 0;
  // Linux: the sending process (socket credentials; ours for a message from
  // this process).  Windows: 0; the sender names its window in wParam.
  std::uint32_t sender_pid = 0;
};

// The window's procedure: the answer of a sent message.  Messages it does not
// know it leaves to the system by returning std::nullopt.
using WindowProc = std::function<std::optional<std::int64_t>(const WindowMessage&)>;

class Window {
 public:
  Window() noexcept;
  ~Window();  // destroy()
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // A hidden top-level window without parent or owner, of class class_name,
  // owned by the calling thread.  False when one is held already or the
  // system refuses.
  bool create(std::u16string_view class_name, std::u16string_view title, WindowProc proc,
              std::error_code* ec = nullptr);
  void destroy() noexcept;
  WindowId id() const noexcept;

  void show(bool visible);
  void set_minimised(bool minimised);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

struct TopWindow {
  WindowId id = 0;
  std::uint32_t pid = 0;
  std::u16string class_name;
  bool has_parent_or_owner = false;
  bool visible = false;
  bool minimised = false;
};

// Every top-level window now, in the system's order (Linux: by id).  False
// only when the system's enumeration failed.
bool top_level_windows(std::vector<TopWindow>& out, std::error_code* ec = nullptr);
// One window's process id (0 when it does not exist).
std::uint32_t window_process_id(WindowId window);
bool window_exists(WindowId window);
bool is_window_visible(WindowId window);
bool is_window_minimised(WindowId window);
// Windows: GetForegroundWindow.  Linux: 0.
WindowId foreground_window();
bool set_foreground_window(WindowId window);

// Posts to a window (any process) or to a thread of this process.
bool post_message(WindowId window, std::uint32_t message, std::uint64_t wparam, std::int64_t lparam);
bool post_thread_message(std::uint32_t thread_id, std::uint32_t message, std::uint64_t wparam,
                         std::int64_t lparam);
// The id post_thread_message takes for the calling thread.
std::uint32_t message_thread_id();

// Sends and waits up to timeout_ms for the answer; nothing when the send
// failed, timed out or (Windows, abort_if_hung) the receiver hangs.
std::optional<std::int64_t> send_message(WindowId window, std::uint32_t message, std::uint64_t wparam,
                                         std::int64_t lparam, std::uint32_t timeout_ms, bool abort_if_hung);
std::optional<std::int64_t> send_copy_data(WindowId window, WindowId sender, std::uint64_t tag,
                                           const void* data, std::size_t size, std::uint32_t timeout_ms,
                                           bool abort_if_hung);

// Dispatches every message waiting for the calling thread; messages posted
// to the thread itself go to thread_messages when given (else dropped).
// The number of messages handled.
int pump_messages(std::vector<WindowMessage>* thread_messages = nullptr);
// Waits up to ms for a message for the calling thread; true when one waits.
bool wait_message(std::uint32_t ms);

// A timer of a window of the calling thread: WM_TIMER with wParam id every
// ms, dispatched by pump_messages.  Setting an id again restarts it.
bool set_timer(WindowId window, std::uint64_t id, std::uint32_t ms);
bool kill_timer(WindowId window, std::uint64_t id);

}  // namespace yz::plat
