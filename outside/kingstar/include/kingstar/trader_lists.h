// The Kingstar trader interface's operations and callbacks as lists, one
// entry per virtual slot, in slot order.  trader_api.h declares both classes
// from them; the library builds its dispatch from them, and the tests their
// recording receiver, so a slot cannot be declared and left unserved.
//
// KSFT_TRADER_REQUESTS(X): X(slot, Form, Name, Struct) for the trader's
// slots 10 to 69, int ReqName(Struct*, int nRequestID).  Form: REQ sent to
// the broker; LOCAL answered empty by this library; NONE not offered (-1).
// KSFT_TRADER_CALLBACKS(X): X(slot, Form, Name, Struct) for the receiver's
// slots 0 to 111, OnName.  Form: NONE (), INT (int), INFO (response
// information, request id, is-last), RSP (Struct*, response information,
// request id, is-last), ERR (Struct*, response information), RTN (Struct*).
// The answer of the request in trader slot s comes in receiver slot s - 7,
// but for slot 69, whose answer comes in slot 83.
#pragma once

#include "kingstar/structs.h"

// Each entry's slot number is its position among the trader's virtual functions, so entries stay
// in slot order and none may be dropped or moved; the static_assert checks below reject a gap,
// repeat or extra entry at compile time. The unoffered entries keep a distinct name ending in
// their slot (Reserved10, Reserved12, …) because all of them share the signature
// (CThostFtdcPlaceholderField*, int), and two identical names would redeclare one function.
// Example of the s − 7 rule: UserLogin at 11 is answered at callback 4 (RspUserLogin),
// QryTradingParams at 58 at callback 51, and QryAccountregister at 69 at 83, since 62 is RspError.
#define KSFT_TRADER_REQUESTS(X)                                                \
  X(10, NONE, Reserved10, CThostFtdcPlaceholderField)                          \
  X(11, REQ, UserLogin, CThostFtdcReqUserLoginField)                           \
  X(12, NONE, Reserved12, CThostFtdcPlaceholderField)                          \
  X(13, NONE, Reserved13, CThostFtdcPlaceholderField)                          \
  X(14, REQ, UserPasswordUpdate, CThostFtdcUserPasswordUpdateField)            \
  X(15, REQ, OrderInsert, CThostFtdcInputOrderField)                           \
  X(16, NONE, Reserved16, CThostFtdcPlaceholderField)                          \
  X(17, NONE, Reserved17, CThostFtdcPlaceholderField)                          \
  X(18, REQ, OrderAction, CThostFtdcInputOrderActionField)                     \
  X(19, REQ, QueryMaxOrderVolume, CThostFtdcQueryMaxOrderVolumeField)          \
  X(20, NONE, Reserved20, CThostFtdcPlaceholderField)                          \
  X(21, NONE, Reserved21, CThostFtdcPlaceholderField)                          \
  X(22, NONE, Reserved22, CThostFtdcPlaceholderField)                          \
  X(23, REQ, ExecOrderInsert, CThostFtdcInputExecOrderField)                   \
  X(24, NONE, Reserved24, CThostFtdcPlaceholderField)                          \
  X(25, NONE, Reserved25, CThostFtdcPlaceholderField)                          \
  X(26, NONE, Reserved26, CThostFtdcPlaceholderField)                          \
  X(27, NONE, Reserved27, CThostFtdcPlaceholderField)                          \
  X(28, NONE, Reserved28, CThostFtdcPlaceholderField)                          \
  X(29, NONE, Reserved29, CThostFtdcPlaceholderField)                          \
  X(30, REQ, QryOrder, CThostFtdcQryOrderField)                                \
  X(31, REQ, QryTrade, CThostFtdcQryTradeField)                                \
  X(32, REQ, QryInvestorPosition, CThostFtdcQryInvestorPositionField)          \
  X(33, REQ, QryTradingAccount, CThostFtdcQryTradingAccountField)              \
  X(34, REQ, QryInvestor, CThostFtdcQryInvestorField)                          \
  X(35, NONE, Reserved35, CThostFtdcPlaceholderField)                          \
  X(36, REQ, QryInstrumentMarginRate, CThostFtdcQryInstrumentMarginRateField)  \
  X(37, NONE, Reserved37, CThostFtdcPlaceholderField)                          \
  X(38, REQ, QryExchange, CThostFtdcQryExchangeField)                          \
  X(39, REQ, QryProduct, CThostFtdcQryProductField)                            \
  X(40, REQ, QryInstrument, CThostFtdcQryInstrumentField)                      \
  X(41, NONE, Reserved41, CThostFtdcPlaceholderField)                          \
  X(42, REQ, QrySettlementInfo, CThostFtdcQrySettlementInfoField)              \
  X(43, NONE, Reserved43, CThostFtdcPlaceholderField)                          \
  X(44, NONE, Reserved44, CThostFtdcPlaceholderField)                          \
  X(45, REQ, QryNotice, CThostFtdcQryNoticeField)                              \
  X(46, NONE, Reserved46, CThostFtdcPlaceholderField)                          \
  X(47, NONE, Reserved47, CThostFtdcPlaceholderField)                          \
  X(48, NONE, Reserved48, CThostFtdcPlaceholderField)                          \
  X(49, NONE, Reserved49, CThostFtdcPlaceholderField)                          \
  X(50, NONE, Reserved50, CThostFtdcPlaceholderField)                          \
  X(51, NONE, Reserved51, CThostFtdcPlaceholderField)                          \
  X(52, NONE, Reserved52, CThostFtdcPlaceholderField)                          \
  X(53, NONE, Reserved53, CThostFtdcPlaceholderField)                          \
  X(54, NONE, Reserved54, CThostFtdcPlaceholderField)                          \
  X(55, NONE, Reserved55, CThostFtdcPlaceholderField)                          \
  X(56, NONE, Reserved56, CThostFtdcPlaceholderField)                          \
  X(57, NONE, Reserved57, CThostFtdcPlaceholderField)                          \
  X(58, LOCAL, QryTradingParams, CThostFtdcQryTradingParamsField)              \
  X(59, NONE, Reserved59, CThostFtdcPlaceholderField)                          \
  X(60, REQ, QryExecOrder, CThostFtdcQryExecOrderField)                        \
  X(61, NONE, Reserved61, CThostFtdcPlaceholderField)                          \
  X(62, NONE, Reserved62, CThostFtdcPlaceholderField)                          \
  X(63, NONE, Reserved63, CThostFtdcPlaceholderField)                          \
  X(64, NONE, Reserved64, CThostFtdcPlaceholderField)                          \
  X(65, NONE, Reserved65, CThostFtdcPlaceholderField)                          \
  X(66, NONE, Reserved66, CThostFtdcPlaceholderField)                          \
  X(67, REQ, QryTransferSerial, CThostFtdcQryTransferSerialField)              \
  X(68, NONE, Reserved68, CThostFtdcPlaceholderField)                          \
  X(69, REQ, QryAccountregister, CThostFtdcQryAccountregisterField)

