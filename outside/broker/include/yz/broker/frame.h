// Frames of the front protocol: the one wire form between the vendor
// stand-ins and the simulated broker.
//
// A frame is a 24-byte header followed by typed fields, all little-endian:
//   0  u32  frame length, header included (kFrameHeaderBytes .. kMaxFrameBytes)
//   4  u16  magic kFrameMagic ("YB")
//   6  u16  kind (Kind)
//   8  u8   flags (kFlagLast, kFlagError, kFlagAnswer)
//   9  u8   flow (Flow): which flow a return belongs to, 0 for none
//  10  u16  field count
//  12  i32  request id (0 for returns and session frames)
//  16  u64  flow sequence (1.. within its flow, 0 outside a flow)
// Each field: u16 tag, u8 type (FieldType), u8 zero, u32 value length, value.
// int64 and double values are 8 bytes (double as its IEEE bits); text is GBK
// bytes without a terminator.  A field of a type this side does not know is
// skipped by its length; a frame whose fields do not fill it exactly, whose
// length passes the cap, whose kind is unknown or that holds a double that is
// no finite number (NaN, infinity) is refused.
//
// This form is deliberately unrelated to the pack format, so a fault in the
// pack code cannot hide on both sides of a link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace yz::broker {

inline constexpr std::size_t kFrameHeaderBytes = 24;
inline constexpr std::size_t kFieldHeaderBytes = 8;
inline constexpr std::size_t kMaxFrameBytes = 1u << 20;
inline constexpr std::size_t kMaxFields = 8192;
inline constexpr std::uint16_t kFrameMagic = 0x4259;  // 'Y' 'B' in memory order

inline constexpr std::uint8_t kFlagLast = 0x01;    // the last frame of an answer
inline constexpr std::uint8_t kFlagError = 0x02;   // carries tag::error_id / error_msg
inline constexpr std::uint8_t kFlagAnswer = 0x04;  // answers the request of request_id
inline constexpr std::uint8_t kKnownFlags = kFlagLast | kFlagError | kFlagAnswer;

enum class Flow : std::uint8_t { none = 0, private_flow = 1, public_flow = 2 };

// Message kinds.  Requests are answered by frames of the same kind with
// kFlagAnswer; returns (ret_*) come unasked, in a flow.
enum class Kind : std::uint16_t {
  // Session.
  hello = 1,        // client -> front: tag::scheme, tag::client_name
  welcome = 2,      // front -> client: tag::front_id, tag::session_id, tag::heartbeat_ms
  heartbeat = 3,
  session_end = 4,  // front -> client: the broker ends the session, tag::error_msg says why
  refused = 5,      // front -> client: the hello was refused, tag::error_id / error_msg
  throttle = 6,     // front -> client: refuse the next tag::refuse_count sends with tag::refuse_code

  // Requests.
  authenticate = 100,
  login = 101,
  logout = 102,
  user_password_update = 103,
  account_password_update = 104,
  order_insert = 110,
  order_action = 111,
  parked_order_insert = 112,
  parked_action_insert = 113,
  remove_parked_order = 114,
  remove_parked_action = 115,
  exec_order_insert = 116,
  exec_order_action = 117,
  settlement_confirm = 118,
  query_max_volume = 119,
  transfer_bank_to_broker = 120,
  transfer_broker_to_bank = 121,
  query_bank_balance = 122,

  // Queries (the kinds the per-second query limit counts).
  qry_order = 150,
  qry_trade = 151,
  qry_position = 152,
  qry_position_detail = 153,
  qry_funds = 154,
  qry_investor = 155,
  qry_trading_code = 156,
  qry_exchange = 157,
  qry_product = 158,
  qry_instrument = 159,
  qry_margin_rate = 160,
  qry_commission_rate = 161,
  qry_settlement = 162,
  qry_settlement_confirm = 163,
  qry_notice = 164,
  qry_trading_notice = 165,
  qry_parked_order = 166,
  qry_parked_action = 167,
  qry_exec_order = 168,
  qry_bank_account = 169,
  qry_transfer_bank = 170,
  qry_transfer_serial = 171,
  qry_margin_token = 172,
  qry_instrument_status = 173,
  qry_depth = 174,

  // Returns.
  ret_order = 200,
  ret_trade = 201,
  ret_order_insert_error = 202,
  ret_order_action_error = 203,
  ret_instrument_status = 204,
  ret_bulletin = 205,
  ret_trading_notice = 206,
  ret_exec_order = 207,
  ret_exec_order_error = 208,
  ret_transfer = 209,          // a transfer's result (also the bank's later rejection)
  ret_bank_transfer = 210,     // a transfer the bank started
  ret_bank_balance = 211,
  ret_margin_token = 212,
  ret_parked_order = 213,

  // Securities and stock-option accounts: requests 300-349, queries
  // 350-399, returns 400-449.
  sec_login = 300,
  sec_logout = 301,
  sec_password_update = 302,
  sec_order_insert = 303,   // stock or option order (tag::open_close, tag::covered)
  sec_order_cancel = 304,
  sec_transfer = 305,
  sec_combo_order = 306,
  sec_lock = 307,           // lock or unlock underlying stock for covered opens
  sec_exercise = 308,

