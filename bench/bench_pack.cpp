// The pack against the JSON libraries a user would pick for the same job, on
// the same order records (bench_data.h: eight data sets of 1,000 records x 10
// fields, taken in turn), in one process, round-robin, median of the rounds;
// each both as 1,000-record packs and as one-record packs (most requests),
// whose cost is mostly the fixed part: Clear, SetHead, the frame.
//
//   build + serialise by name: CSendPackage filled field by field by name and
//     written as packages (no compression: RapidJSON does not compress), next
//     to RapidJSON's Writer writing the same records as JSON (an array of
//     objects, or one object; prices and amounts with at most two decimals,
//     names in UTF-8); the 1,000-record pack with LZW-8192 where it pays, as
//     a sender writes it, for reference;
//   parse + read by name: CPackage::SetText of the pack text and every field
//     read by name, next to simdjson On-Demand over the UTF-8 JSON text: the
//     strings copied into the caller's 64-byte buffer, the prices and
//     amounts read as double and the ids as integers on both sides;
//   memcpy of the same bytes (the packages, the pack text, the JSON text) for
//     scale.
//
// The JSON side is compiled as a user on this machine builds it (see
// json_contenders.h); the kernel simdjson ran is printed.
//
// Usage: bench_pack [rounds]   (default 41; pin it: taskset -c 2 bench_pack)
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <yz/pack/package_hub.h>

#include "bench_data.h"
#include "json_contenders.h"
#include "ratio_reporter.h"

