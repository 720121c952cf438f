// The XSpeed plug-in's replies and pushes as the host reads them: one
// worked-out pack text per builder, the value rules (decimals by security
// type, invalid values, 32-bit texts, GBK names, texts filling their
// field), and, against the DFITC stand-in and the simulated broker, the
// login, an order's life and the day's queries compared with the broker's
// own figures.
#include <yz/pack/package_hub.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "gbk_iconv.h"
#include "xspeed_world.h"
#include "yz/xspeed/func_codes.h"

namespace YZ_TEST_UNIT {

using namespace yz::test;
using DFITCSEC::CTradeAsyncRsp;

// The texts the cases name, as iconv makes GBK of them.  Where there is no
// iconv (under wine) the compiler's own GBK of the same text stands in, so
// the cases still run there, with the names checked natively only.
struct Text {
  const char8_t* utf8;
  const char* compiled;
};
// Every text passed to G must appear here. Otherwise G fails the running test and returns an empty
// string. Each entry keys its lookup by the UTF-8 bytes and keeps the compiled bytes for the
// fallback in GbkTexts.
constexpr Text kTexts[] = {
    {u8"人民币", "人民币"},
    {u8"美元", "美元"},
    {u8"港币", "港币"},
    {u8"买", "买"},
    {u8"卖", "卖"},
    {u8"限价", "限价"},
    {u8"正常", "正常"},
    {u8"盘中资金调入", "盘中资金调入"},
    {u8"资金调入", "资金调入"},
    {u8"证券客户", "证券客户"},
    {u8"浦发银行", "浦发银行"},
    {u8"总资金", "总资金"},
    {u8"总市值", "总市值"},
    {u8"账户余额", "账户余额"},
    {u8"可用资金", "可用资金"},
    {u8"T+2可用资金", "T+2可用资金"},
    {u8"预计利息", "预计利息"},
    {u8"冻结资金", "冻结资金"},
    {u8"T+2冻结资金", "T+2冻结资金"},
    {u8"账户状态", "账户状态"},
};
// Builds the map once, on first use, through a function-local static initialised by a lambda. All
// UTF-8 keys go to GbkByIconv in a single call. Only a completely empty result switches to the
// compiled bytes, so a map that iconv only partly filled is kept as it is.
const std::map<std::string, std::string>& GbkTexts() {
  static const std::map<std::string, std::string> texts = [] {
    std::set<std::string> all;
    // The char8_t text is reinterpreted as plain chars so the UTF-8 bytes can serve as std::string
    // keys. The same key form is used by G's lookup.
    for (const Text& t : kTexts) all.insert(reinterpret_cast<const char*>(t.utf8));
    std::map<std::string, std::string> gbk = GbkByIconv(all);
    // The fallback replaces every entry at once, so all names in one run come from a single
    // source.
    if (gbk.empty()) {
      for (const Text& t : kTexts) gbk[reinterpret_cast<const char*>(t.utf8)] = t.compiled;
    }
    return gbk;
  }();
  return texts;
}
// Looks a text up by its UTF-8 bytes. A text that is not in kTexts records a failure through
// EXPECT_NE but still returns an empty string, so the comparison that follows runs and shows the
// mismatch too.
std::string G(const char8_t* utf8) {
  const auto it = GbkTexts().find(reinterpret_cast<const char*>(utf8));
  EXPECT_NE(it, GbkTexts().end()) << "a text missing from kTexts";
  return it == GbkTexts().end() ? std::string() : it->second;
}

// Copies text into a fixed char array after zeroing all N bytes, so at most N-1 bytes are stored
// and the field always ends in a NUL. For example, with N = 4, "ABCDE" is stored as "ABC" followed
// by a zero byte. Cases that must fill a field to its last byte use memcpy or memset directly
// instead.
template <std::size_t N>
void Put(char (&field)[N], const std::string& text) {
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

// The first package of a reply through the hub's own pack reader.
struct HubView {
  // The -1 defaults stay when the report has no bytes or its header cannot be read. That lets a
  // caller tell an unread view from a real reply, whose numbers are never -1.
  int func = -1, req = -1, err = 0;
  // Read from the package head. Replies leave PushDataFlag at 0; pushes in these cases carry 1
  // with type 4.
  int pushFlag = 0, pushType = 0;
  // One text per record: "name=value" in the field line's order, empty
  // values left out, joined by ";".
  std::vector<std::string> records;
  // Unlike records, this map keeps every field, including fields whose value is empty, so a test
  // can use at() on any field the builder wrote.
  std::vector<std::map<std::string, std::string>> fields;
};

// Reads only the header when the package reports a negative error code. Otherwise it unpacks every
// record, collecting both the joined "name=value" text and the full name-to-value map.
HubView ReadHub(const Report& r) {
  namespace hub = yz::pack::hub;
  HubView v;
  // An empty report is the host's "no pack" signal, so the default view is returned untouched.
  if (r.bytes.empty()) return v;
  yz::pack::PackageInfo info{};
  const int len = static_cast<int>(r.bytes.size());
  // GetPackageInfo must return exactly 1. Any other result leaves func, req and err at their
  // defaults.
  if (hub::GetPackageInfo(r.bytes.data(), len, &info) != 1) return v;
  v.func = info.FuncID;
  v.req = info.ReqNum;
  v.err = info.ErrCode;
  // An error reply keeps its function, request and error numbers but no records, so both records
  // and fields stay empty.
  if (info.ErrCode < 0) return v;
  hub::CPackage pack;
  // Unpacks using the package's own total length from the header rather than the vector's size.
  hub::UnPackage(r.bytes.data(), info.Total, &info, &pack);
  v.pushFlag = pack.GetHeadInt("PushDataFlag");
  v.pushType = pack.GetHeadInt("PushDataType");
  for (int i = 0; i < pack.GetRecordCount(); ++i) {
    pack.GotoRecord(i);
    std::string text;
    std::map<std::string, std::string> rec;
    for (int f = 0; f < pack.GetFieldCount(); ++f) {
      char name[64] = {};
      // A fresh zeroed buffer for each field, so a short value never carries bytes left over from
      // the previous field and always reads as a NUL-terminated string.
      std::vector<char> buffer(4096, '\0');
      char* value = buffer.data();
      pack.GetFieldName(f, name, sizeof name);
      pack.GetFieldValueAt(f, value, static_cast<int>(buffer.size()));
      // Stored before the emptiness check, so the map holds empty values that the text then leaves
      // out.
      rec[name] = value;
      // Empty values are skipped and ';' only goes between kept pairs. For example, fields A=1,
      // B=, C=2 give "A=1;C=2".
      if (value[0] == '\0') continue;
      if (!text.empty()) text += ';';
      text += std::string(name) + "=" + value;
    }
    v.records.push_back(text);
    v.fields.push_back(rec);
  }
  return v;
}

// The struct is taken by value, so setting RequestID changes only this copy. The defaults (last
// answer, request 1) match the first request pending on a fresh connection. There is no error
// info, so the event is a plain data answer.
template <class T>
CTradeAsyncRsp Answer(int kind, T s, bool last = true, std::int32_t request = 1) {
  s.RequestID = request;
  return CTradeAsyncRsp(kind, nullptr, &s, last);
}
// Builds a push-style event: RequestID is left as the caller filled it, and the event is always
// marked last.
template <class T>
CTradeAsyncRsp Return(int kind, const T& s) {
  return CTradeAsyncRsp(kind, nullptr, &s, true);
}

class XSpeedReplies : public XSpeedWorld {
 protected:
  // One field set serves every pending request made by Waiting, whatever the function number. The
  // builders under test read only the broker's answer, not these fields.
  static Fields Query() {
    return {{"Account", "s1"},  {"TradePwd", Password()}, {"ExchangeNum", "1"}, {"StockCode", "600000"},
            {"EntrustNo", "9"}, {"EntrustAmount", "100"}, {"BSType", "1"},      {"MoneyType", "1"}};
  }
  // A connection that never reaches its front, with one pending request of
  // funcNo (serial 1, request number 7).
  int Waiting(int funcNo, const char* accAtt = "0") {
    // An accAtt starting with '6' opens the option account "o1". Any other value opens the stock
    // account "s1", matching the AccountID the golden answers carry.
    const int h = NewConnection(accAtt[0] == '6' ? "o1" : "s1", accAtt);
    // SendTo must return 1 for the request to count as pending. Request number 7 is what every
    // golden reply is checked against.
    EXPECT_EQ(SendTo(h, funcNo, {Query()}, 7), 1);
    return h;
  }
  // The worker's step on one event, run here; the report it made, if any.
  std::optional<Report> Run(int h, const CTradeAsyncRsp& e) {
    // Counts the connection's log entries before the event, so a new report can be told apart from
    // older ones.
    const std::size_t before = HostLog::Get().Of(h, 5).size();
    // Posts the event and then runs the worker's step on the test thread, so the report, if any,
    // exists as soon as ProcessEvent returns true.
    Conn(h).Receiver().PostResponse(e);
    EXPECT_TRUE(Conn(h).ProcessEvent());
    const std::vector<Report> all = HostLog::Get().Of(h, 5);
    // A finished event without a pack tells the host with no bytes.
    if (all.size() == before || all.back().bytes.empty()) return std::nullopt;
    return all.back();
  }
};

// ---- one pack text per builder ---------------------------------------------

struct Golden {
  // Shown by SCOPED_TRACE, so a failing comparison names its builder.
  const char* name;
  // Also selects the connection: 0 opens a plain connection with nothing pending, any other value
  // opens one through Waiting.
  int funcNo;  // the pending request's; 0 for a push
  // Passed to Waiting; "6" selects the option account.
  const char* accAtt;
  // Built afresh on each call, so a test can change its copy of the events, such as their
  // RequestID, without touching other runs.
  std::function<std::vector<CTradeAsyncRsp>()> events;
  // One expected text per record, in ReadHub's joined form with empty values left out.
  std::function<std::vector<std::string>()> records;
};

// An order row with distinct values so each can be found in the text. Type "A1" gives the prices
// three decimals. EntrustDate -1 comes out as 4294967295, its unsigned 32-bit reading.
DFITCSecStockOrderRow OrderRow() {
  DFITCSecStockOrderRow o{};
  Put(o.ShareholderID, "A01");
  Put(o.Currency, "RMB");
  o.TradeAmount = 1025.0;
  o.TradePrice = 10.25;
  Put(o.TradeTime, "10:01:02");
  o.TradeQty = 100;
  Put(o.ExchangeID, "SH");
  o.ClearAmount = -1026.03;
  o.EntrustMode = 3;
  o.EntrustNo = 7;
  o.EntrustPrice = 10.3;
  o.Direction = 1;
  o.EntrustQty = 200;
  Put(o.SecurityID, "600000");
  Put(o.SecurityType, "A1");
  Put(o.SecurityName, "PF");
  Put(o.EntrustTime, "10:00:00");
  Put(o.DeclareTime, "10:00:01");
  o.EntrustState = 2;
  o.FrozenFunds = 1000.25;
  Put(o.AccountID, "s1");
  Put(o.DeclareNo, "R7");
  o.EntrustDate = -1;
  Put(o.StatusMsg, "part");
  return o;
}

// A fixed holding in which only the security type, cost, quantity and float profit vary. For cost
// 9.5, quantity 1000 and profit 500, the ratio is 500 / 9.5 / 1000 * 100 = 5.263, which is written
// as "5.26".
DFITCSecStockHolding Holding(const char* type, double cost, std::int32_t quantity, double profit) {
  DFITCSecStockHolding p{};
  Put(p.AccountID, "s1");
  Put(p.Currency, "RMB");
  Put(p.ShareholderID, "A01");
  Put(p.ExchangeID, "SH");
  p.SellableQty = 900;
  Put(p.SecurityID, "600000");
  Put(p.SecurityType, type);
  Put(p.SecurityName, "PF");
  p.HoldingQty = quantity;
  p.ChangeDate = 20261215;
  p.FrozenQty = 100;
  p.Lot = 100;
  p.CostPrice = cost;
  p.HoldPrice = cost;
  p.FloatProfit = profit;
  p.MarketValue = 10000;
  p.KeepPrice = cost;
  p.LastPrice = 10;
  return p;
}

// Fixed figures with a chosen AccountState. State 0 makes the third record's Value3 the 正常 text;
// state 5 leaves it empty.
DFITCSecStockFunds Funds(std::int32_t state) {
  DFITCSecStockFunds f{};
  Put(f.Currency, "RMB");
  f.AvailableFunds = 80000;
  f.T2AvailableFunds = 80000.5;
  f.Interest = 1.25;
  f.AccountBalance = 90000;
  f.AccountState = state;
  Put(f.AccountID, "s1");
  f.FrozenFunds = 10000;
  Put(f.BranchID, "0101");
  f.TotalAssets = 100000;
  f.MarketValue = 10000;
  return f;
}

// Fills the head fields that the order, trade and cancel returns share. kReturnHead is the text
// those fields produce.
template <class T>
T ReturnHead(const char* type) {
  T r{};
  Put(r.AccountID, "s1");
  Put(r.ShareholderID, "A01");
  Put(r.ExchangeID, "SH");
  Put(r.Currency, "RMB");
  Put(r.SecurityID, "600000");
  Put(r.SecurityType, type);
  return r;
}

// "SH" comes out as ExchangeNum=1 and "RMB" as MoneyType=1. The text stops at "MoneyName=" so the
// GBK currency name can be appended by each case.
const std::string kReturnHead =
    "CAccount=s1;SAccount=A01;ExchangeNum=1;ExchangeName=SH;MoneyType=1;MoneyName=";

// One case per reply or push builder, each giving the answers to feed and the records the last one
// must produce.
std::vector<Golden> Goldens() {
  using V = std::vector<CTradeAsyncRsp>;
  using S = std::vector<std::string>;
  std::vector<Golden> g;
  // A logout reply carries only its header numbers and no record.
  g.push_back({"logout", 257, "0",
               [] {
                 DFITCSecLogoutRsp r{};
                 Put(r.AccountID, "s1");
                 return V{Answer(6, r)};
               },
               [] { return S{}; }});
  // The login answer (kind 5) alone writes nothing; the customer answer (kind 15) that follows it
  // ends the chain and gives the single record.
  g.push_back({"login and customer", 256, "0",
               [] {
                 DFITCSecLoginRsp l{};
                 Put(l.AccountID, "s1");
                 l.LocalOrderID = 41;
                 DFITCSecCustomer c{};
                 Put(c.Phone, "021-1");
                 Put(c.AccountID, "s1");
                 Put(c.CustomerName, "Zhang");
                 Put(c.CertNo, "3101");
                 c.CertType = 1;
                 Put(c.BranchID, "0101");
                 Put(c.Mobile, "138");
                 c.EntrustMode = 7;
                 return V{Answer(5, l), Answer(15, c)};
               },
               [] {
                 return S{
                     "CAccount=s1;ComType=2;Phone=021-1;ClientName=Zhang;CertNO=3101;CertType=1;"
                     "BrokerBrchID=0101;Mobile=138;EntrustMode=7"};
               }});
  // The option account uses answer kinds 32 and 45, with "6" as accAtt so the connection opens for
  // "o1".
  g.push_back({"option login and customer", 256, "6",
               [] {
                 DFITCSecLoginRsp l{};
                 Put(l.AccountID, "o1");
                 DFITCSecOptCustomer c{};
                 Put(c.AccountID, "o1");
                 Put(c.CustomerName, "Li");
                 Put(c.BranchID, "0102");
                 c.CertType = 2;
                 Put(c.CertNo, "X9");
                 Put(c.Phone, "021-2");
                 Put(c.Mobile, "139");
                 c.EntrustMode = 4;
                 return V{Answer(32, l), Answer(45, c)};
               },
               [] {
                 return S{
                     "CAccount=o1;ComType=2;Phone=021-2;ClientName=Li;CertNO=X9;CertType=2;"
                     "BrokerBrchID=0102;Mobile=139;EntrustMode=4"};
               }});
  // PwdType is the answer's PasswordType minus one: kind 1 writes 0 and kind 2 writes 1.
  for (const int kind : {1, 2}) {
    g.push_back({kind == 1 ? "password of kind 1" : "password of kind 2", 272, "0",
                 [kind] {
                   DFITCSecPasswordRsp r{};
                   Put(r.AccountID, "s1");
                   r.PasswordType = kind;
                   r.Result = 0;
                   Put(r.ResultMsg, "ok");
                   return V{Answer(7, r)};
                 },
                 [kind] {
                   // Both kinds go through one builder, so only PwdType differs between the two
                   // expected texts.
                   return S{"CAccount=s1;PwdType=" + std::to_string(kind - 1) + ";ErrorCode=0;RetInfo=ok"};
                 }});
  }
  // "SZ" comes out as ExchangeNum=2. AccountType 1 writes IsPrimary=1.
  g.push_back({"shareholders", 304, "0",
               [] {
                 DFITCSecShareholder r{};
                 Put(r.AccountID, "s1");
                 Put(r.ShareholderID, "A01");
                 Put(r.ExchangeID, "SZ");
                 r.AccountType = 1;
                 Put(r.BranchID, "0101");
                 return V{Answer(16, r)};
               },
               [] {
                 return S{
                     "CAccount=s1;SAccount=A01;ExchangeNum=2;ExchangeName=SZ;IsPrimary=1;BrokerBrchID=0101"};
               }});
  // Two answers, the first not last, make two records in answer order. AccountType 2 writes
  // IsPrimary=0 and AccountType 1 writes IsPrimary=1.
  g.push_back({"option shareholders", 304, "6",
               [] {
                 DFITCSecOptShareholder a{};
                 Put(a.AccountID, "o1");
                 Put(a.BranchID, "0102");
                 Put(a.ShareholderID, "A1");
                 a.AccountType = 2;
                 Put(a.ExchangeID, "SH");
                 DFITCSecOptShareholder b = a;
                 Put(b.ShareholderID, "A2");
                 b.AccountType = 1;
                 return V{Answer(46, a, false), Answer(46, b)};
               },
               [] {
                 return S{
                     "CAccount=o1;SAccount=A1;ExchangeNum=1;ExchangeName=SH;IsPrimary=0;BrokerBrchID=0102",
                     "CAccount=o1;SAccount=A2;ExchangeNum=1;ExchangeName=SH;IsPrimary=1;BrokerBrchID=0102"};
               }});
  // ResultMsg fills both RetInfo and EntrustStateName.
  g.push_back({"order", 768, "0",
               [] {
                 DFITCSecStockOrderRsp r{};
                 Put(r.AccountID, "s1");
                 r.EntrustNo = 123;
                 Put(r.ResultMsg, "ok");
                 return V{Answer(8, r)};
               },
               [] { return S{"CAccount=s1;EntrustNo=123;RetInfo=ok;EntrustStateName=ok"}; }});
  // A negative EntrustNo passes through as a signed "-5".
  g.push_back(
      {"cancel", 769, "0",
       [] {
         DFITCSecCancelRsp r{};
         Put(r.AccountID, "s1");
         r.EntrustNo = -5;
         Put(r.CancelTime, "10:00:01");
         Put(r.ResultMsg, "done");
         return V{Answer(9, r)};
       },
       [] { return S{"CAccount=s1;EntrustNo=-5;EntrustTime=10:00:01;RetInfo=done;EntrustStateName=done"}; }});
  // Function numbers 1296 and 1314 give the same text for the same rows. The trailing zeroed row
  // ends the chain and adds no record of its own, so exactly one record is expected.
  for (const int funcNo : {1296, 1314}) {
    g.push_back({funcNo == 1296 ? "orders by 1296" : "orders by 1314", funcNo, "0",
                 [] {
                   DFITCSecStockOrderRow empty{};
                   return V{Answer(10, OrderRow(), false), Answer(10, empty)};
                 },
                 [] {
                   // DisEntrustAmount and MarketOrderType read 0 although OrderRow sets neither.
                   // FrozenMoney keeps two decimals, while the prices and amounts use three.
                   return S{
                       "MoneyType=1;MoneyName=" + G(u8"人民币") +
                       ";BargTime=10:01:02;FormatTime=10:01:02;Volume=100;BargAmount=100;SAccount=A01;"
                       "ExchangeNum=1;ExchangeName=SH;ClearMoney=-1026.03;reckoningMoney=-1026.03;"
                       "EntrustMode=3;EntrustNo=7;EntrustPrice=10.300;Amount=1025.000;BargMoney=1025.000;"
                       "BargPrice=10.250;BSType=1;BSName=" +
                       G(u8"买") +
                       ";EntrustAmount=200;StockCode=600000;StockName=PF;EntrustTime=10:00:00;"
                       "ReportTime=10:00:01;EntrustState=2;FrozenMoney=1000.25;CAccount=s1;"
                       "DisEntrustAmount=0;ReportNo=R7;MarketOrderType=0;MarketOrderName=" +
                       G(u8"限价") + ";EntrustDate=4294967295;FormatDate=4294967295;EntrustStateName=part"};
                 }});
  }
  // Direction 2 writes BSType=2 with the 卖 name. This row carries no security type, and its prices
  // and amounts come out with two decimals. The numeric TradeID 55 is written as BargNo=55.
  g.push_back(
      {"trades", 1297, "0",
       [] {
         DFITCSecStockTradeRow t{};
         Put(t.AccountID, "s1");
         t.EntrustNo = 7;
         Put(t.DeclareNo, "R7");
         Put(t.ExchangeID, "SZ");
         Put(t.ShareholderID, "0001");
         t.Direction = 2;
         Put(t.SecurityID, "000001");
         Put(t.SecurityName, "PA");
         t.EntrustQty = 300;
         t.EntrustPrice = 12.5;
         t.TradeQty = 100;
         t.TradeAmount = 1250;
         t.TradePrice = 12.5;
         Put(t.TradeTime, "10:02:03");
         Put(t.Currency, "RMB");
         t.ClearAmount = 1247.5;
         t.TradeID = 55;
         return V{Answer(11, t)};
       },
       [] {
         return S{
             "CAccount=s1;EntrustNo=7;ReportNo=R7;ExchangeNum=2;ExchangeName=SZ;SAccount=0001;BSType=2;"
             "BSName=" +
             G(u8"卖") +
             ";StockCode=000001;StockName=PA;EntrustAmount=300;EntrustPrice=12.50;Amount=1250.00;"
             "BargMoney=1250.00;BargPrice=12.50;DisEntrustAmount=0;Volume=100;BargAmount=100;"
             "BargTime=10:02:03;FormatTime=10:02:03;MoneyType=1;MoneyName=" +
             G(u8"人民币") +
             ";ClearMoney=1247.50;reckoningMoney=1247.50;BargNo=55;MarketOrderType=0;"
             "MarketOrderName=" +
             G(u8"限价")};
       }});
  // Currency "USD" comes out as MoneyType=2. Type "a0" gives two decimals, as "A0" does. The text
  // TradeID "T9" is copied as written.
  g.push_back({"trade records", 1297, "0",
               [] {
                 DFITCSecStockTradeRecord t{};
                 Put(t.AccountID, "s1");
                 Put(t.Currency, "USD");
                 Put(t.TradeID, "T9");
                 t.TradeAmount = 30.5;
                 t.TradePrice = 3.05;
                 t.TradeQty = 10;
                 Put(t.ShareholderID, "A01");
                 Put(t.ExchangeID, "SH");
                 t.ClearAmount = -30.6;
                 t.EntrustNo = 8;
                 t.Direction = 1;
                 Put(t.SecurityID, "510050");
                 Put(t.SecurityType, "a0");
                 Put(t.SecurityName, "ETF");
                 t.Commission = 0.1;
                 Put(t.DeclareNo, "R8");
                 Put(t.TradeTime, "11:00:00");
                 return V{Answer(12, t)};
               },
               [] {
                 return S{
                     "CAccount=s1;MoneyType=2;MoneyName=" + G(u8"美元") +
                     ";BargNo=T9;Amount=30.50;BargMoney=30.50;BargPrice=3.05;Volume=10;BargAmount=10;"
                     "SAccount=A01;ExchangeNum=1;ExchangeName=SH;ClearMoney=-30.60;reckoningMoney=-30.60;"
                     "EntrustNo=8;BSType=1;BSName=" +
                     G(u8"买") +
                     ";StockCode=510050;StockName=ETF;Commission=0.10;ReportNo=R8;BargTime=11:00:00;"
                     "FormatTime=11:00:00"};
               }});
  // InBalance and ProfitFloat both come from FloatProfit. Deposite, HoldAmount and HodeAmount all
  // come from HoldingQty. OFAmount reads 0.
  g.push_back({"positions", 1281, "0", [] { return V{Answer(13, Holding("A0", 9.5, 1000, 500))}; },
               [] {
                 return S{
                     "CAccount=s1;MoneyType=1;MoneyName=" + G(u8"人民币") +
                     ";SAccount=A01;ExchangeNum=1;ExchangeName=SH;Available=900;StockCode=600000;"
                     "CostPrice=9.50;HoldPrice=9.50;InBalance=500.00;ProfitFloat=500.00;MarketVal=10000.00;"
                     "KeepPrice=9.50;NewPrice=10.00;StockName=PF;Deposite=1000;HoldAmount=1000;"
                     "HodeAmount=1000;ChangeDate=20261215;FrozenAmount=100;OFAmount=0;EntrustUnit=100;"
                     "BalanceRatio=5.26"};
               }});
  // Funds come as three records of caption/value pairs. Only the first also carries the named
  // figures. EnBalance, Available and BuyAble all repeat AvailableFunds, and Deposite and
  // fundbalance both repeat AccountBalance.
  g.push_back({"funds", 1282, "0", [] { return V{Answer(14, Funds(0))}; },
               [] {
                 return S{"MoneyType=1;MoneyName=" + G(u8"人民币") +
                              ";EnBalance=80000.00;Available=80000.00;BuyAble=80000.00;InterestBalance=1.25;"
                              "Deposite=90000.00;fundbalance=90000.00;CAccount=s1;FrozenMoney=10000.00;"
                              "BrokerBrchID=0101;TotalMoney=100000.00;TotalStkValue=10000.00;Info1=" +
                              G(u8"总资金") + ";Value1=100000.00;Info2=" + G(u8"总市值") +
                              ";Value2=10000.00;Info3=" + G(u8"账户余额") + ";Value3=90000.00",
                          "Info1=" + G(u8"可用资金") + ";Value1=80000.00;Info2=" + G(u8"T+2可用资金") +
                              ";Value2=80000.50;Info3=" + G(u8"预计利息") + ";Value3=1.25",
                          "Info1=" + G(u8"冻结资金") + ";Value1=10000.00;Info2=" + G(u8"T+2冻结资金") +
                              ";Value2=0.00;Info3=" + G(u8"账户状态") + ";Value3=" + G(u8"正常")};
               }});
  // SerialID -3 is written signed as FundBankNO. AvailableFunds fills EnBalance, Available and
  // BuyAble alike.
  g.push_back({"transfer", 2304, "0",
               [] {
                 DFITCSecTransferRsp r{};
                 Put(r.AccountID, "s1");
                 r.SerialID = -3;
                 r.AccountBalance = 90500;
                 r.AvailableFunds = 80500;
                 r.Amount = 500;
                 r.Direction = 1;
                 return V{Answer(17, r)};
               },
               [] {
                 return S{
                     "CAccount=s1;FundBankNO=-3;fundbalance=90500.00;EnBalance=80500.00;Available=80500.00;"
                     "BuyAble=80500.00;TransferDir=1"};
               }});
  // Answer kinds 20 and 21 both reach the same builder, so their expected texts are identical.
  for (const int kind : {20, 21}) {
    g.push_back(
        {kind == 20 ? "maximum quantity" : "maximum quantity, second form", 1280, "0",
         [kind] {
           DFITCSecMaxVolumeRsp r{};
           Put(r.AccountID, "s1");
           Put(r.ExchangeID, "SH");
           Put(r.SecurityID, "600000");
           r.MaxQty = 9900;
           return V{Answer(kind, r)};
         },
         [] { return S{"CAccount=s1;ExchangeNum=1;ExchangeName=SH;StockCode=600000;StockAmount=9900"}; }});
  }
  // TransferKind 51 writes the 盘中资金调入 caption as TransFreezeType.
  g.push_back({"transfer details", 2305, "0",
               [] {
                 DFITCSecTransferDetail d{};
                 Put(d.AccountID, "s1");
                 Put(d.Currency, "RMB");
                 d.TransferKind = 51;
                 Put(d.CustomerName, "Zhang");
                 Put(d.Summary, "in");
                 d.SerialID = 4;
                 d.Amount = 500;
                 Put(d.TransferTime, "09:30:00");
                 Put(d.BranchID, "0101");
                 d.TransferDate = 20261215;
                 return V{Answer(24, d)};
               },
               [] {
                 return S{
                     "CAccount=s1;ClientName=Zhang;MoneyType=1;MoneyName=" + G(u8"人民币") +
                     ";TransFreezeType=" + G(u8"盘中资金调入") +
                     ";FundDate=20261215;FundTime=09:30:00;FundMoney=500.00;FundBankNO=4;BrokerBrchID=0101;"
                     "SummaryMsg=in"};
               }});
  // StopFlag 2 comes out as 0, while the second form keeps 1. The ask prices and quantities, all
  // set to 99, appear nowhere in the expected text. TradeQty fills both Volume and BargAmount.
  g.push_back({"security", 1536, "0",
               [] {
                 DFITCSecSecurityRsp s{};
                 Put(s.AccountID, "s1");
                 s.StopFlag = 2;
                 s.LastPrice = 10;
                 s.PreClosePrice = 9.8;
                 s.OpenPrice = 9.9;
                 s.TradeQty = 5000;
                 s.Turnover = 50000;
                 s.HighPrice = 10.2;
                 s.LowPrice = 9.7;
                 s.BidPrice1 = 9.9, s.BidPrice2 = 9.8, s.BidPrice3 = 9.7, s.BidPrice4 = 9.6,
                 s.BidPrice5 = 9.5;
                 s.BidQty1 = 500, s.BidQty2 = 400, s.BidQty3 = 300, s.BidQty4 = 200, s.BidQty5 = 100;
                 s.AskPrice1 = s.AskPrice2 = s.AskPrice3 = s.AskPrice4 = s.AskPrice5 = 99;
                 s.AskQty1 = s.AskQty2 = s.AskQty3 = s.AskQty4 = s.AskQty5 = 99;
                 Put(s.ExchangeID, "SH");
                 Put(s.SecurityID, "600000");
                 s.Lot = 100;
                 Put(s.SecurityType, "A0");
                 Put(s.SecurityName, "PF");
                 s.UpperLimit = 11;
                 s.LowerLimit = 9;
                 Put(s.Currency, "RMB");
                 return V{Answer(26, s)};
               },
               [] {
                 return S{
                     "CAccount=s1;StopFlag=0;Amount=50000.00;BargMoney=50000.00;NewPrice=10.00;Close=9.80;"
                     "Open=9.90;High=10.20;Low=9.70;BP1=9.90;BP2=9.80;BP3=9.70;BP4=9.60;BP5=9.50;Up=11.00;"
                     "Down=9.00;Volume=5000;BargAmount=5000;BV1=500;BV2=400;BV3=300;BV4=200;BV5=100;"
                     "ExchangeNum=1;ExchangeName=SH;StockCode=600000;EntrustUnit=100;StockName=PF;"
                     "MoneyType=1;MoneyName=" +
                     G(u8"人民币")};
               }});
  // Type "E0" gives three decimals. "HKD" comes out as MoneyType=4.
  g.push_back({"security, second form", 1536, "0",
               [] {
                 DFITCSecSecurity2Rsp s{};
                 Put(s.AccountID, "s1");
                 s.StopFlag = 1;
                 s.PreClosePrice = 2.9;
                 s.OpenPrice = 3.0;
                 Put(s.ExchangeID, "SH");
                 Put(s.SecurityID, "510050");
                 s.Lot = 100;
                 Put(s.SecurityType, "E0");
                 Put(s.SecurityName, "ETF");
                 s.UpperLimit = 3.3;
                 s.LowerLimit = 2.7;
                 Put(s.Currency, "HKD");
                 return V{Answer(27, s)};
               },
               [] {
                 return S{
                     "CAccount=s1;StopFlag=1;Close=2.900;Open=3.000;Up=3.300;Down=2.700;ExchangeNum=1;"
                     "ExchangeName=SH;StockCode=510050;EntrustUnit=100;StockName=ETF;MoneyType=4;MoneyName=" +
                     G(u8"港币")};
               }});
  // funcNo 0 makes this a push, run on a connection with no pending request. Answer kind 29 maps
  // to function number 1296.
  g.push_back({"order return", 0, "0",
               [] {
                 auto r = ReturnHead<DFITCSecStockOrderRtn>("A0");
                 r.FrozenFunds = 950.95;
                 r.EntrustNo = 9;
                 r.Direction = 1;
                 r.EntrustState = 2;
                 Put(r.StatusMsg, "queued");
                 r.EntrustQty = 100;
                 Put(r.EntrustTime, "10:00:00");
                 r.EntrustPrice = 9.5;
                 return V{Return(29, r)};
               },
               [] {
                 return S{
                     kReturnHead + G(u8"人民币") +
                     ";StockCode=600000;DisEntrustAmount=0;FrozenMoney=950.95;EntrustNo=9;BSType=1;BSName=" +
                     G(u8"买") +
                     ";EntrustState=2;EntrustStateName=queued;EntrustAmount=100;EntrustTime=10:00:00;"
                     "EntrustPrice=9.50;MarketOrderType=0;MarketOrderName=" +
                     G(u8"限价")};
               }});
  // EntrustState 6 comes out as 8. Type "A1" gives the price and amounts three decimals, while
  // ClearMoney keeps two.
  g.push_back({"trade return", 0, "0",
               [] {
                 auto r = ReturnHead<DFITCSecStockTradeRtn>("A1");
                 Put(r.TradeID, "T1");
                 Put(r.TradeTime, "10:05:00");
                 r.EntrustNo = 9;
                 r.Direction = 1;
                 r.ClearAmount = -950.95;
                 r.TradeQty = 100;
                 r.TradePrice = 9.5;
                 r.TradeAmount = 950;
                 r.EntrustQty = 100;
                 r.EntrustState = 6;
                 Put(r.StatusMsg, "filled");
                 return V{Return(30, r)};
               },
               [] {
                 return S{
                     kReturnHead + G(u8"人民币") +
                     ";StockCode=600000;BargNo=T1;BargTime=10:05:00;FormatTime=10:05:00;DisEntrustAmount=0;"
                     "EntrustNo=9;BSType=1;BSName=" +
                     G(u8"买") +
                     ";ClearMoney=-950.95;reckoningMoney=-950.95;Volume=100;BargAmount=100;BargPrice=9.500;"
                     "Amount=950.000;BargMoney=950.000;EntrustAmount=100;EntrustState=8;"
                     "EntrustStateName=filled"};
               }});
  // CancelQty fills DisEntrustAmount. The traded volume and frozen money read zero.
  g.push_back(
      {"cancel return", 0, "0",
       [] {
         auto r = ReturnHead<DFITCSecStockCancelRtn>("A0");
         r.CancelQty = 100;
         r.EntrustNo = 9;
         r.Direction = 2;
         r.EntrustQty = 100;
         r.EntrustState = 3;
         Put(r.StatusMsg, "cancelled");
         return V{Return(31, r)};
       },
       [] {
         return S{kReturnHead + G(u8"人民币") +
                  ";StockCode=600000;DisEntrustAmount=100;Volume=0;BargAmount=0;FrozenMoney=0.00;EntrustNo=9;"
                  "BSType=2;BSName=" +
                  G(u8"卖") + ";EntrustAmount=100;EntrustState=3;EntrustStateName=cancelled"};
       }});
  return g;
}

// Kind 29 maps to 1296 and kind 30 to 1297; any other kind, such as the cancel return's 31, maps
// to 1314.
int PushNumberOf(int kind) { return kind == 29 ? 1296 : kind == 30 ? 1297 : 1314; }

// Each case gets a fresh connection, runs its answers one at a time, and compares the final
// report's header and records with the golden text. The connection is deleted before the next
// case.
TEST_F(XSpeedReplies, EveryBuilderWritesItsFieldsInOrder) {
  for (const Golden& c : Goldens()) {
    SCOPED_TRACE(c.name);
    // Pushes need no pending request; replies get a request of the case's function number, with
    // serial 1 and request number 7.
    const int h = c.funcNo == 0 ? NewConnection() : Waiting(c.funcNo, c.accAtt);
    std::optional<Report> last;
    const std::vector<CTradeAsyncRsp> events = c.events();
    for (std::size_t i = 0; i < events.size(); ++i) {
      last = Run(h, events[i]);
      // A reply goes to the host with the last answer of its chain only.
      if (i + 1 < events.size()) {
        EXPECT_FALSE(last.has_value());
      }
    }
    ASSERT_TRUE(last.has_value());
    const HubView v = ReadHub(*last);
    EXPECT_EQ(v.err, 0);
    // A push carries request 0, PushDataFlag 1 and PushDataType 4, and its function number comes
    // from the answer kind. A reply echoes the host's function number and request number 7.
    if (c.funcNo == 0) {
      EXPECT_EQ(v.func, PushNumberOf(events.back().Kind));
      EXPECT_EQ(v.req, 0);
      EXPECT_EQ(v.pushFlag, 1);
      EXPECT_EQ(v.pushType, 4);
    } else {
      EXPECT_EQ(v.func, c.funcNo);
      EXPECT_EQ(v.req, 7);
      EXPECT_EQ(v.pushFlag, 0);
    }
    EXPECT_EQ(v.records, c.records());
    // Delete must return 1, so each case also shows that its connection closes normally.
    EXPECT_EQ(App().Delete(h), 1);
  }
}

TEST_F(XSpeedReplies, RepliesOnOneConnectionCarryNothingOfTheOnesBefore) {
  // A connection keeps the packs it handed to the host and writes later
  // replies and pushes into them: every stock builder in turn on one
  // connection, each after a refused request's error reply, reads as it
  // does on a connection of its own.
  const int h = NewConnection();
  // Tracks the RequestID each pending request is expected to carry. It is raised once per request
  // sent, so each answer can name the request it belongs to.
  std::int32_t serial = 0;
  for (const Golden& c : Goldens()) {
    // Option builders need the "o1" connection, so only stock cases run on this one.
    if (std::string_view(c.accAtt) != "0") continue;
    SCOPED_TRACE(c.name);
    // Each round starts with a refused positions request, so every builder then writes into packs
    // that last held an error reply.
    ASSERT_EQ(SendTo(h, 1281, {Query()}, 8), 1);
    DFITCSecRspInfo info{};
    info.RequestID = ++serial;
    info.ErrorID = -7;
    Put(info.ErrorMsg, "bad");
    // An answer with error info and no data. It must produce a report with error -7 for request
    // number 8.
    const std::optional<Report> refused = Run(h, CTradeAsyncRsp(13, &info, nullptr, true));
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->err, -7);
    EXPECT_EQ(refused->req, 8);
    // Push cases send no request, so the serial stays where the refused request left it.
    if (c.funcNo != 0) {
      ASSERT_EQ(SendTo(h, c.funcNo, {Query()}, 7), 1);
      ++serial;
    }
    std::optional<Report> last;
    for (CTradeAsyncRsp e : c.events()) {
      // Replaces the RequestID of 1 that Answer set with this round's serial. Otherwise the
      // answers would not match the pending request.
      if (c.funcNo != 0) e.RequestID = serial;
      last = Run(h, e);
    }
    ASSERT_TRUE(last.has_value());
    // The refused reply's "bad" text must not carry over into a later reply.
    EXPECT_EQ(last->msg, "");
    const HubView v = ReadHub(*last);
    EXPECT_EQ(v.err, 0);
    EXPECT_EQ(v.func, c.funcNo == 0 ? PushNumberOf(c.events().back().Kind) : c.funcNo);
    EXPECT_EQ(v.req, c.funcNo == 0 ? 0 : 7);
    EXPECT_EQ(v.pushFlag, c.funcNo == 0 ? 1 : 0);
    EXPECT_EQ(v.records, c.records());
  }
  // Every pending request has been answered, including the refused ones.
  EXPECT_EQ(Conn(h).PendingCount(), 0u);
  EXPECT_EQ(App().Delete(h), 1);
}

TEST_F(XSpeedReplies, AccountStateBuilderStateKept) {
  // The login's counter, and the option account's shareholder by exchange:
  // the second answer for an exchange wins.
  const int login = Waiting(256);
  // A login answer alone makes no report, but the connection keeps its LocalOrderID.
  DFITCSecLoginRsp l{};
  l.LocalOrderID = 41;
  EXPECT_FALSE(Run(login, Answer(5, l)).has_value());
  {
    // The counter is read under the connection's lock, taken through YZLocalSection for the scope
    // of the block.
    YZLocalSection hold(&Conn(login).Lock());
    EXPECT_EQ(Conn(login).LocalOrder(), 41);
  }
  // Three shareholder answers for the option account: A1 on SH, Z1 on SZ, then A2 on SH as the
  // last answer.
  const int option = Waiting(304, "6");
  DFITCSecOptShareholder a{};
  Put(a.ShareholderID, "A1");
  Put(a.ExchangeID, "SH");
  DFITCSecOptShareholder b = a;
  Put(b.ShareholderID, "A2");
  DFITCSecOptShareholder z = a;
  Put(z.ShareholderID, "Z1");
  Put(z.ExchangeID, "SZ");
  Run(option, Answer(46, a, false));
  Run(option, Answer(46, z, false));
  Run(option, Answer(46, b));
  YZLocalSection hold(&Conn(option).Lock());
  // The map is keyed by exchange number, SH as 1 and SZ as 2. A2 replaced A1 because it came later
  // for the same exchange.
  const std::map<std::int32_t, std::string> expected{{1, "A2"}, {2, "Z1"}};
  EXPECT_EQ(Conn(option).Shareholders(), expected);
}

TEST_F(XSpeedReplies, AnswersWithoutAPendingRequestOrWithAnErrorWriteNothing) {
  const int h = Waiting(1281);
  // Another request number: dropped, the pending request keeps waiting.
  EXPECT_FALSE(Run(h, Answer(13, Holding("A0", 1, 1, 1), true, 5)).has_value());
  EXPECT_EQ(Conn(h).PendingCount(), 1u);
  // A position, then an error: the reply carries the error and no record.
  EXPECT_FALSE(Run(h, Answer(13, Holding("A0", 1, 1, 1), false)).has_value());
  DFITCSecRspInfo info{};
  info.RequestID = 1;
  info.ErrorID = -7;
  Put(info.ErrorMsg, "bad");
  // The error ends the chain. The reply carries the error number and text, drops the held
  // position, and clears the pending request.
  const std::optional<Report> r = Run(h, CTradeAsyncRsp(13, &info, nullptr, true));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->err, -7);
  EXPECT_EQ(r->msg, "bad");
  EXPECT_EQ(Conn(h).PendingCount(), 0u);
  // The same answer after the reply went: nothing.
  EXPECT_FALSE(Run(h, Answer(13, Holding("A0", 1, 1, 1))).has_value());
}

