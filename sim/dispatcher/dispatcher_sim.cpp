/*
 * Parses a line-based script into per-command answers, turns those answers into "$" bodies and
 * packets, and serves them from a loopback test server. Start binds a TCP listener, a UDP socket
 * and a second UDP socket used only to send spoiled copies, then runs one thread for each
 * protocol. Both threads poll with 50 ms select timeouts, so Stop can set stop_ and join them
 * promptly. Every complete request is appended to requests_ under lock_ before the script is
 * consulted, so unanswered requests are recorded as well. Both threads read script_, which nothing
 * here changes after construction.
 */
#include "yz/sim/dispatcher_sim.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include <yz/base/crc16.h>
#include <yz/base/srvcomm_packet.h>
#include <yz/platform/bytes.h>
#include <yz/platform/thread.h>
#include <yz/sim/support/console.h>
#include <yz/sim/support/loopback.h>

namespace yz::sim {

namespace {

constexpr std::size_t kHead = yz::base::kSrvCommHeadSize;
constexpr std::size_t kMaxBody = yz::base::kSrvCommMaxBody;

// Base 0 accepts "0x" hex and leading-zero octal as well as decimal, and the whole word must be
// consumed, so "12x" is rejected.
bool ParseNumber(const std::string& text, int64_t* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 0);
  if (*end != '\0') return false;
  *out = v;
  return true;
}

// Waits at most ms for the socket to become readable; for example, 50 becomes {0, 50000}
// microseconds.
bool Readable(plat::SOCKET s, int ms) {
  plat::fd_set rd;
  plat::fd_zero(&rd);
  plat::fd_add(s, &rd);
  const plat::timeval tv{ms / 1000, (ms % 1000) * 1000};
  return plat::select(0, &rd, nullptr, nullptr, &tv) > 0;
}

// Retries partial sends until all bytes are out, but gives up silently on an error or a zero
// return, so the peer may get a truncated answer.
void SendAll(plat::SOCKET s, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    int n = plat::send(s, data.data() + sent, static_cast<int>(data.size() - sent), 0);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

}  // namespace

bool ParseDispatcherScript(const std::string& text, DispatcherScript* out, std::string* error) {
  DispatcherScript script;
  DispatcherAnswer* current = nullptr;
  std::istringstream in(text);
  std::string line;
  int number = 0;
  // number has already been incremented for the current line, so the message names the line that
  // failed.
  auto fail = [&](const std::string& why) {
    if (error) *error = "line " + std::to_string(number) + ": " + why;
    return false;
  };
  while (std::getline(in, line)) {
    ++number;
    // The comment is stripped before the line is split, so "answer 5 # note" still has two words.
    if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    if (w.empty()) continue;
    const std::string& key = w[0];
    // n is indexed like w, so n[i] holds the value of word i; numbers(from, to) checks words from
    // to to-1, and unchecked entries stay 0.
    std::vector<int64_t> n(w.size(), 0);
    auto numbers = [&](std::size_t from, std::size_t to) {
      for (std::size_t i = from; i < to; ++i)
        if (i >= w.size() || !ParseNumber(w[i], &n[i])) return false;
      return true;
    };
    if (key == "answer") {
      if (w.size() != 2 || !numbers(1, 2)) return fail("answer <command>");
      // map::operator[] creates the answer or reopens an existing one, so a second "answer 5" adds
      // more directives to the same answer.
      current = &script.answers[static_cast<int>(n[1])];
      continue;
    }
    // Every directive other than "answer" applies to the most recent answer, so it needs one
    // first.
    if (!current) return fail("'" + key + "' before any 'answer'");
    DispatcherAnswer& a = *current;
    if (key == "update") {
      // A fourth update line fails, because the body only has three 6-byte address slots.
      if (w.size() != 3 || !numbers(2, 3) || a.update.size() >= 3) return fail("update <ip> <port>, at most three");
      a.update.emplace_back(w[1], static_cast<uint16_t>(n[2]));
    } else if (key == "row") {
      // Word 3, the ip, is deliberately left out of the numeric check.
      if (w.size() != 6 || !numbers(1, 3) || !numbers(4, 6)) return fail("row <load> <area> <ip> <port> <code>");
      DispatcherAnswer::Row r;
      r.load = static_cast<uint8_t>(n[1]);
      r.area = static_cast<uint8_t>(n[2]);
      r.ip = w[3];
      r.port = static_cast<uint16_t>(n[4]);
      r.code = static_cast<int32_t>(n[5]);
      a.rows.push_back(r);
    } else if (key == "group" || key == "channel") {
      // The remaining words are joined with single spaces, so runs of spaces collapse. Group and
      // channel rows share one list, and the row width is chosen later from the request's command.
      if (w.size() < 3 || !numbers(1, 2)) return fail(key + " <id> <name>");
      std::string name = w[2];
      for (std::size_t i = 3; i < w.size(); ++i) name += " " + w[i];
      a.named.push_back({static_cast<uint16_t>(n[1]), name});
    } else if (key == "fill") {
      // "fill 3 g" appends ids 1, 2 and 3 named g1, g2 and g3 after any rows already listed.
      if (w.size() != 3 || !numbers(1, 2) || n[1] < 0 || n[1] > 100000) return fail("fill <n> <prefix>");
      for (int64_t i = 1; i <= n[1]; ++i)
        a.named.push_back({static_cast<uint16_t>(i), w[2] + std::to_string(i)});
    } else if (key == "count") {
      if (w.size() != 2 || !numbers(1, 2)) return fail("count <n>");
      a.countSet = true;
      a.count = n[1];
    } else if (key == "mark") {
      if (w.size() != 2 || !numbers(1, 2)) return fail("mark <byte>");
      a.mark = static_cast<uint8_t>(n[1]);
    } else if (key == "command") {
      if (w.size() != 2 || !numbers(1, 2)) return fail("command <byte>");
      // Only the low byte is kept, so "command 0x105" names 5. The result is never negative, so it
      // always overrides the default of -1.
      a.command = static_cast<int>(n[1] & 0xFF);
    } else if (key == "delay") {
      if (w.size() != 2 || !numbers(1, 2) || n[1] < 0) return fail("delay <ms>");
      a.delayMs = static_cast<int>(n[1]);
    } else if (key == "badcrc" && w.size() == 1) {
      a.badCrc = true;
    } else if (key == "silent" && w.size() == 1) {
      a.silent = true;
    } else if (key == "close" && w.size() == 1) {
      a.close = true;
    } else if (key == "short" && w.size() == 1) {
      a.shortFirst = true;
    } else if (key == "foreign" && w.size() == 1) {
      a.foreignFirst = true;
    } else {
      return fail("unknown directive '" + key + "'");
    }
  }
  *out = std::move(script);
  // *out is assigned only here, so a failed parse leaves it unchanged.
  return true;
}

bool LoadDispatcherScript(const std::string& path, DispatcherScript* out, std::string* error) {
  std::string text;
  if (!console::ReadFile(path, &text, error)) return false;
  if (ParseDispatcherScript(text, out, error)) return true;
  // Only parse errors get the path prefix; read errors keep the text ReadFile gave.
  if (error) *error = path + ": " + *error;
  return false;
}

// Commands 5 and 7 get a 22-byte prefix: three 6-byte slots of IPv4 address plus le16 port at
// offsets 0, 6 and 12, then an le32 count at 18. Each 14-byte row follows. Every other command
// gets an le32 count followed by id-plus-name rows.
std::string DispatcherAnswerBody(const DispatcherAnswer& a, uint8_t command) {
  std::string body;
  if (command == 5 || command == 7) {
    body.assign(22, '\0');
    for (std::size_t i = 0; i < a.update.size() && i < 3; ++i) {
      uint8_t* u = reinterpret_cast<uint8_t*>(body.data()) + i * 6;
      plat::inet_pton(plat::af_inet, a.update[i].first.c_str(), u);
      plat::store_le16(u + 4, a.update[i].second);
    }
    // The count defaults to the number of rows. An explicit count may disagree, and a negative
    // value wraps, so -1 is written as 0xFFFFFFFF.
    const int64_t count = a.countSet ? a.count : static_cast<int64_t>(a.rows.size());
    plat::store_le32(body.data() + 18, static_cast<uint32_t>(count));
    for (const auto& r : a.rows) {
      // Bytes 0 and 1 stay zero. The remaining layout is load at 2, area at 3, IPv4 at 4 to 7,
      // le16 port at 8, and le32 code at 10.
      uint8_t row[14] = {};
      row[2] = r.load;
      row[3] = r.area;
      plat::inet_pton(plat::af_inet, r.ip.c_str(), row + 4);
      plat::store_le16(row + 8, r.port);
      plat::store_le32(row + 10, static_cast<uint32_t>(r.code));
      // Rows stop at the first one that would exceed kMaxBody, but the count field is not reduced,
      // so it can exceed the rows actually present.
      if (body.size() + sizeof row > kMaxBody) break;
      body.append(reinterpret_cast<const char*>(row), sizeof row);
    }
  } else {
    // Command 8 uses 17-byte rows; 9 and any other command use 32-byte rows.
    const std::size_t rowSize = command == 8 ? 17 : 32;
    body.assign(4, '\0');
    const int64_t count = a.countSet ? a.count : static_cast<int64_t>(a.named.size());
    plat::store_le32(body.data(), static_cast<uint32_t>(count));
    for (const auto& r : a.named) {
      std::string row(rowSize, '\0');
      plat::store_le16(row.data(), r.id);
      // Names are cut to rowSize-2 bytes (15 or 30) with no terminator guaranteed, and shorter
      // names are zero-padded.
      std::memcpy(row.data() + 2, r.name.data(), std::min(r.name.size(), rowSize - 2));
      if (body.size() + rowSize > kMaxBody) break;
      body += row;
    }
  }
  return body;
}

DispatcherSim::DispatcherSim(DispatcherScript script) : script_(std::move(script)) {}

DispatcherSim::~DispatcherSim() { Stop(); }

bool DispatcherSim::Start(uint16_t port, std::string* why) {
  uint16_t unused = 0;
  // The same port is requested for TCP and UDP, while the foreign socket always takes an OS port.
  // Any bind failure calls Stop to close what was already bound, and no thread starts in that
  // case.
  if ((listener_ = BindLoopback(plat::sock_stream, port, 16, &tcpPort_, why)) == plat::INVALID_SOCKET ||
      (udp_ = BindLoopback(plat::sock_dgram, port, 0, &udpPort_, why)) == plat::INVALID_SOCKET ||
      (foreign_ = BindLoopback(plat::sock_dgram, 0, 0, &unused, why)) == plat::INVALID_SOCKET) {
    Stop();
    return false;
  }
  tcpThread_ = std::thread([this] { RunTcp(); });
  udpThread_ = std::thread([this] { RunUdp(); });
  return true;
}

void DispatcherSim::Stop() {
  stop_ = true;
  // The threads are joined before any socket closes, so neither loop uses a closed handle.
  // Resetting each handle to INVALID_SOCKET makes a second Stop, such as the destructor's,
  // harmless.
  if (tcpThread_.joinable()) tcpThread_.join();
  if (udpThread_.joinable()) udpThread_.join();
  for (plat::SOCKET* s : {&listener_, &udp_, &foreign_}) {
    if (*s != plat::INVALID_SOCKET) plat::closesocket(*s);
    *s = plat::INVALID_SOCKET;
  }
}

std::vector<DispatcherRequest> DispatcherSim::Requests() const {
  std::lock_guard<std::mutex> g(lock_);
  // Returns a copy taken under the lock, so callers can read it while the threads keep recording.
  return requests_;
}

std::size_t DispatcherSim::RequestCount() const {
  std::lock_guard<std::mutex> g(lock_);
  return requests_.size();
}

void DispatcherSim::Record(DispatcherRequest r) {
  std::lock_guard<std::mutex> g(lock_);
  requests_.push_back(std::move(r));
}

// Sleeps in steps of at most 20 ms so Stop interrupts a delay quickly; for example, 45 ms runs as
// 20, 20 and 5.
bool DispatcherSim::Pause(int ms) {
  while (ms > 0 && !stop_) {
    const int step = std::min(ms, 20);
    plat::sleep_ms(static_cast<uint32_t>(step));
    ms -= step;
  }
  return !stop_;
}

std::string DispatcherSim::Packet(const DispatcherAnswer& a, uint8_t command, bool udp) const {
  const std::string body = DispatcherAnswerBody(a, command);
  // The header names the answer's command override when one is set, and otherwise the request's
  // own command.
  const uint8_t named = static_cast<uint8_t>(a.command >= 0 ? a.command : command);
  std::string packet;
  if (udp) {
    // Datagrams are plain: the header with flag 0x40 and the CRC of the body.
    packet.assign(kHead, '\0');
    packet[0] = '$';
    packet[1] = static_cast<char>(a.mark);
    packet[2] = static_cast<char>(named);
    plat::store_le16(packet.data() + 7, static_cast<uint16_t>(body.size()));
    packet[9] = 0x40;
    plat::store_le16(packet.data() + 12, MCRC16::GetCRC(body.data(), static_cast<uint16_t>(body.size())));
    packet += body;
  } else {
    _tagSrvCommHead head{};
    head.mark = a.mark;
    head.command = named;
    uint8_t out[yz::base::kSrvCommMaxPacket];
    int n = yz::base::BuildSrvCommPacket(&head, body.data(), body.size(), out);
    // If the builder fails, the packet is empty, so the TCP path sends nothing.
    if (n <= 0) return {};
    packet.assign(reinterpret_cast<const char*>(out), static_cast<std::size_t>(n));
  }
  // Sets flag 0x40 and flips bits of byte 12, which in the UDP layout is the low CRC byte, so the
  // stored check no longer matches the body.
  if (a.badCrc) {
    packet[9] = static_cast<char>(packet[9] | 0x40);
    packet[12] = static_cast<char>(packet[12] ^ 0x5A);
  }
  return packet;
}

void DispatcherSim::RunTcp() {
  while (!stop_) {
    // Connections are served one at a time on this thread, so later clients wait in the listen
    // backlog.
    if (!Readable(listener_, 50)) continue;
    plat::SOCKET c = plat::accept(listener_, nullptr, nullptr);
    if (c == plat::INVALID_SOCKET) continue;
    ++connections_;
    ServeConnection(c);
    plat::closesocket(c);
  }
}

void DispatcherSim::ServeConnection(plat::SOCKET c) {
  plat::sockaddr_in peer{};
  int plen = sizeof peer;
  // If getpeername fails, peer stays zeroed and the request is recorded with peerPort 0.
  plat::getpeername(c, reinterpret_cast<plat::sockaddr*>(&peer), &plen);
  // Header, then the body it announces; a client that closes or stays
  // silent for five seconds is dropped.
  std::string got;
  std::size_t want = kHead;
  int idle = 0;
  while (got.size() < want && !stop_) {
    if (!Readable(c, 50)) {
      // idle is never reset by incoming data, so the 5-second limit covers the whole read, not
      // just one gap.
      if ((idle += 50) >= 5000) return;
      continue;
    }
    char buf[4096];
    // Reads never go past want, so extra bytes from the client stay queued for the drain loops
    // below.
    int n = plat::recv(c, buf, static_cast<int>(std::min(sizeof buf, want - got.size())), 0);
    if (n <= 0) return;
    got.append(buf, static_cast<std::size_t>(n));
    // Because reads stop at want, got reaches exactly kHead before the length is read. A length of
    // 22 then sets want to kHead+22, and a length of 0 ends the loop.
    if (got.size() == kHead) want = kHead + plat::load_le16(got.data() + 7);
  }
  // A request cut short by a close, a timeout or Stop is not recorded.
  if (got.size() < want) return;
  const uint8_t command = static_cast<uint8_t>(got[2]);
  // Recording happens before the lookup, so requests with no answer or a close answer still appear
  // in Requests.
  Record({false, command, got, plat::ntohs(peer.sin_port)});
  auto it = script_.answers.find(command);
  if (it == script_.answers.end() || it->second.close) return;
  const DispatcherAnswer& a = it->second;
  if (a.silent) {
    // Keep the connection until the client gives up.
    while (!stop_) {
      if (!Readable(c, 50)) continue;
      char buf[256];
      if (plat::recv(c, buf, sizeof buf, 0) <= 0) return;
    }
    return;
  }
  // The delay starts after the full request is read and holds up the whole TCP thread.
  if (!Pause(a.delayMs)) return;
  SendAll(c, Packet(a, command, false));
  // Let the client read the answer before the connection ends.
  for (int waited = 0; waited < 2000 && !stop_; waited += 50) {
    if (!Readable(c, 50)) continue;
    char buf[256];
    // Ends the wait early once the client closes.
    if (plat::recv(c, buf, sizeof buf, 0) <= 0) return;
  }
}

void DispatcherSim::RunUdp() {
  while (!stop_) {
    if (!Readable(udp_, 50)) continue;
    char buf[8192];
    plat::sockaddr_in from{};
    int flen = sizeof from;
    int n = plat::recvfrom(udp_, buf, sizeof buf, 0, reinterpret_cast<plat::sockaddr*>(&from), &flen);
    // The command sits at offset 2, so shorter datagrams are dropped without being recorded; the
    // announced body length is not checked.
    if (n < 3) continue;
    const uint8_t command = static_cast<uint8_t>(buf[2]);
    Record({true, command, std::string(buf, static_cast<std::size_t>(n)), plat::ntohs(from.sin_port)});
    auto it = script_.answers.find(command);
    // Silent and close answers are both recorded and ignored for UDP.
    if (it == script_.answers.end() || it->second.silent || it->second.close) continue;
    const DispatcherAnswer& a = it->second;
    // The delay blocks this thread, so other datagrams queue until it ends.
    if (!Pause(a.delayMs)) return;
    const std::string packet = Packet(a, command, true);
    auto to = reinterpret_cast<const plat::sockaddr*>(&from);
    // The short datagram is the first 10 bytes of the real packet, sent from the answering socket.
    if (a.shortFirst) plat::sendto(udp_, packet.data(), 10, 0, to, sizeof from);
    if (a.foreignFirst) {
      std::string spoiled = packet;
      // Bytes after the 22-byte prefix become 0xEE, and for commands 8 and 9 everything after the
      // 4-byte count does. The CRC is then recomputed over the spoiled body, replacing any badcrc
      // damage, so only the foreign source port sets the copy apart.
      for (std::size_t i = kHead + 22; i < spoiled.size(); ++i) spoiled[i] = static_cast<char>(0xEE);
      if (command == 8 || command == 9)
        for (std::size_t i = kHead + 4; i < spoiled.size(); ++i) spoiled[i] = static_cast<char>(0xEE);
      plat::store_le16(spoiled.data() + 12,
                       MCRC16::GetCRC(spoiled.data() + kHead, static_cast<uint16_t>(spoiled.size() - kHead)));
      plat::sendto(foreign_, spoiled.data(), static_cast<int>(spoiled.size()), 0, to, sizeof from);
    }
    // The genuine answer always goes last, after any short or foreign datagram.
    plat::sendto(udp_, packet.data(), static_cast<int>(packet.size()), 0, to, sizeof from);
  }
}

}  // namespace yz::sim
