/*
 * Serves the broker core over TCP, with one listening socket per front of the loaded scenario and
 * one background thread that accepts, reads, dispatches and writes. A connection must first send a
 * hello whose scheme matches its front. It then gets a core session, and each later request frame
 * is logged, checked against the added faults and handed to Core::handle. The core answers through
 * deliver(), which only queues encoded bytes with a due tick; flush() later moves due bytes to the
 * socket, adds heartbeats and closes finished or idle connections. One critical section guards all
 * state, shared by the thread and the public control methods.
 */
#include "yz/sim/broker/broker.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

#include "yz/broker/tags.h"
#include "yz/platform/socket.h"
#include "yz/platform/sync.h"
#include "yz/platform/thread.h"
#include "yz/platform/time.h"

namespace yz::sim::broker {

namespace bk = yz::broker;
namespace tag = yz::broker::tag;

namespace {

// Longest wait of one select round, in milliseconds; since flush runs once per round, it also
// bounds how late a due answer or heartbeat goes out.
constexpr std::uint32_t kPollMs = 5;
// Connections served at once (a broker for many accounts, each with a few
// connections); one more is accepted and closed at once.  The loop waits on
// them fd_setsize at a time.
constexpr std::size_t kMaxConnections = 512;

// A listening socket for one front; its position in listeners plus one is the front number given
// to its connections.
struct Listener {
  plat::SOCKET sock = plat::INVALID_SOCKET;
  // The port actually bound, read back with getsockname so that a first_port of 0 still reports
  // the port the system chose.
  std::uint16_t port = 0;
  // The scheme a hello frame must name, taken from the front setting.
  std::string scheme;
  // Connections still to refuse: a positive count is used up one accept at a time, a negative one
  // refuses every accept, and zero accepts.
  int refuse = 0;
};

struct Conn {
  plat::SOCKET sock = plat::INVALID_SOCKET;
  // front is the 1-based listener index; session stays 0 until the hello is welcomed and
  // core.open_session gives an id.
  std::int64_t front = 0, session = 0;
  // silent stops only heartbeats; stalled stops reading, so requests wait in the socket, and
  // exempts the connection from the idle close; close_after_flush closes it once out and scheduled
  // are both empty.
  bool welcomed = false, silent = false, stalled = false, close_after_flush = false;
  bk::FrameReader reader;
  std::multimap<std::uint64_t, std::string> scheduled;  // due tick -> bytes, in order
  // Bytes due now that send has not yet taken; they are kept across rounds while the socket would
  // block.
  std::string out;
  // Ticks of the last successful send and receive, used for heartbeats and the idle close.
  std::uint64_t last_sent = 0, last_recv = 0;
};

// Renders a request as space-separated tag=value pairs for the request log, with secret tags
// masked; for example, a text tag 12 holding ab and a secret tag 13 give "12=ab 13=***".
std::string describe(const bk::Frame& f) {
  std::string out;
  for (const bk::Field& x : f.fields) {
    if (!out.empty()) out += ' ';
    out += std::to_string(x.tag) + '=';
    if (tag::is_secret(x.tag)) {
      out += "***";
    } else if (x.type == bk::FieldType::text) {
      out += x.s;
    } else if (x.type == bk::FieldType::real) {
      char buf[40];
      // %.10g keeps ten significant digits and drops trailing zeros, so 2.5 prints as 2.5.
      std::snprintf(buf, sizeof buf, "%.10g", x.d);
      out += buf;
    } else {
      out += std::to_string(x.i);
    }
  }
  return out;
}

}  // namespace

// The shared state of one broker, which is itself the CoreSink the core delivers to; the thread
// and the public methods touch it only under lock.
struct Broker::Impl : CoreSink {
  BrokerOptions options;
  mutable plat::CriticalSection lock;
  Core core{this};
  std::vector<Listener> listeners;
  // Connection numbers come from next_conn and are never reused, so an id saved before a call that
  // may erase entries can be checked with conns.count afterwards.
  std::map<std::int64_t, Conn> conns;  // by connection number
  std::int64_t next_conn = 1;
  std::vector<Fault> faults;
  // Every request frame received after a welcome, in arrival order, until clear_requests.
  std::vector<RequestRecord> log;
  // Counts connections ended because their byte stream could not be decoded.
  std::size_t bad_frames = 0;
  plat::Thread net;
  bool sockets_started = false;  // WSAStartup taken by start(), given back by stop()
  // The request being handled, so its answers take the fault's timing.
  std::int64_t ctx_session = 0;
  std::int32_t ctx_request = 0;
  // ctx_delay is added to every answer of the current request; ctx_pause spaces them, so the n-th
  // answer, counted by ctx_index from 0, waits n * ctx_pause more.
  std::uint32_t ctx_delay = 0, ctx_pause = 0, ctx_index = 0;

