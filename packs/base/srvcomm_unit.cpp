/*
 * A TCP server that moves framed packets between links and the application. MSrvCommUnit owns the
 * listening sockets and a set of sub-units, each serving up to kSlots links with its own receive
 * and send threads. The accept thread hands each new socket to a sub-unit in turn, binds that
 * slot's groups and posts an opened message. The receive thread assembles bytes per slot into
 * whole checked packets and queues them. The application polls GetEvents and Recv, and Send fills
 * a per-slot ring that the send thread flushes. Locks go table first, then the slot's groups. A
 * link id packs the sub-unit index with slot × 1000 + serial.
 */
#include "yz/base/srvcomm_unit.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "yz/base/crc16.h"
#include "yz/base/msocket.h"

namespace plat = yz::plat;
using namespace yz::base;

namespace {

// Pause used when there is nothing to wait on, or a select fails or times out.
constexpr std::uint32_t kPollMs = 50;
// Selects return at least every 2 s, so each loop rechecks the stop flag.
constexpr std::int32_t kSelectSeconds = 2;
// PostMessage tries up to 101 times with a 50 ms pause between tries, about 5 s in all.
constexpr int kPostRetries = 100;
constexpr std::uint16_t kSlots = kSrvCommLinksPerSubUnit;

// Shutting a socket down before closing it makes the peer see the close at
// once, and wakes a select of the unit's own threads that still waits on it
// (the OS keeps a socket alive for a waiter after it was closed).
void Hangup(plat::SOCKET s) noexcept {
  plat::shutdown(s, plat::sd_both);
  plat::closesocket(s);
}

// Listening ids carry 0xFFFF in the high half. For example, entry 2 gets 0xFFFF0002, which is
// negative as an int32, so Locate never takes it for a link.
bool IsListenId(std::int32_t id) noexcept { return (static_cast<std::uint32_t>(id) & 0xFFFF0000u) == 0xFFFF0000u; }

// One direction of the process-wide traffic statistics.
struct Traffic {
  // Keeps whole mebibytes plus a remainder below 2^20, so totals past 4 GiB still fit.
  MCriticalSection lock;
  std::uint32_t mebibytes = 0;
  std::uint32_t remainder = 0;
  // Totals at the start of the current measuring window, which since times.
  std::uint32_t snap_mebibytes = 0;
  std::uint32_t snap_remainder = 0;
  MCounter since;

  std::uint64_t Total() const noexcept { return (std::uint64_t{mebibytes} << 20) + remainder; }
  std::uint64_t Snapshot() const noexcept { return (std::uint64_t{snap_mebibytes} << 20) + snap_remainder; }
  void Renew() noexcept {
    snap_mebibytes = mebibytes;
    snap_remainder = remainder;
    since.Start();
  }
  void Reset() {
    MLocalSection hold(lock);
    mebibytes = remainder = 0;
    Renew();
  }
  void Add(std::uint32_t bytes) {
    MLocalSection hold(lock);
    remainder += bytes;
    // For example, a remainder of 0xFFFFF plus 2 bytes is 0x100001. That carries 1 into mebibytes
    // and leaves 1.
    if (remainder > 0xFFFFF) {
      mebibytes += remainder >> 20;
      remainder &= 0xFFFFF;
    }
    // Windows are renewed after 10 s, so the rate follows recent traffic.
    if (since.Elapsed() > 10000) Renew();
  }
  float Value() {
    MLocalSection hold(lock);
    return static_cast<float>(mebibytes) * 1048576.0f + static_cast<float>(remainder);
  }
  // The smoothed rate in bits per second; all sums in 64 bits, since bytes
  // times 8000 passes 32 bits after half a megabyte.
  std::uint32_t Rate(std::uint32_t& previous) {
    MLocalSection hold(lock);
    // Bits × 1000 sent in the window, so dividing by milliseconds gives bits per second. For
    // example, 1000 bytes in 500 ms give 8,000,000 / 501 ≈ 15968.
    const std::uint64_t x = (Total() - Snapshot()) * 8000u;
    const std::uint64_t t = since.Elapsed();
    std::uint64_t rate;
    // In a window younger than 5 s, the last rate is weighted as if it held for 10 s. For example,
    // previous 10000, 1000 bytes and t 1000 give (8,000,000 + 100,000,000) / 11000 ≈ 9818.
    if (t < 5000 && previous != 0) {
      rate = (x + std::uint64_t{previous} * 10000u) / (t + 10000u);
    } else {
      // The +1 keeps a brand-new window from dividing by zero.
      rate = x / (t + 1);
    }
    if (t > 10000) Renew();
    // Clamped to 32 bits and kept as the base of the next blend.
    previous = rate > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(rate);
    return previous;
  }
};

// Made on first use and never destroyed, so they outlive any unit with static storage.
Traffic& Received() {
  static Traffic* t = new Traffic;
  return *t;
}
Traffic& Sent() {
  static Traffic* t = new Traffic;
  return *t;
}

// Zeroed first, so fields not set here read as 0. An opened message always carries user value 0.
void FillMessage(tagSrvCommLinkMsg& m, std::uint8_t kind, const tagSrvCommLink& link, std::uint8_t reason) {
  std::memset(&m, 0, sizeof m);
  m.kind = kind;
  m.link_id = link.link_id;
  m.listen_id = link.listen_id;
  std::memcpy(m.peer_address, link.peer_address, sizeof m.peer_address);
  m.peer_port = link.peer_port;
  m.user_value = kind == kSrvCommLinkOpened ? 0 : link.user_value;
  m.reason = reason;
}

}  // namespace

YZ_IMPLEMENT_RUNTIME_CLASS(MSrvCommAcceptQueue, MObject)
YZ_IMPLEMENT_RUNTIME_CLASS(MSrvCommLinkQueue, MObject)
YZ_IMPLEMENT_RUNTIME_CLASS(MSrvCommRecvGroup, MObject)
YZ_IMPLEMENT_RUNTIME_CLASS(MSrvCommRecvQueue, MObject)
YZ_IMPLEMENT_RUNTIME_CLASS(MSrvCommRecvTable, MObject)
YZ_IMPLEMENT_RUNTIME_CLASS(MSrvCommSendGroup, MObject)
YZ_IMPLEMENT_RUNTIME_CLASS(MSrvCommSendQueue, MObject)
YZ_IMPLEMENT_RUNTIME_CLASS(MSrvCommSubUnit, MObject)
YZ_IMPLEMENT_RUNTIME_CLASS(MSrvCommUnit, MObject)

// ---- parts ------------------------------------------------------------------

MSrvCommAcceptQueue::~MSrvCommAcceptQueue() { Clear(); }