TEST_F(XSpeedReplies, ValueRules) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* type;
    double cost;
    std::int32_t quantity;
    double profit;
    const char* costText;
    const char* ratio;
    // The default empty text means ProfitFloat is not checked for that case.
    const char* profitText = "";
  };
  // Prices by security type; the invalid values; decimals as Python's
  // '%.2f' and '%.3f' write them; the ratio of a zero cost or quantity.
  const Case cases[] = {
      {"A0", 10.5, 1000, 500, "10.50", "4.76"},
      {"a0", 10.5, 1000, 500, "10.50", "4.76"},
      {"A1", 10.5, 1000, 500, "10.500", "4.76"},
      {"", 10.5, 1000, 500, "10.500", "4.76"},
      {"A0", nan, 1000, 500, "0.00", "0.00"},
      {"A0", 5e-11, 1000, 0, "0.00", "0.00"},
      {"A1", -2e15, 1000, 500, "0.000", "0.00"},
      {"A0", 0.125, 1000, 0, "0.12", "0.00"},
      {"A0", 2.675, 1000, 0, "2.67", "0.00"},
      {"A0", 1234.56789, 1000, 0, "1234.57", "0.00"},
      {"A1", 0.125, 1000, 0, "0.125", "0.00"},
      {"A1", 2.675, 1000, 0, "2.675", "0.00"},
      {"A1", 1234.56789, 1000, 0, "1234.568", "0.00"},
      {"A0", 10, 0, 500, "10.00", "0.00"},
      {"A0", 0, 1000, 500, "0.00", "0.00"},
      {"A0", 10, 1000, -2e15, "10.00", "-20000000000000.00", "0.00"},
      {"A0", 10, 1000, -2e17, "10.00", "0.00", "0.00"},
  };
  // Each case gets its own connection and one holding answer. CostPrice and BalanceRatio are
  // compared exactly. For example, a cost of 10.5 with profit 500 on 1000 gives 500 / 10.5 / 1000
  // * 100 = 4.76.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.costText + " " + c.ratio);
    const int h = Waiting(1281);
    const std::optional<Report> r = Run(h, Answer(13, Holding(c.type, c.cost, c.quantity, c.profit)));
    ASSERT_TRUE(r.has_value());
    const HubView v = ReadHub(*r);
    ASSERT_EQ(v.fields.size(), 1u);
    // A NaN, a near-zero 5e-11 or a huge -2e15 cost all come out as zero in the type's decimals.
    EXPECT_EQ(v.fields[0].at("CostPrice"), c.costText);
    // A zero quantity or zero cost gives "0.00", and so does a zero profit. A profit of -2e15
    // still gives -2e15 / 10 / 1000 * 100 = -2e13, while -2e17 gives "0.00".
    EXPECT_EQ(v.fields[0].at("BalanceRatio"), c.ratio);
    // Checked only where the case names a text. At -2e15 the profit itself already reads "0.00"
    // while the ratio above does not.
    if (c.profitText[0] != '\0') {
      EXPECT_EQ(v.fields[0].at("ProfitFloat"), c.profitText);
    }
    EXPECT_EQ(App().Delete(h), 1);
  }
  // A negative date through "%lu" reads as its 32-bit pattern, as on Windows.
  const int h = Waiting(1281);
  DFITCSecStockHolding p = Holding("A0", 1, 1, 1);
  p.ChangeDate = -20261215;
  const std::optional<Report> r = Run(h, Answer(13, p));
  ASSERT_TRUE(r.has_value());
  // The date read as unsigned 32 bits: 4294967296 - 20261215 = 4274706081.
  EXPECT_EQ(ReadHub(*r).fields.at(0).at("ChangeDate"), "4274706081");
}

