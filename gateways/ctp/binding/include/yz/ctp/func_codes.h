// The function codes of the CTP binding and the records that carry CTP
// structures between threads.
//
// One table, YZCTP_FUNC_CODES, lists every code once.  Its columns:
//   code, Enum      the value and the enumerator of ThostFtdcFuncCode
//   ReqKind         NONE (no request), MSG (the gateway's own message, code 0),
//                   TD (a trader request), MD (a market-data request), SYS
//                   (RegisterUserSystemInfo: the structure alone)
//   Op, CtpOp       the wrapper's operation and the CTP method it calls
//   ReqT            the request structure (void for none)
//   Group           where the wrapper declares the operation: G11 and G13 are
//                   written by hand in slot order, G12 and G14 follow the table
//   List            ORDER or QUERY: the request list a record waits in
//   Form            how the callback passes its data: MSG, RSP (answer), RTN
//                   (return), ERR (error return), RSPERR (OnRspError), CONN,
//                   DISC, HB (front events), NONE
//   Handler, RspT   the per-record handler and the callback structure
//   Cb              CB: a CTP callback the receiver posts; OWN: dispatched but
//                   posted by the gateway itself; NOCB: no callback
//   All             ALL: a collected handler Handler##All; SHARED: the
//                   collected handler of another code of the same name; NOALL
//
// The enumeration, the subsets, the element sizes, the record areas, the
// wrapper's operations and Execute, the request side, the receiver's
// callbacks, both dispatches and the collected handlers are all expanded from
// it, so a code cannot be listed in one place and missing in another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <yz/platform/bytes.h>

#include "ctp/md_api.h"
#include "ctp/trader_api.h"

// Data of the gateway's own messages (code 0): four 32-bit values.
struct CThostFtdcUserMessageField {
  std::int32_t Data[4];
};