// A count of 0 succeeds with no entries, and Listen then binds nothing.
int MSrvCommAcceptQueue::Init(std::uint16_t count) noexcept {
  Clear();
  MLocalSection hold(lock_);
  if (count == 0) return 1;
  entries_.reset(new (std::nothrow) Entry[count]);
  if (!entries_) return MErrorCode::kSrvCommNoMemory;
  count_ = count;
  return 1;
}

// Closes every listening socket still held before the entries go.
void MSrvCommAcceptQueue::Clear() noexcept {
  MLocalSection hold(lock_);
  for (std::uint16_t i = 0; i < count_; ++i) {
    if (entries_[i].id != -1) Hangup(entries_[i].socket);
  }
  entries_.reset();
  count_ = 0;
}

MSrvCommLinkQueue::~MSrvCommLinkQueue() = default;

// Every link starts free, and the pool holds slot numbers 0..kSlots-1.
int MSrvCommLinkQueue::Init(MSrvCommSubUnit* owner) noexcept {
  MLocalSection hold(lock_);
  owner_ = owner;
  for (auto& link : links_) link = tagSrvCommLink{};
  open_ = 0;
  return pool_.Init(kSlots) == 1 ? 1 : MErrorCode::kSrvCommNoMemory;
}

MSrvCommRecvGroup::~MSrvCommRecvGroup() = default;

// Each slot's ring holds whole packets, header included, for the application to take.
int MSrvCommRecvGroup::Init() noexcept {
  MLocalSection hold(lock_);
  link_id_ = -1;
  packets_ = 0;
  return ring_.Init(kSrvCommRecvRingSize) == 1 ? 1 : MErrorCode::kSrvCommNoMemory;
}

MSrvCommRecvQueue::~MSrvCommRecvQueue() = default;

int MSrvCommRecvQueue::Init() noexcept {
  for (auto& g : groups_) {
    const int r = g.Init();
    if (r != 1) return r;
  }
  return messages_.Init(kSlots) == 1 ? 1 : MErrorCode::kSrvCommNoMemory;
}

MSrvCommRecvTable::~MSrvCommRecvTable() = default;

int MSrvCommRecvTable::Init(MSrvCommSubUnit* owner) noexcept {
  MLocalSection hold(lock_);
  owner_ = owner;
  entries_.reset(new (std::nothrow) Entry[kSlots]);
  return entries_ ? 1 : MErrorCode::kSrvCommNoMemory;
}

MSrvCommSendGroup::~MSrvCommSendGroup() = default;

// Unbind resets the indices and link before the ring exists, so the group starts empty and
// unbound.
int MSrvCommSendGroup::Init(MSrvCommSendQueue* owner) noexcept {
  MLocalSection hold(lock_);
  owner_ = owner;
  Unbind();
  ring_.reset(new (std::nothrow) std::uint8_t[kSrvCommSendRingSize]);
  return ring_ ? 1 : MErrorCode::kSrvCommNoMemory;
}

void MSrvCommSendGroup::Unbind() noexcept {
  read_ = write_ = 0;
  link_id_ = -1;
  socket_ = plat::INVALID_SOCKET;
  closing_ = false;
}

std::int32_t MSrvCommSendGroup::Pending() const noexcept {
  // For example, with ring size R, read 10 and write 4: (4 - 10 + R) % R = R - 6 bytes wait,
  // wrapped past the end.
  return (write_ - read_ + kSrvCommSendRingSize) % kSrvCommSendRingSize;
}

MSrvCommSendQueue::~MSrvCommSendQueue() = default;

int MSrvCommSendQueue::Init(MSrvCommSubUnit* owner) noexcept {
  owner_ = owner;
  for (auto& g : groups_) {
    const int r = g.Init(this);
    if (r != 1) return r;
  }
  return 1;
}

// ---- sub-unit -----------------------------------------------------------------

MSrvCommSubUnit::~MSrvCommSubUnit() {
  // The threads are stopped before Shutdown, so they no longer touch links that are being torn
  // down.
  send_thread_.Stop(MThread::kDefaultStopMs);
  recv_thread_.Stop(MThread::kDefaultStopMs);
  Shutdown();
}

int MSrvCommSubUnit::Init(MSrvCommUnit* unit, std::uint16_t index) noexcept {
  unit_ = unit;
  index_ = index;
  int r = links_.Init(this);
  if (r == 1) r = recv_queue_.Init();
  if (r == 1) r = recv_table_.Init(this);
  if (r == 1) r = send_queue_.Init(this);
  // A wake socket that cannot be made does not fail Init. The receive loop then notices new links
  // only when its select times out.
  if (r == 1) OpenWake();
  return r;
}

void MSrvCommSubUnit::OpenWake() noexcept {
  CloseWake();
  // A loopback UDP socket that can interrupt the receive thread's select when something is sent to
  // it.
  const plat::SOCKET s = plat::socket(plat::af_inet, plat::sock_dgram, plat::ipproto_udp);
  if (s == plat::INVALID_SOCKET) return;
  plat::sockaddr_in self{};
  self.sin_family = plat::af_inet;
  // Port 0 lets the OS choose, and getsockname reads the chosen port back before the socket
  // connects to itself.
  self.sin_addr.s_addr = plat::htonl(plat::inaddr_loopback);
  int len = sizeof self;
  // Connected to itself, so the OS drops datagrams from anyone else.
  if (plat::bind(s, reinterpret_cast<const plat::sockaddr*>(&self), sizeof self) != 0 ||
      plat::getsockname(s, reinterpret_cast<plat::sockaddr*>(&self), &len) != 0 ||
      plat::connect(s, reinterpret_cast<const plat::sockaddr*>(&self), sizeof self) != 0 ||
      MSocket::SetNonBlocking(s) != 1) {
    plat::closesocket(s);
    return;
  }
  wake_ = s;
}

void MSrvCommSubUnit::CloseWake() noexcept {
  if (wake_ == plat::INVALID_SOCKET) return;
  plat::closesocket(wake_);
  wake_ = plat::INVALID_SOCKET;
}

void MSrvCommSubUnit::Wake() noexcept {
  // A full socket buffer means a wake-up is already pending.
  if (wake_ != plat::INVALID_SOCKET) plat::send(wake_, "w", 1, 0);
}

void MSrvCommSubUnit::DrainWake() noexcept {
  char scratch[64];
  // The socket does not block, so the loop ends as soon as nothing is left.
  while (plat::recv(wake_, scratch, sizeof scratch, 0) > 0) {
  }
}

