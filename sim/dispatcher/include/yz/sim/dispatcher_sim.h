// A dispatcher server for tests: answers the dispatcher commands 5, 7, 8 and
// 9 with "$" packets over TCP and UDP on 127.0.0.1, ports from the OS, as a
// script says, and records every request it got.  Several instances may run
// in one process; each has one TCP thread (connections are served one after
// the other) and one UDP thread.
//
// Script: one directive per line, "#" starts a comment.
//   answer <command>          the answer to command 5, 7, 8 or 9 follows;
//                             a command without one is not answered (TCP:
//                             the connection is closed)
//   update <ip> <port>        command 5: an update address (up to three)
//   row <load> <area> <ip> <port> <code>
//                             commands 5, 7: one 14-byte dispatcher row
//   group <id> <name>         command 8: one 17-byte row (name cut to 15 bytes)
//   channel <id> <name>       command 9: one 32-byte row (name cut to 30 bytes)
//   fill <n> <prefix>         commands 8, 9: n rows <prefix>1, <prefix>2 ...
//   count <n>                 the count written instead of the number of rows
//   mark <byte>               the protocol mark of the answer (default 0xF0)
//   command <byte>            the command the answer names (default its own)
//   badcrc                    flag 0x40 with a wrong CRC
//   delay <ms>                wait before answering
//   silent                    never answer (TCP: keep the connection open)
//   close                     TCP: close the connection without answering
//   short                     UDP: a 10-byte datagram before the answer
//   foreign                   UDP: a spoiled copy of the answer from another
//                             port before the answer
// Bodies longer than a packet holds (4076 bytes) are cut to whole rows.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <yz/platform/socket.h>

namespace yz::sim {

struct DispatcherAnswer {
  struct Row {
    uint8_t load = 0, area = 0;
    std::string ip;
    uint16_t port = 0;
    int32_t code = 0;
  };
  struct Named {
    uint16_t id = 0;
    std::string name;
  };
  std::vector<std::pair<std::string, uint16_t>> update;
  std::vector<Row> rows;
  std::vector<Named> named;
  bool countSet = false;
  int64_t count = 0;
  uint8_t mark = 0xF0;
  int command = -1;  // -1: the request's
  bool badCrc = false;
  int delayMs = 0;
  bool silent = false;
  bool close = false;
  bool shortFirst = false;
  bool foreignFirst = false;
};

struct DispatcherScript {
  std::map<int, DispatcherAnswer> answers;
};

// Parses a script; false with the line and reason in *error (LoadDispatcherScript:
// also a file that cannot be read).
bool ParseDispatcherScript(const std::string& text, DispatcherScript* out, std::string* error);
bool LoadDispatcherScript(const std::string& path, DispatcherScript* out, std::string* error);

// The answer body the script gives for a command (without the header).
std::string DispatcherAnswerBody(const DispatcherAnswer& answer, uint8_t command);

struct DispatcherRequest {
  bool udp = false;
  uint8_t command = 0;
  std::string bytes;       // header and body as received (UDP: the datagram)
  uint16_t peerPort = 0;   // host order
};

class DispatcherSim {
 public:
  explicit DispatcherSim(DispatcherScript script);
  ~DispatcherSim();
  DispatcherSim(const DispatcherSim&) = delete;
  DispatcherSim& operator=(const DispatcherSim&) = delete;

  // Binds both sockets, on port when it is not 0 (TCP and UDP alike), else
  // on ports from the OS, and starts the threads; false when a socket fails,
  // with the reason in *why.
  bool Start(uint16_t port = 0, std::string* why = nullptr);
  void Stop();

  uint16_t tcpPort() const { return tcpPort_; }
  uint16_t udpPort() const { return udpPort_; }
  std::vector<DispatcherRequest> Requests() const;
  std::size_t RequestCount() const;
  // TCP connections accepted so far.
  int ConnectionCount() const { return connections_; }

 private:
  void RunTcp();
  void RunUdp();
  void ServeConnection(plat::SOCKET c);
  bool Pause(int ms);  // false when stopped meanwhile
  void Record(DispatcherRequest r);
  std::string Packet(const DispatcherAnswer& a, uint8_t command, bool udp) const;

  DispatcherScript script_;
  plat::SOCKET listener_ = plat::INVALID_SOCKET;
  plat::SOCKET udp_ = plat::INVALID_SOCKET;
  plat::SOCKET foreign_ = plat::INVALID_SOCKET;
  uint16_t tcpPort_ = 0, udpPort_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread tcpThread_, udpThread_;
  mutable std::mutex lock_;
  std::vector<DispatcherRequest> requests_;
};

}  // namespace yz::sim
