// The structures and one-character codes of the CTP trader and market-data
// interfaces, as the gateway reads and writes them.
//
// Every structure is a plain value: trivially copyable, texts as fixed char
// arrays terminated within their size, numbers as int, double, char.  The
// gateway copies them whole into its queued records, so each is at most
// 8192 bytes (checked below).  A text that is not terminated within its
// array is read only up to the array's end.
//
// Structures the interface offers for requests and callbacks that the
// gateway never uses share one placeholder, CThostFtdcPlaceholderField.
#pragma once

#include <type_traits>

// ---- one-character codes --------------------------------------------------

// Flow resume modes of SubscribePrivateTopic / SubscribePublicTopic.
enum CtpResumeType {
  // The enum is unscoped, so its enumerators convert to int without a cast and share the global
  // namespace with the char codes below. Each value is given explicitly, so reordering the lines
  // does not change it.
  THOST_TERT_RESTART = 0,    // every return of the flow from its start
  CTP_RESUME_AFTER_LAST = 1, // after the last one this flow folder has seen
  THOST_TERT_QUICK = 2,      // only returns made after the login
};

// Direction.
inline constexpr char CTP_DIRECTION_BUY = '0';
// Codes are plain chars, and the same character recurs across groups. '1' is a sell here, a close
// among the offsets, speculation among the hedges and IOC among the time conditions, so a code
// means something only through the field it is written into.
inline constexpr char CTP_DIRECTION_SELL = '1';
// Offset flags.
inline constexpr char CTP_OFFSET_OPEN = '0';
// The close-today and close-yesterday offsets split a close by the position's date, the
// counterpart of CTP_POSITION_TODAY and CTP_POSITION_HISTORY further down.
inline constexpr char CTP_OFFSET_CLOSE = '1';
inline constexpr char CTP_OFFSET_FORCE_CLOSE = '2';
inline constexpr char CTP_OFFSET_CLOSE_TODAY = '3';
inline constexpr char CTP_OFFSET_CLOSE_YESTERDAY = '4';
// Hedge flags.
inline constexpr char CTP_HEDGE_SPECULATION = '1';
// Hedge codes fill CombHedgeFlag of orders, and the single HedgeFlag byte of trades, positions and
// rate records.
inline constexpr char CTP_HEDGE_ARBITRAGE = '2';
inline constexpr char CTP_HEDGE_HEDGING = '3';
inline constexpr char CTP_HEDGE_MARKET_MAKER = '5';
// Order price types.
inline constexpr char CTP_PRICE_ANY = '1';
// CTP_PRICE_LIMIT is the type under which LimitPrice sets the order's price.
inline constexpr char CTP_PRICE_LIMIT = '2';
inline constexpr char CTP_PRICE_BEST = '3';
inline constexpr char CTP_PRICE_LAST = '4';
// Codes need not be digits: this one is a letter, as are the status codes 'a' to 'c' and the
// exercise codes 'n' and 'c' below.
inline constexpr char CTP_PRICE_FIVE_LEVEL = 'G';
// Time conditions.
inline constexpr char CTP_TIME_IOC = '1';
inline constexpr char CTP_TIME_SECTION = '2';
inline constexpr char CTP_TIME_DAY = '3';
inline constexpr char CTP_TIME_DATE = '4';
inline constexpr char CTP_TIME_CANCELLED = '5';
inline constexpr char CTP_TIME_AUCTION = '6';
// Volume conditions.
inline constexpr char CTP_VOLUME_ANY = '1';  // any volume
inline constexpr char CTP_VOLUME_MIN = '2';  // at least MinVolume
inline constexpr char CTP_VOLUME_ALL = '3';  // the whole volume
// Contingent condition, force-close reason, action flag.
inline constexpr char CTP_CONDITION_IMMEDIATELY = '1';
inline constexpr char CTP_FORCE_CLOSE_NONE = '0';
inline constexpr char CTP_ACTION_DELETE = '0';
// Order submit status.
inline constexpr char CTP_SUBMIT_INSERTED = '0';
inline constexpr char CTP_SUBMIT_CANCEL = '1';
inline constexpr char CTP_SUBMIT_MODIFY = '2';
inline constexpr char CTP_SUBMIT_ACCEPTED = '3';
inline constexpr char CTP_SUBMIT_INSERT_REJECTED = '4';
inline constexpr char CTP_SUBMIT_CANCEL_REJECTED = '5';
inline constexpr char CTP_SUBMIT_MODIFY_REJECTED = '6';
// Order status.
inline constexpr char CTP_STATUS_ALL_TRADED = '0';
inline constexpr char CTP_STATUS_PART_QUEUED = '1';
inline constexpr char CTP_STATUS_PART_NOT_QUEUED = '2';
inline constexpr char CTP_STATUS_QUEUED = '3';
inline constexpr char CTP_STATUS_NOT_QUEUED = '4';
inline constexpr char CTP_STATUS_CANCELLED = '5';
// The letters extend the digit statuses; the last two are the states of a conditional order before
// and after its condition is met.
inline constexpr char CTP_STATUS_UNKNOWN = 'a';
inline constexpr char CTP_STATUS_NOT_TRIGGERED = 'b';
inline constexpr char CTP_STATUS_TRIGGERED = 'c';
// Position sides and dates.
inline constexpr char CTP_POSITION_NET = '1';
inline constexpr char CTP_POSITION_LONG = '2';
inline constexpr char CTP_POSITION_SHORT = '3';
// The date codes reuse '1' and '2' from the sides above. They fill PositionDate, a different byte
// of the position record from PosiDirection, so the two groups never meet in one field.
inline constexpr char CTP_POSITION_TODAY = '1';
inline constexpr char CTP_POSITION_HISTORY = '2';
// Instrument trading states.
inline constexpr char CTP_INSTRUMENT_BEFORE_TRADING = '0';
inline constexpr char CTP_INSTRUMENT_NO_TRADING = '1';
inline constexpr char CTP_INSTRUMENT_CONTINUOUS = '2';
inline constexpr char CTP_INSTRUMENT_AUCTION = '3';
inline constexpr char CTP_INSTRUMENT_CLOSED = '6';
// Parked-order status.
inline constexpr char CTP_PARKED_NOT_SENT = '1';
inline constexpr char CTP_PARKED_SENT = '2';
inline constexpr char CTP_PARKED_DELETED = '3';
// Exercise results and action types.
inline constexpr char CTP_EXEC_NONE = 'n';
inline constexpr char CTP_EXEC_CANCELLED = 'c';
inline constexpr char CTP_EXEC_OK = '0';
inline constexpr char CTP_EXEC_NO_POSITION = '1';
inline constexpr char CTP_EXEC_NO_FUNDS = '2';
inline constexpr char CTP_EXEC_UNKNOWN = 'a';
inline constexpr char CTP_EXEC_ACTION_EXERCISE = '1';
inline constexpr char CTP_EXEC_ACTION_ABANDON = '2';
// Trade types.
inline constexpr char CTP_TRADE_SPLIT = '#';
inline constexpr char CTP_TRADE_COMMON = '0';
inline constexpr char CTP_TRADE_EXERCISE = '1';
inline constexpr char CTP_TRADE_OTC = '2';
inline constexpr char CTP_TRADE_EFP = '3';
inline constexpr char CTP_TRADE_COMBINATION = '4';
// Product and instrument classes, options types.
inline constexpr char CTP_CLASS_FUTURE = '1';
inline constexpr char CTP_CLASS_OPTION = '2';
inline constexpr char CTP_CLASS_COMBINATION = '3';
inline constexpr char CTP_CLASS_SPOT = '4';
inline constexpr char CTP_CLASS_SPOT_OPTION = '6';
inline constexpr char CTP_OPTION_CALL = '1';
inline constexpr char CTP_OPTION_PUT = '2';
// Transfer availability.
inline constexpr char CTP_TRANSFER_UNCONFIRMED = '0';
inline constexpr char CTP_TRANSFER_VALID = '1';
inline constexpr char CTP_TRANSFER_REVERSED = '2';
// Fund password flag of bank requests.
inline constexpr char CTP_PASSWORD_CHECKED = '1';

