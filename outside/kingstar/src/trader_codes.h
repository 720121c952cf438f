// How the Kingstar trader interface maps onto the front protocol: one table
// per kind of code (requests, returns, the broker's enumerations against
// this interface's characters, loss reasons, send results), and the
// conversions between the structures and frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kingstar/structs.h"
#include "yz/broker/frame.h"
#include "yz/broker/front_client.h"
#include "yz/broker/standin.h"

namespace ksft {

using KingstarAPI::CThostFtdcRspInfoField;
using yz::broker::add_text;
using yz::broker::Frame;
using yz::broker::Kind;
using yz::broker::read_int;
using yz::broker::read_text;
using yz::broker::set_text;
using yz::broker::text_of;

// Room for any structure a request or callback carries.
inline constexpr std::size_t kMaxStruct = 1080;

// What a successful answer of a request turns into.
enum class AnswerMode {
  records,       // each answer frame is one record of the answer callback
  returns_only,  // nothing: the request's outcome comes as pushes
  echo,          // one record: the request as given with the broker's additions
  local,         // the broker has no such service: one empty last answer made here
};

struct RequestMap {
  int slot;         // the trader's slot
  Kind kind;        // unused for AnswerMode::local
  AnswerMode mode;
  int answer_slot;  // the receiver's slot of the answer
  std::size_t size;  // bytes of the request structure
  // Adds the request's fields to f; false when the structure cannot be sent.
  bool (*to_frame)(const void* request, Frame& f);
  // Fills the (zeroed, or echoed) answer structure from an answer frame;
  // null where the answer carries nothing of the broker's.
  void (*from_answer)(const Frame& f, void* out);
};
// The request table's row of a trader slot; null for a slot the library
// does not serve.
const RequestMap* request_map(int slot) noexcept;

struct ReturnMap {
  Kind kind;
  int slot;  // the receiver's slot
  void (*from_frame)(const Frame& f, void* out);
};
// The return table's row of a return kind; null for a kind without a callback.
const ReturnMap* return_map(Kind kind) noexcept;

// The structure size of a receiver slot's data; 0 for slots without one.
std::size_t callback_size(int slot) noexcept;
// The name of a trader slot's operation, "ReqOrderInsert", "Init" ...
const char* slot_name(int slot) noexcept;

// The response information of an error frame: the broker's error id and
// text as they are.
CThostFtdcRspInfoField error_info(const Frame& f);

// Masks the passwords of a request structure of a slot (login, password
// change) with '*', for records and the copies kept for echoes.
void mask_secrets(int slot, void* request) noexcept;

// Loss reason -> OnFrontDisconnected reason code.
int reason_code(yz::broker::LossReason reason) noexcept;
// FrontClient::send result -> request result.
int send_result(int sent) noexcept;
// Resume type -> the broker's flow mode.
std::int64_t flow_mode(int resume_type) noexcept;

// The code tables between the broker's enumerations and this interface's
// characters.
enum class Code {
  direction, offset, hedge, price_type, time_condition, volume_condition, order_status,
  submit_status, instrument_class, option_type, position_side, exec_result, exec_action,
  transfer_status,
};
// The character of a broker value; '\0' when the table has none.
char to_ks(Code code, std::int64_t broker) noexcept;
// The broker value of a character; false when the table has none.
bool to_broker(Code code, char ks, std::int64_t* broker) noexcept;

}  // namespace ksft
