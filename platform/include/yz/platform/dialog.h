// Dialogs and their controls: dialogs made from the program's dialog
// templates, static and progress controls, owner-drawn link statics, fonts,
// bitmaps from files, painting, message boxes, the shell's "open", window
// styles and the topmost toggle.
//
// Windows: real dialogs from the module's RT_DIALOG resources (windres), the
// dialog manager, GDI and the shell.
//
// Linux has no windows, so a dialog is a headless form that keeps the same
// state for tests: the texts, styles (visibility among them), rectangles,
// fonts and progress ranges of the dialog and of each of its controls.  The
// form is made from a template the program registers
// (register_dialog_template) and is a yz::plat::Window of the template's
// class (or "#32770"), so posted messages, timers and the other process's
// view (is_window_visible) work as they do for windows.  Its rectangles are
// the template's dialog units scaled by the font as Windows would roughly do
// it (a character cell of points*4/3 pixels high and half as wide).  A
// message box there answers No to a question and OK to a notice (Cancel to
// one that has Cancel); the shell opens nothing.  Painting records what it
// drew (paint_record), so the decisions behind it can be tested.
//
// Threads: a dialog, its controls, fonts and bitmaps are used on the thread
// that made the dialog; its handler runs only there (inside the message pump
// or inside a call of that thread that sends to it).  message_box,
// shell_open and the hooks may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "yz/platform/window.h"

namespace yz::plat {

// Messages (the Windows numbers on both systems).
inline constexpr std::uint32_t wm_destroy = 0x0002;
inline constexpr std::uint32_t wm_paint = 0x000F;
inline constexpr std::uint32_t wm_erasebkgnd = 0x0014;
inline constexpr std::uint32_t wm_setcursor = 0x0020;
inline constexpr std::uint32_t wm_querydragicon = 0x0037;
inline constexpr std::uint32_t wm_ncdestroy = 0x0082;
inline constexpr std::uint32_t wm_nchittest = 0x0084;
inline constexpr std::uint32_t wm_keydown = 0x0100;
inline constexpr std::uint32_t wm_syskeydown = 0x0104;
inline constexpr std::uint32_t wm_initdialog = 0x0110;
inline constexpr std::uint32_t wm_ctlcolordlg = 0x0136;
inline constexpr std::uint32_t wm_ctlcolorstatic = 0x0138;
inline constexpr std::uint32_t wm_mousemove = 0x0200;
inline constexpr std::uint32_t wm_lbuttondown = 0x0201;
inline constexpr std::uint32_t wm_lbuttonup = 0x0202;
inline constexpr std::uint32_t wm_mousehover = 0x02A1;
inline constexpr std::uint32_t wm_mouseleave = 0x02A3;
inline constexpr std::uint64_t idok = 1;
inline constexpr std::uint64_t vk_return = 0x0D;
inline constexpr std::uint64_t vk_escape = 0x1B;
inline constexpr std::uint32_t stn_clicked = 0;
inline constexpr std::int64_t htclient = 1;

// Window styles.
inline constexpr std::uint32_t ws_popup = 0x80000000u;
inline constexpr std::uint32_t ws_visible = 0x10000000u;
inline constexpr std::uint32_t ws_clipchildren = 0x02000000u;
inline constexpr std::uint32_t ws_caption = 0x00C00000u;
inline constexpr std::uint32_t ws_border = 0x00800000u;
inline constexpr std::uint32_t ws_sysmenu = 0x00080000u;
inline constexpr std::uint32_t ws_group = 0x00020000u;
inline constexpr std::uint32_t ws_tabstop = 0x00010000u;
inline constexpr std::uint32_t ws_child = 0x40000000u;
inline constexpr std::uint32_t ds_modalframe = 0x80u;
inline constexpr std::uint32_t ds_setfont = 0x40u;
inline constexpr std::uint32_t ws_ex_topmost = 0x8u;
inline constexpr std::uint32_t ws_ex_toolwindow = 0x80u;
inline constexpr std::uint32_t ws_ex_appwindow = 0x40000u;
inline constexpr std::uint32_t ss_left = 0x0u;
inline constexpr std::uint32_t ss_center = 0x1u;
inline constexpr std::uint32_t ss_right = 0x2u;
inline constexpr std::uint32_t ss_notify = 0x100u;
inline constexpr std::uint32_t pbs_smooth = 0x1u;

// Message box flags and answers.
inline constexpr std::uint32_t mb_ok = 0x0u;
inline constexpr std::uint32_t mb_okcancel = 0x1u;
inline constexpr std::uint32_t mb_yesnocancel = 0x3u;
inline constexpr std::uint32_t mb_yesno = 0x4u;
inline constexpr std::uint32_t mb_retrycancel = 0x5u;
inline constexpr std::uint32_t mb_iconquestion = 0x20u;
inline constexpr std::uint32_t mb_iconinformation = 0x40u;
inline constexpr std::uint32_t mb_topmost = 0x40000u;
inline constexpr int idyes = 6;
inline constexpr int idno = 7;
inline constexpr int idok_answer = 1;
inline constexpr int idcancel_answer = 2;
inline constexpr int idabort_answer = 3;

// Laid out as the system's RECT (four 32-bit values).
struct Rect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  std::int32_t width() const noexcept { return right - left; }
  std::int32_t height() const noexcept { return bottom - top; }
  bool operator==(const Rect&) const = default;
};

