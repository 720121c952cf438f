// The structures and one-character codes of the Kingstar trading interface,
// as the Kingstar gateway reads and writes them.
//
// Every structure is a plain value of a fixed byte size: texts as char
// arrays terminated within their size (a text that is not is read only up to
// the array's end), numbers as int, double and char.  Padding is explicit, so
// a structure has the same layout on every target: each double lies on an
// 8-byte offset and each int on a 4-byte one (checked below, also on the
// i686 build).  The order and exercise-order structures hold the request id
// of the request that placed them at bytes 224 and 144.
//
// Requests and callbacks this library does not serve share one placeholder,
// CThostFtdcPlaceholderField.
#pragma once

#include <cstddef>
#include <type_traits>

namespace KingstarAPI {

// ---- one-character codes --------------------------------------------------

// Where the private and public flows start at login (SubscribePrivateTopic,
// SubscribePublicTopic).
enum KS_TE_RESUME_TYPE {
  KS_TERT_RESTART = 0,  // every return of the flow from its start
  KS_TERT_RESUME = 1,   // after the last one this flow folder has seen
  KS_TERT_QUICK = 2,    // only returns made after the login
};

// Direction.
inline constexpr char KS_D_Buy = '0';
// Each code is stored as one char in fields such as CThostFtdcInputOrderField::Direction.
inline constexpr char KS_D_Sell = '1';
// Offset flags.
inline constexpr char KS_OF_Open = '0';
// Among the offset flags only '0', '1', '3' and '4' are defined here.
inline constexpr char KS_OF_Close = '1';
inline constexpr char KS_OF_CloseToday = '3';
inline constexpr char KS_OF_CloseYesterday = '4';
// Hedge flags.
inline constexpr char KS_HF_Speculation = '1';
inline constexpr char KS_HF_Arbitrage = '2';
inline constexpr char KS_HF_Hedge = '3';
inline constexpr char KS_HF_Covered = '4';
// Order price types.
inline constexpr char KS_OPT_AnyPrice = '1';
inline constexpr char KS_OPT_LimitPrice = '2';
inline constexpr char KS_OPT_BestPrice = '3';
inline constexpr char KS_OPT_LastPrice = '4';
// The only letter among the price types.
inline constexpr char KS_OPT_FiveLevelPrice = 'G';
// Time conditions.
inline constexpr char KS_TC_IOC = '1';
inline constexpr char KS_TC_GFS = '2';
inline constexpr char KS_TC_GFD = '3';
inline constexpr char KS_TC_GTD = '4';
inline constexpr char KS_TC_GTC = '5';
inline constexpr char KS_TC_GFA = '6';
// Volume conditions.
inline constexpr char KS_VC_AV = '1';  // any volume
// Used together with the order's MinVolume field.
inline constexpr char KS_VC_MV = '2';  // at least MinVolume
inline constexpr char KS_VC_CV = '3';  // the whole volume
// Contingent condition, force-close reason.
inline constexpr char KS_CC_Immediately = '1';
// Stored in ForceCloseReason of the insert request and the order.
inline constexpr char KS_FCC_NotForceClose = '0';
// Order action flag ('\0' deletes as well).
inline constexpr char KS_AF_Delete = '0';
// Order submit status.
inline constexpr char KS_OSS_InsertSubmitted = '0';
// Stored in OrderSubmitStatus of orders and exercise orders.
inline constexpr char KS_OSS_CancelSubmitted = '1';
inline constexpr char KS_OSS_ModifySubmitted = '2';
inline constexpr char KS_OSS_Accepted = '3';
inline constexpr char KS_OSS_InsertRejected = '4';
inline constexpr char KS_OSS_CancelRejected = '5';
inline constexpr char KS_OSS_ModifyRejected = '6';
// Order status.
inline constexpr char KS_OST_AllTraded = '0';
inline constexpr char KS_OST_PartTradedQueueing = '1';
inline constexpr char KS_OST_PartTradedNotQueueing = '2';
inline constexpr char KS_OST_NoTradeQueueing = '3';
inline constexpr char KS_OST_NoTradeNotQueueing = '4';
inline constexpr char KS_OST_Canceled = '5';
// The only letter among the order statuses, which are stored in OrderStatus.
inline constexpr char KS_OST_Unknown = 'a';
// Position sides (also the exercise order's) and position dates.
inline constexpr char KS_PD_Net = '1';
// Stored in PosiDirection of positions and of exercise requests.
inline constexpr char KS_PD_Long = '2';
inline constexpr char KS_PD_Short = '3';
inline constexpr char KS_PSD_Today = '1';
// Stored in PositionDate of a position.
inline constexpr char KS_PSD_History = '2';
// Product classes.
inline constexpr char KS_PC_Futures = '1';
// Stored in ProductClass of products, instruments and the products query.
inline constexpr char KS_PC_Options = '2';
inline constexpr char KS_PC_Combination = '3';
inline constexpr char KS_PC_Spot = '4';
// Option types.
inline constexpr char KS_CP_CallOptions = '1';
// Stored in OptionsType of an instrument.
inline constexpr char KS_CP_PutOptions = '2';
// Trade types.
inline constexpr char KS_TRDT_Common = '0';
// Stored in TradeType of a trade.
inline constexpr char KS_TRDT_OptionsExecution = '1';
// Exercise action types, and the results of an exercise order.
inline constexpr char KS_ACTP_Exec = '1';
inline constexpr char KS_ACTP_Abandon = '2';
// ExecResult of an exercise order takes the letters 'n' and 'c' as well as the digits.
inline constexpr char KS_OER_NoExec = 'n';
inline constexpr char KS_OER_Canceled = 'c';
inline constexpr char KS_OER_OK = '0';
inline constexpr char KS_OER_NoPosition = '1';
// Bank transfer availability.
inline constexpr char KS_AVAF_Valid = '0';
// Stored in AvailabilityFlag of a transfer record.
inline constexpr char KS_AVAF_Invalid = '1';

// ---- structures -------------------------------------------------------------

// Response information of every answer and error return.
struct CThostFtdcRspInfoField {
  // The int comes first, so the message starts at byte 4 and the structure is 260 bytes with no
  // padding.
  int ErrorID;
  char ErrorMsg[256];
};

// Login request.
struct CThostFtdcReqUserLoginField {
  // Only chars, so the 188 bytes need no padding. Password lies at byte 36 and OneTimePassword at
  // byte 131.
  char TradingDay[9];
  char BrokerID[11];
  char UserID[16];
  char Password[41];
  char UserProductInfo[11];
  char InterfaceProductInfo[11];
  char ProtocolInfo[11];
  char MacAddress[21];
  char OneTimePassword[41];
  char ClientIPAddress[16];
};

// Login answer: the trading day first; MaxOrderRef is the next free order reference.
struct CThostFtdcRspUserLoginField {
  char TradingDay[9];
  char LoginTime[9];
  char BrokerID[11];
  char UserID[16];
  char SystemName[41];
  // Texts end at byte 86; these two bytes move FrontID to 88, a 4-byte offset, and SessionID to
  // 92.
  char reserved1[2];
  int FrontID;
  int SessionID;
  // Starts at byte 96, right after SessionID.
  char MaxOrderRef[13];
  char SHFETime[9];
  char DCETime[9];
  char CZCETime[9];
  char FFEXTime[9];
  // Takes the size from 145 to 156, a multiple of 4.
  char reserved2[11];
};

// Password change request and answer.
struct CThostFtdcUserPasswordUpdateField {
  char BrokerID[11];
  char UserID[16];
  char OldPassword[41];
  char NewPassword[41];
  // 109 bytes of texts plus these 4 make 113.
  char reserved1[4];
};

// Order insert request; also the structure of its refusals.
struct CThostFtdcInputOrderField {
  char BrokerID[11];
  char InvestorID[13];
  char InstrumentID[31];
  char OrderRef[13];
  char UserID[16];
  char OrderPriceType;
  char Direction;
  char CombOffsetFlag[5];
  char CombHedgeFlag[5];
  // Lies at byte 96, after 96 bytes of texts and codes, so it needs no padding.
  double LimitPrice;
  int VolumeTotalOriginal;
  char TimeCondition;
  char GTDDate[9];
  char VolumeCondition;
  // At byte 119; it moves MinVolume to 120.
  char reserved1[1];
  int MinVolume;
  char ContingentCondition;
  char reserved2[3];
  // Lies at byte 128 after reserved2 (125 to 127).
  double StopPrice;
  char ForceCloseReason;
  char reserved3[3];
  int IsAutoSuspend;
  char BusinessUnit[21];
  char ExchangeID[9];
  char InvestUnitID[17];
  char AccountID[13];
  char CurrencyID[4];
  char ClientID[11];
  // Spans bytes 219 to 223, so RequestID lands at 224.
  char reserved4[5];
  int RequestID;
  int UserForceClose;
  int IsSwapOrder;
  // 12 bytes take the size from 236 to 248, a multiple of 8 as a structure holding doubles needs.
  char reserved5[12];
};

// An order as the orders answer and the order push tell it; it begins with the
// order insert request's fields, the request id at byte 224 among them.
struct CThostFtdcOrderField {
  // The first 236 bytes, up to IsSwapOrder, match the insert request field for field, RequestID at
  // 224 among them.
  char BrokerID[11];
  char InvestorID[13];
  char InstrumentID[31];
  char OrderRef[13];
  char UserID[16];
  char OrderPriceType;
  char Direction;
  char CombOffsetFlag[5];
  char CombHedgeFlag[5];
  double LimitPrice;
  int VolumeTotalOriginal;
  char TimeCondition;
  char GTDDate[9];
  char VolumeCondition;
  char reserved1[1];
  int MinVolume;
  char ContingentCondition;
  char reserved2[3];
  double StopPrice;
  char ForceCloseReason;
  char reserved3[3];
  int IsAutoSuspend;
  char BusinessUnit[21];
  char ExchangeID[9];
  char InvestUnitID[17];
  char AccountID[13];
  char CurrencyID[4];
  char ClientID[11];
  char reserved4[5];
  int RequestID;
  int UserForceClose;
  int IsSwapOrder;
  // Where the insert request has reserved5, the order goes on at byte 236.
  char OrderLocalID[13];
  char ParticipantID[11];
  char TraderID[21];
  // Takes 281 to 284 for InstallID; reserved6 and reserved7 likewise put NotifySequence at 292 and
  // SettlementID at 308.
  char reserved5[3];
  int InstallID;
  char OrderSubmitStatus;
  char reserved6[3];
  int NotifySequence;
  char TradingDay[9];
  char reserved7[3];
  int SettlementID;
  char OrderSysID[21];
  char OrderSource;
  char OrderStatus;
  char OrderType;
  int VolumeTraded;
  int VolumeTotal;
  char InsertDate[9];
  char InsertTime[9];
  char ActiveTime[9];
  char SuspendTime[9];
  char UpdateTime[9];
  char CancelTime[9];
  char ActiveTraderID[21];
  char ClearingPartID[11];
  // At byte 430; it puts SequenceNo at 432, FrontID at 436 and SessionID at 440.
  char reserved8[2];
  int SequenceNo;
  int FrontID;
  int SessionID;
  char UserProductInfo[11];
  // Spans bytes 455 to 535.
  char StatusMsg[81];
  char ActiveUserID[16];
  int BrokerOrderSeq;
  char RelativeOrderSysID[21];
  char reserved9[3];
  int ZCETotalTradedVolume;
  // 240 bytes take the size from 584 to 824.
  char reserved10[240];
};

// Order cancel request; also the structure of its refusals.  ActionFlag 0 or
// KS_ACTION_DELETE deletes the order.
struct CThostFtdcInputOrderActionField {
  char BrokerID[11];
  char InvestorID[13];
  // Lies at byte 24, right after 24 bytes of ids.
  int OrderActionRef;
  char OrderRef[13];
  // Takes 41 to 44, so RequestID sits at 44, then FrontID at 48 and SessionID at 52.
  char reserved1[3];
  int RequestID;
  int FrontID;
  int SessionID;
  char ExchangeID[9];
  char OrderSysID[21];
  // At byte 86; KS_AF_Delete or '\0' deletes the order.
  char ActionFlag;
  char reserved2[1];
  // Lies at byte 88, after reserved2 at 87.
  double LimitPrice;
  int VolumeChange;
  char UserID[16];
  char InstrumentID[31];
  char InvestUnitID[17];
  char MacAddress[21];
  // 23 bytes take the size from 185 to 208.
  char reserved3[23];
};

// Maximum order quantity request and answer.
struct CThostFtdcQueryMaxOrderVolumeField {
  char BrokerID[11];
  char InvestorID[13];
  char InstrumentID[31];
  char Direction;
  char OffsetFlag;
  char HedgeFlag;
  // Takes 58 to 60 so MaxVolume lies at a 4-byte offset.
  char reserved1[2];
  int MaxVolume;
  char ExchangeID[9];
  char InvestUnitID[17];
  // 38 bytes take the size from 90 to 128.
  char reserved2[38];
};

// Exercise order request; also the structure of its refusals.
struct CThostFtdcInputExecOrderField {
  char BrokerID[11];
  char InvestorID[13];
  char InstrumentID[31];
  char ExecOrderRef[13];
  char UserID[16];
  // Lies at byte 84, after 84 bytes of texts.
  int Volume;
  char BusinessUnit[21];
  char OffsetFlag;
  char HedgeFlag;
  char ActionType;
  char PosiDirection;
  char ReservePositionFlag;
  char CloseFlag;
  char ExchangeID[9];
  char InvestUnitID[17];
  // Takes 141 to 144, so RequestID matches CThostFtdcExecOrderField's.
  char reserved1[3];
  int RequestID;
  char AccountID[13];
  char CurrencyID[4];
  char ClientID[11];
  // 8 bytes take the size from 176 to 184.
  char reserved2[8];
};

// An exercise order as the exercise-orders answer and push tell it; it begins
// with the request's fields, the request id at byte 144 among them.
struct CThostFtdcExecOrderField {
  // The first 176 bytes, up to ClientID, match the exercise request field for field.
  char BrokerID[11];
  char InvestorID[13];
  char InstrumentID[31];
  char ExecOrderRef[13];
  char UserID[16];
  int Volume;
  char BusinessUnit[21];
  char OffsetFlag;
  char HedgeFlag;
  char ActionType;
  char PosiDirection;
  char ReservePositionFlag;
  char CloseFlag;
  char ExchangeID[9];
  char InvestUnitID[17];
  char reserved1[3];
  int RequestID;
  char AccountID[13];
  char CurrencyID[4];
  char ClientID[11];
  // Where the request has reserved2, the exercise order goes on at byte 176.
  char ExecOrderLocalID[13];
  char ParticipantID[11];
  char ExchangeInstID[31];
  char TraderID[21];
  // Lies at byte 252, where TraderID ends.
  int InstallID;
  char OrderSubmitStatus;
  char reserved2[3];
  int NotifySequence;
  char TradingDay[9];
  char reserved3[3];
  int SettlementID;
  char ExecOrderSysID[21];
  char InsertDate[9];
  char InsertTime[9];
  char CancelTime[9];
  // At byte 328; it takes the KS_OER_ codes.
  char ExecResult;
  char ClearingPartID[11];
  int SequenceNo;
  int FrontID;
  int SessionID;
  char UserProductInfo[11];
  char StatusMsg[81];
  char ActiveUserID[16];
  int BrokerExecOrderSeq;
  char BranchID[9];
  // 199 bytes take the size from 473 to 672.
  char reserved4[199];
};

// Orders query.
struct CThostFtdcQryOrderField {
  char BrokerID[11];
  char InvestorID[13];
  char InstrumentID[31];
  char ExchangeID[9];
  char OrderSysID[21];
  char InsertTimeStart[9];
  char InsertTimeEnd[9];
  // 103 bytes of texts plus 53 make 156, the same size as the trades and exercise-orders queries.
  char reserved1[53];
};

// Trades query.
struct CThostFtdcQryTradeField {
  char BrokerID[11];
  char InvestorID[13];
  char InstrumentID[31];
  char ExchangeID[9];
  char TradeID[21];
  char TradeTimeStart[9];
  char TradeTimeEnd[9];
  char reserved1[53];
};

// A trade, in the trades answer and the trade return.
struct CThostFtdcTradeField {
  char BrokerID[11];
  char InvestorID[13];
  char InstrumentID[31];
  char OrderRef[13];
  char UserID[16];
  char ExchangeID[9];
  char TradeID[21];
  // At byte 114; it takes KS_D_ codes.
  char Direction;
  char OrderSysID[21];
  char ParticipantID[11];
  char ClientID[11];
  char TradingRole;
  char ExchangeInstID[31];
  char OffsetFlag;
  char HedgeFlag;
  // Lies at byte 192, after 190 bytes of texts and the two flags.
  double Price;
  int Volume;
  char TradeDate[9];
  char TradeTime[9];
  char TradeType;
  char PriceSource;
  char TraderID[21];
  char OrderLocalID[13];
  char ClearingPartID[11];
  char BusinessUnit[21];
  // At byte 290; it puts SequenceNo at 292.
  char reserved1[2];
  int SequenceNo;
  char TradingDay[9];
  char reserved2[3];
  int SettlementID;
  int BrokerOrderSeq;
  char TradeSource;
  // 59 bytes take the size from 317 to 376.
  char reserved3[59];
};

// Positions query.
struct CThostFtdcQryInvestorPositionField {
  char BrokerID[11];
  char InvestorID[13];
  char InstrumentID[31];
  char ExchangeID[9];
  // 64 bytes of texts plus 53 make 117, all chars.
  char reserved1[53];
};

// A position, one per instrument, side, hedge flag and position date.
struct CThostFtdcInvestorPositionField {
  char InstrumentID[31];
  char BrokerID[11];
  char InvestorID[13];
  // The three codes lie at bytes 55 to 57 and take KS_PD_, KS_HF_ and KS_PSD_ values.
  char PosiDirection;
  char HedgeFlag;
  char PositionDate;
  char reserved1[2];
  int YdPosition;
  int Position;
  int LongFrozen;
  int ShortFrozen;
  // After ShortFrozen (72 to 75), these bytes move LongFrozenAmount to 80.
  char reserved2[4];
  double LongFrozenAmount;
  double ShortFrozenAmount;
  int OpenVolume;
  int CloseVolume;
  double OpenAmount;
  double CloseAmount;
  // The doubles from OpenAmount at 104 to SettlementPrice run without a break and end at 216.
  double PositionCost;
  double PreMargin;
  double UseMargin;
  double FrozenMargin;
  double FrozenCash;
  double FrozenCommission;
  double CashIn;
  double Commission;
  double CloseProfit;
  double PositionProfit;
  double PreSettlementPrice;
  double SettlementPrice;
  char TradingDay[9];
  char reserved3[3];
  int SettlementID;
  double OpenCost;
  double ExchangeMargin;
  int TodayPosition;
  int StrikeFrozen;
  double StrikeFrozenAmount;
  int AbandonFrozen;
  char ExchangeID[9];
  char reserved4[3];
  int YdStrikeFrozen;
  int ExecFrozen;
  double ExecFrozenAmount;
  // 88 bytes take the size from 296 to 384.
  char reserved5[88];
};

// Funds query.
struct CThostFtdcQryTradingAccountField {
  char BrokerID[11];
  char InvestorID[13];
  char CurrencyID[4];
  // 4 bytes take the size from 28 to 32.
  char reserved1[4];
};

// Funds of one currency.
struct CThostFtdcTradingAccountField {
  char BrokerID[11];
  char AccountID[13];
  // Lies at byte 24 and starts 21 doubles that end at 192.
  double PreMortgage;
  double PreCredit;
  double PreDeposit;
  double PreBalance;
  double PreMargin;
  double InterestBase;
  double Interest;
  double Deposit;
  double Withdraw;
  double FrozenMargin;
  double FrozenCash;
  double FrozenCommission;
  double CurrMargin;
  double CashIn;
  double Commission;
  double CloseProfit;
  double PositionProfit;
  double Balance;
  double Available;
  double WithdrawQuota;
  double Reserve;
  char TradingDay[9];
  // At byte 201; it puts SettlementID at 204 and Credit at 208.
  char reserved1[3];
  int SettlementID;
  double Credit;
  double Mortgage;
  double ExchangeMargin;
  double DeliveryMargin;
  double ExchangeDeliveryMargin;
  double ReserveBalance;
  char CurrencyID[4];
  // At byte 260; it puts FundBalance at 264.
  char reserved2[4];
  double FundBalance;
  // 120 bytes take the size from 272 to 392, a multiple of 8.
  char reserved3[120];
};

// Investor query.
struct CThostFtdcQryInvestorField {
  char BrokerID[11];
  char InvestorID[13];
  char reserved1[3];
};

// An investor.
struct CThostFtdcInvestorField {
  char InvestorID[13];
  char BrokerID[11];
  char InvestorGroupID[13];
  char InvestorName[81];
  char IdentifiedCardType;
  char IdentifiedCardNo[51];
  // At byte 170; it puts IsActive at 172.
  char reserved1[2];
  int IsActive;
  char Telephone[41];
  char Address[101];
  char OpenDate[9];
  char Mobile[41];
  char CommModelID[13];
  char MarginModelID[13];
  char reserved2[10];
};

// Margin rates query.
struct CThostFtdcQryInstrumentMarginRateField {
  char BrokerID[11];
  char InvestorID[13];
  char InstrumentID[31];
  char HedgeFlag;
  char ExchangeID[9];
  char reserved1[44];
};

// Margin rates of an instrument.
struct CThostFtdcInstrumentMarginRateField {
  char InstrumentID[31];
  char InvestorRange;
  char BrokerID[11];
  char InvestorID[13];
  char HedgeFlag;
  // Spans bytes 57 to 63, so the first ratio lies at 64.
  char reserved1[7];
  double LongMarginRatioByMoney;
  double LongMarginRatioByVolume;
  double ShortMarginRatioByMoney;
  double ShortMarginRatioByVolume;
  int IsRelative;
  char ExchangeID[9];
  char reserved2[43];
};

// Exchanges query (empty: all).
struct CThostFtdcQryExchangeField {
  // A single 9-byte text, so the structure is 9 bytes.
  char ExchangeID[9];
};

// An exchange.
struct CThostFtdcExchangeField {
  char ExchangeID[9];
  char ExchangeName[61];
  // The one code after two texts, at byte 70; the structure is 71 bytes.
  char ExchangeProperty;
};

// Products query (empty: all).
struct CThostFtdcQryProductField {
  char ProductID[31];
  char ProductClass;
  char ExchangeID[9];
  char reserved1[50];
};

// A product.
struct CThostFtdcProductField {
  char ProductID[31];
  char ProductName[21];
  char ExchangeID[9];
  char ProductClass;
  // Puts VolumeMultiple at 64; reserved2 then puts PriceTick at 72.
  char reserved1[2];
  int VolumeMultiple;
  char reserved2[4];
  double PriceTick;
  int MaxMarketOrderVolume;
  int MinMarketOrderVolume;
  int MaxLimitOrderVolume;
  int MinLimitOrderVolume;
  char PositionType;
  char PositionDateType;
  char CloseDealType;
  char TradeCurrencyID[4];
  char MortgageFundUseRange;
  char ExchangeProductID[31];
  // At byte 135; it puts UnderlyingMultiple at 136.
  char reserved3[1];
  double UnderlyingMultiple;
  char reserved4[104];
};

// Instruments query.
struct CThostFtdcQryInstrumentField {
  char InstrumentID[31];
  char ExchangeID[9];
  char ExchangeInstID[31];
  char ProductID[31];
  char reserved1[100];
};

// An instrument: its code first, then its five dates in the order CreateDate,
// OpenDate (first trading day), ExpireDate, StartDelivDate, EndDelivDate.
struct CThostFtdcInstrumentField {
  char InstrumentID[31];
  char ExchangeID[9];
  char InstrumentName[21];
  char ExchangeInstID[31];
  char ProductID[31];
  // At byte 123 and ending at 124, so DeliveryYear needs no padding.
  char ProductClass;
  int DeliveryYear;
  int DeliveryMonth;
  int MaxMarketOrderVolume;
  int MinMarketOrderVolume;
  int MaxLimitOrderVolume;
  int MinLimitOrderVolume;
  int VolumeMultiple;
  double PriceTick;
  // Starts at byte 160; the five dates follow in 9-byte steps up to 205.
  char CreateDate[9];
  char OpenDate[9];
  char ExpireDate[9];
  char StartDelivDate[9];
  char EndDelivDate[9];
  char InstLifePhase;
  char reserved1[2];
  int IsTrading;
  char PositionType;
  char PositionDateType;
  // At byte 214; it puts LongMarginRatio at 216.
  char reserved2[2];
  double LongMarginRatio;
  double ShortMarginRatio;
  char MaxMarginSideAlgorithm;
  char UnderlyingInstrID[31];
  double StrikePrice;
  char OptionsType;
  // Spans bytes 273 to 279, so UnderlyingMultiple lies at 280.
  char reserved3[7];
  double UnderlyingMultiple;
  char CombinationType;
  char ContractID[31];
  // 176 bytes take the size from 320 to 496.
  char reserved4[176];
};

// Settlement statement query.
struct CThostFtdcQrySettlementInfoField {
  char BrokerID[11];
  char InvestorID[13];
  char TradingDay[9];
  char reserved1[3];
};

// One piece of a settlement statement.
struct CThostFtdcSettlementInfoField {
  char TradingDay[9];
  // Puts SettlementID at byte 12.
  char reserved1[3];
  int SettlementID;
  char BrokerID[11];
  char InvestorID[13];
  int SequenceNo;
  // Spans bytes 44 to 544; reserved2 takes the size to 552.
  char Content[501];
  char reserved2[7];
};

// Notice query.
struct CThostFtdcQryNoticeField {
  char BrokerID[11];
};

// A notice.
struct CThostFtdcNoticeField {
  char BrokerID[11];
  char Content[501];
  // Texts only, 514 bytes.
  char SequenceLabel[2];
};

// Trading parameters query (answered empty by this library).
struct CThostFtdcQryTradingParamsField {
  char BrokerID[11];
  char InvestorID[13];
  char CurrencyID[4];
  char AccountID[13];
  // 103 bytes take the size from 41 to 144.
  char reserved1[103];
};

// Trading parameters.
struct CThostFtdcTradingParamsField {
  char BrokerID[11];
  char InvestorID[13];
  char MarginPriceType;
  char Algorithm;
  char AvailIncludeCloseProfit;
  char CurrencyID[4];
  char OptionRoyaltyPriceType;
  char AccountID[13];
  // 123 bytes take the size from 45 to 168.
  char reserved1[123];
};

// Exercise orders query.
struct CThostFtdcQryExecOrderField {
  char BrokerID[11];
  char InvestorID[13];
  char InstrumentID[31];
  char ExchangeID[9];
  char ExecOrderSysID[21];
  char InsertTimeStart[9];
  char InsertTimeEnd[9];
  char reserved1[53];
};

// Bank transfer records query.
struct CThostFtdcQryTransferSerialField {
  char BrokerID[11];
  char AccountID[13];
  char BankID[4];
  char CurrencyID[4];
  // 32 bytes of texts plus 3 make 35.
  char reserved1[3];
};

// A bank transfer record.
struct CThostFtdcTransferSerialField {
  int PlateSerial;
  char TradeDate[9];
  char TradingDay[9];
  char TradeTime[9];
  char TradeCode[7];
  // At byte 38; it puts SessionID at 40.
  char reserved1[2];
  int SessionID;
  char BankID[4];
  char BankBranchID[5];
  char BankAccType;
  char BankAccount[41];
  char BankSerial[13];
  char BrokerID[11];
  char BrokerBranchID[31];
  char FutureAccType;
  char AccountID[13];
  char InvestorID[13];
  // At byte 177; it puts FutureSerial at 180.
  char reserved2[3];
  int FutureSerial;
  char IdCardType;
  char IdentifiedCardNo[51];
  char CurrencyID[4];
  // Lies at byte 240, right after CurrencyID, with no padding needed.
  double TradeAmount;
  double CustFee;
  double BrokerFee;
  char AvailabilityFlag;
  char OperatorCode[17];
  char BankNewAccount[41];
  // At byte 323; it puts ErrorID at 324.
  char reserved3[1];
  int ErrorID;
  // 81 bytes here, against 256 in CThostFtdcRspInfoField.
  char ErrorMsg[81];
  // 183 bytes take the size from 409 to 592.
  char reserved4[183];
};

// Signed banks query.
struct CThostFtdcQryAccountregisterField {
  char BrokerID[11];
  char BankID[4];
  // Texts only, 20 bytes.
  char BankBranchID[5];
};

// A bank the account is signed with.
struct CThostFtdcAccountregisterField {
  char TradeDay[9];
  char BankID[4];
  char BankBranchID[5];
  char BankAccount[41];
  char BrokerID[11];
  char AccountID[13];
  char CurrencyID[4];
  char OpenOrDestroy;
  // Texts and one code, 121 bytes.
  char BankName[33];
};

// Structure of the requests and callbacks this library does not serve.
struct CThostFtdcPlaceholderField {
  // Two ints, 8 bytes.
  int Reserved;
  int Reserved2;
};

}  // namespace KingstarAPI

