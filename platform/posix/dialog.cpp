// Dialogs on Linux: headless forms that keep a dialog's and its controls'
// state, on a yz::plat::Window each (see dialog.h).
#include <yz/platform/dialog.h>
#include <yz/platform/file.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

#include "../common/dialog_detail.h"

namespace yz::plat {

namespace {

// Controls have ids of their own: the flag, the form's id and the control id.
constexpr WindowId kControlFlag = WindowId{1} << 62;
// The screen that center_window centres on when there is no visible owner, and clamps every form
// onto.
constexpr int kScreenWidth = 1024;
constexpr int kScreenHeight = 768;

// One control of a form: wid encodes the form and the control's position, subclass sees its
// messages before the default handling, low, high and pos hold a progress bar's state, and paint
// counts what painting recorded.
struct Control {
  int id = 0;
  WindowId wid = 0;
  std::u16string window_class;
  std::u16string text;
  Rect rect;  // in the form's client coordinates
  std::uint32_t style = 0;
  std::uint32_t ex_style = 0;
  MessageHandler subclass;
  int low = 0, high = 100, pos = 0;
  FontDesc font;
  PaintRecord paint;
};

// One dialog: window is the real plat::Window that takes queued messages, handler answers them,
// and ended and end_code are set by Dialog::end and read by run_modal's loop.
struct Form {
  WindowId id = 0;
  WindowId owner = 0;
  Window window;
  std::u16string text;
  Rect rect;  // screen coordinates; the client area is the whole rectangle
  std::uint32_t style = 0;
  std::uint32_t ex_style = 0;
  std::vector<Control> controls;
  MessageHandler handler;
  PreTranslate filter;
  FontDesc font;
  PaintRecord paint;
  int icon = 0;
  bool ended = false;
  int end_code = 0;
};

// Every live form by its id; the shared_ptr lets a caller that found a form keep using it after
// destroy has erased it.
struct Forms {
  std::mutex lock;
  std::map<WindowId, std::shared_ptr<Form>> by_id;
};

Forms& forms() {
  // Never deleted, so the registry stays valid until the process ends.
  static Forms* f = new Forms;
  return *f;
}

// A control id is the flag, then the form id shifted left 16, then the position: control 3 of form
// 0x401 is flag|0x4010003, and clearing the flag and shifting right 16 gives 0x401 back. The lock
// covers only the lookup; the form itself is used without it.
std::shared_ptr<Form> form_of(WindowId id) {
  const WindowId form = (id & kControlFlag) ? (id & ~kControlFlag) >> 16 : id;
  Forms& f = forms();
  std::lock_guard<std::mutex> guard(f.lock);
  auto it = f.by_id.find(form);
  return it == f.by_id.end() ? nullptr : it->second;
}

// The control a control id names within its form (null for the form itself).
Control* control_of(Form& form, WindowId id) {
  if (!(id & kControlFlag)) return nullptr;
  for (Control& c : form.controls)
    if (c.wid == id) return &c;
  return nullptr;
}

// Static is matched in the two spellings shown only, while the progress class is matched
// case-insensitively.
bool is_static(const Control& c) { return c.window_class == u"Static" || c.window_class == u"static"; }

bool is_progress(const Control& c) { return detail::equal_no_case(c.window_class, u"msctls_progress32"); }

// A character cell of points * 4 / 3 pixels high and half as wide: dialog
// units are a quarter of its width and an eighth of its height.
int units_x(const DialogTemplate& t, int du) {
  // With 9 points the cell is (36+2)/3 = 12 pixels high and 6 wide, so 10 dialog units give 15
  // pixels across and 15 down; 0 or fewer points fall back to a 16-pixel cell.
  const int cell_y = t.font_points > 0 ? (t.font_points * 4 + 2) / 3 : 16;
  return du * (cell_y / 2) / 4;
}
int units_y(const DialogTemplate& t, int du) {
  const int cell_y = t.font_points > 0 ? (t.font_points * 4 + 2) / 3 : 16;
  return du * cell_y / 8;
}

WindowMessage make_message(WindowId window, std::uint32_t message, std::uint64_t wparam, std::int64_t lparam) {
  WindowMessage m;
  m.window = window;
  m.message = message;
  m.wparam = wparam;
  m.lparam = lparam;
  return m;
}

// Declared ahead because a click on a notifying static is passed to the form as a command.
std::int64_t dispatch_form(const std::shared_ptr<Form>& form, const WindowMessage& msg);

// The default handling of a control.
std::int64_t default_control(const std::shared_ptr<Form>& form, WindowId wid, const WindowMessage& msg) {
  Control* c = control_of(*form, wid);
  if (!c) return 0;
  // A static without ss_notify answers -1 and every other control htclient; a click on a notifying
  // static becomes WM_COMMAND with STN_CLICKED in the high word, the control id in the low word
  // and the control's wid in lParam.
  if (msg.message == wm_nchittest) return is_static(*c) && !(c->style & ss_notify) ? -1 : htclient;
  if (msg.message == wm_lbuttondown && is_static(*c) && (c->style & ss_notify)) {
    const std::uint64_t wparam = static_cast<std::uint64_t>(stn_clicked) << 16 | static_cast<std::uint16_t>(c->id);
    dispatch_form(form, make_message(form->id, wm_command, wparam, static_cast<std::int64_t>(wid)));
    return 0;
  }
  if (msg.message == wm_paint) {
    c->paint.paints++;
    c->paint.text = c->text;
    c->paint.stretched = false;
  }
  return 0;
}

std::int64_t dispatch_control(const std::shared_ptr<Form>& form, WindowId wid, const WindowMessage& msg) {
  Control* c = control_of(*form, wid);
  if (!c) return 0;
  // Copied, so the handler keeps running even if it replaces or clears the subclass during the
  // call.
  MessageHandler handler = c->subclass;  // a handler may drop itself
  // WM_NCDESTROY runs the default handling first, then clears the subclass, and only then lets the
  // old handler see the message, returning the default's answer.
  if (msg.message == wm_ncdestroy) {
    const std::int64_t r = default_control(form, wid, msg);
    // Looked up again, because the default handling may have dispatched to the form and changed
    // its controls.
    if ((c = control_of(*form, wid))) c->subclass = nullptr;
    if (handler) handler(msg);
    return r;
  }
  if (handler) {
    if (auto r = handler(msg)) return *r;
  }
  return default_control(form, wid, msg);
}

std::int64_t dispatch_form(const std::shared_ptr<Form>& form, const WindowMessage& msg) {
  MessageHandler handler = form->handler;
  std::optional<std::int64_t> r;
  if (handler) r = handler(msg);
  if (r) return *r;
  if (msg.message == wm_paint) {
    form->paint.paints++;
    form->paint.stretched = false;
  }
  // Without an answer from the handler WM_INITDIALOG yields 1 and everything else 0; WM_PAINT is
  // also counted in the form's paint record.
  if (msg.message == wm_initdialog) return 1;
  return 0;
}

// A message the form's window received through the window layer: the
// pre-translate filter, then the dialog manager's keys, then the handler.
std::optional<std::int64_t> receive(const std::weak_ptr<Form>& weak, const WindowMessage& msg) {
  // The window's procedure holds only a weak reference, since the form owns the window; after the
  // form is gone the message is left unanswered.
  std::shared_ptr<Form> form = weak.lock();
  if (!form) return std::nullopt;
  PreTranslate filter = form->filter;
  if (filter && filter(msg)) return 0;
  // Enter and Escape never reach the handler as keys: they become WM_COMMAND with IDOK or
  // IDCANCEL.
  if (msg.message == wm_keydown && (msg.wparam == vk_return || msg.wparam == vk_escape)) {
    dispatch_form(form, make_message(form->id, wm_command, msg.wparam == vk_return ? idok : idcancel, 0));
    return 0;
  }
  return dispatch_form(form, msg);
}

void paint_form_and_controls(const std::shared_ptr<Form>& form) {
  dispatch_form(form, make_message(form->id, wm_paint, 0, 0));
  // The ids are taken first because a paint handler may change the control list while it runs.
  std::vector<WindowId> ids;
  for (const Control& c : form->controls)
    if (c.style & ws_visible) ids.push_back(c.wid);
  for (WindowId id : ids) dispatch_control(form, id, make_message(id, wm_paint, 0, 0));
}

// Stands in for a device context in paint_link; blit_to_context writes to it only when kMagic is
// found at its address.
struct HeadlessContext {
  static constexpr std::uint32_t kMagic = 0x59444C47;
  std::uint32_t magic = kMagic;
  bool blitted = false;
  Rect source;
};

// Counter for font and bitmap handles; it starts nonzero, so a created font or loaded bitmap never
// has handle 0.
std::atomic<std::uintptr_t> g_handles{0x1000};

}  // namespace

// ---- templates --------------------------------------------------------------

std::optional<DialogTemplate> find_dialog_template(int id) { return detail::registered_dialog_template(id); }

std::u16string load_string(int id) { return detail::registered_string(id).value_or(std::u16string()); }

// ---- dialogs ----------------------------------------------------------------

struct Dialog::State {
  std::shared_ptr<Form> form;
};

Dialog::Dialog() noexcept = default;
Dialog::~Dialog() { destroy(); }

// Fails with EEXIST when a dialog is held and ENOENT when no template is registered under
// template_id; a template without a class gets "#32770".
bool Dialog::create(int template_id, WindowId owner, MessageHandler handler, std::error_code* ec) {
  if (state_) {
    if (ec) *ec = std::error_code(EEXIST, std::system_category());
    return false;
  }
  const std::optional<DialogTemplate> t = find_dialog_template(template_id);
  if (!t) {
    if (ec) *ec = std::error_code(ENOENT, std::system_category());
    return false;
  }
  auto form = std::make_shared<Form>();
  // The procedure captures a weak reference, so the window does not keep its own form alive.
  std::weak_ptr<Form> weak = form;
  const std::u16string cls = t->window_class.empty() ? std::u16string(u"#32770") : t->window_class;
  if (!form->window.create(cls, t->caption, [weak](const WindowMessage& m) { return receive(weak, m); }, ec))
    return false;
  form->id = form->window.id();
  form->owner = owner;
  form->text = t->caption;
  // Visibility is held back until after WM_INITDIALOG, then applied through show_window if the
  // template asked for it.
  form->style = t->style & ~ws_visible;
  form->ex_style = t->ex_style;
  form->rect = Rect{units_x(*t, t->x), units_y(*t, t->y), units_x(*t, t->x + t->cx), units_y(*t, t->y + t->cy)};
  form->font.face = t->font_face;
  // A negative height is a character height in pixels: 9 points give -12.
  form->font.height = -((t->font_points * 4 + 2) / 3);
  for (const DialogItemTemplate& item : t->items) {
    Control c;
    c.id = item.id;
    // By position, so that several controls of id -1 stay apart.
    c.wid = kControlFlag | form->id << 16 | static_cast<WindowId>(form->controls.size() + 1);
    c.window_class = item.window_class;
    c.text = item.text;
    c.rect = Rect{units_x(*t, item.x), units_y(*t, item.y), units_x(*t, item.x + item.cx),
                  units_y(*t, item.y + item.cy)};
    c.style = item.style;
    c.ex_style = item.ex_style;
    c.font = form->font;
    form->controls.push_back(std::move(c));
  }
  form->handler = std::move(handler);
  {
    Forms& f = forms();
    std::lock_guard<std::mutex> guard(f.lock);
    // Registered before WM_INITDIALOG, so the handler can already look up items and send them
    // messages.
    f.by_id[form->id] = form;
  }
  auto s = std::make_shared<State>();
  s->form = form;
  state_ = std::move(s);
  dispatch_form(form, make_message(form->id, wm_initdialog, 0, 0));
  // state_ is checked again because the handler may have destroyed the dialog during
  // WM_INITDIALOG.
  if (state_ && (t->style & ws_visible)) show_window(form->id, true);
  if (ec) ec->clear();
  return true;
}

// Returns -1 when creation fails; otherwise it waits up to 50 ms at a time and pumps until end()
// is called or the dialog is destroyed, and returns the code given to end() (0 if it was never
// called).
int Dialog::run_modal(int template_id, WindowId owner, MessageHandler handler) {
  if (!create(template_id, owner, std::move(handler))) return -1;
  // Held locally, so end_code can still be read after a handler destroys the dialog.
  std::shared_ptr<Form> form = state_->form;
  while (!form->ended && state_) {
    wait_message(50);
    pump_messages();
  }
  const int code = form->end_code;
  destroy();
  return code;
}

void Dialog::end(int code) {
  if (!state_) return;
  state_->form->ended = true;
  state_->form->end_code = code;
}

void Dialog::destroy() noexcept {
  if (!state_) return;
  std::shared_ptr<Form> form = std::move(state_->form);
  // Reset first, so exists() is false during the teardown messages and a destroy called again from
  // a handler returns at once.
  state_.reset();
  // Messages go out in this order: the form's WM_DESTROY, then WM_DESTROY and WM_NCDESTROY for
  // each control, then the form's WM_NCDESTROY; the form stays registered until they are done, so
  // handlers can still reach it.
  dispatch_form(form, make_message(form->id, wm_destroy, 0, 0));
  std::vector<WindowId> ids;
  for (const Control& c : form->controls) ids.push_back(c.wid);
  for (WindowId id : ids) {
    dispatch_control(form, id, make_message(id, wm_destroy, 0, 0));
    dispatch_control(form, id, make_message(id, wm_ncdestroy, 0, 0));
  }
  dispatch_form(form, make_message(form->id, wm_ncdestroy, 0, 0));
  {
    Forms& f = forms();
    std::lock_guard<std::mutex> guard(f.lock);
    f.by_id.erase(form->id);
  }
  // Clearing the handlers drops anything they captured before the window goes.
  form->handler = nullptr;
  form->filter = nullptr;
  form->window.destroy();
}

WindowId Dialog::id() const noexcept { return state_ ? state_->form->id : 0; }
bool Dialog::exists() const noexcept { return state_ != nullptr; }

void Dialog::set_pre_translate(PreTranslate filter) {
  if (state_) state_->form->filter = std::move(filter);
}

int pump_dialog_messages(std::vector<WindowMessage>* thread_messages) { return pump_messages(thread_messages); }

// ---- windows and controls -----------------------------------------------------

WindowId dialog_item(WindowId dialog, int id) {
  std::shared_ptr<Form> form = form_of(dialog);
  // The first control with that id; an id of a control is not a dialog and gives 0.
  if (!form || (dialog & kControlFlag)) return 0;
  for (const Control& c : form->controls)
    if (c.id == id) return c.wid;
  return 0;
}

int control_id(WindowId control) {
  std::shared_ptr<Form> form = form_of(control);
  if (!form) return 0;
  const Control* c = control_of(*form, control);
  return c ? c->id : 0;
}

WindowId parent_window(WindowId window) {
  std::shared_ptr<Form> form = form_of(window);
  if (!form) return 0;
  // A control's parent is its form; a form's parent is the owner given to create.
  return (window & kControlFlag) ? form->id : form->owner;
}

// Dispatches directly on the calling thread, bypassing the window layer, so the pre-translate
// filter and the Enter/Escape handling do not apply; an unknown window answers 0.
std::int64_t send_window_message(WindowId window, std::uint32_t message, std::uint64_t wparam, std::int64_t lparam) {
  std::shared_ptr<Form> form = form_of(window);
  if (!form) return 0;
  if (window & kControlFlag) {
    if (!control_of(*form, window)) return 0;
    return dispatch_control(form, window, make_message(window, message, wparam, lparam));
  }
  return dispatch_form(form, make_message(window, message, wparam, lparam));
}

bool subclass_window(WindowId window, MessageHandler handler) {
  std::shared_ptr<Form> form = form_of(window);
  if (!form) return false;
  Control* c = control_of(*form, window);
  // Only controls take one subclass at a time: a second handler is refused, while an empty handler
  // removes the present one.
  if (!c || (c->subclass && handler)) return false;
  c->subclass = std::move(handler);
  return true;
}

bool set_window_text(WindowId window, std::u16string_view text) {
  std::shared_ptr<Form> form = form_of(window);
  if (!form) return false;
  if (Control* c = control_of(*form, window)) {
    c->text = text;
    return true;
  }
  // A control id with no control behind it is refused rather than renaming the form.
  if (window & kControlFlag) return false;
  form->text = text;
  return true;
}

std::u16string window_text(WindowId window) {
  std::shared_ptr<Form> form = form_of(window);
  if (!form) return {};
  if (Control* c = control_of(*form, window)) return c->text;
  return (window & kControlFlag) ? std::u16string() : form->text;
}

void show_window(WindowId window, bool show) {
  std::shared_ptr<Form> form = form_of(window);
  if (!form) return;
  if (Control* c = control_of(*form, window)) {
    c->style = show ? (c->style | ws_visible) : (c->style & ~ws_visible);
    return;
  }
  if (window & kControlFlag) return;
  form->style = show ? (form->style | ws_visible) : (form->style & ~ws_visible);
  // A control's visibility is only its style bit; a form also shows or hides its plat::Window.
  form->window.show(show);
}

bool has_visible_style(WindowId window) { return (window_style(window) & ws_visible) != 0; }

std::uint32_t window_style(WindowId window) {
  std::shared_ptr<Form> form = form_of(window);
  if (!form) return 0;
  if (Control* c = control_of(*form, window)) return c->style;
  return (window & kControlFlag) ? 0 : form->style;
}

void set_window_style(WindowId window, std::uint32_t style) {
  std::shared_ptr<Form> form = form_of(window);
  if (!form) return;
  if (Control* c = control_of(*form, window)) {
    c->style = style;
  } else if (!(window & kControlFlag)) {
    const bool was = (form->style & ws_visible) != 0;
    form->style = style;
    // The plat::Window is shown or hidden only when the visible bit actually changes.
    if (was != ((style & ws_visible) != 0)) form->window.show((style & ws_visible) != 0);
  }
}

std::uint32_t window_ex_style(WindowId window) {
  std::shared_ptr<Form> form = form_of(window);
  if (!form) return 0;
  if (Control* c = control_of(*form, window)) return c->ex_style;
  return (window & kControlFlag) ? 0 : form->ex_style;
}

void set_window_ex_style(WindowId window, std::uint32_t ex_style) {
  std::shared_ptr<Form> form = form_of(window);
  if (!form) return;
  if (Control* c = control_of(*form, window)) c->ex_style = ex_style;
  else if (!(window & kControlFlag)) form->ex_style = ex_style;
}

void move_window(WindowId window, int x, int y, int width, int height) {
  std::shared_ptr<Form> form = form_of(window);
  if (!form) return;
  const Rect r{x, y, x + width, y + height};
  if (Control* c = control_of(*form, window)) c->rect = r;
  else if (!(window & kControlFlag)) form->rect = r;
}

Rect window_rect(WindowId window) {
  std::shared_ptr<Form> form = form_of(window);
  if (!form) return {};
  // A control's rectangle is moved by the form's top-left, since the form's client area is its
  // whole rectangle: a control at (10,5,60,25) in a form at (100,50) reports (110,55,160,75).
  if (Control* c = control_of(*form, window)) {
    Rect r = c->rect;
    r.left += form->rect.left;
    r.right += form->rect.left;
    r.top += form->rect.top;
    r.bottom += form->rect.top;
    return r;
  }
  return (window & kControlFlag) ? Rect{} : form->rect;
}

Rect client_rect(WindowId window) {
  const Rect r = window_rect(window);
  return Rect{0, 0, r.width(), r.height()};
}

// An unknown window has origin 0,0, so the rectangle is left as it was.
void screen_to_client(WindowId window, Rect& rect) {
  const Rect origin = window_rect(window);
  rect.left -= origin.left;
  rect.right -= origin.left;
  rect.top -= origin.top;
  rect.bottom -= origin.top;
}

void center_window(WindowId window) {
  std::shared_ptr<Form> form = form_of(window);
  if (!form || (window & kControlFlag)) return;
  Rect area{0, 0, kScreenWidth, kScreenHeight};
  // The owner counts only when it is visible and has a width; an owner that is not a form has an
  // empty rectangle, so the screen is used. A 300 by 200 form without an owner lands at (362,284).
  if (form->owner && is_window_visible(form->owner)) {
    const Rect owner = window_rect(form->owner);
    if (owner.width() > 0) area = owner;
  }
  const int w = form->rect.width(), h = form->rect.height();
  int x = area.left + (area.width() - w) / 2;
  int y = area.top + (area.height() - h) / 2;
  x = std::max(0, std::min(x, kScreenWidth - w));
  y = std::max(0, std::min(y, kScreenHeight - h));
  form->rect = Rect{x, y, x + w, y + h};
}

void set_topmost(WindowId window, bool topmost) {
  const std::uint32_t ex = window_ex_style(window);
  set_window_ex_style(window, topmost ? (ex | ws_ex_topmost) : (ex & ~ws_ex_topmost));
}

// A control gets one paint; a form paints itself and then its visible controls.
void redraw_now(WindowId window) {
  std::shared_ptr<Form> form = form_of(window);
  if (!form) return;
  if (window & kControlFlag) {
    if (control_of(*form, window)) dispatch_control(form, window, make_message(window, wm_paint, 0, 0));
    return;
  }
  paint_form_and_controls(form);
}

bool set_window_icon(WindowId window, int icon_id) {
  std::shared_ptr<Form> form = form_of(window);
  if (!form || (window & kControlFlag)) return false;
  form->icon = icon_id;
  return true;
}

bool append_system_menu_item(WindowId window, std::uint32_t, std::u16string_view) {
  std::shared_ptr<Form> form = form_of(window);
  // Nothing is added; it reports success when the target is a form with ws_sysmenu.
  return form && !(window & kControlFlag) && (form->style & ws_sysmenu);
}

void progress_set_range(WindowId bar, int low, int high) {
  std::shared_ptr<Form> form = form_of(bar);
  Control* c = form ? control_of(*form, bar) : nullptr;
  if (!c || !is_progress(*c)) return;
  c->low = low;
  c->high = high;
  // The position is clamped into the new range, so a range of 0..50 pulls a position of 80 down to
  // 50.
  c->pos = std::max(low, std::min(c->pos, high));
}

void progress_set_pos(WindowId bar, int pos) {
  std::shared_ptr<Form> form = form_of(bar);
  Control* c = form ? control_of(*form, bar) : nullptr;
  if (!c || !is_progress(*c)) return;
  c->pos = std::max(c->low, std::min(pos, c->high));
}

// Works on any control, not only progress bars, and reports the control's own defaults 0 and 100
// when no range was set.
std::pair<int, int> progress_range(WindowId bar) {
  std::shared_ptr<Form> form = form_of(bar);
  Control* c = form ? control_of(*form, bar) : nullptr;
  return c ? std::pair<int, int>(c->low, c->high) : std::pair<int, int>(0, 0);
}

int progress_pos(WindowId bar) {
  std::shared_ptr<Form> form = form_of(bar);
  Control* c = form ? control_of(*form, bar) : nullptr;
  return c ? c->pos : 0;
}

// Nothing is tracked; it reports whether the window belongs to a form.
bool track_mouse(WindowId window, std::uint32_t) { return form_of(window) != nullptr; }
void set_hand_cursor() {}

// ---- fonts and bitmaps ------------------------------------------------------

Font::Font() noexcept = default;
Font::~Font() { reset(); }

// Always succeeds: only the description is kept, under a fresh handle from the counter.
bool Font::create(const FontDesc& desc) {
  reset();
  desc_ = desc;
  handle_ = g_handles.fetch_add(1);
  return true;
}

bool Font::exists() const noexcept { return handle_ != 0; }
void Font::reset() noexcept {
  handle_ = 0;
  desc_ = FontDesc{};
}
const FontDesc& Font::desc() const noexcept { return desc_; }
std::uintptr_t Font::native() const noexcept { return handle_; }

void set_window_font(WindowId window, const Font& font, bool) {
  std::shared_ptr<Form> form = form_of(window);
  // A font that was never created changes nothing; the redraw flag is ignored.
  if (!form || !font.exists()) return;
  if (Control* c = control_of(*form, window)) c->font = font.desc();
  else if (!(window & kControlFlag)) form->font = font.desc();
}

FontDesc window_font(WindowId window) {
  std::shared_ptr<Form> form = form_of(window);
  if (!form) return {};
  if (Control* c = control_of(*form, window)) return c->font;
  return (window & kControlFlag) ? FontDesc{} : form->font;
}

Bitmap::Bitmap() noexcept = default;
Bitmap::~Bitmap() { reset(); }

bool Bitmap::load_file(std::u16string_view path) {
  reset();
  std::vector<std::uint8_t> data;
  // Only the headers are read: "BM", then little-endian 32-bit values for the info header size at
  // 14 (at least 40), the width at 18 and the height at 22; the pixels are never decoded.
  if (!read_file(path, data) || data.size() < 26 || data[0] != 'B' || data[1] != 'M') return false;
  auto le32 = [&](std::size_t at) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(data[at]) | data[at + 1] << 8 | data[at + 2] << 16 |
                                     static_cast<std::uint32_t>(data[at + 3]) << 24);
  };
  const std::int32_t header = le32(14);
  if (header < 40) return false;
  const std::int32_t w = le32(18), h = le32(22);
  if (w <= 0 || h == 0) return false;
  width_ = w;
  // A negative height is stored as its size, so -64 becomes 64.
  height_ = h < 0 ? -h : h;
  handle_ = g_handles.fetch_add(1);
  return true;
}

