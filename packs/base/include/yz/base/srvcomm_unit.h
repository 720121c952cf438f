// MSrvCommUnit: a TCP server for dispatcher packets (srvcomm_packet.h).  It
// listens on a set of ports, accepts links up to a fixed capacity, reads and
// checks incoming packets and queues them per link, sends queued output,
// closes idle links, reports link events and keeps process-wide traffic
// statistics.  The application polls it: GetEvents for link messages and
// links with packets, Recv for a packet, Send to queue output.
//
// Work is split into sub-units of 64 links.  Each sub-unit has a link table,
// per link a 4096-byte assembly buffer, a 4150-byte receive ring and a
// 122880-byte output ring (all allocated by Start), one receive thread and
// one send thread; the unit has one accept thread.
//
// Link ids: the sub-unit index in the high 16 bits, slot x 1000 + serial in
// the low 16 (the serial advances each time the slot takes a link), so the id
// of a closed link is refused even when its slot holds a new one.  Listening
// ids are 0xFFFF0000 + the entry index.  Every socket use by the unit's
// threads happens under the link table's lock after checking that the slot
// still holds the id, so a socket number reused by the OS is never touched
// on behalf of a closed link.
//
// Peers: Listen binds the address its caller gives (for example
// "127.0.0.1"); OnAccept is called on the accept thread for every connection
// and accepts all of them in this class.  A derived unit overrides it to
// filter its peers, and must call Stop in its own destructor, because the
// accept thread calls OnAccept until Stop returns.
//
// Threads: every public operation may be called from any thread.  No lock of
// the unit is held while OnAccept runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "yz/base/counter.h"
#include "yz/base/locks.h"
#include "yz/base/mthread.h"
#include "yz/base/object.h"
#include "yz/base/queues.h"
#include "yz/base/srvcomm_packet.h"
#include "yz/platform/socket.h"

class MSrvCommUnit;
class MSrvCommSubUnit;

namespace yz::base {
inline constexpr std::uint16_t kSrvCommLinksPerSubUnit = 64;
inline constexpr std::uint16_t kSrvCommRecvRingSize = 4150;
inline constexpr std::uint16_t kSrvCommRecvMaxPackets = 20;
inline constexpr std::int32_t kSrvCommSendRingSize = 122880;
inline constexpr std::int32_t kSrvCommBroadcast = -2;
inline constexpr std::uint32_t kSrvCommIdleMs = 60000;
}  // namespace yz::base

// Link event kinds and close reasons.
enum : std::uint8_t { kSrvCommLinkOpened = 0, kSrvCommLinkClosed = 1 };
enum : std::uint8_t {
  kSrvCommClosedByApplication = 0,
  kSrvCommClosedRecvFailed = 1,  // receiving failed or the peer closed
  kSrvCommClosedBadPacket = 2,
  kSrvCommClosedSendFailed = 3,
  kSrvCommClosedIdle = 4,
};

#pragma pack(push, 1)
struct tagSrvCommLinkMsg {
  std::uint8_t kind;            // kSrvCommLinkOpened / kSrvCommLinkClosed
  std::int32_t link_id;
  std::int32_t listen_id;
  char peer_address[16];        // dotted IPv4 text
  std::uint32_t peer_port;      // network byte order
  std::uint32_t reserved;
  std::int32_t user_value;      // 0 when opened, the last user value when closed
  std::uint8_t reason;          // 0 when opened
};
#pragma pack(pop)
static_assert(sizeof(tagSrvCommLinkMsg) == 38);

// One slot of a link table, as GetLinks / GetLinkInfo copy it out.
struct tagSrvCommLink {
  std::int32_t link_id = -1;    // -1: the slot is free
  std::int32_t listen_id = -1;
  yz::plat::SOCKET socket = yz::plat::INVALID_SOCKET;
  char peer_address[16] = {};
  std::uint32_t peer_port = 0;  // network byte order
  std::uint32_t reserved = 0;
  MCounter connected;
  std::uint32_t bytes_received = 0;  // bytes of complete packets
  MCounter last_receive;
  std::uint32_t bytes_sent = 0;
  MCounter last_send;
  std::uint16_t serial = 0;
  std::int32_t user_value = 0;
  std::uint16_t listen_port = 0;
};

