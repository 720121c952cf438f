// Dynamic libraries on Linux: dlopen(RTLD_NOW | RTLD_LOCAL).
#include <yz/platform/dynlib.h>
#include <yz/platform/text.h>

#include <cerrno>
#include <string>

#include <dlfcn.h>
#include <sys/stat.h>

namespace yz::plat {
namespace {

bool ends_with_dll(const std::string& s) {
  if (s.size() < 4) return false;
  const std::string tail = s.substr(s.size() - 4);
  return tail[0] == '.' && (tail[1] | 0x20) == 'd' && (tail[2] | 0x20) == 'l' && (tail[3] | 0x20) == 'l';
}

// dlerror() text (UTF-8 on Linux, paths included) in GBK, or as it is when
// GBK cannot hold it: a readable reason beats none.
std::string loader_text(const char* raw, const char* fallback) {
  const std::string utf8 = raw ? raw : fallback;
  std::string gbk;
  if (utf8_to_gbk(utf8, gbk)) return gbk;
  return utf8;
}

int file_error(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) != 0 && errno == ENOENT ? ENOENT : EINVAL;
}

}  // namespace

DynLib::~DynLib() { free(); }

DynLib::DynLib(DynLib&& other) noexcept
    : handle_(other.handle_), error_code_(other.error_code_), error_text_(std::move(other.error_text_)) {
  other.handle_ = nullptr;
}

DynLib& DynLib::operator=(DynLib&& other) noexcept {
  if (this != &other) {
    free();
    handle_ = other.handle_;
    error_code_ = other.error_code_;
    error_text_ = std::move(other.error_text_);
    other.handle_ = nullptr;
  }
  return *this;
}

namespace {

// Opens the UTF-8 path, mapping "x.dll" to "x.so" first.  On failure fills
// the code and text of the first attempt, which names the file we build.
void* open_native(std::string path, int& code, std::string& text) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  std::string tried = path;
  if (ends_with_dll(path)) tried = path.substr(0, path.size() - 4) + ".so";
  // A name without a folder makes dlopen search; with one it opens the file.
  ::dlerror();
  if (void* h = ::dlopen(tried.c_str(), RTLD_NOW | RTLD_LOCAL)) return h;
  text = loader_text(::dlerror(), "dlopen failed");
  code = tried.find('/') != std::string::npos ? file_error(tried) : EINVAL;
  if (tried != path) {
    ::dlerror();
    if (void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return h;
    ::dlerror();
  }
  return nullptr;
}

}  // namespace

bool DynLib::load(std::string_view path) {
  free();
  std::string utf8;
  if (!gbk_to_utf8(path, utf8) || utf8.find('\0') != std::string::npos) {
    error_code_ = EILSEQ;
    error_text_ = "invalid path text";
    return false;
  }
  handle_ = open_native(std::move(utf8), error_code_, error_text_);
  if (handle_) {
    error_code_ = 0;
    error_text_.clear();
  }
  return handle_ != nullptr;
}

bool DynLib::load(std::u16string_view path) {
  free();
  std::string utf8;
  if (!utf16_to_utf8(path, utf8) || utf8.find('\0') != std::string::npos) {
    error_code_ = EILSEQ;
    error_text_ = "invalid path text";
    return false;
  }
  handle_ = open_native(std::move(utf8), error_code_, error_text_);
  if (handle_) {
    error_code_ = 0;
    error_text_.clear();
  }
  return handle_ != nullptr;
}

void* DynLib::symbol(const char* name) {
  if (!handle_ || !name) {
    error_code_ = EINVAL;
    error_text_ = handle_ ? "no symbol name" : "no library loaded";
    return nullptr;
  }
  ::dlerror();
  void* p = ::dlsym(handle_, name);
  // A symbol may legitimately be null; dlerror tells a failure apart.
  if (const char* err = ::dlerror()) {
    error_code_ = ENOENT;
    error_text_ = loader_text(err, "symbol not found");
    return nullptr;
  }
  if (!p) {
    error_code_ = ENOENT;
    error_text_ = std::string("symbol ") + name + " is null";
    return nullptr;
  }
  error_code_ = 0;
  error_text_.clear();
  return p;
}

bool DynLib::free() {
  if (!handle_) return true;
  void* h = handle_;
  handle_ = nullptr;
  ::dlerror();
  if (::dlclose(h) != 0) {
    error_code_ = EINVAL;
    error_text_ = loader_text(::dlerror(), "dlclose failed");
    return false;
  }
  return true;
}

}  // namespace yz::plat