// ---- structures -----------------------------------------------------------

struct CThostFtdcRspInfoField {
  // ErrorID zero reports success, and any other value a failure whose text sits in ErrorMsg. The
  // size checks at the end pin ErrorMsg at 81 bytes, 80 of text.
  int ErrorID;
  char ErrorMsg[81];
};

// Requests and callbacks the gateway does not use.
struct CThostFtdcPlaceholderField {
  char BrokerID[11];
  char InvestorID[13];
  char InstrumentID[31];
  char ExchangeID[9];
  // Reserve is never read as text. With the four ids above it gives the placeholder 11 + 13 + 31 +
  // 9 + 64 = 128 bytes before RequestID.
  char Reserve[64];
  int RequestID;
};

struct CThostFtdcAuthenticateField {
  char BrokerID[11];
  char UserID[16];
  char UserProductInfo[11];
  // AuthCode and AppID hold 16 and 32 characters. The answer below echoes AppID in the same width
  // but carries no AuthCode.
  char AuthCode[17];
  char AppID[33];
};

struct CThostFtdcRspAuthenticateField {
  // The authenticate answer keeps BrokerID, UserID, UserProductInfo and AppID from the request in
  // the same widths and adds the one-byte AppType.
  char BrokerID[11];
  char UserID[16];
  char UserProductInfo[11];
  char AppID[33];
  char AppType;
};

struct CThostFtdcUserSystemInfoField {
  char BrokerID[11];
  char UserID[16];
  // ClientSystemInfo is bounded by this count, not by a terminator: the collected text carries
  // none and can fill all 273 bytes. A 200-byte text sets the count to 200, and the last 73 bytes
  // are never read.
  int ClientSystemInfoLen;
  char ClientSystemInfo[273];
  char ClientPublicIP[16];
  int ClientIPPort;
  char ClientLoginTime[9];
  char ClientAppID[33];
};

struct CThostFtdcUserLoginField {
  char TradingDay[9];
  // BrokerID is 11 bytes and UserID 16 wherever they appear in these structures, so copying them
  // between login, order and query records never truncates.
  char BrokerID[11];
  char UserID[16];
  char Password[41];
  char UserProductInfo[11];
  char InterfaceProductInfo[11];
  char ProtocolInfo[11];
  char MacAddress[21];
  char OneTimePassword[41];
  // ClientIPAddress holds 15 characters, exactly the longest dotted four-part IPv4 text;
  // MacAddress holds 20.
  char ClientIPAddress[16];
  char LoginRemark[36];
  int ClientIPPort;
};

struct CThostFtdcRspUserLoginField {
  char TradingDay[9];
  char LoginTime[9];
  char BrokerID[11];
  char UserID[16];
  char SystemName[41];
  // FrontID and SessionID from this answer, with an OrderRef, name an order of this connection.
  // Order and exercise actions can target an order by that triple.
  int FrontID;
  int SessionID;
  // MaxOrderRef is text of up to 12 characters, the width of every OrderRef. A reference the
  // caller derives from it must be parsed from text and written back within those 12 characters.
  char MaxOrderRef[13];
  // Five exchange clocks, eight characters each. They are texts and must be parsed before they can
  // be compared with a local time.
  char SHFETime[9];
  char DCETime[9];
  char CZCETime[9];
  char FFEXTime[9];
  char INETime[9];
};

struct CThostFtdcUserLogoutField {
  char BrokerID[11];
  char UserID[16];
};

struct CThostFtdcUserPasswordUpdateField {
  char BrokerID[11];
  char UserID[16];
  // Old and new passwords share the 41-byte width of the login Password, so a new password of at
  // most 40 characters fits a later login request.
  char OldPassword[41];
  char NewPassword[41];
};

struct CThostFtdcTradingAccountPasswordUpdateField {
  // AccountID and CurrencyID narrow the change to one fund account and currency. CurrencyID holds
  // three characters in four bytes.
  char BrokerID[11];
  char AccountID[13];
  char OldPassword[41];
  char NewPassword[41];
  char CurrencyID[4];
};

struct CThostFtdcInputOrderField {
  char BrokerID[11];
  char InvestorID[13];
  char InstrumentID[31];
  char OrderRef[13];
  char UserID[16];
  char OrderPriceType;
  char Direction;
  // CombOffsetFlag and CombHedgeFlag are texts of up to four codes, one per leg. A plain order
  // writes one code and a terminator; an opening speculative buy has '0' in CombOffsetFlag[0] and
  // '1' in CombHedgeFlag[0].
  char CombOffsetFlag[5];
  char CombHedgeFlag[5];
  // LimitPrice must be a whole multiple of the instrument's PriceTick. At a tick of 0.2, 3500.2 is
  // a valid price and 3500.1 is not.
  double LimitPrice;
  // VolumeTotalOriginal counts lots, not units: with a VolumeMultiple of 10, an order of 3 lots
  // covers 30 units.
  int VolumeTotalOriginal;
  char TimeCondition;
  char GTDDate[9];
  char VolumeCondition;
  int MinVolume;
  char ContingentCondition;
  // StopPrice goes with ContingentCondition. Under CTP_CONDITION_IMMEDIATELY the order is sent at
  // once and StopPrice plays no part.
  double StopPrice;
  char ForceCloseReason;
  // IsAutoSuspend, UserForceClose and IsSwapOrder are flags held as int rather than bool.
  int IsAutoSuspend;
  char BusinessUnit[21];
  int RequestID;
  int UserForceClose;
  int IsSwapOrder;
  char ExchangeID[9];
  char InvestUnitID[17];
  char AccountID[13];
  char CurrencyID[4];
  char ClientID[11];
  char MacAddress[21];
  // MacAddress and IPAddress have the widths of the login's MacAddress and ClientIPAddress, 20 and
  // 15 characters.
  char IPAddress[16];
};