// Every structure keeps its byte size and its numbers' alignment on every
// target.
namespace ksft_layout {
// Checks that the type is a plain value of exactly n bytes. Each structure's declared members add
// up to n, so any padding a compiler inserted would change the size and fail the build; for
// example, the insert request's 248.
#define KSFT_SIZE(T, n)                                                          \
  static_assert(std::is_trivially_copyable<KingstarAPI::T>::value, #T " must be a plain value"); \
  static_assert(std::is_standard_layout<KingstarAPI::T>::value, #T " must be a plain value");    \
  static_assert(sizeof(KingstarAPI::T) == (n), #T " must be " #n " bytes");
// A compiler may give double members 4-byte alignment inside structures, as the i386 System V ABI
// does. This check makes the explicit padding, not the compiler, put each double on an 8-byte
// offset.
#define KSFT_DOUBLE(T, f) \
  static_assert(offsetof(KingstarAPI::T, f) % 8 == 0, #T "::" #f " must lie on an 8-byte offset");
// The error information: a 4-byte int and a 256-byte message.
KSFT_SIZE(CThostFtdcRspInfoField, 260)
KSFT_SIZE(CThostFtdcReqUserLoginField, 188)
KSFT_SIZE(CThostFtdcRspUserLoginField, 156)
KSFT_SIZE(CThostFtdcUserPasswordUpdateField, 113)
KSFT_SIZE(CThostFtdcInputOrderField, 248)
KSFT_SIZE(CThostFtdcOrderField, 824)
KSFT_SIZE(CThostFtdcInputOrderActionField, 208)
KSFT_SIZE(CThostFtdcQueryMaxOrderVolumeField, 128)
KSFT_SIZE(CThostFtdcInputExecOrderField, 184)
KSFT_SIZE(CThostFtdcExecOrderField, 672)
KSFT_SIZE(CThostFtdcQryOrderField, 156)
KSFT_SIZE(CThostFtdcQryTradeField, 156)
KSFT_SIZE(CThostFtdcTradeField, 376)
KSFT_SIZE(CThostFtdcQryInvestorPositionField, 117)
KSFT_SIZE(CThostFtdcInvestorPositionField, 384)
KSFT_SIZE(CThostFtdcQryTradingAccountField, 32)
KSFT_SIZE(CThostFtdcTradingAccountField, 392)
KSFT_SIZE(CThostFtdcQryInvestorField, 27)
KSFT_SIZE(CThostFtdcInvestorField, 404)
KSFT_SIZE(CThostFtdcQryInstrumentMarginRateField, 109)
KSFT_SIZE(CThostFtdcInstrumentMarginRateField, 152)
KSFT_SIZE(CThostFtdcQryExchangeField, 9)
KSFT_SIZE(CThostFtdcExchangeField, 71)
KSFT_SIZE(CThostFtdcQryProductField, 91)
KSFT_SIZE(CThostFtdcProductField, 248)
KSFT_SIZE(CThostFtdcQryInstrumentField, 202)
KSFT_SIZE(CThostFtdcInstrumentField, 496)
KSFT_SIZE(CThostFtdcQrySettlementInfoField, 36)
KSFT_SIZE(CThostFtdcSettlementInfoField, 552)
KSFT_SIZE(CThostFtdcQryNoticeField, 11)
KSFT_SIZE(CThostFtdcNoticeField, 514)
KSFT_SIZE(CThostFtdcQryTradingParamsField, 144)
KSFT_SIZE(CThostFtdcTradingParamsField, 168)
KSFT_SIZE(CThostFtdcQryExecOrderField, 156)
KSFT_SIZE(CThostFtdcQryTransferSerialField, 35)
KSFT_SIZE(CThostFtdcTransferSerialField, 592)
KSFT_SIZE(CThostFtdcQryAccountregisterField, 20)
KSFT_SIZE(CThostFtdcAccountregisterField, 121)
KSFT_SIZE(CThostFtdcPlaceholderField, 8)
KSFT_DOUBLE(CThostFtdcInputOrderField, LimitPrice)
KSFT_DOUBLE(CThostFtdcInputOrderField, StopPrice)
KSFT_DOUBLE(CThostFtdcOrderField, LimitPrice)
KSFT_DOUBLE(CThostFtdcOrderField, StopPrice)
KSFT_DOUBLE(CThostFtdcInputOrderActionField, LimitPrice)
KSFT_DOUBLE(CThostFtdcTradeField, Price)
KSFT_DOUBLE(CThostFtdcInvestorPositionField, LongFrozenAmount)
KSFT_DOUBLE(CThostFtdcInvestorPositionField, ShortFrozenAmount)
KSFT_DOUBLE(CThostFtdcInvestorPositionField, OpenAmount)
KSFT_DOUBLE(CThostFtdcInvestorPositionField, CloseAmount)
KSFT_DOUBLE(CThostFtdcInvestorPositionField, PositionCost)
KSFT_DOUBLE(CThostFtdcInvestorPositionField, PreMargin)
KSFT_DOUBLE(CThostFtdcInvestorPositionField, UseMargin)
KSFT_DOUBLE(CThostFtdcInvestorPositionField, FrozenMargin)
KSFT_DOUBLE(CThostFtdcInvestorPositionField, FrozenCash)
KSFT_DOUBLE(CThostFtdcInvestorPositionField, FrozenCommission)
KSFT_DOUBLE(CThostFtdcInvestorPositionField, CashIn)
KSFT_DOUBLE(CThostFtdcInvestorPositionField, Commission)
KSFT_DOUBLE(CThostFtdcInvestorPositionField, CloseProfit)
KSFT_DOUBLE(CThostFtdcInvestorPositionField, PositionProfit)
KSFT_DOUBLE(CThostFtdcInvestorPositionField, PreSettlementPrice)
KSFT_DOUBLE(CThostFtdcInvestorPositionField, SettlementPrice)
KSFT_DOUBLE(CThostFtdcInvestorPositionField, OpenCost)
KSFT_DOUBLE(CThostFtdcInvestorPositionField, ExchangeMargin)
KSFT_DOUBLE(CThostFtdcInvestorPositionField, StrikeFrozenAmount)
KSFT_DOUBLE(CThostFtdcInvestorPositionField, ExecFrozenAmount)
KSFT_DOUBLE(CThostFtdcTradingAccountField, PreMortgage)
KSFT_DOUBLE(CThostFtdcTradingAccountField, PreCredit)
KSFT_DOUBLE(CThostFtdcTradingAccountField, PreDeposit)
KSFT_DOUBLE(CThostFtdcTradingAccountField, PreBalance)
KSFT_DOUBLE(CThostFtdcTradingAccountField, PreMargin)
KSFT_DOUBLE(CThostFtdcTradingAccountField, InterestBase)
KSFT_DOUBLE(CThostFtdcTradingAccountField, Interest)
KSFT_DOUBLE(CThostFtdcTradingAccountField, Deposit)
KSFT_DOUBLE(CThostFtdcTradingAccountField, Withdraw)
KSFT_DOUBLE(CThostFtdcTradingAccountField, FrozenMargin)
KSFT_DOUBLE(CThostFtdcTradingAccountField, FrozenCash)
KSFT_DOUBLE(CThostFtdcTradingAccountField, FrozenCommission)
KSFT_DOUBLE(CThostFtdcTradingAccountField, CurrMargin)
KSFT_DOUBLE(CThostFtdcTradingAccountField, CashIn)
KSFT_DOUBLE(CThostFtdcTradingAccountField, Commission)
KSFT_DOUBLE(CThostFtdcTradingAccountField, CloseProfit)
KSFT_DOUBLE(CThostFtdcTradingAccountField, PositionProfit)
KSFT_DOUBLE(CThostFtdcTradingAccountField, Balance)
KSFT_DOUBLE(CThostFtdcTradingAccountField, Available)
KSFT_DOUBLE(CThostFtdcTradingAccountField, WithdrawQuota)
KSFT_DOUBLE(CThostFtdcTradingAccountField, Reserve)
KSFT_DOUBLE(CThostFtdcTradingAccountField, Credit)
KSFT_DOUBLE(CThostFtdcTradingAccountField, Mortgage)
KSFT_DOUBLE(CThostFtdcTradingAccountField, ExchangeMargin)
KSFT_DOUBLE(CThostFtdcTradingAccountField, DeliveryMargin)
KSFT_DOUBLE(CThostFtdcTradingAccountField, ExchangeDeliveryMargin)
KSFT_DOUBLE(CThostFtdcTradingAccountField, ReserveBalance)
KSFT_DOUBLE(CThostFtdcTradingAccountField, FundBalance)
KSFT_DOUBLE(CThostFtdcInstrumentMarginRateField, LongMarginRatioByMoney)
KSFT_DOUBLE(CThostFtdcInstrumentMarginRateField, LongMarginRatioByVolume)
KSFT_DOUBLE(CThostFtdcInstrumentMarginRateField, ShortMarginRatioByMoney)
KSFT_DOUBLE(CThostFtdcInstrumentMarginRateField, ShortMarginRatioByVolume)
KSFT_DOUBLE(CThostFtdcProductField, PriceTick)
KSFT_DOUBLE(CThostFtdcProductField, UnderlyingMultiple)
KSFT_DOUBLE(CThostFtdcInstrumentField, PriceTick)
KSFT_DOUBLE(CThostFtdcInstrumentField, LongMarginRatio)
KSFT_DOUBLE(CThostFtdcInstrumentField, ShortMarginRatio)
KSFT_DOUBLE(CThostFtdcInstrumentField, StrikePrice)
KSFT_DOUBLE(CThostFtdcInstrumentField, UnderlyingMultiple)
KSFT_DOUBLE(CThostFtdcTransferSerialField, TradeAmount)
KSFT_DOUBLE(CThostFtdcTransferSerialField, CustFee)
KSFT_DOUBLE(CThostFtdcTransferSerialField, BrokerFee)
static_assert(offsetof(KingstarAPI::CThostFtdcOrderField, RequestID) == 224,
              "the order holds its request id at byte 224");
// Each request's id lies at the same byte as in the structure it places, so the same offset reads
// both.
static_assert(offsetof(KingstarAPI::CThostFtdcExecOrderField, RequestID) == 144,
              "the exercise order holds its request id at byte 144");
static_assert(offsetof(KingstarAPI::CThostFtdcInputOrderField, RequestID) == 224,
              "the order insert request holds its request id where the order does");
static_assert(offsetof(KingstarAPI::CThostFtdcInputExecOrderField, RequestID) == 144,
              "the exercise request holds its request id where the exercise order does");
// Code that takes the login answer's first bytes as the trading day depends on this.
static_assert(offsetof(KingstarAPI::CThostFtdcRspUserLoginField, TradingDay) == 0,
              "the login answer begins with the trading day");
static_assert(offsetof(KingstarAPI::CThostFtdcInstrumentField, InstrumentID) == 0,
              "the instrument begins with its code");
// Offsets strictly ascending, so the five dates can be walked in this order from CreateDate.
static_assert(offsetof(KingstarAPI::CThostFtdcInstrumentField, CreateDate) <
                      offsetof(KingstarAPI::CThostFtdcInstrumentField, OpenDate) &&
                  offsetof(KingstarAPI::CThostFtdcInstrumentField, OpenDate) <
                      offsetof(KingstarAPI::CThostFtdcInstrumentField, ExpireDate) &&
                  offsetof(KingstarAPI::CThostFtdcInstrumentField, ExpireDate) <
                      offsetof(KingstarAPI::CThostFtdcInstrumentField, StartDelivDate) &&
                  offsetof(KingstarAPI::CThostFtdcInstrumentField, StartDelivDate) <
                      offsetof(KingstarAPI::CThostFtdcInstrumentField, EndDelivDate),
              "the instrument's five dates keep their order");
#undef KSFT_SIZE
#undef KSFT_DOUBLE
}  // namespace ksft_layout