  Conn* conn_of(std::int64_t session) {
    for (auto& [id, c] : conns) {
      if (c.session == session && c.sock != plat::INVALID_SOCKET) return &c;
    }
    return nullptr;
  }

  void queue_bytes(Conn& c, std::string bytes, std::uint64_t due) {
    c.scheduled.emplace(due, std::move(bytes));
  }

  void deliver(std::int64_t session, const bk::Frame& frame) override {
    Conn* c = conn_of(session);
    if (!c) return;
    // Only answers to the request being handled take the fault timing; flow pushes and other
    // frames are due at once. For example, delay 100 and pause 20 make three answers due at
    // now+100, now+120 and now+140.
    std::uint64_t due = plat::tick_count64();
    if (frame.answer() && session == ctx_session && frame.request_id == ctx_request) {
      due += ctx_delay + static_cast<std::uint64_t>(ctx_pause) * ctx_index++;
    }
    std::string bytes;
    if (bk::encode_frame(frame, &bytes)) queue_bytes(*c, std::move(bytes), due);
  }

  // Closes the socket, ends the core session if one was opened, and erases the entry; any Conn
  // reference to it dangles afterwards.
  void close_conn(std::int64_t id) {
    auto it = conns.find(id);
    if (it == conns.end()) return;
    if (it->second.sock != plat::INVALID_SOCKET) plat::closesocket(it->second.sock);
    if (it->second.session) core.close_session(it->second.session);
    conns.erase(it);
  }

  // Consumes one use of a matching fault of the given type.
  const Fault* take_fault(FaultType type, std::int64_t session, bk::Kind kind) {
    // Faults are tried in the order added, and the first match wins. A count of 0 is used up and a
    // negative count never runs out; session 0 and an empty kind match anything, and not_ready
    // matches only query kinds.
    for (Fault& f : faults) {
      if (f.type != type || f.count == 0) continue;
      if (f.session != 0 && f.session != session) continue;
      if (f.kind && *f.kind != kind) continue;
      if (type == FaultType::not_ready && !bk::kind_is_query(kind)) continue;
      if (f.count > 0) --f.count;
      return &f;
    }
    return nullptr;
  }

  // Outside core.handle, ctx_delay and ctx_pause are 0, so this error answer is due at once.
  void send_error(Conn& c, const bk::Frame& req, std::int64_t id, const std::string& text) {
    bk::Frame f(req.kind, req.request_id);
    f.flags = bk::kFlagAnswer | bk::kFlagLast | bk::kFlagError;
    f.add(tag::error_id, id).add(tag::error_msg, text.empty() ? std::string(error_text(id)) : text);
    ctx_session = c.session;
    ctx_request = req.request_id;
    deliver(c.session, std::move(f));
  }

