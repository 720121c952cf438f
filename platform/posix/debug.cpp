// No debugger channel on Linux: stderr, and only when asked for, so that test
// runs stay quiet.
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "yz/platform/debug.h"
#include "yz/platform/text.h"

namespace yz::plat {

bool debug_output_enabled() noexcept {
  const char* value = getenv("YZ_DEBUG_OUTPUT");
  return value != nullptr && value[0] != '\0' && !(value[0] == '0' && value[1] == '\0');
}

namespace {
void write_stderr(std::string_view text) noexcept {
  // One write per text, so that lines of several threads do not interleave.
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = write(STDERR_FILENO, p, left);
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}
}  // namespace

void debug_output(std::string_view gbk_text) noexcept {
  if (gbk_text.empty() || !debug_output_enabled()) return;
  write_stderr(gbk_text);
}

void diagnostic_line(std::u16string_view text) noexcept {
  try {
    std::string line = utf16_to_utf8(text).value_or(std::string("?"));
    line += '\n';
    write_stderr(line);
  } catch (...) {
    // Out of memory: nothing to write with.
  }
}

std::size_t heap_block_size(void* block) noexcept { return ::malloc_usable_size(block); }

}  // namespace yz::plat