// Form alone picks the signature that trader_api.h gives each OnName; the Struct column is used
// only by RSP, ERR and RTN, so the void and int written for NONE and INT entries are not read
// there. Answers to requests sit at slots 3 to 61 and at 83 (RSP), 62 is the request-free error
// answer (INFO), and pushes (RTN) and refusals (ERR) follow; OrderInsert's refusal, for example,
// comes both at 8 (RspOrderInsert) and at 65 (ErrRtnOrderInsert), both typed
// CThostFtdcInputOrderField. Reserved names carry their slot for the same reason as in the request
// list: entries of one form and structure would otherwise collide.
#define KSFT_TRADER_CALLBACKS(X)                                               \
  X(0, NONE, FrontConnected, void)                                             \
  X(1, INT, FrontDisconnected, int)                                            \
  X(2, INT, HeartBeatWarning, int)                                             \
  X(3, RSP, RspReserved3, CThostFtdcPlaceholderField)                          \
  X(4, RSP, RspUserLogin, CThostFtdcRspUserLoginField)                         \
  X(5, RSP, RspReserved5, CThostFtdcPlaceholderField)                          \
  X(6, RSP, RspReserved6, CThostFtdcPlaceholderField)                          \
  X(7, RSP, RspUserPasswordUpdate, CThostFtdcUserPasswordUpdateField)          \
  X(8, RSP, RspOrderInsert, CThostFtdcInputOrderField)                         \
  X(9, RSP, RspReserved9, CThostFtdcPlaceholderField)                          \
  X(10, RSP, RspReserved10, CThostFtdcPlaceholderField)                        \
  X(11, RSP, RspOrderAction, CThostFtdcInputOrderActionField)                  \
  X(12, RSP, RspQueryMaxOrderVolume, CThostFtdcQueryMaxOrderVolumeField)       \
  X(13, RSP, RspReserved13, CThostFtdcPlaceholderField)                        \
  X(14, RSP, RspReserved14, CThostFtdcPlaceholderField)                        \
  X(15, RSP, RspReserved15, CThostFtdcPlaceholderField)                        \
  X(16, RSP, RspExecOrderInsert, CThostFtdcInputExecOrderField)                \
  X(17, RSP, RspReserved17, CThostFtdcPlaceholderField)                        \
  X(18, RSP, RspReserved18, CThostFtdcPlaceholderField)                        \
  X(19, RSP, RspReserved19, CThostFtdcPlaceholderField)                        \
  X(20, RSP, RspReserved20, CThostFtdcPlaceholderField)                        \
  X(21, RSP, RspReserved21, CThostFtdcPlaceholderField)                        \
  X(22, RSP, RspReserved22, CThostFtdcPlaceholderField)                        \
  X(23, RSP, RspQryOrder, CThostFtdcOrderField)                                \
  X(24, RSP, RspQryTrade, CThostFtdcTradeField)                                \
  X(25, RSP, RspQryInvestorPosition, CThostFtdcInvestorPositionField)          \
  X(26, RSP, RspQryTradingAccount, CThostFtdcTradingAccountField)              \
  X(27, RSP, RspQryInvestor, CThostFtdcInvestorField)                          \
  X(28, RSP, RspReserved28, CThostFtdcPlaceholderField)                        \
  X(29, RSP, RspQryInstrumentMarginRate, CThostFtdcInstrumentMarginRateField)  \
  X(30, RSP, RspReserved30, CThostFtdcPlaceholderField)                        \
  X(31, RSP, RspQryExchange, CThostFtdcExchangeField)                          \
  X(32, RSP, RspQryProduct, CThostFtdcProductField)                            \
  X(33, RSP, RspQryInstrument, CThostFtdcInstrumentField)                      \
  X(34, RSP, RspReserved34, CThostFtdcPlaceholderField)                        \
  X(35, RSP, RspQrySettlementInfo, CThostFtdcSettlementInfoField)              \
  X(36, RSP, RspReserved36, CThostFtdcPlaceholderField)                        \
  X(37, RSP, RspReserved37, CThostFtdcPlaceholderField)                        \
  X(38, RSP, RspQryNotice, CThostFtdcNoticeField)                              \
  X(39, RSP, RspReserved39, CThostFtdcPlaceholderField)                        \
  X(40, RSP, RspReserved40, CThostFtdcPlaceholderField)                        \
  X(41, RSP, RspReserved41, CThostFtdcPlaceholderField)                        \
  X(42, RSP, RspReserved42, CThostFtdcPlaceholderField)                        \
  X(43, RSP, RspReserved43, CThostFtdcPlaceholderField)                        \
  X(44, RSP, RspReserved44, CThostFtdcPlaceholderField)                        \
  X(45, RSP, RspReserved45, CThostFtdcPlaceholderField)                        \
  X(46, RSP, RspReserved46, CThostFtdcPlaceholderField)                        \
  X(47, RSP, RspReserved47, CThostFtdcPlaceholderField)                        \
  X(48, RSP, RspReserved48, CThostFtdcPlaceholderField)                        \
  X(49, RSP, RspReserved49, CThostFtdcPlaceholderField)                        \
  X(50, RSP, RspReserved50, CThostFtdcPlaceholderField)                        \
  X(51, RSP, RspQryTradingParams, CThostFtdcTradingParamsField)                \
  X(52, RSP, RspReserved52, CThostFtdcPlaceholderField)                        \
  X(53, RSP, RspQryExecOrder, CThostFtdcExecOrderField)                        \
  X(54, RSP, RspReserved54, CThostFtdcPlaceholderField)                        \
  X(55, RSP, RspReserved55, CThostFtdcPlaceholderField)                        \
  X(56, RSP, RspReserved56, CThostFtdcPlaceholderField)                        \
  X(57, RSP, RspReserved57, CThostFtdcPlaceholderField)                        \
  X(58, RSP, RspReserved58, CThostFtdcPlaceholderField)                        \
  X(59, RSP, RspReserved59, CThostFtdcPlaceholderField)                        \
  X(60, RSP, RspQryTransferSerial, CThostFtdcTransferSerialField)              \
  X(61, RSP, RspReserved61, CThostFtdcPlaceholderField)                        \
  X(62, INFO, RspError, void)                                                  \
  X(63, RTN, RtnOrder, CThostFtdcOrderField)                                   \
  X(64, RTN, RtnTrade, CThostFtdcTradeField)                                   \
  X(65, ERR, ErrRtnOrderInsert, CThostFtdcInputOrderField)                     \
  X(66, ERR, ErrRtnOrderAction, CThostFtdcInputOrderActionField)               \
  X(67, RTN, RtnReserved67, CThostFtdcPlaceholderField)                        \
  X(68, RTN, RtnReserved68, CThostFtdcPlaceholderField)                        \
  X(69, RTN, RtnReserved69, CThostFtdcPlaceholderField)                        \
  X(70, RTN, RtnExecOrder, CThostFtdcExecOrderField)                           \
  X(71, ERR, ErrRtnExecOrderInsert, CThostFtdcInputExecOrderField)             \
  X(72, ERR, ErrRtnReserved72, CThostFtdcPlaceholderField)                     \
  X(73, ERR, ErrRtnReserved73, CThostFtdcPlaceholderField)                     \
  X(74, RTN, RtnReserved74, CThostFtdcPlaceholderField)                        \
  X(75, ERR, ErrRtnReserved75, CThostFtdcPlaceholderField)                     \
  X(76, ERR, ErrRtnReserved76, CThostFtdcPlaceholderField)                     \
  X(77, RTN, RtnReserved77, CThostFtdcPlaceholderField)                        \
  X(78, RTN, RtnReserved78, CThostFtdcPlaceholderField)                        \
  X(79, RTN, RtnReserved79, CThostFtdcPlaceholderField)                        \
  X(80, ERR, ErrRtnReserved80, CThostFtdcPlaceholderField)                     \
  X(81, RTN, RtnReserved81, CThostFtdcPlaceholderField)                        \
  X(82, ERR, ErrRtnReserved82, CThostFtdcPlaceholderField)                     \
  X(83, RSP, RspQryAccountregister, CThostFtdcAccountregisterField)            \
  X(84, RSP, RspReserved84, CThostFtdcPlaceholderField)                        \
  X(85, RSP, RspReserved85, CThostFtdcPlaceholderField)                        \
  X(86, RSP, RspReserved86, CThostFtdcPlaceholderField)                        \
  X(87, RSP, RspReserved87, CThostFtdcPlaceholderField)                        \
  X(88, RSP, RspReserved88, CThostFtdcPlaceholderField)                        \
  X(89, RSP, RspReserved89, CThostFtdcPlaceholderField)                        \
  X(90, RTN, RtnReserved90, CThostFtdcPlaceholderField)                        \
  X(91, RTN, RtnReserved91, CThostFtdcPlaceholderField)                        \
  X(92, RTN, RtnReserved92, CThostFtdcPlaceholderField)                        \
  X(93, RTN, RtnReserved93, CThostFtdcPlaceholderField)                        \
  X(94, RTN, RtnReserved94, CThostFtdcPlaceholderField)                        \
  X(95, RTN, RtnReserved95, CThostFtdcPlaceholderField)                        \
  X(96, RTN, RtnReserved96, CThostFtdcPlaceholderField)                        \
  X(97, RTN, RtnReserved97, CThostFtdcPlaceholderField)                        \
  X(98, RTN, RtnReserved98, CThostFtdcPlaceholderField)                        \
  X(99, ERR, ErrRtnReserved99, CThostFtdcPlaceholderField)                     \
  X(100, ERR, ErrRtnReserved100, CThostFtdcPlaceholderField)                   \
  X(101, ERR, ErrRtnReserved101, CThostFtdcPlaceholderField)                   \
  X(102, ERR, ErrRtnReserved102, CThostFtdcPlaceholderField)                   \
  X(103, ERR, ErrRtnReserved103, CThostFtdcPlaceholderField)                   \
  X(104, RTN, RtnReserved104, CThostFtdcPlaceholderField)                      \
  X(105, RTN, RtnReserved105, CThostFtdcPlaceholderField)                      \
  X(106, RSP, RspReserved106, CThostFtdcPlaceholderField)                      \
  X(107, RSP, RspReserved107, CThostFtdcPlaceholderField)                      \
  X(108, RSP, RspReserved108, CThostFtdcPlaceholderField)                      \
  X(109, RTN, RtnReserved109, CThostFtdcPlaceholderField)                      \
  X(110, RTN, RtnReserved110, CThostFtdcPlaceholderField)                      \
  X(111, RTN, RtnReserved111, CThostFtdcPlaceholderField)