TEST_F(XSpeedReplies, TextsKeepTheirGbkAndEndAtTheirField) {
  // 珅 is GBK ab 7c: its trail byte is the pack's separator.
  const std::string shen = "\xab\x7c";
  const int h = Waiting(1281);
  DFITCSecStockHolding p = Holding("A0", 1, 1, 1);
  // The name holds two double-byte characters around an "X", and both trail bytes equal the
  // separator.
  Put(p.SecurityName, shen + "X" + shen);
  std::optional<Report> r = Run(h, Answer(13, p));
  ASSERT_TRUE(r.has_value());
  HubView v = ReadHub(*r);
  ASSERT_EQ(v.fields.size(), 1u);
  EXPECT_EQ(v.fields[0].at("StockName"), shen + "X" + shen);
  // The field after the name still reads 1, so the separator bytes inside the name did not shift
  // later fields.
  EXPECT_EQ(v.fields[0].at("Deposite"), "1");

  // A name filling its field: it ends at the field, and a lead byte cut
  // from its trail is dropped.
  struct Case {
    std::string name;
    std::string expected;
  };
  // The names fill the field with no terminator. A full run of 'N's is kept whole, a lone lead
  // byte at the end is dropped, and a two-byte character that ends exactly at the field's end is
  // kept.
  const Case cases[] = {{std::string(21, 'N'), std::string(21, 'N')},
                        {std::string(20, 'N') + "\xb0", std::string(20, 'N')},
                        {std::string(19, 'N') + shen, std::string(19, 'N') + shen}};
  for (const Case& c : cases) {
    const int k = Waiting(1281);
    DFITCSecStockHolding q = Holding("A0", 1, 1, 1);
    // memcpy rather than Put, so the whole field is filled and no NUL ends the name.
    std::memcpy(q.SecurityName, c.name.data(), sizeof q.SecurityName);
    // Spare2 is filled with 'Z' so the bytes around the name are not zero. The expected names
    // contain no 'Z'.
    std::memset(q.Spare2, 'Z', sizeof q.Spare2);
    r = Run(k, Answer(13, q));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(ReadHub(*r).fields.at(0).at("StockName"), c.expected);
  }
  // The last text of a return filled to the end of the answer.
  const int push = NewConnection();
  auto t = ReturnHead<DFITCSecStockTradeRtn>("A0");
  // StatusMsg is filled to its last byte with no NUL. The pushed EntrustStateName must be exactly
  // that many 'M's.
  std::memset(t.StatusMsg, 'M', sizeof t.StatusMsg);
  r = Run(push, Return(30, t));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(ReadHub(*r).fields.at(0).at("EntrustStateName"), std::string(sizeof t.StatusMsg, 'M'));
}