struct CThostFtdcOrderField {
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
  int MinVolume;
  char ContingentCondition;
  double StopPrice;
  char ForceCloseReason;
  int IsAutoSuspend;
  char BusinessUnit[21];
  int RequestID;
  char OrderLocalID[13];
  char ExchangeID[9];
  char ParticipantID[11];
  char ClientID[11];
  char ExchangeInstID[31];
  char TraderID[21];
  int InstallID;
  // OrderSubmitStatus and OrderStatus move separately. A cancel the exchange refused shows
  // CTP_SUBMIT_CANCEL_REJECTED while OrderStatus still says the order is queued.
  char OrderSubmitStatus;
  int NotifySequence;
  char TradingDay[9];
  int SettlementID;
  // OrderSysID with ExchangeID is the second way to name an order, and it is the pair that trade
  // records carry.
  char OrderSysID[21];
  char OrderSource;
  char OrderStatus;
  char OrderType;
  // VolumeTraded and VolumeTotal split the original volume: 10 lots with 3 traded gives
  // VolumeTraded 3 and VolumeTotal 7.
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
  int SequenceNo;
  // FrontID and SessionID match the login answer of the connection that placed the order. They
  // tell it apart from orders of other sessions that reuse the same OrderRef.
  int FrontID;
  int SessionID;
  char UserProductInfo[11];
  // StatusMsg has the width of ErrorMsg, 80 characters.
  char StatusMsg[81];
  int UserForceClose;
  char ActiveUserID[16];
  int BrokerOrderSeq;
  char RelativeOrderSysID[21];
  int ZCETotalTradedVolume;
  int IsSwapOrder;
  char BranchID[9];
  char InvestUnitID[17];
  char AccountID[13];
  char CurrencyID[4];
};

struct CThostFtdcInputOrderActionField {
  char BrokerID[11];
  char InvestorID[13];
  // OrderActionRef numbers the action itself. The order acted on is named either by OrderRef with
  // FrontID and SessionID, or by ExchangeID with OrderSysID.
  int OrderActionRef;
  char OrderRef[13];
  int RequestID;
  int FrontID;
  int SessionID;
  char ExchangeID[9];
  char OrderSysID[21];
  char ActionFlag;
  double LimitPrice;
  int VolumeChange;
  char UserID[16];
  char InstrumentID[31];
  char InvestUnitID[17];
};

struct CThostFtdcParkedOrderField {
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
  int MinVolume;
  char ContingentCondition;
  double StopPrice;
  char ForceCloseReason;
  int IsAutoSuspend;
  char BusinessUnit[21];
  int RequestID;
  // A parked order repeats the InputOrder fields in the same order up to UserForceClose, then adds
  // its own id, status and error.
  int UserForceClose;
  char ExchangeID[9];
  // The parked order's id is what CThostFtdcRemoveParkedOrderField must carry to remove it, and
  // that array has the same 13 bytes.
  char ParkedOrderID[13];
  char UserType;
  // Status takes the parked-order codes. ErrorID with ErrorMsg carry any failure inline, in the
  // widths of CThostFtdcRspInfoField.
  char Status;
  int ErrorID;
  char ErrorMsg[81];
  int IsSwapOrder;
  char AccountID[13];
  char CurrencyID[4];
  char ClientID[11];
  char InvestUnitID[17];
};

struct CThostFtdcParkedOrderActionField {
  char BrokerID[11];
  char InvestorID[13];
  int OrderActionRef;
  char OrderRef[13];
  int RequestID;
  int FrontID;
  int SessionID;
  char ExchangeID[9];
  char OrderSysID[21];
  char ActionFlag;
  double LimitPrice;
  int VolumeChange;
  char UserID[16];
  char InstrumentID[31];
  // ParkedOrderActionID plays the same role for a parked action and is the id
  // CThostFtdcRemoveParkedOrderActionField matches.
  char ParkedOrderActionID[13];
  char UserType;
  char Status;
  int ErrorID;
  char ErrorMsg[81];
  char InvestUnitID[17];
};

struct CThostFtdcRemoveParkedOrderField {
  char BrokerID[11];
  char InvestorID[13];
  char ParkedOrderID[13];
  char InvestUnitID[17];
};

struct CThostFtdcRemoveParkedOrderActionField {
  char BrokerID[11];
  char InvestorID[13];
  char ParkedOrderActionID[13];
  char InvestUnitID[17];
};

struct CThostFtdcQueryMaxOrderVolumeField {
  char BrokerID[11];
  char InvestorID[13];
  char InstrumentID[31];
  char Direction;
  char OffsetFlag;
  char HedgeFlag;
  // MaxVolume is an output. The request carries the instrument, direction, offset and hedge, and
  // the answer returns the same structure with MaxVolume set to the most lots that combination
  // allows.
  int MaxVolume;
  char ExchangeID[9];
  char InvestUnitID[17];
};

struct CThostFtdcSettlementInfoConfirmField {
  char BrokerID[11];
  char InvestorID[13];
  char ConfirmDate[9];
  char ConfirmTime[9];
  int SettlementID;
  char AccountID[13];
  char CurrencyID[4];
};

struct CThostFtdcInputExecOrderField {
  char BrokerID[11];
  char InvestorID[13];
  char InstrumentID[31];
  char ExecOrderRef[13];
  char UserID[16];
  int Volume;
  int RequestID;
  char BusinessUnit[21];
  char OffsetFlag;
  char HedgeFlag;
  // ActionType takes the exercise or abandon code. The record returned for the request is
  // CThostFtdcExecOrderField, whose ExecResult takes the exercise result codes.
  char ActionType;
  char PosiDirection;
  char ReservePositionFlag;
  char CloseFlag;
  char ExchangeID[9];
  char InvestUnitID[17];
  char AccountID[13];
  char CurrencyID[4];
  char ClientID[11];
};

struct CThostFtdcInputExecOrderActionField {
  char BrokerID[11];
  char InvestorID[13];
  // As with order actions, the target is named either by ExecOrderRef with FrontID and SessionID,
  // or by ExchangeID with ExecOrderSysID.
  int ExecOrderActionRef;
  char ExecOrderRef[13];
  int RequestID;
  int FrontID;
  int SessionID;
  char ExchangeID[9];
  char ExecOrderSysID[21];
  char ActionFlag;
  char UserID[16];
  char InstrumentID[31];
  char InvestUnitID[17];
};