// Both lists hold every slot once, in order.
namespace ksft_layout {
// Turns each list entry into its slot number and a comma, which a braced initializer accepts even
// after the last element; it is undefined right after use so the name does not clash with anything
// else.
#define KSFT_SLOT_OF(slot, form, name, T) slot,
// With the list in order this holds 10, 11, …, 69 in list order, so index i holds the slot of the
// i-th entry.
inline constexpr int kRequestSlots[] = {KSFT_TRADER_REQUESTS(KSFT_SLOT_OF)};
// Same for the receiver's list: index i holds the slot of the i-th callback entry, expected 0 to
// 111.
inline constexpr int kCallbackSlots[] = {KSFT_TRADER_CALLBACKS(KSFT_SLOT_OF)};
#undef KSFT_SLOT_OF
// N is deduced from the array reference, so the check always covers the whole array and cannot be
// given a wrong length; constexpr lets the static_asserts below evaluate it while compiling.
template <std::size_t N>
constexpr bool consecutive(const int (&slots)[N], int first) {
  // Compares each element with the value its position requires; for kRequestSlots with first 10,
  // element 0 must be 10 and element 59 must be 69.
  for (std::size_t i = 0; i < N; ++i) {
    // Any skipped, repeated or swapped slot shifts a value off its position: if entry 12 were left
    // out, index 2 would hold 13 instead of 12 and the check fails at that first mismatch.
    if (slots[i] != first + static_cast<int>(i)) return false;
  }
  // Reached only when every element matched; an empty array would also pass here, which is why the
  // count is checked separately below.
  return true;
}
// Consecutive order alone accepts a list that stops early or runs on, such as one ending at 68 or
// going on to X(70, …); the count of 60, which is 69 − 10 + 1, pins the last slot to 69. Both
// tests together hold only for exactly 10 to 69, each once; otherwise the build stops with the
// message below.
static_assert(consecutive(kRequestSlots, 10) && sizeof kRequestSlots / sizeof(int) == 60,
              "the trader's request slots are 10 to 69");
// 112 entries numbered from 0 give slots 0 to 111, the range test_control.h accepts for injected
// callbacks; adding a callback means appending it as slot 112 and raising this count with it.
static_assert(consecutive(kCallbackSlots, 0) && sizeof kCallbackSlots / sizeof(int) == 112,
              "the receiver has 112 callback slots");
}  // namespace ksft_layout
