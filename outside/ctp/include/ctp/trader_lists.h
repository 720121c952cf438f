// The trader interface's requests and callbacks as lists, one entry each, in
// the interface's order.  trader_api.h declares the classes from them; the
// library builds its tables from the same lists.
//
// YZCTP_TRADER_REQUESTS(X): X(code, Name, Struct) for int ReqName(Struct*, int).
// YZCTP_TRADER_CALLBACKS(X): X(code, Form, Name, Struct) for OnName, where
// Form is RSP (Struct*, CThostFtdcRspInfoField*, int nRequestID, bool bIsLast),
// RTN (Struct*) or ERR (Struct*, CThostFtdcRspInfoField*).
// The codes number the requests and the callbacks that answer them alike.
#pragma once

#include "ctp/structs.h"

// Every request of the trader interface, in ascending code order: 16, 18 to 20, 22 to 82, 107 to
// 113 and 130 to 132. The missing codes (17, 21, 83 to 106, 114 to 129) belong to callbacks only.
// Each entry becomes a pure virtual ReqName(Struct*, int) in CThostFtdcTraderApi, so a new entry
// must be implemented by every derived interface. Its struct must pass the size check below, and
// its code should have an RSP entry with the same code in YZCTP_TRADER_CALLBACKS. Nothing here
// checks that codes are unique. Several entries share a struct: both transfers use
// CThostFtdcReqTransferField, and QrySecAgentTradingAccount uses the same struct as
// QryTradingAccount.
#define YZCTP_TRADER_REQUESTS(X)                                                  \
  X(16, Authenticate, CThostFtdcAuthenticateField)                                \
  X(18, UserLogin, CThostFtdcUserLoginField)                                      \
  X(19, UserLogout, CThostFtdcUserLogoutField)                                    \
  X(20, UserPasswordUpdate, CThostFtdcUserPasswordUpdateField)                    \
  X(22, TradingAccountPasswordUpdate, CThostFtdcTradingAccountPasswordUpdateField) \
  X(23, OrderInsert, CThostFtdcInputOrderField)                                   \
  X(24, ParkedOrderInsert, CThostFtdcParkedOrderField)                            \
  X(25, ParkedOrderAction, CThostFtdcParkedOrderActionField)                      \
  X(26, OrderAction, CThostFtdcInputOrderActionField)                             \
  X(27, QueryMaxOrderVolume, CThostFtdcQueryMaxOrderVolumeField)                  \
  X(28, SettlementInfoConfirm, CThostFtdcSettlementInfoConfirmField)              \
  X(29, RemoveParkedOrder, CThostFtdcRemoveParkedOrderField)                      \
  X(30, RemoveParkedOrderAction, CThostFtdcRemoveParkedOrderActionField)          \
  X(31, ExecOrderInsert, CThostFtdcInputExecOrderField)                           \
  X(32, ExecOrderAction, CThostFtdcInputExecOrderActionField)                     \
  X(33, ForQuoteInsert, CThostFtdcPlaceholderField)                               \
  X(34, QuoteInsert, CThostFtdcPlaceholderField)                                  \
  X(35, QuoteAction, CThostFtdcPlaceholderField)                                  \
  X(36, BatchOrderAction, CThostFtdcPlaceholderField)                             \
  X(37, OptionSelfCloseInsert, CThostFtdcPlaceholderField)                        \
  X(38, OptionSelfCloseAction, CThostFtdcPlaceholderField)                        \
  X(39, CombActionInsert, CThostFtdcPlaceholderField)                             \
  X(40, QryOrder, CThostFtdcQryOrderField)                                        \
  X(41, QryTrade, CThostFtdcQryTradeField)                                        \
  X(42, QryInvestorPosition, CThostFtdcQryInvestorPositionField)                  \
  X(43, QryTradingAccount, CThostFtdcQryTradingAccountField)                      \
  X(44, QryInvestor, CThostFtdcQryInvestorField)                                  \
  X(45, QryTradingCode, CThostFtdcQryTradingCodeField)                            \
  X(46, QryInstrumentMarginRate, CThostFtdcQryInstrumentMarginRateField)          \
  X(47, QryInstrumentCommissionRate, CThostFtdcQryInstrumentCommissionRateField)  \
  X(48, QryExchange, CThostFtdcQryExchangeField)                                  \
  X(49, QryProduct, CThostFtdcQryProductField)                                    \
  X(50, QryInstrument, CThostFtdcQryInstrumentField)                              \
  X(51, QryDepthMarketData, CThostFtdcQryDepthMarketDataField)                    \
  X(52, QrySettlementInfo, CThostFtdcQrySettlementInfoField)                      \
  X(53, QryTransferBank, CThostFtdcQryTransferBankField)                          \
  X(54, QryInvestorPositionDetail, CThostFtdcQryInvestorPositionDetailField)      \
  X(55, QryNotice, CThostFtdcQryNoticeField)                                      \
  X(56, QrySettlementInfoConfirm, CThostFtdcQrySettlementInfoConfirmField)        \
  X(57, QryInvestorPositionCombineDetail, CThostFtdcPlaceholderField)             \
  X(58, QryCFMMCTradingAccountKey, CThostFtdcQryCFMMCTradingAccountKeyField)      \
  X(59, QryEWarrantOffset, CThostFtdcPlaceholderField)                            \
  X(60, QryInvestorProductGroupMargin, CThostFtdcPlaceholderField)                \
  X(61, QryExchangeMarginRate, CThostFtdcPlaceholderField)                        \
  X(62, QryExchangeMarginRateAdjust, CThostFtdcPlaceholderField)                  \
  X(63, QryExchangeRate, CThostFtdcPlaceholderField)                              \
  X(64, QrySecAgentACIDMap, CThostFtdcPlaceholderField)                           \
  X(65, QryProductExchRate, CThostFtdcPlaceholderField)                           \
  X(66, QryProductGroup, CThostFtdcPlaceholderField)                              \
  X(67, QryMMInstrumentCommissionRate, CThostFtdcPlaceholderField)                \
  X(68, QryMMOptionInstrCommRate, CThostFtdcPlaceholderField)                     \
  X(69, QryInstrumentOrderCommRate, CThostFtdcPlaceholderField)                   \
  X(70, QrySecAgentTradingAccount, CThostFtdcQryTradingAccountField)              \
  X(71, QrySecAgentCheckMode, CThostFtdcPlaceholderField)                         \
  X(72, QryOptionInstrTradeCost, CThostFtdcPlaceholderField)                      \
  X(73, QryOptionInstrCommRate, CThostFtdcPlaceholderField)                       \
  X(74, QryExecOrder, CThostFtdcQryExecOrderField)                                \
  X(75, QryForQuote, CThostFtdcPlaceholderField)                                  \
  X(76, QryQuote, CThostFtdcPlaceholderField)                                     \
  X(77, QryOptionSelfClose, CThostFtdcPlaceholderField)                           \
  X(78, QryInvestUnit, CThostFtdcPlaceholderField)                                \
  X(79, QryCombInstrumentGuard, CThostFtdcPlaceholderField)                       \
  X(80, QryCombAction, CThostFtdcPlaceholderField)                                \
  X(81, QryTransferSerial, CThostFtdcQryTransferSerialField)                      \
  X(82, QryAccountregister, CThostFtdcQryAccountregisterField)                    \
  X(107, QryContractBank, CThostFtdcPlaceholderField)                             \
  X(108, QryParkedOrder, CThostFtdcQryParkedOrderField)                           \
  X(109, QryParkedOrderAction, CThostFtdcQryParkedOrderActionField)               \
  X(110, QryTradingNotice, CThostFtdcQryTradingNoticeField)                       \
  X(111, QryBrokerTradingParams, CThostFtdcPlaceholderField)                      \
  X(112, QryBrokerTradingAlgos, CThostFtdcPlaceholderField)                       \
  X(113, QueryCFMMCTradingAccountToken, CThostFtdcQueryCFMMCTradingAccountTokenField) \
  X(130, FromBankToFutureByFuture, CThostFtdcReqTransferField)                    \
  X(131, FromFutureToBankByFuture, CThostFtdcReqTransferField)                    \
  X(132, QueryBankAccountMoneyByFuture, CThostFtdcReqQueryAccountField)