bool Bitmap::loaded() const noexcept { return handle_ != 0; }
void Bitmap::reset() noexcept {
  handle_ = 0;
  width_ = height_ = 0;
}

// ---- painting -----------------------------------------------------------------

void paint_stretched(WindowId window, const Bitmap& bitmap) {
  std::shared_ptr<Form> form = form_of(window);
  if (!form) return;
  PaintRecord* p = nullptr;
  if (Control* c = control_of(*form, window)) p = &c->paint;
  else if (!(window & kControlFlag)) p = &form->paint;
  if (!p) return;
  p->paints++;
  // Counts as stretched only when the bitmap is loaded, and records its size either way.
  p->stretched = bitmap.loaded();
  p->bitmap_width = bitmap.width();
  p->bitmap_height = bitmap.height();
}

void blit_to_context(std::int64_t context, const Bitmap& bitmap, int x, int y, int width, int height) {
  // The context is the address of a HeadlessContext that paint_link passed as wParam.
  auto* ctx = reinterpret_cast<HeadlessContext*>(static_cast<std::intptr_t>(context));
  if (!ctx || ctx->magic != HeadlessContext::kMagic || !bitmap.loaded()) return;
  ctx->blitted = true;
  ctx->source = Rect{x, y, x + width, y + height};
}