int MSrvCommSubUnit::StartThreads() noexcept {
  char name[32];
  std::snprintf(name, sizeof name, "通讯单元接收线程[%d]", index_);
  // If the send thread then fails to start, the receive thread keeps running until the unit's Stop
  // ends it.
  int r = recv_thread_.Start(name, &RecvProc, this);
  if (r != 1) return r;
  std::snprintf(name, sizeof name, "通讯单元发送线程[%d]", index_);
  return send_thread_.Start(name, &SendProc, this);
}

void MSrvCommSubUnit::Shutdown() noexcept {
  // The wake socket goes first, so a Wake racing with this finds it invalid.
  CloseWake();
  MLocalSection hold(links_.lock_);
  for (std::uint16_t slot = 0; slot < kSlots; ++slot) {
    tagSrvCommLink& link = links_.links_[slot];
    if (link.link_id == -1) continue;
    // Each open link is hung up and its slot returned to the pool.
    Hangup(link.socket);
    link.link_id = -1;
    link.socket = plat::INVALID_SOCKET;
    links_.pool_.Put(slot);
  }
  links_.open_ = 0;
  for (auto& g : send_queue_.groups_) {
    MLocalSection g_hold(g.lock_);
    g.Unbind();
  }
  {
    MLocalSection t_hold(recv_table_.lock_);
    // entries_ is null when Init failed before the table was made.
    if (recv_table_.entries_) {
      for (std::uint16_t i = 0; i < kSlots; ++i) {
        recv_table_.entries_[i].link_id = -1;
        recv_table_.entries_[i].fill = 0;
      }
    }
  }
  for (auto& g : recv_queue_.groups_) {
    MLocalSection g_hold(g.lock_);
    g.link_id_ = -1;
    g.packets_ = 0;
    g.ring_.Reset();
  }
}

std::uint32_t MSrvCommSubUnit::RecvProc(void* self) {
  static_cast<MSrvCommSubUnit*>(self)->RecvLoop();
  return 0;
}

std::uint32_t MSrvCommSubUnit::SendProc(void* self) {
  static_cast<MSrvCommSubUnit*>(self)->SendLoop();
  return 0;
}

void MSrvCommSubUnit::CheckIdle() {
  // Ids are gathered under the lock and closed after it is released. CloseLink takes this lock
  // itself and may sleep while it posts.
  std::int32_t idle[kSlots];
  int count = 0;
  {
    MLocalSection hold(links_.lock_);
    for (const auto& link : links_.links_) {
      // A link counts as idle only when neither direction moved for kSrvCommIdleMs.
      if (link.link_id != -1 && link.last_receive.Elapsed() >= kSrvCommIdleMs &&
          link.last_send.Elapsed() >= kSrvCommIdleMs) {
        idle[count++] = link.link_id;
      }
    }
  }
  for (int i = 0; i < count; ++i) unit_->CloseLink(idle[i], kSrvCommClosedIdle);
}

void MSrvCommSubUnit::RecvLoop() {
  MCounter idle_check;
  idle_check.Start();
  while (!unit_->IsStopping()) {
    recv_thread_.Heartbeat();
    try {
      // Checked once per kSrvCommIdleMs, so a link can sit idle up to about twice that before it
      // is closed.
      if (idle_check.Elapsed() >= kSrvCommIdleMs) {
        CheckIdle();
        idle_check.Start();
      }
      std::int32_t ids[kSlots];
      std::uint16_t slots[kSlots];
      plat::SOCKET sockets[kSlots];
      // Links are copied out under the lock and the select runs without it, so ReceiveOn has to
      // check each id again.
      int count = 0;
      plat::fd_set readable;
      plat::fd_zero(&readable);
      {
        MLocalSection hold(links_.lock_);
        for (std::uint16_t slot = 0; slot < kSlots; ++slot) {
          const tagSrvCommLink& link = links_.links_[slot];
          if (link.link_id == -1) continue;
          ids[count] = link.link_id;
          slots[count] = slot;
          sockets[count] = link.socket;
          plat::fd_add(link.socket, &readable);
          ++count;
        }
      }
      // With no links the wake socket is not waited on. The loop just pauses.
      if (count == 0) {
        MThread::Sleep(kPollMs);
        continue;
      }
      // A full set leaves no room, and no link can join a full sub-unit.
      const bool wake = wake_ != plat::INVALID_SOCKET && plat::fd_add(wake_, &readable);
      const plat::timeval tv{kSelectSeconds, 0};
      // A time-out or an error both lead to a short pause and a fresh pass.
      if (plat::select(0, &readable, nullptr, nullptr, &tv) <= 0) {
        MThread::Sleep(kPollMs);
        continue;
      }
      // Drained so that a pending wake-up does not keep the next select ready at once.
      if (wake && plat::fd_isset(wake_, &readable)) DrainWake();
      for (int i = 0; i < count; ++i) {
        if (plat::fd_isset(sockets[i], &readable)) ReceiveOn(ids[i], slots[i]);
      }
    } catch (...) {
      // One bad iteration must not end the thread; the loop goes on.
    }
  }
}