struct CThostFtdcExecOrderField {
  char BrokerID[11];
  char InvestorID[13];
  char InstrumentID[31];
  char ExecOrderRef[13];
  char UserID[16];
  int Volume;
  int RequestID;
  char BusinessUnit[21];
  char OffsetFlag;
  char HedgeFlag;
  char ActionType;
  char PosiDirection;
  char ReservePositionFlag;
  char CloseFlag;
  char ExecOrderLocalID[13];
  char ExchangeID[9];
  char ParticipantID[11];
  char ClientID[11];
  char ExchangeInstID[31];
  char TraderID[21];
  int InstallID;
  // Exercise records use the same submit codes as orders.
  char OrderSubmitStatus;
  int NotifySequence;
  char TradingDay[9];
  int SettlementID;
  char ExecOrderSysID[21];
  char InsertDate[9];
  char InsertTime[9];
  char CancelTime[9];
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
  char InvestUnitID[17];
  char AccountID[13];
  char CurrencyID[4];
};

// Query filters: the broker and investor, and what the query narrows to.
struct CThostFtdcQryOrderField {
  // Each id here has the same width as in the answers, so a value read from an answer, such as a
  // 20-character OrderSysID, copies into a filter without truncation.
  char BrokerID[11];
  char InvestorID[13];
  char InstrumentID[31];
  char ExchangeID[9];
  char OrderSysID[21];
  // InsertTimeStart and InsertTimeEnd bound a window of insert times, eight characters each.
  char InsertTimeStart[9];
  char InsertTimeEnd[9];
};

struct CThostFtdcQryTradeField {
  char BrokerID[11];
  char InvestorID[13];
  char InstrumentID[31];
  char ExchangeID[9];
  char TradeID[21];
  char TradeTimeStart[9];
  char TradeTimeEnd[9];
};

struct CThostFtdcQryInvestorPositionField {
  char BrokerID[11];
  char InvestorID[13];
  char InstrumentID[31];
  char ExchangeID[9];
};

struct CThostFtdcQryTradingAccountField {
  char BrokerID[11];
  char InvestorID[13];
  char CurrencyID[4];
  // BizType is a one-byte code with no terminator, unlike the texts around it.
  char BizType;
  char AccountID[13];
};

struct CThostFtdcQryInvestorField {
  char BrokerID[11];
  char InvestorID[13];
};

struct CThostFtdcQryTradingCodeField {
  char BrokerID[11];
  char InvestorID[13];
  char ExchangeID[9];
  char ClientID[11];
  char ClientIDType;
};

struct CThostFtdcQryInstrumentMarginRateField {
  char BrokerID[11];
  char InvestorID[13];
  char InstrumentID[31];
  char HedgeFlag;
  char ExchangeID[9];
};

struct CThostFtdcQryInstrumentCommissionRateField {
  char BrokerID[11];
  char InvestorID[13];
  char InstrumentID[31];
  char ExchangeID[9];
};

struct CThostFtdcQryExchangeField {
  char ExchangeID[9];
};

struct CThostFtdcQryProductField {
  char ProductID[31];
  char ProductClass;
  char ExchangeID[9];
};

struct CThostFtdcQryInstrumentField {
  // The instrument query narrows by any of four keys. ExchangeInstID and ProductID share the
  // 30-character width of InstrumentID.
  char InstrumentID[31];
  char ExchangeID[9];
  char ExchangeInstID[31];
  char ProductID[31];
};

struct CThostFtdcQryDepthMarketDataField {
  char InstrumentID[31];
  char ExchangeID[9];
};

struct CThostFtdcQrySettlementInfoField {
  char BrokerID[11];
  char InvestorID[13];
  char TradingDay[9];
  char AccountID[13];
  char CurrencyID[4];
};

struct CThostFtdcQryTransferBankField {
  char BankID[4];
  char BankBrchID[5];
};

struct CThostFtdcQryInvestorPositionDetailField {
  char BrokerID[11];
  char InvestorID[13];
  char InstrumentID[31];
  char ExchangeID[9];
};

struct CThostFtdcQryNoticeField {
  char BrokerID[11];
};

struct CThostFtdcQrySettlementInfoConfirmField {
  char BrokerID[11];
  char InvestorID[13];
  char AccountID[13];
  char CurrencyID[4];
};

struct CThostFtdcQryCFMMCTradingAccountKeyField {
  char BrokerID[11];
  char InvestorID[13];
};

struct CThostFtdcQryExecOrderField {
  char BrokerID[11];
  char InvestorID[13];
  char InstrumentID[31];
  char ExchangeID[9];
  char ExecOrderSysID[21];
};

struct CThostFtdcQryTransferSerialField {
  char BrokerID[11];
  char AccountID[13];
  char BankID[4];
  char CurrencyID[4];
};

struct CThostFtdcQryAccountregisterField {
  char BrokerID[11];
  char AccountID[13];
  char BankID[4];
  char BankBranchID[5];
  char CurrencyID[4];
};

struct CThostFtdcQryParkedOrderField {
  char BrokerID[11];
  char InvestorID[13];
  char InstrumentID[31];
  char ExchangeID[9];
};

struct CThostFtdcQryParkedOrderActionField {
  char BrokerID[11];
  char InvestorID[13];
  char InstrumentID[31];
  char ExchangeID[9];
};

struct CThostFtdcQryTradingNoticeField {
  char BrokerID[11];
  char InvestorID[13];
};

struct CThostFtdcQueryCFMMCTradingAccountTokenField {
  char BrokerID[11];
  char InvestorID[13];
};

// Answers and returns.
struct CThostFtdcTradeField {
  char BrokerID[11];
  char InvestorID[13];
  char InstrumentID[31];
  char OrderRef[13];
  char UserID[16];
  char ExchangeID[9];
  char TradeID[21];
  char Direction;
  // OrderSysID and ExchangeID link a trade back to its order. The record has no FrontID or
  // SessionID, so OrderRef alone cannot tell this session's orders from another's.
  char OrderSysID[21];
  char ParticipantID[11];
  char ClientID[11];
  char TradingRole;
  char ExchangeInstID[31];
  char OffsetFlag;
  char HedgeFlag;
  // One order can fill in several trades, each with its own Price and Volume. An order of 10 lots
  // matched as 6 and 4 yields two trade records.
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
  int SequenceNo;
  char TradingDay[9];
  int SettlementID;
  int BrokerOrderSeq;
  char TradeSource;
  char InvestUnitID[17];
};

