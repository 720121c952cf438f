// The temporary-files folder and fresh folders inside it.
//
// Texts are GBK, as in file.h.  Errors: `ec` as in file.h.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace yz::plat {

// The folder for temporary files, without a trailing separator except at a
// root (TMPDIR or /tmp; GetTempPathW); empty on failure.
std::string temp_dir(std::error_code* ec = nullptr);

// Creates a new, empty folder with a unique name starting with `prefix` in
// temp_dir() and returns its path; empty on failure.  The caller removes it
// (remove_tree in file.h).
std::string create_temp_dir(std::string_view prefix, std::error_code* ec = nullptr);

}  // namespace yz::plat