void MSrvCommSubUnit::ReceiveOn(std::int32_t id, std::uint16_t slot) {
  // -1 keeps the link open. Any other value is the close reason passed to CloseLink.
  int reason = -1;
  {
    MLocalSection hold(links_.lock_);
    tagSrvCommLink& link = links_.links_[slot];
    // The link may have been closed since the select and its socket number
    // handed to someone else: read only for the link that owns it now.
    if (link.link_id != id) return;
    // Table lock and then recv table lock, the same order CloseLink and accept use.
    MLocalSection t_hold(recv_table_.lock_);
    MSrvCommRecvTable::Entry& entry = recv_table_.entries_[slot];
    if (entry.link_id != id) {
      // Nothing to assemble into: drain what came, close on failure.
      std::uint8_t scratch[kSrvCommMaxPacket];
      const int n = plat::recv(link.socket, scratch, sizeof scratch, 0);
      if (n == 0 || (n < 0 && plat::WSAGetLastError() != plat::wsa::would_block)) reason = kSrvCommClosedRecvFailed;
    } else {
      const int n = plat::recv(link.socket, entry.buffer + entry.fill,
                               static_cast<int>(kSrvCommMaxPacket - entry.fill), 0);
      // Nothing to read after all: the link stays as it is.
      if (n < 0 && plat::WSAGetLastError() == plat::wsa::would_block) return;
      // 0 means the peer closed, and a negative value means a socket error.
      if (n <= 0) {
        reason = kSrvCommClosedRecvFailed;
      } else {
        // Traffic statistics count every byte received, packets still incomplete included.
        MSrvCommUnit::AddReceived(static_cast<std::uint32_t>(n));
        entry.fill = static_cast<std::uint16_t>(entry.fill + n);
        std::uint32_t pos = 0;
        // Takes whole packets from the front. With two whole packets and half of a third in the
        // buffer, both are queued and pos stops at the third's start. The partial one is then
        // moved to the front.
        while (entry.fill - pos >= kSrvCommHeadSize) {
          const std::uint8_t* p = entry.buffer + pos;
          const _tagSrvCommHead head = LoadSrvCommHead(p);
          // A bad magic or an oversized length closes the link, since the stream cannot find the
          // next packet start.
          if (head.magic != kSrvCommMagic || head.length > kSrvCommMaxBody) {
            reason = kSrvCommClosedBadPacket;
            break;
          }
          const std::uint32_t size = kSrvCommHeadSize + head.length;
          // An incomplete packet waits for more bytes.
          if (entry.fill - pos < size) break;
          if ((head.flags & kSrvCommCrcFlags) != 0 &&
              MCRC16::GetCRC(p + kSrvCommHeadSize, head.length, 0) != head.crc) {
            reason = kSrvCommClosedBadPacket;
            break;
          }
          MSrvCommRecvGroup& group = recv_queue_.groups_[slot];
          {
            MLocalSection g_hold(group.lock_);
            // A full group drops the packet; the link goes on.
            if (group.link_id_ == id && group.packets_ < kSrvCommRecvMaxPackets &&
                group.ring_.GetFree() >= size) {
              group.ring_.Put(p, size);
              ++group.packets_;
            }
          }
          // Also reached when the group drops the packet, so the stream stays aligned.
          pos += size;
        }
        // Only whole packets count as activity: a peer that trickles the
        // bytes of a packet it never finishes is idle and loses its slot.
        if (reason == -1 && pos != 0) {
          // memmove, because the kept tail and the buffer front may overlap.
          std::memmove(entry.buffer, entry.buffer + pos, entry.fill - pos);
          entry.fill = static_cast<std::uint16_t>(entry.fill - pos);
          link.bytes_received += pos;
          link.last_receive.Start();
        }
      }
    }
  }
  // Closed outside the locks, since CloseLink takes them itself and may sleep while posting.
  if (reason != -1) unit_->CloseLink(id, static_cast<std::uint8_t>(reason));
}

void MSrvCommSubUnit::SendLoop() {
  while (!unit_->IsStopping()) {
    send_thread_.Heartbeat();
    try {
      std::int32_t ids[kSlots];
      std::uint16_t slots[kSlots];
      plat::SOCKET sockets[kSlots];
      int count = 0;
      plat::fd_set writable;
      plat::fd_zero(&writable);
      // Each group lock is taken alone here. The table lock is not needed until SendOn.
      for (std::uint16_t slot = 0; slot < kSlots; ++slot) {
        MSrvCommSendGroup& g = send_queue_.groups_[slot];
        MLocalSection hold(g.lock_);
        if (g.link_id_ == -1 || g.socket_ == plat::INVALID_SOCKET) continue;
        // A closing group with nothing left is still selected, so SendOn can finish the close.
        if (g.Pending() == 0 && !g.closing_) continue;
        ids[count] = g.link_id_;
        slots[count] = slot;
        sockets[count] = g.socket_;
        plat::fd_add(g.socket_, &writable);
        ++count;
      }
      if (count == 0) {
        MThread::Sleep(kPollMs);
        continue;
      }
      const plat::timeval tv{kSelectSeconds, 0};
      if (plat::select(0, nullptr, &writable, nullptr, &tv) <= 0) {
        MThread::Sleep(kPollMs);
        continue;
      }
      for (int i = 0; i < count; ++i) {
        if (plat::fd_isset(sockets[i], &writable)) SendOn(ids[i], slots[i]);
      }
    } catch (...) {
      // As in the receive loop.
    }
  }
}

void MSrvCommSubUnit::SendOn(std::int32_t id, std::uint16_t slot) {
  int reason = -1;
  {
    MLocalSection hold(links_.lock_);
    tagSrvCommLink& link = links_.links_[slot];
    // The link may have been closed or its slot reused since the select.
    if (link.link_id != id) return;
    MSrvCommSendGroup& g = send_queue_.groups_[slot];
    MLocalSection g_hold(g.lock_);
    if (g.link_id_ != id) return;
    if (g.Pending() == 0) {
      // A graceful close ends only after the ring has drained.
      if (g.closing_) reason = kSrvCommClosedByApplication;
    } else {
      // Sends the contiguous part only: up to write_, or to the end of the ring when the data
      // wraps. For example, read R - 10 and write 5 send 10 bytes now and the wrapped 5 on a later
      // pass.
      const std::int32_t piece = g.read_ < g.write_ ? g.write_ - g.read_ : kSrvCommSendRingSize - g.read_;
      const int n = plat::send(link.socket, g.ring_.get() + g.read_, piece, 0);
      if (n == plat::SOCKET_ERROR) {
        if (plat::WSAGetLastError() != plat::wsa::would_block) reason = kSrvCommClosedSendFailed;
      } else if (n > 0) {
        g.read_ = (g.read_ + n) % kSrvCommSendRingSize;
        // Pieces can be longer than the statistics take in one call.
        for (std::uint32_t left = static_cast<std::uint32_t>(n); left != 0;) {
          // Fed in parts of at most 0xFFFF bytes.
          const std::uint32_t part = left > 0xFFFF ? 0xFFFF : left;
          MSrvCommUnit::AddSent(part);
          left -= part;
        }
        link.bytes_sent += static_cast<std::uint32_t>(n);
        // Only a send that moved bytes counts as send activity for the idle check.
        link.last_send.Start();
      }
    }
  }
  // Closed outside the locks, as in ReceiveOn.
  if (reason != -1) unit_->CloseLink(id, static_cast<std::uint8_t>(reason));
}

// ---- unit ---------------------------------------------------------------------

MSrvCommUnit::~MSrvCommUnit() { MSrvCommUnit::Stop(); }

// Statistics are process-wide and shared by every unit.
void MSrvCommUnit::AddReceived(std::uint32_t bytes) noexcept { Received().Add(bytes); }
void MSrvCommUnit::AddSent(std::uint32_t bytes) noexcept { Sent().Add(bytes); }