  void on_frame(std::int64_t id, Conn& c, const bk::Frame& f) {
    // Until the welcome, hello is the only frame accepted; anything else closes the connection
    // once its queued bytes are out.
    if (!c.welcomed) {
      if (f.kind != bk::Kind::hello) {
        c.close_after_flush = true;
        return;
      }
      // front was set from the listener index, so at() finds the listener that accepted this
      // connection.
      const Listener& l = listeners.at(static_cast<std::size_t>(c.front - 1));
      if (f.get_text(tag::scheme) != l.scheme) {
        bk::Frame r(bk::Kind::refused);
        r.add(tag::error_id, kErrBadRequest);
        r.add(tag::error_msg, "前置协议不符: 前置为" + l.scheme + "，请求为" + f.get_text(tag::scheme));
        // Due 0 puts the refusal ahead of any bytes scheduled later.
        queue_bytes(c, bk::encode_frame(r), 0);
        c.close_after_flush = true;
        return;
      }
      c.welcomed = true;
      // The welcome tells the client its front and session ids, plus the heartbeat and rate limits
      // it must keep.
      c.session = core.open_session(c.front);
      bk::Frame w(bk::Kind::welcome);
      w.add(tag::front_id, c.front).add(tag::session_id, c.session);
      w.add(tag::heartbeat_ms, static_cast<std::int64_t>(core.heartbeat_ms()));
      w.add(tag::max_in_flight, core.limit_in_flight());
      w.add(tag::max_queries_per_second, core.limit_queries_per_second());
      queue_bytes(c, bk::encode_frame(w), 0);
      return;
    }
    (void)id;
    if (!bk::kind_is_request(f.kind)) return;  // heartbeats and stray frames
    RequestRecord rec;
    rec.tick = plat::tick_count64();
    rec.front = c.front;
    rec.session = c.session;
    rec.kind = f.kind;
    rec.request_id = f.request_id;
    rec.fields = describe(f);
    // The request is logged before any fault is taken, so a request answered by a fault still
    // shows in requests().
    log.push_back(std::move(rec));
    // At most one of not_ready and error answers the request, with not_ready tried first; either
    // way the core never sees the request.
    if (const Fault* nr = take_fault(FaultType::not_ready, c.session, f.kind)) {
      send_error(c, f, kErrNotReady, nr->error_msg);
      return;
    }
    if (const Fault* er = take_fault(FaultType::error, c.session, f.kind)) {
      send_error(c, f, er->error_id, er->error_msg);
      return;
    }
    // delay and split may both apply, and each uses one count; they only shape the timing of the
    // core's answers, which deliver reads through the ctx fields.
    const Fault* dl = take_fault(FaultType::delay, c.session, f.kind);
    const Fault* sp = take_fault(FaultType::split, c.session, f.kind);
    ctx_session = c.session;
    ctx_request = f.request_id;
    ctx_delay = dl ? dl->delay_ms : 0;
    ctx_pause = sp ? sp->pause_ms : 0;
    ctx_index = 0;
    core.handle(c.session, f);
    // Cleared so that frames delivered later, outside this request, are not delayed.
    ctx_session = 0;
    ctx_delay = ctx_pause = 0;
  }

  // When the listener is refusing or kMaxConnections are open, the socket is still accepted and
  // then closed at once, so the client sees its connection end.
  void accept_from(std::size_t index) {
    Listener& l = listeners[index];
    plat::SOCKET s = plat::accept(l.sock, nullptr, nullptr);
    if (s == plat::INVALID_SOCKET) return;
    if (l.refuse != 0 || conns.size() >= kMaxConnections) {
      if (l.refuse > 0) --l.refuse;
      plat::closesocket(s);
      return;
    }
    std::uint32_t on = 1;
    // Non-blocking, so recv and send return would_block instead of waiting; nodelay sends small
    // frames without waiting to fill a packet.
    plat::ioctlsocket(s, plat::fionbio, &on);
    plat::setsockopt(s, plat::SockOpt::tcp_nodelay, 1);
    Conn c;
    c.sock = s;
    c.front = static_cast<std::int64_t>(index + 1);
    // Both ticks start now, so the idle close counts from the accept.
    c.last_recv = c.last_sent = plat::tick_count64();
    conns.emplace(next_conn++, std::move(c));
  }