class MSrvCommAcceptQueue : public MObject {
  YZ_DECLARE_RUNTIME_CLASS(MSrvCommAcceptQueue)

 public:
  struct Entry {
    std::int32_t id = -1;
    yz::plat::SOCKET socket = yz::plat::INVALID_SOCKET;
    std::uint16_t port = 0xFFFF;
  };
  MSrvCommAcceptQueue() = default;
  ~MSrvCommAcceptQueue() override;

  int Init(std::uint16_t count) noexcept;  // 1 or kSrvCommNoMemory
  void Clear() noexcept;                   // closes every listening socket

 private:
  friend class MSrvCommUnit;
  MCriticalSection lock_;
  std::unique_ptr<Entry[]> entries_;
  std::uint16_t count_ = 0;
};

class MSrvCommLinkQueue : public MObject {
  YZ_DECLARE_RUNTIME_CLASS(MSrvCommLinkQueue)

 public:
  MSrvCommLinkQueue() = default;
  ~MSrvCommLinkQueue() override;
  int Init(MSrvCommSubUnit* owner) noexcept;

 private:
  friend class MSrvCommUnit;
  friend class MSrvCommSubUnit;
  MCriticalSection lock_;
  tagSrvCommLink links_[yz::base::kSrvCommLinksPerSubUnit];
  std::uint16_t open_ = 0;
  MResourceRecordSt pool_;
  MSrvCommSubUnit* owner_ = nullptr;
};

class MSrvCommRecvGroup : public MObject {
  YZ_DECLARE_RUNTIME_CLASS(MSrvCommRecvGroup)

 public:
  MSrvCommRecvGroup() = default;
  ~MSrvCommRecvGroup() override;
  int Init() noexcept;

 private:
  friend class MSrvCommUnit;
  friend class MSrvCommSubUnit;
  MCriticalSection lock_;
  MCharLoopGroupSt ring_;
  std::int32_t link_id_ = -1;
  std::uint16_t packets_ = 0;
};

class MSrvCommRecvQueue : public MObject {
  YZ_DECLARE_RUNTIME_CLASS(MSrvCommRecvQueue)

 public:
  MSrvCommRecvQueue() = default;
  ~MSrvCommRecvQueue() override;
  int Init() noexcept;

 private:
  friend class MSrvCommUnit;
  friend class MSrvCommSubUnit;
  MSrvCommRecvGroup groups_[yz::base::kSrvCommLinksPerSubUnit];
  MLoopGroupMt<tagSrvCommLinkMsg> messages_;
};

class MSrvCommRecvTable : public MObject {
  YZ_DECLARE_RUNTIME_CLASS(MSrvCommRecvTable)

 public:
  struct Entry {
    std::int32_t link_id = -1;
    std::uint8_t buffer[yz::base::kSrvCommMaxPacket];
    std::uint16_t fill = 0;
  };
  MSrvCommRecvTable() = default;
  ~MSrvCommRecvTable() override;
  int Init(MSrvCommSubUnit* owner) noexcept;

 private:
  friend class MSrvCommUnit;
  friend class MSrvCommSubUnit;
  MCriticalSection lock_;
  std::unique_ptr<Entry[]> entries_;
  MSrvCommSubUnit* owner_ = nullptr;
};

class MSrvCommSendQueue;

class MSrvCommSendGroup : public MObject {
  YZ_DECLARE_RUNTIME_CLASS(MSrvCommSendGroup)

 public:
  MSrvCommSendGroup() = default;
  ~MSrvCommSendGroup() override;
  int Init(MSrvCommSendQueue* owner) noexcept;

