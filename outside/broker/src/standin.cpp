// The shared part of the vendor trader stand-ins.
#include "yz/broker/standin.h"

#include <algorithm>
#include <cstdio>

#include "yz/platform/bytes.h"
#include "yz/platform/file.h"
#include "yz/platform/thread.h"

namespace yz::broker {

// Copies text into a fixed field of size bytes and zero-fills the rest. Any byte of 0x81 or above
// counts as the first of a two-byte pair, so a pair is never split. At most size-1 bytes are
// copied. Example: size 4 and text "a" plus two pairs: n goes 0 to 1 to 3, then 3+2 > 3 stops it,
// so 3 bytes are copied and one zero is written.
void set_text(char* field, std::size_t size, std::string_view text) noexcept {
  // With size 0 nothing is written at all, not even a terminator.
  if (size == 0) return;
  std::size_t n = 0;
  while (n < text.size()) {
    const std::size_t step = static_cast<unsigned char>(text[n]) >= 0x81 ? 2 : 1;
    // The second test drops a lone pair-starting byte at the very end of text instead of reading
    // past it.
    if (n + step > size - 1 || n + step > text.size()) break;
    n += step;
  }
  std::memcpy(field, text.data(), n);
  std::memset(field + n, 0, size - n);
}

// ---- test control ----------------------------------------------------------

namespace {
// Recorded structures may hold passwords (logins, password changes,
// transfers): each is zeroed before its memory is freed.
void wipe(std::vector<unsigned char>& bytes) {
  if (!bytes.empty()) yz::plat::SecureWipe(bytes.data(), bytes.size());
}
}  // namespace

// Keeps at most max_records_ calls in arrival order, and 0 turns recording off. The copied payload
// is cut to max_bytes_, and a null data pointer leaves it empty.
void StandinControl::record(const char* name, int code, const void* data, std::size_t size,
                            int request_id, int result) {
  std::lock_guard<std::mutex> hold(m_);
  if (max_records_ == 0) return;
  // When full, the oldest record is wiped and dropped before the new one is added.
  if (records_.size() >= max_records_) {
    wipe(records_.front().data);
    records_.pop_front();
  }
  records_.emplace_back();
  RecordedCall& r = records_.back();
  r.name = name ? name : "";
  r.code = code;
  r.request_id = request_id;
  r.result = result;
  const auto* bytes = static_cast<const unsigned char*>(data);
  if (bytes) r.data.assign(bytes, bytes + std::min(size, max_bytes_));
}

int StandinControl::count() const {
  std::lock_guard<std::mutex> hold(m_);
  return static_cast<int>(records_.size());
}

// Copies one record into out. A null out or an index outside 0..count()-1 returns false and leaves
// out untouched.
bool StandinControl::at(int index, RecordedCall* out) const {
  std::lock_guard<std::mutex> hold(m_);
  if (!out || index < 0 || static_cast<std::size_t>(index) >= records_.size()) return false;
  *out = records_[static_cast<std::size_t>(index)];
  return true;
}

void StandinControl::clear() {
  std::lock_guard<std::mutex> hold(m_);
  for (RecordedCall& r : records_) wipe(r.data);
  records_.clear();
}

void StandinControl::fail_next_creates(int n) {
  std::lock_guard<std::mutex> hold(m_);
  // A negative count is clamped to 0, which cancels any pending failures.
  fail_creates_ = std::max(0, n);
}

// Each true result uses up one failure requested by fail_next_creates.
bool StandinControl::creation_fails() {
  std::lock_guard<std::mutex> hold(m_);
  if (fail_creates_ <= 0) return false;
  --fail_creates_;
  return true;
}

// Only positive values replace a setting, so passing 0 for a value keeps what was set before.
void StandinControl::set_timing(int reconnect_ms, int heartbeat_ms, int warning_ms,
                                int timeout_ms) {
  std::lock_guard<std::mutex> hold(m_);
  if (reconnect_ms > 0) reconnect_ms_ = static_cast<std::uint32_t>(reconnect_ms);
  if (heartbeat_ms > 0) heartbeat_ms_ = static_cast<std::uint32_t>(heartbeat_ms);
  if (warning_ms > 0) warning_ms_ = static_cast<std::uint32_t>(warning_ms);
  if (timeout_ms > 0) timeout_ms_ = static_cast<std::uint32_t>(timeout_ms);
}

void StandinControl::apply_timing(FrontClientOptions* o) const {
  std::lock_guard<std::mutex> hold(m_);
  o->reconnect_ms = reconnect_ms_;
  o->heartbeat_ms = heartbeat_ms_;
  // The warning setting is stored as the client's lapse_ms.
  o->lapse_ms = warning_ms_;
  o->timeout_ms = timeout_ms_;
}

// ---- the flow file ---------------------------------------------------------

bool read_flow(const std::string& path, FlowPositions* out) {
  std::vector<std::uint8_t> bytes;
  // Returns false only when the file cannot be read. Content that does not match both numbers
  // leaves *out as it was and still returns true.
  if (!yz::plat::read_file(path, bytes)) return false;
  std::string text(bytes.begin(), bytes.end());
  unsigned long long a = 0, b = 0;
  if (std::sscanf(text.c_str(), "private=%llu public=%llu", &a, &b) == 2) {
    out->private_seq = a;
    out->public_seq = b;
  }
  return true;
}

bool write_flow(const std::string& path, const FlowPositions& p) {
  // The buffer of 96 bytes holds the fixed words plus two 20-digit numbers.
  char text[96];
  const int n = std::snprintf(text, sizeof text, "private=%llu public=%llu\n",
                              static_cast<unsigned long long>(p.private_seq),
                              static_cast<unsigned long long>(p.public_seq));
  return n > 0 && yz::plat::write_file(path, text, static_cast<std::size_t>(n));
}

// ---- the trader object's link ------------------------------------------------

TraderLink::TraderLink(std::string flow_file, FlowPositions positions)
    : flow_file_(std::move(flow_file)),
      positions_(positions),
      released_(std::make_shared<yz::plat::Event>(yz::plat::Event::Reset::manual)) {}

TraderLink::~TraderLink() = default;

// A missing or unreadable file keeps the positions passed in. Writing them back creates the file,
// and the result is that of the write.
bool TraderLink::open_flow(const std::string& path, FlowPositions* positions) {
  read_flow(path, positions);
  return write_flow(path, *positions);
}

// A link starts one client only, and a later call returns false. Timing from control overrides the
// options. client_ is atomic so that connected and release can read it without m_.
bool TraderLink::start(FrontClientOptions options, const StandinControl& control,
                       FrontEvents* events) {
  std::lock_guard<std::mutex> hold(m_);
  if (owned_) return false;
  control.apply_timing(&options);
  owned_ = std::make_unique<FrontClient>(std::move(options), events);
  client_.store(owned_.get());
  owned_->start();
  return true;
}

bool TraderLink::connected() const noexcept {
  FrontClient* c = client_.load();
  return c && c->connected();
}

bool TraderLink::release() {
  FrontClient* c = client_.load();
  // Called from the client's own delivery thread, this returns false and does nothing: no stop, no
  // save, no signal.
  if (c && c->delivery_thread_id() == yz::plat::current_thread_id()) return false;
  if (c) c->stop();
  save_flow();
  // The manual-reset event stays set once released.
  released_->set();
  return true;
}

// Keeps the highest sequence seen per flow, so a late frame with a lower number never moves a
// position back. Frames with no flow are ignored.
void TraderLink::note(const Frame& f) {
  if (f.flow == Flow::none) return;
  std::lock_guard<std::mutex> hold(m_);
  std::uint64_t& seq = f.flow == Flow::private_flow ? positions_.private_seq : positions_.public_seq;
  seq = std::max(seq, f.sequence);
}

FlowPositions TraderLink::positions() const {
  std::lock_guard<std::mutex> hold(m_);
  return positions_;
}

// The write result is ignored here.
void TraderLink::save_flow() const { write_flow(flow_file_, positions()); }

}  // namespace yz::broker