int MSrvCommUnit::Start(std::uint16_t capacity, std::uint16_t port_count) {
  // A second Start first tears down everything the first one made.
  Stop();
  Received().Reset();
  Sent().Reset();
  {
    MLocalSection hold(rate_lock_);
    previous_send_rate_ = previous_recv_rate_ = 0;
  }
  accept_rotation_ = 0;
  int r = MSocket::Startup();
  if (r != 1) {
    Stop();
    return r;
  }
  sockets_started_ = true;
  stop_.store(false, std::memory_order_release);

  // Rounds up. For example, a capacity of 2 × kSlots + 1 makes 3 sub-units, and a capacity of 0
  // makes none.
  const std::uint16_t count =
      static_cast<std::uint16_t>(capacity / kSlots + (capacity % kSlots != 0 ? 1 : 0));
  if (count != 0) {
    sub_units_.reset(new (std::nothrow) MSrvCommSubUnit[count]);
    if (!sub_units_) {
      Stop();
      return MErrorCode::kSrvCommNoMemory;
    }
  }
  // Set before the loop, so a failure's Stop reaches every sub-unit made, started or not.
  sub_unit_count_ = count;
  for (std::uint16_t i = 0; i < count; ++i) {
    r = sub_units_[i].Init(this, i);
    if (r == 1) r = sub_units_[i].StartThreads();
    if (r != 1) {
      Stop();
      return r;
    }
  }
  // The accept side comes last, so no connection arrives before the sub-units can take it.
  if (accept_queue_.Init(port_count) != 1) {
    Stop();
    return MErrorCode::kSrvCommNoMemory;
  }
  r = accept_thread_.Start("通讯单元Accept线程", &AcceptProc, this);
  if (r != 1) {
    Stop();
    return r;
  }
  return 1;
}

// Works on a unit at any stage of Start. Each step checks its counts or flags, and a second call
// finds nothing left to do.
int MSrvCommUnit::Stop() {
  // Every thread sees the flag at once, so they all wind down together and
  // the stops below wait for one poll interval, not one per thread.
  stop_.store(true, std::memory_order_release);
  // Shut the sockets down first: the threads' selects return at once
  // instead of at their next time-out.
  {
    // Only shut down here. The listening sockets are closed by Clear below.
    MLocalSection hold(accept_queue_.lock_);
    for (std::uint16_t i = 0; i < accept_queue_.count_; ++i) {
      if (accept_queue_.entries_[i].id != -1) plat::shutdown(accept_queue_.entries_[i].socket, plat::sd_both);
    }
  }
  for (std::uint16_t i = 0; i < sub_unit_count_; ++i) {
    MSrvCommLinkQueue& table = sub_units_[i].links_;
    MLocalSection hold(table.lock_);
    for (const auto& link : table.links_) {
      if (link.link_id != -1) plat::shutdown(link.socket, plat::sd_both);
    }
    // Wakes the receive select, which may be waiting on the links just shut down.
    sub_units_[i].Wake();
  }
  // The accept thread ends before the sub-units go, so AcceptOn cannot reach a destroyed one.
  accept_thread_.Stop(MThread::kDefaultStopMs);
  for (std::uint16_t i = 0; i < sub_unit_count_; ++i) {
    sub_units_[i].send_thread_.Stop(MThread::kDefaultStopMs);
    sub_units_[i].recv_thread_.Stop(MThread::kDefaultStopMs);
    sub_units_[i].Shutdown();
  }
  // Destroying the sub-units runs their destructors, which find the threads already stopped.
  sub_units_.reset();
  sub_unit_count_ = 0;
  accept_queue_.Clear();
  int result = 0;
  if (sockets_started_) {
    sockets_started_ = false;
    // Cleanup runs only after a successful Startup.
    if (plat::WSACleanup() != 0) result = -1;
  }
  return result;
}

// Binds every free entry i to ports[i], so ports needs an element for each entry. Entries already
// listening are kept and their ids are left unwritten. A failure returns at once and leaves
// earlier entries listening.
int MSrvCommUnit::Listen(const std::uint16_t* ports, std::int32_t* ids, const char* address) {
  plat::sockaddr_in addr{};
  addr.sin_family = plat::af_inet;
  if (ports == nullptr || address == nullptr || plat::inet_pton(plat::af_inet, address, &addr.sin_addr) != 1) {
    return MErrorCode::SystemError(plat::wsa::invalid_argument);
  }
  MLocalSection hold(accept_queue_.lock_);
  for (std::uint16_t i = 0; i < accept_queue_.count_; ++i) {
    MSrvCommAcceptQueue::Entry& entry = accept_queue_.entries_[i];
    if (entry.id != -1) continue;
    const plat::SOCKET s = plat::socket(plat::af_inet, plat::sock_stream, plat::ipproto_tcp);
    // The entries opened before this one stay listening.
    if (s == plat::INVALID_SOCKET) return MSocket::LastError();
    int r = MSocket::SetNonBlocking(s);
    if (r != 1) {
      plat::closesocket(s);
      return r;
    }
    addr.sin_port = plat::htons(ports[i]);
    if (plat::bind(s, reinterpret_cast<const plat::sockaddr*>(&addr), sizeof addr) == plat::SOCKET_ERROR) {
      const int error = plat::WSAGetLastError();
      std::printf("绑定SOCKET失败，ErrorCode = %d\r\n", error);
      std::fflush(stdout);
      plat::closesocket(s);
      return MErrorCode::SystemError(static_cast<std::uint32_t>(error));
    }
    // Backlog of 10 connections waiting for accept.
    if (plat::listen(s, 10) == plat::SOCKET_ERROR) {
      r = MSocket::LastError();
      plat::closesocket(s);
      return r;
    }
    plat::sockaddr_in bound{};
    int len = sizeof bound;
    std::uint16_t port = ports[i];
    // With port 0, the port the OS chose is stored. If getsockname fails, the requested port is
    // kept.
    if (plat::getsockname(s, reinterpret_cast<plat::sockaddr*>(&bound), &len) == 0) port = plat::ntohs(bound.sin_port);
    // Entry i gets the id 0xFFFF0000 + i.
    entry.id = static_cast<std::int32_t>(0xFFFF0000u + i);
    entry.socket = s;
    entry.port = port;
    if (ids != nullptr) ids[i] = entry.id;
  }
  return 1;
}

std::uint16_t MSrvCommUnit::GetListenPort(std::int32_t id) {
  MLocalSection hold(accept_queue_.lock_);
  // Any other id wraps to a large i, and the checks below reject it.
  const std::uint32_t i = static_cast<std::uint32_t>(id) - 0xFFFF0000u;
  if (!IsListenId(id) || i >= accept_queue_.count_ || accept_queue_.entries_[i].id != id) return 0;
  return accept_queue_.entries_[i].port;
}