struct CThostFtdcInvestorPositionField {
  char InstrumentID[31];
  char BrokerID[11];
  char InvestorID[13];
  // A position row is one combination of instrument, PosiDirection, HedgeFlag and PositionDate. A
  // long position held both from today and from earlier days may therefore arrive as two rows.
  char PosiDirection;
  char HedgeFlag;
  char PositionDate;
  int YdPosition;
  // Position is the current total in lots, and TodayPosition the part of it opened during this
  // trading day.
  int Position;
  int LongFrozen;
  int ShortFrozen;
  double LongFrozenAmount;
  double ShortFrozenAmount;
  int OpenVolume;
  int CloseVolume;
  double OpenAmount;
  double CloseAmount;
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
  int SettlementID;
  double OpenCost;
  double ExchangeMargin;
  int TodayPosition;
  double MarginRateByMoney;
  double MarginRateByVolume;
  int StrikeFrozen;
  double StrikeFrozenAmount;
  int AbandonFrozen;
  char ExchangeID[9];
  int YdStrikeFrozen;
};

struct CThostFtdcTradingAccountField {
  char BrokerID[11];
  char AccountID[13];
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
  // Balance and Available arrive already computed. The record also carries inputs such as
  // PreBalance, CloseProfit and PositionProfit, but nothing in it recomputes the totals.
  double Available;
  double WithdrawQuota;
  double Reserve;
  char TradingDay[9];
  int SettlementID;
  double Credit;
  double Mortgage;
  double ExchangeMargin;
  double DeliveryMargin;
  double ExchangeDeliveryMargin;
  double ReserveBalance;
  char CurrencyID[4];
};

struct CThostFtdcInvestorField {
  char InvestorID[13];
  char BrokerID[11];
  char InvestorGroupID[13];
  char InvestorName[81];
  char IdentifiedCardType;
  char IdentifiedCardNo[51];
  int IsActive;
  char Telephone[41];
  char Address[101];
  char OpenDate[9];
  char Mobile[41];
  char CommModelID[13];
  char MarginModelID[13];
};

struct CThostFtdcTradingCodeField {
  char InvestorID[13];
  char BrokerID[11];
  char ExchangeID[9];
  char ClientID[11];
  int IsActive;
  char ClientIDType;
  char BranchID[9];
  char BizType;
  char InvestUnitID[17];
};

struct CThostFtdcInstrumentMarginRateField {
  char InstrumentID[31];
  char InvestorRange;
  char BrokerID[11];
  char InvestorID[13];
  char HedgeFlag;
  // Each side has a rate by money and a rate by volume. For a long lot at 3500 with a multiple of
  // 10, a by-money rate of 0.1 gives 3500 of margin, and the by-volume rate adds its value per
  // lot.
  double LongMarginRatioByMoney;
  double LongMarginRatioByVolume;
  double ShortMarginRatioByMoney;
  double ShortMarginRatioByVolume;
  int IsRelative;
  char ExchangeID[9];
};

struct CThostFtdcInstrumentCommissionRateField {
  char InstrumentID[31];
  char InvestorRange;
  char BrokerID[11];
  char InvestorID[13];
  // The same pairing of money and volume holds for opening, closing and closing today. A by-money
  // open rate of 0.0001 on a lot worth 35000 gives 3.5, and OpenRatioByVolume adds a fixed amount
  // per lot.
  double OpenRatioByMoney;
  double OpenRatioByVolume;
  double CloseRatioByMoney;
  double CloseRatioByVolume;
  double CloseTodayRatioByMoney;
  double CloseTodayRatioByVolume;
  char ExchangeID[9];
};

struct CThostFtdcExchangeField {
  char ExchangeID[9];
  char ExchangeName[61];
  char ExchangeProperty;
};

struct CThostFtdcProductField {
  char ProductID[31];
  char ProductName[21];
  char ExchangeID[9];
  char ProductClass;
  int VolumeMultiple;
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
  double UnderlyingMultiple;
};

struct CThostFtdcInstrumentField {
  char InstrumentID[31];
  char ExchangeID[9];
  char InstrumentName[21];
  char ExchangeInstID[31];
  char ProductID[31];
  char ProductClass;
  int DeliveryYear;
  int DeliveryMonth;
  int MaxMarketOrderVolume;
  int MinMarketOrderVolume;
  int MaxLimitOrderVolume;
  int MinLimitOrderVolume;
  // A lot's value is price times VolumeMultiple: at 3500.0 with a multiple of 10, one lot is worth
  // 35000.0. PriceTick is the smallest step between valid prices.
  int VolumeMultiple;
  double PriceTick;
  char CreateDate[9];
  char OpenDate[9];
  char ExpireDate[9];
  char StartDelivDate[9];
  char EndDelivDate[9];
  char InstLifePhase;
  int IsTrading;
  char PositionType;
  char PositionDateType;
  double LongMarginRatio;
  double ShortMarginRatio;
  char MaxMarginSideAlgorithm;
  char UnderlyingInstrID[31];
  double StrikePrice;
  char OptionsType;
  double UnderlyingMultiple;
  char CombinationType;
};

struct CThostFtdcDepthMarketDataField {
  char TradingDay[9];
  char InstrumentID[31];
  char ExchangeID[9];
  char ExchangeInstID[31];
  double LastPrice;
  double PreSettlementPrice;
  double PreClosePrice;
  double PreOpenInterest;
  double OpenPrice;
  double HighestPrice;
  double LowestPrice;
  // Volume is an int count of lots and Turnover a double amount. OpenInterest is also a double,
  // though it counts lots.
  int Volume;
  double Turnover;
  double OpenInterest;
  double ClosePrice;
  double SettlementPrice;
  double UpperLimitPrice;
  double LowerLimitPrice;
  double PreDelta;
  double CurrDelta;
  // UpdateTime holds seconds as eight characters and UpdateMillisec the milliseconds within that
  // second, so two ticks in the same second are ordered by the int.
  char UpdateTime[9];
  int UpdateMillisec;
  // Five price levels per side follow, each a double price paired with an int volume.
  double BidPrice1;
  int BidVolume1;
  double AskPrice1;
  int AskVolume1;
  double BidPrice2;
  int BidVolume2;
  double AskPrice2;
  int AskVolume2;
  double BidPrice3;
  int BidVolume3;
  double AskPrice3;
  int AskVolume3;
  double BidPrice4;
  int BidVolume4;
  double AskPrice4;
  int AskVolume4;
  double BidPrice5;
  int BidVolume5;
  double AskPrice5;
  int AskVolume5;
  double AveragePrice;
  // ActionDay is the calendar day of the update, which can differ from TradingDay in a night
  // session.
  char ActionDay[9];
};

struct CThostFtdcSettlementInfoField {
  char TradingDay[9];
  int SettlementID;
  char BrokerID[11];
  char InvestorID[13];
  int SequenceNo;
  // A statement arrives as a series of records ordered by SequenceNo, each Content holding up to
  // 500 bytes. Joining them in order rebuilds the text.
  char Content[501];
  char AccountID[13];
  char CurrencyID[4];
};