  void read_from(std::int64_t id) {
    Conn& c = conns.at(id);
    char buf[16384];
    int got = plat::recv(c.sock, buf, sizeof buf, 0);
    // 0 means the peer closed and a negative result other than would_block is an error; both end
    // the connection.
    if (got <= 0) {
      if (got < 0 && plat::WSAGetLastError() == plat::wsa::would_block) return;
      close_conn(id);
      return;
    }
    c.last_recv = plat::tick_count64();
    if (c.reader.feed(buf, static_cast<std::size_t>(got)) == bk::DecodeStatus::bad) {
      // The stream cannot be resynchronised: the connection ends.
      ++bad_frames;
      close_conn(id);
      return;
    }
    while (std::optional<bk::Frame> f = c.reader.next()) {
      on_frame(id, c, *f);
      // c refers into conns, so reading stops if the connection was erased while a frame was
      // handled.
      if (!conns.count(id)) return;
    }
  }

  void flush(std::int64_t id, std::uint64_t now) {
    Conn& c = conns.at(id);
    // scheduled is ordered by due tick and keeps insertion order among equal ticks, so bytes leave
    // in queue order unless a delay moved some later.
    while (!c.scheduled.empty() && c.scheduled.begin()->first <= now) {
      c.out += c.scheduled.begin()->second;
      c.scheduled.erase(c.scheduled.begin());
    }
    // A heartbeat goes out only when nothing else waits to be sent and heartbeat_ms has passed
    // since any byte was sent.
    if (c.welcomed && !c.silent && c.out.empty() && now - c.last_sent >= core.heartbeat_ms()) {
      c.out = bk::encode_frame(bk::Frame(bk::Kind::heartbeat));
    }
    // A partial send leaves the rest in out for the next round.
    while (!c.out.empty()) {
      int n = plat::send(c.sock, c.out.data(), static_cast<int>(c.out.size()), 0);
      if (n <= 0) {
        if (n < 0 && plat::WSAGetLastError() == plat::wsa::would_block) break;
        close_conn(id);
        return;
      }
      c.out.erase(0, static_cast<std::size_t>(n));
      c.last_sent = now;
    }
    // The close also waits for scheduled bytes, so a refused or session_end frame goes out first.
    if (c.close_after_flush && c.out.empty() && c.scheduled.empty()) {
      close_conn(id);
      return;
    }
    // For example, with idle_close_ms 3000, 3001 ms without bytes from the client closes the
    // connection; 0 turns this check off.
    if (!c.stalled && options.idle_close_ms > 0 && now - c.last_recv > options.idle_close_ms) {
      close_conn(id);
    }
  }

  // Waits up to kPollMs for one of `reading` to be readable or one of
  // `writing` writable, fd_setsize of each at a time (the first group waits,
  // the others are polled); the readable ones into *readable, sorted.
  static void wait_sockets(const std::vector<plat::SOCKET>& reading, const std::vector<plat::SOCKET>& writing,
                           std::vector<plat::SOCKET>* readable) {
    // For example, if fd_setsize were 64, 130 reading sockets would make (130 + 63) / 64 = 3
    // groups: the first select waits up to kPollMs and the other two return at once. With no
    // sockets there are no groups and no wait.
    readable->clear();
    const std::size_t groups =
        (std::max(reading.size(), writing.size()) + plat::fd_setsize - 1) / plat::fd_setsize;
    for (std::size_t g = 0; g < groups; ++g) {
      plat::fd_set r, w;
      plat::fd_zero(&r);
      plat::fd_zero(&w);
      for (std::size_t i = g * plat::fd_setsize; i < reading.size() && i < (g + 1) * plat::fd_setsize; ++i)
        plat::fd_add(reading[i], &r);
      for (std::size_t i = g * plat::fd_setsize; i < writing.size() && i < (g + 1) * plat::fd_setsize; ++i)
        plat::fd_add(writing[i], &w);
      const plat::timeval tv{0, g == 0 ? static_cast<std::int32_t>(kPollMs * 1000) : 0};
      if (plat::select(0, &r, &w, nullptr, &tv) > 0)
        for (std::uint32_t i = 0; i < r.fd_count; ++i) readable->push_back(r.fd_array[i]);
    }
    // Sorted so that run can test membership with binary_search.
    std::sort(readable->begin(), readable->end());
  }

