// YZTradeCOM: the communications library as the trade manager calls it.
//
// 35 plain C functions, cdecl, undecorated on Windows (the caller removes the
// arguments), and nothing else is exported.  Handles, counts and results are
// signed 32-bit integers: 0 or more for success, a negative code (below) for
// failure.  COM_Delete, COM_GetLocalIP and COM_SetSSLSendBufLen return
// nothing; COM_Startup and COM_Cleanup return 1 on success and 0 on failure.
//
// Order of calls: COM_Startup once, COM_InitSSL before the first trade-server
// connect; per account COM_Create, COM_SetCallBack, COM_SetConnectInfo,
// COM_SetServerInfo (for a plug-in session after COM_SetConnectInfo, which
// creates the plug-in instance), optionally the dispatcher and server-list
// queries and COM_SetServerInfo again, then COM_Connect, the connection
// request (function number 0), the other requests; at the end
// COM_DisConnect, COM_StopAllThreadBeforeExit, COM_Delete and COM_Cleanup.
// COM_Cleanup does the teardown: a library unloaded without it only asks
// the receive threads still running to stop and leaves them.
//
// Every export checks its handle first: a handle without the session (or the
// settings of COM_SetConnectInfo, the "tool") it needs gives -25 and changes
// nothing.  The dispatcher queries COM_GetChannel, COM_GetGroup,
// COM_GetTestSpeedAddrList and COM_GetUpdateSrv need only the tool, so they
// keep working for a handle after COM_Delete, until COM_Cleanup.  A null
// block, buffer, pack or text is never read: the export gives -1 (or does
// nothing, for those that return nothing), except where a null argument is
// documented below.  No exception leaves an export.
//
// Who frees what.  Sessions and their settings belong to the library
// (COM_Delete, COM_Cleanup).  Every answer package becomes an answer node
// owned by its session; an answer (all its packages) is freed by
// COM_GetAnsPack, COM_GetAnsBin or COM_GetAnsError, or with its session.
// COM_GetAnsList and COM_GetReqAtt free nothing; node addresses they or the
// callback object receive are valid until the answer is freed.  The callback
// object, packs, blocks and buffers belong to the trade manager; the library
// keeps only the callback object's address (until COM_SetCallBack changes
// it or the session goes), and copies everything else during the call.
//
// Threads.  The exports may be called from any thread, but those of one
// handle not from two threads at once, except that the answer exports and
// COM_Send may be called from inside the callback object's operations.
// Those run on the session's receive thread (trade and gateway servers) or
// on the plug-in's worker thread (plug-in sessions), with no lock of the
// library held; they must not connect, reconnect, disconnect or delete the
// session they are called for.  COM_Cleanup is called when no other export
// is running.
//
// Negative codes:
//   -1  general failure: no memory, a plug-in library that cannot be loaded,
//       a receive thread that does not start, no server of a parallel
//       connect got through, a null argument
//   -7  no server of the wanted kind; a reconnect index outside the list
//   -8  connect failed (TCP, connect exchange, gateway connect, TLS handshake)
//   -9  proxy handshake failed
//   -16 the socket's blocking mode could not be changed
//   -17 send failed: no ConID yet (a request before the connection answer),
//       a failed write, no socket, an invalid package in a plug-in report
//   -18 time-out: COM_SendSync, the plug-in connect wait, the connect exchange
//   -19 COM_InitSSL got no TLS context
//   -22 a trade-server connect got no TLS object
//   -25 unregistered handle
// Plug-in sessions pass the plug-in's own results through; the dispatcher
// queries return their own results; a TLS handshake's negative result is
// passed through.
#pragma once

#include <cstddef>
#include <cstdint>

#include <YZTradePub.h>
#include <yz/comm/ans_list.h>
#include <yz/comm/answer_store.h>
#include <yz/comm/callback.h>
#include <yz/comm/connect_info.h>
#include <yz/comm/proxy_sock.h>
#include <yz/comm/req_att.h>
#include <yz/comm/server_item.h>
#include <yz/platform/export.h>