// clang-format off
#define YZCTP_FUNC_CODES(X) \
  X(0, UserMessage, MSG, _, _, CThostFtdcUserMessageField, GN, NOLIST, MSG, OnRspUserMessage, CThostFtdcUserMessageField, OWN, ALL) \
  X(1, MdFrontConnected, NONE, _, _, void, GN, NOLIST, CONN, OnMdFrontConnected, void, CB, NOALL) \
  X(2, MdFrontDisconnected, NONE, _, _, void, GN, NOLIST, DISC, OnMdFrontDisconnected, void, CB, NOALL) \
  X(3, MdHeartBeatWarning, NONE, _, _, void, GN, NOLIST, HB, OnMdHeartBeatWarning, void, CB, NOALL) \
  X(4, MdUserLogin, MD, ReqMdUserLogin, ReqUserLogin, CThostFtdcUserLoginField, G11, ORDER, RSP, OnMdRspUserLogin, CThostFtdcRspUserLoginField, CB, ALL) \
  X(5, MdUserLogout, MD, ReqMdUserLogout, ReqUserLogout, CThostFtdcUserLogoutField, G11, ORDER, RSP, OnMdRspUserLogout, CThostFtdcUserLogoutField, CB, ALL) \
  X(6, MdRspError, NONE, _, _, void, GN, NOLIST, RSPERR, OnMdRspError, void, CB, NOALL) \
  X(7, SubMarketData, NONE, _, _, void, GN, NOLIST, RSP, OnRspSubMarketData, CThostFtdcSpecificInstrumentField, CB, ALL) \
  X(8, UnSubMarketData, NONE, _, _, void, GN, NOLIST, RSP, OnRspUnSubMarketData, CThostFtdcSpecificInstrumentField, CB, ALL) \
  X(9, SubForQuoteRsp, NONE, _, _, void, GN, NOLIST, RSP, OnRspSubForQuoteRsp, CThostFtdcSpecificInstrumentField, CB, ALL) \
  X(10, UnSubForQuoteRsp, NONE, _, _, void, GN, NOLIST, RSP, OnRspUnSubForQuoteRsp, CThostFtdcSpecificInstrumentField, CB, ALL) \
  X(11, RtnDepthMarketData, NONE, _, _, void, GN, NOLIST, RTN, OnRtnDepthMarketData, CThostFtdcDepthMarketDataField, CB, ALL) \
  X(12, MdRtnForQuoteRsp, NONE, _, _, void, GN, NOLIST, RTN, OnMdRtnForQuoteRsp, CThostFtdcForQuoteRspField, CB, ALL) \
  X(13, TdFrontConnected, NONE, _, _, void, GN, NOLIST, CONN, OnTdFrontConnected, void, CB, NOALL) \
  X(14, TdFrontDisconnected, NONE, _, _, void, GN, NOLIST, DISC, OnTdFrontDisconnected, void, CB, NOALL) \
  X(15, TdHeartBeatWarning, NONE, _, _, void, GN, NOLIST, HB, OnTdHeartBeatWarning, void, CB, NOALL) \
  X(16, Authenticate, TD, ReqAuthenticate, ReqAuthenticate, CThostFtdcAuthenticateField, G11, ORDER, RSP, OnRspAuthenticate, CThostFtdcRspAuthenticateField, CB, ALL) \
  X(17, RegisterUserSystemInfo, SYS, RegisterUserSystemInfo, RegisterUserSystemInfo, CThostFtdcUserSystemInfoField, G11, ORDER, NONE, _, void, NOCB, NOALL) \
  X(18, UserLogin, TD, ReqUserLogin, ReqUserLogin, CThostFtdcUserLoginField, G11, ORDER, RSP, OnTdRspUserLogin, CThostFtdcRspUserLoginField, CB, ALL) \
  X(19, UserLogout, TD, ReqUserLogout, ReqUserLogout, CThostFtdcUserLogoutField, G11, ORDER, RSP, OnTdRspUserLogout, CThostFtdcUserLogoutField, CB, ALL) \
  X(20, UserPasswordUpdate, TD, ReqUserPasswordUpdate, ReqUserPasswordUpdate, CThostFtdcUserPasswordUpdateField, G11, ORDER, RSP, OnRspUserPasswordUpdate, CThostFtdcUserPasswordUpdateField, CB, ALL) \
  X(21, TradePasswordUpdate, TD, ReqTradePasswordUpdate, ReqUserPasswordUpdate, CThostFtdcUserPasswordUpdateField, G11, ORDER, RSP, OnRspUserPasswordUpdate, CThostFtdcUserPasswordUpdateField, NOCB, SHARED) \
  X(22, TradingAccountPasswordUpdate, TD, ReqTradingAccountPasswordUpdate, ReqTradingAccountPasswordUpdate, CThostFtdcTradingAccountPasswordUpdateField, G11, ORDER, RSP, OnRspTradingAccountPasswordUpdate, CThostFtdcTradingAccountPasswordUpdateField, CB, ALL) \
  X(23, OrderInsert, TD, ReqOrderInsert, ReqOrderInsert, CThostFtdcInputOrderField, G12, ORDER, RSP, OnRspOrderInsert, CThostFtdcInputOrderField, CB, ALL) \
  X(24, ParkedOrderInsert, TD, ReqParkedOrderInsert, ReqParkedOrderInsert, CThostFtdcParkedOrderField, G12, ORDER, RSP, OnRspParkedOrderInsert, CThostFtdcParkedOrderField, CB, ALL) \
  X(25, ParkedOrderAction, TD, ReqParkedOrderAction, ReqParkedOrderAction, CThostFtdcParkedOrderActionField, G12, ORDER, RSP, OnRspParkedOrderAction, CThostFtdcParkedOrderActionField, CB, ALL) \
  X(26, OrderAction, TD, ReqOrderAction, ReqOrderAction, CThostFtdcInputOrderActionField, G12, ORDER, RSP, OnRspOrderAction, CThostFtdcInputOrderActionField, CB, ALL) \
  X(27, QueryMaxOrderVolume, TD, ReqQueryMaxOrderVolume, ReqQueryMaxOrderVolume, CThostFtdcQueryMaxOrderVolumeField, G12, QUERY, RSP, OnRspQueryMaxOrderVolume, CThostFtdcQueryMaxOrderVolumeField, CB, ALL) \
  X(28, SettlementInfoConfirm, TD, ReqSettlementInfoConfirm, ReqSettlementInfoConfirm, CThostFtdcSettlementInfoConfirmField, G12, ORDER, RSP, OnRspSettlementInfoConfirm, CThostFtdcSettlementInfoConfirmField, CB, ALL) \
  X(29, RemoveParkedOrder, TD, ReqRemoveParkedOrder, ReqRemoveParkedOrder, CThostFtdcRemoveParkedOrderField, G12, ORDER, RSP, OnRspRemoveParkedOrder, CThostFtdcRemoveParkedOrderField, CB, ALL) \
  X(30, RemoveParkedOrderAction, TD, ReqRemoveParkedOrderAction, ReqRemoveParkedOrderAction, CThostFtdcRemoveParkedOrderActionField, G12, ORDER, RSP, OnRspRemoveParkedOrderAction, CThostFtdcRemoveParkedOrderActionField, CB, ALL) \
  X(31, ExecOrderInsert, TD, ReqExecOrderInsert, ReqExecOrderInsert, CThostFtdcInputExecOrderField, G12, ORDER, RSP, OnRspExecOrderInsert, CThostFtdcInputExecOrderField, CB, ALL) \
  X(32, ExecOrderAction, TD, ReqExecOrderAction, ReqExecOrderAction, CThostFtdcInputExecOrderActionField, G12, ORDER, RSP, OnRspExecOrderAction, CThostFtdcInputExecOrderActionField, CB, ALL) \
  X(33, ForQuoteInsert, TD, ReqForQuoteInsert, ReqForQuoteInsert, CThostFtdcPlaceholderField, G12, ORDER, RSP, OnRspForQuoteInsert, CThostFtdcPlaceholderField, CB, ALL) \
  X(34, QuoteInsert, TD, ReqQuoteInsert, ReqQuoteInsert, CThostFtdcPlaceholderField, G12, ORDER, RSP, OnRspQuoteInsert, CThostFtdcPlaceholderField, CB, ALL) \
  X(35, QuoteAction, TD, ReqQuoteAction, ReqQuoteAction, CThostFtdcPlaceholderField, G12, ORDER, RSP, OnRspQuoteAction, CThostFtdcPlaceholderField, CB, ALL) \
  X(36, BatchOrderAction, TD, ReqBatchOrderAction, ReqBatchOrderAction, CThostFtdcPlaceholderField, G12, ORDER, RSP, OnRspBatchOrderAction, CThostFtdcPlaceholderField, CB, ALL) \
  X(37, OptionSelfCloseInsert, TD, ReqOptionSelfCloseInsert, ReqOptionSelfCloseInsert, CThostFtdcPlaceholderField, G12, ORDER, RSP, OnRspOptionSelfCloseInsert, CThostFtdcPlaceholderField, CB, ALL) \
  X(38, OptionSelfCloseAction, TD, ReqOptionSelfCloseAction, ReqOptionSelfCloseAction, CThostFtdcPlaceholderField, G12, ORDER, RSP, OnRspOptionSelfCloseAction, CThostFtdcPlaceholderField, CB, ALL) \
  X(39, CombActionInsert, TD, ReqCombActionInsert, ReqCombActionInsert, CThostFtdcPlaceholderField, G12, ORDER, RSP, OnRspCombActionInsert, CThostFtdcPlaceholderField, CB, ALL) \
  X(40, QryOrder, TD, ReqQryOrder, ReqQryOrder, CThostFtdcQryOrderField, G12, QUERY, RSP, OnRspQryOrder, CThostFtdcOrderField, CB, ALL) \
  X(41, QryTrade, TD, ReqQryTrade, ReqQryTrade, CThostFtdcQryTradeField, G12, QUERY, RSP, OnRspQryTrade, CThostFtdcTradeField, CB, ALL) \
  X(42, QryInvestorPosition, TD, ReqQryInvestorPosition, ReqQryInvestorPosition, CThostFtdcQryInvestorPositionField, G12, QUERY, RSP, OnRspQryInvestorPosition, CThostFtdcInvestorPositionField, CB, ALL) \
  X(43, QryTradingAccount, TD, ReqQryTradingAccount, ReqQryTradingAccount, CThostFtdcQryTradingAccountField, G12, QUERY, RSP, OnRspQryTradingAccount, CThostFtdcTradingAccountField, CB, ALL) \
  X(44, QryInvestor, TD, ReqQryInvestor, ReqQryInvestor, CThostFtdcQryInvestorField, G12, QUERY, RSP, OnRspQryInvestor, CThostFtdcInvestorField, CB, ALL) \
  X(45, QryTradingCode, TD, ReqQryTradingCode, ReqQryTradingCode, CThostFtdcQryTradingCodeField, G12, QUERY, RSP, OnRspQryTradingCode, CThostFtdcTradingCodeField, CB, ALL) \
  X(46, QryInstrumentMarginRate, TD, ReqQryInstrumentMarginRate, ReqQryInstrumentMarginRate, CThostFtdcQryInstrumentMarginRateField, G12, QUERY, RSP, OnRspQryInstrumentMarginRate, CThostFtdcInstrumentMarginRateField, CB, ALL) \
  X(47, QryInstrumentCommissionRate, TD, ReqQryInstrumentCommissionRate, ReqQryInstrumentCommissionRate, CThostFtdcQryInstrumentCommissionRateField, G12, QUERY, RSP, OnRspQryInstrumentCommissionRate, CThostFtdcInstrumentCommissionRateField, CB, ALL) \
  X(48, QryExchange, TD, ReqQryExchange, ReqQryExchange, CThostFtdcQryExchangeField, G12, QUERY, RSP, OnRspQryExchange, CThostFtdcExchangeField, CB, ALL) \
  X(49, QryProduct, TD, ReqQryProduct, ReqQryProduct, CThostFtdcQryProductField, G12, QUERY, RSP, OnRspQryProduct, CThostFtdcProductField, CB, ALL) \
  X(50, QryInstrument, TD, ReqQryInstrument, ReqQryInstrument, CThostFtdcQryInstrumentField, G12, QUERY, RSP, OnRspQryInstrument, CThostFtdcInstrumentField, CB, ALL) \
  X(51, QryDepthMarketData, TD, ReqQryDepthMarketData, ReqQryDepthMarketData, CThostFtdcQryDepthMarketDataField, G12, QUERY, RSP, OnRspQryDepthMarketData, CThostFtdcDepthMarketDataField, CB, ALL) \
  X(52, QrySettlementInfo, TD, ReqQrySettlementInfo, ReqQrySettlementInfo, CThostFtdcQrySettlementInfoField, G12, QUERY, RSP, OnRspQrySettlementInfo, CThostFtdcSettlementInfoField, CB, ALL) \
  X(53, QryTransferBank, TD, ReqQryTransferBank, ReqQryTransferBank, CThostFtdcQryTransferBankField, G12, QUERY, RSP, OnRspQryTransferBank, CThostFtdcTransferBankField, CB, ALL) \
  X(54, QryInvestorPositionDetail, TD, ReqQryInvestorPositionDetail, ReqQryInvestorPositionDetail, CThostFtdcQryInvestorPositionDetailField, G12, QUERY, RSP, OnRspQryInvestorPositionDetail, CThostFtdcInvestorPositionDetailField, CB, ALL) \
  X(55, QryNotice, TD, ReqQryNotice, ReqQryNotice, CThostFtdcQryNoticeField, G12, QUERY, RSP, OnRspQryNotice, CThostFtdcNoticeField, CB, ALL) \
  X(56, QrySettlementInfoConfirm, TD, ReqQrySettlementInfoConfirm, ReqQrySettlementInfoConfirm, CThostFtdcQrySettlementInfoConfirmField, G12, QUERY, RSP, OnRspQrySettlementInfoConfirm, CThostFtdcSettlementInfoConfirmField, CB, ALL) \
  X(57, QryInvestorPositionCombineDetail, TD, ReqQryInvestorPositionCombineDetail, ReqQryInvestorPositionCombineDetail, CThostFtdcPlaceholderField, G12, QUERY, RSP, OnRspQryInvestorPositionCombineDetail, CThostFtdcPlaceholderField, CB, ALL) \
  X(58, QryCFMMCTradingAccountKey, TD, ReqQryCFMMCTradingAccountKey, ReqQryCFMMCTradingAccountKey, CThostFtdcQryCFMMCTradingAccountKeyField, G12, QUERY, RSP, OnRspQryCFMMCTradingAccountKey, CThostFtdcCFMMCTradingAccountKeyField, CB, ALL) \
  X(59, QryEWarrantOffset, TD, ReqQryEWarrantOffset, ReqQryEWarrantOffset, CThostFtdcPlaceholderField, G12, QUERY, RSP, OnRspQryEWarrantOffset, CThostFtdcPlaceholderField, CB, ALL) \
  X(60, QryInvestorProductGroupMargin, TD, ReqQryInvestorProductGroupMargin, ReqQryInvestorProductGroupMargin, CThostFtdcPlaceholderField, G12, QUERY, RSP, OnRspQryInvestorProductGroupMargin, CThostFtdcPlaceholderField, CB, ALL) \
  X(61, QryExchangeMarginRate, TD, ReqQryExchangeMarginRate, ReqQryExchangeMarginRate, CThostFtdcPlaceholderField, G12, QUERY, RSP, OnRspQryExchangeMarginRate, CThostFtdcPlaceholderField, CB, ALL) \
  X(62, QryExchangeMarginRateAdjust, TD, ReqQryExchangeMarginRateAdjust, ReqQryExchangeMarginRateAdjust, CThostFtdcPlaceholderField, G12, QUERY, RSP, OnRspQryExchangeMarginRateAdjust, CThostFtdcPlaceholderField, CB, ALL) \
  X(63, QryExchangeRate, TD, ReqQryExchangeRate, ReqQryExchangeRate, CThostFtdcPlaceholderField, G12, QUERY, RSP, OnRspQryExchangeRate, CThostFtdcPlaceholderField, CB, ALL) \
  X(64, QrySecAgentACIDMap, TD, ReqQrySecAgentACIDMap, ReqQrySecAgentACIDMap, CThostFtdcPlaceholderField, G12, QUERY, RSP, OnRspQrySecAgentACIDMap, CThostFtdcPlaceholderField, CB, ALL) \
  X(65, QryProductExchRate, TD, ReqQryProductExchRate, ReqQryProductExchRate, CThostFtdcPlaceholderField, G12, ORDER, RSP, OnRspQryProductExchRate, CThostFtdcPlaceholderField, CB, ALL) \
  X(66, QryProductGroup, TD, ReqQryProductGroup, ReqQryProductGroup, CThostFtdcPlaceholderField, G12, QUERY, RSP, OnRspQryProductGroup, CThostFtdcPlaceholderField, CB, ALL) \
  X(67, QryMMInstrumentCommissionRate, TD, ReqQryMMInstrumentCommissionRate, ReqQryMMInstrumentCommissionRate, CThostFtdcPlaceholderField, G12, ORDER, RSP, OnRspQryMMInstrumentCommissionRate, CThostFtdcPlaceholderField, CB, NOALL) \
  X(68, QryMMOptionInstrCommRate, TD, ReqQryMMOptionInstrCommRate, ReqQryMMOptionInstrCommRate, CThostFtdcPlaceholderField, G12, ORDER, RSP, OnRspQryMMOptionInstrCommRate, CThostFtdcPlaceholderField, CB, NOALL) \
  X(69, QryInstrumentOrderCommRate, TD, ReqQryInstrumentOrderCommRate, ReqQryInstrumentOrderCommRate, CThostFtdcPlaceholderField, G12, ORDER, RSP, OnRspQryInstrumentOrderCommRate, CThostFtdcPlaceholderField, CB, NOALL) \
  X(70, QrySecAgentTradingAccount, TD, ReqQrySecAgentTradingAccount, ReqQrySecAgentTradingAccount, CThostFtdcQryTradingAccountField, G13, ORDER, RSP, OnRspQrySecAgentTradingAccount, CThostFtdcTradingAccountField, CB, ALL) \
  X(71, QrySecAgentCheckMode, TD, ReqQrySecAgentCheckMode, ReqQrySecAgentCheckMode, CThostFtdcPlaceholderField, G13, ORDER, RSP, OnRspQrySecAgentCheckMode, CThostFtdcPlaceholderField, CB, ALL) \
  X(72, QryOptionInstrTradeCost, TD, ReqQryOptionInstrTradeCost, ReqQryOptionInstrTradeCost, CThostFtdcPlaceholderField, G13, QUERY, RSP, OnRspQryOptionInstrTradeCost, CThostFtdcOptionInstrTradeCostField, CB, ALL) \
  X(73, QryOptionInstrCommRate, TD, ReqQryOptionInstrCommRate, ReqQryOptionInstrCommRate, CThostFtdcPlaceholderField, G14, QUERY, RSP, OnRspQryOptionInstrCommRate, CThostFtdcPlaceholderField, CB, ALL) \
  X(74, QryExecOrder, TD, ReqQryExecOrder, ReqQryExecOrder, CThostFtdcQryExecOrderField, G14, QUERY, RSP, OnRspQryExecOrder, CThostFtdcExecOrderField, CB, ALL) \
  X(75, QryForQuote, TD, ReqQryForQuote, ReqQryForQuote, CThostFtdcPlaceholderField, G14, QUERY, RSP, OnRspQryForQuote, CThostFtdcPlaceholderField, CB, ALL) \
  X(76, QryQuote, TD, ReqQryQuote, ReqQryQuote, CThostFtdcPlaceholderField, G14, QUERY, RSP, OnRspQryQuote, CThostFtdcPlaceholderField, CB, ALL) \
  X(77, QryOptionSelfClose, TD, ReqQryOptionSelfClose, ReqQryOptionSelfClose, CThostFtdcPlaceholderField, G14, QUERY, RSP, OnRspQryOptionSelfClose, CThostFtdcPlaceholderField, CB, ALL) \
  X(78, QryInvestUnit, TD, ReqQryInvestUnit, ReqQryInvestUnit, CThostFtdcPlaceholderField, G14, QUERY, RSP, OnRspQryInvestUnit, CThostFtdcPlaceholderField, CB, ALL) \
  X(79, QryCombInstrumentGuard, TD, ReqQryCombInstrumentGuard, ReqQryCombInstrumentGuard, CThostFtdcPlaceholderField, G14, QUERY, RSP, OnRspQryCombInstrumentGuard, CThostFtdcPlaceholderField, CB, ALL) \
  X(80, QryCombAction, TD, ReqQryCombAction, ReqQryCombAction, CThostFtdcPlaceholderField, G14, QUERY, RSP, OnRspQryCombAction, CThostFtdcPlaceholderField, CB, ALL) \
  X(81, QryTransferSerial, TD, ReqQryTransferSerial, ReqQryTransferSerial, CThostFtdcQryTransferSerialField, G14, QUERY, RSP, OnRspQryTransferSerial, CThostFtdcTransferSerialField, CB, ALL) \
  X(82, QryAccountregister, TD, ReqQryAccountregister, ReqQryAccountregister, CThostFtdcQryAccountregisterField, G14, QUERY, RSP, OnRspQryAccountregister, CThostFtdcAccountregisterField, CB, ALL) \
  X(83, TdRspError, NONE, _, _, void, GN, NOLIST, RSPERR, OnTdRspError, void, CB, NOALL) \
  X(84, RtnOrder, NONE, _, _, void, GN, NOLIST, RTN, OnRtnOrder, CThostFtdcOrderField, CB, ALL) \
  X(85, RtnTrade, NONE, _, _, void, GN, NOLIST, RTN, OnRtnTrade, CThostFtdcTradeField, CB, ALL) \
  X(86, ErrRtnOrderInsert, NONE, _, _, void, GN, NOLIST, ERR, OnErrRtnOrderInsert, CThostFtdcInputOrderField, CB, ALL) \
  X(87, ErrRtnOrderAction, NONE, _, _, void, GN, NOLIST, ERR, OnErrRtnOrderAction, CThostFtdcInputOrderActionField, CB, ALL) \
  X(88, RtnInstrumentStatus, NONE, _, _, void, GN, NOLIST, RTN, OnRtnInstrumentStatus, CThostFtdcInstrumentStatusField, CB, ALL) \
  X(89, RtnBulletin, NONE, _, _, void, GN, NOLIST, RTN, OnRtnBulletin, CThostFtdcBulletinField, CB, NOALL) \
  X(90, RtnTradingNotice, NONE, _, _, void, GN, NOLIST, RTN, OnRtnTradingNotice, CThostFtdcTradingNoticeField, CB, ALL) \
  X(91, RtnErrorConditionalOrder, NONE, _, _, void, GN, NOLIST, RTN, OnRtnErrorConditionalOrder, CThostFtdcErrorConditionalOrderField, CB, ALL) \
  X(92, RtnExecOrder, NONE, _, _, void, GN, NOLIST, RTN, OnRtnExecOrder, CThostFtdcExecOrderField, CB, ALL) \
  X(93, ErrRtnExecOrderInsert, NONE, _, _, void, GN, NOLIST, ERR, OnErrRtnExecOrderInsert, CThostFtdcInputExecOrderField, CB, ALL) \
  X(94, ErrRtnExecOrderAction, NONE, _, _, void, GN, NOLIST, ERR, OnErrRtnExecOrderAction, CThostFtdcInputExecOrderActionField, CB, ALL) \
  X(95, ErrRtnForQuoteInsert, NONE, _, _, void, GN, NOLIST, ERR, OnErrRtnForQuoteInsert, CThostFtdcPlaceholderField, CB, ALL) \
  X(96, RtnQuote, NONE, _, _, void, GN, NOLIST, RTN, OnRtnQuote, CThostFtdcPlaceholderField, CB, ALL) \
  X(97, ErrRtnQuoteInsert, NONE, _, _, void, GN, NOLIST, ERR, OnErrRtnQuoteInsert, CThostFtdcPlaceholderField, CB, ALL) \
  X(98, ErrRtnQuoteAction, NONE, _, _, void, GN, NOLIST, ERR, OnErrRtnQuoteAction, CThostFtdcPlaceholderField, CB, ALL) \
  X(99, TdRtnForQuoteRsp, NONE, _, _, void, GN, NOLIST, RTN, OnTdRtnForQuoteRsp, CThostFtdcForQuoteRspField, CB, ALL) \
  X(100, RtnCFMMCTradingAccountToken, NONE, _, _, void, GN, NOLIST, RTN, OnRtnCFMMCTradingAccountToken, CThostFtdcCFMMCTradingAccountTokenField, CB, ALL) \
  X(101, ErrRtnBatchOrderAction, NONE, _, _, void, GN, NOLIST, ERR, OnErrRtnBatchOrderAction, CThostFtdcPlaceholderField, CB, ALL) \
  X(102, RtnOptionSelfClose, NONE, _, _, void, GN, NOLIST, RTN, OnRtnOptionSelfClose, CThostFtdcPlaceholderField, CB, ALL) \
  X(103, ErrRtnOptionSelfCloseInsert, NONE, _, _, void, GN, NOLIST, ERR, OnErrRtnOptionSelfCloseInsert, CThostFtdcPlaceholderField, CB, ALL) \
  X(104, ErrRtnOptionSelfCloseAction, NONE, _, _, void, GN, NOLIST, ERR, OnErrRtnOptionSelfCloseAction, CThostFtdcPlaceholderField, CB, ALL) \
  X(105, RtnCombAction, NONE, _, _, void, GN, NOLIST, RTN, OnRtnCombAction, CThostFtdcPlaceholderField, CB, ALL) \
  X(106, ErrRtnCombActionInsert, NONE, _, _, void, GN, NOLIST, ERR, OnErrRtnCombActionInsert, CThostFtdcPlaceholderField, CB, ALL) \
  X(107, QryContractBank, TD, ReqQryContractBank, ReqQryContractBank, CThostFtdcPlaceholderField, G14, QUERY, RSP, OnRspQryContractBank, CThostFtdcPlaceholderField, CB, ALL) \
  X(108, QryParkedOrder, TD, ReqQryParkedOrder, ReqQryParkedOrder, CThostFtdcQryParkedOrderField, G14, QUERY, RSP, OnRspQryParkedOrder, CThostFtdcParkedOrderField, CB, ALL) \
  X(109, QryParkedOrderAction, TD, ReqQryParkedOrderAction, ReqQryParkedOrderAction, CThostFtdcQryParkedOrderActionField, G14, QUERY, RSP, OnRspQryParkedOrderAction, CThostFtdcParkedOrderActionField, CB, ALL) \
  X(110, QryTradingNotice, TD, ReqQryTradingNotice, ReqQryTradingNotice, CThostFtdcQryTradingNoticeField, G14, QUERY, RSP, OnRspQryTradingNotice, CThostFtdcTradingNoticeField, CB, ALL) \
  X(111, QryBrokerTradingParams, TD, ReqQryBrokerTradingParams, ReqQryBrokerTradingParams, CThostFtdcPlaceholderField, G14, QUERY, RSP, OnRspQryBrokerTradingParams, CThostFtdcPlaceholderField, CB, ALL) \
  X(112, QryBrokerTradingAlgos, TD, ReqQryBrokerTradingAlgos, ReqQryBrokerTradingAlgos, CThostFtdcPlaceholderField, G14, QUERY, RSP, OnRspQryBrokerTradingAlgos, CThostFtdcPlaceholderField, CB, ALL) \
  X(113, QueryCFMMCTradingAccountToken, TD, ReqQueryCFMMCTradingAccountToken, ReqQueryCFMMCTradingAccountToken, CThostFtdcQueryCFMMCTradingAccountTokenField, G14, QUERY, RSP, OnRspQueryCFMMCTradingAccountToken, CThostFtdcQueryCFMMCTradingAccountTokenField, CB, ALL) \
  X(114, RtnFromBankToFutureByBank, NONE, _, _, void, GN, NOLIST, RTN, OnRtnFromBankToFutureByBank, CThostFtdcRspTransferField, CB, ALL) \
  X(115, RtnFromFutureToBankByBank, NONE, _, _, void, GN, NOLIST, RTN, OnRtnFromFutureToBankByBank, CThostFtdcRspTransferField, CB, ALL) \
  X(116, RtnRepealFromBankToFutureByBank, NONE, _, _, void, GN, NOLIST, RTN, OnRtnRepealFromBankToFutureByBank, CThostFtdcRspRepealField, CB, ALL) \
  X(117, RtnRepealFromFutureToBankByBank, NONE, _, _, void, GN, NOLIST, RTN, OnRtnRepealFromFutureToBankByBank, CThostFtdcRspRepealField, CB, ALL) \
  X(118, RtnFromBankToFutureByFuture, NONE, _, _, void, GN, NOLIST, RTN, OnRtnFromBankToFutureByFuture, CThostFtdcRspTransferField, CB, ALL) \
  X(119, RtnFromFutureToBankByFuture, NONE, _, _, void, GN, NOLIST, RTN, OnRtnFromFutureToBankByFuture, CThostFtdcRspTransferField, CB, ALL) \
  X(120, RtnRepealFromBankToFutureByFutureManual, NONE, _, _, void, GN, NOLIST, RTN, OnRtnRepealFromBankToFutureByFutureManual, CThostFtdcRspRepealField, CB, ALL) \
  X(121, RtnRepealFromFutureToBankByFutureManual, NONE, _, _, void, GN, NOLIST, RTN, OnRtnRepealFromFutureToBankByFutureManual, CThostFtdcRspRepealField, CB, ALL) \
  X(122, RtnQueryBankBalanceByFuture, NONE, _, _, void, GN, NOLIST, RTN, OnRtnQueryBankBalanceByFuture, CThostFtdcQueryBankBalanceField, CB, ALL) \
  X(123, ErrRtnBankToFutureByFuture, NONE, _, _, void, GN, NOLIST, ERR, OnErrRtnBankToFutureByFuture, CThostFtdcReqTransferField, CB, ALL) \
  X(124, ErrRtnFutureToBankByFuture, NONE, _, _, void, GN, NOLIST, ERR, OnErrRtnFutureToBankByFuture, CThostFtdcReqTransferField, CB, ALL) \
  X(125, ErrRtnRepealBankToFutureByFutureManual, NONE, _, _, void, GN, NOLIST, ERR, OnErrRtnRepealBankToFutureByFutureManual, CThostFtdcRspRepealField, CB, ALL) \
  X(126, ErrRtnRepealFutureToBankByFutureManual, NONE, _, _, void, GN, NOLIST, ERR, OnErrRtnRepealFutureToBankByFutureManual, CThostFtdcRspRepealField, CB, ALL) \
  X(127, ErrRtnQueryBankBalanceByFuture, NONE, _, _, void, GN, NOLIST, ERR, OnErrRtnQueryBankBalanceByFuture, CThostFtdcReqQueryAccountField, CB, ALL) \
  X(128, RtnRepealFromBankToFutureByFuture, NONE, _, _, void, GN, NOLIST, RTN, OnRtnRepealFromBankToFutureByFuture, CThostFtdcRspRepealField, CB, ALL) \
  X(129, RtnRepealFromFutureToBankByFuture, NONE, _, _, void, GN, NOLIST, RTN, OnRtnRepealFromFutureToBankByFuture, CThostFtdcRspRepealField, CB, ALL) \
  X(130, FromBankToFutureByFuture, TD, ReqFromBankToFutureByFuture, ReqFromBankToFutureByFuture, CThostFtdcReqTransferField, G14, ORDER, RSP, OnRspFromBankToFutureByFuture, CThostFtdcReqTransferField, CB, ALL) \
  X(131, FromFutureToBankByFuture, TD, ReqFromFutureToBankByFuture, ReqFromFutureToBankByFuture, CThostFtdcReqTransferField, G14, ORDER, RSP, OnRspFromFutureToBankByFuture, CThostFtdcReqTransferField, CB, ALL) \
  X(132, QueryBankAccountMoneyByFuture, TD, ReqQueryBankAccountMoneyByFuture, ReqQueryBankAccountMoneyByFuture, CThostFtdcReqQueryAccountField, G14, QUERY, RSP, OnRspQueryBankAccountMoneyByFuture, CThostFtdcReqQueryAccountField, CB, ALL) \
  X(133, RtnOpenAccountByBank, NONE, _, _, void, GN, NOLIST, RTN, OnRtnOpenAccountByBank, CThostFtdcBankAccountNoticeField, CB, ALL) \
  X(134, RtnCancelAccountByBank, NONE, _, _, void, GN, NOLIST, RTN, OnRtnCancelAccountByBank, CThostFtdcBankAccountNoticeField, CB, ALL) \
  X(135, RtnChangeAccountByBank, NONE, _, _, void, GN, NOLIST, RTN, OnRtnChangeAccountByBank, CThostFtdcBankAccountNoticeField, CB, ALL)