// An AccountState with no listed name (5 here) keeps the 账户状态 caption but writes an empty Value3.
// Only the fields map can show this, since the joined text leaves empty values out.
TEST_F(XSpeedReplies, FundsOfAnUnlistedAccountStateHaveAnEmptyThirdValue) {
  const int h = Waiting(1282);
  const std::optional<Report> r = Run(h, Answer(14, Funds(5)));
  ASSERT_TRUE(r.has_value());
  const HubView v = ReadHub(*r);
  ASSERT_EQ(v.fields.size(), 3u);
  EXPECT_EQ(v.fields[2].at("Info3"), G(u8"账户状态"));
  EXPECT_EQ(v.fields[2].at("Value3"), "");
}

// ---- against the stand-in and the broker -----------------------------------

class XSpeedRepliesBroker : public XSpeedReplies {
 protected:
  // Clears the injected broker error before the base teardown, so a failure set by one test cannot
  // reach the next.
  void TearDown() override {
    YZDFITC_TestErrorFor(0, 0, 0);
    XSpeedReplies::TearDown();
  }
  // Connect must return 1, and the host must then see a kind-1 report for the connection before
  // the test goes on.
  int Connected(const std::string& account = "s1") {
    const int h = NewConnection(account, "0");
    EXPECT_EQ(App().Connect(h), 1);
    EXPECT_TRUE(HostLog::Get().WaitFor(h, 1));
    return h;
  }
  // Keeps only reports with bytes, either the pushes or the replies as asked. IsPush decides which
  // side a report falls on.
  static std::vector<Report> Reports(int h, bool pushes) {
    std::vector<Report> out;
    for (const Report& r : HostLog::Get().Of(h, 5)) {
      if (!r.bytes.empty() && IsPush(r) == pushes) out.push_back(r);
    }
    return out;
  }
  // Sends one request and waits for its reply (found by its request number).
  HubView Ask(int h, int funcNo, const Fields& fields, int reqNum) {
    EXPECT_EQ(SendTo(h, funcNo, {fields}, reqNum), 1);
    std::optional<Report> found;
    EXPECT_TRUE(WaitUntil([&] {
      for (const Report& r : Reports(h, false)) {
        if (r.func == funcNo && r.req == reqNum) found = r;
      }
      return found.has_value();
    })) << funcNo;
    return found ? ReadHub(*found) : HubView{};
  }
  // The pushes of a function number so far.
  static std::vector<HubView> Pushes(int h, int funcNo) {
    std::vector<HubView> out;
    for (const Report& r : Reports(h, true)) {
      if (r.func == funcNo) out.push_back(ReadHub(r));
    }
    return out;
  }
  // Logs in as "s1" with the request number given, waiting for the reply.
  HubView Login(int h, int reqNum = 1) {
    return Ask(h, 256, {{"Account", "s1"}, {"TradePwd", Password()}}, reqNum);
  }
  // A limit buy (MarketOrderType 0) on SH 600000. The price text goes to the broker as written.
  static Fields Buy(const char* price, int amount = 100) {
    return {{"ExchangeNum", "1"},    {"StockCode", "600000"},
            {"EntrustPrice", price}, {"EntrustAmount", std::to_string(amount)},
            {"BSType", "1"},         {"MarketOrderType", "0"}};
  }
  // Runs f on the simulated broker's core through with_core. Tests read and change broker state
  // only inside such a call.
  template <class F>
  void WithCore(F f) {
    broker_->with_core([&](yz::sim::broker::Core& core) { f(core); });
  }
  // Zero-pads an entrust number to eight digits, the form the broker's order lookup is given here.
  // For example, "42" becomes "00000042".
  static std::string Sys(const std::string& entrustNo) {
    char sys[24];
    std::snprintf(sys, sizeof sys, "%08lld", std::stoll(entrustNo));
    return sys;
  }
  // Fixed-point text with the given number of places, the form the replies use. For example,
  // Fixed(-950.95, 2) gives "-950.95".
  static std::string Fixed(double v, int places) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", places, v);
    return text;
  }
};