  sec_qry_customer = 350,
  sec_qry_shareholder = 351,
  sec_qry_order = 352,
  sec_qry_trade = 353,
  sec_qry_holding = 354,    // stock holdings (the underlying on an option account)
  sec_qry_funds = 355,
  sec_qry_transfer = 356,
  sec_qry_max_volume = 357,
  sec_qry_security = 358,   // five price levels and the security's figures
  sec_qry_option_position = 359,
  sec_qry_contract = 360,
  sec_qry_exercise = 361,
  sec_qry_trading_time = 362,
  sec_qry_margin = 363,
  sec_qry_combo_position = 364,

  sec_ret_order = 400,
  sec_ret_trade = 401,
  sec_ret_cancel = 402,
};

bool kind_known(std::uint16_t kind) noexcept;
bool kind_is_query(Kind kind) noexcept;
bool kind_is_request(Kind kind) noexcept;  // requests and queries
const char* kind_name(Kind kind) noexcept;

enum class FieldType : std::uint8_t { int64 = 1, real = 2, text = 3 };

struct Field {
  std::uint16_t tag = 0;
  FieldType type = FieldType::int64;
  std::int64_t i = 0;
  double d = 0;
  std::string s;
};

// One decoded or to-be-encoded frame.  Fields keep their wire order; a tag
// may repeat (lists), the getters return the first.
struct Frame {
  Kind kind = Kind::heartbeat;
  std::uint8_t flags = 0;
  Flow flow = Flow::none;
  std::int32_t request_id = 0;
  std::uint64_t sequence = 0;
  std::vector<Field> fields;

  Frame() = default;
  explicit Frame(Kind k, std::int32_t id = 0) : kind(k), request_id(id) {}

  bool last() const noexcept { return (flags & kFlagLast) != 0; }
  bool error() const noexcept { return (flags & kFlagError) != 0; }
  bool answer() const noexcept { return (flags & kFlagAnswer) != 0; }

  Frame& add(std::uint16_t tag, std::int64_t v);
  Frame& add_real(std::uint16_t tag, double v);
  Frame& add(std::uint16_t tag, std::string_view v);
  Frame& add(std::uint16_t tag, const char* v) { return add(tag, std::string_view(v)); }
  Frame& add(std::uint16_t tag, int v) { return add(tag, static_cast<std::int64_t>(v)); }
  // Replaces the first field of the tag, or appends.
  Frame& set(std::uint16_t tag, std::int64_t v);
  Frame& set(std::uint16_t tag, std::string_view v);

  const Field* find(std::uint16_t tag) const noexcept;
  bool has(std::uint16_t tag) const noexcept { return find(tag) != nullptr; }
  // Typed getters: the fallback when the tag is absent or of another type.
  std::int64_t get_int(std::uint16_t tag, std::int64_t fallback = 0) const noexcept;
  double get_real(std::uint16_t tag, double fallback = 0) const noexcept;
  std::string get_text(std::uint16_t tag, std::string_view fallback = {}) const;
};

// Appends the encoded frame to out.  False (out unchanged) when the frame
// would pass kMaxFrameBytes or kMaxFields.
bool encode_frame(const Frame& frame, std::string* out);
// Zeroes the characters of every text field (a request that carried a
// password, before it is freed).
void wipe_texts(Frame& frame) noexcept;
// A request frame that may carry a password: room for the given number of
// fields from the start (a growing list would free copies of short texts)
// and every text zeroed when it goes.
struct WipedFrame {
  Frame frame;
  WipedFrame(Kind kind, std::int32_t id, std::size_t fields) : frame(kind, id) { frame.fields.reserve(fields); }
  ~WipedFrame() { wipe_texts(frame); }
  WipedFrame(const WipedFrame&) = delete;
  WipedFrame& operator=(const WipedFrame&) = delete;
};
std::string encode_frame(const Frame& frame);  // empty when too large

enum class DecodeStatus { ok, need_more, bad };

// Decodes one frame from the front of data.  ok: *frame filled, *consumed
// its length.  need_more: data holds no whole frame yet (nothing consumed).
// bad: *error says why; the connection must end (the stream cannot be
// resynchronised).  A header is judged as soon as its 24 bytes are there, so
// an oversized or unknown frame is refused before its body arrives.
DecodeStatus decode_frame(const std::uint8_t* data, std::size_t size, Frame* frame,
                          std::size_t* consumed, std::string* error);

// A stream decoder: bytes in as they arrive, whole frames out.  Keeps at
// most one frame's bytes beyond what has been decoded.
class FrameReader {
 public:
  // Appends bytes and decodes what is whole.  Returns bad once a frame is
  // refused (sticky: later calls return bad at once), else ok.
  DecodeStatus feed(const void* data, std::size_t size);
  // Next decoded frame, or nothing.
  std::optional<Frame> next();
  const std::string& error() const noexcept { return error_; }
  std::size_t buffered() const noexcept { return buf_.size() - pos_; }

 private:
  std::string buf_;
  std::size_t pos_ = 0;
  std::vector<Frame> ready_;
  std::size_t ready_pos_ = 0;
  bool bad_ = false;
  std::string error_;
};

}  // namespace yz::broker
