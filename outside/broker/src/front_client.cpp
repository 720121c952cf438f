#include "yz/broker/front_client.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <unordered_set>
#include <utility>

#include "yz/broker/front_address.h"
#include "yz/broker/tags.h"
#include "yz/platform/bytes.h"
#include "yz/platform/socket.h"
#include "yz/platform/sync.h"
#include "yz/platform/thread.h"
#include "yz/platform/time.h"

namespace yz::broker {

namespace {

// How long one select of the I/O thread waits at most: the granularity of
// the heartbeat and time-out checks.
constexpr std::uint32_t kPollMs = 20;

// The delivery queue's bound.  While it holds this many events or this many
// bytes, the I/O thread reads nothing more: a front that sends faster than
// the program takes its events is held up by TCP's flow control instead of
// growing the process, and nothing is dropped.
constexpr std::size_t kQueueEvents = 4096;
constexpr std::size_t kQueueBytes = 8u << 20;
// Events the delivery thread takes from the queue at once (one lock for all;
// they count against the bound until delivered).
constexpr std::size_t kDeliveryBatch = 256;

// The most sends a throttle frame may have refused; a broker asks for a few.
constexpr std::int64_t kMaxRefusals = 1000;

// One call to make into FrontEvents.  Frames are most of them, so the rest
// is kept out of line and a frame event moves cheaply.
struct Event {
  enum class Type { connected, disconnected, lapse, frame };
  struct Other {
    FrontSession session;
    LossReason reason = LossReason::peer_closed;
    std::string detail;
    std::uint32_t ms = 0;
  };
  Type type = Type::frame;
  Frame frame;
  std::unique_ptr<Other> other;
  std::size_t bytes = sizeof(Event);  // what it holds in memory, counted against kQueueBytes
};

// Sets a frame event's frame and its count of bytes.
void set_frame(Event& e, Frame&& frame) {
  e.frame = std::move(frame);
  for (const Field& f : e.frame.fields) e.bytes += sizeof(Field) + f.s.size();
}

Event other_event(Event::Type type) {
  Event e;
  e.type = type;
  e.other = std::make_unique<Event::Other>();
  e.bytes += sizeof(Event::Other);
  return e;
}

Event connected_event(const FrontSession& session) {
  Event e = other_event(Event::Type::connected);
  e.other->session = session;
  return e;
}

Event loss_event(LossReason reason, std::string detail) {
  Event e = other_event(Event::Type::disconnected);
  e.other->reason = reason;
  e.other->detail = std::move(detail);
  return e;
}

Event lapse_event(std::uint32_t ms) {
  Event e = other_event(Event::Type::lapse);
  e.other->ms = ms;
  return e;
}

std::string socket_error_text(const char* what, int code) {
  return std::string(what) + " (" + std::to_string(code) + ")";
}

}  // namespace

const char* loss_reason_text(LossReason reason) noexcept {
  switch (reason) {
    case LossReason::peer_closed: return "连接被对端关闭或读失败";
    case LossReason::write_error: return "发送失败";
    case LossReason::heartbeat_write_error: return "发送心跳失败";
    case LossReason::heartbeat_timeout: return "心跳超时";
    case LossReason::bad_frame: return "收到错误报文";
    case LossReason::session_ended: return "会话被前置结束";
    case LossReason::refused: return "前置拒绝连接";
  }
  return "未知原因";
}

struct FrontClient::State {
  FrontClientOptions options;
  FrontEvents* events = nullptr;
  std::vector<FrontAddress> fronts;
  std::vector<std::string> front_texts;
  std::size_t next_front = 0;

  plat::Thread io;
  plat::Thread delivery;
  bool sockets_started = false;  // WSAStartup taken by start(), given back by stop()
  std::atomic<std::uint32_t> delivery_id{0};