// Covers the login's customer record, the local order counter across two logins, the logout reply,
// and a failed customer step.
TEST_F(XSpeedRepliesBroker, LoginCounterErrorsAndLogout) {
  const int h = Connected();
  HubView login = Login(h);
  EXPECT_EQ(login.err, 0);
  ASSERT_EQ(login.fields.size(), 1u);
  // The customer record from the broker. CertType and EntrustMode read 0 here, where the golden
  // case had set them in its answer.
  const std::map<std::string, std::string> customer{
      {"CAccount", "s1"},  {"ComType", "2"},  {"Phone", "021-1"}, {"ClientName", G(u8"证券客户")},
      {"CertNO", "3101"},  {"CertType", "0"}, {"Mobile", "138"},  {"BrokerBrchID", "0101"},
      {"EntrustMode", "0"}};
  EXPECT_EQ(login.fields[0], customer);
  // The first order of the day carries 1; a second login on the account
  // starts from the broker's count, so its order carries 2.
  YZDFITC_TestClearRequests();
  EXPECT_EQ(Ask(h, 768, Buy("9.5"), 2).err, 0);
  const int h2 = Connected();
  EXPECT_EQ(Login(h2, 3).err, 0);
  EXPECT_EQ(Ask(h2, 768, Buy("9.5"), 4).err, 0);
  std::vector<int> locals;
  for (const YZDFITC_RequestRecord& r : DfitcRequests()) {
    // Takes the 32-bit value at byte offset 4 of each kind-8 request as its local order number.
    // The two orders must carry 1 and then 2.
    if (r.kind == 8) locals.push_back(DFITCSEC::ReadInt32(r.data, 4));
  }
  EXPECT_EQ(locals, (std::vector<int>{1, 2}));

  // A logout: its numbers and no record.
  const HubView out = Ask(h2, 257, {{"Account", "s1"}}, 5);
  EXPECT_EQ(out.err, 0);
  EXPECT_TRUE(out.records.empty());

  // The customer step fails with a number beyond 16 bits: one reply, -1,
  // the number in the text, no record.
  const int h3 = Connected();
  // Error 70000 does not fit in 16 bits (the most is 65535). The test checks that the full number
  // still reaches the message text.
  YZDFITC_TestErrorFor(DFITCSEC::StockCustomer, 70000, 0);
  std::optional<Report> failed;
  ASSERT_EQ(SendTo(h3, 256, {{{"Account", "s1"}, {"TradePwd", Password()}}}, 6), 1);
  ASSERT_TRUE(WaitUntil([&] {
    const std::vector<Report> r = Reports(h3, false);
    if (!r.empty()) failed = r.front();
    return failed.has_value();
  }));
  EXPECT_EQ(failed->func, 256);
  EXPECT_EQ(failed->err, -1);
  // rfind with position 0 checks that the text starts with "[70000]".
  EXPECT_EQ(failed->msg.rfind("[70000]", 0), 0u) << failed->msg;
  EXPECT_TRUE(failed->records.empty());
  // Exactly one reply, so the failed customer step does not report twice.
  EXPECT_EQ(Reports(h3, false).size(), 1u);
}

