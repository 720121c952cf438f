// How the DFITC interface maps onto the front protocol: one table row per
// request kind (the broker kind, the request's fields, the answer's fields,
// how its answers are cut into callbacks), the code conversions between the
// interface's integers and the broker's enumerations, and the error numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "dfitc/structs.h"
#include "yz/broker/frame.h"

namespace yzdfitc {

using yz::broker::Frame;
using yz::broker::Kind;

// The largest structure a request or callback carries.
inline constexpr std::size_t kMaxStruct = 1600;

enum class FieldType : std::uint8_t { i32, f64, i64, text };

// How a value is converted on its way (vendor <-> broker).
enum class Conv : std::uint8_t {
  none,
  direction,         // 1 buy, 2 sell <-> Direction
  stock_order_type,  // 0 limit, other market <-> PriceType (answers: 0 / 1)
  opt_order_type,    // 1 limit, other market <-> PriceType (answers: 1 / 2)
  open_close,        // 1 open, 2 and 8 close <-> OpenClose
  lock_action,       // 10 lock, 11 unlock <-> LockAction
  combo_action,      // 19 combine, 20 split <-> ComboAction
  strategy,          // 2..7 <-> strategy text
  state,             // OrderStatus -> our order states (answers)
  order_flag,        // OrderStatus -> "O" open, "W" withdrawn, "F" finished (answers)
  day,               // digits ("YYYYMMDD", a trade number) -> integer (answers)
  underlying_kind,   // security type of the underlying -> 1 stock, 2 fund (answers)
  decimal_text,      // integer -> decimal text (answers)
};

struct Row {
  std::uint16_t offset;
  FieldType type;
  std::uint16_t width;  // bytes of the field
  std::uint16_t tag;
  Conv conv;
};

// How the answers of a kind become callbacks.
enum class Paging : std::uint8_t {
  all,     // one callback per row, bIsLast on the last
  first,   // the callback has no bIsLast: one callback, the first row
  after,   // rows after the request's position (option orders and trades)
  offset,  // rows from the request's offset (option positions)
  local,   // no service: one zeroed answer made here
};

struct KindMap {
  int kind;
  Kind broker;
  Paging paging;
  const Row* req;
  std::size_t req_rows;
  const Row* rsp;
  std::size_t rsp_rows;
  std::int64_t account_kind;  // 1 stock, 2 option: fixed on login requests, else 0
  int position_offset;        // paged kinds: where the request keeps its position
  int row_position_offset;    // after: where a row's position text goes
  int row_position_width;
};

// The table's row of a request kind; null for a kind that is no request.
const KindMap* kind_map(int kind) noexcept;
// Bytes of the request and the answer structure of a kind (0 when none).
std::size_t request_size(int kind) noexcept;
std::size_t answer_size(int kind) noexcept;
// Whether the kind's callback carries bIsLast.
bool answer_has_last(int kind) noexcept;
// The slot of a request kind, or -1.
int slot_of(int kind) noexcept;
// Where a request structure keeps its request number (24 for kind 46, else 0).
int request_id_offset(int kind) noexcept;

// Adds the request's fields to f; false when a text field is not
// terminated within its array (-301).
bool request_to_frame(const KindMap& map, const void* request, Frame& f);
// True when every text field the kind's request carries is terminated.
bool request_texts_terminated(const KindMap& map, const void* request) noexcept;
// Fills the zeroed answer structure from an answer record.
void frame_to_answer(const KindMap& map, const Frame& f, void* out);
// Fills a return structure (kinds 29-31, 57-59) from a return frame.
void frame_to_return(int kind, const Frame& f, void* out);
// The return kind of a broker return frame (29-31 for stock accounts, 57-59
// for option accounts), 0 when the frame is none.
int return_kind(const Frame& f) noexcept;

// Masks the passwords of a request structure of a kind (logins, password
// changes) with '*', for the record of requests.
void mask_secrets(int kind, void* request) noexcept;

// Error numbers: the broker's error id + 10000, texts as the broker gives them.
inline constexpr int kErrorBase = 10000;
void fill_error(DFITCSecRspInfo& info, int request_id, std::string_view account, int number,
                std::string_view text);

}  // namespace yzdfitc