// ---- templates --------------------------------------------------------------

// One control of a template; x, y, cx, cy in dialog units.  Predefined classes
// by name: "Button", "Edit", "Static", "ListBox", "ScrollBar", "ComboBox".
struct DialogItemTemplate {
  int id = 0;
  std::u16string window_class;
  std::u16string text;
  int x = 0, y = 0, cx = 0, cy = 0;
  std::uint32_t style = 0;
  std::uint32_t ex_style = 0;
};

struct DialogTemplate {
  int id = 0;
  int x = 0, y = 0, cx = 0, cy = 0;
  std::uint32_t style = 0;
  std::uint32_t ex_style = 0;
  std::u16string window_class;  // empty: the system's dialog class
  std::u16string caption;
  std::u16string font_face;     // with style ds_setfont
  int font_points = 0;
  std::vector<DialogItemTemplate> items;
};

// Linux: the program's dialog templates and strings, registered once before
// its first dialog (registering an id again replaces it).  Windows: the
// module's resources serve; a registered template only gives the spelling
// its window class is registered with (windres writes class names in
// capitals), as a copy of the system's dialog class.
void register_dialog_template(DialogTemplate t);
void register_string(int id, std::u16string text);
// A template as the program carries it (Windows: read from its RT_DIALOG
// resource); nothing when there is none.
std::optional<DialogTemplate> find_dialog_template(int id);
// A string resource; empty when there is none.
std::u16string load_string(int id);

// ---- dialogs ----------------------------------------------------------------

// A dialog's or a subclassed control's procedure; std::nullopt leaves the
// message to the default handling (for a dialog the dialog manager's, for a
// control the control's own).  WM_INITDIALOG's answer decides the focus as
// on Windows; WM_COMMAND IDOK and IDCANCEL do nothing by default.
using MessageHandler = std::function<std::optional<std::int64_t>(const WindowMessage&)>;
// A message for a dialog or one of its controls before it is dispatched;
// true swallows it.
using PreTranslate = std::function<bool(const WindowMessage&)>;

class Dialog {
 public:
  Dialog() noexcept;
  ~Dialog();  // destroy()
  Dialog(const Dialog&) = delete;
  Dialog& operator=(const Dialog&) = delete;

