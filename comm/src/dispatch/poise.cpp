/*
 * Queries the dispatcher servers kept by SetServers for the trade server list, speed-test
 * addresses, groups or channels, over TCP one server after another, over parallel non-blocking
 * connects, or over UDP (through a SOCKS5 relay when a proxy is set). Query picks the form; every
 * form sends the same command and body and hands each checked answer to TakeAnswer. For the server
 * command TakeAnswer keeps the trade rows, the update addresses and the dispatcher taken as the
 * chosen one; the other commands copy rows into the caller's buffer. Exchange runs one TCP round
 * trip on the client's own socket, whose handle the parallel forms take from a connected probe
 * first.
 */
#include "yz/comm/poise.h"

#include <YZTradeMng.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include <yz/base/crc16.h>
#include <yz/base/srvcomm_packet.h>
#include <yz/platform/bytes.h>
#include <yz/platform/time.h>

#include "yz/comm/random.h"
#include "yz/comm/result.h"
#include "yz/comm/server_list.h"

namespace yz::comm {

namespace {

// A server answer's rows follow a 22-byte head that holds their count at offset 18; a group or
// channel answer holds a 4-byte count, then its rows.
constexpr std::size_t kServerRowsOffset = 22;
constexpr std::size_t kServerCountOffset = 18;
constexpr std::size_t kListRowsOffset = 4;
// Ports drawn for the relayed query's datagram socket before it gives up.
constexpr int kRelayBindTries = 8;

// Rows a body of n bytes holds from offset `from` for a count read from it.
std::size_t RowsHeld(int64_t count, std::size_t n, std::size_t from, std::size_t rowSize) {
  // A count larger than the body can hold is cut to the whole rows present: count 10, n 100, from
  // 22, rowSize 20 gives min(10, 78 / 20) = 3, and a partial last row is never counted.
  if (count <= 0 || n <= from) return 0;
  return std::min<std::size_t>(static_cast<std::size_t>(count), (n - from) / rowSize);
}

// Each row is two leading bytes and a name field of rowSize - 2 bytes; the result is the rows
// copied, at most capacity, and 0 for a missing or short body or buffer.
int CopyNamedRows(const uint8_t* body, std::size_t n, uint8_t* out, int capacity, std::size_t rowSize,
                  std::size_t nameMax) {
  if (!body || n < 4 || !out || capacity <= 0) return 0;
  // The count is unsigned on the wire; one of 2^31 or more is taken as the
  // negative number it is in the signed counts of commands 5 and 7.
  std::size_t rows = RowsHeld(static_cast<int32_t>(plat::load_le32(body)), n, kListRowsOffset, rowSize);
  rows = std::min<std::size_t>(rows, static_cast<std::size_t>(capacity));
  if (rows == 0) return 0;
  // The whole capacity is zeroed, not only the rows written, so bytes past each copied name and
  // rows past the count read as zero; with no rows the caller's buffer is left as it was.
  std::memset(out, 0, static_cast<std::size_t>(capacity) * rowSize);
  for (std::size_t i = 0; i < rows; ++i) {
    const uint8_t* in = body + kListRowsOffset + i * rowSize;
    uint8_t* row = out + i * rowSize;
    row[0] = in[0];
    row[1] = in[1];
    const std::size_t field = rowSize - 2;
    const void* nul = std::memchr(in + 2, 0, field);
    std::size_t len = nul ? static_cast<std::size_t>(static_cast<const uint8_t*>(nul) - (in + 2)) : field;
    // The name stops at its first NUL, at the field's end or at nameMax bytes, whichever comes
    // first.
    std::memcpy(row + 2, in + 2, std::min(len, nameMax));
  }
  return static_cast<int>(rows);
}

// A plain socket of the parallel connects whose handle moves to the client.
class ProbeSocket : public CYZSocket {
 public:
  // Swapping INVALID_SOCKET in leaves the probe holding no handle, so closing or destroying it
  // afterwards cannot touch the handle that moved.
  plat::SOCKET Release() {
    state_ = -1;
    return socket_.exchange(plat::INVALID_SOCKET, std::memory_order_acq_rel);
  }
};

// A negative time is waited as 0; 1500 ms gives 1 s and 500000 us.
plat::timeval Timeval(int ms) {
  if (ms < 0) ms = 0;
  return plat::timeval{ms / 1000, (ms % 1000) * 1000};
}

// Only a literal dotted IPv4 address passes; nothing is looked up by name, and on false out is
// left unchanged.
bool DottedIpv4(const _tagServerItem& item, plat::sockaddr_in* out) {
  const std::string text = item.Address();
  plat::sockaddr_in a{};
  a.sin_family = plat::af_inet;
  a.sin_port = plat::htons(item.Port());
  if (plat::inet_pton(plat::af_inet, text.c_str(), &a.sin_addr) != 1) return false;
  *out = a;
  return true;
}

// Gives the address as a.b.c.d:port for the log lines.
std::string AddressText(const plat::sockaddr_in& a) {
  char text[plat::inet_addrstrlen] = {};
  plat::inet_ntop(plat::af_inet, &a.sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(plat::ntohs(a.sin_port));
}

// Sends the query through send(to) to each dispatcher with a dotted IPv4
// address; the addresses asked.  where names the query in the log.
template <class Send>
std::vector<plat::sockaddr_in> AskDispatchers(const _tagServerItem* dispatchers, int count, const char* where,
                                              Send&& send) {
  // An entry that is skipped is not in the list returned, so the answer loop ignores any datagram
  // that comes from it.
  std::vector<plat::sockaddr_in> asked;
  for (int i = 0; i < count; ++i) {
    plat::sockaddr_in to{};
    if (!DottedIpv4(dispatchers[i], &to)) {
      LogWarning("[CYZPoise::%s] 调度服务器地址不是IPv4地址，跳过(%s)", where,
                 dispatchers[i].Address().c_str());
      continue;
    }
    send(to);
    asked.push_back(to);
  }
  return asked;
}

// What a read of the answer socket that gave no datagram leads to.
enum class UdpMiss { skip, nextPass, end };

// The answer loop of the UDP forms: up to `passes` passes over socket s,
// each waiting waitMs in all (ignored datagrams do not start a new wait).
// A failed wait ends the query, or only the pass when waitResetEndsPass and
// the error is a reset.  read(buf, size, &from, &miss) gives a datagram's
// length, or a negative value with miss set; one from an address not asked
// is ignored.  take(d, n) checks an answer and gives its rows, nothing for
// one to ignore; rows 0 end the pass.  The first other rows, or nothing.
template <class Read, class Take>
std::optional<int> AwaitUdpAnswer(plat::SOCKET s, const std::vector<plat::sockaddr_in>& asked, int passes,
                                  int waitMs, bool waitResetEndsPass, const char* where, Read&& read,
                                  Take&& take) {
  uint8_t buf[kPoiseAnswerBody];
  for (int pass = 0; pass < passes && !asked.empty(); ++pass) {
    // Each pass has its own clock, and the time left shrinks with every ignored datagram instead
    // of starting again.
    const uint32_t start = plat::tick_count();
    bool nextPass = false;
    while (!nextPass) {
      const uint32_t spent = plat::ticks_since(start);
      // waitMs 1500 with 400 spent leaves 1100; once spent reaches waitMs, left is 0 and the
      // select only looks once.
      const int left =
          spent >= static_cast<uint32_t>(std::max(waitMs, 0)) ? 0 : waitMs - static_cast<int>(spent);
      plat::fd_set rd;
      plat::fd_zero(&rd);
      plat::fd_add(s, &rd);
      const plat::timeval tv = Timeval(left);
      plat::sockaddr_in from{};
      UdpMiss miss = UdpMiss::end;
      int n = -1;
      // A wait that runs out leaves miss at end, so it ends the whole query, not only the pass; a
      // new pass follows only a reset (when allowed) or an answer with no rows.
      if (plat::select(0, &rd, nullptr, nullptr, &tv) <= 0) {
        if (waitResetEndsPass && plat::WSAGetLastError() == plat::wsa::connection_reset)
          miss = UdpMiss::nextPass;
      } else {
        n = read(buf, static_cast<int>(sizeof buf), &from, &miss);
      }
      // skip keeps waiting in the same pass with the time left; nextPass starts the next pass with
      // a fresh wait; end gives up.
      if (n < 0) {
        if (miss == UdpMiss::end) return std::nullopt;
        nextPass = miss == UdpMiss::nextPass;
        continue;
      }
      // Port and address are both compared in network order, as sockaddr_in holds them.
      const bool known = std::any_of(asked.begin(), asked.end(), [&](const plat::sockaddr_in& a) {
        return a.sin_port == from.sin_port && a.sin_addr.s_addr == from.sin_addr.s_addr;
      });
      if (!known) {
        LogWarning("[CYZPoise::%s] 忽略来自未询问地址的数据报(%s)", where, AddressText(from).c_str());
        continue;
      }
      // nullopt is an answer that failed its checks and is ignored; 0 rows ends the pass; any
      // other count is the result.
      const std::optional<int> rows = take(buf, n);
      if (!rows) continue;
      if (*rows != 0) return rows;
      nextPass = true;
    }
  }
  return std::nullopt;
}

}  // namespace

// ---------------------------------------------------------------------------
// Formats

int ParseServerAnswer(const uint8_t* body, std::size_t n, PoiseServerAnswer* out) {
  // out is cleared first, so a missing or short body leaves it empty.
  if (out) {
    std::memset(out->update, 0, sizeof out->update);
    out->rows.clear();
  }
  if (!body) return 0;
  // The leading bytes of the head, as many as the update array holds, are taken even from a body
  // too short to carry rows.
  if (out) std::memcpy(out->update, body, std::min<std::size_t>(n, sizeof out->update));
  if (n < kServerRowsOffset) return 0;
  const int32_t count = static_cast<int32_t>(plat::load_le32(body + kServerCountOffset));
  // The count is returned even when out is null, so a caller can only count the rows.
  const std::size_t rows = RowsHeld(count, n, kServerRowsOffset, kDispatcherRowSize);
  if (out) {
    out->rows.resize(rows);
    for (std::size_t i = 0; i < rows; ++i) {
      std::memcpy(out->rows[i].row, body + kServerRowsOffset + i * kDispatcherRowSize, kDispatcherRowSize);
      out->rows[i].timeMs = 0;
    }
  }
  return static_cast<int>(rows);
}

int CopyTestSpeedRows(const uint8_t* body, std::size_t n, uint8_t* out, int capacity) {
  // The rows are copied raw as they came, unlike the named rows, which are cut at their NUL.
  if (!body || n < kServerRowsOffset || !out || capacity <= 0) return 0;
  const int32_t count = static_cast<int32_t>(plat::load_le32(body + kServerCountOffset));
  std::size_t rows = RowsHeld(count, n, kServerRowsOffset, kDispatcherRowSize);
  rows = std::min<std::size_t>(rows, static_cast<std::size_t>(capacity));
  if (rows == 0) return 0;
  std::memset(out, 0, static_cast<std::size_t>(capacity) * kDispatcherRowSize);
  std::memcpy(out, body + kServerRowsOffset, rows * kDispatcherRowSize);
  return static_cast<int>(rows);
}

int CopyGroupRows(const uint8_t* body, std::size_t n, uint8_t* out, int capacity) {
  return CopyNamedRows(body, n, out, capacity, kGroupRowSize, kGroupNameMax);
}

int CopyChannelRows(const uint8_t* body, std::size_t n, uint8_t* out, int capacity) {
  return CopyNamedRows(body, n, out, capacity, kChannelRowSize, kChannelNameMax);
}

void BuildPoiseBody(uint8_t command, int32_t queryValue, const char* ownCode, uint8_t flagA, uint8_t flagB,
                    uint8_t out[kPoiseBodySize]) {
  // The body starts zeroed, so an own code shorter than 7 bytes, or none, leaves its remaining
  // bytes zero.
  std::memset(out, 0, kPoiseBodySize);
  out[0] = 0xE0;
  plat::store_le32(out + 1, static_cast<uint32_t>(queryValue));
  if (ownCode) std::memcpy(out + 5, ownCode, std::min<std::size_t>(std::strlen(ownCode), 7));
  // flagB goes out only with the server command; for the others its byte stays 0.
  out[27] = command == kPoiseServer ? flagB : 0;
  out[28] = flagA;
}

std::size_t BuildPoiseDatagram(uint8_t command, const uint8_t* body, std::size_t bodyLen, uint8_t* out) {
  // out must hold the head plus bodyLen bytes; a request without a body is the bare head with
  // magic, mark and command.
  std::memset(out, 0, yz::base::kSrvCommHeadSize);
  out[0] = yz::base::kSrvCommMagic;
  out[1] = yz::base::kSrvCommMark;
  out[2] = command;
  if (bodyLen == 0 || !body) return yz::base::kSrvCommHeadSize;
  plat::store_le32(out + 3, 1);
  // The body length is stored in 16 bits and the CRC16 of the body goes at offset 12, which
  // UdpAnswer checks on answers.
  plat::store_le16(out + 7, static_cast<uint16_t>(bodyLen));
  plat::store_le16(out + 12, MCRC16::GetCRC(body, static_cast<uint16_t>(bodyLen)));
  std::memcpy(out + yz::base::kSrvCommHeadSize, body, bodyLen);
  return yz::base::kSrvCommHeadSize + bodyLen;
}

// ---------------------------------------------------------------------------
// CYZPoise

struct CYZPoise::Request {
  uint8_t command = 0;
  uint8_t body[kPoiseBodySize] = {};
  std::size_t bodyLen = 0;
  // The caller's buffer for these commands, capacity rows of the command's row size.
  uint8_t* rows = nullptr;  // commands 7, 8, 9
  int capacity = 0;
  // Exchange writes it, and Sequential and the parallel forms read it after each exchange.
  int lastRows = 0;  // rows the last answer gave
};

CYZPoise::CYZPoise()
    : timeLimit_(1500),
      loadLimit_(80),
      sharedCode_(9999),
      ownCodeCap_(3),
      sameGroupCap_(5),
      group1Cap_(10),
      otherGroupCap_(5),
      queryValue_(0),
      timeout_(15000),
      dispatcherCount_(0),
      chosenFlag_(0),
      tradeRowsFlag_(0),
      updateRowsFlag_(0) {
  dataFolder_[0] = '\0';
  std::memset(dispatchers_, 0, sizeof dispatchers_);
  chosen_.Clear();
  // The generator is seeded from the clock at construction; Init and the UDP forms seed it again.
  Srand(static_cast<uint32_t>(std::time(nullptr)));
}

CYZPoise::~CYZPoise() = default;

int CYZPoise::Init(const char* folder, int len) {
  // Only the first call does anything; later calls return 0 and leave the folder and the speed
  // cache unchanged.
  if (initialised_) return 0;
  initialised_ = true;
  // The folder is cut at len, at the buffer's size less one and at its own NUL, so it always ends
  // with a NUL.
  std::size_t n = folder && len > 0 ? std::min<std::size_t>(static_cast<std::size_t>(len), sizeof dataFolder_ - 1) : 0;
  if (n) n = std::min(n, std::strlen(folder));
  std::memcpy(dataFolder_, folder ? folder : "", n);
  dataFolder_[n] = '\0';
  Srand(static_cast<uint32_t>(std::time(nullptr)));
  // The speed cache is read from the data folder just copied.
  speedCache_ = LoadSpeedCache(dataFolder_);
  return 0;
}

int CYZPoise::SetServers(const _tagServerItem* entries, int count) {
  // The count is reset first, so null entries or a count of 0 or less leave no dispatchers, and
  // every query then gives kGeneral.
  dispatcherCount_ = 0;
  const int n = entries ? std::min(count, kPoiseMaxDispatchers) : 0;
  for (int i = 0; i < n; ++i) {
    // Only entries with an address and of dispatcher kind are kept, in their order; at most
    // kPoiseMaxDispatchers entries are looked at.
    if (entries[i].HasAddress() && entries[i].Kind() == _tagServerItem::kKindDispatcher)
      dispatchers_[dispatcherCount_++] = entries[i];
  }
  return 0;
}

int CYZPoise::SetProxyEntry(const ProxyEntry* entry) {
  // A null entry changes nothing; an entry of type 0 clears the proxy.
  if (!entry) return kGeneral;
  if (entry->Type() != 0)
    SetProxy(entry->bytes, entry->Type());
  else
    ClearProxy();
  return 0;
}

int CYZPoise::GetCurServer(_tagServerItem* out) const {
  // kGeneral until a server query has answered; QueryServer clears the flag first, so a failed
  // query leaves no chosen server.
  if (!chosenFlag_) return kGeneral;
  if (out) *out = chosen_;
  return 1;
}

int CYZPoise::QueryServer(PoiseForm form, const char* ownCode, uint8_t flagA, uint8_t flagB) {
  chosenFlag_ = 0;
  Request req;
  req.command = kPoiseServer;
  BuildPoiseBody(kPoiseServer, queryValue_, ownCode, flagA, flagB, req.body);
  req.bodyLen = kPoiseBodySize;
  return Query(form, req);
}

int CYZPoise::QueryTestSpeedAddr(PoiseForm form, const char* ownCode, uint8_t flagA, uint8_t* rows,
                                 int capacity) {
  if (!rows || capacity <= 0) return kGeneral;
  Request req;
  req.command = kPoiseTestSpeedAddr;
  BuildPoiseBody(kPoiseTestSpeedAddr, queryValue_, ownCode, flagA, 0, req.body);
  req.bodyLen = kPoiseBodySize;
  req.rows = rows;
  req.capacity = capacity;
  return Query(form, req);
}

// Group and channel queries send no body, so their datagram is the bare head.
int CYZPoise::QueryGroup(PoiseForm form, uint8_t* rows, int capacity) {
  if (!rows || capacity <= 0) return kGeneral;
  Request req;
  req.command = kPoiseGroup;
  req.rows = rows;
  req.capacity = capacity;
  return Query(form, req);
}

int CYZPoise::QueryChannel(PoiseForm form, uint8_t* rows, int capacity) {
  if (!rows || capacity <= 0) return kGeneral;
  Request req;
  req.command = kPoiseChannel;
  req.rows = rows;
  req.capacity = capacity;
  return Query(form, req);
}

int CYZPoise::Query(PoiseForm form, Request& req) {
  if (dispatcherCount_ <= 0) return kGeneral;
  // The server and speed-test queries need an answer with rows; an answer with no rows makes them
  // try on.
  const bool rowsStop = req.command == kPoiseServer || req.command == kPoiseTestSpeedAddr;
  // UDP with a proxy goes through the relay; parallel runs only without a proxy; TCP, and parallel
  // with a proxy, go one server after another.
  if (form == PoiseForm::Udp) return GetProxyKind() != kProxyNone ? UdpRelayed(req) : Udp(req);
  if (form == PoiseForm::Parallel && GetProxyKind() == kProxyNone) return rowsStop ? ParallelRows(req) : ParallelFirst(req);
  return Sequential(req);
}

int CYZPoise::TakeAnswer(Request& req, const uint8_t* body, std::size_t n, int index) {
  switch (req.command) {
    case kPoiseServer: {
      PoiseServerAnswer answer;
      const int rows = ParseServerAnswer(body, n, &answer);
      // An answer with no rows changes nothing that was kept.
      if (rows == 0) return 0;
      tradeRows_ = std::move(answer.rows);
      tradeRowsFlag_ = 1;
      updateRows_.clear();
      // Each update entry holds IPv4 bytes in network order and a little-endian port at offset 4,
      // and becomes an update-kind server item.
      for (const auto& u : answer.update) {
        PoiseUpdateRow row{};
        row.item.Clear();
        char text[plat::inet_addrstrlen] = {};
        plat::inet_ntop(plat::af_inet, u, text, sizeof text);
        row.item.SetAddress(text);
        row.item.SetPort(plat::load_le16(u + 4));
        row.item.SetKind(_tagServerItem::kKindUpdate);
        row.timeMs = 0;
        updateRows_.push_back(row);
      }
      updateRowsFlag_ = 1;
      // index is the entry of dispatchers_ recorded as the chosen server.
      chosen_ = dispatchers_[index];
      chosenFlag_ = 1;
      return rows;
    }
    case kPoiseTestSpeedAddr:
      return CopyTestSpeedRows(body, n, req.rows, req.capacity);
    case kPoiseGroup:
      return CopyGroupRows(body, n, req.rows, req.capacity);
    default:
      return CopyChannelRows(body, n, req.rows, req.capacity);
  }
}

int CYZPoise::Exchange(const _tagServerItem& server, bool connect, Request& req) {
  req.lastRows = 0;
  const std::string host = server.Address();
  // With connect the current socket is closed and a new connection made, through the proxy's
  // handshake when a proxy is set; without it the socket already in place, a probe's handle, is
  // used.
  if (connect) {
    Close();
    int r;
    if (GetProxyKind() != kProxyNone) {
      const std::string proxyHost(proxy_.Host(), proxy_.HostLength());
      r = Connect(proxyHost.c_str(), static_cast<uint16_t>(proxy_.Port()), timeout_);
      if (r == 0) r = ProxyHandshake(host.c_str(), server.Port(), 0, timeout_);
    } else {
      r = Connect(host.c_str(), server.Port(), timeout_);
    }
    if (r != 0) {
      Close();
      return r;
    }
  }
  _tagSrvCommHead head{};
  head.mark = yz::base::kSrvCommMark;
  head.command = req.command;
  head.has_body = req.bodyLen ? 1 : 0;
  if (SrvCommSend(GetHandle(), &head, req.bodyLen ? req.body : nullptr, req.bodyLen) < 0) {
    Close();
    return kSendFailed;
  }
  // A 0 from Select means nothing to read within timeout_.
  if (Select(kWaitReadable, timeout_) == 0) {
    Close();
    return kTimeOut;
  }
  uint8_t body[kPoiseAnswerBody];
  _tagSrvCommHead answer{};
  // At least 1 ms is passed, even when timeout_ is 0 or less.
  const int n = SrvCommRecv(GetHandle(), &answer, body, static_cast<uint16_t>(sizeof body),
                            static_cast<uint32_t>(std::max(timeout_, 1)));
  // The socket is closed after every exchange, whatever its result, so each exchange needs a
  // connection of its own.
  Close();
  // An answer with another mark or command fails the exchange, the same as a failed receive.
  if (n < 0 || answer.mark != yz::base::kSrvCommMark || answer.command != req.command) return kSendFailed;
  // server must be an element of dispatchers_: its index comes from the pointer difference.
  const int index = static_cast<int>(&server - dispatchers_);
  req.lastRows = TakeAnswer(req, body, static_cast<std::size_t>(n), index);
  // 0 means the round trip worked, even with no rows; the rows are in req.lastRows.
  return 0;
}

int CYZPoise::Sequential(Request& req) {
  const bool rowsStop = req.command == kPoiseServer || req.command == kPoiseTestSpeedAddr;
  for (int i = 0; i < dispatcherCount_; ++i) {
    if (Exchange(dispatchers_[i], true, req) != 0) continue;
    if (rowsStop && req.lastRows == 0) continue;
    // The server command gives the index of the dispatcher that answered; the others give the rows
    // copied.
    return req.command == kPoiseServer ? i : req.lastRows;
  }
  return kGeneral;
}

int CYZPoise::ParallelRows(Request& req) {
  const int n = dispatcherCount_;
  ProbeSocket probes[kPoiseMaxDispatchers];
  bool open[kPoiseMaxDispatchers] = {};
  for (int i = 0; i < n; ++i) {
    const std::string host = dispatchers_[i].Address();
    // A timeout of 0 starts non-blocking connects whose outcome the select below reports.
    open[i] = probes[i].Connect(host.c_str(), dispatchers_[i].Port(), 0) == 0;
    if (!open[i]) probes[i].Close();
  }
  // At most one round per dispatcher: each round waits up to timeout_, and a round that sees
  // nothing ends the search.
  for (int pass = 0; pass < n; ++pass) {
    plat::fd_set wr, ex;
    plat::fd_zero(&wr);
    plat::fd_zero(&ex);
    for (int i = 0; i < n; ++i) {
      if (!open[i]) continue;
      plat::fd_add(probes[i].GetHandle(), &wr);
      plat::fd_add(probes[i].GetHandle(), &ex);
    }
    if (wr.fd_count == 0) break;
    const plat::timeval tv = Timeval(timeout_);
    if (plat::select(0, nullptr, &wr, &ex, &tv) <= 0) break;
    bool writable = false, failed = false;
    for (int i = 0; i < n; ++i) {
      if (!open[i]) continue;
      const plat::SOCKET h = probes[i].GetHandle();
      if (plat::fd_isset(h, &wr)) {
        writable = true;
        open[i] = false;
        // The client's own socket is closed before it takes the probe's handle, then marked as
        // holding that connection for Exchange.
        Close();
        socket_.store(probes[i].Release(), std::memory_order_release);
        state_ = 1;
        blocking_ = 0;
        // The first probe whose exchange gives rows wins; one whose exchange fails, or gives no
        // rows, is spent and the others go on.
        if (Exchange(dispatchers_[i], false, req) == 0 && req.lastRows > 0)
          return req.command == kPoiseServer ? i : req.lastRows;
      } else if (plat::fd_isset(h, &ex)) {
        // The connect was refused: nothing more will come of this one.
        failed = true;
        open[i] = false;
        probes[i].Close();
      }
    }
    if (!writable && !failed) break;
  }
  return kGeneral;
}

int CYZPoise::ParallelFirst(Request& req) {
  const int n = dispatcherCount_;
  int first = -1;
  {
    ProbeSocket probes[kPoiseMaxDispatchers];
    plat::fd_set wr;
    plat::fd_zero(&wr);
    for (int i = 0; i < n; ++i) {
      const std::string host = dispatchers_[i].Address();
      if (probes[i].Connect(host.c_str(), dispatchers_[i].Port(), 0) == 0)
        plat::fd_add(probes[i].GetHandle(), &wr);
      else
        probes[i].Close();
    }
    const plat::timeval tv = Timeval(timeout_);
    if (wr.fd_count > 0 && plat::select(0, nullptr, &wr, nullptr, &tv) > 0) {
      // Of the probes writable after the one select, the lowest index is taken.
      for (int i = 0; i < n && first < 0; ++i) {
        if (probes[i].GetHandle() != plat::INVALID_SOCKET && plat::fd_isset(probes[i].GetHandle(), &wr)) {
          first = i;
          Close();
          socket_.store(probes[i].Release(), std::memory_order_release);
          state_ = 1;
          blocking_ = 0;
        }
      }
    }
    // The other probes close as they go out of scope.
  }
  // Rows of 0 still count as a result here; only a failed exchange, or no probe connected in time,
  // falls back to the sequential form over every dispatcher.
  if (first >= 0 && Exchange(dispatchers_[first], false, req) == 0) return req.lastRows;
  return Sequential(req);
}

bool CYZPoise::UdpAnswer(const uint8_t* d, int n, uint8_t command, const char* where) {
  if (n < static_cast<int>(yz::base::kSrvCommHeadSize)) {
    LogWarning("[CYZPoise::%s] 忽略过短的数据报(长度%d)", where, n);
    return false;
  }
  // The mark and the command must match the request; the CRC is checked only when the flag byte at
  // offset 9 asks for it.
  if (d[1] != yz::base::kSrvCommMark || d[2] != command) {
    LogWarning("[CYZPoise::%s] 忽略标志或命令不符的数据报(0x%02X, %u)", where, d[1], d[2]);
    return false;
  }
  if ((d[9] & yz::base::kSrvCommCrcFlags) != 0) {
    const uint16_t crc = MCRC16::GetCRC(d + yz::base::kSrvCommHeadSize,
                                        static_cast<uint16_t>(n - static_cast<int>(yz::base::kSrvCommHeadSize)));
    if (crc != plat::load_le16(d + 12)) {
      LogWarning("[CYZPoise::%s] 忽略校验错误的数据报", where);
      return false;
    }
  }
  return true;
}

int CYZPoise::Receive(plat::SOCKET s, void* buf, int len, plat::sockaddr_in* from) {
  int fromLen = sizeof *from;
  // A receiver set on the object replaces recvfrom for every read of the answer.
  if (receiver_) return receiver_(s, buf, len, reinterpret_cast<plat::sockaddr*>(from), &fromLen);
  return plat::recvfrom(s, buf, len, 0, reinterpret_cast<plat::sockaddr*>(from), &fromLen);
}

int CYZPoise::Udp(Request& req) {
  const plat::SOCKET s = plat::socket(plat::af_inet, plat::sock_dgram, plat::ipproto_udp);
  if (s == plat::INVALID_SOCKET) return kGeneral;
  Srand(plat::tick_count());
  uint8_t datagram[yz::base::kSrvCommHeadSize + kPoiseBodySize];
  const std::size_t len = BuildPoiseDatagram(req.command, req.body, req.bodyLen, datagram);
  // One datagram socket asks all dispatchers at once; the loop then allows as many passes as there
  // are dispatchers, each waiting timeout_.
  const std::vector<plat::sockaddr_in> asked =
      AskDispatchers(dispatchers_, dispatcherCount_, "QueryUdp", [&](const plat::sockaddr_in& to) {
        plat::sendto(s, datagram, static_cast<int>(len), 0, reinterpret_cast<const plat::sockaddr*>(&to),
                     sizeof to);
      });
  const auto read = [&](uint8_t* buf, int size, plat::sockaddr_in* from, UdpMiss* miss) {
    const int n = Receive(s, buf, size, from);
    if (n < 0) {
      const int err = plat::WSAGetLastError();
      // A reset starts the next pass; an over-long datagram is skipped; any other failed read
      // leaves miss at end and ends the query.
      if (err == plat::wsa::connection_reset) {
        *miss = UdpMiss::nextPass;
      } else if (err == plat::wsa::message_size) {
        LogWarning("[CYZPoise::QueryUdp] 忽略过长的数据报(来自%s)", AddressText(*from).c_str());
        *miss = UdpMiss::skip;
      }
    }
    return n;
  };
  const auto take = [&](const uint8_t* d, int n) -> std::optional<int> {
    if (!UdpAnswer(d, n, req.command, "QueryUdp")) return std::nullopt;
    return TakeAnswer(req, d + yz::base::kSrvCommHeadSize,
                      static_cast<std::size_t>(n) - yz::base::kSrvCommHeadSize, 0);
  };
  const std::optional<int> rows =
      AwaitUdpAnswer(s, asked, dispatcherCount_, timeout_, false, "QueryUdp", read, take);
  plat::closesocket(s);
  // The server command gives 0 on success, the others the rows copied; kGeneral when nothing
  // usable came.
  return rows ? (req.command == kPoiseServer ? 0 : *rows) : kGeneral;
}

int CYZPoise::UdpRelayed(Request& req) {
  Srand(plat::tick_count());
  const plat::SOCKET s = plat::socket(plat::af_inet, plat::sock_dgram, plat::ipproto_udp);
  if (s == plat::INVALID_SOCKET) return kGeneral;
  plat::sockaddr_in local{};
  local.sin_family = plat::af_inet;
  local.sin_addr.s_addr = plat::htonl(plat::inaddr_any);
  // A port another socket holds is no reason to fail the query: the next
  // draw is tried, a few times; any other failure ends it.
  bool bound = false;
  // The port is drawn from 30000 to 49999; only a port in use leads to another draw, at most
  // kRelayBindTries, and any other failure of bind ends the query.
  for (int tries = 0; tries < kRelayBindTries && !bound; ++tries) {
    local.sin_port = plat::htons(static_cast<uint16_t>(30000 + Rand() % 20000));
    bound = plat::bind(s, reinterpret_cast<const plat::sockaddr*>(&local), sizeof local) == 0;
    if (!bound && plat::WSAGetLastError() != plat::wsa::address_in_use) break;
  }
  if (!bound) {
    plat::closesocket(s);
    return kGeneral;
  }
  int result = kGeneral;
  {
    CSock5Udp relay;
    relay.SetUser(proxy_.User(), proxy_.UserTextLength());
    relay.SetPassword(proxy_.Password(), proxy_.PasswordTextLength());
    if (receiver_) relay.SetReceiver(receiver_);
    const std::string proxyHost(proxy_.Host(), proxy_.HostLength());
    // The relay is opened with the proxy for the bound local address; when it fails the socket is
    // closed and nothing is sent.
    if (relay.Associate(proxyHost.c_str(), proxy_.Port(), local) != 0) {
      plat::closesocket(s);
      return kGeneral;
    }
    uint8_t datagram[yz::base::kSrvCommHeadSize + kPoiseBodySize];
    const std::size_t len = BuildPoiseDatagram(req.command, req.body, req.bodyLen, datagram);
    const std::vector<plat::sockaddr_in> asked = AskDispatchers(
        dispatchers_, dispatcherCount_, "QueryUdpProxy",
        [&](const plat::sockaddr_in& to) { relay.SendTo(s, datagram, static_cast<int>(len), to); });
    // The wait is three times timeout_, capped at the largest int so the product cannot overflow:
    // 15000 ms gives 45000; 0 or less gives 0.
    const int wait = timeout_ > 0 ? (timeout_ > 0x7FFFFFFF / 3 ? 0x7FFFFFFF : 3 * timeout_) : 0;
    const auto read = [&](uint8_t* buf, int size, plat::sockaddr_in* from, UdpMiss* miss) {
      const int n = relay.RecvFrom(s, buf, size, from);
      // A datagram the relay did not pass on is skipped; a reset ends only the pass, here on a
      // failed wait too.
      if (n == kSock5Ignored) {
        LogWarning("[CYZPoise::QueryUdpProxy] 忽略不是来自代理中继的数据报");
        *miss = UdpMiss::skip;
      } else if (n < 0 && plat::WSAGetLastError() == plat::wsa::connection_reset) {
        *miss = UdpMiss::nextPass;
      }
      return n;
    };
    const auto take = [&](const uint8_t* d, int n) -> std::optional<int> {
      if (!UdpAnswer(d, n, req.command, "QueryUdpProxy")) return std::nullopt;
      return TakeAnswer(req, d + yz::base::kSrvCommHeadSize,
                        static_cast<std::size_t>(n) - yz::base::kSrvCommHeadSize, 0);
    };
    const std::optional<int> rows =
        AwaitUdpAnswer(s, asked, dispatcherCount_, wait, true, "QueryUdpProxy", read, take);
    if (rows) result = req.command == kPoiseServer ? 0 : *rows;
    // The relay object closes its control connection here.
  }
  plat::closesocket(s);
  return result;
}

}  // namespace yz::comm
