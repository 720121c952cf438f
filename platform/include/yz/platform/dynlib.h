// Dynamic libraries: LoadLibrary / dlopen.
//
// Paths follow file.h: a narrow path is GBK, a char16_t path UTF-16; both
// separators are accepted.  On Windows an absolute path is loaded with
// LOAD_WITH_ALTERED_SEARCH_PATH, so the libraries it depends on are found in
// its own folder first; a bare name uses the ordinary search.  On Linux the
// library is opened RTLD_NOW | RTLD_LOCAL, so a plug-in's symbols never
// resolve another plug-in's, and a name ending in ".dll" (any letter case)
// is loaded as the same name ending in ".so" -- our shared libraries are
// built as "Name.so" -- falling back to the name as given when no such file
// loads.  A bare name (no separator) uses the loader's search on both systems.
//
// Thread safety: load, free and symbol may be called from any thread; one
// DynLib object is used by one thread at a time.  The library stays loaded
// until free() or the destructor; the OS counts loads, so loading the same
// file twice maps it once, and it is unmapped by the last free.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace yz::plat {

// The file-name suffix of this system's shared libraries: ".dll" on Windows,
// ".so" on Linux (our own libraries are built with it).
extern const char kLibrarySuffix[];

class DynLib {
public:
  DynLib() noexcept = default;
  ~DynLib();  // frees the library
  DynLib(DynLib&& other) noexcept;
  DynLib& operator=(DynLib&& other) noexcept;
  DynLib(const DynLib&) = delete;
  DynLib& operator=(const DynLib&) = delete;

  // Loads the library, freeing any held first.  False on failure; the reason
  // is in error_code() and error_text().
  bool load(std::string_view path);
  bool load(std::u16string_view path);

  bool loaded() const noexcept { return handle_ != nullptr; }

  // The address of an exported symbol, or nullptr (the reason is then in
  // error_code() and error_text()).  Also nullptr when nothing is loaded.
  void* symbol(const char* name);

  // The same, cast to a function pointer type: lib.function<int (*)(int)>("f").
  template <class Fn>
  Fn function(const char* name) {
    return reinterpret_cast<Fn>(symbol(name));
  }

  // Frees the library; true when nothing was loaded or the OS freed it.
  // Pointers obtained from symbol() are invalid afterwards.
  bool free();

  // The OS error of the last failed load, symbol or free on this object:
  // GetLastError() on Windows (126 module not found, 127 procedure not
  // found, ...); on Linux ENOENT for a missing file or symbol, EILSEQ for a
  // path that is not valid text, else EINVAL (dlopen keeps no errno).  0
  // after success.
  int error_code() const noexcept { return error_code_; }

  // The system's description of that error, in GBK (FormatMessage text on
  // Windows, dlerror() text on Linux); empty after success.
  const std::string& error_text() const noexcept { return error_text_; }

  // The module handle as a number, for log texts; 0 when nothing is loaded.
  std::uintptr_t handle_value() const noexcept {
    return reinterpret_cast<std::uintptr_t>(handle_);
  }

private:
  void* handle_ = nullptr;  // HMODULE or dlopen handle
  int error_code_ = 0;
  std::string error_text_;
};

}  // namespace yz::plat