void paint_link(WindowId control, const LinkLook& look, std::uint32_t background_message) {
  std::shared_ptr<Form> form = form_of(control);
  if (!form || !control_of(*form, control)) return;
  HeadlessContext ctx;
  Rect rect = window_rect(control);
  // The form's handler gets background_message with the context's address in wParam and the
  // control's screen rectangle's address in lParam; both live only during the call, and an answer
  // of 1 is recorded as answered.
  const std::int64_t answer =
      dispatch_form(form, make_message(form->id, background_message, reinterpret_cast<std::uintptr_t>(&ctx),
                                       reinterpret_cast<std::intptr_t>(&rect)));
  // Looked up again because the handler may have changed the controls while it ran.
  Control* c = control_of(*form, control);
  if (!c) return;
  c->paint.paints++;
  c->paint.stretched = false;
  c->paint.background_answered = answer == 1;
  c->paint.background_blitted = ctx.blitted;
  c->paint.background_source = ctx.source;
  c->paint.look = look;
  c->paint.text = c->text;
}

PaintRecord paint_record(WindowId window) {
  std::shared_ptr<Form> form = form_of(window);
  if (!form) return {};
  if (Control* c = control_of(*form, window)) return c->paint;
  return (window & kControlFlag) ? PaintRecord{} : form->paint;
}

// ---- message boxes and the shell ----------------------------------------------

int message_box(WindowId owner, std::u16string_view text, std::u16string_view caption, std::uint32_t flags) {
  // A registered hook answers first; otherwise the answer is fixed by the button set: No for
  // yes/no sets, Cancel where a cancel button exists, Abort for abort/retry/ignore, and OK for
  // everything else.
  if (auto r = detail::message_box_by_hook(owner, text, caption, flags)) return *r;
  switch (flags & 0xF) {
    case mb_yesno:
    case mb_yesnocancel:
      return idno;
    case mb_okcancel:
    case mb_retrycancel:
    case 0x6:  // MB_CANCELTRYCONTINUE
      return idcancel_answer;
    case 0x2:  // MB_ABORTRETRYIGNORE
      return idabort_answer;
    default:
      return idok_answer;
  }
}

std::intptr_t shell_open(std::u16string_view target) {
  if (auto r = detail::shell_open_by_hook(target)) return *r;
  return 2;  // ERROR_FILE_NOT_FOUND: nothing opens here
}

}  // namespace yz::plat
