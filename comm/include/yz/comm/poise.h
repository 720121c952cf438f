// CYZPoise: the dispatcher client.  Asks the dispatcher servers (kind 0 of
// the server table) for trade and update servers (command 5), speed-test
// addresses (7), groups (8) and channels (9) with the 20-byte "$" packet,
// over TCP one dispatcher after the other, over TCP to all at once, or over
// UDP to all at once, directly or through a SOCKS5 relay.  Its TCP leg may
// pass a proxy (it is a CYzProxySock); every TCP form runs sequentially while
// a proxy is set.
//
// Answers are parsed by offset and only as far as the answer body holds rows;
// a negative count gives none.  UDP answers are taken only from a dispatcher
// that was asked (direct) or from the relay (relayed), and are CRC-checked
// when their header says the CRC is valid; other datagrams are logged and
// ignored.  An entry whose address is not dotted IPv4 is left out of the UDP
// forms.
//
// One object per session, used by the thread that calls the exports for it;
// no lock.  Each query leaves the object's own TCP socket closed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "yz/comm/proxy_sock.h"
#include "yz/comm/server_item.h"
#include "yz/comm/sock5_udp.h"

namespace yz::comm {

// Commands of the dispatcher protocol.
inline constexpr uint8_t kPoiseServer = 5;
inline constexpr uint8_t kPoiseTestSpeedAddr = 7;
inline constexpr uint8_t kPoiseGroup = 8;
inline constexpr uint8_t kPoiseChannel = 9;

inline constexpr int kPoiseMaxDispatchers = 20;
inline constexpr std::size_t kPoiseBodySize = 29;        // commands 5 and 7
inline constexpr std::size_t kPoiseAnswerBody = 4096;    // answer body buffer
inline constexpr std::size_t kDispatcherRowSize = 14;
inline constexpr std::size_t kGroupRowSize = 17;
inline constexpr std::size_t kChannelRowSize = 32;
inline constexpr std::size_t kGroupNameMax = 14;
inline constexpr std::size_t kChannelNameMax = 29;

enum class PoiseForm { Sequential, Parallel, Udp };

// A trade row: the 14-byte dispatcher row of the answer and its time in ms.
struct PoiseTradeRow {
  uint8_t row[kDispatcherRowSize];
  uint32_t timeMs;
};
// An update row: address text, port, kind 3, and its time in ms.
struct PoiseUpdateRow {
  _tagServerItem item;
  int32_t timeMs;
};

// Answer parsers over a plain answer body of n bytes.
// Command 5: three update addresses (IPv4 network order + little-endian
// port) at 0, the row count at 18, 14-byte rows from 22.  Returns the rows
// the body holds (clamped), appended to *rows when given.
struct PoiseServerAnswer {
  uint8_t update[3][6];  // address (4, network order), port (2, little-endian)
  std::vector<PoiseTradeRow> rows;
};
int ParseServerAnswer(const uint8_t* body, std::size_t n, PoiseServerAnswer* out);
// Command 7: the rows from 22 copied unchanged, at most capacity.  The
// buffer (capacity x 14) is cleared first unless no row is written.
int CopyTestSpeedRows(const uint8_t* body, std::size_t n, uint8_t* out, int capacity);
// Commands 8 and 9: count (u32) at 0, rows of 17 or 32 bytes from 4, each
// written as id then the name cut to 14 or 29 characters, NUL-filled.  A
// count of 2^31 or more counts as negative: no rows.
int CopyGroupRows(const uint8_t* body, std::size_t n, uint8_t* out, int capacity);
int CopyChannelRows(const uint8_t* body, std::size_t n, uint8_t* out, int capacity);

// The 29-byte request body of commands 5 and 7: 0xE0, the query value
// (little-endian), the own code (at most 7 characters, NUL-padded to 8),
// 14 zero bytes, flag B (command 5; 0 for command 7), flag A.
void BuildPoiseBody(uint8_t command, int32_t queryValue, const char* ownCode, uint8_t flagA, uint8_t flagB,
                    uint8_t out[kPoiseBodySize]);
// A UDP request datagram: 49 bytes with the body (commands 5, 7), 20 bytes
// without (8, 9).  Returns its length.
std::size_t BuildPoiseDatagram(uint8_t command, const uint8_t* body, std::size_t bodyLen, uint8_t* out);

class CYZPoise : public CYzProxySock {
 public:
  CYZPoise();
  ~CYZPoise() override;

  // First call only: stores the folder and reseeds the generator with the
  // current time.  0.
  int Init(const char* folder, int len);
  // Keeps, in order, the entries among the first min(count, 20) that have an
  // address and kind 0.  0.
  int SetServers(const _tagServerItem* entries, int count);
  // A non-zero proxy type sets the proxy with that kind, 0 clears it.  0.
  int SetProxyEntry(const ProxyEntry* entry);
  int SetTimeout(int ms) {
    timeout_ = ms;
    return 0;
  }
  int SetQueryValue(int value) {
    queryValue_ = value;
    return 0;
  }
  // -1 when no dispatcher is chosen; else copies it and returns 1.
  int GetCurServer(_tagServerItem* out) const;

