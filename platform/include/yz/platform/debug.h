// Debugger output.
//
// Windows: OutputDebugStringA, so the text shows in an attached debugger or a
// debug-output viewer.  Linux has no such channel: the text goes to stderr,
// but only when the environment variable YZ_DEBUG_OUTPUT is set (to anything
// but "0" or empty), so that test runs stay quiet.  The text is GBK bytes and
// is passed on unchanged; no line end is added.  Thread-safe; one call is one
// write.
#pragma once

#include <string_view>

namespace yz::plat {

void debug_output(std::string_view gbk_text) noexcept;

// Whether debug_output() currently writes anything (always true on Windows).
bool debug_output_enabled() noexcept;

}  // namespace yz::plat