  // Each round snapshots the sockets under the lock and waits without it, so public methods are
  // not held up during select; it then takes the lock again to accept, read and flush.
  std::uint32_t run(const plat::StopToken& token) {
    std::vector<plat::SOCKET> reading, writing, readable;
    auto ready = [&](plat::SOCKET sock) { return std::binary_search(readable.begin(), readable.end(), sock); };
    while (!token.stop_requested()) {
      reading.clear();
      writing.clear();
      {
        plat::CriticalSectionLock hold(lock);
        for (const Listener& l : listeners) reading.push_back(l.sock);
        for (const auto& [id, c] : conns) {
          if (!c.stalled) reading.push_back(c.sock);
          // Only connections with unsent bytes are watched for writing, so scheduled bytes that
          // are not yet due do not wake the wait.
          if (!c.out.empty()) writing.push_back(c.sock);
        }
      }
      wait_sockets(reading, writing, &readable);
      plat::CriticalSectionLock hold(lock);
      if (!readable.empty()) {
        // Listeners come first; a connection accepted now was not in this round's wait, so its
        // reads start next round.
        for (std::size_t i = 0; i < listeners.size(); ++i) {
          if (ready(listeners[i].sock)) accept_from(i);
        }
        // The ids are copied first because read_from can erase entries of conns.
        std::vector<std::int64_t> ids;
        for (const auto& [id, c] : conns) {
          if (ready(c.sock) && !c.stalled) ids.push_back(id);
        }
        for (std::int64_t id : ids) {
          if (conns.count(id)) read_from(id);
        }
      }
      // Every connection is flushed each round, readable or not, so due answers and heartbeats are
      // not held back by a quiet client.
      const std::uint64_t now = plat::tick_count64();
      std::vector<std::int64_t> ids;
      for (const auto& [id, c] : conns) ids.push_back(id);
      for (std::int64_t id : ids) {
        if (conns.count(id)) flush(id, now);
      }
    }
    return 0;
  }