// clang-format on

enum class ThostFtdcFuncCode : std::int32_t {
#define YZCTP_ENUMERATOR(code, Enum, ...) Enum = code,
  YZCTP_FUNC_CODES(YZCTP_ENUMERATOR)
#undef YZCTP_ENUMERATOR
};

// Column tests for the expansions: each yields 1 or 0.
#define YZCTP_IS_REQ_NONE 0
#define YZCTP_IS_REQ_MSG 0
#define YZCTP_IS_REQ_TD 1
#define YZCTP_IS_REQ_MD 1
#define YZCTP_IS_REQ_SYS 1
#define YZCTP_HAS_REQ_NONE 0
#define YZCTP_HAS_REQ_MSG 1
#define YZCTP_HAS_REQ_TD 1
#define YZCTP_HAS_REQ_MD 1
#define YZCTP_HAS_REQ_SYS 1
#define YZCTP_IS_QUERY_ORDER 0
#define YZCTP_IS_QUERY_QUERY 1
#define YZCTP_IS_QUERY_NOLIST 0
#define YZCTP_IS_CB_CB 1
#define YZCTP_IS_CB_OWN 0
#define YZCTP_IS_CB_NOCB 0
#define YZCTP_DISPATCHED_CB 1
#define YZCTP_DISPATCHED_OWN 1
#define YZCTP_DISPATCHED_NOCB 0
#define YZCTP_HAS_DATA_MSG 1
#define YZCTP_HAS_DATA_RSP 1
#define YZCTP_HAS_DATA_RTN 1
#define YZCTP_HAS_DATA_ERR 1
#define YZCTP_HAS_DATA_RSPERR 0
#define YZCTP_HAS_DATA_CONN 0
#define YZCTP_HAS_DATA_DISC 0
#define YZCTP_HAS_DATA_HB 0
#define YZCTP_HAS_DATA_NONE 0
#define YZCTP_IS_ALL_ALL 1
#define YZCTP_IS_ALL_SHARED 1
#define YZCTP_IS_ALL_NOALL 0