// Every callback, in ascending code order. Each request code has exactly one RSP entry with the
// same code: 16 to 82, 107 to 113 and 130 to 132. The RTN and ERR entries in between (84 to 106,
// 114 to 129, 133 to 135) match no request code. An RSP struct may repeat the request's own
// struct, as the inserts and actions do, or differ from it, as with QryOrder answered by
// CThostFtdcOrderField. In CThostFtdcTraderSpi each entry becomes a virtual with an empty body, so
// a new entry leaves existing derived callbacks compiling. The code is the entry's first argument,
// and the form picks the signature: RSP, RTN or ERR. As with requests, every struct here must pass
// the callback size check below.
#define YZCTP_TRADER_CALLBACKS(X)                                                    \
  X(16, RSP, RspAuthenticate, CThostFtdcRspAuthenticateField)                        \
  X(18, RSP, RspUserLogin, CThostFtdcRspUserLoginField)                              \
  X(19, RSP, RspUserLogout, CThostFtdcUserLogoutField)                               \
  X(20, RSP, RspUserPasswordUpdate, CThostFtdcUserPasswordUpdateField)               \
  X(22, RSP, RspTradingAccountPasswordUpdate, CThostFtdcTradingAccountPasswordUpdateField) \
  X(23, RSP, RspOrderInsert, CThostFtdcInputOrderField)                              \
  X(24, RSP, RspParkedOrderInsert, CThostFtdcParkedOrderField)                       \
  X(25, RSP, RspParkedOrderAction, CThostFtdcParkedOrderActionField)                 \
  X(26, RSP, RspOrderAction, CThostFtdcInputOrderActionField)                        \
  X(27, RSP, RspQueryMaxOrderVolume, CThostFtdcQueryMaxOrderVolumeField)             \
  X(28, RSP, RspSettlementInfoConfirm, CThostFtdcSettlementInfoConfirmField)         \
  X(29, RSP, RspRemoveParkedOrder, CThostFtdcRemoveParkedOrderField)                 \
  X(30, RSP, RspRemoveParkedOrderAction, CThostFtdcRemoveParkedOrderActionField)     \
  X(31, RSP, RspExecOrderInsert, CThostFtdcInputExecOrderField)                      \
  X(32, RSP, RspExecOrderAction, CThostFtdcInputExecOrderActionField)                \
  X(33, RSP, RspForQuoteInsert, CThostFtdcPlaceholderField)                          \
  X(34, RSP, RspQuoteInsert, CThostFtdcPlaceholderField)                             \
  X(35, RSP, RspQuoteAction, CThostFtdcPlaceholderField)                             \
  X(36, RSP, RspBatchOrderAction, CThostFtdcPlaceholderField)                        \
  X(37, RSP, RspOptionSelfCloseInsert, CThostFtdcPlaceholderField)                   \
  X(38, RSP, RspOptionSelfCloseAction, CThostFtdcPlaceholderField)                   \
  X(39, RSP, RspCombActionInsert, CThostFtdcPlaceholderField)                        \
  X(40, RSP, RspQryOrder, CThostFtdcOrderField)                                      \
  X(41, RSP, RspQryTrade, CThostFtdcTradeField)                                      \
  X(42, RSP, RspQryInvestorPosition, CThostFtdcInvestorPositionField)                \
  X(43, RSP, RspQryTradingAccount, CThostFtdcTradingAccountField)                    \
  X(44, RSP, RspQryInvestor, CThostFtdcInvestorField)                                \
  X(45, RSP, RspQryTradingCode, CThostFtdcTradingCodeField)                          \
  X(46, RSP, RspQryInstrumentMarginRate, CThostFtdcInstrumentMarginRateField)        \
  X(47, RSP, RspQryInstrumentCommissionRate, CThostFtdcInstrumentCommissionRateField) \
  X(48, RSP, RspQryExchange, CThostFtdcExchangeField)                                \
  X(49, RSP, RspQryProduct, CThostFtdcProductField)                                  \
  X(50, RSP, RspQryInstrument, CThostFtdcInstrumentField)                            \
  X(51, RSP, RspQryDepthMarketData, CThostFtdcDepthMarketDataField)                  \
  X(52, RSP, RspQrySettlementInfo, CThostFtdcSettlementInfoField)                    \
  X(53, RSP, RspQryTransferBank, CThostFtdcTransferBankField)                        \
  X(54, RSP, RspQryInvestorPositionDetail, CThostFtdcInvestorPositionDetailField)    \
  X(55, RSP, RspQryNotice, CThostFtdcNoticeField)                                    \
  X(56, RSP, RspQrySettlementInfoConfirm, CThostFtdcSettlementInfoConfirmField)      \
  X(57, RSP, RspQryInvestorPositionCombineDetail, CThostFtdcPlaceholderField)        \
  X(58, RSP, RspQryCFMMCTradingAccountKey, CThostFtdcCFMMCTradingAccountKeyField)    \
  X(59, RSP, RspQryEWarrantOffset, CThostFtdcPlaceholderField)                       \
  X(60, RSP, RspQryInvestorProductGroupMargin, CThostFtdcPlaceholderField)           \
  X(61, RSP, RspQryExchangeMarginRate, CThostFtdcPlaceholderField)                   \
  X(62, RSP, RspQryExchangeMarginRateAdjust, CThostFtdcPlaceholderField)             \
  X(63, RSP, RspQryExchangeRate, CThostFtdcPlaceholderField)                         \
  X(64, RSP, RspQrySecAgentACIDMap, CThostFtdcPlaceholderField)                      \
  X(65, RSP, RspQryProductExchRate, CThostFtdcPlaceholderField)                      \
  X(66, RSP, RspQryProductGroup, CThostFtdcPlaceholderField)                         \
  X(67, RSP, RspQryMMInstrumentCommissionRate, CThostFtdcPlaceholderField)           \
  X(68, RSP, RspQryMMOptionInstrCommRate, CThostFtdcPlaceholderField)                \
  X(69, RSP, RspQryInstrumentOrderCommRate, CThostFtdcPlaceholderField)              \
  X(70, RSP, RspQrySecAgentTradingAccount, CThostFtdcTradingAccountField)            \
  X(71, RSP, RspQrySecAgentCheckMode, CThostFtdcPlaceholderField)                    \
  X(72, RSP, RspQryOptionInstrTradeCost, CThostFtdcOptionInstrTradeCostField)        \
  X(73, RSP, RspQryOptionInstrCommRate, CThostFtdcPlaceholderField)                  \
  X(74, RSP, RspQryExecOrder, CThostFtdcExecOrderField)                              \
  X(75, RSP, RspQryForQuote, CThostFtdcPlaceholderField)                             \
  X(76, RSP, RspQryQuote, CThostFtdcPlaceholderField)                                \
  X(77, RSP, RspQryOptionSelfClose, CThostFtdcPlaceholderField)                      \
  X(78, RSP, RspQryInvestUnit, CThostFtdcPlaceholderField)                           \
  X(79, RSP, RspQryCombInstrumentGuard, CThostFtdcPlaceholderField)                  \
  X(80, RSP, RspQryCombAction, CThostFtdcPlaceholderField)                           \
  X(81, RSP, RspQryTransferSerial, CThostFtdcTransferSerialField)                    \
  X(82, RSP, RspQryAccountregister, CThostFtdcAccountregisterField)                  \
  X(84, RTN, RtnOrder, CThostFtdcOrderField)                                         \
  X(85, RTN, RtnTrade, CThostFtdcTradeField)                                         \
  X(86, ERR, ErrRtnOrderInsert, CThostFtdcInputOrderField)                           \
  X(87, ERR, ErrRtnOrderAction, CThostFtdcInputOrderActionField)                     \
  X(88, RTN, RtnInstrumentStatus, CThostFtdcInstrumentStatusField)                   \
  X(89, RTN, RtnBulletin, CThostFtdcBulletinField)                                   \
  X(90, RTN, RtnTradingNotice, CThostFtdcTradingNoticeField)                         \
  X(91, RTN, RtnErrorConditionalOrder, CThostFtdcErrorConditionalOrderField)         \
  X(92, RTN, RtnExecOrder, CThostFtdcExecOrderField)                                 \
  X(93, ERR, ErrRtnExecOrderInsert, CThostFtdcInputExecOrderField)                   \
  X(94, ERR, ErrRtnExecOrderAction, CThostFtdcInputExecOrderActionField)             \
  X(95, ERR, ErrRtnForQuoteInsert, CThostFtdcPlaceholderField)                       \
  X(96, RTN, RtnQuote, CThostFtdcPlaceholderField)                                   \
  X(97, ERR, ErrRtnQuoteInsert, CThostFtdcPlaceholderField)                          \
  X(98, ERR, ErrRtnQuoteAction, CThostFtdcPlaceholderField)                          \
  X(99, RTN, RtnForQuoteRsp, CThostFtdcForQuoteRspField)                             \
  X(100, RTN, RtnCFMMCTradingAccountToken, CThostFtdcCFMMCTradingAccountTokenField)  \
  X(101, ERR, ErrRtnBatchOrderAction, CThostFtdcPlaceholderField)                    \
  X(102, RTN, RtnOptionSelfClose, CThostFtdcPlaceholderField)                        \
  X(103, ERR, ErrRtnOptionSelfCloseInsert, CThostFtdcPlaceholderField)               \
  X(104, ERR, ErrRtnOptionSelfCloseAction, CThostFtdcPlaceholderField)               \
  X(105, RTN, RtnCombAction, CThostFtdcPlaceholderField)                             \
  X(106, ERR, ErrRtnCombActionInsert, CThostFtdcPlaceholderField)                    \
  X(107, RSP, RspQryContractBank, CThostFtdcPlaceholderField)                        \
  X(108, RSP, RspQryParkedOrder, CThostFtdcParkedOrderField)                         \
  X(109, RSP, RspQryParkedOrderAction, CThostFtdcParkedOrderActionField)             \
  X(110, RSP, RspQryTradingNotice, CThostFtdcTradingNoticeField)                     \
  X(111, RSP, RspQryBrokerTradingParams, CThostFtdcPlaceholderField)                 \
  X(112, RSP, RspQryBrokerTradingAlgos, CThostFtdcPlaceholderField)                  \
  X(113, RSP, RspQueryCFMMCTradingAccountToken, CThostFtdcQueryCFMMCTradingAccountTokenField) \
  X(114, RTN, RtnFromBankToFutureByBank, CThostFtdcRspTransferField)                 \
  X(115, RTN, RtnFromFutureToBankByBank, CThostFtdcRspTransferField)                 \
  X(116, RTN, RtnRepealFromBankToFutureByBank, CThostFtdcRspRepealField)             \
  X(117, RTN, RtnRepealFromFutureToBankByBank, CThostFtdcRspRepealField)             \
  X(118, RTN, RtnFromBankToFutureByFuture, CThostFtdcRspTransferField)               \
  X(119, RTN, RtnFromFutureToBankByFuture, CThostFtdcRspTransferField)               \
  X(120, RTN, RtnRepealFromBankToFutureByFutureManual, CThostFtdcRspRepealField)     \
  X(121, RTN, RtnRepealFromFutureToBankByFutureManual, CThostFtdcRspRepealField)     \
  X(122, RTN, RtnQueryBankBalanceByFuture, CThostFtdcQueryBankBalanceField)          \
  X(123, ERR, ErrRtnBankToFutureByFuture, CThostFtdcReqTransferField)                \
  X(124, ERR, ErrRtnFutureToBankByFuture, CThostFtdcReqTransferField)                \
  X(125, ERR, ErrRtnRepealBankToFutureByFutureManual, CThostFtdcRspRepealField)      \
  X(126, ERR, ErrRtnRepealFutureToBankByFutureManual, CThostFtdcRspRepealField)      \
  X(127, ERR, ErrRtnQueryBankBalanceByFuture, CThostFtdcReqQueryAccountField)        \
  X(128, RTN, RtnRepealFromBankToFutureByFuture, CThostFtdcRspRepealField)           \
  X(129, RTN, RtnRepealFromFutureToBankByFuture, CThostFtdcRspRepealField)           \
  X(130, RSP, RspFromBankToFutureByFuture, CThostFtdcReqTransferField)               \
  X(131, RSP, RspFromFutureToBankByFuture, CThostFtdcReqTransferField)               \
  X(132, RSP, RspQueryBankAccountMoneyByFuture, CThostFtdcReqQueryAccountField)      \
  X(133, RTN, RtnOpenAccountByBank, CThostFtdcBankAccountNoticeField)                \
  X(134, RTN, RtnCancelAccountByBank, CThostFtdcBankAccountNoticeField)              \
  X(135, RTN, RtnChangeAccountByBank, CThostFtdcBankAccountNoticeField)