  // The delivery queue.
  plat::CriticalSection queue_lock;
  std::deque<Event> queue;
  // Events queued or taken for delivery, not yet delivered, and their bytes.
  std::size_t queued_events = 0;
  std::size_t queued_bytes = 0;
  bool reader_waiting = false;  // the I/O thread waits for room (queue_room)
  plat::Event queue_ready{plat::Event::Reset::automatic};
  plat::Event queue_room{plat::Event::Reset::automatic};
  std::atomic<bool> stopping{false};

  // The connection; sock and everything below it under send_lock.
  mutable plat::CriticalSection send_lock;
  plat::SOCKET sock = plat::INVALID_SOCKET;
  bool live = false;  // welcome received, not yet lost
  std::optional<LossReason> write_failed;
  std::string write_detail;
  std::uint64_t last_send = 0;
  std::unordered_set<std::int32_t> in_flight;
  std::deque<std::uint64_t> query_times;
  int max_in_flight = 0;
  int max_qps = 0;
  int refuse_left = 0;  // sends the front asked to refuse, and with which result
  int refuse_code = kSendTooManyQueries;
  std::int64_t session_id = 0;

  // Frames taken from the reader on their way to the queue (I/O thread only).
  std::vector<Event> taken;

  void push_locked(Event&& e) {
    ++queued_events;
    queued_bytes += e.bytes;
    queue.push_back(std::move(e));
  }

  // Queues an event; false when the client is stopping.
  bool post(Event e) {
    {
      plat::CriticalSectionLock hold(queue_lock);
      if (stopping.load()) return false;
      push_locked(std::move(e));
    }
    queue_ready.set();
    return true;
  }

  // Queues every event of events, in order, and empties it.
  void post_all(std::vector<Event>& events) {
    {
      plat::CriticalSectionLock hold(queue_lock);
      if (!stopping.load()) {
        for (Event& e : events) push_locked(std::move(e));
      }
    }
    events.clear();
    queue_ready.set();
  }

  // Writes all of bytes; the caller holds send_lock.
  bool write_locked(const std::string& bytes, std::string* detail) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      int n = plat::send(sock, bytes.data() + done, static_cast<int>(bytes.size() - done), 0);
      if (n <= 0) {
        *detail = socket_error_text("发送失败", plat::WSAGetLastError());
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
    last_send = plat::tick_count64();
    return true;
  }

  uint32_t run_delivery(const plat::StopToken& token) {
    delivery_id.store(plat::current_thread_id());
    std::vector<Event> batch;
    batch.reserve(kDeliveryBatch);
    while (!token.stop_requested()) {
      {
        plat::CriticalSectionLock hold(queue_lock);
        while (!queue.empty() && batch.size() < kDeliveryBatch) {
          batch.push_back(std::move(queue.front()));
          queue.pop_front();
        }
      }
      if (batch.empty()) {
        queue_ready.wait(100);
        continue;
      }
      std::size_t bytes = 0;
      for (const Event& e : batch) {
        bytes += e.bytes;
        if (stopping.load()) continue;  // stop() drops what is queued
        switch (e.type) {
          case Event::Type::connected: events->on_connected(e.other->session); break;
          case Event::Type::disconnected: events->on_disconnected(e.other->reason, e.other->detail); break;
          case Event::Type::lapse: events->on_heartbeat_lapse(e.other->ms); break;
          case Event::Type::frame: events->on_frame(e.frame); break;
        }
      }
      bool wake_reader = false;
      {
        plat::CriticalSectionLock hold(queue_lock);
        if (!stopping.load()) {  // stop() has emptied the counts
          queued_events -= batch.size();
          queued_bytes -= bytes;
        }
        // Half empty before the reader goes on, so it reads in runs.
        if (reader_waiting && queued_events <= kQueueEvents / 2 && queued_bytes <= kQueueBytes / 2) {
          reader_waiting = false;
          wake_reader = true;
        }
      }
      batch.clear();
      if (wake_reader) queue_room.set();
    }
    return 0;
  }

