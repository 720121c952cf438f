// The Kingstar stand-in's decoders from frames to callback structures.  The
// input describes one frame as the front client could deliver it
// (frame_input.h); it goes through every request's answer converter and the
// converter of its own return kind, each filling a structure of exactly its
// callback's size, so a write past a field or past the structure shows.
#include <cstddef>
#include <cstdint>

#include "frame_input.h"
#include "trader_codes.h"
#include "yz/broker/frame.h"

namespace {

namespace bk = yz::broker;

constexpr bk::Kind kKinds[] = {
    bk::Kind::ret_order,         bk::Kind::ret_trade,      bk::Kind::ret_order_insert_error,
    bk::Kind::ret_order_action_error, bk::Kind::ret_exec_order, bk::Kind::ret_exec_order_error,
    bk::Kind::qry_instrument,    bk::Kind::login,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  bk::Frame f;
  if (!yz::fuzz::FrameFromInput(data, size, kKinds, &f)) return 0;
  ksft::error_info(f);
  for (int slot = 10; slot <= 69; ++slot) {
    const ksft::RequestMap* map = ksft::request_map(slot);
    if (map == nullptr || map->from_answer == nullptr) continue;
    yz::fuzz::IntoStructure(ksft::callback_size(map->answer_slot), [&](void* out) { map->from_answer(f, out); });
  }
  if (const ksft::ReturnMap* row = ksft::return_map(f.kind); row != nullptr && row->from_frame != nullptr) {
    yz::fuzz::IntoStructure(ksft::callback_size(row->slot), [&](void* out) { row->from_frame(f, out); });
  }
  return 0;
}