// Queued records hold any request in the room of the bank transfer request
// and any callback structure in the room of the bank account-change notice.
namespace yzctp_layout {
// One assertion per request entry. A struct larger than CThostFtdcReqTransferField stops the
// build, and the message names it by stringizing T: "CThostFtdcXxxField must fit a request
// record". The code and the name are taken only so the macro matches the list's three arguments.
// Entries that share a struct, such as the many CThostFtdcPlaceholderField ones, just repeat the
// same true check.
#define YZCTP_FITS_REQUEST(code, name, T) \
  static_assert(sizeof(T) <= sizeof(CThostFtdcReqTransferField), #T " must fit a request record");
// The same check for callbacks, against CThostFtdcBankAccountNoticeField, the room any queued
// callback structure is held in. It takes the list's four arguments and uses only T. For example,
// a new RTN entry whose struct grows past the notice struct fails here rather than overrunning the
// queued record at run time.
#define YZCTP_FITS_CALLBACK(code, form, name, T)                                \
  static_assert(sizeof(T) <= sizeof(CThostFtdcBankAccountNoticeField),           \
                #T " must fit a response record");
YZCTP_TRADER_REQUESTS(YZCTP_FITS_REQUEST)
YZCTP_TRADER_CALLBACKS(YZCTP_FITS_CALLBACK)
static_assert(sizeof(CThostFtdcUserSystemInfoField) <= sizeof(CThostFtdcReqTransferField),
              "terminal information must fit a request record");
#undef YZCTP_FITS_REQUEST
#undef YZCTP_FITS_CALLBACK
}  // namespace yzctp_layout
