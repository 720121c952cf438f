// Private-profile functions: the system's own.
#include "yz/platform/profile.h"

#include <windows.h>

namespace yz::plat {
namespace {
// W reinterprets UTF-16 char16_t text as wchar_t, which is also 16-bit UTF-16 on Windows. No
// conversion or copy is made, and a null pointer stays null, so optional Win32 arguments can still
// be passed as nullptr.
const wchar_t* W(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }
wchar_t* W(char16_t* text) { return reinterpret_cast<wchar_t*>(text); }
}  // namespace

// Each pair of overloads does the same thing: char16_t text goes to the W function and char text
// to the A function. The A functions read and write strings in the active ANSI code page. The
// return value is the Win32 count of characters copied, not counting the terminator. When the
// buffer is too small, that count is size minus one, so a result equal to size - 1 usually means
// truncation.
std::uint32_t get_private_profile_string(const char16_t* section, const char16_t* key,
                                         const char16_t* default_value, char16_t* buffer,
                                         std::uint32_t size, const char16_t* file) {
  return GetPrivateProfileStringW(W(section), W(key), W(default_value), W(buffer), size, W(file));
}
std::uint32_t get_private_profile_string(const char* section, const char* key,
                                         const char* default_value, char* buffer,
                                         std::uint32_t size, const char* file) {
  return GetPrivateProfileStringA(section, key, default_value, buffer, size, file);
}
// The Win32 result is unsigned, so a negative value or default comes back as its two's-complement
// bit pattern. For example, a default of -1 with the key absent returns 0xFFFFFFFF, and callers
// wanting a signed value must cast it back.
std::uint32_t get_private_profile_int(const char16_t* section, const char16_t* key,
                                      int default_value, const char16_t* file) {
  return GetPrivateProfileIntW(W(section), W(key), default_value, W(file));
}
std::uint32_t get_private_profile_int(const char* section, const char* key, int default_value,
                                      const char* file) {
  return GetPrivateProfileIntA(section, key, default_value, file);
}
// The Win32 BOOL becomes bool, and the failure cause stays in GetLastError. A null value removes
// the key, and a null key removes the whole section.
bool write_private_profile_string(const char16_t* section, const char16_t* key,
                                  const char16_t* value, const char16_t* file) {
  return WritePrivateProfileStringW(W(section), W(key), W(value), W(file)) != FALSE;
}
bool write_private_profile_string(const char* section, const char* key, const char* value,
                                  const char* file) {
  return WritePrivateProfileStringA(section, key, value, file) != FALSE;
}
// The buffer receives the section as key=value strings, each null-terminated, with an extra null
// ending the list. The result counts characters without that final null.
std::uint32_t get_private_profile_section(const char16_t* section, char16_t* buffer,
                                          std::uint32_t size, const char16_t* file) {
  return GetPrivateProfileSectionW(W(section), W(buffer), size, W(file));
}
std::uint32_t get_private_profile_section(const char* section, char* buffer, std::uint32_t size,
                                          const char* file) {
  return GetPrivateProfileSectionA(section, buffer, size, file);
}
// The lines use the same double-null-terminated key=value layout that get_private_profile_section
// returns, and they replace the section's entire contents.
bool write_private_profile_section(const char16_t* section, const char16_t* lines,
                                   const char16_t* file) {
  return WritePrivateProfileSectionW(W(section), W(lines), W(file)) != FALSE;
}
bool write_private_profile_section(const char* section, const char* lines, const char* file) {
  return WritePrivateProfileSectionA(section, lines, file) != FALSE;
}
// The names come back as a double-null-terminated list, one null-terminated name per section.
std::uint32_t get_private_profile_section_names(char16_t* buffer, std::uint32_t size,
                                                const char16_t* file) {
  return GetPrivateProfileSectionNamesW(W(buffer), size, W(file));
}
std::uint32_t get_private_profile_section_names(char* buffer, std::uint32_t size,
                                                const char* file) {
  return GetPrivateProfileSectionNamesA(buffer, size, file);
}
// The value is stored as hex text plus a checksum. size must equal the size used when writing, or
// the read fails.
bool get_private_profile_struct(const char16_t* section, const char16_t* key, void* data,
                                std::uint32_t size, const char16_t* file) {
  return GetPrivateProfileStructW(W(section), W(key), data, size, W(file)) != FALSE;
}
bool get_private_profile_struct(const char* section, const char* key, void* data,
                                std::uint32_t size, const char* file) {
  return GetPrivateProfileStructA(section, key, data, size, file) != FALSE;
}
// The Win32 signature takes a non-const pointer, so const is cast away only to make the call.
bool write_private_profile_struct(const char16_t* section, const char16_t* key, const void* data,
                                  std::uint32_t size, const char16_t* file) {
  return WritePrivateProfileStructW(W(section), W(key), const_cast<void*>(data), size, W(file)) !=
         FALSE;
}
bool write_private_profile_struct(const char* section, const char* key, const void* data,
                                  std::uint32_t size, const char* file) {
  return WritePrivateProfileStructA(section, key, const_cast<void*>(data), size, file) != FALSE;
}

// These overloads take no file argument and act on the system's win.ini profile rather than a
// named file.
std::uint32_t get_profile_string(const char16_t* section, const char16_t* key,
                                 const char16_t* default_value, char16_t* buffer,
                                 std::uint32_t size) {
  return GetProfileStringW(W(section), W(key), W(default_value), W(buffer), size);
}
std::uint32_t get_profile_string(const char* section, const char* key, const char* default_value,
                                 char* buffer, std::uint32_t size) {
  return GetProfileStringA(section, key, default_value, buffer, size);
}
std::uint32_t get_profile_int(const char16_t* section, const char16_t* key, int default_value) {
  return GetProfileIntW(W(section), W(key), default_value);
}
std::uint32_t get_profile_int(const char* section, const char* key, int default_value) {
  return GetProfileIntA(section, key, default_value);
}
bool write_profile_string(const char16_t* section, const char16_t* key, const char16_t* value) {
  return WriteProfileStringW(W(section), W(key), W(value)) != FALSE;
}
bool write_profile_string(const char* section, const char* key, const char* value) {
  return WriteProfileStringA(section, key, value) != FALSE;
}
std::uint32_t get_profile_section(const char16_t* section, char16_t* buffer, std::uint32_t size) {
  return GetProfileSectionW(W(section), W(buffer), size);
}
std::uint32_t get_profile_section(const char* section, char* buffer, std::uint32_t size) {
  return GetProfileSectionA(section, buffer, size);
}
bool write_profile_section(const char16_t* section, const char16_t* lines) {
  return WriteProfileSectionW(W(section), W(lines)) != FALSE;
}
bool write_profile_section(const char* section, const char* lines) {
  return WriteProfileSectionA(section, lines) != FALSE;
}

// This is true only when the process's active ANSI code page is 936. The narrow overloads above
// interpret char strings in that code page, so callers can learn how their bytes will be read and
// written.
bool profile_narrow_is_gbk() noexcept { return GetACP() == 936; }

}  // namespace yz::plat