// Splits an id into a sub-unit and a slot. The serial is not checked, so callers compare the
// slot's current link id. For example, id (2 << 16) | 3005 = 134077 gives sub-unit 2 and slot 3,
// with serial 5.
bool MSrvCommUnit::Locate(std::int32_t id, MSrvCommSubUnit** sub, std::uint16_t* slot) const noexcept {
  if (id < 0) return false;
  const std::uint32_t index = static_cast<std::uint32_t>(id) >> 16;
  const std::uint32_t low = static_cast<std::uint32_t>(id) & 0xFFFF;
  // Rejects sub-units and slots out of range. A negative id was already turned away above.
  if (index >= sub_unit_count_ || low / 1000 >= kSlots) return false;
  *sub = &sub_units_[index];
  *slot = static_cast<std::uint16_t>(low / 1000);
  return true;
}

bool MSrvCommUnit::PostMessage(MSrvCommSubUnit& sub, const tagSrvCommLinkMsg& message) {
  for (int attempt = 0;; ++attempt) {
    if (sub.recv_queue_.messages_.Put(message) == 1) return true;
    // Gives up after kPostRetries or once the unit is stopping, and the message is lost.
    if (attempt >= kPostRetries || IsStopping()) return false;
    MThread::Sleep(kPollMs);
  }
}

bool MSrvCommUnit::CloseLink(std::int32_t id, std::uint8_t reason) {
  MSrvCommSubUnit* sub;
  std::uint16_t slot;
  if (!Locate(id, &sub, &slot)) return false;
  tagSrvCommLinkMsg message;
  MSrvCommLinkQueue& table = sub->links_;
  // A unique_lock, so it can be released after the post lock is taken.
  std::unique_lock table_hold(table.lock_);
  tagSrvCommLink& link = table.links_[slot];
  // An id that is stale, already closed or reused returns false, so a link is closed and reported
  // once.
  if (link.link_id != id) return false;
  Hangup(link.socket);
  // Filled before the link is cleared, so the message keeps its address, ports and user value.
  FillMessage(message, kSrvCommLinkClosed, link, reason);
  link.link_id = -1;
  link.socket = plat::INVALID_SOCKET;
  table.pool_.Put(slot);
  // The slot returns to the pool, and the open count drops.
  --table.open_;
  // The groups are unbound before the slot can be taken again (accepts need
  // this lock too), and only while they still serve this id, so that a link
  // accepted into the slot afterwards keeps its own.
  {
    MSrvCommRecvGroup& g = sub->recv_queue_.groups_[slot];
    MLocalSection hold(g.lock_);
    if (g.link_id_ == id) {
      g.link_id_ = -1;
      g.packets_ = 0;
      g.ring_.Reset();
    }
  }
  {
    MSrvCommSendGroup& g = sub->send_queue_.groups_[slot];
    MLocalSection hold(g.lock_);
    if (g.link_id_ == id) g.Unbind();
  }
  {
    MLocalSection hold(sub->recv_table_.lock_);
    MSrvCommRecvTable::Entry& entry = sub->recv_table_.entries_[slot];
    if (entry.link_id == id) {
      entry.link_id = -1;
      entry.fill = 0;
    }
  }
  // The post lock is taken before the table is left, so that messages of one
  // sub-unit are posted in the order of the changes they report.
  const std::lock_guard post_hold(sub->post_lock_);
  table_hold.unlock();
  // Waits for queue room while holding the post lock, which stalls other posts of this sub-unit
  // for up to about 5 s.
  PostMessage(*sub, message);
  return true;
}

// A listening id is closed at once. An immediate close calls CloseLink. Otherwise the send group
// is marked closing: QueueOn refuses new data, and the send thread closes the link after the ring
// has drained.
int MSrvCommUnit::Close(std::int32_t id, bool immediate) {
  if (IsListenId(id)) {
    MLocalSection hold(accept_queue_.lock_);
    const std::uint32_t i = static_cast<std::uint32_t>(id) - 0xFFFF0000u;
    if (i >= accept_queue_.count_ || accept_queue_.entries_[i].id != id) return MErrorCode::kSrvCommBadLink;
    MSrvCommAcceptQueue::Entry& entry = accept_queue_.entries_[i];
    Hangup(entry.socket);
    // The entry returns to its default state, free for a later Listen.
    entry = MSrvCommAcceptQueue::Entry{};
    return 1;
  }
  if (immediate) return CloseLink(id, kSrvCommClosedByApplication) ? 1 : MErrorCode::kSrvCommBadLink;
  MSrvCommSubUnit* sub;
  std::uint16_t slot;
  if (!Locate(id, &sub, &slot)) return MErrorCode::kSrvCommBadLink;
  MLocalSection hold(sub->links_.lock_);
  if (sub->links_.links_[slot].link_id != id) return MErrorCode::kSrvCommBadLink;
  MSrvCommSendGroup& g = sub->send_queue_.groups_[slot];
  MLocalSection g_hold(g.lock_);
  if (g.link_id_ != id) return MErrorCode::kSrvCommBadLink;
  g.closing_ = true;
  return 1;
}

int MSrvCommUnit::GetLinkCount() {
  int total = 0;
  for (std::uint16_t i = 0; i < sub_unit_count_; ++i) {
    MLocalSection hold(sub_units_[i].links_.lock_);
    total += sub_units_[i].links_.open_;
  }
  return total;
}

int MSrvCommUnit::GetSubUnitCount() { return sub_unit_count_; }

// Drains up to kSlots messages into messages, then writes the id of each bound slot with queued
// packets into ready. Both arrays need room for kSlots entries.
int MSrvCommUnit::GetEvents(std::uint16_t sub_unit, tagSrvCommLinkMsg* messages, std::uint16_t* message_count,
                            std::int32_t* ready, std::uint16_t* ready_count) {
  if (sub_unit >= sub_unit_count_ || messages == nullptr || message_count == nullptr || ready == nullptr ||
      ready_count == nullptr) {
    return MErrorCode::kSrvCommBadLink;
  }
  MSrvCommSubUnit& sub = sub_units_[sub_unit];
  std::uint16_t m = 0;
  while (m < kSlots && sub.recv_queue_.messages_.Get(messages[m]) == 1) ++m;
  *message_count = m;
  std::uint16_t r = 0;
  for (auto& g : sub.recv_queue_.groups_) {
    MLocalSection hold(g.lock_);
    if (g.link_id_ != -1 && g.packets_ != 0) ready[r++] = g.link_id_;
  }
  *ready_count = r;
  // kSrvCommNoMatch when there are neither messages nor packets.
  return (m != 0 || r != 0) ? 1 : MErrorCode::kSrvCommNoMatch;
}

