// What the per-OS process code gets from the common checks.
#pragma once

#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <yz/platform/process.h>

namespace yz::plat::detail {

struct Redirect {
  StdStream::Kind kind = StdStream::Kind::inherit;
  std::u16string path;
};

// A start request with every text checked and in UTF-16.
struct SpawnRequest {
  std::u16string program;
  std::vector<std::u16string> args;
  // Windows: the line the child gets instead of one built from args (Linux
  // has split it into args already).
  std::u16string command_line;
  bool use_line = false;
  std::u16string working_dir;  // empty: the caller's
  bool no_window = false;
  bool own_group = false;
  Redirect in;
  Redirect out;
  Redirect err;
  bool err_to_out = false;  // err names the same file as out: share one open file
};

// The system folder, and the start of a checked script path, from the OS file.
std::u16string os_system_folder();
ScriptCommand os_script_command(std::u16string_view path);

// Starts the child; null with `ec` set when it cannot.
Process::StatePtr spawn(const SpawnRequest& request, std::error_code* ec);

inline void set_error(std::error_code* ec, std::errc e) {
  if (ec) *ec = std::make_error_code(e);
}

}  // namespace yz::plat::detail