  // Connects a socket to one front within the connect time-out.
  plat::SOCKET dial(const FrontAddress& a, std::string* detail) {
    std::vector<plat::AddrInfo> addrs;
    plat::AddrHints hints;
    hints.socktype = plat::sock_stream;
    int rc = plat::getaddrinfo(a.host.c_str(), a.port, &hints, &addrs);
    if (rc != 0 || addrs.empty()) {
      *detail = socket_error_text("解析地址失败", rc);
      return plat::INVALID_SOCKET;
    }
    for (const plat::AddrInfo& ai : addrs) {
      plat::SOCKET s = plat::socket(ai.family, plat::sock_stream, 0);
      if (s == plat::INVALID_SOCKET) continue;
      std::uint32_t on = 1;
      plat::ioctlsocket(s, plat::fionbio, &on);
      rc = plat::connect(s, reinterpret_cast<const plat::sockaddr*>(&ai.addr), ai.addrlen);
      bool ok = rc == 0;
      if (!ok && plat::WSAGetLastError() == plat::wsa::would_block) {
        plat::fd_set w, x;
        plat::fd_zero(&w);
        plat::fd_zero(&x);
        plat::fd_add(s, &w);
        plat::fd_add(s, &x);
        const std::uint32_t ms = options.connect_timeout_ms;
        plat::timeval tv{static_cast<std::int32_t>(ms / 1000),
                         static_cast<std::int32_t>((ms % 1000) * 1000)};
        if (plat::select(0, nullptr, &w, &x, &tv) > 0 && plat::fd_isset(s, &w) &&
            !plat::fd_isset(s, &x)) {
          int err = 0;
          plat::getsockopt(s, plat::SockOpt::error, &err);
          ok = err == 0;
          if (!ok) *detail = socket_error_text("连接失败", err);
        } else {
          *detail = socket_error_text("连接失败", plat::wsa::connection_refused);
        }
      }
      if (ok) {
        std::uint32_t off = 0;
        plat::ioctlsocket(s, plat::fionbio, &off);
        plat::setsockopt(s, plat::SockOpt::tcp_nodelay, 1);
        plat::setsockopt(s, plat::SockOpt::sndtimeo, static_cast<int>(options.send_timeout_ms));
        return s;
      }
      plat::closesocket(s);
    }
    return plat::INVALID_SOCKET;
  }

  void close_connection() {
    plat::CriticalSectionLock hold(send_lock);
    if (sock != plat::INVALID_SOCKET) {
      plat::shutdown(sock, plat::sd_both);
      plat::closesocket(sock);
      sock = plat::INVALID_SOCKET;
    }
    live = false;
    write_failed.reset();
    in_flight.clear();
    query_times.clear();
    refuse_left = 0;
    session_id = 0;
  }

  // Reads whatever is there into reader; false with *reason on a loss.
  bool read_some(plat::SOCKET s, FrameReader& reader, LossReason* reason, std::string* detail,
                 std::uint32_t wait_ms) {
    plat::fd_set r;
    plat::fd_zero(&r);
    plat::fd_add(s, &r);
    plat::timeval tv{0, static_cast<std::int32_t>(wait_ms * 1000)};
    int n = plat::select(0, &r, nullptr, nullptr, &tv);
    if (n <= 0) return true;
    char buf[16384];
    int got = plat::recv(s, buf, sizeof buf, 0);
    if (got <= 0) {
      *reason = LossReason::peer_closed;
      *detail = got == 0 ? std::string("对端关闭连接")
                         : socket_error_text("读失败", plat::WSAGetLastError());
      return false;
    }
    if (reader.feed(buf, static_cast<std::size_t>(got)) == DecodeStatus::bad) {
      *reason = LossReason::bad_frame;
      *detail = reader.error();
      return false;
    }
    return true;
  }