struct CThostFtdcTransferBankField {
  char BankID[4];
  char BankBrchID[5];
  char BankName[101];
  int IsActive;
};

struct CThostFtdcInvestorPositionDetailField {
  char InstrumentID[31];
  char BrokerID[11];
  char InvestorID[13];
  char HedgeFlag;
  char Direction;
  char OpenDate[9];
  // A detail row is one opening trade, named by OpenDate and TradeID, with the lots of it still
  // open in Volume.
  char TradeID[21];
  int Volume;
  double OpenPrice;
  char TradingDay[9];
  int SettlementID;
  char TradeType;
  char CombInstrumentID[31];
  char ExchangeID[9];
  double CloseProfitByDate;
  double CloseProfitByTrade;
  double PositionProfitByDate;
  double PositionProfitByTrade;
  double Margin;
  double ExchMargin;
  double MarginRateByMoney;
  double MarginRateByVolume;
  double LastSettlementPrice;
  double SettlementPrice;
  int CloseVolume;
  double CloseAmount;
};

struct CThostFtdcNoticeField {
  char BrokerID[11];
  char Content[501];
  char SequenceLabel[3];
};

struct CThostFtdcCFMMCTradingAccountKeyField {
  char BrokerID[11];
  char ParticipantID[11];
  char AccountID[13];
  int KeyID;
  char CurrentKey[21];
};

struct CThostFtdcOptionInstrTradeCostField {
  char BrokerID[11];
  char InvestorID[13];
  char InstrumentID[31];
  char HedgeFlag;
  double FixedMargin;
  double MiniMargin;
  double Royalty;
  double ExchFixedMargin;
  double ExchMiniMargin;
  char ExchangeID[9];
};

struct CThostFtdcTransferSerialField {
  int PlateSerial;
  char TradeDate[9];
  char TradingDay[9];
  char TradeTime[9];
  char TradeCode[7];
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
  int FutureSerial;
  char IdCardType;
  char IdentifiedCardNo[51];
  char CurrencyID[4];
  double TradeAmount;
  double CustFee;
  double BrokerFee;
  char AvailabilityFlag;
  char OperatorCode[17];
  char BankNewAccount[41];
  // ErrorID and ErrorMsg carry the transfer's outcome inline, in the widths of
  // CThostFtdcRspInfoField.
  int ErrorID;
  char ErrorMsg[81];
};

struct CThostFtdcAccountregisterField {
  char TradeDay[9];
  char BankID[4];
  char BankBranchID[5];
  char BankAccount[41];
  char BrokerID[11];
  char BrokerBranchID[31];
  char AccountID[13];
  char IdCardType;
  char IdentifiedCardNo[51];
  char CustomerName[51];
  char CurrencyID[4];
  char OpenOrDestroy;
  char RegDate[9];
  char OutDate[9];
  int TID;
  char CustType;
  char BankAccType;
};

struct CThostFtdcInstrumentStatusField {
  char ExchangeID[9];
  char ExchangeInstID[31];
  char SettlementGroupID[9];
  char InstrumentID[31];
  char InstrumentStatus;
  int TradingSegmentSN;
  char EnterTime[9];
  char EnterReason;
};

struct CThostFtdcBulletinField {
  char ExchangeID[9];
  char TradingDay[9];
  int BulletinID;
  int SequenceNo;
  char NewsType[3];
  char NewsUrgency;
  char SendTime[9];
  char Abstract[81];
  char ComeFrom[21];
  char Content[501];
  char URLLink[201];
  char MarketID[31];
};

struct CThostFtdcTradingNoticeField {
  char BrokerID[11];
  char InvestorRange;
  char InvestorID[13];
  // SequenceSeries is the only short in these structures, narrower than the int fields around it.
  short SequenceSeries;
  char UserID[16];
  char SendTime[9];
  int SequenceNo;
  char FieldContent[501];
  char InvestUnitID[17];
};

struct CThostFtdcErrorConditionalOrderField {
  char BrokerID[11];
  char InvestorID[13];
  char InstrumentID[31];
  char OrderRef[13];
  char UserID[16];
  int RequestID;
  char ExchangeID[9];
  char OrderSysID[21];
  char OrderStatus;
  char StatusMsg[81];
  int FrontID;
  int SessionID;
  int BrokerOrderSeq;
  // The record carries both the order's StatusMsg and a separate ErrorID and ErrorMsg for the
  // failure.
  int ErrorID;
  char ErrorMsg[81];
};

struct CThostFtdcCFMMCTradingAccountTokenField {
  char BrokerID[11];
  char ParticipantID[11];
  char AccountID[13];
  int KeyID;
  // The token record shares its first three texts and KeyID with the key record above, and differs
  // only in its last field.
  char Token[21];
};

// Bank requests and their results.
struct CThostFtdcReqTransferField {
  char TradeCode[7];
  char BankID[4];
  char BankBranchID[5];
  char BrokerID[11];
  char BrokerBranchID[31];
  char TradeDate[9];
  char TradeTime[9];
  char BankSerial[13];
  char TradingDay[9];
  int PlateSerial;
  char LastFragment;
  int SessionID;
  char CustomerName[51];
  char IdCardType;
  char IdentifiedCardNo[51];
  char CustType;
  char BankAccount[41];
  char BankPassWord[41];
  char AccountID[13];
  char Password[41];
  int InstallID;
  int FutureSerial;
  char UserID[16];
  char VerifyCertNoFlag;
  char CurrencyID[4];
  double TradeAmount;
  double FutureFetchAmount;
  char FeePayFlag;
  double CustFee;
  double BrokerFee;
  char Message[129];
  char Digest[36];
  char BankAccType;
  char DeviceID[3];
  char BankSecuAccType;
  // BrokerIDByBank holds 32 characters and is separate from the 10-character BrokerID.
  char BrokerIDByBank[33];
  char BankSecuAcc[41];
  // BankPwdFlag and SecuPwdFlag take CTP_PASSWORD_CHECKED when the request carries a password to
  // be checked.
  char BankPwdFlag;
  char SecuPwdFlag;
  char OperNo[17];
  int RequestID;
  int TID;
  char TransferStatus;
};

