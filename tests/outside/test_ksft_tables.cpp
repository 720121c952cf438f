// The Kingstar stand-in's tables that the broker-backed tests reach only in
// part: every broker value against its character both ways, the structure
// size of every callback slot, loss reasons, send results and flow modes.
#include <gtest/gtest.h>

#include <cstring>

#include "kingstar/trader_lists.h"
#include "trader_codes.h"

namespace YZ_TEST_UNIT {

namespace ks = KingstarAPI;
using ksft::Code;

// Each row pairs a code table and a broker value with the ks character it must map to. to_ks is
// checked on every row, and to_broker must succeed for every character. The value to_broker
// returns is compared only where back is set.
TEST(KsftTables, EveryBrokerValueHasItsCharacterAndBack) {
  const struct {
    Code code;
    std::int64_t broker;
    char ks;
    bool back;  // the character maps back to this value
  } cases[] = {
      {Code::direction, 0, ks::KS_D_Buy, true},         {Code::direction, 1, ks::KS_D_Sell, true},
      {Code::offset, 0, ks::KS_OF_Open, true},          {Code::offset, 1, ks::KS_OF_Close, true},
      {Code::offset, 2, ks::KS_OF_CloseToday, true},    {Code::offset, 3, ks::KS_OF_CloseYesterday, true},
      {Code::hedge, 0, ks::KS_HF_Speculation, true},    {Code::hedge, 1, ks::KS_HF_Arbitrage, true},
      {Code::hedge, 2, ks::KS_HF_Hedge, true},          {Code::hedge, 3, ks::KS_HF_Covered, true},
      {Code::price_type, 0, ks::KS_OPT_LimitPrice, true}, {Code::price_type, 1, ks::KS_OPT_AnyPrice, true},
      {Code::time_condition, 0, ks::KS_TC_GFD, true},   {Code::time_condition, 1, ks::KS_TC_IOC, true},
      {Code::volume_condition, 0, ks::KS_VC_AV, true},  {Code::volume_condition, 1, ks::KS_VC_MV, true},
      {Code::volume_condition, 2, ks::KS_VC_CV, true},
      {Code::order_status, 0, ks::KS_OST_Unknown, true},
      {Code::order_status, 1, ks::KS_OST_NoTradeQueueing, true},
      {Code::order_status, 2, ks::KS_OST_PartTradedQueueing, true},
      {Code::order_status, 3, ks::KS_OST_AllTraded, true},
      {Code::order_status, 4, ks::KS_OST_Canceled, true},
      {Code::order_status, 5, ks::KS_OST_Canceled, false},
      {Code::order_status, 6, ks::KS_OST_Canceled, false},
      {Code::submit_status, 0, ks::KS_OSS_InsertSubmitted, true},
      {Code::submit_status, 1, ks::KS_OSS_Accepted, true},
      {Code::submit_status, 2, ks::KS_OSS_InsertRejected, true},
      {Code::submit_status, 3, ks::KS_OSS_CancelRejected, true},
      {Code::instrument_class, 0, ks::KS_PC_Futures, true},
      {Code::instrument_class, 1, ks::KS_PC_Options, true},
      {Code::instrument_class, 2, ks::KS_PC_Combination, true},
      {Code::instrument_class, 3, ks::KS_PC_Spot, true},
      {Code::option_type, 1, ks::KS_CP_CallOptions, true}, {Code::option_type, 2, ks::KS_CP_PutOptions, true},
      {Code::position_side, 0, ks::KS_PD_Long, true},   {Code::position_side, 1, ks::KS_PD_Short, true},
      {Code::exec_result, 0, ks::KS_OER_NoExec, true},  {Code::exec_result, 1, ks::KS_OER_Canceled, true},
      {Code::exec_result, 2, ks::KS_OER_OK, true},      {Code::exec_result, 3, ks::KS_OER_NoPosition, true},
      {Code::exec_action, 0, ks::KS_ACTP_Exec, true},   {Code::exec_action, 1, ks::KS_ACTP_Abandon, true},
      {Code::transfer_status, 0, ks::KS_AVAF_Valid, true},
      {Code::transfer_status, 1, ks::KS_AVAF_Invalid, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ksft::to_ks(c.code, c.broker), c.ks) << static_cast<int>(c.code) << " " << c.broker;
    // back starts at -1, so a to_broker call that succeeds without writing fails the compare on
    // the rows with back set.
    std::int64_t back = -1;
    ASSERT_TRUE(ksft::to_broker(c.code, c.ks, &back)) << static_cast<int>(c.code) << " " << c.ks;
    // Order status 5 and 6 share the Canceled character with 4, so that character can give back
    // only one value. The row for 4 shows that value is 4.
    if (c.back) {
      EXPECT_EQ(back, c.broker) << static_cast<int>(c.code) << " " << c.ks;
    }
  }
  // Every market price type is the broker's market order; unknown values have no character.
  for (char c : {ks::KS_OPT_BestPrice, ks::KS_OPT_LastPrice, ks::KS_OPT_FiveLevelPrice}) {
    std::int64_t v = -1;
    // Reading price types is many to one: each of these three characters gives 1, the same value
    // AnyPrice maps back to.
    EXPECT_TRUE(ksft::to_broker(Code::price_type, c, &v));
    EXPECT_EQ(v, 1);
  }
  // A hedge value with no row maps to the null character.
  EXPECT_EQ(ksft::to_ks(Code::hedge, 9), '\0');
  std::int64_t untouched = 7;
  // On a character it does not know, to_broker returns false and leaves the output as it was, so
  // the 7 survives.
  EXPECT_FALSE(ksft::to_broker(Code::direction, 'x', &untouched));
  EXPECT_EQ(untouched, 7);
}

// Rows with size 0 carry no structure. The last row takes its size from the placeholder type, so
// that row follows the type's own definition.
TEST(KsftTables, EachCallbackSlotCarriesItsStructure) {
  const struct {
    int slot;
    std::size_t size;
  } cases[] = {
      {0, 0},    {1, 0},    {2, 0},    {4, 156},  {7, 113},  {8, 248},  {11, 208}, {12, 128},
      {16, 184}, {23, 824}, {24, 376}, {25, 384}, {26, 392}, {27, 404}, {29, 152}, {31, 71},
      {32, 248}, {33, 496}, {35, 552}, {38, 514}, {51, 168}, {53, 672}, {60, 592}, {62, 0},
      {63, 824}, {64, 376}, {70, 672}, {83, 121}, {111, sizeof(ks::CThostFtdcPlaceholderField)},
  };
  for (const auto& c : cases) EXPECT_EQ(ksft::callback_size(c.slot), c.size) << c.slot;
  // Slot 112 answers 0, the same as the slots that carry no structure.
  EXPECT_EQ(ksft::callback_size(112), 0u);
  // Each served request's answer slot: the request slot less 7, but slot 69's.
  const struct {
    int slot;
    std::size_t size;
  } requests[] = {
      {11, 188}, {14, 113}, {15, 248}, {18, 208}, {19, 128}, {23, 184}, {30, 156},
      {31, 156}, {32, 117}, {33, 32},  {34, 27},  {36, 109}, {38, 9},   {39, 91},
      {40, 202}, {42, 36},  {45, 11},  {58, 144}, {60, 156}, {67, 35},  {69, 20},
  };
  // Each listed request slot has a map with the size of its request structure and the slot its
  // answer comes back on. That is the request slot less 7, except 69, which answers on 83.
  for (const auto& r : requests) {
    const ksft::RequestMap* m = ksft::request_map(r.slot);
    ASSERT_NE(m, nullptr) << r.slot;
    EXPECT_EQ(m->size, r.size) << r.slot;
    EXPECT_EQ(m->answer_slot, r.slot == 69 ? 83 : r.slot - 7) << r.slot;
  }
  // Slot 12 serves no request, so request_map gives a null pointer and callers must check for it.
  EXPECT_EQ(ksft::request_map(12), nullptr);
  // slot_name gives the callback method's name for a slot number.
  EXPECT_STREQ(ksft::slot_name(15), "ReqOrderInsert");
  EXPECT_STREQ(ksft::slot_name(69), "ReqQryAccountregister");
}

TEST(KsftTables, LossReasonsSendResultsFlowModesAndSecrets) {
  using yz::broker::LossReason;
  // Loss reasons map to fixed codes: peer and write losses in the 0x1000 range, heartbeat and
  // frame losses in the 0x2000 range.
  EXPECT_EQ(ksft::reason_code(LossReason::peer_closed), 0x1001);
  EXPECT_EQ(ksft::reason_code(LossReason::write_error), 0x1002);
  EXPECT_EQ(ksft::reason_code(LossReason::heartbeat_timeout), 0x2001);
  EXPECT_EQ(ksft::reason_code(LossReason::heartbeat_write_error), 0x2002);
  EXPECT_EQ(ksft::reason_code(LossReason::bad_frame), 0x2003);
  EXPECT_EQ(ksft::send_result(yz::broker::kSendOk), 0);
  EXPECT_EQ(ksft::send_result(yz::broker::kSendNotConnected), -1);
  EXPECT_EQ(ksft::send_result(yz::broker::kSendTooManyInFlight), -2);
  EXPECT_EQ(ksft::send_result(yz::broker::kSendTooManyQueries), -3);
  // kSendTooLarge shares -1 with kSendNotConnected, so a caller that sees -1 cannot tell the two
  // apart.
  EXPECT_EQ(ksft::send_result(yz::broker::kSendTooLarge), -1);
  // Each of the three flow types maps to its own mode, 0, 1 or 2.
  EXPECT_EQ(ksft::flow_mode(ks::KS_TERT_RESTART), 0);
  EXPECT_EQ(ksft::flow_mode(ks::KS_TERT_RESUME), 1);
  EXPECT_EQ(ksft::flow_mode(ks::KS_TERT_QUICK), 2);

  // Value-initialised, so every char field starts zeroed. The memcpy calls copy no terminator, and
  // the fields still read as C strings.
  ks::CThostFtdcUserPasswordUpdateField p{};
  std::memcpy(p.OldPassword, "old", 3);
  std::memcpy(p.NewPassword, "newer", 5);
  std::memcpy(p.UserID, "u", 1);
  // mask_secrets for slot 14 rewrites the password fields of the structure in place.
  ksft::mask_secrets(14, &p);
  // Each password character becomes '*', so the masked text keeps the secret's length (3 and 5
  // here).
  EXPECT_STREQ(p.OldPassword, "***");
  EXPECT_STREQ(p.NewPassword, "*****");
  // Fields that are not secrets, such as the user id, are left exactly as they were.
  EXPECT_STREQ(p.UserID, "u");
}

}  // namespace YZ_TEST_UNIT
