// YZTradePub: the maker's pack library, as the communications library and the
// gateway plug-ins use it.
//
// Packs.  The constructors and destructors of the concrete pack classes of
// both pack editions (yz::pack::hub for the communications library,
// yz::pack::gw for the plug-ins).  A caller constructs the object in its own
// storage (on the heap, as a member or a local) and then runs the pack
// operations compiled into its own module on it, so each class is exactly its
// base after the pointer to its table of virtual operations (one operation,
// the destructor):
//   CYZPack         a CPackage: empty lines, no records, all-zero key;
//   CYZPackSend     a CSendPackage: the same, plus a CPackageBase data block
//                   with every value 0, threshold 256 and an empty package
//                   buffer (8191 bytes, growing by 8191);
//   CYZPackSendBin  a CPackageBase with such a data block.
// The destructors free everything the pack operations allocated.  A class
// derived in another module (a request pack with its own virtual destructor)
// needs nothing else from here.
//
// CCrypt.  Deciphers the server-list file srl.yz into its key=value text.
// File form, all numbers little-endian:
//   0   4  magic "YZSL"
//   4   2  version, 1
//   6   4  length of the text in bytes
//   10  4  CRC-32 of the text (zlib / binascii.crc32)
//   14  n  the text, each byte i xor key[i % key length] xor (i & 0xFF)
// The key has a built-in default, can be replaced through the environment
// variable YZ_SRL_KEY (read by the constructor) or by SetKey.  A key that
// ships inside a binary is public: the transform keeps the list from being
// read or edited by accident, and the CRC refuses a damaged or altered file;
// neither is secrecy.
#pragma once

#include <yz/pack/package.h>
#include <yz/platform/export.h>

#ifdef YZTRADEPUB_BUILDING
#  define YZPUB_API YZ_DLL_EXPORT
#else
#  define YZPUB_API YZ_DLL_IMPORT
#endif

#define YZPUB_PACK_CLASSES                     \
  class YZPUB_API CYZPack : public CPackage {            \
   public:                                     \
    CYZPack();                       \
    virtual ~CYZPack();              \
  };                                           \
  class YZPUB_API CYZPackSend : public CSendPackage {    \
   public:                                     \
    CYZPackSend();                   \
    virtual ~CYZPackSend();          \
  };                                           \
  class YZPUB_API CYZPackSendBin : public CPackageBase { \
   public:                                     \
    CYZPackSendBin();                \
    virtual ~CYZPackSendBin();       \
  };

namespace yz::pack::hub {
YZPUB_PACK_CLASSES
}  // namespace yz::pack::hub

namespace yz::pack::gw {
YZPUB_PACK_CLASSES
}  // namespace yz::pack::gw

#undef YZPUB_PACK_CLASSES

class CCrypt {
 public:
  // Longest key SetKey takes.
  static constexpr int kMaxKey = 64;

  YZPUB_API CCrypt();
  YZPUB_API ~CCrypt();
  CCrypt(const CCrypt&) = delete;
  CCrypt& operator=(const CCrypt&) = delete;

  // Replaces the key.  0; -1 (key unchanged) for a null or empty key or one
  // longer than kMaxKey bytes.
  YZPUB_API int SetKey(const char* key, int length);

  // Deciphers a whole srl.yz (input, its length) into out (capacity bytes),
  // NUL-terminated.  Returns the text length; a negative value when the
  // file is refused (bad arguments, wrong magic, version, length or CRC, or
  // no room for the text and its NUL), and then out holds an empty text.
  // Nothing is written at or beyond out + capacity.
  YZPUB_API int Decrypt(const char* in, int inLength, char* out, int capacity);

 private:
  unsigned char m_Key[kMaxKey];
  int m_nKeyLength;
};
