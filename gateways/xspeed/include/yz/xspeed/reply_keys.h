// The pack keys the reply builders write, spelled as the host reads them
// (some keep the host's own spelling: reckoningMoney, HodeAmount,
// fundbalance).  Every field table names its keys from here; the keys of
// the plug-in interface (ExchangeNum, EntrustNo ...) come from there.
#pragma once

#include <yz/gateway/plugin_api.h>

namespace DFITCSEC::key {

using namespace yz::gateway::key;

// Accounts and customers.
inline constexpr char CAccount[] = "CAccount";
// Qualified lookup through key:: searches yz::gateway::key only for names this namespace does not
// declare, so a key declared here takes the place of a same-named one from the plug-in interface
// in every table that names it.
inline constexpr char SAccount[] = "SAccount";
// Each array is inline constexpr, so it is one object shared by every builder source file, and its
// address is a constant expression that a constexpr FieldRow can hold.
inline constexpr char ComType[] = "ComType";
inline constexpr char Phone[] = "Phone";
inline constexpr char ClientName[] = "ClientName";
inline constexpr char CertNO[] = "CertNO";
inline constexpr char CertType[] = "CertType";
inline constexpr char BrokerBrchID[] = "BrokerBrchID";
inline constexpr char Mobile[] = "Mobile";
inline constexpr char EntrustMode[] = "EntrustMode";
inline constexpr char RetInfo[] = "RetInfo";
inline constexpr char IsPrimary[] = "IsPrimary";

// Orders.
inline constexpr char EntrustState[] = "EntrustState";
// EntrustState and EntrustStateName are separate fields; a table fills both only with a row for
// each.
inline constexpr char EntrustStateName[] = "EntrustStateName";
inline constexpr char EntrustTime[] = "EntrustTime";
inline constexpr char EntrustDate[] = "EntrustDate";
inline constexpr char FormatDate[] = "FormatDate";
inline constexpr char ReportNo[] = "ReportNo";
inline constexpr char ReportTime[] = "ReportTime";
inline constexpr char MarketOrderName[] = "MarketOrderName";
inline constexpr char BSName[] = "BSName";
inline constexpr char DisEntrustAmount[] = "DisEntrustAmount";
inline constexpr char FrozenMoney[] = "FrozenMoney";

// Trades.
inline constexpr char BargNo[] = "BargNo";
inline constexpr char BargPrice[] = "BargPrice";
inline constexpr char BargAmount[] = "BargAmount";
inline constexpr char BargMoney[] = "BargMoney";
inline constexpr char BargTime[] = "BargTime";
inline constexpr char FormatTime[] = "FormatTime";
inline constexpr char Volume[] = "Volume";
inline constexpr char Amount[] = "Amount";
inline constexpr char ClearMoney[] = "ClearMoney";
// The lower-case first letter is part of the text; spelled with a capital it would be another
// field than the one the host reads.
inline constexpr char reckoningMoney[] = "reckoningMoney";
inline constexpr char Commission[] = "Commission";

// Securities.
inline constexpr char StockName[] = "StockName";
inline constexpr char ExchangeName[] = "ExchangeName";
inline constexpr char StockAmount[] = "StockAmount";
inline constexpr char StopFlag[] = "StopFlag";
inline constexpr char EntrustUnit[] = "EntrustUnit";
inline constexpr char NewPrice[] = "NewPrice";
inline constexpr char Close[] = "Close";
inline constexpr char Open[] = "Open";
inline constexpr char High[] = "High";
inline constexpr char Low[] = "Low";
inline constexpr char Up[] = "Up";
inline constexpr char Down[] = "Down";
// The level digit is part of the key: BP1 to BP5 and BV1 to BV5 are ten separate fields, so each
// level needs its own row in a table.
inline constexpr char BP1[] = "BP1";
inline constexpr char BP2[] = "BP2";
inline constexpr char BP3[] = "BP3";
inline constexpr char BP4[] = "BP4";
inline constexpr char BP5[] = "BP5";
inline constexpr char BV1[] = "BV1";
inline constexpr char BV2[] = "BV2";
inline constexpr char BV3[] = "BV3";
inline constexpr char BV4[] = "BV4";
inline constexpr char BV5[] = "BV5";

// Positions.
inline constexpr char Available[] = "Available";
inline constexpr char CostPrice[] = "CostPrice";
inline constexpr char HoldPrice[] = "HoldPrice";
inline constexpr char InBalance[] = "InBalance";
inline constexpr char ProfitFloat[] = "ProfitFloat";
inline constexpr char MarketVal[] = "MarketVal";
inline constexpr char KeepPrice[] = "KeepPrice";
inline constexpr char Deposite[] = "Deposite";
inline constexpr char HoldAmount[] = "HoldAmount";
// HoldAmount one line up and HodeAmount here are two different fields. A table names whichever one
// the host reads for its record, and changing a letter of either moves the value to a field the
// host does not read.
inline constexpr char HodeAmount[] = "HodeAmount";
inline constexpr char ChangeDate[] = "ChangeDate";
inline constexpr char FrozenAmount[] = "FrozenAmount";
inline constexpr char OFAmount[] = "OFAmount";
inline constexpr char BalanceRatio[] = "BalanceRatio";

// Currency and funds.
inline constexpr char MoneyType[] = "MoneyType";
inline constexpr char MoneyName[] = "MoneyName";
inline constexpr char EnBalance[] = "EnBalance";
inline constexpr char BuyAble[] = "BuyAble";
inline constexpr char InterestBalance[] = "InterestBalance";
inline constexpr char fundbalance[] = "fundbalance";
inline constexpr char TotalMoney[] = "TotalMoney";
inline constexpr char TotalStkValue[] = "TotalStkValue";
inline constexpr char Info1[] = "Info1";
inline constexpr char Info2[] = "Info2";
inline constexpr char Info3[] = "Info3";
inline constexpr char Value1[] = "Value1";
inline constexpr char Value2[] = "Value2";
inline constexpr char Value3[] = "Value3";
inline constexpr char FundBankNO[] = "FundBankNO";
inline constexpr char TransferDir[] = "TransferDir";
inline constexpr char TransFreezeType[] = "TransFreezeType";
inline constexpr char FundDate[] = "FundDate";
inline constexpr char FundTime[] = "FundTime";
inline constexpr char FundMoney[] = "FundMoney";
inline constexpr char SummaryMsg[] = "SummaryMsg";

// Stock options.
// Option orders and positions.
inline constexpr char ContractID[] = "ContractID";
inline constexpr char ContractName[] = "ContractName";
inline constexpr char ContractTypeName[] = "ContractTypeName";
inline constexpr char ContractTypeN[] = "ContractTypeN";
inline constexpr char Direction[] = "Direction";
inline constexpr char DirectionN[] = "DirectionN";
inline constexpr char QuDisFlag[] = "QuDisFlag";
inline constexpr char RightType[] = "RightType";
inline constexpr char RightTypeN[] = "RightTypeN";
// Only the N forms of these two are declared here; a table naming key::OCType or key::CoveredType
// would find it, if anywhere, in yz::gateway::key through the using-directive.
inline constexpr char OCTypeN[] = "OCTypeN";
inline constexpr char CoveredTypeN[] = "CoveredTypeN";
inline constexpr char FAccount[] = "FAccount";
inline constexpr char ReportDate[] = "ReportDate";
inline constexpr char StockType[] = "StockType";
inline constexpr char RightBeginDate[] = "RightBeginDate";
// Identifiers are case-sensitive, so New is an ordinary name and not the new keyword; it is also a
// different key from NewPrice.
inline constexpr char New[] = "New";
inline constexpr char Bail[] = "Bail";
inline constexpr char ContractUnit[] = "ContractUnit";
inline constexpr char PreHoldAmount[] = "PreHoldAmount";
inline constexpr char HoldPriceStock[] = "HoldPriceStock";

// Option capital and combinations.
inline constexpr char MarginUsed[] = "MarginUsed";
inline constexpr char MarginRateReal[] = "MarginRateReal";
inline constexpr char ComboCode[] = "ComboCode";
inline constexpr char LegCount[] = "LegCount";
// There are only two leg keys. Every field table names its keys from here, so a record with more
// legs needs further keys added here before a table can write them.
inline constexpr char LegCode1[] = "LegCode1";
inline constexpr char LegCode2[] = "LegCode2";

// Option contracts and margin.
inline constexpr char ExecuteType[] = "ExecuteType";
inline constexpr char ExecuteTypeName[] = "ExecuteTypeName";
inline constexpr char TradeBeginDate[] = "TradeBeginDate";
inline constexpr char TradeEndDate[] = "TradeEndDate";
inline constexpr char RightEndDate[] = "RightEndDate";
inline constexpr char PositionUpLimit[] = "PositionUpLimit";
inline constexpr char EntrustUpLimit[] = "EntrustUpLimit";
inline constexpr char EntrustDownLimit[] = "EntrustDownLimit";
inline constexpr char OpenLimit[] = "OpenLimit";
inline constexpr char TradeFlag[] = "TradeFlag";
inline constexpr char DepositUnit[] = "DepositUnit";
inline constexpr char BailUnit[] = "BailUnit";
inline constexpr char DepositRate[] = "DepositRate";
inline constexpr char OptClose[] = "OptClose";
inline constexpr char PreSettlePrice[] = "PreSettlePrice";
inline constexpr char SettlePrice[] = "SettlePrice";
inline constexpr char EndCashSettlePrice[] = "EndCashSettlePrice";
inline constexpr char ApproachExpire[] = "ApproachExpire";
inline constexpr char TempAdjust[] = "TempAdjust";
inline constexpr char StockListFlag[] = "StockListFlag";
inline constexpr char ExecutePrice[] = "ExecutePrice";
// SP1 to SP5 and SV1 to SV5 have the same shape as the BP and BV keys: one key per level, each a
// separate field.
inline constexpr char SP1[] = "SP1";
inline constexpr char SP2[] = "SP2";
inline constexpr char SP3[] = "SP3";
inline constexpr char SP4[] = "SP4";
inline constexpr char SP5[] = "SP5";
inline constexpr char SV1[] = "SV1";
inline constexpr char SV2[] = "SV2";
inline constexpr char SV3[] = "SV3";
inline constexpr char SV4[] = "SV4";
inline constexpr char SV5[] = "SV5";

// Exercise details.
inline constexpr char BargDate[] = "BargDate";
inline constexpr char SeatNO[] = "SeatNO";
inline constexpr char SettleFunds[] = "SettleFunds";
inline constexpr char Stamp[] = "Stamp";
// Like every key here, this is a character array whose size counts the terminator, so sizeof gives
// its length plus one.
inline constexpr char TransferFee[] = "TransferFee";

}  // namespace DFITCSEC::key