 private:
  friend class MSrvCommUnit;
  friend class MSrvCommSubUnit;
  void Unbind() noexcept;
  std::int32_t Pending() const noexcept;
  MCriticalSection lock_;
  std::unique_ptr<std::uint8_t[]> ring_;
  std::int32_t read_ = 0;
  std::int32_t write_ = 0;
  std::int32_t link_id_ = -1;
  yz::plat::SOCKET socket_ = yz::plat::INVALID_SOCKET;
  bool closing_ = false;
  MSrvCommSendQueue* owner_ = nullptr;
};

class MSrvCommSendQueue : public MObject {
  YZ_DECLARE_RUNTIME_CLASS(MSrvCommSendQueue)

 public:
  MSrvCommSendQueue() = default;
  ~MSrvCommSendQueue() override;
  int Init(MSrvCommSubUnit* owner) noexcept;

 private:
  friend class MSrvCommUnit;
  friend class MSrvCommSubUnit;
  MSrvCommSendGroup groups_[yz::base::kSrvCommLinksPerSubUnit];
  MSrvCommSubUnit* owner_ = nullptr;
};

class MSrvCommSubUnit : public MObject {
  YZ_DECLARE_RUNTIME_CLASS(MSrvCommSubUnit)

 public:
  MSrvCommSubUnit() = default;
  ~MSrvCommSubUnit() override;

 private:
  friend class MSrvCommUnit;
  int Init(MSrvCommUnit* unit, std::uint16_t index) noexcept;
  int StartThreads() noexcept;
  // Closes every open link socket and unbinds everything, posting nothing.
  void Shutdown() noexcept;

  static std::uint32_t RecvProc(void* self);
  static std::uint32_t SendProc(void* self);
  void RecvLoop();
  void SendLoop();
  void CheckIdle();
  void ReceiveOn(std::int32_t id, std::uint16_t slot);
  void SendOn(std::int32_t id, std::uint16_t slot);
  // The receive pass selects on the links it collected; a link added while
  // it waits would sit unread until that select times out.  A datagram to a
  // loopback socket of its own, in the same select, makes the pass collect
  // again at once.  Without that socket the pass only polls.
  void OpenWake() noexcept;
  void CloseWake() noexcept;
  void Wake() noexcept;
  void DrainWake() noexcept;

  MSrvCommLinkQueue links_;
  MSrvCommRecvQueue recv_queue_;
  MSrvCommRecvTable recv_table_;
  MSrvCommSendQueue send_queue_;
  std::uint16_t index_ = 0;
  MSrvCommUnit* unit_ = nullptr;
  MThread recv_thread_;
  MThread send_thread_;
  // Opened by Init, closed by Shutdown once the threads have stopped.
  yz::plat::SOCKET wake_ = yz::plat::INVALID_SOCKET;
  // Taken before the link table's lock is left by an accept or a close and
  // held while its message is posted, so link messages arrive in order.
  MCriticalSection post_lock_;
};

class MSrvCommUnit : public MObject {
  YZ_DECLARE_RUNTIME_CLASS(MSrvCommUnit)

 public:
  MSrvCommUnit() = default;
  ~MSrvCommUnit() override;
  MSrvCommUnit(const MSrvCommUnit&) = delete;
  MSrvCommUnit& operator=(const MSrvCommUnit&) = delete;

