// The enciphered field form over both editions: fixed stored values for keyed
// and unkeyed packs, round trips through the pack text, the odd sizes the
// gateway plug-ins pass, and caller buffers that are too small.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "pack_editions.h"

namespace YZ_TEST_UNIT {

using namespace packtest;

template <class E>
class FieldCipher : public ::testing::Test {};
TYPED_TEST_SUITE(FieldCipher, Editions);

// Stored items (escaped, without their '|').  The unkeyed ones are the Base64
// of the text padded with zeros to the next multiple of 8 plus 8 (python3:
// base64.b64encode(text + b"\0" * pad)).  The keyed ones were made apart from
// our code with OpenSSL's Blowfish, which reads block halves big-endian, so
// every 32-bit word is byte-swapped on the way in and out, and the key is
// repeated to the 16 bytes `openssl enc` takes:
//   swap(padded) | openssl enc -bf-ecb -provider legacy -provider default
//     -nopad -K hex(key * (16 / len(key))) | swap | base64
// Each '=' of the padding is stored as 0x01 '='.
struct Stored {
  const char* key;  // "" = no key
  const char* text;
  const char* item;
};
const Stored kStored[] = {
    {"", "", "AAAAAAAAAAA\x01="},
    {"", "Pass123", "UGFzczEyMwAAAAAAAAAAAA\x01=\x01="},
    {"", "12345678", "MTIzNDU2NzgAAAAAAAAAAA\x01=\x01="},
    {"", "abcdefghijklmnop", "YWJjZGVmZ2hpamtsbW5vcAAAAAAAAAAA"},
    {"abc12345", "Pass123", "oGEsmmL1AnrbFrJCWiIjlA\x01=\x01="},
    {"abc12345", "12345678", "ptVAOSct01nbFrJCWiIjlA\x01=\x01="},
    {"abc12345", "abcdefghijklmnop", "drGg4NSafWzr3FiQsjJ2xdsWskJaIiOU"},
    {"k9", "Pass123", "LcZRuH02o3/6lusyzFqnZA\x01=\x01="},
    {"k9", "abcdefghijklmnop", "O3E1PzvPoHg5kusSRcWOFPqW6zLMWqdk"},
};

// The block of "Pass123" enciphered under "abc12345" (the Base64 above).
const std::string kPass123Cipher("\xA0\x61\x2C\x9A\x62\xF5\x02\x7A\xDB\x16\xB2\x42\x5A\x22\x23\x94", 16);

template <class Package>
std::string RawItem(const Package& p, int position) {
  const auto& line = p.GetData()->m_RecordLines.Current();
  int raw = 0;
  const int offset = line.LocateItem(position, &raw);
  return offset < 0 ? std::string("<none>") : Bytes(line.GetText() + offset, raw);
}

template <class Package>
void Key(Package& p, const char* key) {
  if (key[0] != '\0') p.SetKey(key, static_cast<int>(std::strlen(key)));
}

// A caller's buffer with guard bytes on both sides.
struct Guarded {
  explicit Guarded(int n) : size(n), bytes(static_cast<size_t>(n) + 32, '\xAA') {}
  char* data() { return bytes.data() + 16; }
  bool GuardsIntact() const {
    for (int i = 0; i < 16; ++i)
      if (bytes[i] != '\xAA' || bytes[bytes.size() - 1 - i] != '\xAA') return false;
    return true;
  }
  std::string Content() const { return bytes.substr(16, static_cast<size_t>(size)); }
  int size;
  std::string bytes;
};

TYPED_TEST(FieldCipher, StoredFormIsFixedForEachSetter) {
  for (const Stored& s : kStored) {
    SCOPED_TRACE(std::string("key '") + s.key + "' text '" + s.text + "'");
    typename TypeParam::Package p;
    Key(p, s.key);
    p.AddField("Account");
    p.NewRecord();
    p.SetFieldValue("Account", "880001");
    p.SetFieldEncrypt("TradePwd", s.text);
    EXPECT_EQ(Show(RawItem(p, 1)), Show(s.item));
    EXPECT_EQ(p.SetFieldEncryptAt(3, s.text), 0);
    EXPECT_EQ(Show(RawItem(p, 3)), Show(s.item));
    EXPECT_EQ(RawItem(p, 2), "");
    EXPECT_EQ(p.AppendFieldEncrypt(s.text), 0);
    EXPECT_EQ(Show(RawItem(p, 4)), Show(s.item));
    // The plain getter leaves out the escapes: the Base64 text itself.
    char value[64];
    std::string base64 = s.item;
    base64.erase(std::remove(base64.begin(), base64.end(), '\x01'), base64.end());
    EXPECT_STREQ(p.GetFieldValue("TradePwd", value, sizeof(value)), base64.c_str());
  }
}

TYPED_TEST(FieldCipher, LongTextIsCutTo127Bytes) {
  typename TypeParam::Package a, b;
  const std::string t127(127, 'x'), t200(200, 'x');
  a.NewRecord();
  b.NewRecord();
  a.SetFieldEncrypt("P", t127.c_str());
  b.SetFieldEncrypt("P", t200.c_str());
  const std::string item = RawItem(a, 0);
  EXPECT_EQ(item, RawItem(b, 0));
  // 136 bytes: 184 characters, two '=' each escaped.
  EXPECT_EQ(item.size(), 186u);
  EXPECT_EQ(item.substr(item.size() - 6), "AA\x01=\x01=");

  char back[136];
  EXPECT_EQ(std::string(b.GetFieldDecrypt("P", back, sizeof(back))), t127);
}

// Texts of every padding case, with bytes the pack text must escape (GBK
// trail byte 0x7C, '=', LF, 0x01), through the whole pack text and back.
TYPED_TEST(FieldCipher, RoundTripThroughThePackText) {
  const std::vector<std::string> texts = {
      "", "a", "Pass123", "12345678", "123456789", "fifteen-bytes!!", "sixteen-bytes!!!", "seventeen-bytes!!",
      "\x83\x7C|=\n\x01", std::string(127, 'z')};
  for (const char* key : {"", "abc12345", "k9", "ABCDEFGHI"}) {
    for (const std::string& text : texts) {
      SCOPED_TRACE(std::string("key '") + key + "' text of " + std::to_string(text.size()));
      typename TypeParam::Package p;
      Key(p, key);
      p.NewRecord();
      p.SetFieldEncrypt("ProxyPwd", text.c_str());
      p.SetFieldValue("Tail", "end");
      ASSERT_GE(p.AddRecord(), 0);

      typename TypeParam::Package q;
      p.CopyKeyTo(&q);
      q.SetText(PackText(p).c_str());
      ASSERT_EQ(q.MoveFirst(), 0);
      char tail[8];
      EXPECT_STREQ(q.GetFieldValue("Tail", tail, sizeof(tail)), "end");
      for (int size : {136, 144, 512, 520}) {
        Guarded out(size);
        q.GetFieldDecrypt("ProxyPwd", out.data(), size);
        EXPECT_EQ(Show(std::string(out.data())), Show(text)) << "size " << size;
        EXPECT_EQ(out.Content(), text + std::string(static_cast<size_t>(size) - text.size(), '\0'))
            << "size " << size;
        EXPECT_TRUE(out.GuardsIntact());
      }
      Guarded at(136);
      q.GetFieldDecryptAt(0, at.data(), 136);
      EXPECT_EQ(std::string(at.data()), text);
    }
  }
}

// Sizes that are not whole blocks keep the decoded bytes as they are: the
// plug-ins pass 41 and 17 and get the text only from an unkeyed pack.
TYPED_TEST(FieldCipher, SizesThatAreNotWholeBlocks) {
  struct Case {
    const char* key;
    const char* text;
    int size;
    std::string expected;  // the size bytes of the buffer
  };
  const std::string z(64, '\0');
  const Case cases[] = {
      {"", "Pass123", 41, "Pass123" + z.substr(0, 34)},
      {"", "Pass123", 17, "Pass123" + z.substr(0, 10)},
      {"", "Pass123", 16, "Pass123" + z.substr(0, 9)},
      {"abc12345", "Pass123", 16, "Pass123" + z.substr(0, 9)},
      // Keyed, odd size: still enciphered, then the terminator.
      {"abc12345", "Pass123", 41, kPass123Cipher + z.substr(0, 25)},
      {"abc12345", "Pass123", 17, kPass123Cipher + z.substr(0, 1)},
      {"abc12345", "Pass123", 15, kPass123Cipher.substr(0, 14) + z.substr(0, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("key '") + c.key + "' size " + std::to_string(c.size));
    typename TypeParam::Package p;
    Key(p, c.key);
    p.NewRecord();
    p.SetFieldEncrypt("TradePwd", c.text);
    Guarded out(c.size);
    EXPECT_EQ(p.GetFieldDecrypt("TradePwd", out.data(), c.size), out.data());
    EXPECT_EQ(Show(out.Content()), Show(c.expected));
    EXPECT_TRUE(out.GuardsIntact());
  }
}

// A buffer smaller than the stored block: a terminated prefix, never a byte
// past the size.
TYPED_TEST(FieldCipher, TooSmallBufferIsTerminatedAndNeverOverrun) {
  struct Case {
    const char* key;
    const char* text;
    int size;
    const char* expected;
  };
  const Case cases[] = {
      {"", "Pass123", 5, "Pass"},
      {"", "seventeen-bytes!!", 17, "seventeen-bytes!"},
      {"", "12345678", 8, "1234567"},
      // One whole block is deciphered on its own (no chaining).
      {"abc12345", "12345678", 8, "1234567"},
      {"abc12345", "Pass123", 8, "Pass123"},
      {"abc12345", "seventeen-bytes!!", 16, "seventeen-bytes"},
      {"", "Pass123", 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("key '") + c.key + "' size " + std::to_string(c.size));
    typename TypeParam::Package p;
    Key(p, c.key);
    p.NewRecord();
    p.SetFieldEncrypt("TradePwd", c.text);
    Guarded out(c.size);
    p.GetFieldDecrypt("TradePwd", out.data(), c.size);
    EXPECT_EQ(out.data()[c.size - 1], '\0');
    EXPECT_STREQ(out.data(), c.expected);
    EXPECT_TRUE(out.GuardsIntact());
  }
}

TYPED_TEST(FieldCipher, MissingOrEmptyValueGivesAZeroedBuffer) {
  typename TypeParam::Package p;
  p.SetKey("abc12345", 8);
  p.NewRecord();
  p.SetFieldValue("Empty", "");
  for (const char* name : {"Empty", "Absent"}) {
    Guarded out(16);
    std::memset(out.data(), 'q', 16);
    p.GetFieldDecrypt(name, out.data(), 16);
    EXPECT_EQ(out.Content(), std::string(16, '\0')) << name;
    EXPECT_TRUE(out.GuardsIntact());
  }
  Guarded at(16);
  p.GetFieldDecryptAt(7, at.data(), 16);
  EXPECT_EQ(at.Content(), std::string(16, '\0'));
  // Nothing to fill: no crash, nothing written.
  EXPECT_EQ(p.GetFieldDecrypt("Empty", nullptr, 16), nullptr);
  Guarded none(0);
  p.GetFieldDecrypt("Empty", none.data(), 0);
  EXPECT_TRUE(none.GuardsIntact());
}

// A wrong key gives unreadable bytes, not the text and not an error.
TYPED_TEST(FieldCipher, WrongKeyDoesNotRevealTheText) {
  typename TypeParam::Package p, q;
  p.SetKey("abc12345", 8);
  p.NewRecord();
  p.SetFieldEncrypt("TradePwd", "Pass123");
  p.AddRecord();
  q.SetKey("abc12346", 8);
  q.SetText(PackText(p).c_str());
  char out[16];
  q.GetFieldDecrypt("TradePwd", out, sizeof(out));
  EXPECT_EQ(out[15], '\0');
  EXPECT_NE(std::string(out, 7), "Pass123");
}

}  // namespace
