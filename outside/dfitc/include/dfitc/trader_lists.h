// The trader interface's requests and callbacks as lists, one entry each in
// the interface's slot order.  trader_api.h declares both classes from them;
// the library builds its dispatch and the tests their recording receiver
// from the same lists, so no callback is declared and left unmapped.
//
// YZDFITC_REQUESTS(X): X(slot, kind, Name, Req) for int ReqName(Req*).
// YZDFITC_CALLBACKS(X): X(slot, kind, Form, Name, T), receiver slots 4-58:
//   RSP2  OnRspName(T*, DFITCSecRspInfo*)
//   RSP3  OnRspName(T*, DFITCSecRspInfo*, bool bIsLast)
//   RTN   OnRtnName(T*)
// A request of kind k is answered by the callback of the same kind.
#pragma once

#include "dfitc/structs.h"

// Each request's kind is its slot plus 2 for slots 3-26 (kinds 5-28) and its slot plus 5 for slots
// 27-51 (kinds 32-56), so kinds 29-31 belong to no request; those numbers are return kinds in
// YZDFITC_CALLBACKS. Several requests share one structure: DFITCSecAccountReq serves seven entries
// and DFITCSecReservedReq ten, so only the kind, not the structure type, tells which call a
// structure belongs to. An entry added here also needs its kind in the library's kind table, or
// kind_map finds no row for it.
#define YZDFITC_REQUESTS(X) \
  X(3, 5, StockLogin, DFITCSecLoginReq) \
  X(4, 6, StockLogout, DFITCSecAccountReq) \
  X(5, 7, StockPassword, DFITCSecPasswordReq) \
  X(6, 8, StockOrder, DFITCSecStockOrderReq) \
  X(7, 9, StockCancel, DFITCSecCancelReq) \
  X(8, 10, StockOrders, DFITCSecStockOrdersReq) \
  X(9, 11, StockTrades, DFITCSecStockTradesReq) \
  X(10, 12, StockTradeRecords, DFITCSecStockOrdersReq) \
  X(11, 13, StockHoldings, DFITCSecStockHoldingsReq) \
  X(12, 14, StockFunds, DFITCSecStockFundsReq) \
  X(13, 15, StockCustomer, DFITCSecAccountReq) \
  X(14, 16, StockShareholders, DFITCSecAccountReq) \
  X(15, 17, StockTransfer, DFITCSecTransferReq) \
  X(16, 18, StockBatchOrder, DFITCSecReservedReq) \
  X(17, 19, StockBatchCancel, DFITCSecReservedReq) \
  X(18, 20, StockMaxVolume, DFITCSecStockMaxVolumeReq) \
  X(19, 21, StockMaxVolume2, DFITCSecStockMaxVolume2Req) \
  X(20, 22, StockFrozenFunds, DFITCSecReservedReq) \
  X(21, 23, StockFrozenStock, DFITCSecReservedReq) \
  X(22, 24, StockTransferDetails, DFITCSecTransferDetailsReq) \
  X(23, 25, StockStockTransfers, DFITCSecReservedReq) \
  X(24, 26, StockSecurity, DFITCSecSecurityReq) \
  X(25, 27, StockSecurity2, DFITCSecReservedReq) \
  X(26, 28, StockTradingTime, DFITCSecReservedReq) \
  X(27, 32, OptLogin, DFITCSecLoginReq) \
  X(28, 33, OptLogout, DFITCSecAccountReq) \
  X(29, 34, OptPassword, DFITCSecPasswordReq) \
  X(30, 35, OptOrder, DFITCSecOptOrderReq) \
  X(31, 36, OptComboOrder, DFITCSecComboOrderReq) \
  X(32, 37, OptComboPositions, DFITCSecAccountReq) \
  X(33, 38, OptLock, DFITCSecLockReq) \
  X(34, 39, OptCancel, DFITCSecCancelReq) \
  X(35, 40, OptOrders, DFITCSecOptOrdersReq) \
  X(36, 41, OptTrades, DFITCSecOptTradesReq) \
  X(37, 42, OptPositions, DFITCSecOptPositionsReq) \
  X(38, 43, OptLockable, DFITCSecSecurityReq) \
  X(39, 44, OptFunds, DFITCSecOptFundsReq) \
  X(40, 45, OptCustomer, DFITCSecAccountReq) \
  X(41, 46, OptShareholders, DFITCSecOptShareholdersReq) \
  X(42, 47, OptMaxVolume, DFITCSecOptMaxVolumeReq) \
  X(43, 48, OptUnderlying, DFITCSecSecurityReq) \
  X(44, 49, OptContracts, DFITCSecContractsReq) \
  X(45, 50, OptExercise, DFITCSecExerciseReq) \
  X(46, 51, OptExerciseDetails, DFITCSecExerciseDetailsReq) \
  X(47, 52, OptTradingDate, DFITCSecAccountReq) \
  X(48, 53, OptReserved53, DFITCSecReservedReq) \
  X(49, 54, OptReserved54, DFITCSecReservedReq) \
  X(50, 55, OptMargin, DFITCSecMarginReq) \
  X(51, 56, OptReserved56, DFITCSecReservedReq)