// Emits its argument only for codes that carry a request or callback structure.
#define YZCTP_WHEN_REQ_NONE(x)
#define YZCTP_WHEN_REQ_MSG(x) x
#define YZCTP_WHEN_REQ_TD(x) x
#define YZCTP_WHEN_REQ_MD(x) x
#define YZCTP_WHEN_REQ_SYS(x) x
#define YZCTP_WHEN_DATA_MSG(x) x
#define YZCTP_WHEN_DATA_RSP(x) x
#define YZCTP_WHEN_DATA_RTN(x) x
#define YZCTP_WHEN_DATA_ERR(x) x
#define YZCTP_WHEN_DATA_RSPERR(x)
#define YZCTP_WHEN_DATA_CONN(x)
#define YZCTP_WHEN_DATA_DISC(x)
#define YZCTP_WHEN_DATA_HB(x)
#define YZCTP_WHEN_DATA_NONE(x)

namespace yz::ctp {

inline constexpr int kFuncCodeCount = 136;
// The top bit of a record's code: the record holds no structure.
inline constexpr std::uint32_t kNoStructBit = 0x80000000u;
inline constexpr std::uint32_t kCodeMask = 0x7FFFFFFFu;

template <class T>
struct SizeOf {
  static constexpr std::size_t value = sizeof(T);
};
template <>
struct SizeOf<void> {
  static constexpr std::size_t value = 0;
};

struct FuncCodeInfo {
  const char* name;            // the enumerator
  bool request;                // the wrapper can execute it
  bool copies_request;         // a request record copies its structure
  bool query;                  // waits in the query list
  bool callback;               // the receiver posts it
  bool copies_response;        // a response record copies its structure
  bool collected;              // has a collected handler
  std::size_t request_size;    // the request structure
  std::size_t element_size;    // the callback structure: the collector's element
};

inline constexpr FuncCodeInfo kFuncCodes[kFuncCodeCount] = {
#define YZCTP_INFO(code, Enum, RK, Op, CtpOp, ReqT, Grp, List, Form, H, RspT, Cb, All) \
  {#Enum,                                                                              \
   YZCTP_IS_REQ_##RK != 0,                                                             \
   YZCTP_HAS_REQ_##RK != 0,                                                            \
   YZCTP_IS_QUERY_##List != 0,                                                         \
   YZCTP_IS_CB_##Cb != 0,                                                              \
   YZCTP_DISPATCHED_##Cb != 0 && YZCTP_HAS_DATA_##Form != 0,                           \
   YZCTP_IS_ALL_##All != 0,                                                            \
   SizeOf<ReqT>::value,                                                                \
   YZCTP_HAS_DATA_##Form != 0 ? SizeOf<RspT>::value : 0},
    YZCTP_FUNC_CODES(YZCTP_INFO)
#undef YZCTP_INFO
};

constexpr bool IsValidCode(int code) { return code >= 0 && code < kFuncCodeCount; }
// Request codes: 4, 5, 16 to 82, 107 to 113, 130 to 132.
constexpr bool IsRequestCode(int code) { return IsValidCode(code) && kFuncCodes[code].request; }
// Query codes: 27, 40 to 64, 66, 72 to 82, 107 to 113, 132.
constexpr bool IsQueryCode(int code) { return IsValidCode(code) && kFuncCodes[code].query; }
// Callback codes: 1 to 16, 18 to 20, 22 to 135.
constexpr bool IsCallbackCode(int code) { return IsValidCode(code) && kFuncCodes[code].callback; }
constexpr bool HasCollectedHandler(int code) {
  return IsValidCode(code) && kFuncCodes[code].collected;
}
// Bytes of the structure a request record of the code copies (0: none).
constexpr std::size_t RequestSize(int code) {
  return IsValidCode(code) && kFuncCodes[code].copies_request ? kFuncCodes[code].request_size : 0;
}
// Bytes of the structure a response record of the code copies (0: none).
constexpr std::size_t ResponseSize(int code) {
  return IsValidCode(code) && kFuncCodes[code].copies_response ? kFuncCodes[code].element_size
                                                                : 0;
}
// The collector's element size: the code's callback structure, 0 without one.
constexpr std::size_t ElementSize(int code) {
  return IsValidCode(code) ? kFuncCodes[code].element_size : 0;
}
constexpr const char* FuncCodeName(int code) {
  return IsValidCode(code) ? kFuncCodes[code].name : "";
}
// Requests whose structure holds a password (or, the authentication's, the
// authentication code): wiped after use.
constexpr bool CarriesPassword(int code) {
  return code == 16 || code == 18 || (code >= 20 && code <= 22) || (code >= 130 && code <= 132);
}
// Callbacks whose structure holds a password: the answers that echo a
// password change, a transfer or a bank-balance query, their error returns,
// the transfer results and the bank's account notices.
constexpr bool AnswerCarriesPassword(int code) {
  return (code >= 20 && code <= 22) || code == 114 || code == 115 || code == 118 || code == 119 ||
         code == 123 || code == 124 || code == 127 || (code >= 130 && code <= 135);
}

constexpr std::size_t MaxOf(bool response) {
  std::size_t m = 0;
  for (const FuncCodeInfo& i : kFuncCodes) {
    const std::size_t s = response ? i.element_size : i.request_size;
    if (s > m) m = s;
  }
  return m;
}
inline constexpr std::size_t kRequestRoom = MaxOf(false);
inline constexpr std::size_t kResponseRoom = MaxOf(true);
static_assert(kRequestRoom == sizeof(CThostFtdcReqTransferField),
              "the bank transfer request is the largest request");
static_assert(kResponseRoom == sizeof(CThostFtdcBankAccountNoticeField),
              "the bank account-change notice is the largest callback structure");
static_assert(kResponseRoom <= 8192, "a collector grows by 8192 bytes, so no element may exceed it");

// Clears a whole structure, a CTP request that held a password once it is queued.
template <class T>
void SecureZeroAll(T& t) noexcept {
  plat::SecureWipe(&t, sizeof t);
}

}  // namespace yz::ctp

// The request area: room for the largest request structure, one member per code.
union CThostFtdcAsyncReqArea {
  unsigned char Bytes[yz::ctp::kRequestRoom];
#define YZCTP_REQ_MEMBER(code, Enum, RK, Op, CtpOp, ReqT, ...) YZCTP_WHEN_REQ_##RK(ReqT Enum;)
  YZCTP_FUNC_CODES(YZCTP_REQ_MEMBER)
#undef YZCTP_REQ_MEMBER
};

// The response area: room for the largest callback structure, one member per code.
union CThostFtdcAsyncRspArea {
  unsigned char Bytes[yz::ctp::kResponseRoom];
#define YZCTP_RSP_MEMBER(code, Enum, RK, Op, CtpOp, ReqT, Grp, List, Form, H, RspT, Cb, All) \
  YZCTP_WHEN_DATA_##Form(RspT Enum;)
  YZCTP_FUNC_CODES(YZCTP_RSP_MEMBER)
#undef YZCTP_RSP_MEMBER
};

// A queued request: a plain value, cleared whole before it is filled, so two
// records built from the same arguments are equal in every byte.
struct CThostFtdcAsyncReq {
  std::uint32_t Code;              // low 31 bits the code; top bit: no structure
  CThostFtdcAsyncReqArea Request;  // the request structure, zero beyond it
  std::int32_t RequestID;
  // Set by the asynchronous user when the record is queued: records of an
  // earlier start are dropped instead of sent.
  std::uint32_t Generation;
  // The 64-bit tick count when it was queued: a request the front keeps
  // refusing is answered with an error once it has waited too long.
  std::uint64_t PostTick;

