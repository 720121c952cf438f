// How the trader interface maps onto the front protocol: one table per kind
// of code (requests, answers, returns, the broker's enumerations and error
// ids, loss reasons, send results), and the conversions between the CTP
// structures and frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "ctp/structs.h"
#include "yz/broker/frame.h"
#include "yz/broker/front_client.h"
#include "yz/broker/standin.h"

namespace yzctp {

using yz::broker::Frame;
using yz::broker::Kind;

// The largest structure a request or callback carries.
inline constexpr std::size_t kMaxStruct = 8192;

// Text fields are read and written by the rules every stand-in shares.
using yz::broker::add_text;
using yz::broker::read_int;
using yz::broker::read_text;
using yz::broker::set_text;
using yz::broker::text_of;

// What a successful answer of a request turns into.
enum class AnswerMode {
  records,       // each answer frame is one record of the OnRsp callback
  returns_only,  // nothing: the request's outcome comes as returns
  echo,          // one record built from the answer, the request's own fields kept
  local,         // the broker has no such service: one empty last answer made here
};

struct RequestMap {
  int code;
  Kind kind;  // unused for AnswerMode::local
  AnswerMode mode;
  // Adds the request's fields to f.
  void (*to_frame)(const void* request, Frame& f);
  // Fills the (zeroed) callback structure of the code from an answer frame;
  // null for codes whose answers carry no record.
  void (*from_answer)(const Frame& f, void* out);
};
// The request table's row of a code; null for a code that is no request.
const RequestMap* request_map(int code) noexcept;

struct ReturnMap {
  Kind kind;
  int code;  // the callback's code; 0: the return makes no callback
  void (*from_frame)(const Frame& f, void* out);
};
// The return table's row of a return kind; null for a kind without one.
const ReturnMap* return_map(Kind kind) noexcept;
// Returns whose code depends on a field: a transfer's direction, an
// exercise error's request kind.
int return_code(const ReturnMap& row, const Frame& f) noexcept;
// The structure of an exercise error return (93 insert, 94 action).
void exec_error_from(int code, const Frame& f, void* out);

// The broker's error id and text as CTP reports them.
struct ErrorMap {
  std::int64_t broker;
  int ctp;
  const char* text;  // GBK
  bool via_rsp_error;  // reported by OnRspError instead of the request's OnRsp
};
// CTP's error information for an error frame; *via_rsp_error set from the
// table (false for ids it does not hold, which keep id and text).
CThostFtdcRspInfoField error_info(const Frame& f, bool* via_rsp_error);
inline constexpr int kCtpNotReady = 90;

// Loss reason -> OnFrontDisconnected reason code.
int reason_code(yz::broker::LossReason reason) noexcept;
// FrontClient::send result -> request result.
int send_result(int sent) noexcept;
// Resume type -> the broker's flow mode.
std::int64_t flow_mode(int resume_type) noexcept;

// Replaces the secrets of a request structure of a code (authentication
// code, passwords) by their digests (YZCTP_TestDigest), for the record of
// requests.
void mask_secrets(int code, void* request) noexcept;

// The name of a request operation, "ReqOrderInsert".
const char* request_name(int code) noexcept;

}  // namespace yzctp
