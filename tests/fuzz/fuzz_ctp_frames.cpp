// The CTP stand-in's decoders from frames to callback structures.  The input
// describes one frame as the front client could deliver it (frame_input.h); it
// goes through every request's answer converter and the converter of its
// own return kind, each filling a structure of exactly its callback's size,
// so a write past a field or past the structure shows.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ctp/trader_lists.h"
#include "frame_input.h"
#include "trader_codes.h"
#include "yz/broker/frame.h"

namespace {

namespace bk = yz::broker;

std::size_t CallbackSize(int code) {
  switch (code) {
#define YZ_FUZZ_CALLBACK_SIZE(c, form, name, T) \
  case c: return sizeof(T);
    YZCTP_TRADER_CALLBACKS(YZ_FUZZ_CALLBACK_SIZE)
#undef YZ_FUZZ_CALLBACK_SIZE
    default: return 0;
  }
}

constexpr int kRequestCodes[] = {
#define YZ_FUZZ_REQUEST_CODE(c, name, T) c,
    YZCTP_TRADER_REQUESTS(YZ_FUZZ_REQUEST_CODE)
#undef YZ_FUZZ_REQUEST_CODE
};

constexpr bk::Kind kReturnKinds[] = {
    bk::Kind::ret_order,        bk::Kind::ret_trade,         bk::Kind::ret_order_insert_error,
    bk::Kind::ret_order_action_error, bk::Kind::ret_instrument_status, bk::Kind::ret_bulletin,
    bk::Kind::ret_trading_notice, bk::Kind::ret_exec_order,  bk::Kind::ret_exec_order_error,
    bk::Kind::ret_transfer,     bk::Kind::ret_bank_transfer, bk::Kind::ret_bank_balance,
    bk::Kind::ret_margin_token, bk::Kind::ret_parked_order,
};

// Fills a structure of the callback's own size.
template <typename Fill>
void IntoCallback(int code, Fill fill) {
  yz::fuzz::IntoStructure(CallbackSize(code), fill);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  bk::Frame f;
  if (!yz::fuzz::FrameFromInput(data, size, kReturnKinds, &f)) return 0;
  bool via_rsp_error = false;
  yzctp::error_info(f, &via_rsp_error);
  for (int code : kRequestCodes) {
    const yzctp::RequestMap* map = yzctp::request_map(code);
    if (map == nullptr || map->from_answer == nullptr) continue;
    IntoCallback(code, [&](void* out) { map->from_answer(f, out); });
  }
  if (const yzctp::ReturnMap* row = yzctp::return_map(f.kind); row != nullptr && row->code != 0) {
    const int code = yzctp::return_code(*row, f);
    IntoCallback(code, [&](void* out) {
      if (code == 93 || code == 94) {
        yzctp::exec_error_from(code, f, out);
      } else {
        row->from_frame(f, out);
      }
    });
  }
  return 0;
}