  // Modeless, from template template_id, owned by owner (0: none); visible
  // only when the template says so.  WM_INITDIALOG reaches the handler before
  // create returns.  False when one is held already, the template is missing
  // or the system refuses.
  bool create(int template_id, WindowId owner, MessageHandler handler, std::error_code* ec = nullptr);
  // Modal: made as by create, the owner disabled meanwhile, then the calling
  // thread's messages are dispatched (pump_dialog_messages) until end(); the
  // window is destroyed and end's code returned (-1 when it was not made).
  // The dialog is shown only when its template says so.
  int run_modal(int template_id, WindowId owner, MessageHandler handler);
  // Ends a modal run with code (a modeless dialog only records it).
  void end(int code);
  void destroy() noexcept;
  WindowId id() const noexcept;
  bool exists() const noexcept;
  void set_pre_translate(PreTranslate filter);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// Dispatches every message waiting for the calling thread as pump_messages
// does, but a message for a dialog of this layer (or one of its controls)
// first passes that dialog's pre-translate filter and then the dialog
// manager's keys (Enter: WM_COMMAND IDOK, Escape: WM_COMMAND IDCANCEL to the
// dialog).  Linux: the form applies both as it receives the message, so this
// is pump_messages there.
int pump_dialog_messages(std::vector<WindowMessage>* thread_messages = nullptr);

// ---- windows and controls (dialogs and their controls alike) --------------------

// Control id of dialog; 0 when there is none.
WindowId dialog_item(WindowId dialog, int id);
int control_id(WindowId control);
// A control's dialog, or a dialog's owner; 0 when none.
WindowId parent_window(WindowId window);
// A message sent at once on the calling thread (SendMessage); 0 when the
// window does not exist.
std::int64_t send_window_message(WindowId window, std::uint32_t message, std::uint64_t wparam, std::int64_t lparam);
// The window's procedure gets every message first; after WM_NCDESTROY the
// handler is dropped.  False when the window does not exist or already has
// one.  An empty handler removes the one set.
bool subclass_window(WindowId window, MessageHandler handler);

bool set_window_text(WindowId window, std::u16string_view text);
std::u16string window_text(WindowId window);
// ShowWindow with SW_SHOW or SW_HIDE.
void show_window(WindowId window, bool show);
// The window's own visible style (a control of a hidden dialog keeps it).
bool has_visible_style(WindowId window);
std::uint32_t window_style(WindowId window);
void set_window_style(WindowId window, std::uint32_t style);
std::uint32_t window_ex_style(WindowId window);
void set_window_ex_style(WindowId window, std::uint32_t ex_style);
// Position and size in the parent's client coordinates (screen for a top-level).
void move_window(WindowId window, int x, int y, int width, int height);
Rect window_rect(WindowId window);  // screen coordinates
Rect client_rect(WindowId window);  // (0, 0, width, height)
void screen_to_client(WindowId window, Rect& rect);
// Centred over the owner when it is visible, else over the screen's work area.
void center_window(WindowId window);
// HWND_TOPMOST or HWND_NOTOPMOST, neither moved nor sized.
void set_topmost(WindowId window, bool topmost);
// Invalidated and painted before the call returns.
void redraw_now(WindowId window);
// Icon resource icon_id as the window's big and small icon.
bool set_window_icon(WindowId window, int icon_id);
// A separator and a menu item with command and text at the end of the
// window's system menu.
bool append_system_menu_item(WindowId window, std::uint32_t command, std::u16string_view text);

// Progress controls (msctls_progress32): range, and a position kept within it.
void progress_set_range(WindowId bar, int low, int high);
void progress_set_pos(WindowId bar, int pos);
std::pair<int, int> progress_range(WindowId bar);
int progress_pos(WindowId bar);

// TrackMouseEvent for hover and leave with a hover time of hover_ms.
bool track_mouse(WindowId window, std::uint32_t hover_ms);
// The system's hand cursor (IDC_HAND), loaded once and shared.
void set_hand_cursor();

// ---- fonts and bitmaps ------------------------------------------------------

struct FontDesc {
  int height = 0;  // pixels; negative: the character height
  int width = 0;
  int weight = 0;
  bool italic = false;
  bool underline = false;
  bool strike_out = false;
  int quality = 0;  // 2: proof quality
  std::u16string face;
};

class Font {
 public:
  Font() noexcept;
  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;
  // Default character set, output and clip precision and pitch.
  bool create(const FontDesc& desc);
  bool exists() const noexcept;
  void reset() noexcept;
  const FontDesc& desc() const noexcept;
  std::uintptr_t native() const noexcept;  // HFONT; Linux: an identity

