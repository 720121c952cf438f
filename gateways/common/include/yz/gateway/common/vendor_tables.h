// The row forms of the plug-ins' tables: host function numbers into chains
// of vendor kinds, and vendor record kinds into their builders.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace yz::gateway {

// One row of a chain table: the host function numbers it serves (0 ends the
// list) and the vendor kinds sent for them, first to send first (0 ends the
// chain).
struct ChainRow {
  std::array<int, 5> funcs;
  std::array<std::int32_t, 2> kinds;
};

// The first row of table that serves funcNo, or null.
constexpr const ChainRow* FindChain(std::span<const ChainRow> table, int funcNo) noexcept {
  for (const ChainRow& row : table) {
    for (int f : row.funcs) {
      if (f == 0) break;
      if (f == funcNo) return &row;
    }
  }
  return nullptr;
}

// Appends the kinds of row to chain (a KindChain or any container with
// push_back), first to send first.
template <class Chain>
void AppendChain(const ChainRow& row, Chain& chain) {
  for (std::int32_t kind : row.kinds) {
    if (kind != 0) chain.push_back(kind);
  }
}

// One row of a builder table: a vendor record kind and its builder (a
// function or member pointer).
template <class Build>
struct BuilderRow {
  int kind;
  Build build;
};

// The builder of the first row of table for kind, or null.
template <class Build>
constexpr Build FindBuilder(std::span<const BuilderRow<Build>> table, int kind) noexcept {
  for (const BuilderRow<Build>& row : table) {
    if (row.kind == kind) return row.build;
  }
  return nullptr;
}

}  // namespace yz::gateway