  // One connection from dial to loss.  Returns after the loss was posted, or
  // at stop.
  void run_session(const plat::StopToken& token) {
    const std::size_t index = next_front % fronts.size();
    next_front = index + 1;
    const FrontAddress& a = fronts[index];
    std::string detail;
    plat::SOCKET s = dial(a, &detail);
    if (s == plat::INVALID_SOCKET) return;
    {
      plat::CriticalSectionLock hold(send_lock);
      sock = s;
    }
    FrameReader reader;
    Frame hello(Kind::hello);
    hello.add(tag::scheme, a.scheme).add(tag::client_name, options.client_name);
    {
      plat::CriticalSectionLock hold(send_lock);
      if (!write_locked(encode_frame(hello), &detail)) {
        sock = plat::INVALID_SOCKET;
        plat::closesocket(s);
        return;
      }
    }
    // Wait for the welcome.  The deadline holds on every pass, whatever
    // arrives, and every frame decoded is looked at: nothing before the
    // welcome earns the front more time.
    const std::uint64_t hello_at = plat::tick_count64();
    // A read that failed; the frames decoded before it are still handled.
    bool read_failed = false;
    LossReason read_reason = LossReason::peer_closed;
    std::string read_detail;
    std::optional<Frame> welcome;
    while (!token.stop_requested()) {
      const std::uint64_t waited = plat::tick_count64() - hello_at;
      const std::uint64_t left = waited < options.connect_timeout_ms ? options.connect_timeout_ms - waited : 0;
      if (!read_some(s, reader, &read_reason, &read_detail,
                     static_cast<std::uint32_t>(std::min<std::uint64_t>(left, kPollMs)))) {
        read_failed = true;
      }
      while (std::optional<Frame> f = reader.next()) {
        if (f->kind == Kind::welcome) {
          welcome = std::move(f);
          break;  // what follows it belongs to the session
        }
        if (f->kind == Kind::refused) {
          close_connection();
          post(loss_event(LossReason::refused,
                          f->get_text(tag::error_msg, loss_reason_text(LossReason::refused))));
          return;
        }
        // Nothing else may precede the welcome; heartbeats are harmless.
      }
      if (welcome || read_failed) break;
      if (plat::tick_count64() - hello_at >= options.connect_timeout_ms) break;
    }
    if (!welcome) {
      close_connection();
      return;
    }
    FrontSession session;
    session.front = front_texts[index];
    session.front_id = welcome->get_int(tag::front_id);
    session.session_id = welcome->get_int(tag::session_id);
    session.heartbeat_ms = static_cast<std::uint32_t>(welcome->get_int(tag::heartbeat_ms));
    {
      plat::CriticalSectionLock hold(send_lock);
      live = true;
      session_id = session.session_id;
      const std::int64_t mif = welcome->get_int(tag::max_in_flight);
      const std::int64_t mq = welcome->get_int(tag::max_queries_per_second);
      max_in_flight = mif > 0 ? static_cast<int>(mif) : options.max_in_flight;
      max_qps = mq > 0 ? static_cast<int>(mq) : options.max_queries_per_second;
    }
    post(connected_event(session));

    // Only whole frames are life: bytes of a frame that never ends keep no
    // session up, so a frame has at most timeout_ms to arrive.
    std::uint64_t last_frame = plat::tick_count64();
    bool lapse_told = false;
    bool lost = false;
    LossReason reason = LossReason::peer_closed;
    while (!token.stop_requested()) {
      {
        plat::CriticalSectionLock hold(send_lock);
        if (write_failed) {
          reason = *write_failed;
          detail = write_detail;
          lost = true;
        }
      }
      if (lost) break;
      bool got = false;
      bool room = take_frames(reader, &got, &lost, &reason, &detail);
      if (room && !lost && !read_failed) {
        if (!read_some(s, reader, &read_reason, &read_detail, kPollMs)) read_failed = true;
        room = take_frames(reader, &got, &lost, &reason, &detail);
      }
      if (!lost && room && read_failed) {
        reason = read_reason;
        detail = read_detail;
        lost = true;
      }
      if (lost) break;
      if (!room) queue_room.wait(kPollMs);
      const std::uint64_t now = plat::tick_count64();
      // While delivery is behind, the client is not listening: no silence counts.
      if (got || !room) last_frame = now;
      if (got) lapse_told = false;
      const std::uint64_t quiet = now - last_frame;
      if (quiet >= options.timeout_ms) {
        reason = LossReason::heartbeat_timeout;
        detail = "已有" + std::to_string(quiet) + "毫秒未收到完整报文";
        lost = true;
        break;
      }
      if (!lapse_told && options.lapse_ms > 0 && quiet >= options.lapse_ms) {
        lapse_told = true;
        post(lapse_event(static_cast<std::uint32_t>(quiet)));
      }
      {
        plat::CriticalSectionLock hold(send_lock);
        if (now - last_send >= options.heartbeat_ms) {
          std::string why;
          if (!write_locked(encode_frame(Frame(Kind::heartbeat)), &why)) {
            write_failed = LossReason::heartbeat_write_error;
            write_detail = why;
          }
        }
      }
    }
    close_connection();
    if (lost && !token.stop_requested()) post(loss_event(reason, detail));
  }