TEST_F(XSpeedRepliesBroker, OrderCancelFillAndTheDaysQueries) {
  const int h = Connected();
  ASSERT_EQ(Login(h).err, 0);
  // Broker cash before any order. The change after the fill is what ClearMoney must show.
  double cashBefore = 0;
  WithCore([&](yz::sim::broker::Core& core) { cashBefore = core.sec_funds("s1")->cash; });

  // An order and its cancel.
  const HubView placed = Ask(h, 768, Buy("9.5"), 2);
  ASSERT_EQ(placed.fields.size(), 1u);
  const std::string first = placed.fields[0].at("EntrustNo");
  bool known = false;
  // The broker must know the order under the padded form of the reply's EntrustNo.
  WithCore([&](yz::sim::broker::Core& core) { known = core.order(Sys(first)) != nullptr; });
  EXPECT_TRUE(known) << first;
  const HubView cancelled = Ask(h, 769, {{"EntrustNo", first}}, 3);
  ASSERT_EQ(cancelled.fields.size(), 1u);
  EXPECT_EQ(cancelled.fields[0].at("EntrustNo"), first);
  ASSERT_TRUE(WaitUntil([&] { return !Pushes(h, 1314).empty(); }));
  const HubView cancelReturn = Pushes(h, 1314).back();
  ASSERT_EQ(cancelReturn.fields.size(), 1u);
  EXPECT_EQ(cancelReturn.req, 0);
  EXPECT_EQ(cancelReturn.pushFlag, 1);
  EXPECT_EQ(cancelReturn.pushType, 4);
  EXPECT_EQ(cancelReturn.fields[0].at("EntrustNo"), first);
  yz::sim::broker::OrderStatus status{};
  WithCore([&](yz::sim::broker::Core& core) { status = core.order(Sys(first))->status; });
  EXPECT_EQ(status, yz::sim::broker::OrderStatus::cancelled);
  EXPECT_EQ(cancelReturn.fields[0].at("EntrustState"), "3");  // the host's cancelled
  // The whole 100 of the order is reported as cancelled.
  EXPECT_EQ(cancelReturn.fields[0].at("DisEntrustAmount"), "100");

  // A second order rests (its order return), then the broker fills it:
  // its trade return and the order's new state, each a push of one record.
  const std::size_t ordersBefore = Pushes(h, 1296).size();
  const std::string second = Ask(h, 768, Buy("9.5"), 4).fields.at(0).at("EntrustNo");
  ASSERT_TRUE(WaitUntil([&] { return Pushes(h, 1296).size() > ordersBefore; }));
  // Before the fill there must be no trade push.
  EXPECT_TRUE(Pushes(h, 1297).empty());
  bool filled = false;
  // fill_order fills all 100 at 9.5 and returns whether the broker accepted the fill.
  WithCore([&](yz::sim::broker::Core& core) { filled = core.fill_order(Sys(second), 100, 9.5); });
  ASSERT_TRUE(filled);
  // The order may show more than one state after the fill: wait for the
  // return that shows it filled.
  const auto filledOne = [&]() -> std::optional<HubView> {
    for (const HubView& v : Pushes(h, 1296)) {
      if (v.fields.size() == 1 && v.fields[0].count("EntrustState") == 1 &&
          v.fields[0].at("EntrustState") == "8")
        return v;
    }
    return std::nullopt;
  };
  ASSERT_TRUE(WaitUntil([&] { return !Pushes(h, 1297).empty() && filledOne().has_value(); }));
  // Every order return so far, before and after the fill, is a push of one record.
  for (const HubView& v : Pushes(h, 1296)) {
    EXPECT_EQ(v.fields.size(), 1u);
    EXPECT_EQ(v.req, 0);
    EXPECT_EQ(v.pushFlag, 1);
    EXPECT_EQ(v.pushType, 4);
  }
  const HubView filledReturn = *filledOne();
  ASSERT_EQ(filledReturn.fields.size(), 1u);
  EXPECT_EQ(filledReturn.fields[0].at("EntrustNo"), second);
  WithCore([&](yz::sim::broker::Core& core) { status = core.order(Sys(second))->status; });
  EXPECT_EQ(status, yz::sim::broker::OrderStatus::filled);
  EXPECT_EQ(filledReturn.fields[0].at("EntrustState"), "8");  // the host's filled
  const HubView trade = Pushes(h, 1297).back();
  ASSERT_EQ(trade.fields.size(), 1u);
  EXPECT_EQ(trade.pushFlag, 1);
  EXPECT_EQ(trade.pushType, 4);
  EXPECT_EQ(trade.req, 0);
  double cashAfter = 0;
  std::vector<yz::sim::broker::Trade> trades;
  WithCore([&](yz::sim::broker::Core& core) {
    cashAfter = core.sec_funds("s1")->cash;
    trades = core.trades("s1");
  });
  ASSERT_EQ(trades.size(), 1u);
  const std::map<std::string, std::string>& t = trade.fields[0];
  EXPECT_EQ(t.at("EntrustNo"), second);
  EXPECT_EQ(t.at("Volume"), "100");
  EXPECT_EQ(t.at("BargPrice"), "9.50");
  EXPECT_EQ(t.at("Amount"), "950.00");
  // ClearMoney equals the broker's cash change over the fill, written with two decimals.
  EXPECT_EQ(t.at("ClearMoney"), Fixed(cashAfter - cashBefore, 2));
  EXPECT_EQ(t.at("EntrustAmount"), "100");
  EXPECT_EQ(t.at("EntrustState"), "8");  // the broker's filled
  // The trade return's BargNo is the broker's trade id as written.
  EXPECT_EQ(t.at("BargNo"), trades[0].trade_id);

  // The orders of the day by both numbers; 1314 lists the active ones, so a
  // third order rests for it.
  const std::string third = Ask(h, 768, Buy("9.4"), 5).fields.at(0).at("EntrustNo");
  const HubView all = Ask(h, 1296, {{"ExchangeNum", "1"}}, 6);
  const HubView active = Ask(h, 1314, {{"ExchangeNum", "1"}}, 7);
  std::map<std::string, std::map<std::string, std::string>> byNo;
  // Rows are keyed by EntrustNo, so three distinct orders must give three entries.
  for (const auto& row : all.fields) byNo[row.at("EntrustNo")] = row;
  ASSERT_EQ(byNo.size(), 3u);
  struct Expect {
    std::string no;
    const char* state;
    const char* cancelled;
    const char* traded;
    const char* tradedMoney;
  };
  // Cancelled, filled and resting orders. State 3 shows 100 cancelled, state 8 shows 100 traded
  // for 950.00, and state 2 shows nothing traded or cancelled.
  for (const Expect& e : {Expect{first, "3", "100", "0", "0.00"}, Expect{second, "8", "0", "100", "950.00"},
                          Expect{third, "2", "0", "0", "0.00"}}) {
    SCOPED_TRACE(e.no);
    const auto& row = byNo.at(e.no);
    EXPECT_EQ(row.at("EntrustState"), e.state);
    EXPECT_EQ(row.at("DisEntrustAmount"), e.cancelled);
    EXPECT_EQ(row.at("Volume"), e.traded);
    EXPECT_EQ(row.at("BargMoney"), e.tradedMoney);
    EXPECT_EQ(row.at("EntrustAmount"), "100");
    EXPECT_EQ(row.at("StockName"), G(u8"浦发银行"));
    EXPECT_EQ(row.at("BSName"), G(u8"买"));
    // The shareholder account comes from the broker's own figures.
    EXPECT_EQ(row.at("SAccount"), "A000000001");
  }
  EXPECT_EQ(byNo.at(second).at("reckoningMoney"), Fixed(cashAfter - cashBefore, 2));
  ASSERT_EQ(active.fields.size(), 1u);
  // The active listing holds only the third order, in a row identical to its row in the full
  // listing.
  EXPECT_EQ(active.fields[0], byNo.at(third));

  // The trades of the day.
  const HubView days = Ask(h, 1297, {{"ExchangeNum", "1"}}, 8);
  ASSERT_EQ(days.fields.size(), 1u);
  const auto& d = days.fields[0];
  EXPECT_EQ(d.at("EntrustNo"), second);
  // The broker's trade id is compared in plain decimal form. For example, "000055" becomes "55".
  EXPECT_EQ(d.at("BargNo"), std::to_string(std::stoll(trades[0].trade_id)));
  EXPECT_EQ(d.at("EntrustPrice"), "9.50");
  EXPECT_EQ(d.at("EntrustAmount"), "100");
  EXPECT_EQ(d.at("BargAmount"), "100");
  EXPECT_EQ(d.at("BargMoney"), "950.00");
  EXPECT_EQ(d.at("ClearMoney"), Fixed(cashAfter - cashBefore, 2));
  EXPECT_EQ(d.at("MarketOrderName"), G(u8"限价"));
}

