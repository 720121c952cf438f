// Registered templates and strings, and the hooks, for both systems.
#include <yz/platform/dialog.h>

#include <map>
#include <mutex>

#include "dialog_detail.h"

namespace yz::plat {

namespace {

// Everything registered lives here behind one mutex, which each function below holds only while it
// touches the maps, hooks or log.
struct Shared {
  std::mutex lock;
  std::map<int, DialogTemplate> templates;
  std::map<int, std::u16string> strings;
  MessageBoxHook box_hook;
  ShellOpenHook shell_hook;
  std::vector<std::u16string> shell_log;
};

Shared& shared() {
  static Shared* s = new Shared;  // used by windows that may outlive static destruction
  return *s;
}

}  // namespace

void register_dialog_template(DialogTemplate t) {
  Shared& s = shared();
  std::lock_guard<std::mutex> guard(s.lock);
  const int id = t.id;
  // The id is read before t is moved from; registering an id again replaces the earlier template.
  s.templates[id] = std::move(t);
}

void register_string(int id, std::u16string text) {
  Shared& s = shared();
  std::lock_guard<std::mutex> guard(s.lock);
  // A second string under the same id replaces the first.
  s.strings[id] = std::move(text);
}

void set_message_box_hook(MessageBoxHook hook) {
  Shared& s = shared();
  std::lock_guard<std::mutex> guard(s.lock);
  s.box_hook = std::move(hook);
}

void set_shell_open_hook(ShellOpenHook hook) {
  Shared& s = shared();
  std::lock_guard<std::mutex> guard(s.lock);
  s.shell_hook = std::move(hook);
}

std::vector<std::u16string> shell_open_log() {
  Shared& s = shared();
  std::lock_guard<std::mutex> guard(s.lock);
  // Returns a copy made under the lock, so the caller reads it without holding the mutex.
  return s.shell_log;
}

namespace detail {

std::optional<DialogTemplate> registered_dialog_template(int id) {
  Shared& s = shared();
  std::lock_guard<std::mutex> guard(s.lock);
  auto it = s.templates.find(id);
  if (it == s.templates.end()) return std::nullopt;
  return it->second;
}

std::optional<std::u16string> registered_string(int id) {
  Shared& s = shared();
  std::lock_guard<std::mutex> guard(s.lock);
  auto it = s.strings.find(id);
  if (it == s.strings.end()) return std::nullopt;
  return it->second;
}

std::optional<int> message_box_by_hook(WindowId owner, std::u16string_view text, std::u16string_view caption,
                                       std::uint32_t flags) {
  // The hook is copied under the lock and called after it is released, so a hook that itself
  // registers or sets a hook does not deadlock on the non-recursive std::mutex.
  MessageBoxHook hook;
  {
    Shared& s = shared();
    std::lock_guard<std::mutex> guard(s.lock);
    hook = s.box_hook;
  }
  if (!hook) return std::nullopt;
  return hook(owner, text, caption, flags);
}

std::optional<std::intptr_t> shell_open_by_hook(std::u16string_view target) {
  ShellOpenHook hook;
  {
    Shared& s = shared();
    std::lock_guard<std::mutex> guard(s.lock);
    // The target is logged even when no hook is set and nullopt comes back.
    s.shell_log.emplace_back(target);
    hook = s.shell_hook;
  }
  if (!hook) return std::nullopt;
  return hook(target);
}

// Only ASCII letters fold, a-z to A-Z, so u"Edit" equals u"EDIT" while other UTF-16 units must
// match exactly; differing sizes fail at once.
bool equal_no_case(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - 32);
    if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace detail

}  // namespace yz::plat