// The four callbacks declared before this list in DFITCSECTraderSpi take receiver slots 0-3, which
// is why the list starts at slot 4. The RTN entries, kinds 29-31 and 57-59, are returns that no
// request asks for. Entries follow slot order, which for two entries is not kind order: slot 23
// holds kind 25 and slot 24 holds kind 24, so a slot cannot be derived from a kind by a fixed
// step. codes.cpp switches on the kind column for answer_size and answer_has_last, and RSP3 marks
// the entries whose answers end with bIsLast.
#define YZDFITC_CALLBACKS(X) \
  X(4, 5, RSP2, StockLogin, DFITCSecLoginRsp) \
  X(5, 6, RSP2, StockLogout, DFITCSecLogoutRsp) \
  X(6, 7, RSP2, StockPassword, DFITCSecPasswordRsp) \
  X(7, 8, RSP2, StockOrder, DFITCSecStockOrderRsp) \
  X(8, 9, RSP2, StockCancel, DFITCSecCancelRsp) \
  X(9, 10, RSP3, StockOrders, DFITCSecStockOrderRow) \
  X(10, 11, RSP3, StockTrades, DFITCSecStockTradeRow) \
  X(11, 12, RSP3, StockTradeRecords, DFITCSecStockTradeRecord) \
  X(12, 13, RSP3, StockHoldings, DFITCSecStockHolding) \
  X(13, 14, RSP3, StockFunds, DFITCSecStockFunds) \
  X(14, 15, RSP2, StockCustomer, DFITCSecCustomer) \
  X(15, 16, RSP3, StockShareholders, DFITCSecShareholder) \
  X(16, 17, RSP2, StockTransfer, DFITCSecTransferRsp) \
  X(17, 18, RSP2, StockBatchOrder, DFITCSecReserved1064Rsp) \
  X(18, 19, RSP2, StockBatchCancel, DFITCSecReserved32Rsp) \
  X(19, 20, RSP2, StockMaxVolume, DFITCSecMaxVolumeRsp) \
  X(20, 21, RSP2, StockMaxVolume2, DFITCSecMaxVolumeRsp) \
  X(21, 22, RSP3, StockFrozenFunds, DFITCSecReserved1184Rsp) \
  X(22, 23, RSP3, StockFrozenStock, DFITCSecReserved1220Rsp) \
  X(23, 25, RSP3, StockStockTransfers, DFITCSecReserved1192Rsp) \
  X(24, 24, RSP3, StockTransferDetails, DFITCSecTransferDetail) \
  X(25, 26, RSP3, StockSecurity, DFITCSecSecurityRsp) \
  X(26, 27, RSP3, StockSecurity2, DFITCSecSecurity2Rsp) \
  X(27, 28, RSP2, StockTradingTime, DFITCSecReserved48Rsp) \
  X(28, 29, RTN, StockOrder, DFITCSecStockOrderRtn) \
  X(29, 30, RTN, StockTrade, DFITCSecStockTradeRtn) \
  X(30, 31, RTN, StockCancel, DFITCSecStockCancelRtn) \
  X(31, 32, RSP2, OptLogin, DFITCSecLoginRsp) \
  X(32, 33, RSP2, OptLogout, DFITCSecLogoutRsp) \
  X(33, 34, RSP2, OptPassword, DFITCSecPasswordRsp) \
  X(34, 35, RSP2, OptOrder, DFITCSecOptOrderRsp) \
  X(35, 36, RSP2, OptComboOrder, DFITCSecOptOrderRsp) \
  X(36, 37, RSP3, OptComboPositions, DFITCSecComboPosition) \
  X(37, 38, RSP3, OptLock, DFITCSecOptOrderRsp) \
  X(38, 39, RSP2, OptCancel, DFITCSecCancelRsp) \
  X(39, 40, RSP3, OptOrders, DFITCSecOptOrderRow) \
  X(40, 41, RSP3, OptTrades, DFITCSecOptTradeRow) \
  X(41, 42, RSP3, OptPositions, DFITCSecOptPosition) \
  X(42, 43, RSP3, OptLockable, DFITCSecLockableRsp) \
  X(43, 44, RSP2, OptFunds, DFITCSecOptFunds) \
  X(44, 45, RSP2, OptCustomer, DFITCSecOptCustomer) \
  X(45, 46, RSP2, OptShareholders, DFITCSecOptShareholder) \
  X(46, 47, RSP2, OptMaxVolume, DFITCSecMaxVolumeRsp) \
  X(47, 48, RSP3, OptUnderlying, DFITCSecUnderlying) \
  X(48, 49, RSP3, OptContracts, DFITCSecContract) \
  X(49, 50, RSP2, OptExercise, DFITCSecOptOrderRsp) \
  X(50, 51, RSP3, OptExerciseDetails, DFITCSecExerciseDetail) \
  X(51, 52, RSP3, OptTradingDate, DFITCSecTradingDateRsp) \
  X(52, 53, RSP3, OptReserved53, DFITCSecReserved168Rsp) \
  X(53, 54, RSP3, OptReserved54, DFITCSecReserved160Rsp) \
  X(54, 55, RSP3, OptMargin, DFITCSecMarginRsp) \
  X(55, 56, RSP3, OptReserved56, DFITCSecReserved68Rsp) \
  X(56, 57, RTN, OptOrder, DFITCSecOptOrderRtn) \
  X(57, 58, RTN, OptTrade, DFITCSecOptTradeRtn) \
  X(58, 59, RTN, OptCancel, DFITCSecOptCancelRtn)

// Receiver slots 59-91: callbacks no gateway uses, never called.
#define YZDFITC_PLACEHOLDERS(X) \
  X(59) \
  X(60) \
  X(61) \
  X(62) \
  X(63) \
  X(64) \
  X(65) \
  X(66) \
  X(67) \
  X(68) \
  X(69) \
  X(70) \
  X(71) \
  X(72) \
  X(73) \
  X(74) \
  X(75) \
  X(76) \
  X(77) \
  X(78) \
  X(79) \
  X(80) \
  X(81) \
  X(82) \
  X(83) \
  X(84) \
  X(85) \
  X(86) \
  X(87) \
  X(88) \
  X(89) \
  X(90) \
  X(91)
