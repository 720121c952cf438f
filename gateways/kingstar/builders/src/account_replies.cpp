// Reply rows of the login chain, the funds and the reference data, and the
// caches the reference answers fill.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <yz/gateway/common/field_text.h>
#include <yz/gateway/common/record_fields.h>

#include "instrument_block.h"
#include "yz/ksft/builders.h"

namespace yz::ksft {

namespace yg = yz::gateway;
using yg::FieldText;
using yg::SetChar;
using yg::SetDecimal;
using yg::SetInt;
using yg::SetMoney;
using yg::SetName;
using yg::SetText;

namespace {

// The function number that asks for funds as label and value rows instead of one named row.
constexpr int kFuncFundsLabels = 4160;

// One label and value pair of the funds' label rows.
struct FundsPair {
  const char* info;
  const char* value;
  const char* label;
  double ks::CThostFtdcTradingAccountField::*amount;  // null: the risk text
};

using A = ks::CThostFtdcTradingAccountField;
// Eight records of up to three pairs each. Each pair writes its label under the info key and its
// value under the value key. The empty {} entries have a null info and are skipped, so the last
// two records carry only two pairs. Rows 2 and 7 start with Info2, so the keys do not always run
// 1, 2, 3 within a record.
constexpr FundsPair kFundsRows[8][3] = {
    {{"Info1", "Value1", "资金余额", &A::FundBalance},
     {"Info2", "Value2", "可用余额", &A::Available},
     {"Info3", "Value3", "冻结资金", &A::FrozenCash}},
    {{"Info2", "Value2", "平仓盈亏", &A::CloseProfit},
     {"Info1", "Value1", "持仓盈亏", &A::PositionProfit},
     {"Info3", "Value3", "手续费", &A::Commission}},
    {{"Info1", "Value1", "利息收入", &A::Interest},
     {"Info2", "Value2", "冻结保证金", &A::FrozenMargin},
     {"Info3", "Value3", "冻结手续费", &A::FrozenCommission}},
    {{"Info1", "Value1", "当前保证金总额", &A::CurrMargin},
     {"Info2", "Value2", "交易所保证金", &A::ExchangeMargin},
     {"Info3", "Value3", "风险度", nullptr}},
    {{"Info1", "Value1", "基本准备金", &A::Reserve},
     {"Info2", "Value2", "上次结算准备金", &A::PreBalance},
     {"Info3", "Value3", "结算准备金", &A::Balance}},
    {{"Info1", "Value1", "入金金额", &A::Deposit},
     {"Info2", "Value2", "出金金额", &A::Withdraw},
     {"Info3", "Value3", "资金差额", &A::CashIn}},
    {{"Info2", "Value2", "信用额度", &A::Credit}, {"Info3", "Value3", "质押金额", &A::Mortgage}, {}},
    {{"Info1", "Value1", "交割保证金", &A::DeliveryMargin},
     {"Info2", "Value2", "交易所交割保证金", &A::ExchangeDeliveryMargin},
     {}},
};

// The named row's keys, in their order; null amount: the risk text.
struct FundsKey {
  const char* key;
  double A::*amount;
};
// CurrMargin is written twice, as BailBalance and as MarginUsed. The three null-amount keys all
// receive the same risk text.
constexpr FundsKey kFundsKeys[] = {
    {"Available", &A::FundBalance},
    {"BuyAble", &A::Available},
    {"FrozenMoney", &A::FrozenCash},
    {"HoldProfit", &A::PositionProfit},
    {"PreRightsBalance", &A::PreBalance},
    {"RightsBalance", &A::Balance},
    {"InterestBalance", &A::Interest},
    {"CloseProfit", &A::CloseProfit},
    {"FrozenFare", &A::FrozenCommission},
    {"BailBalance", &A::CurrMargin},
    {"ExchBailBalance", &A::ExchangeMargin},
    {"MarginUsed", &A::CurrMargin},
    {"ClientRisk", nullptr},
    {"BailRisk", nullptr},
    {"MarginRateReal", nullptr},
    {"TotalFare", &A::Commission},
    {"FrozenMargin", &A::FrozenMargin},
    {"FrozenCommission", &A::FrozenCommission},
    {"Deposit", &A::Deposit},
    {"Withdraw", &A::Withdraw},
    {"CashIn", &A::CashIn},
    {"Reserve", &A::Reserve},
    {"CreditLimit", &A::Credit},
    {"Mortgage", &A::Mortgage},
    {"DeliverBailBalance", &A::DeliveryMargin},
    {"ExchangeDeliveryMargin", &A::ExchangeDeliveryMargin},
};

}  // namespace

int NextOrderRef(const ks::CThostFtdcRspUserLoginField& login) {
  const FieldText text(login.MaxOrderRef);
  // errno is reset because strtol sets it only on overflow, so a stale ERANGE would otherwise turn
  // a good value into 0.
  errno = 0;
  // Parsing stops at the first non-digit, so "123x" gives 123, and a text with no leading digits
  // gives 0. Values that fit a long but not an int are also mapped to 0 below.
  const long v = std::strtol(text.text, nullptr, 10);
  if (errno == ERANGE || v > INT_MAX || v < INT_MIN) return 0;
  return static_cast<int>(v);
}

void AddInvestorRow(gw::CPackage* p, const ks::CThostFtdcInvestorField& r, char* name, std::size_t nameSize) {
  // The name is copied out for the caller before the row is written.
  yg::CopyTextGbk(name, nameSize, r.InvestorName, sizeof r.InvestorName);
  p->NewRecord();
  SetText(p, "FAccount", r.InvestorID);
  SetText(p, "ClientName", r.InvestorName);
  // ComType is always 3 on this row.
  SetInt(p, "ComType", 3);
  p->AddRecord();
}

char* RiskText(const A& a, char* out, std::size_t size) {
  if (out == nullptr || size == 0) return out;
  out[0] = '\0';
  // An invalid margin or balance leaves the text empty, not "0.00%".
  if (yg::IsInvalidValue(a.CurrMargin) || yg::IsInvalidValue(a.Balance)) return out;
  // For example, CurrMargin 2500 and Balance 10000 give 2500 / 10000 * 100 = 25, written as
  // "25.00%".
  std::snprintf(out, size, "%.2lf%%", a.CurrMargin / a.Balance * 100);
  return out;
}

void AddFundsRows(gw::CPackage* p, int funcNo, const A& a) {
  // Never cut: the widest ratio that passes the tests is 1e32 percent.
  char risk[64];
  // The risk text is computed once and used by both forms.
  RiskText(a, risk, sizeof risk);
  if (funcNo == kFuncFundsLabels) {
    // The label form writes one record per kFundsRows row, eight in all, and no currency fields.
    for (const auto& row : kFundsRows) {
      p->NewRecord();
      for (const FundsPair& f : row) {
        if (f.info == nullptr) continue;
        SetName(p, f.info, f.label);
        if (f.amount != nullptr) {
          SetMoney(p, f.value, a.*f.amount);
        } else {
          SetName(p, f.value, risk);
        }
      }
      p->AddRecord();
    }
    return;
  }
  // The named form writes a single record: the money type and name derived from the currency id,
  // then every kFundsKeys entry in table order.
  const FieldText currency(a.CurrencyID);
  char name[32];
  p->NewRecord();
  SetInt(p, "MoneyType", Convert::MoneyTypeFromCurrencyId(currency.text));
  SetName(p, "MoneyName", Convert::MoneyNameFromCurrencyId(currency.text, name, sizeof name));
  for (const FundsKey& k : kFundsKeys) {
    if (k.amount != nullptr) {
      SetMoney(p, k.key, a.*k.amount);
    } else {
      SetName(p, k.key, risk);
    }
  }
  p->AddRecord();
}

void AddExchangeRow(ExchangeCache& cache, gw::CPackage* p, const ks::CThostFtdcExchangeField& r) {
  const FieldText id(r.ExchangeID);
  // The cache is keyed by the trimmed exchange id. A repeated id overwrites the stored record but
  // still adds another row.
  cache[id.text] = r;
  p->NewRecord();
  SetInt(p, key::ExchangeNum, Convert::ExchangeNumFromId(id.text));
  SetName(p, "ExchangeName", id.text);
  p->AddRecord();
}

void AddProductRow(ProductCache& cache, gw::CPackage* p, const ks::CThostFtdcProductField& r) {
  // A repeated product id replaces the cached record, and a row is written each time.
  cache[yg::KeyOf(r.ProductID)] = r;
  p->NewRecord();
  SetText(p, "ProductID", r.ProductID);
  SetText(p, "ProductName", r.ProductName);
  SetInt(p, key::ExchangeNum, Convert::ExchangeNumFromId(FieldText(r.ExchangeID).text));
  SetText(p, "ExchangeName", r.ExchangeID);
  SetChar(p, "ProductClass", r.ProductClass);
  SetInt(p, "Unit", r.VolumeMultiple);
  SetInt(p, "MarketAmount", r.MaxMarketOrderVolume);
  SetInt(p, "LimitedAmount", r.MaxLimitOrderVolume);
  SetText(p, "MoneyType", r.TradeCurrencyID);
  SetText(p, "ExchangeProductID", r.ExchangeProductID);
  SetDecimal(p, "UnderlyingMultiple", r.UnderlyingMultiple, 3);
  p->AddRecord();
}

void AddInstrumentRow(const BuildContext& c, InstrumentCache& cache, gw::CPackage* p,
                      const ks::CThostFtdcInstrumentField& r) {
  InstrumentEntry entry;
  entry.Field = r;
  const FieldText code(r.InstrumentID);
  // A CZCE instrument is stored twice, under its short form and under its full code, and both
  // entries carry the short form. Any other exchange's entry uses the full code as ShortCode.
  if (yg::SameNoCase(FieldText(r.ExchangeID).text, "CZCE")) {
    ProductCodeOf(code.text, entry.ShortCode, sizeof entry.ShortCode);
    cache[entry.ShortCode] = entry;
  } else {
    yg::CopyText(entry.ShortCode, code.text);
  }
  cache[code.text] = entry;

  const InstrumentBlock b(c, p, code.text);
  const ks::CThostFtdcInstrumentField& i = b.I();
  p->NewRecord();
  b.Exchange();
  // Instruments with contract keys report the short form as ContractCode and the underlying as
  // StockCode. The rest report their own code as StockCode with a StockName.
  if (b.UsesContractKeys()) {
    SetText(p, key::ContractCode, b.Item().ShortCode);
    SetText(p, "ContractName", i.InstrumentName);
    SetText(p, key::StockCode, i.UnderlyingInstrID);
  } else {
    SetText(p, key::StockCode, i.InstrumentID);
    SetText(p, "StockName", i.InstrumentName);
  }
  b.StockType();
  b.Money();
  SetText(p, "NativeCode", b.Item().ShortCode);
  // IsTrading 0 gives StopFlag 1 and BSAllowed 0; any other value gives the reverse.
  SetInt(p, "StopFlag", i.IsTrading == 0 ? 1 : 0);
  SetInt(p, "BSAllowed", i.IsTrading == 0 ? 0 : 1);
  b.Price("PriceStep", i.PriceTick);
  SetInt(p, "PriceDecimal", b.Decimals());
  SetText(p, "DeliveryBeginDate", i.StartDelivDate);
  SetText(p, "DeliveryEndDate", i.EndDelivDate);
  SetText(p, "EndDate", i.ExpireDate);
  SetText(p, "CreateDate", i.CreateDate);
  SetText(p, "TradeDate", i.OpenDate);
  SetInt(p, "Unit", i.VolumeMultiple);
  SetInt(p, "MaxMarketOrderVolume", i.MaxMarketOrderVolume);
  SetInt(p, "MinMarketOrderVolume", i.MinMarketOrderVolume);
  SetInt(p, "MaxLimitOrderVolume", i.MaxLimitOrderVolume);
  SetInt(p, "MinLimitOrderVolume", i.MinLimitOrderVolume);
  // RightType is written only for option types; other instruments get no such field.
  if (Convert::IsOptionType(i.OptionsType)) SetInt(p, "RightType", Convert::RightTypeFromOptionsType(i.OptionsType));
  b.Price("StockPrice", i.StrikePrice);
  b.Underlying();
  SetText(p, "ContractID", i.ContractID);
  p->AddRecord();
}

void AddMarginRateRow(const BuildContext& c, gw::CPackage* p, const ks::CThostFtdcInstrumentMarginRateField& r) {
  const InstrumentBlock b(c, p, r.InstrumentID);
  const ks::CThostFtdcInstrumentField& i = b.I();
  p->NewRecord();
  SetInt(p, key::ExchangeNum, Convert::ExchangeNumFromId(FieldText(i.ExchangeID).text));
  SetText(p, key::ContractCode, b.Item().ShortCode);
  SetText(p, "ExchangeName", b.X().ExchangeName);
  SetText(p, "ContractName", i.InstrumentName);
  b.StockType();
  SetInt(p, "Unit", i.VolumeMultiple);
  b.Price("PriceStep", i.PriceTick);
  SetInt(p, "PriceDecimal", b.Decimals());
  SetInt(p, "MarketAmount", i.MaxMarketOrderVolume);
  SetInt(p, "LimitedAmount", i.MaxLimitOrderVolume);
  // Long-side ratios go to the 1 fields and short-side ratios to the 2 fields; each ratio by money
  // is paired with its by-volume value.
  SetMoney(p, "BailRatio1", r.LongMarginRatioByMoney);
  SetMoney(p, "Bail1", r.LongMarginRatioByVolume);
  SetMoney(p, "BailRatio2", r.ShortMarginRatioByMoney);
  SetMoney(p, "Bail2", r.ShortMarginRatioByVolume);
  p->AddRecord();
}

void AddMaxVolumeRow(gw::CPackage* p, const ks::CThostFtdcQueryMaxOrderVolumeField& r) {
  p->NewRecord();
  SetText(p, key::ContractCode, r.InstrumentID);
  SetInt(p, key::BSType, Convert::BSTypeFromDirection(r.Direction));
  SetInt(p, key::OCType, Convert::OCTypeFromOffsetFlag(r.OffsetFlag));
  SetInt(p, key::HedgeType, Convert::HedgeTypeFromHedgeFlag(r.HedgeFlag));
  // The same maximum is written both as MaxEntrustAmount and as StockAmount.
  SetInt(p, "MaxEntrustAmount", r.MaxVolume);
  SetInt(p, "StockAmount", r.MaxVolume);
  SetText(p, key::ExchangeNum, r.ExchangeID);
  p->AddRecord();
}

void AddNoticeRow(const BuildContext& c, gw::CPackage* p) {
  char text[256];
  // snprintf cuts the text at 255 bytes when the account and the name are long.
  std::snprintf(text, sizeof text, "客户号:%s,客户姓名:%s", c.Account, c.CustomerName);
  p->NewRecord();
  p->SetFieldText("Content", text);
  p->AddRecord();
}

}  // namespace yz::ksft
