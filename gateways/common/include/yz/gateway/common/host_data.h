// What a plug-in reads from the host's bytes: the serialised packs of
// COM_SetData and COM_Send, and the server rows of the server pack.
#pragma once

#include <yz/pack/package_gw.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace yz::gateway {

// Where a shared piece writes its log lines; null writes none.
using LogSink = void (*)(const char* text);

// Decodes a serialised pack, one or more packages back to back, into pack:
// the first package loads it, every later one is appended (and its copy
// wiped, as it may hold a password).  Error packages are passed over.  The
// host request number of the first package goes to reqNum when given.
// Returns the number of packages read; -1 when data is null or empty, or
// when bytes are left that are no whole package (garbage, a cut package):
// pack then holds the packages before them.
int DecodePack(const char* data, int len, yz::pack::gw::CPackage& pack, int* reqNum = nullptr);

struct ServerRow {
  char Name[64];
  char Address[64];
  std::uint16_t Port;
  std::int32_t ConnType;
};

struct ServerRowRule {
  // Skip a row whose address holds ';', a blank or a control byte: such a
  // text would name another front, or several, once put into an address.
  bool check_address = true;
  // Read CTPConnType into ConnType (0 otherwise).
  bool read_conn_type = false;
};

// Replaces rows with the server pack's records in record order.  A row with
// a port outside 1-65535 (a 16-bit cut would name another front), or one the
// rule refuses, is skipped and logged as "[who::SetData]...".  Returns the
// number of rows kept.
std::size_t ReadServerRows(yz::pack::gw::CPackage& pack, std::vector<ServerRow>& rows,
                           const ServerRowRule& rule, const char* who, LogSink log);

// COM_GetData of the server pack: the rows as a pack (ServerName, ServerIP,
// ServerPort, and CTPConnType when withConnType) serialised into buf; the
// length; with a null buf only the length; -1 for a buffer too short.
int WriteServerRows(const std::vector<ServerRow>& rows, bool withConnType, char* buf, int len);

// Whether an address text is one host: not empty, no ';', blank or control
// byte.
bool IsPlainServerAddress(const char* address);

// Whether a host text may become a folder name: letters, digits, '_' and '-'
// only (digits only when digitsOnly), so no text can climb out of the
// plug-in folder or name a device.  The empty text is plain.
bool IsPlainName(const char* s, bool digitsOnly = false);

}  // namespace yz::gateway