  // Command 5.  TCP forms: the list index of the dispatcher that answered
  // with rows; UDP: 0.  -1 when none did.
  int QueryServer(PoiseForm form, const char* ownCode, uint8_t flagA, uint8_t flagB);
  // Commands 7, 8, 9: rows written, 0 when the answer holds none, -1 on failure.
  int QueryTestSpeedAddr(PoiseForm form, const char* ownCode, uint8_t flagA, uint8_t* rows, int capacity);
  int QueryGroup(PoiseForm form, uint8_t* rows, int capacity);
  int QueryChannel(PoiseForm form, uint8_t* rows, int capacity);

  // What the answers left (read by the server order).
  const std::vector<PoiseTradeRow>& TradeRows() const { return tradeRows_; }
  const std::vector<PoiseUpdateRow>& UpdateRows() const { return updateRows_; }
  bool HasTradeRows() const { return tradeRowsFlag_ != 0; }
  bool HasUpdateRows() const { return updateRowsFlag_ != 0; }
  int DispatcherCount() const { return dispatcherCount_; }
  const _tagServerItem& Dispatcher(int i) const { return dispatchers_[i]; }
  const char* DataFolder() const { return dataFolder_; }
  int GetTimeout() const { return timeout_; }
  int GetQueryValue() const { return queryValue_; }

  // Order settings (the server order may lower the four caps).
  int32_t TimeLimit() const { return timeLimit_; }
  int32_t LoadLimit() const { return loadLimit_; }
  int32_t SharedCode() const { return sharedCode_; }
  int32_t OwnCodeCap() const { return ownCodeCap_; }
  int32_t SameGroupCap() const { return sameGroupCap_; }
  int32_t Group1Cap() const { return group1Cap_; }
  int32_t OtherGroupCap() const { return otherGroupCap_; }
  void SetCaps(int32_t ownCode, int32_t sameGroup, int32_t group1, int32_t otherGroup) {
    ownCodeCap_ = ownCode;
    sameGroupCap_ = sameGroup;
    group1Cap_ = group1;
    otherGroupCap_ = otherGroup;
  }

  // Server order.  GetTradeSrv: without trade rows, the servers of srl.yz
  // grouped; with flag A or B, the trade rows in answer order; else the rows
  // timed from the speed cache and sorted.  GetUpdateSrv: the update rows by
  // time, else those of srl.yz shuffled.  Entries written (address and port;
  // update entries also kind 3), a negative srl.yz result, or -1 for a null
  // buffer or a capacity below 1.
  int GetTradeSrv(const char* ownCode, uint8_t flagA, uint8_t flagB, _tagServerItem* out, int capacity);
  int GetUpdateSrv(_tagServerItem* out, int capacity);
  // Times from the speed cache (section 0 for trade rows, 1 for update
  // rows); rows without one take the mean of those found.
  void FillTimes();
  void FillUpdateTimes();
  // The trade rows by own code, shared code and area, slow or loaded last.
  int SortServers(const char* ownCode, _tagServerItem* out, int capacity);
  const std::vector<uint8_t>& SpeedCache() const { return speedCache_; }

  // The receive of the UDP forms; tests inject results through it.
  void SetDatagramReceiver(DatagramReceiver receiver) { receiver_ = std::move(receiver); }

 private:
  struct Request;
  int Query(PoiseForm form, Request& req);
  int Sequential(Request& req);
  int ParallelRows(Request& req);
  int ParallelFirst(Request& req);
  int Udp(Request& req);
  int UdpRelayed(Request& req);
  // One exchange with one dispatcher; 0 or the failure (-7 ... -18).
  int Exchange(const _tagServerItem& server, bool connect, Request& req);
  // Takes a plain answer body; the rows it gave (for the stop rules).
  int TakeAnswer(Request& req, const uint8_t* body, std::size_t n, int index);
  // Checks a UDP answer datagram; the body offset, or -1 for one to ignore.
  bool UdpAnswer(const uint8_t* d, int n, uint8_t command, const char* where);
  int Receive(plat::SOCKET s, void* buf, int len, plat::sockaddr_in* from);

  int32_t timeLimit_;
  int32_t loadLimit_;
  int32_t sharedCode_;
  int32_t ownCodeCap_;
  int32_t sameGroupCap_;
  int32_t group1Cap_;
  int32_t otherGroupCap_;
  char dataFolder_[1024];
  int32_t queryValue_;
  int32_t timeout_;
  _tagServerItem dispatchers_[kPoiseMaxDispatchers];
  int32_t dispatcherCount_;
  _tagServerItem chosen_;
  int32_t chosenFlag_;
  std::vector<PoiseTradeRow> tradeRows_;
  int32_t tradeRowsFlag_;
  std::vector<PoiseUpdateRow> updateRows_;
  int32_t updateRowsFlag_;
  std::vector<uint8_t> speedCache_;

  bool initialised_ = false;
  DatagramReceiver receiver_;
};

}  // namespace yz::comm
