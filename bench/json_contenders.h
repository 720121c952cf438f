// The JSON side of bench_pack: RapidJSON's Writer and simdjson On-Demand over
// the order records of bench_data.h.  Their translation unit is compiled as a
// user on this machine builds these libraries (-march=native where the
// compiler takes it), so simdjson runs its SIMD kernel; the pack side is
// compiled as the project ships it.  The interface takes plain values only,
// so no inline code of the benchmark is compiled both ways.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace bench::json {

// One order as the JSON side writes it (names in UTF-8).
struct Record {
  const char* code;
  const char* name;
  const char* exchange;
  const char* side;
  double price;
  double amount;
  int entrustNo;
  const char* orderId;
  int frontId;
  int sessionId;
};

// RapidJSON's Writer into one reused buffer, prices and amounts with at most
// two decimals.
class Writer {
 public:
  Writer();
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Writes count records as an array of objects; one record (array false)
  // as a lone object, as a request of one record goes.  The text's length.
  std::size_t Write(const Record* records, int count, bool array = true);
  const char* Text() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// simdjson On-Demand over texts added once: every field of every record by
// name, strings copied into a caller's 64-byte buffer, prices and amounts as
// double, the ids as int64.  Read folds the first byte of each string and
// each number cut to an integer into its result.
class Reader {
 public:
  Reader();
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Keeps a padded copy of text; its index.
  int Add(const std::string& text);
  // Text index: an array of objects, or one object (array false).
  std::uint64_t Read(int index, bool array = true);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The kernels simdjson runs On-Demand with: its own code (document walk,
// numbers, strings) is compiled into this unit for the kernel the flags
// allow ("icelake", "haswell", ..., "fallback"); the structural index of
// each text comes from the kernel the library selects at run time.
const char* OnDemandKernel();
const char* ActiveKernel();

}  // namespace bench::json
