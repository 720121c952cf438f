// The CTP stand-in's decoders from frames to callback structures.  The input
// describes one frame as the front client could deliver it (kind, flags and
// fields of every type, reals finite as the frame decoder lets through); it
// goes through every request's answer converter and the converter of its
// own return kind, each filling a structure of exactly its callback's size,
// so a write past a field or past the structure shows.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "ctp/trader_lists.h"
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

// Fills a structure of the callback's own size, on the heap so that
// AddressSanitizer sees its end.
template <typename Fill>
void IntoCallback(int code, Fill fill) {
  const std::size_t size = CallbackSize(code);
  if (size == 0) return;
  std::unique_ptr<unsigned char[]> out(new unsigned char[size]());
  fill(out.get());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  bk::Frame f(kReturnKinds[data[0] % (sizeof kReturnKinds / sizeof kReturnKinds[0])], 1);
  f.flags = data[1] & bk::kKnownFlags;
  // Fields: tag, type, then 8 value bytes (int64, real) or a length and text.
  std::size_t at = 2;
  while (at + 2 <= size && f.fields.size() < 256) {
    const std::uint16_t tag = data[at];
    const std::uint8_t type = data[at + 1] % 3;
    at += 2;
    if (type == 2) {
      if (at >= size) break;
      const std::size_t want = data[at++];
      const std::size_t n = std::min(want, size - at);
      f.add(tag, std::string_view(reinterpret_cast<const char*>(data + at), n));
      at += n;
      continue;
    }
    std::uint64_t bits = 0;
    for (int i = 0; i < 8 && at < size; ++i) bits |= std::uint64_t{data[at++]} << (8 * i);
    if (type == 0) {
      f.add(tag, static_cast<std::int64_t>(bits));
    } else {
      double d = 0;
      std::memcpy(&d, &bits, sizeof d);
      if (std::isfinite(d)) f.add_real(tag, d);
    }
  }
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