int MSrvCommUnit::Recv(std::int32_t id, _tagSrvCommHead* head, void* body) {
  MSrvCommSubUnit* sub;
  std::uint16_t slot;
  // Fails for an id that maps to no slot or for null buffers.
  if (!Locate(id, &sub, &slot) || head == nullptr || body == nullptr) return MErrorCode::kSrvCommBadLink;
  MSrvCommRecvGroup& g = sub->recv_queue_.groups_[slot];
  MLocalSection hold(g.lock_);
  if (g.link_id_ != id) return MErrorCode::kSrvCommBadLink;
  if (g.packets_ == 0) return MErrorCode::kSrvCommNoMatch;
  // Whole packets go in and come out under this lock, so a queued packet is
  // always complete.
  std::uint8_t raw[kSrvCommHeadSize];
  // The body comes out as it travelled, CRC-checked but not decompressed. body must hold
  // head->length bytes.
  g.ring_.Get(raw, sizeof raw);
  *head = LoadSrvCommHead(raw);
  const int n = g.ring_.Get(body, head->length);
  --g.packets_;
  return n;
}

int MSrvCommUnit::QueueOn(MSrvCommSubUnit& sub, std::uint16_t slot, std::int32_t id, const std::uint8_t* head,
                          const void* body, std::uint16_t length) {
  MSrvCommSendGroup& g = sub.send_queue_.groups_[slot];
  MLocalSection hold(g.lock_);
  if (g.link_id_ != id || g.closing_) return MErrorCode::kSrvCommBadLink;
  // One byte is always left empty. For example, ring size R, read 4 and write 10 give (4 - 10 + R
  // - 1) % R = R - 7 free.
  const std::int32_t free = (g.read_ - g.write_ + kSrvCommSendRingSize - 1) % kSrvCommSendRingSize;
  const std::int32_t size = static_cast<std::int32_t>(kSrvCommHeadSize) + length;
  // All or nothing: a packet that does not fit is refused whole.
  if (free < size) return MErrorCode::kSrvCommSendFull;
  // Copies up to the end of the ring and wraps the rest to the start, moving write_.
  auto put = [&g](const std::uint8_t* p, std::int32_t n) {
    const std::int32_t first = n < kSrvCommSendRingSize - g.write_ ? n : kSrvCommSendRingSize - g.write_;
    std::memcpy(g.ring_.get() + g.write_, p, static_cast<std::size_t>(first));
    if (n > first) std::memcpy(g.ring_.get(), p + first, static_cast<std::size_t>(n - first));
    g.write_ = (g.write_ + n) % kSrvCommSendRingSize;
  };
  put(head, static_cast<std::int32_t>(kSrvCommHeadSize));
  if (length != 0) put(static_cast<const std::uint8_t*>(body), length);
  // The number of bytes queued, header included.
  return size;
}

// The header is stored as given: no CRC or flags are set here. The last parameter is unused.
int MSrvCommUnit::Send(std::int32_t id, const _tagSrvCommHead* head, const void* body, std::uint16_t length,
                       int /*attempts*/) {
  if (head == nullptr || (length != 0 && body == nullptr)) return MErrorCode::kSrvCommBadLink;
  std::uint8_t raw[kSrvCommHeadSize];
  StoreSrvCommHead(*head, raw);
  // Broadcast queues the same packet on every bound slot of every sub-unit. QueueOn checks each id
  // again, and failures are skipped. The result is the total of bytes queued.
  if (id == kSrvCommBroadcast) {
    int total = 0;
    for (std::uint16_t i = 0; i < sub_unit_count_; ++i) {
      for (std::uint16_t slot = 0; slot < kSlots; ++slot) {
        std::int32_t link_id;
        {
          MSrvCommSendGroup& g = sub_units_[i].send_queue_.groups_[slot];
          MLocalSection hold(g.lock_);
          link_id = g.link_id_;
        }
        if (link_id == -1) continue;
        const int r = QueueOn(sub_units_[i], slot, link_id, raw, body, length);
        if (r > 0) total += r;
      }
    }
    return total;
  }
  MSrvCommSubUnit* sub;
  std::uint16_t slot;
  if (!Locate(id, &sub, &slot)) return MErrorCode::kSrvCommBadLink;
  return QueueOn(*sub, slot, id, raw, body, length);
}

int MSrvCommUnit::SetLinkData(std::int32_t id, std::int32_t value) {
  MSrvCommSubUnit* sub;
  std::uint16_t slot;
  if (!Locate(id, &sub, &slot)) return MErrorCode::kSrvCommBadLink;
  MLocalSection hold(sub->links_.lock_);
  tagSrvCommLink& link = sub->links_.links_[slot];
  if (link.link_id != id) return MErrorCode::kSrvCommBadLink;
  // This value is carried in the link's closed message.
  link.user_value = value;
  return 1;
}

int MSrvCommUnit::GetLinkData(std::int32_t id, std::int32_t* value) {
  MSrvCommSubUnit* sub;
  std::uint16_t slot;
  if (!Locate(id, &sub, &slot) || value == nullptr) return MErrorCode::kSrvCommBadLink;
  MLocalSection hold(sub->links_.lock_);
  const tagSrvCommLink& link = sub->links_.links_[slot];
  if (link.link_id != id) return MErrorCode::kSrvCommBadLink;
  *value = link.user_value;
  return 1;
}

int MSrvCommUnit::GetLinks(std::uint16_t sub_unit, tagSrvCommLink* out) {
  if (sub_unit >= sub_unit_count_ || out == nullptr) return MErrorCode::kSrvCommBadLink;
  MSrvCommLinkQueue& table = sub_units_[sub_unit].links_;
  MLocalSection hold(table.lock_);
  // Copies all kSlots entries, free ones included, which have link_id -1. out must hold kSlots.
  for (std::uint16_t i = 0; i < kSlots; ++i) out[i] = table.links_[i];
  return kSlots;
}

int MSrvCommUnit::GetLinkInfo(std::int32_t id, tagSrvCommLink* out) {
  MSrvCommSubUnit* sub;
  std::uint16_t slot;
  if (!Locate(id, &sub, &slot) || out == nullptr) return MErrorCode::kSrvCommBadLink;
  MLocalSection hold(sub->links_.lock_);
  const tagSrvCommLink& link = sub->links_.links_[slot];
  if (link.link_id != id) return MErrorCode::kSrvCommBadLink;
  *out = link;
  return 1;
}

float MSrvCommUnit::GetTotalSent() { return Sent().Value(); }
float MSrvCommUnit::GetTotalRecv() { return Received().Value(); }

// The last rate is shared with the blend in Rate, so reads are serialised.
std::uint32_t MSrvCommUnit::GetSendRate() {
  MLocalSection hold(rate_lock_);
  return Sent().Rate(previous_send_rate_);
}

std::uint32_t MSrvCommUnit::GetRecvRate() {
  MLocalSection hold(rate_lock_);
  return Received().Rate(previous_recv_rate_);
}

