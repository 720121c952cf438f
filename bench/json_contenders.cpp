// The JSON contenders of bench_pack; see json_contenders.h.
#include "json_contenders.h"

#include <cstring>
#include <vector>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <simdjson.h>

namespace bench::json {

namespace {

// Strings longer than 63 bytes are cut at 461, which leaves room for the terminating NUL.
constexpr int kValueBuffer = 64;

// WriteObject and ReadObject both index this table, so a change to a key changes both what is
// written and what is looked up.
const char* const kNames[] = {"StockCode",     "StockName", "ExchangeType", "BSType",  "EntrustPrice",
                              "EntrustAmount", "EntrustNo", "OrderID",      "FrontID", "SessionID"};

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

// Ten key/value pairs in table order; prices and amounts go through Double, with decimals capped
// at two by the Writer constructor.
void WriteObject(JsonWriter& w, const Record& o) {
  w.StartObject();
  w.Key(kNames[0]);
  w.String(o.code);
  w.Key(kNames[1]);
  w.String(o.name);
  w.Key(kNames[2]);
  w.String(o.exchange);
  w.Key(kNames[3]);
  w.String(o.side);
  w.Key(kNames[4]);
  w.Double(o.price);
  w.Key(kNames[5]);
  w.Double(o.amount);
  w.Key(kNames[6]);
  w.Int(o.entrustNo);
  w.Key(kNames[7]);
  w.String(o.orderId);
  w.Key(kNames[8]);
  w.Int(o.frontId);
  w.Key(kNames[9]);
  w.Int(o.sessionId);
  w.EndObject();
}

// Returns the first copied byte as unsigned, 0 for an empty string; ReadObject adds it to its sum.
std::uint64_t CopyString(simdjson::ondemand::object& obj, const char* name, char (&out)[kValueBuffer]) {
  std::string_view s = obj[name].get_string().value_unsafe();
  const size_t n = s.size() < sizeof out - 1 ? s.size() : sizeof out - 1;
  std::memcpy(out, s.data(), n);
  out[n] = '\0';
  return static_cast<unsigned char>(out[0]);
}

// Each number is cut to an integer before it is added: a price of 10.25 adds 10.
std::uint64_t ReadObject(simdjson::ondemand::object obj) {
  char value[kValueBuffer];
  std::uint64_t sum = 0;
  sum += CopyString(obj, kNames[0], value);
  sum += CopyString(obj, kNames[1], value);
  sum += CopyString(obj, kNames[2], value);
  sum += CopyString(obj, kNames[3], value);
  sum += static_cast<std::uint64_t>(obj[kNames[4]].get_double().value_unsafe());
  sum += static_cast<std::uint64_t>(obj[kNames[5]].get_double().value_unsafe());
  sum += static_cast<std::uint64_t>(obj[kNames[6]].get_int64().value_unsafe());
  sum += CopyString(obj, kNames[7], value);
  sum += static_cast<std::uint64_t>(obj[kNames[8]].get_int64().value_unsafe());
  sum += static_cast<std::uint64_t>(obj[kNames[9]].get_int64().value_unsafe());
  return sum;
}

}  // namespace

// The buffer is declared first so that it exists before the writer that is built over it.
struct Writer::Impl {
  rapidjson::StringBuffer buffer;
  JsonWriter writer{buffer};
};

Writer::Writer() : impl_(std::make_unique<Impl>()) { impl_->writer.SetMaxDecimalPlaces(2); }

Writer::~Writer() = default;

// Clear empties the buffer and Reset drops the writer's state, so the length returned is that of
// this call's text only.
std::size_t Writer::Write(const Record* records, int count, bool array) {
  impl_->buffer.Clear();
  impl_->writer.Reset(impl_->buffer);
  if (array) impl_->writer.StartArray();
  for (int i = 0; i < count; ++i) WriteObject(impl_->writer, records[i]);
  if (array) impl_->writer.EndArray();
  return impl_->buffer.GetSize();
}

// Points into the reused buffer, so the next Write replaces the text.
const char* Writer::Text() const { return impl_->buffer.GetString(); }

struct Reader::Impl {
  simdjson::ondemand::parser parser;
  // Each padded_string is a copy with the padding simdjson needs; Add's index selects it.
  std::vector<simdjson::padded_string> texts;
};

Reader::Reader() : impl_(std::make_unique<Impl>()) {}

Reader::~Reader() = default;

int Reader::Add(const std::string& text) {
  impl_->texts.emplace_back(text);
  return static_cast<int>(impl_->texts.size()) - 1;
}

// One parser serves every Read; the document is walked to the end before the next iterate.
std::uint64_t Reader::Read(int index, bool array) {
  simdjson::ondemand::document doc =
      impl_->parser.iterate(impl_->texts[static_cast<size_t>(index)]).value_unsafe();
  if (!array) return ReadObject(doc.get_object().value_unsafe());
  std::uint64_t sum = 0;
  // Held by name: the result the array comes in is a temporary, and a loop
  // over value_unsafe() of it would walk a destroyed object.
  simdjson::ondemand::array records = doc.get_array().value_unsafe();
  for (auto element : records) sum += ReadObject(element.get_object().value_unsafe());
  return sum;
}

// The library's builtin_implementation() names the kernel the library itself
// was compiled for; the one of this unit is its macro.
const char* OnDemandKernel() { return SIMDJSON_STRINGIFY(SIMDJSON_BUILTIN_IMPLEMENTATION); }

// The implementation simdjson selected at run time for this machine.
const char* ActiveKernel() { return simdjson::get_active_implementation()->name().c_str(); }

}  // namespace bench::json
