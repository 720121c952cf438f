// Debugger output.
//
// Windows: OutputDebugStringA, so the text shows in an attached debugger or a
// debug-output viewer.  Linux has no such channel: the text goes to stderr,
// but only when the environment variable YZ_DEBUG_OUTPUT is set (to anything
// but "0" or empty), so that test runs stay quiet.  The text is GBK bytes and
// is passed on unchanged; no line end is added.  Thread-safe; one call is one
// write.
#pragma once

#include <cstddef>
#include <string_view>

namespace yz::plat {

void debug_output(std::string_view gbk_text) noexcept;

// Whether debug_output() currently writes anything (always true on Windows).
bool debug_output_enabled() noexcept;

// A diagnostic for when a program's own log cannot be written: the text and
// a line end, in one write, to standard error (UTF-8 on Linux, GBK on
// Windows, where a program without a console has none and it is dropped)
// and, on Windows, to the debugger output as well.  Always, whatever
// YZ_DEBUG_OUTPUT says.
void diagnostic_line(std::u16string_view text) noexcept;

// The usable size of a block from std::malloc (_msize / malloc_usable_size):
// at least what was asked for.  `block` must be live and not null.  Safe to
// call from operator new and delete.
std::size_t heap_block_size(void* block) noexcept;

}  // namespace yz::plat
