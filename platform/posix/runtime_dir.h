// Private to the POSIX implementation: the per-user folder that holds the
// rendezvous files of windows and named mutexes.
#pragma once

#include <string>

namespace yz::plat::detail {

// "$XDG_RUNTIME_DIR/<name>" when that folder exists, else "/tmp/<name>-<uid>",
// created with mode 0700 when missing.  False (err set) when it cannot be
// made, or when what stands there is not a folder of this user's that only
// the user may enter (never one another user planted).
bool private_runtime_folder(const char* name, std::string& out, int& err);

}  // namespace yz::plat::detail
