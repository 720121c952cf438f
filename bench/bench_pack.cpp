// The pack against the JSON libraries a user would pick for the same job, on
// the same order records (bench_data.h: eight data sets of 1,000 records x 10
// fields, taken in turn), in one process, round-robin, median of the rounds:
//
//   build + serialise by name: CSendPackage filled field by field by name and
//     written as packages (no compression: RapidJSON does not compress), next
//     to RapidJSON's Writer writing the same records as JSON objects (prices
//     and amounts with at most two decimals, names in UTF-8); the same pack
//     with LZW-8192 where it pays, as a sender writes it, for reference;
//   parse + read by name: CPackage::SetText of the pack text and every field
//     read by name into a caller's 64-byte buffer, next to simdjson On-Demand
//     over the UTF-8 JSON text (strings copied into the caller's buffer,
//     numbers as double and int64);
//   memcpy of the same bytes (the packages, the pack text, the JSON text) for
//     scale.
//
// Usage: bench_pack [rounds]   (default 41; pin it: taskset -c 2 bench_pack)
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <simdjson.h>

#include <yz/pack/package_hub.h>

#include "bench_data.h"
#include "ratio_reporter.h"

namespace {

using bench::DataSet;
using bench::kNames;
using yz::pack::hub::CPackage;
using yz::pack::hub::CSendPackage;

constexpr int kValueBuffer = 64;

// One record by name, as a sender fills a pack.
void FillPack(CSendPackage& p, const DataSet& set) {
  for (const bench::Order& o : set) {
    p.NewRecord();
    p.SetFieldValue(kNames[0], o.code);
    p.SetFieldValue(kNames[1], o.name->gbk);
    p.SetFieldValue(kNames[2], o.exchange);
    p.SetFieldValue(kNames[3], o.side);
    p.SetFieldDouble(kNames[4], o.price, 2);
    p.SetFieldDouble(kNames[5], o.amount, 2);
    p.SetFieldInt(kNames[6], o.entrustNo);
    p.SetFieldValue(kNames[7], o.orderId);
    p.SetFieldInt(kNames[8], o.frontId);
    p.SetFieldInt(kNames[9], o.sessionId);
    p.AddRecord();
  }
}

// A reused send pack: cleared, filled, stamped and written as packages.
int BuildAndSerialise(CSendPackage& p, const DataSet& set, int threshold) {
  p.Clear();
  p.SetCompressThreshold(threshold);
  p.SetHead(1296, 1, 7);
  FillPack(p, set);
  int length = 0;
  p.GetPackages(length);
  return length;
}

// The pack text as one piece: start line, names, records, empty line.
std::string TextOf(const CPackage& p) {
  const auto* d = p.GetData();
  std::string text(d->m_StartLine.GetText(), static_cast<size_t>(d->m_StartLine.GetLength()));
  text += '\n';
  text.append(d->m_FieldLine.GetText(), static_cast<size_t>(d->m_FieldLine.GetLength()));
  text += '\n';
  text.append(d->m_RecordLines.GetText(), static_cast<size_t>(d->m_RecordLines.GetLength()));
  text += '\n';
  return text;
}

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

void WriteJson(JsonWriter& w, const DataSet& set) {
  w.StartArray();
  for (const bench::Order& o : set) {
    w.StartObject();
    w.Key(kNames[0]);
    w.String(o.code);
    w.Key(kNames[1]);
    w.String(o.name->utf8);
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
  w.EndArray();
}

// Every field of every record by name into the caller's buffer; folds what
// it read into the result.
std::uint64_t ReadPack(CPackage& p, const std::string& text) {
  p.SetText(text.data(), static_cast<int>(text.size()));
  std::uint64_t sum = 0;
  char value[kValueBuffer];
  for (int r = p.MoveFirst(); r >= 0; r = p.MoveNext()) {
    for (const char* name : kNames) {
      p.GetFieldValue(name, value, sizeof value);
      sum += static_cast<unsigned char>(value[0]);
    }
  }
  return sum;
}

std::uint64_t CopyString(simdjson::ondemand::object& obj, const char* name, char (&out)[kValueBuffer]) {
  std::string_view s = obj[name].get_string().value_unsafe();
  const size_t n = s.size() < sizeof out - 1 ? s.size() : sizeof out - 1;
  std::memcpy(out, s.data(), n);
  out[n] = '\0';
  return static_cast<unsigned char>(out[0]);
}

std::uint64_t ReadJson(simdjson::ondemand::parser& parser, const simdjson::padded_string& json) {
  std::uint64_t sum = 0;
  char value[kValueBuffer];
  simdjson::ondemand::document doc = parser.iterate(json).value_unsafe();
  // Held by name: the result the array comes in is a temporary, and a loop
  // over value_unsafe() of it would walk a destroyed object.
  simdjson::ondemand::array records = doc.get_array().value_unsafe();
  for (auto element : records) {
    simdjson::ondemand::object obj = element.get_object().value_unsafe();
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
  }
  return sum;
}

// What a reader of record r must find, field by field, in the pack.
bool PackReadsBack(CPackage& p, const DataSet& set) {
  char value[kValueBuffer];
  char want[kValueBuffer];
  int r = 0;
  for (int at = p.MoveFirst(); at >= 0; at = p.MoveNext(), ++r) {
    const bench::Order& o = set[static_cast<size_t>(r)];
    const std::string expected[bench::kFields] = {
        o.code, o.name->gbk, o.exchange, o.side,
        (std::snprintf(want, sizeof want, "%.2f", o.price), want),
        (std::snprintf(want, sizeof want, "%.2f", o.amount), want),
        std::to_string(o.entrustNo), o.orderId, std::to_string(o.frontId), std::to_string(o.sessionId)};
    for (int f = 0; f < bench::kFields; ++f)
      if (expected[f] != p.GetFieldValue(kNames[f], value, sizeof value)) return false;
  }
  return r == static_cast<int>(set.size());
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = bench::RoundsFrom(argc, argv);
  const auto& sets = bench::DataSets();
  const int n = static_cast<int>(sets.size());

  // The inputs of the readers and the bytes of the copies, made once.
  std::vector<std::string> packTexts, packages, jsonTexts;
  std::vector<simdjson::padded_string> jsons;
  size_t escapes = 0;
  {
    CSendPackage p;
    rapidjson::StringBuffer sb;
    JsonWriter w(sb);
    w.SetMaxDecimalPlaces(2);
    for (const DataSet& set : sets) {
      const int length = BuildAndSerialise(p, set, INT_MAX);
      packages.emplace_back(p.GetPackageBuffer().Data(), static_cast<size_t>(length));
      packTexts.push_back(TextOf(p));
      for (char c : packTexts.back()) escapes += c == '\x01';
      sb.Clear();
      w.Reset(sb);
      WriteJson(w, set);
      jsonTexts.emplace_back(sb.GetString(), sb.GetSize());
      jsons.emplace_back(jsonTexts.back());
    }
    CPackage check;
    for (int i = 0; i < n; ++i) {
      check.SetText(packTexts[static_cast<size_t>(i)].data(), static_cast<int>(packTexts[static_cast<size_t>(i)].size()));
      if (!PackReadsBack(check, sets[static_cast<size_t>(i)])) {
        std::fprintf(stderr, "data set %d does not read back from its pack text\n", i);
        return 1;
      }
    }
  }

  CSendPackage sender;
  CPackage reader;
  rapidjson::StringBuffer sb;
  JsonWriter writer(sb);
  writer.SetMaxDecimalPlaces(2);
  simdjson::ondemand::parser parser;
  std::vector<char> copy(1 << 20);
  const auto memcpyAll = [&](const std::vector<std::string>& bytes) { return bench::CopyEach(bytes, copy); };

  bench::RoundRobin rr;
  rr.Add("pack build+serialise", [&] {
    std::uint64_t sum = 0;
    for (const DataSet& set : sets) sum += static_cast<std::uint64_t>(BuildAndSerialise(sender, set, INT_MAX));
    return sum;
  });
  rr.Add("RapidJSON Writer", [&] {
    std::uint64_t sum = 0;
    for (const DataSet& set : sets) {
      sb.Clear();
      writer.Reset(sb);
      WriteJson(writer, set);
      sum += sb.GetSize();
    }
    return sum;
  });
  rr.Add("pack build+serialise+LZW", [&] {
    std::uint64_t sum = 0;
    for (const DataSet& set : sets) sum += static_cast<std::uint64_t>(BuildAndSerialise(sender, set, 256));
    return sum;
  });
  rr.Add("memcpy packages", [&] { return memcpyAll(packages); });
  rr.Add("pack parse+read", [&] {
    std::uint64_t sum = 0;
    for (const std::string& text : packTexts) sum += ReadPack(reader, text);
    return sum;
  });
  rr.Add("simdjson On-Demand", [&] {
    std::uint64_t sum = 0;
    for (const auto& json : jsons) sum += ReadJson(parser, json);
    return sum;
  });
  rr.Add("memcpy pack text", [&] { return memcpyAll(packTexts); });
  rr.Add("memcpy JSON text", [&] { return memcpyAll(jsonTexts); });
  rr.Run(rounds, 3);

  size_t packBytes = 0, textBytes = 0, jsonBytes = 0;
  for (int i = 0; i < n; ++i) {
    packBytes += packages[static_cast<size_t>(i)].size();
    textBytes += packTexts[static_cast<size_t>(i)].size();
    jsonBytes += jsonTexts[static_cast<size_t>(i)].size();
  }
  const double per = static_cast<double>(n);
  std::printf("%d data sets x %d records x %d fields, taken in turn; %d rounds, median; ns per data set\n", n,
              bench::kRecords, bench::kFields, rounds);
  std::printf("per data set: packages %zu bytes, pack text %zu bytes (%zu escapes), JSON %zu bytes\n\n",
              packBytes / static_cast<size_t>(n), textBytes / static_cast<size_t>(n),
              escapes / static_cast<size_t>(n), jsonBytes / static_cast<size_t>(n));
  const char* const order[] = {"pack build+serialise", "RapidJSON Writer",   "pack build+serialise+LZW",
                               "memcpy packages",      "pack parse+read",    "simdjson On-Demand",
                               "memcpy pack text",     "memcpy JSON text"};
  for (const char* name : order) std::printf("  %-26s %12.0f ns\n", name, rr.Median(name) / per);
  const double build = rr.Median("pack build+serialise"), json = rr.Median("RapidJSON Writer");
  const double read = rr.Median("pack parse+read"), simd = rr.Median("simdjson On-Demand");
  std::printf("\n  build+serialise / RapidJSON Writer     %6.3f  %s\n", build / json,
              yz::bench::GoalText(build / json, yz::bench::Goal::below, 1).c_str());
  std::printf("  parse+read / simdjson On-Demand        %6.3f  %s\n", read / simd,
              yz::bench::GoalText(read / simd, yz::bench::Goal::below, 1).c_str());
  std::printf("  build+serialise / memcpy packages      %6.1f\n", build / rr.Median("memcpy packages"));
  std::printf("  build+serialise+LZW / build+serialise  %6.3f\n", rr.Median("pack build+serialise+LZW") / build);
  std::printf("  parse+read / memcpy pack text          %6.1f\n", read / rr.Median("memcpy pack text"));
  std::printf("  RapidJSON / memcpy JSON text           %6.1f\n", json / rr.Median("memcpy JSON text"));
  std::printf("  simdjson / memcpy JSON text            %6.1f\n", simd / rr.Median("memcpy JSON text"));
  std::printf("(sink %llu)\n", static_cast<unsigned long long>(rr.Sink()));
  return 0;
}
