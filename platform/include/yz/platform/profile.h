// Private-profile (ini file) functions with the Win32 shapes and rules.
//
// Windows: the system's GetPrivateProfileString and kin (the narrow forms are
// the A functions, whose texts are in the ANSI code page; GBK on a Chinese
// system).  Linux: an engine of ours that follows the same rules:
//   - a file that starts with FF FE is UTF-16LE, any other file GBK;
//   - section and key names are compared ignoring the case of ASCII letters,
//     and names and values are read with the blanks around them trimmed;
//   - a value in matching quotes ("..." or '...') is read without them by the
//     string read (the section read keeps them);
//   - only a missing key takes the default: "Key=" reads as an empty text;
//   - a text that does not fit is cut to size - 1 units and the result is
//     size - 1; name lists that do not fit end in two zeros and give size - 2;
//   - a null section (string read) lists the section names, a null key lists
//     the keys of the section; a null value deletes the key, a null key the
//     section;
//   - writes keep the file's encoding and every line they do not change; a
//     new file is written as GBK (the ANSI form), as Windows does.  The file
//     is replaced in one step (written beside it, then renamed).
// The user-profile forms use "win.ini" in the user's configuration folder
// on Linux ($XDG_CONFIG_HOME/yz, else ~/.config/yz), created when written.
//
// Sizes and results count UTF-16 units (wide forms) or bytes (narrow forms).
// The functions are thread-safe; on Linux each call reads the file afresh.
#pragma once

#include <cstdint>

namespace yz::plat {

std::uint32_t get_private_profile_string(const char16_t* section, const char16_t* key,
                                         const char16_t* default_value, char16_t* buffer,
                                         std::uint32_t size, const char16_t* file);
std::uint32_t get_private_profile_string(const char* section, const char* key,
                                         const char* default_value, char* buffer,
                                         std::uint32_t size, const char* file);

// The value read as a decimal integer (blanks, a sign, digits up to the
// first other character); the default when the key is missing or empty.
// Unsigned as the Win32 result; cast to int for negative values.
std::uint32_t get_private_profile_int(const char16_t* section, const char16_t* key,
                                      int default_value, const char16_t* file);
std::uint32_t get_private_profile_int(const char* section, const char* key, int default_value,
                                      const char* file);

bool write_private_profile_string(const char16_t* section, const char16_t* key,
                                  const char16_t* value, const char16_t* file);
bool write_private_profile_string(const char* section, const char* key, const char* value,
                                  const char* file);

// "key=value" lines, each ended by a zero, the list by a second zero.
std::uint32_t get_private_profile_section(const char16_t* section, char16_t* buffer,
                                          std::uint32_t size, const char16_t* file);
std::uint32_t get_private_profile_section(const char* section, char* buffer, std::uint32_t size,
                                          const char* file);
// Replaces the section's lines with the list (same format); null deletes it.
bool write_private_profile_section(const char16_t* section, const char16_t* lines,
                                   const char16_t* file);
bool write_private_profile_section(const char* section, const char* lines, const char* file);

std::uint32_t get_private_profile_section_names(char16_t* buffer, std::uint32_t size,
                                                const char16_t* file);
std::uint32_t get_private_profile_section_names(char* buffer, std::uint32_t size,
                                                const char* file);

// Bytes as upper-case hex followed by a one-byte checksum (the byte sum).
// The read succeeds only when the stored length and checksum match.
bool get_private_profile_struct(const char16_t* section, const char16_t* key, void* data,
                                std::uint32_t size, const char16_t* file);
bool get_private_profile_struct(const char* section, const char* key, void* data,
                                std::uint32_t size, const char* file);
bool write_private_profile_struct(const char16_t* section, const char16_t* key, const void* data,
                                  std::uint32_t size, const char16_t* file);
bool write_private_profile_struct(const char* section, const char* key, const void* data,
                                  std::uint32_t size, const char* file);

// The user's profile (win.ini).
std::uint32_t get_profile_string(const char16_t* section, const char16_t* key,
                                 const char16_t* default_value, char16_t* buffer,
                                 std::uint32_t size);
std::uint32_t get_profile_string(const char* section, const char* key, const char* default_value,
                                 char* buffer, std::uint32_t size);
std::uint32_t get_profile_int(const char16_t* section, const char16_t* key, int default_value);
std::uint32_t get_profile_int(const char* section, const char* key, int default_value);
bool write_profile_string(const char16_t* section, const char16_t* key, const char16_t* value);
bool write_profile_string(const char* section, const char* key, const char* value);
std::uint32_t get_profile_section(const char16_t* section, char16_t* buffer, std::uint32_t size);
std::uint32_t get_profile_section(const char* section, char* buffer, std::uint32_t size);
bool write_profile_section(const char16_t* section, const char16_t* lines);
bool write_profile_section(const char* section, const char* lines);

// True when the narrow forms' texts are GBK: always on Linux; on Windows when
// the ANSI code page is 936.
bool profile_narrow_is_gbk() noexcept;

}  // namespace yz::plat