 private:
  std::uintptr_t handle_ = 0;
  FontDesc desc_;
};

// WM_SETFONT.  The font must outlive its use by the window.
void set_window_font(WindowId window, const Font& font, bool redraw);
// The window's font as set (face empty: the system font).
FontDesc window_font(WindowId window);

class Bitmap {
 public:
  Bitmap() noexcept;
  ~Bitmap();
  Bitmap(const Bitmap&) = delete;
  Bitmap& operator=(const Bitmap&) = delete;
  // A .bmp file (relative paths from the current folder); false when it is
  // missing or no bitmap.
  bool load_file(std::u16string_view path);
  bool loaded() const noexcept;
  void reset() noexcept;
  int width() const noexcept { return width_; }
  int height() const noexcept { return height_; }
  std::uintptr_t native() const noexcept { return handle_; }

 private:
  std::uintptr_t handle_ = 0;
  int width_ = 0, height_ = 0;
};

// ---- painting -----------------------------------------------------------------

// WM_PAINT of window: bitmap stretched over the whole client area.
void paint_stretched(WindowId window, const Bitmap& bitmap);
// Into a drawing context (a memory context handed over by paint_link):
// the bitmap's pixels from (x, y), width x height of them, unscaled at (0, 0).
void blit_to_context(std::int64_t context, const Bitmap& bitmap, int x, int y, int width, int height);

// How paint_link draws a link static.
struct LinkLook {
  std::uint32_t colour = 0;  // COLORREF
  bool underline = false;    // the control's font with underline
  int align = 0;             // 0 left, 1 centre, 2 right
  bool word_wrap = false;    // else one line, vertically centred
};
// WM_PAINT of a static: into a memory bitmap of its client size, with a
// transparent background: its parent is sent background_message (wParam the
// memory context, lParam a Rect* with the control's window rectangle in
// screen coordinates); unless it answers 1 the parent's pixels under the
// control are copied.  Then the window text in look's colour and font, and
// the whole bitmap to the screen in one block.
void paint_link(WindowId control, const LinkLook& look, std::uint32_t background_message);

// What the last paint of a window drew (Linux; Windows keeps none).
struct PaintRecord {
  int paints = 0;
  bool stretched = false;            // paint_stretched
  int bitmap_width = 0, bitmap_height = 0;
  bool background_answered = false;  // paint_link: the parent answered 1
  bool background_blitted = false;   // ... and copied a bitmap part into it
  Rect background_source;            // that part, in the bitmap's pixels
  LinkLook look;
  std::u16string text;
};
PaintRecord paint_record(WindowId window);

// ---- message boxes and the shell ----------------------------------------------

// A modal message box; the answer (idyes, idno, idok_answer ...).
int message_box(WindowId owner, std::u16string_view text, std::u16string_view caption, std::uint32_t flags);
// When set, the hook answers every message box instead of the system (tests).
using MessageBoxHook =
    std::function<int(WindowId owner, std::u16string_view text, std::u16string_view caption, std::uint32_t flags)>;
void set_message_box_hook(MessageBoxHook hook);

// The shell's "open" verb on target, no parameters, shown normally; the
// shell's answer (above 32: opened).  Linux opens nothing and answers 2.
std::intptr_t shell_open(std::u16string_view target);
// When set, the hook answers instead of the shell (tests).
using ShellOpenHook = std::function<std::intptr_t(std::u16string_view target)>;
void set_shell_open_hook(ShellOpenHook hook);
// Every target handed to shell_open in this process, in order.
std::vector<std::u16string> shell_open_log();

}  // namespace yz::plat
