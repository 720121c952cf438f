// A scripted update-server link for the download flow's tests and fuzzers:
// replies are queued as packets (header and payload) or bare results; what
// the flow sent is recorded.  An empty script answers -2682 (closed).
// One thread; no GoogleTest here, so the fuzzers can use it too.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "yz/platform/bytes.h"
#include "yz/upd/config.h"
#include "yz/upd/download.h"

namespace yz::test {

// One record per Send call; the body holds exactly the `length` bytes passed.
struct SentRequest {
  std::uint8_t cls = 0;
  std::uint8_t id = 0;
  std::uint16_t function = 0;
  std::string body;
};

// Connect answers from connectResults in order and returns 1 once that queue is empty. Send
// records the request before it fails or succeeds. Receive hands out replies in queue order.
class FakeLink : public yz::upd::UpdateLink {
 public:
  // When packet is false, Receive returns result unchanged and copies nothing; when true, it
  // copies header and payload.
  struct Reply {
    int result = 0;  // used when packet is false
    bool packet = false;
    std::uint8_t header[11] = {};
    std::string payload;
  };

  void SetConnectTimeout(std::uint32_t ms) override { connectTimeout = ms; }
  void SetProxy(const yz::upd::UpdateProxyConfig&) override { proxySet = true; }
  // The host is recorded before the result is chosen, so failed attempts appear in hosts too.
  int Connect(const char* host, int port) override {
    hosts.push_back(std::string(host) + ":" + std::to_string(port));
    if (connectResults.empty()) return 1;
    const int r = connectResults.front();
    connectResults.pop_front();
    return r;
  }
  void SetSendTimeout(std::uint32_t ms) override { sendTimeout = ms; }
  void SetRecvTimeout(std::uint32_t ms) override { recvTimeout = ms; }
  int Send(std::uint8_t cls, std::uint8_t id, std::uint16_t function, const void* body,
           std::uint16_t length) override {
    sent.push_back({cls, id, function, std::string(static_cast<const char*>(body), length)});
    // onSend runs after the request is recorded, so a callback can inspect it or queue the reply
    // it should get.
    if (onSend) onSend(sent.back());
    // A negative sendResult is returned as the failure. Otherwise the count is 11 header bytes
    // plus the body, e.g. 16 for a 5-byte body.
    if (sendResult < 0) return sendResult;
    return 11 + length;
  }
  int SendKeepAlive() override {
    ++keepAlives;
    // The keep-alive answer (class 0, id 0, function 0, page 0, no payload) goes to the front, so
    // the next Receive returns it before any scripted reply.
    if (answerKeepAlive) Push(0, 0, 0, 0, std::string(), true);
    return 11;
  }
  int Receive(std::uint8_t (&header)[11], void* payload, std::uint32_t capacity) override {
    // onReceive runs first, so a hook can queue a reply just before it is taken.
    if (onReceive) onReceive();
    if (replies.empty()) return -2682;
    Reply r = std::move(replies.front());
    replies.pop_front();
    if (!r.packet) return r.result;
    // The reply is already popped, so one that does not fit is consumed and lost.
    if (r.payload.size() > capacity) return -8;
    std::memcpy(header, r.header, 11);
    if (!r.payload.empty()) std::memcpy(payload, r.payload.data(), r.payload.size());
    // The payload length is returned, so an empty payload gives 0.
    return static_cast<int>(r.payload.size());
  }
  void Close() override { ++closes; }