  // Handles the frames the reader has decoded, in order, while the delivery
  // queue takes them; the rest stay in the reader.  False when the queue is
  // full.  *got: a frame was taken; *lost with its reason: a frame ended the
  // session.
  bool take_frames(FrameReader& reader, bool* got, bool* lost, LossReason* reason, std::string* detail) {
    // Only this thread adds the front's frames, so the room seen here stays
    // (user posts may pass the bound by what they add).
    std::size_t room_events = 0, room_bytes = 0;
    {
      plat::CriticalSectionLock hold(queue_lock);
      if (queued_events >= kQueueEvents || queued_bytes >= kQueueBytes) {
        reader_waiting = true;
        return false;
      }
      room_events = kQueueEvents - queued_events;
      room_bytes = kQueueBytes - queued_bytes;
    }
    bool room = true;
    while (std::optional<Frame> f = reader.next()) {
      *got = true;
      // Session frames are this client's own; a hello from the front is noise.
      if (f->kind == Kind::heartbeat || f->kind == Kind::welcome || f->kind == Kind::hello) continue;
      if (f->kind == Kind::throttle) {
        plat::CriticalSectionLock hold(send_lock);
        refuse_left = static_cast<int>(std::clamp<std::int64_t>(f->get_int(tag::refuse_count), 0, kMaxRefusals));
        const std::int64_t code = f->get_int(tag::refuse_code, kSendTooManyQueries);
        refuse_code = code < 0 && code >= -4 ? static_cast<int>(code) : kSendTooManyQueries;
        continue;
      }
      if (f->kind == Kind::session_end || f->kind == Kind::refused) {
        *reason = f->kind == Kind::session_end ? LossReason::session_ended : LossReason::refused;
        *detail = f->get_text(tag::error_msg, loss_reason_text(*reason));
        *lost = true;
        break;
      }
      if (f->answer() && f->last()) {
        plat::CriticalSectionLock hold(send_lock);
        in_flight.erase(f->request_id);
      }
      Event& e = taken.emplace_back();
      set_frame(e, std::move(*f));
      const std::size_t bytes = e.bytes;
      if (--room_events == 0 || bytes >= room_bytes) {
        room = false;
        break;
      }
      room_bytes -= bytes;
    }
    if (!taken.empty()) post_all(taken);
    return room;
  }

