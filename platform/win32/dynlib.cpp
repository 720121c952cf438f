// Dynamic libraries on Windows: LoadLibraryExW.
#include <yz/platform/dynlib.h>
#include <yz/platform/path.h>
#include <yz/platform/text.h>

#include <windows.h>

namespace yz::plat {

const char kLibrarySuffix[] = ".dll";

namespace {

// The system's text for an error code, in GBK, without the trailing line end.
std::string system_text(DWORD code) {
  // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate the text and store its address
  // through the pointer-to-pointer cast below; it is released with LocalFree whether or not the
  // conversion succeeds.
  wchar_t* buf = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string out;
  if (n > 0 && buf) {
    std::u16string text(reinterpret_cast<const char16_t*>(buf), n);
    while (!text.empty() && (text.back() == u'\r' || text.back() == u'\n' || text.back() == u' ')) text.pop_back();
    if (!utf16_to_gbk(text, out)) out.clear();
  }
  if (buf) LocalFree(buf);
  // When the system has no text, or the text cannot be put into GBK, a fallback is used instead:
  // code 5 gives "error 5".
  if (out.empty()) out = "error " + std::to_string(code);
  return out;
}

void* load_wide(std::u16string path, int& code, std::string& text) {
  // The loader wants backslashes, and LOAD_WITH_ALTERED_SEARCH_PATH is only
  // defined for absolute paths.
  path = to_native(std::u16string_view(path));
  const DWORD flags = is_absolute(std::u16string_view(path)) ? LOAD_WITH_ALTERED_SEARCH_PATH : 0;
  // No "missing DLL" message box from inside a library call.
  DWORD old_mode = 0;
  SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &old_mode);
  HMODULE h = LoadLibraryExW(reinterpret_cast<const wchar_t*>(path.c_str()), nullptr, flags);
  // Read at once, because the error mode reset below may overwrite the thread's last error.
  const DWORD err = GetLastError();
  // Restores the caller's mode, so the suppression lasts only for this one load.
  SetThreadErrorMode(old_mode, nullptr);
  if (!h) {
    code = static_cast<int>(err);
    text = system_text(err);
  }
  return reinterpret_cast<void*>(h);
}

}  // namespace

// Any loaded library is released first, so a failed load leaves the object empty. Text that does
// not convert from GBK and text with an embedded NUL, which the loader would cut short, are both
// reported as ERROR_NO_UNICODE_TRANSLATION.
bool DynLib::load(std::string_view path) {
  free();
  std::u16string wide;
  if (!gbk_to_utf16(path, wide) || wide.find(u'\0') != std::u16string::npos) {
    error_code_ = ERROR_NO_UNICODE_TRANSLATION;
    error_text_ = system_text(ERROR_NO_UNICODE_TRANSLATION);
    return false;
  }
  handle_ = load_wide(std::move(wide), error_code_, error_text_);
  // Errors are cleared only on success; on failure load_wide has already filled both fields.
  if (handle_) {
    error_code_ = 0;
    error_text_.clear();
  }
  return handle_ != nullptr;
}

bool DynLib::load(std::u16string_view path) {
  free();
  if (path.find(u'\0') != std::u16string_view::npos) {
    error_code_ = ERROR_INVALID_NAME;
    error_text_ = system_text(ERROR_INVALID_NAME);
    return false;
  }
  handle_ = load_wide(std::u16string(path), error_code_, error_text_);
  if (handle_) {
    error_code_ = 0;
    error_text_.clear();
  }
  return handle_ != nullptr;
}

void* DynLib::symbol(const char* name) {
  if (!handle_ || !name) {
    // A missing handle is reported before a null name, so with both null the code is
    // ERROR_INVALID_HANDLE.
    error_code_ = handle_ ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE;
    error_text_ = system_text(static_cast<DWORD>(error_code_));
    return nullptr;
  }
  FARPROC p = GetProcAddress(static_cast<HMODULE>(handle_), name);
  if (!p) {
    error_code_ = static_cast<int>(GetLastError());
    error_text_ = system_text(static_cast<DWORD>(error_code_));
    return nullptr;
  }
  error_code_ = 0;
  error_text_.clear();
  return reinterpret_cast<void*>(p);
}

bool DynLib::free() {
  // The handle is dropped before FreeLibrary, so after a failed free the object is still empty and
  // the failure shows only in the error fields.
  if (!handle_) return true;
  HMODULE h = static_cast<HMODULE>(handle_);
  handle_ = nullptr;
  if (!FreeLibrary(h)) {
    error_code_ = static_cast<int>(GetLastError());
    error_text_ = system_text(static_cast<DWORD>(error_code_));
    return false;
  }
  return true;
}

}  // namespace yz::plat