struct CThostFtdcRspTransferField {
  char TradeCode[7];
  char BankID[4];
  char BankBranchID[5];
  char BrokerID[11];
  char BrokerBranchID[31];
  char TradeDate[9];
  char TradeTime[9];
  char BankSerial[13];
  char TradingDay[9];
  int PlateSerial;
  char LastFragment;
  int SessionID;
  char CustomerName[51];
  char IdCardType;
  char IdentifiedCardNo[51];
  char CustType;
  char BankAccount[41];
  char BankPassWord[41];
  char AccountID[13];
  char Password[41];
  int InstallID;
  int FutureSerial;
  char UserID[16];
  char VerifyCertNoFlag;
  char CurrencyID[4];
  double TradeAmount;
  double FutureFetchAmount;
  char FeePayFlag;
  double CustFee;
  double BrokerFee;
  char Message[129];
  char Digest[36];
  char BankAccType;
  char DeviceID[3];
  char BankSecuAccType;
  char BrokerIDByBank[33];
  char BankSecuAcc[41];
  char BankPwdFlag;
  char SecuPwdFlag;
  char OperNo[17];
  int RequestID;
  int TID;
  char TransferStatus;
  // The answer repeats every field of CThostFtdcReqTransferField in the same order and appends
  // ErrorID and ErrorMsg, so a request's fields can be copied across one by one.
  int ErrorID;
  char ErrorMsg[81];
};

// A reversal of a transfer (returns the gateway ignores).
struct CThostFtdcRspRepealField {
  int RepealTimeInterval;
  int RepealedTimes;
  char BankRepealFlag;
  char BrokerRepealFlag;
  int PlateRepealSerial;
  char BankRepealSerial[13];
  int FutureRepealSerial;
  char TradeCode[7];
  char BankID[4];
  char BankBranchID[5];
  char BrokerID[11];
  char BrokerBranchID[31];
  char TradeDate[9];
  char TradeTime[9];
  char BankSerial[13];
  char TradingDay[9];
  char BankAccount[41];
  char AccountID[13];
  char CurrencyID[4];
  double TradeAmount;
  int RequestID;
  int ErrorID;
  char ErrorMsg[81];
};

struct CThostFtdcReqQueryAccountField {
  char TradeCode[7];
  char BankID[4];
  char BankBranchID[5];
  char BrokerID[11];
  char BrokerBranchID[31];
  char TradeDate[9];
  char TradeTime[9];
  char BankSerial[13];
  char TradingDay[9];
  int PlateSerial;
  char LastFragment;
  int SessionID;
  char CustomerName[51];
  char IdCardType;
  char IdentifiedCardNo[51];
  char CustType;
  char BankAccount[41];
  char BankPassWord[41];
  char AccountID[13];
  char Password[41];
  // Unlike the transfer request, FutureSerial comes before InstallID here and there is no amount
  // or fee, so this structure cannot be filled from a transfer request as one block.
  int FutureSerial;
  int InstallID;
  char UserID[16];
  char VerifyCertNoFlag;
  char CurrencyID[4];
  char Digest[36];
  char BankAccType;
  char DeviceID[3];
  char BankSecuAccType;
  char BrokerIDByBank[33];
  char BankSecuAcc[41];
  char BankPwdFlag;
  char SecuPwdFlag;
  char OperNo[17];
  int RequestID;
  int TID;
};

// The bank's answer to a balance query.
struct CThostFtdcQueryBankBalanceField {
  char TradeCode[7];
  char BankID[4];
  char BankBranchID[5];
  char BrokerID[11];
  char BrokerBranchID[31];
  char TradeDate[9];
  char TradeTime[9];
  char BankSerial[13];
  char TradingDay[9];
  int PlateSerial;
  int SessionID;
  char BankAccount[41];
  char AccountID[13];
  char UserID[16];
  char CurrencyID[4];
  int RequestID;
  // The bank's balance figures arrive as doubles beside the usual error pair.
  double BankUseAmount;
  double BankFetchAmount;
  int ErrorID;
  char ErrorMsg[81];
};

// A bank's notice that an account was opened, cancelled or changed: the
// largest callback structure.
struct CThostFtdcBankAccountNoticeField {
  char TradeCode[7];
  char BankID[4];
  char BankBranchID[5];
  char BrokerID[11];
  char BrokerBranchID[31];
  char TradeDate[9];
  char TradeTime[9];
  char BankSerial[13];
  char TradingDay[9];
  int PlateSerial;
  char LastFragment;
  int SessionID;
  char CustomerName[51];
  char IdCardType;
  char IdentifiedCardNo[51];
  char Gender;
  char CountryCode[21];
  char CustType;
  char Address[101];
  char ZipCode[7];
  char Telephone[41];
  char MobilePhone[21];
  char Fax[41];
  char EMail[41];
  char MoneyAccountStatus;
  char BankAccount[41];
  char BankPassWord[41];
  char NewBankAccount[41];
  char NewBankPassWord[41];
  char AccountID[13];
  char Password[41];
  char BankAccType;
  int InstallID;
  char VerifyCertNoFlag;
  char CurrencyID[4];
  char BrokerIDByBank[33];
  char BankPwdFlag;
  char SecuPwdFlag;
  int TID;
  char Digest[36];
  int ErrorID;
  char ErrorMsg[81];
};

// Market data.
struct CThostFtdcSpecificInstrumentField {
  // The subscribe answers carry one of these per instrument, so a request for n instruments
  // answers with n callbacks, the last with bIsLast set.
  char InstrumentID[31];
};

struct CThostFtdcForQuoteRspField {
  char TradingDay[9];
  char InstrumentID[31];
  char ForQuoteSysID[21];
  char ForQuoteTime[9];
  char ActionDay[9];
  char ExchangeID[9];
};

struct CThostFtdcFensUserInfoField {
  char BrokerID[11];
  char UserID[16];
  char LoginMode;
};

// ---- layout checks --------------------------------------------------------

