// What every vendor trader stand-in does alike, whatever its vendor's shapes:
// fixed text fields read and written within their arrays and moved to and
// from frames, the test control (a memory-only record of calls, forced
// creation failures, front timing), the flow-position file, and the life of
// the trader object's front client (started once, released only from outside
// its callbacks).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "yz/broker/frame.h"
#include "yz/broker/front_client.h"
#include "yz/platform/sync.h"

namespace yz::broker {

// A text field as far as it is terminated within its array, never further.
template <std::size_t N>
std::string_view text_of(const char (&field)[N]) noexcept {
  return std::string_view(field, ::strnlen(field, N));
}
// Copies text into a field, cut to fit with its terminator, never inside a
// two-byte GBK character.
void set_text(char* field, std::size_t size, std::string_view text) noexcept;
template <std::size_t N>
void set_text(char (&field)[N], std::string_view text) noexcept {
  set_text(field, N, text);
}

// A text field added to a frame under a tag; a frame's text under a tag
// copied into a field (a field stays as it was when the tag is missing or
// holds a number); a frame's number under a tag as an int (0 when missing).
template <std::size_t N>
void add_text(Frame& frame, std::uint16_t tag, const char (&field)[N]) {
  frame.add(tag, text_of(field));
}
template <std::size_t N>
void read_text(const Frame& frame, std::uint16_t tag, char (&field)[N]) noexcept {
  const Field* x = frame.find(tag);
  if (x && x->type == FieldType::text) set_text(field, x->s);
}
inline int read_int(const Frame& frame, std::uint16_t tag) noexcept {
  return static_cast<int>(frame.get_int(tag));
}

// One call a stand-in recorded.
struct RecordedCall {
  const char* name = "";  // the operation's name, a static text
  int code = 0;           // the stand-in's own number of the operation
  int request_id = 0;
  int result = 0;
  std::vector<unsigned char> data;  // the structure as given, cut to the record's room
};

// The test control of one stand-in library.  Every trader object of the
// library records its calls here, in call order, keeping the latest
// max_records with at most max_bytes of each structure; nothing is written
// anywhere.  Thread-safe.
class StandinControl {
 public:
  StandinControl(std::size_t max_records, std::size_t max_bytes)
      : max_records_(max_records), max_bytes_(max_bytes) {}

  void record(const char* name, int code, const void* data, std::size_t size, int request_id,
              int result);
  int count() const;
  // Copies record index (0-based); false when there is none.
  bool at(int index, RecordedCall* out) const;
  void clear();

  // The next n creations fail.
  void fail_next_creates(int n);
  // Whether this creation is to fail (counting it off).
  bool creation_fails();

  // Timing of the clients started from now on (ms; 0 or less keeps a value).
  void set_timing(int reconnect_ms, int heartbeat_ms, int warning_ms, int timeout_ms);
  void apply_timing(FrontClientOptions* options) const;

 private:
  const std::size_t max_records_, max_bytes_;
  mutable std::mutex m_;
  std::deque<RecordedCall> records_;
  int fail_creates_ = 0;
  std::uint32_t reconnect_ms_ = 1000, heartbeat_ms_ = 1000, warning_ms_ = 5000,
                timeout_ms_ = 15000;
};

// The last sequence seen of the private and the public flow, which a
// resume-after-last login resumes after.
struct FlowPositions {
  std::uint64_t private_seq = 0, public_seq = 0;
};
// Reads a flow-position file ("private=<n> public=<n>"); false when it
// cannot be read.  A file of another form leaves *out as it was.
bool read_flow(const std::string& path, FlowPositions* out);
bool write_flow(const std::string& path, const FlowPositions& positions);

// The front client of one trader object with its flow positions.  The
// client is made by the first start; release stops it, which returns after
// the running callback, so none comes after it, and saves the positions.
// From inside a callback (on the client's delivery thread) release is
// refused: a callback cannot wait for itself.
class TraderLink {
 public:
  TraderLink(std::string flow_file, FlowPositions positions);
  ~TraderLink();
  TraderLink(const TraderLink&) = delete;
  TraderLink& operator=(const TraderLink&) = delete;

  // Reads the flow file at path (a missing one counts as no positions) and
  // writes it back; false when it cannot be written.
  static bool open_flow(const std::string& path, FlowPositions* positions);

  // Starts the client for the fronts with the control's timing; false (and
  // nothing done) when it was started before.
  bool start(FrontClientOptions options, const StandinControl& control, FrontEvents* events);
  // The client, null before start.
  FrontClient* client() const noexcept { return client_.load(); }
  bool connected() const noexcept;
  // False when called on the client's delivery thread (nothing done);
  // otherwise the client is stopped, the positions saved and every joiner
  // woken.
  bool release();
  // Returns once the trader is released; the event outlives the object.
  std::shared_ptr<yz::plat::Event> released_event() const { return released_; }

  // Notes the sequence of a return of a flow.
  void note(const Frame& frame);
  FlowPositions positions() const;
  void save_flow() const;

 private:
  const std::string flow_file_;
  mutable std::mutex m_;
  FlowPositions positions_;
  std::unique_ptr<FrontClient> owned_;
  std::atomic<FrontClient*> client_{nullptr};
  std::shared_ptr<yz::plat::Event> released_;
};

}  // namespace yz::broker
