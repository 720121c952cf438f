// FrontClient: one session to a broker front over the front protocol.
//
// The client takes a list of fronts and connects to them in turn (round
// robin, starting after the last one used), says hello with the scheme of the
// address, and is connected once the front's welcome names the session; a
// front that sends no welcome within connect_timeout_ms, whatever else it
// sends, is left.  It sends a heartbeat whenever it has sent nothing for
// heartbeat_ms, reports a heartbeat lapse when no whole frame has arrived for
// lapse_ms, and counts the session lost when none has arrived for timeout_ms
// (bytes of an unfinished frame are no sign of life).  After a loss it waits
// reconnect_ms and tries the next front; every new connection is a new
// session with a new id.
//
// Back-pressure.  Frames wait for delivery in a bounded queue (a few
// thousand events, a few MB).  While it is full the client reads nothing
// more from the front, which TCP then holds up; nothing is dropped, the
// order stays, and the silence time-out does not run meanwhile.
//
// Threads.  The client runs two threads of its own: "front_io" connects,
// reads, sends heartbeats and watches the time-outs; "front_delivery" makes
// every call into FrontEvents, one at a time and in arrival order.  No lock
// of the client is held during a callback, so callbacks may call send().
// send() may be called from any thread; it writes on the caller's thread
// under the client's send lock.
//
// Ownership.  The events object must outlive the client (or stop()).  stop()
// and the destructor must not be called from inside a callback.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "yz/broker/frame.h"

namespace yz::broker {

enum class LossReason {
  peer_closed,        // the front closed the connection, or a read failed
  write_error,        // a send failed or did not finish in time
  heartbeat_write_error,  // the heartbeat could not be sent
  heartbeat_timeout,  // no whole frame arrived for timeout_ms
  bad_frame,          // the front sent bytes that are no valid frame
  session_ended,      // the broker ended the session
  refused,            // the front refused the hello (scheme, or it is closed)
};
// A short GBK text for a reason, for logs and error messages.
const char* loss_reason_text(LossReason reason) noexcept;

struct FrontSession {
  std::string front;  // the address as given
  std::int64_t front_id = 0;
  std::int64_t session_id = 0;
  std::uint32_t heartbeat_ms = 0;  // the front's own heartbeat interval
};

class FrontEvents {
 public:
  virtual ~FrontEvents() = default;
  virtual void on_connected(const FrontSession& session) = 0;
  // detail: what failed, GBK, e.g. the decoder's reason or the socket error.
  virtual void on_disconnected(LossReason reason, const std::string& detail) = 0;
  // Nothing has arrived for ms (reported once per silence).
  virtual void on_heartbeat_lapse(std::uint32_t ms) { (void)ms; }
  // Every frame other than the session's own (hello, welcome, heartbeat ...).
  virtual void on_frame(const Frame& frame) = 0;
};

struct FrontClientOptions {
  std::vector<std::string> fronts;  // "tcp://host:port" / "ssl://host:port"
  std::string client_name;
  std::uint32_t heartbeat_ms = 1000;
  std::uint32_t lapse_ms = 3000;
  std::uint32_t timeout_ms = 10000;
  std::uint32_t reconnect_ms = 1000;
  std::uint32_t connect_timeout_ms = 3000;
  std::uint32_t send_timeout_ms = 3000;
  // Limits of the session; a limit the front's welcome announces wins.
  // 0: none.
  int max_in_flight = 0;
  int max_queries_per_second = 0;
};

// send() results.
inline constexpr int kSendOk = 0;
inline constexpr int kSendNotConnected = -1;
inline constexpr int kSendTooManyInFlight = -2;
inline constexpr int kSendTooManyQueries = -3;
inline constexpr int kSendTooLarge = -4;

class FrontClient {
 public:
  FrontClient(FrontClientOptions options, FrontEvents* events);
  ~FrontClient();  // stop()
  FrontClient(const FrontClient&) = delete;
  FrontClient& operator=(const FrontClient&) = delete;

  // Starts both threads.  False when no front address is valid or a thread
  // could not start; nothing runs then.
  bool start();
  // Ends the session and both threads; events already queued are dropped.
  void stop();

  // Sends a frame.  A request (kind_is_request) with a request id counts as
  // in flight until an answer frame with kFlagLast and its id arrives; a query
  // counts against the per-second limit.  The limits refuse at once with
  // kSendTooManyInFlight / kSendTooManyQueries and send nothing.  A front
  // may also ask, with a throttle frame, that the next n requests (n at most
  // 1000) be refused with a result it names (its flow control as the client
  // sees it).
  int send(const Frame& frame);
  // Queues a frame the caller made for on_frame, behind every event already
  // queued, so an answer made on this side keeps its place among the
  // front's.  Never waits (callbacks post), so it is not held to the queue's
  // bound.  False when the client is not running.
  bool post(Frame frame);

  bool connected() const noexcept;
  std::int64_t session_id() const noexcept;
  int in_flight() const noexcept;
  // Sends still to be refused because the front asked for it (throttle).
  int refusals_pending() const noexcept;
  // OS id of the delivery thread (0 before start).
  std::uint32_t delivery_thread_id() const noexcept;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace yz::broker