  void close_all() {
    std::vector<std::int64_t> ids;
    for (const auto& [id, c] : conns) ids.push_back(id);
    for (std::int64_t id : ids) close_conn(id);
  }
};

Broker::Broker(BrokerOptions options) : impl_(std::make_shared<Impl>()) {
  impl_->options = std::move(options);
}

Broker::~Broker() { stop(); }

// Returns true without change if the thread already runs; otherwise it loads the scenario, opens
// one listener per front on consecutive ports from first_port (or system-chosen ports when it is
// 0), and starts the thread.
bool Broker::start(std::string* error) {
  Impl& m = *impl_;
  if (m.net.joinable()) return true;
  std::string why;
  if (!m.sockets_started) m.sockets_started = plat::WSAStartup(0x0202) == 0;
  {
    plat::CriticalSectionLock hold(m.lock);
    // An empty scenario text means the core's default scenario.
    const std::string text = m.options.scenario.empty() ? Core::default_scenario() : m.options.scenario;
    if (!m.core.load_scenario(text, &why)) {
      if (error) *error = "scenario: " + why;
      return false;
    }
    std::vector<plat::AddrInfo> addrs;
    plat::AddrHints hints;
    hints.flags = plat::ai_numerichost;
    hints.socktype = plat::sock_stream;
    std::uint16_t port = m.options.first_port;
    // Each front listens on the next port: the last must be a port too.
    if (port != 0 && port + m.core.fronts().size() - 1 > 65535) {
      // For example, first_port 65534 with 3 fronts would need port 65536, so start fails before
      // any socket is opened.
      if (error) {
        *error = "the " + std::to_string(m.core.fronts().size()) + " fronts need the ports from " +
                 std::to_string(port) + " on, beyond 65535";
      }
      return false;
    }
    for (const Core::FrontSetting& front_setting : m.core.fronts()) {
      addrs.clear();
      // The numeric-host hint means the bind address must be a numeric address, with no name
      // lookup.
      if (plat::getaddrinfo(m.options.bind_address.c_str(), port, &hints, &addrs) != 0 ||
          addrs.empty()) {
        why = "bad bind address " + m.options.bind_address;
        // break leaves listeners short of the fronts, which the count check below turns into a
        // failure.
        break;
      }
      const plat::AddrInfo& ai = addrs.front();
      Listener l;
      l.scheme = front_setting.scheme;
      l.sock = plat::socket(ai.family, plat::sock_stream, 0);
      // A broker restarted on its ports listens at once, beside its old connections' TIME_WAIT.
      if (l.sock == plat::INVALID_SOCKET || plat::allow_listen_rebind(l.sock) != 0 ||
          plat::bind(l.sock, reinterpret_cast<const plat::sockaddr*>(&ai.addr), ai.addrlen) != 0 ||
          plat::listen(l.sock, 64) != 0) {
        // The error is taken before closesocket, which sets its own.
        why = "cannot listen on " + m.options.bind_address + ":" + std::to_string(port) + ": " +
              plat::socket_error_text(plat::WSAGetLastError());
        if (l.sock != plat::INVALID_SOCKET) plat::closesocket(l.sock);
        break;
      }
      plat::sockaddr_storage bound{};
      int len = sizeof bound;
      // The bound port is read back, which is the only way to learn it when port is 0.
      plat::getsockname(l.sock, reinterpret_cast<plat::sockaddr*>(&bound), &len);
      l.port = plat::ntohs(reinterpret_cast<plat::sockaddr_in*>(&bound)->sin_port);
      std::uint32_t on = 1;
      plat::ioctlsocket(l.sock, plat::fionbio, &on);
      m.listeners.push_back(l);
      if (port != 0) ++port;
    }
    // One failed front closes the listeners already opened, so either all fronts listen or none
    // do.
    if (m.listeners.size() != m.core.fronts().size()) {
      for (Listener& l : m.listeners) plat::closesocket(l.sock);
      m.listeners.clear();
      if (error) *error = why;
      return false;
    }
  }
  // The thread holds its own shared_ptr, so the Impl stays alive while run executes, whatever
  // happens to the Broker.
  std::shared_ptr<Impl> keep = impl_;
  if (!m.net.start("broker_net", [keep](const plat::StopToken& t) { return keep->run(t); })) {
    if (error) *error = "cannot start the broker thread";
    return false;
  }
  return true;
}

// The thread is stopped before the lock is taken, so run no longer touches the sockets closed
// here; a second call finds nothing left to close.
void Broker::stop() {
  Impl& m = *impl_;
  if (m.net.joinable()) m.net.stop(5000);
  plat::CriticalSectionLock hold(m.lock);
  m.close_all();
  for (Listener& l : m.listeners) plat::closesocket(l.sock);
  m.listeners.clear();
  if (m.sockets_started) {
    plat::WSACleanup();
    m.sockets_started = false;
  }
}

std::vector<std::string> Broker::front_addresses() const {
  plat::CriticalSectionLock hold(impl_->lock);
  std::vector<std::string> out;
  // A ':' in the bind address marks an IPv6 literal, which a URL needs in brackets; for example,
  // ::1 gives [::1]:port.
  const bool v6 = impl_->options.bind_address.find(':') != std::string::npos;
  for (const Listener& l : impl_->listeners) {
    out.push_back(l.scheme + "://" + (v6 ? "[" + impl_->options.bind_address + "]"
                                         : impl_->options.bind_address) +
                  ":" + std::to_string(l.port));
  }
  return out;
}

std::uint16_t Broker::port(std::size_t front_index) const {
  plat::CriticalSectionLock hold(impl_->lock);
  // 0 for an index beyond the listeners, as before start.
  return front_index < impl_->listeners.size() ? impl_->listeners[front_index].port : 0;
}

bool Broker::load_scenario(const std::string& text, std::string* error) {
  plat::CriticalSectionLock hold(impl_->lock);
  // Existing connections belong to sessions of the old scenario, so all are closed before the new
  // one loads.
  impl_->close_all();
  return impl_->core.load_scenario(text, error);
}

void Broker::with_core(const std::function<void(Core&)>& f) {
  plat::CriticalSectionLock hold(impl_->lock);
  // f runs under the lock, so the network thread waits until it returns.
  f(impl_->core);
}

void Broker::add_fault(const Fault& fault) {
  plat::CriticalSectionLock hold(impl_->lock);
  impl_->faults.push_back(fault);
}

void Broker::clear_faults() {
  plat::CriticalSectionLock hold(impl_->lock);
  impl_->faults.clear();
}

// front 0 means every front; count works as in Listener::refuse and replaces any count left.
void Broker::refuse_connections(std::int64_t front, int count) {
  plat::CriticalSectionLock hold(impl_->lock);
  for (std::size_t i = 0; i < impl_->listeners.size(); ++i) {
    if (front == 0 || front == static_cast<std::int64_t>(i + 1)) impl_->listeners[i].refuse = count;
  }
}

void Broker::set_silent(std::int64_t session, bool silent) {
  plat::CriticalSectionLock hold(impl_->lock);
  if (Conn* c = impl_->conn_of(session)) c->silent = silent;
}

// A stalled connection is neither read nor idle-closed until stall_reads(session, false).
void Broker::stall_reads(std::int64_t session, bool stalled) {
  plat::CriticalSectionLock hold(impl_->lock);
  if (Conn* c = impl_->conn_of(session)) c->stalled = stalled;
}

bool Broker::drop(std::int64_t session) {
  plat::CriticalSectionLock hold(impl_->lock);
  for (auto& [id, c] : impl_->conns) {
    if (c.session == session) {
      // Closes at once, without sending queued bytes.
      impl_->close_conn(id);
      return true;
    }
  }
  return false;
}

bool Broker::garble(std::int64_t session) {
  plat::CriticalSectionLock hold(impl_->lock);
  // The bytes are due at once, ahead of answers scheduled later, so the client's decoder meets
  // them next.
  Conn* c = impl_->conn_of(session);
  if (!c) return false;
  // A header whose magic is wrong: no decoder may take it for a frame.
  impl_->queue_bytes(*c, std::string("\x18\x00\x00\x00GARBLED-BYTES-ON-WIRE", 25), 0);
  return true;
}

bool Broker::end_session(std::int64_t session, const std::string& why) {
  plat::CriticalSectionLock hold(impl_->lock);
  Conn* c = impl_->conn_of(session);
  if (!c) return false;
  bk::Frame f(bk::Kind::session_end);
  f.add(tag::error_msg, why);
  impl_->queue_bytes(*c, bk::encode_frame(f), 0);
  // The connection closes only after session_end and any scheduled bytes have been sent.
  c->close_after_flush = true;
  return true;
}

bool Broker::refuse_sends(std::int64_t session, int n, int code) {
  plat::CriticalSectionLock hold(impl_->lock);
  Conn* c = impl_->conn_of(session);
  if (!c) return false;
  bk::Frame f(bk::Kind::throttle);
  f.add(tag::refuse_count, n).add(tag::refuse_code, code);
  // Due at once; the connection stays open.
  impl_->queue_bytes(*c, bk::encode_frame(f), 0);
  return true;
}

std::vector<RequestRecord> Broker::requests() const {
  plat::CriticalSectionLock hold(impl_->lock);
  // Returns a copy, so the caller can read it while the thread keeps logging.
  return impl_->log;
}

void Broker::clear_requests() {
  plat::CriticalSectionLock hold(impl_->lock);
  impl_->log.clear();
}

std::vector<std::int64_t> Broker::sessions() const {
  plat::CriticalSectionLock hold(impl_->lock);
  std::vector<std::int64_t> out;
  for (const auto& [id, c] : impl_->conns) {
    // Connections not yet welcomed have no session and are left out.
    if (c.welcomed) out.push_back(c.session);
  }
  return out;
}

std::int64_t Broker::front_of(std::int64_t session) const {
  plat::CriticalSectionLock hold(impl_->lock);
  for (const auto& [id, c] : impl_->conns) {
    if (c.session == session) return c.front;
  }
  // 0 when no connection has this session.
  return 0;
}

std::size_t Broker::bad_frames() const {
  plat::CriticalSectionLock hold(impl_->lock);
  return impl_->bad_frames;
}

}  // namespace yz::sim::broker
