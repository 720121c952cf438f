// The reply frame and the one writer of the field tables.
#include "yz/xspeed/replies.h"

#include <yz/gateway/common/record_fields.h>

#include <cstring>
#include <memory>

namespace DFITCSEC {

namespace {

// The text that a field starting past the end of the answer points at, so its reader sees an empty
// string.
constexpr char kEmpty[] = "";

const char* SourceStart(const char* data, std::size_t bytes, FieldSource s) noexcept {
  return s.offset < bytes ? data + s.offset : kEmpty;
}

// A text field ends at its array, and no field reads past the answer.
std::size_t SourceSpan(std::size_t bytes, FieldSource s) noexcept {
  // One byte: the terminator of kEmpty, where SourceStart points for such a field.
  if (s.offset >= bytes) return 1;
  const std::size_t rest = bytes - s.offset;
  // The size is 0 for a field read up to the end of the answer. For example, with 40 bytes, offset
  // 30 and size 25, rest is 10, so the span is 10.
  return s.size != 0 && s.size < rest ? s.size : rest;
}

template <typename T>
T ValueAt(const char* data, std::size_t bytes, FieldSource s) noexcept {
  // A value that does not fit wholly inside the answer is read as zero; memcpy avoids an unaligned
  // read.
  T v{};
  if (static_cast<std::size_t>(s.offset) + sizeof v <= bytes) std::memcpy(&v, data + s.offset, sizeof v);
  return v;
}

}  // namespace

VendorText::VendorText(const char* data, std::size_t bytes, FieldSource s) noexcept
    : BoundedText(SourceStart(data, bytes, s), SourceSpan(bytes, s)) {}

std::int32_t IntAt(const char* data, std::size_t bytes, FieldSource s) noexcept {
  return ValueAt<std::int32_t>(data, bytes, s);
}

double DoubleAt(const char* data, std::size_t bytes, FieldSource s) noexcept {
  return ValueAt<double>(data, bytes, s);
}

// The connection's lock is held for the frame's whole life, so the pending lookup and everything
// written through Pack() happen under it. pack_ is set only when a pending entry exists and
// FillError returns false.
AnswerFrame::AnswerFrame(CYZXSpeedStock& connection, const CTradeAsyncRsp& event)
    : hold_(&connection.Lock()) {
  entry_ = connection.FindPending(event.RequestID);
  if (entry_ == nullptr) return;
  SendPack& reply = connection.GetReplyPack(*entry_);
  if (!connection.FillError(event, *entry_)) pack_ = &reply;
}

// A table without a security type field gets 2 places. Otherwise the type is compared with "A0",
// ignoring case: a match gives 2 places and anything else gives 3.
int PricePlaces(const FieldTable& table, const char* data) {
  if (table.security_type_at == kNoField) return 2;
  return yz::gateway::CompareNoCase(data + table.security_type_at, "A0", 3) == 0 ? 2 : 3;
}

// A table with a condition field writes a record only when that field's first byte is non-zero.
bool PassesCondition(const FieldTable& table, const char* data) {
  return table.condition_at == kNoField || data[table.condition_at] != '\0';
}

// Rows are written in table order. The price places are worked out once per record, and one
// NameBuffer is shared by every name row.
void WriteFields(SendPack& pack, const FieldTable& table, const char* data, std::size_t bytes) {
  const int pricePlaces = PricePlaces(table, data);
  NameBuffer name{};
  for (std::size_t i = 0; i < table.count; ++i) {
    const FieldRow& row = table.rows[i];
    const FieldSource s = row.source;
    switch (row.put) {
      case Put::kText:
        pack.SetFieldValue(row.key, VendorText(data, bytes, s).c_str());
        break;
      case Put::kInt:
        pack.SetFieldInt(row.key, IntAt(data, bytes, s));
        break;
      case Put::kInt64:
        yz::gateway::SetInt64(&pack, row.key, ValueAt<std::int64_t>(data, bytes, s));
        break;
      case Put::kLongText:
        yz::gateway::SetInt32Text(&pack, row.key, IntAt(data, bytes, s));
        break;
      case Put::kULongText:
        yz::gateway::SetUInt32Text(&pack, row.key, IntAt(data, bytes, s));
        break;
      case Put::kDecimal:
        yz::gateway::SetDecimal(&pack, row.key, DoubleAt(data, bytes, s), row.places);
        break;
      case Put::kPrice:
        yz::gateway::SetDecimal(&pack, row.key, DoubleAt(data, bytes, s), pricePlaces);
        break;
      case Put::kIntOfInt:
        pack.SetFieldInt(row.key, row.value.int_of_int(IntAt(data, bytes, s)));
        break;
      case Put::kIntOfText:
        pack.SetFieldInt(row.key, row.value.int_of_text(VendorText(data, bytes, s).c_str()));
        break;
      case Put::kNameOfInt:
        pack.SetFieldValue(row.key, row.value.name_of_int(IntAt(data, bytes, s), name));
        break;
      case Put::kNameOfText:
        pack.SetFieldValue(row.key, row.value.name_of_text(VendorText(data, bytes, s).c_str(), name));
        break;
      case Put::kConstInt:
        pack.SetFieldInt(row.key, row.value.number);
        break;
      case Put::kConstText:
        pack.SetFieldValue(row.key, row.value.text);
        break;
      case Put::kComputed:
        row.value.compute(pack, row.key, data, bytes);
        break;
    }
  }
}

// Nothing is added when there is no pending entry, when the event filled an error, or when the
// condition fails; otherwise one record is composed while the frame still holds the lock.
void WriteAnswer(CYZXSpeedStock& connection, const CTradeAsyncRsp& event, const FieldTable& table) {
  AnswerFrame frame(connection, event);
  SendPack* pack = frame.Pack();
  if (pack == nullptr || !PassesCondition(table, event.Data)) return;
  pack->NewRecord();
  WriteFields(*pack, table, event.Data, EventBytes(event));
  pack->AddRecord();
}

void WritePush(CYZXSpeedStock& connection, const CTradeAsyncRsp& event, const FieldTable& table) {
  // The record reads the event alone: it is written without the lock, so a
  // sender does not wait for the worker's pushes.
  std::unique_ptr<SendPack> pack = connection.TakePushPack(event);
  // No push pack for this event means nothing is written.
  if (!pack) return;
  pack->NewRecord();
  WriteFields(*pack, table, event.Data, EventBytes(event));
  pack->AddRecord();
  connection.ReturnPushPack(event, std::move(pack));
}

// Only the frame's work is done: finding the pending entry and letting FillError record any error
// on it.
void WriteNoFields(CYZXSpeedStock& connection, const CTradeAsyncRsp& event) {
  AnswerFrame frame(connection, event);
}

}  // namespace DFITCSEC