int MSrvCommUnit::GetQueuedPackets() {
  int total = 0;
  for (std::uint16_t i = 0; i < sub_unit_count_; ++i) {
    for (auto& g : sub_units_[i].recv_queue_.groups_) {
      MLocalSection hold(g.lock_);
      total += g.packets_;
    }
  }
  return total;
}

// Returning false makes AcceptOn close the new socket straight away.
bool MSrvCommUnit::OnAccept(const char* /*peer_address*/) { return true; }

std::uint32_t MSrvCommUnit::AcceptProc(void* self) {
  static_cast<MSrvCommUnit*>(self)->AcceptLoop();
  return 0;
}

void MSrvCommUnit::AcceptLoop() {
  while (!IsStopping()) {
    accept_thread_.Heartbeat();
    try {
      // Sized to one set, and the loop below stops there, so the set never overflows.
      std::int32_t ids[plat::fd_setsize];
      plat::SOCKET sockets[plat::fd_setsize];
      std::uint16_t ports[plat::fd_setsize];
      std::uint32_t count = 0;
      plat::fd_set readable;
      plat::fd_zero(&readable);
      {
        MLocalSection hold(accept_queue_.lock_);
        for (std::uint16_t i = 0; i < accept_queue_.count_ && count < plat::fd_setsize; ++i) {
          const MSrvCommAcceptQueue::Entry& e = accept_queue_.entries_[i];
          if (e.id == -1) continue;
          ids[count] = e.id;
          sockets[count] = e.socket;
          ports[count] = e.port;
          plat::fd_add(e.socket, &readable);
          ++count;
        }
      }
      const plat::timeval tv{kSelectSeconds, 0};
      if (count == 0 || plat::select(0, &readable, nullptr, nullptr, &tv) <= 0) {
        MThread::Sleep(kPollMs);
        continue;
      }
      for (std::uint32_t i = 0; i < count; ++i) {
        if (plat::fd_isset(sockets[i], &readable)) AcceptOn(ids[i], sockets[i], ports[i]);
      }
    } catch (...) {
      // As in the receive loop.
    }
  }
}

void MSrvCommUnit::AcceptOn(std::int32_t listen_id, plat::SOCKET listener, std::uint16_t listen_port) {
  plat::sockaddr_in peer{};
  int len = sizeof peer;
  plat::SOCKET s;
  {
    // The entry may have been closed since the select; accept only on the
    // socket that still belongs to it.
    MLocalSection hold(accept_queue_.lock_);
    // The entry may have been closed since the select, so it is checked again.
    const std::uint32_t i = static_cast<std::uint32_t>(listen_id) - 0xFFFF0000u;
    if (i >= accept_queue_.count_ || accept_queue_.entries_[i].id != listen_id ||
        accept_queue_.entries_[i].socket != listener) {
      return;
    }
    // Accepted under the lock, so Close cannot close the listener while this runs.
    s = plat::accept(listener, reinterpret_cast<plat::sockaddr*>(&peer), &len);
  }
  if (s == plat::INVALID_SOCKET) return;
  char text[plat::inet_addrstrlen] = {};
  // An address that cannot be printed becomes empty.
  if (plat::inet_ntop(plat::af_inet, &peer.sin_addr, text, sizeof text) == nullptr) text[0] = '\0';
  char address[16] = {};
  // A dotted IPv4 address is at most 15 characters.
  std::snprintf(address, sizeof address, "%.15s", text);
  // OnAccept sees the address first. Only an accepted socket is set non-blocking and placed.
  if (!OnAccept(address) || MSocket::SetNonBlocking(s) != 1 || sub_unit_count_ == 0) {
    plat::closesocket(s);
    return;
  }
  for (std::uint16_t k = 0; k < sub_unit_count_; ++k) {
    // Round robin from accept_rotation_, which moves on only when a sub-unit takes the link. For
    // example, with 3 sub-units and rotation 4, the search starts at sub-unit 1.
    MSrvCommSubUnit& sub = sub_units_[(accept_rotation_ + k) % sub_unit_count_];
    MSrvCommLinkQueue& table = sub.links_;
    std::unique_lock table_hold(table.lock_);
    if (table.open_ >= kSlots) continue;
    ++accept_rotation_;
    const int got = table.pool_.Get();
    // An empty pool ends the search, and the socket is closed below.
    if (got < 0) break;
    const std::uint16_t slot = static_cast<std::uint16_t>(got);
    tagSrvCommLink& link = table.links_[slot];
    // Uses the slot's stored serial, then stores the next one modulo 1000. A reused slot gives a
    // new id for 1000 reuses. For example, sub-unit 2, slot 3 and serial 5 give 134077.
    const std::int32_t id =
        static_cast<std::int32_t>((std::uint32_t{sub.index_} << 16) | (std::uint32_t{slot} * 1000u + link.serial));
    const std::uint16_t serial = static_cast<std::uint16_t>((link.serial + 1) % 1000);
    // Clears counters and user value left by the slot's last link.
    link = tagSrvCommLink{};
    link.link_id = id;
    link.listen_id = listen_id;
    link.socket = s;
    std::memcpy(link.peer_address, address, sizeof address);
    // Stored as sin_port gives it, in network byte order.
    link.peer_port = peer.sin_port;
    link.serial = serial;
    link.listen_port = listen_port;
    link.connected.Start();
    link.last_receive.Start();
    link.last_send.Start();
    ++table.open_;
    // Bound before the link is visible to the threads, which need this lock
    // to see it, so its first bytes are never taken for a stranger's.
    {
      MSrvCommRecvGroup& g = sub.recv_queue_.groups_[slot];
      MLocalSection hold(g.lock_);
      g.link_id_ = id;
      g.packets_ = 0;
      g.ring_.Reset();
    }
    {
      MLocalSection hold(sub.recv_table_.lock_);
      sub.recv_table_.entries_[slot].link_id = id;
      sub.recv_table_.entries_[slot].fill = 0;
    }
    {
      MSrvCommSendGroup& g = sub.send_queue_.groups_[slot];
      MLocalSection hold(g.lock_);
      // Unbind clears any ring content and closing mark left from the slot's last link.
      g.Unbind();
      g.link_id_ = id;
      g.socket_ = s;
    }
    tagSrvCommLinkMsg message;
    FillMessage(message, kSrvCommLinkOpened, link, 0);
    // Taken before the table is left, as in CloseLink, so opened and closed messages of a slot
    // keep their order.
    const std::lock_guard post_hold(sub.post_lock_);
    table_hold.unlock();
    // The receive pass may be waiting on the links it had: have it take
    // this one in now, not when its select times out.
    sub.Wake();
    PostMessage(sub, message);
    return;
  }
  // No sub-unit had room, so the connection is closed without a message.
  plat::closesocket(s);
}