#ifdef YZTRADECOM_BUILDING
#  define YZCOM_API YZ_DLL_EXPORT
#else
#  define YZCOM_API YZ_DLL_IMPORT
#endif

// The records that cross the interface, little-endian and packed:
//   _tagConnectInfo  1888 bytes, the connect information (fields by offset
//                    in yz/comm/connect_info.h; two ProxyEntry of 591 bytes
//                    at 12 and 603, communication mode at 1300: 2, 3 or 4
//                    make a plug-in session)
//   _tagServerItem   258 bytes, one server (name 0, address 64, port 128,
//                    second port 130, kind 244: 0 dispatcher, 1 trade
//                    server, 2 gateway server, 3 update server; state 246)
//   _tagReqAtt       37 bytes, the attributes of one request
//   _tagAnsNode      45 bytes, one answer package: its _tagReqAtt, the
//                    package length (37) and the package (41; on 64-bit
//                    builds the node's answer position, as no address fits)
//   _tagSSLSettings  1153 bytes, the block of COM_InitSSL
using yz::comm::_tagAnsNode;
using yz::comm::_tagConnectInfo;
using yz::comm::_tagReqAtt;
using yz::comm::_tagServerItem;
using yz::comm::CYZList;
using yz::comm::POSITION;
using yz::pack::hub::CYZPack;

// The trade manager's callback object.  The library calls its first four
// virtual operations, in this slot order, and nothing else of it:
//   OnAnsLast(hCom, position, push kind, node)  the last package of an answer
//   OnAnsPart(hCom, position, push kind, node)  an earlier package
//   OnReqTimeout(hCom, request attributes)      no answer within the session
//                                               time-out / 100 seconds; the
//                                               record is valid during the call
//   OnDisConnect(hCom)                          the connection was lost
// Push kind: 0 an answer, 2 an answer whose request is no longer
// outstanding, else the push kind the server put in the start line.  The
// awaited last answer of COM_SendSync reaches no operation: it is the
// export's result.  On the 32-bit build the operations are member calls
// (thiscall); nothing virtual comes before them (no virtual destructor).
using yz::comm::CComCallBack;

#pragma pack(push, 1)
// The block of COM_InitSSL; its texts and flag go to YZTradeSSL's
// SSL_CTX_initialize unread (the YZTradeSSL stand-in reads them as the CA
// file, the client certificate-and-key file, the key's pass phrase and
// whether to present that certificate).  A text that fills its field without
// a NUL is cut at the field's end.
struct _tagSSLSettings {
  char szText1[512];     // 0
  char szText2[512];     // 512
  char szText3[128];     // 1024
  unsigned char bFlag;   // 1152
};
#pragma pack(pop)

static_assert(sizeof(_tagConnectInfo) == 1888, "_tagConnectInfo is 1888 bytes");
static_assert(sizeof(_tagServerItem) == 258, "_tagServerItem is 258 bytes");
static_assert(sizeof(yz::comm::ProxyEntry) == 591, "ProxyEntry is 591 bytes");
static_assert(sizeof(_tagReqAtt) == 37, "_tagReqAtt is 37 bytes");
static_assert(sizeof(_tagAnsNode) == 45, "_tagAnsNode is 45 bytes");
static_assert(sizeof(_tagSSLSettings) == 1153, "_tagSSLSettings is 1153 bytes");
static_assert(offsetof(_tagSSLSettings, szText2) == 512 && offsetof(_tagSSLSettings, szText3) == 1024 &&
              offsetof(_tagSSLSettings, bFlag) == 1152);

