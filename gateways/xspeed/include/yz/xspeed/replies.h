// The reply builders' frame: the answer and push frames, the field tables
// that say which vendor bytes become which pack fields, their one writer,
// and the dispatch rows through which each source file of builders reaches
// the worker's table.
//
// A field table is data: one constexpr row per pack field in the order of
// setting, naming the source (type, byte offset and size in the vendor's
// answer structure) and how it is written.  Offsets are taken from the
// vendor structures through XS_AT, which also checks them against the
// offsets the tables were written for.
#pragma once

#include <cstddef>
#include <cstdint>

#include <yz/gateway/common/field_text.h>
#include <yz/gateway/common/vendor_tables.h>

#include "yz/xspeed/codes.h"
#include "yz/xspeed/records.h"
#include "yz/xspeed/stock.h"

namespace DFITCSEC {

// Where a row's value comes from in the answer structure.
struct FieldSource {
  std::uint16_t offset;
  std::uint16_t size;  // bytes of the field; 0: up to the end of the kind's answer
};

namespace detail {
template <std::size_t Actual, std::size_t Expected, std::size_t Size>
constexpr FieldSource CheckedSource() {
  static_assert(Actual == Expected, "a field table reads a field that is not at its offset");
  return {static_cast<std::uint16_t>(Actual), static_cast<std::uint16_t>(Size)};
}
}  // namespace detail

// The source of field F of vendor structure S, which must sit at byte n.
#define XS_AT(S, F, n) (::DFITCSEC::detail::CheckedSource<offsetof(S, F), (n), sizeof(S::F)>())

// How a row writes its value.
enum class Put : std::uint8_t {
  kText,        // a text field, unchanged (the pack's plain setter)
  kInt,         // a 32-bit integer
  kInt64,       // a 64-bit integer
  kLongText,    // a 32-bit integer as "%ld" (also "%d") makes it
  kULongText,   // a 32-bit integer as "%lu" makes it
  kDecimal,     // a double with the row's places, invalid values as 0
  kPrice,       // a double with the places of the record's security type
  kIntOfInt,    // an integer conversion of an integer
  kIntOfText,   // an integer conversion of a text
  kNameOfInt,   // a name of an integer
  kNameOfText,  // a name of a text
  kConstInt,    // the row's integer, no source
  kConstText,   // the row's text, no source
  kComputed,    // the row's function computes and writes the value
};

using IntOfInt = int (*)(int);
using IntOfText = int (*)(const char*);
using NameOfInt = char* (*)(int, NameBuffer&);
using NameOfText = char* (*)(const char*, NameBuffer&);
// Writes a value computed from the answer (bytes long) under key.
using ComputeField = void (*)(SendPack& pack, const char* key, const char* data, std::size_t bytes);

// The row's conversion, or its constant; which member is live follows Put.
union RowValue {
  constexpr RowValue() : number(0) {}
  constexpr RowValue(int n) : number(n) {}
  constexpr RowValue(const char* t) : text(t) {}
  constexpr RowValue(IntOfInt f) : int_of_int(f) {}
  constexpr RowValue(IntOfText f) : int_of_text(f) {}
  constexpr RowValue(NameOfInt f) : name_of_int(f) {}
  constexpr RowValue(NameOfText f) : name_of_text(f) {}
  constexpr RowValue(ComputeField f) : compute(f) {}
  int number;
  const char* text;
  IntOfInt int_of_int;
  IntOfText int_of_text;
  NameOfInt name_of_int;
  NameOfText name_of_text;
  ComputeField compute;
};

struct FieldRow {
  const char* key;
  FieldSource source;
  Put put;
  std::int8_t places;  // kDecimal: the decimal places
  RowValue value;
};

// Row makers, so that a table reads as the list of its fields.
namespace rows {
constexpr FieldRow Text(const char* key, FieldSource s) { return {key, s, Put::kText, 0, {}}; }
constexpr FieldRow Int(const char* key, FieldSource s) { return {key, s, Put::kInt, 0, {}}; }
constexpr FieldRow Int64(const char* key, FieldSource s) { return {key, s, Put::kInt64, 0, {}}; }
constexpr FieldRow LongText(const char* key, FieldSource s) { return {key, s, Put::kLongText, 0, {}}; }
constexpr FieldRow ULongText(const char* key, FieldSource s) { return {key, s, Put::kULongText, 0, {}}; }
constexpr FieldRow Decimal(const char* key, FieldSource s, int places) {
  return {key, s, Put::kDecimal, static_cast<std::int8_t>(places), {}};
}
constexpr FieldRow Money(const char* key, FieldSource s) { return Decimal(key, s, 2); }
constexpr FieldRow Price(const char* key, FieldSource s) { return {key, s, Put::kPrice, 0, {}}; }
constexpr FieldRow Convert(const char* key, FieldSource s, IntOfInt f) {
  return {key, s, Put::kIntOfInt, 0, f};
}
constexpr FieldRow Convert(const char* key, FieldSource s, IntOfText f) {
  return {key, s, Put::kIntOfText, 0, f};
}
constexpr FieldRow Name(const char* key, FieldSource s, NameOfInt f) {
  return {key, s, Put::kNameOfInt, 0, f};
}
constexpr FieldRow Name(const char* key, FieldSource s, NameOfText f) {
  return {key, s, Put::kNameOfText, 0, f};
}
constexpr FieldRow ConstInt(const char* key, int v) { return {key, {0, 0}, Put::kConstInt, 0, v}; }
constexpr FieldRow ConstText(const char* key, const char* v) { return {key, {0, 0}, Put::kConstText, 0, v}; }
constexpr FieldRow Computed(const char* key, ComputeField f) { return {key, {0, 0}, Put::kComputed, 0, f}; }
}  // namespace rows

// No offset: a table without a row condition or a security type.
inline constexpr std::uint16_t kNoField = 0xFFFF;

// One record's fields, with what decides whether the record is written and
// the places of its prices.
struct FieldTable {
  const FieldRow* rows;
  std::size_t count;
  // The row condition: the text here must not be empty (kNoField: none).
  std::uint16_t condition_at = kNoField;
  // The three-byte security type: "A0" in any case gives kPrice 2 decimals,
  // anything else 3 (kNoField: prices have 2).
  std::uint16_t security_type_at = kNoField;
};

template <std::size_t N>
constexpr FieldTable Table(const FieldRow (&rows)[N], std::uint16_t conditionAt = kNoField,
                           std::uint16_t securityTypeAt = kNoField) {
  return {rows, N, conditionAt, securityTypeAt};
}

// The answer frame.  Holds the connection's lock for its life; finds the
// pending request of the event, makes its reply pack and applies the error
// rule.  Pack() is the reply to write a record into, or null when the answer
// is dropped (no pending request) or was an error.
class AnswerFrame {
 public:
  AnswerFrame(CYZXSpeedStock& connection, const CTradeAsyncRsp& event);
  AnswerFrame(const AnswerFrame&) = delete;
  AnswerFrame& operator=(const AnswerFrame&) = delete;
  SendPack* Pack() const noexcept { return pack_; }
  PendingRequest* Entry() const noexcept { return entry_; }