  CThostFtdcAsyncReq() noexcept { std::memset(static_cast<void*>(this), 0, sizeof *this); }
  // Copies the code's request structure when one is given and the code is 0
  // or a request code; any other code stores no structure.
  CThostFtdcAsyncReq(int code, const void* request, int requestId) noexcept : CThostFtdcAsyncReq() {
    Code = (static_cast<std::uint32_t>(code) & yz::ctp::kCodeMask) |
           (request == nullptr ? yz::ctp::kNoStructBit : 0u);
    const std::size_t size = yz::ctp::RequestSize(code);
    if (request != nullptr && size > 0) std::memcpy(Request.Bytes, request, size);
    RequestID = requestId;
  }
  int GetCode() const noexcept { return static_cast<int>(Code & yz::ctp::kCodeMask); }
  bool HasStruct() const noexcept { return (Code & yz::ctp::kNoStructBit) == 0; }
};

// A queued response: a plain value, cleared whole before it is filled.
struct CThostFtdcAsyncRsp {
  std::uint32_t Code;              // low 31 bits the code; top bit: no structure
  CThostFtdcAsyncRspArea Data;     // the callback structure, zero beyond it
  CThostFtdcRspInfoField RspInfo;  // zero when the callback passed none
  std::int32_t RequestID;          // 0 for returns and events
  bool IsLast;                     // true for returns and events
  std::uint32_t Generation;        // set when queued, as for requests

