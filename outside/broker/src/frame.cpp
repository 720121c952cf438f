/*
 * Encodes and decodes the broker's framed messages. Each frame is a fixed little-endian header
 * (length, magic, kind, flags, flow, field count, request id, sequence) followed by tagged fields,
 * each an int64, a double or length-prefixed text. Frame builds and reads its field list by tag,
 * and encode_frame sizes the whole frame before writing it. decode_frame checks the header before
 * it waits for the body, so a bad stream fails early. FrameReader buffers a byte stream, decodes
 * every complete frame into a ready list and hands the frames out one at a time through next().
 */
#include "yz/broker/frame.h"

#include <cmath>
#include <cstring>

#include "yz/platform/bytes.h"

namespace yz::broker {

namespace {

// Pairs a Kind with its printable name; a kind with no entry here is rejected by decode_frame and
// printed as "unknown".
struct KindInfo {
  Kind kind;
  const char* name;
};

constexpr KindInfo kKinds[] = {
    {Kind::hello, "hello"},
    {Kind::welcome, "welcome"},
    {Kind::heartbeat, "heartbeat"},
    {Kind::session_end, "session_end"},
    {Kind::refused, "refused"},
    {Kind::throttle, "throttle"},
    {Kind::authenticate, "authenticate"},
    {Kind::login, "login"},
    {Kind::logout, "logout"},
    {Kind::user_password_update, "user_password_update"},
    {Kind::account_password_update, "account_password_update"},
    {Kind::order_insert, "order_insert"},
    {Kind::order_action, "order_action"},
    {Kind::parked_order_insert, "parked_order_insert"},
    {Kind::parked_action_insert, "parked_action_insert"},
    {Kind::remove_parked_order, "remove_parked_order"},
    {Kind::remove_parked_action, "remove_parked_action"},
    {Kind::exec_order_insert, "exec_order_insert"},
    {Kind::exec_order_action, "exec_order_action"},
    {Kind::settlement_confirm, "settlement_confirm"},
    {Kind::query_max_volume, "query_max_volume"},
    {Kind::transfer_bank_to_broker, "transfer_bank_to_broker"},
    {Kind::transfer_broker_to_bank, "transfer_broker_to_bank"},
    {Kind::query_bank_balance, "query_bank_balance"},
    {Kind::qry_order, "qry_order"},
    {Kind::qry_trade, "qry_trade"},
    {Kind::qry_position, "qry_position"},
    {Kind::qry_position_detail, "qry_position_detail"},
    {Kind::qry_funds, "qry_funds"},
    {Kind::qry_investor, "qry_investor"},
    {Kind::qry_trading_code, "qry_trading_code"},
    {Kind::qry_exchange, "qry_exchange"},
    {Kind::qry_product, "qry_product"},
    {Kind::qry_instrument, "qry_instrument"},
    {Kind::qry_margin_rate, "qry_margin_rate"},
    {Kind::qry_commission_rate, "qry_commission_rate"},
    {Kind::qry_settlement, "qry_settlement"},
    {Kind::qry_settlement_confirm, "qry_settlement_confirm"},
    {Kind::qry_notice, "qry_notice"},
    {Kind::qry_trading_notice, "qry_trading_notice"},
    {Kind::qry_parked_order, "qry_parked_order"},
    {Kind::qry_parked_action, "qry_parked_action"},
    {Kind::qry_exec_order, "qry_exec_order"},
    {Kind::qry_bank_account, "qry_bank_account"},
    {Kind::qry_transfer_bank, "qry_transfer_bank"},
    {Kind::qry_transfer_serial, "qry_transfer_serial"},
    {Kind::qry_margin_token, "qry_margin_token"},
    {Kind::qry_instrument_status, "qry_instrument_status"},
    {Kind::qry_depth, "qry_depth"},
    {Kind::ret_order, "ret_order"},
    {Kind::ret_trade, "ret_trade"},
    {Kind::ret_order_insert_error, "ret_order_insert_error"},
    {Kind::ret_order_action_error, "ret_order_action_error"},
    {Kind::ret_instrument_status, "ret_instrument_status"},
    {Kind::ret_bulletin, "ret_bulletin"},
    {Kind::ret_trading_notice, "ret_trading_notice"},
    {Kind::ret_exec_order, "ret_exec_order"},
    {Kind::ret_exec_order_error, "ret_exec_order_error"},
    {Kind::ret_transfer, "ret_transfer"},
    {Kind::ret_bank_transfer, "ret_bank_transfer"},
    {Kind::ret_bank_balance, "ret_bank_balance"},
    {Kind::ret_margin_token, "ret_margin_token"},
    {Kind::ret_parked_order, "ret_parked_order"},
    {Kind::sec_login, "sec_login"},
    {Kind::sec_logout, "sec_logout"},
    {Kind::sec_password_update, "sec_password_update"},
    {Kind::sec_order_insert, "sec_order_insert"},
    {Kind::sec_order_cancel, "sec_order_cancel"},
    {Kind::sec_transfer, "sec_transfer"},
    {Kind::sec_combo_order, "sec_combo_order"},
    {Kind::sec_lock, "sec_lock"},
    {Kind::sec_exercise, "sec_exercise"},
    {Kind::sec_qry_customer, "sec_qry_customer"},
    {Kind::sec_qry_shareholder, "sec_qry_shareholder"},
    {Kind::sec_qry_order, "sec_qry_order"},
    {Kind::sec_qry_trade, "sec_qry_trade"},
    {Kind::sec_qry_holding, "sec_qry_holding"},
    {Kind::sec_qry_funds, "sec_qry_funds"},
    {Kind::sec_qry_transfer, "sec_qry_transfer"},
    {Kind::sec_qry_max_volume, "sec_qry_max_volume"},
    {Kind::sec_qry_security, "sec_qry_security"},
    {Kind::sec_qry_option_position, "sec_qry_option_position"},
    {Kind::sec_qry_contract, "sec_qry_contract"},
    {Kind::sec_qry_exercise, "sec_qry_exercise"},
    {Kind::sec_qry_trading_time, "sec_qry_trading_time"},
    {Kind::sec_qry_margin, "sec_qry_margin"},
    {Kind::sec_qry_combo_position, "sec_qry_combo_position"},
    {Kind::sec_ret_order, "sec_ret_order"},
    {Kind::sec_ret_trade, "sec_ret_trade"},
    {Kind::sec_ret_cancel, "sec_ret_cancel"},
};

// Linear scan by raw numeric value; nullptr when no entry matches.
const KindInfo* find_kind(std::uint16_t kind) noexcept {
  for (const KindInfo& k : kKinds) {
    if (static_cast<std::uint16_t>(k.kind) == kind) return &k;
  }
  return nullptr;
}

// Wire size of one field: its header plus the text bytes, or 8 for either numeric type, so text
// "abc" takes kFieldHeaderBytes + 3.
std::size_t field_bytes(const Field& f) noexcept {
  return kFieldHeaderBytes + (f.type == FieldType::text ? f.s.size() : 8);
}

}  // namespace

bool kind_known(std::uint16_t kind) noexcept { return find_kind(kind) != nullptr; }

// Judged by numeric range, not by the table: 150–199 and 350–399. Each query range lies inside a
// request range, so a value such as 360 is both a query and a request.
bool kind_is_query(Kind kind) noexcept {
  auto v = static_cast<std::uint16_t>(kind);
  return (v >= 150 && v < 200) || (v >= 350 && v < 400);
}

bool kind_is_request(Kind kind) noexcept {
  auto v = static_cast<std::uint16_t>(kind);
  return (v >= 100 && v < 200) || (v >= 300 && v < 400);
}

// Never returns null, so callers can print the result directly.
const char* kind_name(Kind kind) noexcept {
  const KindInfo* k = find_kind(static_cast<std::uint16_t>(kind));
  return k ? k->name : "unknown";
}

// Appends without looking for an existing tag, so duplicates can arise; find() and the getters
// then see only the first one.
Frame& Frame::add(std::uint16_t tag, std::int64_t v) {
  Field f;
  f.tag = tag;
  f.type = FieldType::int64;
  f.i = v;
  fields.push_back(std::move(f));
  return *this;
}

Frame& Frame::add_real(std::uint16_t tag, double v) {
  Field f;
  f.tag = tag;
  f.type = FieldType::real;
  f.d = v;
  fields.push_back(std::move(f));
  return *this;
}

// Copies the view into the field's own string, so the caller's buffer need not outlive the frame.
Frame& Frame::add(std::uint16_t tag, std::string_view v) {
  Field f;
  f.tag = tag;
  f.type = FieldType::text;
  f.s.assign(v);
  fields.push_back(std::move(f));
  return *this;
}

// Resets the first field with this tag to a default Field in place, keeping its position, so no
// old text or real value lingers; appends when the tag is absent. Later duplicates are left
// untouched.
Frame& Frame::set(std::uint16_t tag, std::int64_t v) {
  for (Field& f : fields) {
    if (f.tag == tag) {
      f = Field{};
      f.tag = tag;
      f.i = v;
      return *this;
    }
  }
  return add(tag, v);
}

Frame& Frame::set(std::uint16_t tag, std::string_view v) {
  for (Field& f : fields) {
    if (f.tag == tag) {
      f = Field{};
      f.tag = tag;
      f.type = FieldType::text;
      f.s.assign(v);
      return *this;
    }
  }
  return add(tag, v);
}

// Returns the first match, in insertion order.
const Field* Frame::find(std::uint16_t tag) const noexcept {
  for (const Field& f : fields) {
    if (f.tag == tag) return &f;
  }
  return nullptr;
}

// Gives the fallback when the tag is absent or holds a real or text value; a real is never
// truncated to an int.
std::int64_t Frame::get_int(std::uint16_t tag, std::int64_t fallback) const noexcept {
  const Field* f = find(tag);
  return f && f->type == FieldType::int64 ? f->i : fallback;
}

// An int64 field also counts and is widened, so int 3 reads as 3.0; only a text field or a missing
// tag gives the fallback.
double Frame::get_real(std::uint16_t tag, double fallback) const noexcept {
  const Field* f = find(tag);
  if (!f) return fallback;
  if (f->type == FieldType::real) return f->d;
  if (f->type == FieldType::int64) return static_cast<double>(f->i);
  return fallback;
}

// Returns a copy, not a reference into the frame.
std::string Frame::get_text(std::uint16_t tag, std::string_view fallback) const {
  const Field* f = find(tag);
  return f && f->type == FieldType::text ? f->s : std::string(fallback);
}

// Appends to *out, keeping what it already holds. Every limit is checked before out is resized, so
// a false return leaves *out untouched. The running total is compared to the cap after each field,
// so the sum stops growing once the frame is too large.
bool encode_frame(const Frame& frame, std::string* out) {
  if (frame.fields.size() > kMaxFields) return false;
  std::size_t total = kFrameHeaderBytes;
  for (const Field& f : frame.fields) {
    total += field_bytes(f);
    if (total > kMaxFrameBytes) return false;
  }
  const std::size_t start = out->size();
  out->resize(start + total);
  auto* p = reinterpret_cast<std::uint8_t*>(out->data() + start);
  // The length counts the whole frame, header included, which matches what decode_frame compares
  // against the buffer size.
  plat::store_le32(p, static_cast<std::uint32_t>(total));
  plat::store_le16(p + 4, kFrameMagic);
  plat::store_le16(p + 6, static_cast<std::uint16_t>(frame.kind));
  p[8] = frame.flags;
  p[9] = static_cast<std::uint8_t>(frame.flow);
  plat::store_le16(p + 10, static_cast<std::uint16_t>(frame.fields.size()));
  // Stores the signed id's bit pattern; decode_frame casts it back to int32.
  plat::store_le32(p + 12, static_cast<std::uint32_t>(frame.request_id));
  plat::store_le64(p + 16, frame.sequence);
  std::size_t at = kFrameHeaderBytes;
  for (const Field& f : frame.fields) {
    plat::store_le16(p + at, f.tag);
    p[at + 2] = static_cast<std::uint8_t>(f.type);
    p[at + 3] = 0;
    at += kFieldHeaderBytes;
    if (f.type == FieldType::text) {
      // The length occupies the last four bytes of the field header, behind tag, type and the zero
      // pad byte; at already points past the header here.
      plat::store_le32(p + at - 4, static_cast<std::uint32_t>(f.s.size()));
      if (!f.s.empty()) std::memcpy(p + at, f.s.data(), f.s.size());
      at += f.s.size();
    } else {
      // Numbers always declare 8 bytes; decode_frame rejects any other length for them.
      plat::store_le32(p + at - 4, 8);
      std::uint64_t bits;
      if (f.type == FieldType::real) {
        // Copies the double's bit pattern through memcpy rather than a pointer cast.
        std::memcpy(&bits, &f.d, 8);
      } else {
        bits = static_cast<std::uint64_t>(f.i);
      }
      plat::store_le64(p + at, bits);
      at += 8;
    }
  }
  return true;
}

// Overwrites text bytes in place; string sizes stay the same and numeric fields are left alone.
void wipe_texts(Frame& frame) noexcept {
  for (Field& f : frame.fields) {
    if (!f.s.empty()) plat::SecureWipe(f.s.data(), f.s.size());
  }
}

// An empty string signals failure.
std::string encode_frame(const Frame& frame) {
  std::string out;
  if (!encode_frame(frame, &out)) out.clear();
  return out;
}

// Returns need_more while the buffer holds less than a header or less than the declared length.
// *consumed is set only on ok and *error only on bad; a bad field can leave *frame partly filled.
DecodeStatus decode_frame(const std::uint8_t* data, std::size_t size, Frame* frame,
                          std::size_t* consumed, std::string* error) {
  *consumed = 0;
  if (size < kFrameHeaderBytes) return DecodeStatus::need_more;
  const std::uint32_t length = plat::load_le32(data);
  auto bad = [&](std::string why) {
    *error = std::move(why);
    return DecodeStatus::bad;
  };
  // Every header check runs before the body is awaited, so a corrupt stream is refused at once
  // instead of after up to kMaxFrameBytes arrive.
  if (plat::load_le16(data + 4) != kFrameMagic) return bad("frame magic wrong");
  if (length < kFrameHeaderBytes) return bad("frame length below its header");
  if (length > kMaxFrameBytes) {
    return bad("frame of " + std::to_string(length) + " bytes passes the cap of " +
               std::to_string(kMaxFrameBytes));
  }
  const std::uint16_t kind = plat::load_le16(data + 6);
  if (!kind_known(kind)) return bad("unknown frame kind " + std::to_string(kind));
  if ((data[8] & ~kKnownFlags) != 0) return bad("unknown frame flags");
  // public_flow is the highest flow value accepted.
  if (data[9] > static_cast<std::uint8_t>(Flow::public_flow)) return bad("unknown flow");
  const std::uint16_t count = plat::load_le16(data + 10);
  if (count > kMaxFields) return bad("too many fields");
  if (size < length) return DecodeStatus::need_more;

  frame->kind = static_cast<Kind>(kind);
  frame->flags = data[8];
  frame->flow = static_cast<Flow>(data[9]);
  frame->request_id = static_cast<std::int32_t>(plat::load_le32(data + 12));
  frame->sequence = plat::load_le64(data + 16);
  // The frame may be reused from an earlier decode, so old fields are dropped.
  frame->fields.clear();
  frame->fields.reserve(count);
  std::size_t at = kFrameHeaderBytes;
  for (std::uint16_t n = 0; n < count; ++n) {
    // at never exceeds length here, so length - at cannot wrap.
    if (length - at < kFieldHeaderBytes) return bad("field header past the frame end");
    const std::uint16_t tag = plat::load_le16(data + at);
    const std::uint8_t type = data[at + 2];
    const std::uint32_t len = plat::load_le32(data + at + 4);
    at += kFieldHeaderBytes;
    // Compares against the bytes remaining instead of computing at + len, which could overflow for
    // a huge len.
    if (len > length - at) return bad("field value past the frame end");
    const std::uint8_t* v = data + at;
    at += len;
    if (type == static_cast<std::uint8_t>(FieldType::text)) {
      Field f;
      f.tag = tag;
      f.type = FieldType::text;
      f.s.assign(reinterpret_cast<const char*>(v), len);
      frame->fields.push_back(std::move(f));
    } else if (type == static_cast<std::uint8_t>(FieldType::int64) ||
               type == static_cast<std::uint8_t>(FieldType::real)) {
      // Both numeric types must be exactly 8 bytes; text may be any length, including 0.
      if (len != 8) return bad("number field of " + std::to_string(len) + " bytes");
      Field f;
      f.tag = tag;
      const std::uint64_t bits = plat::load_le64(v);
      if (type == static_cast<std::uint8_t>(FieldType::real)) {
        f.type = FieldType::real;
        std::memcpy(&f.d, &bits, 8);
        // No amount or price is NaN or infinite; taken, it would read as a number.
        if (!std::isfinite(f.d)) return bad("real field " + std::to_string(tag) + " is not a finite number");
      } else {
        f.i = static_cast<std::int64_t>(bits);
      }
      frame->fields.push_back(std::move(f));
    }
    // Any other type is a newer side's field: skipped by its length.
  }
  // Skipped fields still advance at, so the fields must end exactly where the header's length
  // says.
  if (at != length) return bad("bytes left after the last field");
  *consumed = length;
  return DecodeStatus::ok;
}

// Once a bad frame is seen the reader stays bad and ignores further input. Otherwise it appends
// the bytes and decodes every complete frame into ready_; a partial frame waits for more input.
DecodeStatus FrameReader::feed(const void* data, std::size_t size) {
  if (bad_) return DecodeStatus::bad;
  // When everything was consumed, the buffer is emptied cheaply before new bytes are appended.
  if (pos_ > 0 && pos_ == buf_.size()) {
    buf_.clear();
    pos_ = 0;
  }
  buf_.append(static_cast<const char*>(data), size);
  for (;;) {
    Frame f;
    std::size_t used = 0;
    DecodeStatus st = decode_frame(reinterpret_cast<const std::uint8_t*>(buf_.data()) + pos_,
                                   buf_.size() - pos_, &f, &used, &error_);
    if (st == DecodeStatus::bad) {
      bad_ = true;
      return st;
    }
    if (st == DecodeStatus::need_more) break;
    pos_ += used;
    ready_.push_back(std::move(f));
  }
  // Compacts only when the consumed prefix is at least half the buffer, e.g. 6 KB used of 10 KB is
  // erased but 3 KB is kept, so erase cost stays proportional to the bytes read.
  if (pos_ > 0 && pos_ * 2 >= buf_.size()) {
    buf_.erase(0, pos_);
    pos_ = 0;
  }
  return DecodeStatus::ok;
}

// Yields frames in decode order and nullopt once none are left.
std::optional<Frame> FrameReader::next() {
  if (ready_pos_ >= ready_.size()) {
    ready_.clear();
    ready_pos_ = 0;
    return std::nullopt;
  }
  Frame f = std::move(ready_[ready_pos_++]);
  // Clearing on the last take keeps ready_ from growing across feeds.
  if (ready_pos_ == ready_.size()) {
    ready_.clear();
    ready_pos_ = 0;
  }
  return f;
}

}  // namespace yz::broker
