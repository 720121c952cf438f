// Broker: the simulated broker a test or console program hosts in its own
// process.  Each front of the scenario listens on its own port (127.0.0.1
// and port 0 unless told otherwise) and speaks the front protocol of
// yz/broker/frame.h; one thread of its own ("broker_net") accepts, reads,
// hands requests to the core and writes answers, returns and heartbeats.
//
// Control.  Every control call may come from any thread; it takes the
// broker's lock, so it sees and changes the world between two requests.
// Faults shape what sessions see: delayed, failed or split answers, silence,
// stalls, dropped, garbled or ended connections, refused connections and
// sends.  Every request is recorded (memory only), with secrets masked.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "yz/broker/frame.h"
#include "yz/sim/broker/core.h"

namespace yz::sim::broker {

struct BrokerOptions {
  std::string scenario;                  // empty: Core::default_scenario()
  std::string bind_address = "127.0.0.1";
  std::uint16_t first_port = 0;          // 0: ports from the OS
  // A session that sends nothing for this long is closed.
  std::uint32_t idle_close_ms = 30000;
};

enum class FaultType {
  delay,      // the answer leaves delay_ms late
  error,      // the request is answered with error_id / error_msg, not handled
  not_ready,  // the query is answered with kErrNotReady, not handled
  split,      // the answer's frames leave pause_ms apart
};

struct Fault {
  FaultType type = FaultType::delay;
  std::int64_t session = 0;           // 0: every session
  std::optional<yz::broker::Kind> kind;  // nothing: every request kind
  int count = -1;                     // requests it applies to; -1 without end
  std::uint32_t delay_ms = 0;
  std::int64_t error_id = 0;
  std::string error_msg;              // GBK; empty: the id's own text
  std::uint32_t pause_ms = 0;
};

struct RequestRecord {
  std::uint64_t tick = 0;  // plat::tick_count64 at arrival
  std::int64_t front = 0, session = 0;
  yz::broker::Kind kind = yz::broker::Kind::heartbeat;
  std::int32_t request_id = 0;
  std::string fields;      // "tag=value ..." with secrets as ***
};

class Broker {
 public:
  explicit Broker(BrokerOptions options = {});
  ~Broker();  // stop()
  Broker(const Broker&) = delete;
  Broker& operator=(const Broker&) = delete;

  // Loads the scenario, opens every front and starts the thread.
  bool start(std::string* error = nullptr);
  void stop();

  // "tcp://127.0.0.1:port" per front, in the scenario's order (id = index + 1).
  std::vector<std::string> front_addresses() const;
  std::uint16_t port(std::size_t front_index) const;

  // Replaces the world; every open session is ended first.
  bool load_scenario(const std::string& text, std::string* error = nullptr);
  // Runs f on the core under the broker's lock, then sends what it queued.
  void with_core(const std::function<void(Core&)>& f);

  void add_fault(const Fault& fault);
  void clear_faults();
  // The front (1-based; 0 all) closes the next count new connections at once
  // (-1 without end, 0 stops refusing).
  void refuse_connections(std::int64_t front, int count);
  void set_silent(std::int64_t session, bool silent);    // no heartbeats
  void stall_reads(std::int64_t session, bool stalled);  // stops reading the session
  bool drop(std::int64_t session);                       // closes the connection
  bool garble(std::int64_t session);                     // sends bytes that are no frame
  bool end_session(std::int64_t session, const std::string& why);
  // The client refuses its next n requests with code (a kSend* value).
  bool refuse_sends(std::int64_t session, int n, int code);

  std::vector<RequestRecord> requests() const;
  void clear_requests();
  std::vector<std::int64_t> sessions() const;  // sessions with an open connection
  std::int64_t front_of(std::int64_t session) const;
  // Connections the broker closed because their bytes were no frame.
  std::size_t bad_frames() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace yz::sim::broker
