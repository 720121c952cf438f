// The order-state and condition tables of the vendors' orders.
#include "yz/gateway/common/order_state.h"

#include <cstdio>

#include "yz/gateway/common/record_fields.h"

namespace yz::gateway {

// An unlisted code leaves o unchanged; only state and first are set, so appended and remark keep
// what they held.
void ApplySubmitStatus(char s, OrderState& o) {
  struct Row {
    char value;
    int state;
    const char* text;
  };
  static constexpr Row kRows[] = {
      {'0', 1, "已提交"},       {'1', 1, "撤单已提交"},   {'2', 1, "修改已提交"}, {'3', 2, "已接受"},
      {'4', 3, "报单已被拒绝"}, {'5', 3, "撤单已被拒绝"}, {'6', 3, "改单已被拒绝"},
  };
  for (const Row& r : kRows) {
    if (r.value == s) {
      o.state = r.state;
      o.first = r.text;
      return;
    }
  }
}

// Rows with state 0 ('a', 'b', 'c') keep the earlier state but still set the texts. For example,
// submit '3' then order 'b' leaves state 2, and SetState writes "已接受,尚未触发".
void ApplyOrderStatus(char s, OrderState& o) {
  struct Row {
    char value;
    int state;
    const char* text;
    const char* remark;
  };
  static constexpr Row kRows[] = {
      {'0', 8, "全部成交", "全部成交"},           {'1', 7, "部分成交还在队列中", "部分成交"},
      {'2', 7, "部分成交不在队列中", "部分成交"}, {'3', 2, "未成交还在队列中", "未成交"},
      {'4', 2, "未成交不在队列中", "未成交"},     {'5', 9, "已撤单", "已撤单"},
      {'a', 0, "未知", "未知"},                   {'b', 0, "尚未触发", "未触发"},
      {'c', 0, "已触发", "已触发"},
  };
  for (const Row& r : kRows) {
    if (r.value == s) {
      if (r.state != 0) o.state = r.state;
      o.appended = r.text;
      o.remark = r.remark;
      return;
    }
  }
}

// A non-null remark from the caller replaces the row's text in o.remark. An unlisted code changes
// nothing.
void ApplyExecResult(char s, const char* remark, OrderState& o) {
  struct Row {
    char value;
    int state;
    const char* text;
  };
  static constexpr Row kRows[] = {
      {'n', 2, "没有执行"},     {'c', 9, "已取消"},       {'0', 8, "执行成功"},
      {'1', 3, "期权持仓不够"}, {'2', 3, "资金不够"},     {'3', 3, "会员不存在"},
      {'4', 3, "客户不存在"},   {'6', 3, "合约不存在"},   {'7', 3, "没有执行权限"},
      {'8', 3, "不合理的数量"}, {'9', 3, "没有足够的历史成交"}, {'a', 2, "未知"},
  };
  for (const Row& r : kRows) {
    if (r.value == s) {
      o.state = r.state;
      o.appended = r.text;
      o.remark = remark != nullptr ? remark : r.text;
      return;
    }
  }
}

// With no appended text only first is written. Otherwise "first,appended" is formatted into 128
// bytes, which snprintf cuts to 127.
void SetState(yz::pack::gw::CPackage* pack, const OrderState& o) {
  SetInt(pack, "EntrustState", o.state);
  if (o.appended == nullptr) {
    SetName(pack, "EntrustStateName", o.first);
  } else {
    char name[128];
    std::snprintf(name, sizeof name, "%s,%s", o.first, o.appended);
    SetName(pack, "EntrustStateName", name);
  }
  SetName(pack, "Remark", o.remark);
}

// Only '0' to '7' index the eight names; any other reason writes nothing.
void SetForceCloseReason(yz::pack::gw::CPackage* pack, char reason) {
  static constexpr const char* kNames[] = {"非强平", "资金不足", "客户超仓",       "会员超仓",
                                           "持仓非整数倍", "违规", "其它", "自然人临近交割"};
  if (reason >= '0' && reason <= '7') SetName(pack, "ForceCloseReasonName", kNames[reason - '0']);
}

// tc '1' always sets VolumeCondition 2, but sets TimeCondition only for vc '1', '2' or '3'. An
// unlisted tc writes nothing.
void SetTimeCondition(yz::pack::gw::CPackage* pack, char tc, char vc) {
  switch (tc) {
    case '1':
      if (vc == '1' || vc == '2') SetInt(pack, "TimeCondition", 2);
      if (vc == '3') SetInt(pack, "TimeCondition", 1);
      SetInt(pack, "VolumeCondition", 2);
      return;
    case '2':
      SetInt(pack, "TimeCondition", 7);
      return;
    case '3':
      SetInt(pack, "TimeCondition", 3);
      return;
    case '4':
      SetInt(pack, "TimeCondition", 5);
      return;
    case '5':
      SetInt(pack, "TimeCondition", 4);
      return;
    case '6':
      SetInt(pack, "TimeCondition", 6);
      return;
    default:
      return;
  }
}

// A vc other than '1', '2' or '3' writes nothing.
void SetVolumeCondition(yz::pack::gw::CPackage* pack, char vc) {
  if (vc == '1') SetInt(pack, "VolumeCondition", 3);
  if (vc == '2') SetInt(pack, "VolumeCondition", 4);
  if (vc == '3') SetInt(pack, "VolumeCondition", 1);
}

}  // namespace yz::gateway