TEST_F(XSpeedRepliesBroker, PositionsFundsTransfersQuantityAndSecurity) {
  const int h = Connected();
  ASSERT_EQ(Login(h).err, 0);

  // Positions.
  const HubView positions = Ask(h, 1281, {{"ExchangeNum", "1"}}, 2);
  ASSERT_EQ(positions.fields.size(), 1u);
  yz::sim::broker::Core::HoldingView held;
  WithCore([&](yz::sim::broker::Core& core) { held = core.holding("s1", "600000"); });
  const auto& p = positions.fields[0];
  // Expected figures from the broker's own holding. The cost per share is rounded to three places,
  // and the profit is taken at a last price of 10, rounded to cents. Both are then written with
  // two decimals.
  const double cost = std::round(held.cost / static_cast<double>(held.total) * 1000) / 1000;
  const double profit = std::round((10.0 * static_cast<double>(held.total) - held.cost) * 100) / 100;
  EXPECT_EQ(p.at("Available"), std::to_string(held.sellable));
  EXPECT_EQ(p.at("HoldAmount"), std::to_string(held.total));
  EXPECT_EQ(p.at("HodeAmount"), std::to_string(held.total));
  EXPECT_EQ(p.at("CostPrice"), Fixed(cost, 2));
  EXPECT_EQ(p.at("ProfitFloat"), Fixed(profit, 2));
  // The ratio is profit / cost / total * 100. For example, profit 500, cost 9.5 and 1000 shares
  // give 5.26.
  EXPECT_EQ(p.at("BalanceRatio"), Fixed(profit / cost / static_cast<double>(held.total) * 100, 2));
  EXPECT_EQ(p.at("StockName"), G(u8"浦发银行"));
  EXPECT_EQ(p.at("ChangeDate"), "20261215");

  // Funds as three caption records.
  yz::sim::broker::Core::SecFundsView funds{};
  WithCore([&](yz::sim::broker::Core& core) { funds = *core.sec_funds("s1"); });
  const HubView money = Ask(h, 1282, {}, 3);
  ASSERT_EQ(money.fields.size(), 3u);
  // Market value at a price of 10. It is the gap between TotalMoney and cash.
  const double value = 10.0 * static_cast<double>(held.total);
  EXPECT_EQ(money.fields[0].at("Available"), Fixed(funds.available, 2));
  EXPECT_EQ(money.fields[0].at("fundbalance"), Fixed(funds.cash, 2));
  EXPECT_EQ(money.fields[0].at("TotalMoney"), Fixed(funds.cash + value, 2));
  EXPECT_EQ(money.fields[0].at("TotalStkValue"), Fixed(value, 2));
  const char8_t* captions[3][3] = {{u8"总资金", u8"总市值", u8"账户余额"},
                                   {u8"可用资金", u8"T+2可用资金", u8"预计利息"},
                                   {u8"冻结资金", u8"T+2冻结资金", u8"账户状态"}};
  for (int r = 0; r < 3; ++r) {
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(money.fields[r].at("Info" + std::to_string(i + 1)), G(captions[r][i])) << r << " " << i;
    }
  }
  EXPECT_EQ(money.fields[1].at("Value1"), Fixed(funds.available, 2));
  EXPECT_EQ(money.fields[2].at("Value1"), Fixed(funds.frozen, 2));
  EXPECT_EQ(money.fields[2].at("Value3"), G(u8"正常"));

  // A transfer in and its detail.
  const HubView moved = Ask(h, 2304, {{"MoneyType", "1"}, {"FundMoney", "500"}, {"TransferDir", "1"}}, 4);
  ASSERT_EQ(moved.fields.size(), 1u);
  WithCore([&](yz::sim::broker::Core& core) { funds = *core.sec_funds("s1"); });
  EXPECT_EQ(moved.fields[0].at("fundbalance"), Fixed(funds.cash, 2));
  EXPECT_EQ(moved.fields[0].at("Available"), Fixed(funds.available, 2));
  // The first transfer of the day carries serial 1.
  EXPECT_EQ(moved.fields[0].at("FundBankNO"), "1");
  EXPECT_EQ(moved.fields[0].at("TransferDir"), "1");
  const HubView details = Ask(h, 2305, {{"MoneyType", "1"}}, 5);
  ASSERT_EQ(details.fields.size(), 1u);
  const auto& d = details.fields[0];
  EXPECT_EQ(d.at("FundMoney"), "500.00");
  EXPECT_EQ(d.at("FundBankNO"), "1");
  EXPECT_EQ(d.at("FundDate"), "20261215");
  EXPECT_EQ(d.at("TransFreezeType"), G(u8"盘中资金调入"));
  // The summary is the 资金调入 text, while the freeze type is the longer 盘中资金调入 caption.
  EXPECT_EQ(d.at("SummaryMsg"), G(u8"资金调入"));
  EXPECT_EQ(d.at("ClientName"), G(u8"证券客户"));

  // The most that can be sold, and the security's figures.
  const HubView most = Ask(h, 1280,
                           {{"ExchangeNum", "1"},
                            {"StockCode", "600000"},
                            {"EntrustPrice", "10"},
                            {"BSType", "2"},
                            {"MarketOrderType", "0"}},
                           6);
  ASSERT_EQ(most.fields.size(), 1u);
  // For a sell, the most that can be sold is the holding's sellable quantity.
  EXPECT_EQ(most.fields[0].at("StockAmount"), std::to_string(held.sellable));
  EXPECT_EQ(most.fields[0].at("StockCode"), "600000");
  const HubView security = Ask(h, 1536, {{"ExchangeNum", "1"}, {"StockCode", "600000"}}, 7);
  ASSERT_EQ(security.fields.size(), 1u);
  const auto& s = security.fields[0];
  EXPECT_EQ(s.at("NewPrice"), "10.00");
  EXPECT_EQ(s.at("Up"), "11.00");
  EXPECT_EQ(s.at("Down"), "9.00");
  EXPECT_EQ(s.at("BP1"), "9.90");
  EXPECT_EQ(s.at("BV1"), "500");
  EXPECT_EQ(s.at("EntrustUnit"), "100");
  // The broker's security is not stopped, and StopFlag reads 0.
  EXPECT_EQ(s.at("StopFlag"), "0");
  EXPECT_EQ(s.at("ExchangeNum"), "1");
  EXPECT_EQ(s.at("StockName"), G(u8"浦发银行"));
  EXPECT_EQ(s.at("MoneyName"), G(u8"人民币"));
}

}  // namespace YZ_TEST_UNIT