#define YZCTP_CHECK_FIELD(T)                                                     \
  static_assert(std::is_trivially_copyable<T>::value, #T " must be a plain value"); \
  static_assert(std::is_standard_layout<T>::value, #T " must be a plain value");    \
  static_assert(sizeof(T) <= 8192, #T " must fit a queued record")

// Each check fails the build if its structure stops being a plain value. A std::string member
// breaks trivial copying, a virtual function or mixed access breaks standard layout, and growth
// past 8192 bytes breaks the record size.
YZCTP_CHECK_FIELD(CThostFtdcRspInfoField);
YZCTP_CHECK_FIELD(CThostFtdcPlaceholderField);
YZCTP_CHECK_FIELD(CThostFtdcAuthenticateField);
YZCTP_CHECK_FIELD(CThostFtdcRspAuthenticateField);
YZCTP_CHECK_FIELD(CThostFtdcUserSystemInfoField);
YZCTP_CHECK_FIELD(CThostFtdcUserLoginField);
YZCTP_CHECK_FIELD(CThostFtdcRspUserLoginField);
YZCTP_CHECK_FIELD(CThostFtdcUserLogoutField);
YZCTP_CHECK_FIELD(CThostFtdcUserPasswordUpdateField);
YZCTP_CHECK_FIELD(CThostFtdcTradingAccountPasswordUpdateField);
YZCTP_CHECK_FIELD(CThostFtdcInputOrderField);
YZCTP_CHECK_FIELD(CThostFtdcOrderField);
YZCTP_CHECK_FIELD(CThostFtdcInputOrderActionField);
YZCTP_CHECK_FIELD(CThostFtdcParkedOrderField);
YZCTP_CHECK_FIELD(CThostFtdcParkedOrderActionField);
YZCTP_CHECK_FIELD(CThostFtdcRemoveParkedOrderField);
YZCTP_CHECK_FIELD(CThostFtdcRemoveParkedOrderActionField);
YZCTP_CHECK_FIELD(CThostFtdcQueryMaxOrderVolumeField);
YZCTP_CHECK_FIELD(CThostFtdcSettlementInfoConfirmField);
YZCTP_CHECK_FIELD(CThostFtdcInputExecOrderField);
YZCTP_CHECK_FIELD(CThostFtdcInputExecOrderActionField);
YZCTP_CHECK_FIELD(CThostFtdcExecOrderField);
YZCTP_CHECK_FIELD(CThostFtdcQryOrderField);
YZCTP_CHECK_FIELD(CThostFtdcQryTradeField);
YZCTP_CHECK_FIELD(CThostFtdcQryInvestorPositionField);
YZCTP_CHECK_FIELD(CThostFtdcQryTradingAccountField);
YZCTP_CHECK_FIELD(CThostFtdcQryInvestorField);
YZCTP_CHECK_FIELD(CThostFtdcQryTradingCodeField);
YZCTP_CHECK_FIELD(CThostFtdcQryInstrumentMarginRateField);
YZCTP_CHECK_FIELD(CThostFtdcQryInstrumentCommissionRateField);
YZCTP_CHECK_FIELD(CThostFtdcQryExchangeField);
YZCTP_CHECK_FIELD(CThostFtdcQryProductField);
YZCTP_CHECK_FIELD(CThostFtdcQryInstrumentField);
YZCTP_CHECK_FIELD(CThostFtdcQryDepthMarketDataField);
YZCTP_CHECK_FIELD(CThostFtdcQrySettlementInfoField);
YZCTP_CHECK_FIELD(CThostFtdcQryTransferBankField);
YZCTP_CHECK_FIELD(CThostFtdcQryInvestorPositionDetailField);
YZCTP_CHECK_FIELD(CThostFtdcQryNoticeField);
YZCTP_CHECK_FIELD(CThostFtdcQrySettlementInfoConfirmField);
YZCTP_CHECK_FIELD(CThostFtdcQryCFMMCTradingAccountKeyField);
YZCTP_CHECK_FIELD(CThostFtdcQryExecOrderField);
YZCTP_CHECK_FIELD(CThostFtdcQryTransferSerialField);
YZCTP_CHECK_FIELD(CThostFtdcQryAccountregisterField);
YZCTP_CHECK_FIELD(CThostFtdcQryParkedOrderField);
YZCTP_CHECK_FIELD(CThostFtdcQryParkedOrderActionField);
YZCTP_CHECK_FIELD(CThostFtdcQryTradingNoticeField);
YZCTP_CHECK_FIELD(CThostFtdcQueryCFMMCTradingAccountTokenField);
YZCTP_CHECK_FIELD(CThostFtdcTradeField);
YZCTP_CHECK_FIELD(CThostFtdcInvestorPositionField);
YZCTP_CHECK_FIELD(CThostFtdcTradingAccountField);
YZCTP_CHECK_FIELD(CThostFtdcInvestorField);
YZCTP_CHECK_FIELD(CThostFtdcTradingCodeField);
YZCTP_CHECK_FIELD(CThostFtdcInstrumentMarginRateField);
YZCTP_CHECK_FIELD(CThostFtdcInstrumentCommissionRateField);
YZCTP_CHECK_FIELD(CThostFtdcExchangeField);
YZCTP_CHECK_FIELD(CThostFtdcProductField);
YZCTP_CHECK_FIELD(CThostFtdcInstrumentField);
YZCTP_CHECK_FIELD(CThostFtdcDepthMarketDataField);
YZCTP_CHECK_FIELD(CThostFtdcSettlementInfoField);
YZCTP_CHECK_FIELD(CThostFtdcTransferBankField);
YZCTP_CHECK_FIELD(CThostFtdcInvestorPositionDetailField);
YZCTP_CHECK_FIELD(CThostFtdcNoticeField);
YZCTP_CHECK_FIELD(CThostFtdcCFMMCTradingAccountKeyField);
YZCTP_CHECK_FIELD(CThostFtdcOptionInstrTradeCostField);
YZCTP_CHECK_FIELD(CThostFtdcTransferSerialField);
YZCTP_CHECK_FIELD(CThostFtdcAccountregisterField);
YZCTP_CHECK_FIELD(CThostFtdcInstrumentStatusField);
YZCTP_CHECK_FIELD(CThostFtdcBulletinField);
YZCTP_CHECK_FIELD(CThostFtdcTradingNoticeField);
YZCTP_CHECK_FIELD(CThostFtdcErrorConditionalOrderField);
YZCTP_CHECK_FIELD(CThostFtdcCFMMCTradingAccountTokenField);
YZCTP_CHECK_FIELD(CThostFtdcReqTransferField);
YZCTP_CHECK_FIELD(CThostFtdcRspTransferField);
YZCTP_CHECK_FIELD(CThostFtdcRspRepealField);
YZCTP_CHECK_FIELD(CThostFtdcReqQueryAccountField);
YZCTP_CHECK_FIELD(CThostFtdcQueryBankBalanceField);
YZCTP_CHECK_FIELD(CThostFtdcBankAccountNoticeField);
YZCTP_CHECK_FIELD(CThostFtdcSpecificInstrumentField);
YZCTP_CHECK_FIELD(CThostFtdcForQuoteRspField);
// A structure added above is checked only once it also gets a line in this list.
YZCTP_CHECK_FIELD(CThostFtdcFensUserInfoField);

// The sizes the gateway's fixed buffers rely on.
static_assert(sizeof(CThostFtdcRspInfoField::ErrorMsg) == 81, "ErrorMsg holds 80 bytes");
// These pin exact widths, not upper bounds. Widening Password to 65 fails the build here before
// any 41-byte buffer elsewhere can be overrun by a copy.
static_assert(sizeof(CThostFtdcUserLoginField::Password) == 41, "passwords hold 40 bytes");
static_assert(sizeof(CThostFtdcInputOrderField::InstrumentID) == 31, "instrument ids hold 30 bytes");
static_assert(sizeof(CThostFtdcInputOrderField::OrderRef) == 13, "order refs hold 12 bytes");
// The 273 equals the collector's maximum text length, so the whole collected text fits
// ClientSystemInfo with no room needed for a terminator.
static_assert(sizeof(CThostFtdcUserSystemInfoField::ClientSystemInfo) == 273,
              "terminal information holds 273 bytes");

#undef YZCTP_CHECK_FIELD
