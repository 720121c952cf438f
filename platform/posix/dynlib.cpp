// Dynamic libraries on Linux: dlopen(RTLD_NOW | RTLD_LOCAL).
#include <yz/platform/dynlib.h>
#include <yz/platform/text.h>

#include <cerrno>
#include <string>

#include <dlfcn.h>
#include <sys/stat.h>

namespace yz::plat {

const char kLibrarySuffix[] = ".so";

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

// open_native behind the path check both load forms share; converted tells
// whether the caller's path text became the UTF-8 in utf8.
void* open_checked(bool converted, std::string utf8, int& code, std::string& text) {
  if (!converted || utf8.find('\0') != std::string::npos) {
    code = EILSEQ;
    text = "invalid path text";
    return nullptr;
  }
  void* h = open_native(std::move(utf8), code, text);
  if (h) {
    code = 0;
    text.clear();
  }
  return h;
}

}  // namespace

bool DynLib::load(std::string_view path) {
  free();
  std::string utf8;
  const bool converted = static_cast<bool>(gbk_to_utf8(path, utf8));
  handle_ = open_checked(converted, std::move(utf8), error_code_, error_text_);
  return handle_ != nullptr;
}

bool DynLib::load(std::u16string_view path) {
  free();
  std::string utf8;
  const bool converted = static_cast<bool>(utf16_to_utf8(path, utf8));
  handle_ = open_checked(converted, std::move(utf8), error_code_, error_text_);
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