  // Stops whatever runs, then starts the sockets, capacity / 64 sub-units
  // (rounded up) with their threads, room for port_count listening entries
  // and the accept thread.  1, or the first failure (everything undone).
  virtual int Start(std::uint16_t capacity, std::uint16_t port_count);
  // Stops every thread, closes every socket, frees the sub-units and ends
  // the socket use Start began.  0, or -1 when ending it failed.
  virtual int Stop();
  // Opens a listening socket on address (IPv4 text, "0.0.0.0" for every
  // local address) for each free entry i on ports[i]; port 0 takes one from
  // the OS (GetListenPort tells which).  ids[i] receives the entry's id when
  // ids is given.  1, or 0x80000000 | the socket error.
  virtual int Listen(const std::uint16_t* ports, std::int32_t* ids, const char* address);
  // Closes a link (immediate: at once; otherwise once its output is sent) or
  // a listening entry.  1 or kSrvCommBadLink.
  virtual int Close(std::int32_t id, bool immediate);
  virtual int GetLinkCount();
  virtual int GetSubUnitCount();
  // Moves the sub-unit's link messages (at most 63) into messages and lists
  // the links holding packets in ready (room for 64 each).  1, or
  // kSrvCommNoMatch when there was neither; kSrvCommBadLink for a bad index.
  virtual int GetEvents(std::uint16_t sub_unit, tagSrvCommLinkMsg* messages, std::uint16_t* message_count,
                        std::int32_t* ready, std::uint16_t* ready_count);
  // Takes the oldest packet of a link: the raw header and the body as
  // received (still compressed when its flags say so; room for 4076 bytes).
  // The body length, kSrvCommNoMatch when nothing is queued, or kSrvCommBadLink.
  virtual int Recv(std::int32_t id, _tagSrvCommHead* head, void* body);
  // Queues the complete header and the body byte for byte on one link, or on
  // every open link not closing (id kSrvCommBroadcast).  The bytes queued
  // (their sum for a broadcast), kSrvCommBadLink, or kSrvCommSendFull
  // (nothing queued).  One attempt is made whatever attempts says.
  virtual int Send(std::int32_t id, const _tagSrvCommHead* head, const void* body, std::uint16_t length,
                   int attempts);
  virtual int SetLinkData(std::int32_t id, std::int32_t value);
  virtual int GetLinkData(std::int32_t id, std::int32_t* value);
  // Copies the sub-unit's 64 link records; 64, or kSrvCommBadLink.
  virtual int GetLinks(std::uint16_t sub_unit, tagSrvCommLink* out);
  virtual int GetLinkInfo(std::int32_t id, tagSrvCommLink* out);
  // Process-wide bytes sent / received since the last Start of any unit.
  virtual float GetTotalSent();
  virtual float GetTotalRecv();
  // Smoothed rates in bits per second.
  virtual std::uint32_t GetSendRate();
  virtual std::uint32_t GetRecvRate();
  virtual int GetQueuedPackets();
  // Called on the accept thread with the peer's dotted address; true accepts.
  virtual bool OnAccept(const char* peer_address);

  // The port a listening entry is bound to, 0 when the id names none.
  std::uint16_t GetListenPort(std::int32_t id);

  // Process-wide statistics hooks for the threads (bytes at most 65535 a call).
  static void AddReceived(std::uint32_t bytes) noexcept;
  static void AddSent(std::uint32_t bytes) noexcept;

 private:
  friend class MSrvCommSubUnit;
  static std::uint32_t AcceptProc(void* self);
  void AcceptLoop();
  void AcceptOn(std::int32_t listen_id, yz::plat::SOCKET listener, std::uint16_t listen_port);
  // Finds the slot of a link id: false for a malformed id or sub-unit index.
  bool Locate(std::int32_t id, MSrvCommSubUnit** sub, std::uint16_t* slot) const noexcept;
  // Closes a link whose slot holds id; false when it does not.
  bool CloseLink(std::int32_t id, std::uint8_t reason);
  bool PostMessage(MSrvCommSubUnit& sub, const tagSrvCommLinkMsg& message);
  int QueueOn(MSrvCommSubUnit& sub, std::uint16_t slot, std::int32_t id, const std::uint8_t* head,
              const void* body, std::uint16_t length);
  bool IsStopping() const noexcept { return stop_.load(std::memory_order_acquire); }

  std::uint32_t previous_send_rate_ = 0;
  std::uint32_t previous_recv_rate_ = 0;
  std::unique_ptr<MSrvCommSubUnit[]> sub_units_;
  std::uint16_t sub_unit_count_ = 0;
  MSrvCommAcceptQueue accept_queue_;
  MThread accept_thread_;
  std::uint16_t accept_rotation_ = 0;
  std::atomic<bool> stop_{true};
  bool sockets_started_ = false;
  MCriticalSection rate_lock_;
};