  // A reply packet (class 9 unless given) for request id with a page code.
  void Push(std::uint8_t id, std::int16_t page, std::string payload, std::uint8_t cls = 9) {
    Push(cls, id, 0, page, std::move(payload), false);
  }
  void PushResult(int result) {
    Reply r;
    r.result = result;
    replies.push_back(std::move(r));
  }
  // Header layout: byte 0 '#', bytes 1-2 little-endian length, 5 class, 6 id, 7-8 function, 9-10
  // page. Bytes 3-4 stay zero.
  void Push(std::uint8_t cls, std::uint8_t id, std::uint16_t function, std::int16_t page, std::string payload,
            bool front) {
    Reply r;
    r.packet = true;
    r.header[0] = '#';
    // Only the low 13 bits of the size are kept: a 0x2005-byte payload records 5.
    yz::plat::store_le16(r.header + 1, static_cast<std::uint16_t>(payload.size() & 0x1FFF));
    r.header[5] = cls;
    r.header[6] = id;
    yz::plat::store_le16(r.header + 7, function);
    // A negative page is stored in two's complement: -1 becomes ff ff.
    yz::plat::store_le16(r.header + 9, static_cast<std::uint16_t>(page));
    r.payload = std::move(payload);
    if (front) replies.push_front(std::move(r));
    else replies.push_back(std::move(r));
  }

  std::deque<Reply> replies;
  std::vector<SentRequest> sent;
  std::deque<int> connectResults;
  std::vector<std::string> hosts;
  std::function<void(const SentRequest&)> onSend;
  std::function<void()> onReceive;
  int sendResult = 0;
  bool answerKeepAlive = true;
  bool proxySet = false;
  int keepAlives = 0;
  int closes = 0;
  std::uint32_t connectTimeout = 0, sendTimeout = 0, recvTimeout = 0;
};

// Keeps every call in order as "state N", "result N" or "timer N".
class RecordingReporter : public yz::upd::DownloadReporter {
 public:
  void PostUpdateState(int state) override { events.push_back("state " + std::to_string(state)); }
  void PostDownloadResult(int code) override { events.push_back("result " + std::to_string(code)); }
  void RestartRecheckTimer(std::uint32_t ms) override { events.push_back("timer " + std::to_string(ms)); }
  std::vector<std::string> events;
};

// Reply bodies.
inline std::string VersionBody(const std::vector<std::pair<std::uint16_t, std::uint32_t>>& entries) {
  // 16 zero bytes, then 6 bytes per entry: le16 broker, le32 version. Two entries give 28 bytes.
  std::string b(16, '\0');
  for (const auto& [broker, version] : entries) {
    char e[6];
    yz::plat::store_le16(e, broker);
    yz::plat::store_le32(e + 2, version);
    b.append(e, 6);
  }
  return b;
}

struct ListItem {
  std::string serverName;  // GBK
  std::string localPath;   // GBK, at most 80 bytes stored
  std::uint32_t date = 20240305;
  std::uint32_t time = 120000;
  std::uint8_t replace = 1;
  std::uint8_t run = 0;
};

inline std::string FileListEntryBytes(const ListItem& item) {
  // A fixed 349-byte entry. Names are cut to 80 bytes and zero-padded, and every unset byte stays
  // zero.
  std::string e(349, '\0');
  std::memcpy(&e[34], item.serverName.data(), std::min<std::size_t>(80, item.serverName.size()));
  std::memcpy(&e[114], item.localPath.data(), std::min<std::size_t>(80, item.localPath.size()));
  e[194] = static_cast<char>(item.replace);
  e[195] = static_cast<char>(item.run);
  yz::plat::store_le32(&e[196], item.date);
  yz::plat::store_le32(&e[200], item.time);
  return e;
}

inline std::string FileListBody(const std::vector<ListItem>& items) {
  // 13 zero bytes, then one 349-byte entry per item: two items give 711 bytes.
  std::string b(13, '\0');
  for (const auto& i : items) b += FileListEntryBytes(i);
  return b;
}

// A 901 reply body: the 106-byte block with size and offset, then data.
inline std::string FileDataBody(std::uint32_t size, std::uint32_t offset, const std::string& data) {
  std::string b(106, '\0');
  // Size and offset are little-endian at 88 and 92; the data starts at byte 106.
  yz::plat::store_le32(&b[88], size);
  yz::plat::store_le32(&b[92], offset);
  return b + data;
}

}  // namespace yz::test
