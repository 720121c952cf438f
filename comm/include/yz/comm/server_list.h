// The server order's pieces: the key=value text of srl.yz (after CCrypt),
// the trade items read from it, the grouping and shuffling of those items,
// and the stored round-trip times of speed.yz.
//
// Texts are searched only inside the length given; a key matches only as a
// whole word (no letter or digit right before or after it), so TRADESERVER1
// never takes the value of TRADESERVER10.  Every text written ends with a
// NUL inside its buffer.  Null buffers and negative sizes or counts give -1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <yz/platform/time.h>

#include "yz/comm/random.h"
#include "yz/comm/server_item.h"

namespace yz::comm {

class CYZPoise;

// Results of the srl.yz path.
inline constexpr int kSrlOpen = -2;      // the file cannot be opened
inline constexpr int kSrlSize = -3;      // its size cannot be learned
inline constexpr int kSrlNoCount = -4;   // the count key is missing
inline constexpr int kSrlNoServer = -5;  // trade count 0 or below

inline constexpr int kSrlValueMax = 127;  // value of a server key
inline constexpr int kSrlCountMax = 15;   // value of a count key
inline constexpr int kSrlItemMax = 63;    // one item of a value

// The count of bytes before the first occurrence of sep in text[0, length),
// else length (less 1 when text[length - 1] is sep[0]).  Copies min(count,
// outSize - 1) of them and a NUL.  -1 for a null argument, a length below 1
// or an output size below 1.
int CopyUntil(const char* text, int length, const char* sep, char* out, int outSize);
// The value of key in text[0, length) (ending at its first NUL): after the
// first whole-word occurrence of the key, the first "=" (a CR or the end
// before it gives -3), then up to the next CR or the end; at most outSize - 1
// characters copied, their number returned.  The output is cleared first.
// -1 for a null argument or a size below 1, -2 when the key does not occur.
int GetKeyValue(const char* text, std::size_t length, const char* key, char* out, int outSize);
// Item `item` of group `group` (both from 1, compared as 8-bit values) of a
// "|"-separated list of ","-separated items (a leading "|" skipped).  0, -2
// no such group, -4 no such item, -1 / -3 a failed copy of the group / item.
int GetListItem(const char* text, char* out, int outSize, uint8_t group, uint8_t item);

// One trade server of srl.yz.
struct SrlTradeItem {
  char code[5];      // "%04d", NUL-terminated
  uint8_t group;
  char address[64];
  uint16_t port;
};

// The trade servers of a deciphered text (kept to its first NUL within
// length): TRADECOUNT, then TRADESERVER1 to TRADESERVERn, a missing key or
// item giving code "0000", an empty address, group 0 and port 0.  The count
// is bounded by the keys the text can hold.  0, kSrlNoCount or kSrlNoServer.
int ParseTradeServers(const char* text, std::size_t length, std::vector<SrlTradeItem>* items);
// The update servers: UPDATECOUNT, UPDATE1 to UPDATEn (address, port, kind
// 3).  The count (0 or below is itself the result) or kSrlNoCount.
int ParseUpdateServers(const char* text, std::size_t length, std::vector<_tagServerItem>* items);
// Opens folder\srl.yz and deciphers it; 0 with the text, kSrlOpen or kSrlSize.
int ReadSrlText(const std::string& folder, std::string* text);

// Reseeds the process's generator with the tick count, then reorders v by
// n draws, each taking entry Rand() % (entries left) of those left.
template <typename T>
void ShuffleServers(T* v, int n) {
  if (!v || n <= 0) return;
  Srand(plat::tick_count());
  std::vector<T> left(v, v + n);
  for (int k = 0; k < n; ++k) {
    const std::size_t pick = static_cast<std::size_t>(Rand()) % left.size();
    v[k] = left[pick];
    left.erase(left.begin() + static_cast<std::ptrdiff_t>(pick));
  }
}

// Orders the trade items into out (at most capacity entries, each address
// and port only) by own code, own group, group 1 and other groups, lowering
// the caps of poise as it goes.  The count written, -1 for a null argument.
int GroupServers(CYZPoise& poise, const char* ownCode, _tagServerItem* out, int capacity,
                 const std::vector<SrlTradeItem>& items);

// speed.yz: two sections of a u16 record count, a u16 record size (10) and
// 10-byte records (IPv4 network order, port, i32 time in ms).
inline constexpr std::size_t kSpeedRecordSize = 10;
// Whether the bytes form an acceptable file (both sizes 10, both sections
// held).  Each field is read only after the length check that covers it.
bool SpeedCacheAccepted(const uint8_t* data, std::size_t n);
// folder\speed.yz, or empty for a missing or refused file.
std::vector<uint8_t> LoadSpeedCache(const std::string& folder);
// The first time above 0 recorded in section 0 or 1 for the address (network
// order bytes), or 0.
int32_t SpeedLookup(const std::vector<uint8_t>& cache, int section, const uint8_t address[4]);

}  // namespace yz::comm
