// The CTP stand-in's tables that no broker fault reaches on its own (a
// heartbeat that cannot be sent), and its text rules: a field is read only
// within its array and written cut between GBK characters.
#include <gtest/gtest.h>

#include "ctp/trader_lists.h"
#include "trader_codes.h"

namespace {

using yz::broker::LossReason;

TEST(CtpTables, EveryLossReasonHasItsCode) {
  const struct {
    LossReason reason;
    int code;
  } cases[] = {
      {LossReason::peer_closed, 0x1001},      {LossReason::session_ended, 0x1001},
      {LossReason::refused, 0x1001},          {LossReason::write_error, 0x1002},
      {LossReason::heartbeat_timeout, 0x2001}, {LossReason::heartbeat_write_error, 0x2002},
      {LossReason::bad_frame, 0x2003},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(yzctp::reason_code(c.reason), c.code) << yz::broker::loss_reason_text(c.reason);
  }
}

TEST(CtpTables, SendResults) {
  EXPECT_EQ(yzctp::send_result(yz::broker::kSendOk), 0);
  EXPECT_EQ(yzctp::send_result(yz::broker::kSendNotConnected), -1);
  EXPECT_EQ(yzctp::send_result(yz::broker::kSendTooManyInFlight), -2);
  EXPECT_EQ(yzctp::send_result(yz::broker::kSendTooManyQueries), -3);
  EXPECT_EQ(yzctp::send_result(yz::broker::kSendTooLarge), -1);
}

TEST(CtpTables, TextsStayWithinTheirFields) {
  char unterminated[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(yzctp::text_of(unterminated), "abcd");
  char field[5];
  yzctp::set_text(field, "abcdefgh");
  EXPECT_STREQ(field, "abcd");
  // Two GBK characters, four bytes: in a field of four the second does not fit whole.
  char small[4];
  yzctp::set_text(small, "\xD6\xD0\xCE\xC4");
  EXPECT_STREQ(small, "\xD6\xD0");
  yzctp::set_text(field, "\xD6\xD0\xCE\xC4");
  EXPECT_STREQ(field, "\xD6\xD0\xCE\xC4");
  yzctp::set_text(field, "");
  EXPECT_STREQ(field, "");
}

TEST(CtpTables, EveryRequestHasARowAndAName) {
#define CHECK_ROW(code, name, T)                                      \
  EXPECT_NE(yzctp::request_map(code), nullptr) << #name;             \
  EXPECT_STREQ(yzctp::request_name(code), "Req" #name);
  YZCTP_TRADER_REQUESTS(CHECK_ROW)
#undef CHECK_ROW
  EXPECT_EQ(yzctp::request_map(17), nullptr);
  EXPECT_EQ(yzctp::request_map(84), nullptr);
}

}  // namespace
