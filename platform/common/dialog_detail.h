// What the per-OS dialog code shares with the common part: the registered
// templates and strings, and the hooks of message boxes and the shell.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <yz/platform/dialog.h>

namespace yz::plat::detail {

std::optional<DialogTemplate> registered_dialog_template(int id);
std::optional<std::u16string> registered_string(int id);
// The hook's answer when one is set.
std::optional<int> message_box_by_hook(WindowId owner, std::u16string_view text, std::u16string_view caption,
                                       std::uint32_t flags);
// Logs the target; the hook's answer when one is set.
std::optional<std::intptr_t> shell_open_by_hook(std::u16string_view target);
// Window class names compare without regard to ASCII case.
bool equal_no_case(std::u16string_view a, std::u16string_view b);

}  // namespace yz::plat::detail