namespace {

using bench::DataSet;
using bench::kNames;
using bench::Order;
using yz::pack::hub::CPackage;
using yz::pack::hub::CSendPackage;

constexpr int kValueBuffer = 64;

// Records by name, as a sender fills a pack.
void FillPack(CSendPackage& p, const Order* records, int count) {
  for (const Order* o = records; o != records + count; ++o) bench::AddOrder(p, *o);
}

// A reused send pack: cleared, filled, stamped and written as packages.
int BuildAndSerialise(CSendPackage& p, const Order* records, int count, int threshold) {
  p.Clear();
  p.SetCompressThreshold(threshold);
  p.SetHead(1296, 1, 7);
  FillPack(p, records, count);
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

bench::json::Record JsonRecord(const Order& o) {
  return {o.code,   o.name->utf8, o.exchange, o.side,    o.price,
          o.amount, o.entrustNo,  o.orderId,  o.frontId, o.sessionId};
}

std::uint64_t CopyValue(const CPackage& p, const char* name, char (&out)[kValueBuffer]) {
  p.GetFieldValue(name, out, sizeof out);
  return static_cast<unsigned char>(out[0]);
}

// Every field of every record by name, as the JSON reader takes them:
// strings into the caller's buffer, prices and amounts as double, ids as
// integers; folds what it read into the result as the JSON reader does.
std::uint64_t ReadPack(CPackage& p, const std::string& text) {
  p.SetText(text.data(), static_cast<int>(text.size()));
  std::uint64_t sum = 0;
  char value[kValueBuffer];
  for (int r = p.MoveFirst(); r >= 0; r = p.MoveNext()) {
    sum += CopyValue(p, kNames[0], value);
    sum += CopyValue(p, kNames[1], value);
    sum += CopyValue(p, kNames[2], value);
    sum += CopyValue(p, kNames[3], value);
    sum += static_cast<std::uint64_t>(p.GetFieldDouble(kNames[4]));
    sum += static_cast<std::uint64_t>(p.GetFieldDouble(kNames[5]));
    sum += static_cast<std::uint64_t>(p.GetFieldInt(kNames[6]));
    sum += CopyValue(p, kNames[7], value);
    sum += static_cast<std::uint64_t>(p.GetFieldInt(kNames[8]));
    sum += static_cast<std::uint64_t>(p.GetFieldInt(kNames[9]));
  }
  return sum;
}

// What both readers must fold from these records (the name's first byte in
// the reader's encoding).
std::uint64_t ExpectedSum(const Order* records, int count, bool utf8) {
  std::uint64_t sum = 0;
  for (const Order* o = records; o != records + count; ++o) {
    for (const char* s : {o->code, utf8 ? o->name->utf8 : o->name->gbk, o->exchange, o->side, o->orderId})
      sum += static_cast<unsigned char>(s[0]);
    sum += static_cast<std::uint64_t>(o->price) + static_cast<std::uint64_t>(o->amount);
    sum += static_cast<std::uint64_t>(o->entrustNo) + static_cast<std::uint64_t>(o->frontId) +
           static_cast<std::uint64_t>(o->sessionId);
  }
  return sum;
}

// What a reader of each record must find, field by field, in the pack text.
bool PackReadsBack(CPackage& p, const Order* records, int count) {
  char value[kValueBuffer];
  char want[kValueBuffer];
  int r = 0;
  for (int at = p.MoveFirst(); at >= 0; at = p.MoveNext(), ++r) {
    if (r >= count) return false;
    const Order& o = records[r];
    const std::string expected[bench::kFields] = {
        o.code, o.name->gbk, o.exchange, o.side,
        (std::snprintf(want, sizeof want, "%.2f", o.price), want),
        (std::snprintf(want, sizeof want, "%.2f", o.amount), want),
        std::to_string(o.entrustNo), o.orderId, std::to_string(o.frontId), std::to_string(o.sessionId)};
    for (int f = 0; f < bench::kFields; ++f)
      if (expected[f] != p.GetFieldValue(kNames[f], value, sizeof value)) return false;
  }
  return r == count;
}

// One shape of pack: its records per pack, the pack texts and packages and
// the JSON texts of every pack, made once.
struct Shape {
  int perPack = 0;
  std::vector<std::string> packTexts, packages, jsonTexts;
  std::vector<int> jsons;  // the reader's indexes
  size_t escapes = 0;
};

bool MakeShape(Shape& shape, int perPack, bench::json::Writer& writer, bench::json::Reader& reader) {
  shape.perPack = perPack;
  CSendPackage p;
  CPackage check;
  std::vector<bench::json::Record> json;
  for (const DataSet& set : bench::DataSets()) {
    for (size_t first = 0; first < set.size(); first += static_cast<size_t>(perPack)) {
      const Order* records = set.data() + first;
      const int length = BuildAndSerialise(p, records, perPack, INT_MAX);
      shape.packages.emplace_back(p.GetPackageBuffer().Data(), static_cast<size_t>(length));
      shape.packTexts.push_back(TextOf(p));
      for (char c : shape.packTexts.back()) shape.escapes += c == '\x01';
      json.clear();
      for (int i = 0; i < perPack; ++i) json.push_back(JsonRecord(records[i]));
      const size_t n = writer.Write(json.data(), perPack, perPack > 1);
      shape.jsonTexts.emplace_back(writer.Text(), n);
      shape.jsons.push_back(reader.Add(shape.jsonTexts.back()));
      // Both readers find what was written.
      const std::string& text = shape.packTexts.back();
      check.SetText(text.data(), static_cast<int>(text.size()));
      if (!PackReadsBack(check, records, perPack) ||
          ReadPack(check, text) != ExpectedSum(records, perPack, false) ||
          reader.Read(shape.jsons.back(), perPack > 1) != ExpectedSum(records, perPack, true)) {
        std::fprintf(stderr, "the records from %zu of a data set (%d a pack) do not read back\n", first,
                     perPack);
        return false;
      }
    }
  }
  return true;
}

size_t Bytes(const std::vector<std::string>& pieces) {
  size_t n = 0;
  for (const std::string& s : pieces) n += s.size();
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = bench::RoundsFrom(argc, argv);
  const auto& sets = bench::DataSets();
  const int n = static_cast<int>(sets.size());

  bench::json::Writer writer;
  bench::json::Reader reader;
  Shape whole, single;
  if (!MakeShape(whole, bench::kRecords, writer, reader) || !MakeShape(single, 1, writer, reader)) return 1;
  // The records of every data set in the JSON side's form, for its writer.
  std::vector<std::vector<bench::json::Record>> jsonSets;
  for (const DataSet& set : sets) {
    jsonSets.emplace_back();
    for (const Order& o : set) jsonSets.back().push_back(JsonRecord(o));
  }

  // One sender and one receiver per shape, so that the 1,000-record packs'
  // buffers (freed by Clear from 10240 bytes up) do not grow again in every
  // pass of the one-record packs.
  CSendPackage senders[2];
  CPackage receivers[2];
  std::vector<char> copy(1 << 20);
  const auto memcpyAll = [&](const std::vector<std::string>& bytes) { return bench::CopyEach(bytes, copy); };

  // A pass takes every data set: one pack of 1,000 records each, or 1,000
  // packs of one record.
  bench::RoundRobin rr;
  for (Shape* shape : {&whole, &single}) {
    const int per = shape->perPack;
    CSendPackage& sender = senders[per == 1];
    CPackage& receiver = receivers[per == 1];
    const std::string tag = per == 1 ? "1-record " : "";
    rr.Add(tag + "pack build+serialise", [&sets, &sender, per] {
      std::uint64_t sum = 0;
      for (const DataSet& set : sets)
        for (size_t i = 0; i < set.size(); i += static_cast<size_t>(per))
          sum += static_cast<std::uint64_t>(BuildAndSerialise(sender, set.data() + i, per, INT_MAX));
      return sum;
    });
    rr.Add(tag + "RapidJSON Writer", [&jsonSets, &writer, per] {
      std::uint64_t sum = 0;
      for (const auto& set : jsonSets)
        for (size_t i = 0; i < set.size(); i += static_cast<size_t>(per))
          sum += writer.Write(set.data() + i, per, per > 1);
      return sum;
    });
    if (per > 1) {
      rr.Add("pack build+serialise+LZW", [&sets, &sender, per] {
        std::uint64_t sum = 0;
        for (const DataSet& set : sets)
          sum += static_cast<std::uint64_t>(BuildAndSerialise(sender, set.data(), per, 256));
        return sum;
      });
    }
    rr.Add(tag + "memcpy packages", [&memcpyAll, shape] { return memcpyAll(shape->packages); });
    rr.Add(tag + "pack parse+read", [&receiver, shape] {
      std::uint64_t sum = 0;
      for (const std::string& text : shape->packTexts) sum += ReadPack(receiver, text);
      return sum;
    });
    rr.Add(tag + "simdjson On-Demand", [&reader, shape] {
      std::uint64_t sum = 0;
      for (int index : shape->jsons) sum += reader.Read(index, shape->perPack > 1);
      return sum;
    });
    rr.Add(tag + "memcpy pack text", [&memcpyAll, shape] { return memcpyAll(shape->packTexts); });
    rr.Add(tag + "memcpy JSON text", [&memcpyAll, shape] { return memcpyAll(shape->jsonTexts); });
  }
  rr.Run(rounds, 3);

  std::printf(
      "%d data sets x %d records x %d fields, taken in turn, as packs of %d records and of 1; "
      "%d rounds, median\n",
      n, bench::kRecords, bench::kFields, bench::kRecords, rounds);
  std::printf(
      "simdjson On-Demand kernels: %s (document walk, compiled in), %s (structural index, selected at "
      "run time)\n\n",
      bench::json::OnDemandKernel(), bench::json::ActiveKernel());
  using yz::bench::Goal;
  using yz::bench::GoalText;
  for (const Shape* shape : {&whole, &single}) {
    const bool one = shape->perPack == 1;
    const std::string tag = one ? "1-record " : "";
    const size_t packs = shape->packTexts.size();
    // ns per pack; the one-record figures per field as well.
    const double per = static_cast<double>(packs);
    const auto at = [&](const char* name) { return rr.Median(tag + name); };
    std::printf("%s: packages %zu bytes, pack text %zu bytes (%zu escapes), JSON %zu bytes a pack\n",
                one ? "packs of 1 record" : "packs of 1,000 records", Bytes(shape->packages) / packs,
                Bytes(shape->packTexts) / packs, shape->escapes / packs, Bytes(shape->jsonTexts) / packs);
    std::vector<const char*> order = {"pack build+serialise", "RapidJSON Writer",   "memcpy packages",
                                      "pack parse+read",      "simdjson On-Demand", "memcpy pack text",
                                      "memcpy JSON text"};
    if (!one) order.insert(order.begin() + 2, "pack build+serialise+LZW");
    for (const char* name : order) {
      const double ns = at(name) / per;
      if (one)
        std::printf("  %-26s %12.1f ns a pack, %6.1f ns a field\n", name, ns, ns / bench::kFields);
      else
        std::printf("  %-26s %12.0f ns a pack\n", name, ns);
    }
    const double build = at("pack build+serialise"), json = at("RapidJSON Writer");
    const double read = at("pack parse+read"), simd = at("simdjson On-Demand");
    // The 1,000-record pack is to be built in at most 0.7 of the Writer's
    // time and read in at most 0.8 of On-Demand's; the one-record pack
    // carries its fixed part on ten fields and is to be within 1.5 of each.
    const double build_bound = one ? 1.5 : 0.7;
    const double read_bound = one ? 1.5 : 0.8;
    std::printf("  build+serialise / RapidJSON Writer     %6.3f  %s\n", build / json,
                GoalText(build / json, Goal::at_most, build_bound).c_str());
    std::printf("  parse+read / simdjson On-Demand        %6.3f  %s\n", read / simd,
                GoalText(read / simd, Goal::at_most, read_bound).c_str());
    std::printf("  build+serialise / memcpy packages      %6.1f\n", build / at("memcpy packages"));
    if (!one)
      std::printf("  build+serialise+LZW / build+serialise  %6.3f\n", at("pack build+serialise+LZW") / build);
    std::printf("  parse+read / memcpy pack text          %6.1f\n", read / at("memcpy pack text"));
    std::printf("  RapidJSON / memcpy JSON text           %6.1f\n", json / at("memcpy JSON text"));
    std::printf("  simdjson / memcpy JSON text            %6.1f\n\n", simd / at("memcpy JSON text"));
  }
  std::printf("(sink %llu)\n", static_cast<unsigned long long>(rr.Sink()));
  return 0;
}