  CThostFtdcAsyncRsp() noexcept { std::memset(static_cast<void*>(this), 0, sizeof *this); }
  CThostFtdcAsyncRsp(int code, const void* data, const CThostFtdcRspInfoField* info, int requestId,
                     bool isLast) noexcept
      : CThostFtdcAsyncRsp() {
    Code = (static_cast<std::uint32_t>(code) & yz::ctp::kCodeMask) |
           (data == nullptr ? yz::ctp::kNoStructBit : 0u);
    const std::size_t size = yz::ctp::ResponseSize(code);
    if (data != nullptr && size > 0) std::memcpy(Data.Bytes, data, size);
    if (info != nullptr) RspInfo = *info;
    RequestID = requestId;
    IsLast = isLast;
  }
  int GetCode() const noexcept { return static_cast<int>(Code & yz::ctp::kCodeMask); }
  bool HasStruct() const noexcept { return (Code & yz::ctp::kNoStructBit) == 0; }
};

namespace yz::ctp {
// The messages of the front events' response information.
inline constexpr char kFrontDisconnectedText[] = "通信连接断开";
inline constexpr char kHeartBeatWarningText[] = "心跳超时";

// Wipes a request area that holds a password.
inline void ScrubRecord(CThostFtdcAsyncReq& r) noexcept {
  if (CarriesPassword(r.GetCode())) plat::SecureWipe(&r.Request, sizeof r.Request);
}
// Wipes a response area that holds a password.
inline void ScrubRecord(CThostFtdcAsyncRsp& r) noexcept {
  if (AnswerCarriesPassword(r.GetCode())) plat::SecureWipe(&r.Data, sizeof r.Data);
}
}  // namespace yz::ctp
