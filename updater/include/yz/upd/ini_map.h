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
  // 1 found (value set), 0 not found.
  int ReadInt(std::u16string_view section, std::u16string_view key, int& value) const;
  // 1 found: the value, cut to size - 1 units, and a zero; `length` the
  // units placed.  0 not found (a missing section also empties the buffer).
  int ReadString(std::u16string_view section, std::u16string_view key, char16_t* buffer,
                 std::uint32_t size, std::uint32_t& length) const;
  // The narrow form: the value as GBK, cut so that it and its zero fit and
  // never inside a double-byte character; `length` counts bytes.
  int ReadStringA(const char* section, const char* key, char* buffer, std::uint32_t size,
                  std::uint32_t& length) const;
  // Sets the value and writes it through to the file.  1 when the file has
  // it (or the object has no file), 0 when the file write failed; the object
  // keeps the value either way.
  int WriteString(std::u16string_view section, std::u16string_view key, std::u16string_view value);
  int WriteInt(std::u16string_view section, std::u16string_view key, int value);
  bool HasSection(std::u16string_view section) const;
  void DeleteSection(std::u16string_view section);
  // Replaces the object with the text and the file with FF FE and the text,
  // in one step.  False when the file cannot be written.
  bool LoadFromText(std::u16string_view text);
  void Clear() { sections_.clear(); }

  const std::u16string& File() const noexcept { return m_strFile; }

 private:
  struct NoCase {
    bool operator()(const std::u16string& a, const std::u16string& b) const noexcept;
  };
  using Keys = std::map<std::u16string, std::u16string, NoCase>;
  const std::u16string* Find(std::u16string_view section, std::u16string_view key) const;

  std::map<std::u16string, Keys, NoCase> sections_;
  std::u16string m_strFile;
};

}  // namespace yz::upd