  uint32_t run_io(const plat::StopToken& token) {
    while (!token.stop_requested()) {
      run_session(token);
      if (token.wait_for_stop(options.reconnect_ms) == plat::WaitResult::signaled) break;
    }
    close_connection();
    return 0;
  }
};

FrontClient::FrontClient(FrontClientOptions options, FrontEvents* events)
    : state_(std::make_shared<State>()) {
  state_->options = std::move(options);
  state_->events = events;
}

FrontClient::~FrontClient() { stop(); }

bool FrontClient::start() {
  State& st = *state_;
  if (st.io.joinable()) return true;
  st.fronts.clear();
  st.front_texts.clear();
  for (const std::string& text : st.options.fronts) {
    if (std::optional<FrontAddress> a = parse_front_address(text)) {
      st.fronts.push_back(*a);
      st.front_texts.push_back(text);
    }
  }
  if (st.fronts.empty() || st.events == nullptr) return false;
  if (!st.sockets_started) st.sockets_started = plat::WSAStartup(0x0202) == 0;
  st.stopping = false;
  std::shared_ptr<State> keep = state_;
  if (!st.delivery.start("front_delivery",
                         [keep](const plat::StopToken& t) { return keep->run_delivery(t); })) {
    return false;
  }
  if (!st.io.start("front_io", [keep](const plat::StopToken& t) { return keep->run_io(t); })) {
    st.delivery.stop(5000);
    return false;
  }
  return true;
}

void FrontClient::stop() {
  State& st = *state_;
  {
    plat::CriticalSectionLock hold(st.queue_lock);
    st.stopping = true;
    st.queue.clear();
    st.queued_events = 0;
    st.queued_bytes = 0;
  }
  if (st.io.joinable()) {
    st.io.request_stop();
    st.io.stop(5000);
  }
  if (st.delivery.joinable()) {
    st.delivery.request_stop();
    st.queue_ready.set();
    st.delivery.stop(5000);
  }
  st.close_connection();
  if (st.sockets_started) {
    plat::WSACleanup();
    st.sockets_started = false;
  }
}

int FrontClient::send(const Frame& frame) {
  State& st = *state_;
  // The encoded request may hold a password: zeroed before it is freed.
  struct WipedBytes {
    std::string text;
    ~WipedBytes() {
      if (!text.empty()) plat::SecureWipe(text.data(), text.size());
    }
  } wiped;
  std::string& bytes = wiped.text;
  if (!encode_frame(frame, &bytes)) return kSendTooLarge;
  plat::CriticalSectionLock hold(st.send_lock);
  if (!st.live || st.write_failed || st.sock == plat::INVALID_SOCKET) return kSendNotConnected;
  if (st.refuse_left > 0 && kind_is_request(frame.kind)) {
    --st.refuse_left;
    return st.refuse_code;
  }
  const bool request = kind_is_request(frame.kind) && frame.request_id != 0;
  if (request && st.max_in_flight > 0 &&
      static_cast<int>(st.in_flight.size()) >= st.max_in_flight) {
    return kSendTooManyInFlight;
  }
  const std::uint64_t now = plat::tick_count64();
  if (kind_is_query(frame.kind) && st.max_qps > 0) {
    while (!st.query_times.empty() && now - st.query_times.front() >= 1000) {
      st.query_times.pop_front();
    }
    if (static_cast<int>(st.query_times.size()) >= st.max_qps) return kSendTooManyQueries;
  }
  std::string detail;
  if (!st.write_locked(bytes, &detail)) {
    st.write_failed = LossReason::write_error;
    st.write_detail = detail;
    return kSendNotConnected;
  }
  if (request) st.in_flight.insert(frame.request_id);
  if (kind_is_query(frame.kind)) st.query_times.push_back(now);
  return kSendOk;
}

bool FrontClient::post(Frame frame) {
  State& st = *state_;
  if (!st.delivery.joinable()) return false;
  Event e;
  set_frame(e, std::move(frame));
  return st.post(std::move(e));
}

bool FrontClient::connected() const noexcept {
  plat::CriticalSectionLock hold(state_->send_lock);
  return state_->live && !state_->write_failed;
}

std::int64_t FrontClient::session_id() const noexcept {
  plat::CriticalSectionLock hold(state_->send_lock);
  return state_->session_id;
}

int FrontClient::in_flight() const noexcept {
  plat::CriticalSectionLock hold(state_->send_lock);
  return static_cast<int>(state_->in_flight.size());
}

int FrontClient::refusals_pending() const noexcept {
  plat::CriticalSectionLock hold(state_->send_lock);
  return state_->refuse_left;
}

std::uint32_t FrontClient::delivery_thread_id() const noexcept {
  return state_->delivery_id.load();
}

}  // namespace yz::broker
