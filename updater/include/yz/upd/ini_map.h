// The ini cache: one ini file parsed into sections and keys in memory.
//
// Names compare ignoring the case of ASCII letters A-Z (units then compared
// as unsigned 16-bit numbers) and keep the form in which they were first
// entered.  The object has no lock: callers serialize its use.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace yz::upd {

class YIniMapMemory {
 public:
  YIniMapMemory() = default;
  virtual ~YIniMapMemory() = default;
  YIniMapMemory(const YIniMapMemory&) = delete;
  YIniMapMemory& operator=(const YIniMapMemory&) = delete;

  // Clears, then reads the file: UTF-16LE after FF FE, else GBK.  Failures
  // are logged and leave the object empty.
  void LoadFromFile(const char16_t* path);
  // Adds the sections and keys of `length` units of text.
  void ParseText(const char16_t* text, std::size_t length);
  // 1 found (value set, read as a decimal integer), 0 not found.
  int ReadInt(std::u16string_view section, std::u16string_view key, int& value) const;
  int ReadInt(const char* section, const char* key, int& value) const;
  // 1 found: the value, cut to size - 1 units, and a zero; `length` the
  // units placed.  0 not found (a missing section also empties the buffer).
  int ReadString(std::u16string_view section, std::u16string_view key, char16_t* buffer,
                 std::uint32_t size, std::uint32_t& length) const;
  // The narrow form: the value as GBK, cut so that it and its zero fit and
  // never inside a double-byte character; `length` counts bytes.
  int ReadString(const char* section, const char* key, char* buffer, std::uint32_t size,
                 std::uint32_t& length) const;
  // Sets the value and writes it through to the file.  1 when the file has
  // it (or the object has no file), 0 when the file write failed; the object
  // keeps the value either way.
  int WriteString(std::u16string_view section, std::u16string_view key, std::u16string_view value);
  int WriteString(const char* section, const char* key, const char* value);
  int WriteInt(std::u16string_view section, std::u16string_view key, int value);
  int WriteInt(const char* section, const char* key, int value);
  // The system writes the section (lines "key=value", each ended by a zero,
  // the list by a second zero) to the file, then the object is reloaded from
  // the whole file.  A trace and a check of the reloaded object are logged.
  // 1 when the file took the section, 0 when it did not (or there is none).
  int WriteSection(const char16_t* lpAppName, const char16_t* lpString);
  int WriteSection(const char* lpAppName, const char* lpString);
  bool HasSection(std::u16string_view section) const;
  bool HasSection(const char* section) const;
  // Removes a held section from the object and the file; a section the
  // object does not hold is left alone in both.
  void DeleteSection(std::u16string_view section);
  void DeleteSection(const char* section);
  // Replaces the object with the text and the file with FF FE and the text,
  // in one step.  False when the file cannot be written (or a null text).
  bool LoadFromText(std::u16string_view text);
  bool LoadFromText(const char* text);
  void Clear() { sections_.clear(); }

  const std::u16string& File() const noexcept { return m_strFile; }

 private:
  struct NoCase {
    using is_transparent = void;  // found by views, without a copy
    bool operator()(std::u16string_view a, std::u16string_view b) const noexcept;
  };
  using Keys = std::map<std::u16string, std::u16string, NoCase>;
  const std::u16string* Find(std::u16string_view section, std::u16string_view key) const;

  std::map<std::u16string, Keys, NoCase> sections_;
  std::u16string m_strFile;
};

}  // namespace yz::upd
