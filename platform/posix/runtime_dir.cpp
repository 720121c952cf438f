/*
 * Resolves, creates if missing and then vets the per-user folder that private_runtime_folder hands
 * back in out, reporting errno values through err.
 */
#include "runtime_dir.h"

#include <cerrno>
#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

namespace yz::plat::detail {

bool private_runtime_folder(const char* name, std::string& out, int& err) {
  std::string dir;
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  struct stat st {};
  if (xdg && *xdg && ::stat(xdg, &st) == 0 && S_ISDIR(st.st_mode)) {
    dir = std::string(xdg) + "/" + name;
  } else {
    dir = "/tmp/" + std::string(name) + "-" + std::to_string(::getuid());
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    err = errno;
    return false;
  }
  // lstat rather than stat, so a symbolic link standing at the path fails S_ISDIR and is refused;
  // any group or other permission bit fails too.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
      (st.st_mode & 077) != 0) {
    err = EACCES;
    return false;
  }
  out = dir;
  return true;
}

}  // namespace yz::plat::detail