// Row sizes of the dispatcher queries' buffers.
inline constexpr int kComChannelBuffer = 256 * 32;
inline constexpr int kComGroupBuffer = 200 * 17;
inline constexpr int kComTestSpeedBuffer = 100 * 14;
// Entries COM_GetTradeSrv and COM_GetUpdateSrv write at most.
inline constexpr int kComServerRows = 100;
// The size a COM_GetAnsBin buffer must have: each package body of the
// answer is unpacked with 8212 bytes of room, so 8212 times the answer's
// piece count (offset 30 of its _tagReqAtt) always suffices, and no answer
// larger than 1 MiB is copied (it is left in the store instead): a buffer
// of kComAnsBinMax bytes holds every answer the export copies.
inline constexpr int kComAnsBinPerPiece = yz::comm::CAnswerStore::kWorkBuffer;
inline constexpr int kComAnsBinMax = yz::comm::CAnswerStore::kAnsBinLimit;
// The block of function number 0 (the connection request).
inline constexpr int kComConnectRequestSize = 569;

extern "C" {

// Process-wide.
// WSAStartup for Winsock 2.2 (counted); 1 when it succeeded, else 0.
YZCOM_API int YZ_CDECL COM_Startup(void);
// Destroys every session and its settings, then WSACleanup; 1 when that
// succeeded, else 0.
YZCOM_API int YZ_CDECL COM_Cleanup(void);
// While there is no TLS context: SSL_CTX_initialize (the three texts, the
// flag, value) makes it (-19 and nothing else when it gives none); the one
// context is kept until the process ends.  Then, on every call,
// SSL_verify_cert (second text, third text), whose result is returned.
YZCOM_API int YZ_CDECL COM_InitSSL(const _tagSSLSettings* settings, int value);

// Sessions and settings.
// A new session: its handle (1, 2, 3 ..., never reused), or -1.
YZCOM_API int YZ_CDECL COM_Create(void);
YZCOM_API void YZ_CDECL COM_Delete(int hCom);
// 0: the session calls this object from now on (none for null).
YZCOM_API int YZ_CDECL COM_SetCallBack(int hCom, CComCallBack* callback);
// Modes 2, 3 and 4: loads the plug-in the block names and hands it the
// proxy and account packs (the plug-in's result).  Other modes: the settings
// take a copy of the block; 0.  dataFolder (the folder of srl.yz and
// speed.yz) is taken by the first call of a handle only.
YZCOM_API int YZ_CDECL COM_SetConnectInfo(int hCom, const _tagConnectInfo* info, const char* dataFolder);
// Plug-in session: the server pack to the plug-in, its result.  Otherwise
// the table (count entries, copied) replaces the settings' table: 0.
YZCOM_API int YZ_CDECL COM_SetServerInfo(int hCom, const _tagServerItem* items, int count);
// 0: the 1888 bytes copied into out (nothing for a null out).
YZCOM_API int YZ_CDECL COM_GetConnectInfo(int hCom, _tagConnectInfo* out);
// 0: the pack key of the last connection answer set into pack (nothing for
// a null pack).
YZCOM_API int YZ_CDECL COM_SetPackKey(int hCom, CYZPack* pack);
// Records a length above 0; nothing uses it.
YZCOM_API void YZ_CDECL COM_SetSSLSendBufLen(int hCom, int length);
// The trade date of the last connection answer (yyyymmdd) when above 0,
// else today's local date as yyyymmdd.
YZCOM_API int YZ_CDECL COM_GetToday(int hCom);
// 1 connected, else 0.
YZCOM_API int YZ_CDECL COM_GetState(int hCom);
// The local address of the session's connection as text, NUL-terminated
// within length (the buffer is left as it was without a connection).
YZCOM_API void YZ_CDECL COM_GetLocalIP(int hCom, char* buffer, int length);
// which 0: the dispatcher in use; 1: the session's current server, its
// state (offset 246) 1 connected, -1 not; other: the dispatcher, else the
// session's.  258 bytes into out.
YZCOM_API int YZ_CDECL COM_GetCurServer(int hCom, int which, _tagServerItem* out);

// Connecting (on the caller's thread).
// Plug-in session: the plug-in's connect and the wait for its report.
// Otherwise the trade servers of the table, and only when that fails the
// gateway servers, whose result is then returned.
YZCOM_API int YZ_CDECL COM_Connect(int hCom);
YZCOM_API int YZ_CDECL COM_ConnectTradeSrv(int hCom);
YZCOM_API int YZ_CDECL COM_ConnectGateway(int hCom);
// The dispatcher's server query; 1 is written into *udpFailed when its UDP
// form failed and the TCP form was used.
YZCOM_API int YZ_CDECL COM_ConnectPoise(int hCom, int* udpFailed);
YZCOM_API int YZ_CDECL COM_ReConnect(int hCom);
// 0.  The receive thread keeps running idle until the next connect or
// COM_StopAllThreadBeforeExit.
YZCOM_API int YZ_CDECL COM_DisConnect(int hCom);
// 0: the receive thread is stopped (up to 5000 ms).
YZCOM_API int YZ_CDECL COM_StopAllThreadBeforeExit(int hCom);

// Requests and answers.  pack is a CYZPack*, except for function number 0,
// where it is the address of the 569-byte connection request.
// The request number (1 to 50000).
YZCOM_API int YZ_CDECL COM_Send(int hCom, int account, int param1, int param2, int funcId, void* pack);
// The answer position of the last answer, or -18 after the session time-out
// (its answer then comes to OnAnsLast); param1 and param2 are not recorded.
YZCOM_API int YZ_CDECL COM_SendSync(int hCom, int account, int param1, int param2, int funcId, void* pack);
// 0: the pack is cleared and gets the records of every package of the
// answer at pos, in order; the answer is freed.
YZCOM_API int YZ_CDECL COM_GetAnsPack(int hCom, POSITION pos, CYZPack* pack);
// 0: the answer's package bodies, the one at pos first, then back to its
// first, into buffer (see kComAnsBinMax for its size; null: nothing is
// copied); the answer is freed.
YZCOM_API int YZ_CDECL COM_GetAnsBin(int hCom, POSITION pos, char* buffer);
// 0: the answer's text, at most size - 1 characters and a NUL, into buffer;
// the answer is freed.
YZCOM_API int YZ_CDECL COM_GetAnsError(int hCom, POSITION pos, char* buffer, int size);
// 0: the addresses of the answer's nodes are added to list in order of
// arrival; nothing is freed.
YZCOM_API int YZ_CDECL COM_GetAnsList(int hCom, POSITION pos, CYZList<_tagAnsNode*>* list);
// 0: the node's 37-byte _tagReqAtt into out (zeros for a position without
// node).
YZCOM_API int YZ_CDECL COM_GetReqAtt(int hCom, POSITION pos, _tagReqAtt* out);
// The position of a new local error answer carrying errCode and text (to
// its NUL, at most 255 characters; null is an empty text; length is not
// used), 0 when no memory.  No callback is made.
YZCOM_API int YZ_CDECL COM_SetAnsError(int hCom, int account, int param1, int param2, int funcId, int reqNum,
                                       int errCode, const char* text, int length);

// Dispatcher and server lists.  The row queries return the query's result
// (rows found), -1 for a null buffer, -7 without a dispatcher entry; on a
// result of 0 or less the whole buffer is cleared.
YZCOM_API int YZ_CDECL COM_GetChannel(int hCom, unsigned char* rows);            // kComChannelBuffer
YZCOM_API int YZ_CDECL COM_GetGroup(int hCom, unsigned char* rows);              // kComGroupBuffer
YZCOM_API int YZ_CDECL COM_GetTestSpeedAddrList(int hCom, unsigned char* rows);  // kComTestSpeedBuffer
// The number of entries (at most kComServerRows), copied into out when it
// is not null.
YZCOM_API int YZ_CDECL COM_GetTradeSrv(int hCom, _tagServerItem* out);
YZCOM_API int YZ_CDECL COM_GetUpdateSrv(int hCom, _tagServerItem* out);

}  // extern "C"