 private:
  YZLocalSection hold_;
  PendingRequest* entry_ = nullptr;
  SendPack* pack_ = nullptr;
};

// The places of kPrice in a record of the table: 2 for the security type
// "A0" in any case, else 3; 2 for a table without a security type.
int PricePlaces(const FieldTable& table, const char* data);
// Whether the table's row condition lets the record through.
bool PassesCondition(const FieldTable& table, const char* data);

// The one writer of field tables: sets the table's fields on the pack's
// record being composed, from data of bytes bytes (the kind's answer).
void WriteFields(SendPack& pack, const FieldTable& table, const char* data, std::size_t bytes);

// The vendor text at s in data (the answer, bytes long) as a terminated
// text, bounded by its field, else by the answer's end, and cut on a GBK
// character boundary when the vendor filled it to its end.
class VendorText : public yz::gateway::BoundedText {
 public:
  VendorText(const char* data, std::size_t bytes, FieldSource s) noexcept;
};
// The 32-bit integer and the double at s (0 beyond the answer's end).
std::int32_t IntAt(const char* data, std::size_t bytes, FieldSource s) noexcept;
double DoubleAt(const char* data, std::size_t bytes, FieldSource s) noexcept;

// The frames with one table: the answer's record (row condition, new
// record, fields, append) and the push's record.
void WriteAnswer(CYZXSpeedStock& connection, const CTradeAsyncRsp& event, const FieldTable& table);
void WritePush(CYZXSpeedStock& connection, const CTradeAsyncRsp& event, const FieldTable& table);
// The generic answer: the frame's first steps only, so the host gets a reply
// with its request's numbers or its error, and no record.
void WriteNoFields(CYZXSpeedStock& connection, const CTradeAsyncRsp& event);

// The answer bytes of an event's kind.
inline std::size_t EventBytes(const CTradeAsyncRsp& event) { return AnswerBytes(event.Kind); }

// The dispatch rows: each source file of builders gives the kinds it builds.
// A kind named twice keeps the last row read (account, stock, option).
using ReplyBuilderFn = void (*)(CYZXSpeedStock&, const CTradeAsyncRsp&);
using BuilderRow = yz::gateway::BuilderRow<ReplyBuilderFn>;
struct BuilderRows {
  const BuilderRow* rows;
  std::size_t count;
};
template <std::size_t N>
constexpr BuilderRows RowsOf(const BuilderRow (&rows)[N]) {
  return {rows, N};
}
// Login, logout, password, customer, shareholders and the generic answers.
BuilderRows AccountReplyBuilders();
// The securities account's answers and pushes.
BuilderRows StockReplyBuilders();
// The stock-option account's answers and pushes.
BuilderRows OptionReplyBuilders();

}  // namespace DFITCSEC
