/*
 * Decodes host buffers that may hold several packages back to back, checks server addresses and
 * names, and moves server rows between a package and a vector. DecodePack steps through the buffer
 * frame by frame, using each frame's Total as its length. WriteServerRows and ReadServerRows write
 * and read the same fields: name, address, port, and the connection type when asked.
 */
#include "yz/gateway/common/host_data.h"

#include <yz/gateway/plugin_api.h>
#include <yz/pack/frame.h>
#include <yz/pack/wipe.h>

#include <cstdio>
#include <cstring>

namespace yz::gateway {

namespace gw = yz::pack::gw;

// reqNum comes from the first frame even when that frame is skipped. A frame with a negative
// ErrCode is stepped over and not counted. The first kept frame fills pack, and each later one is
// appended. Returns the kept count, 0 when every frame is skipped, or -1 when any frame is
// malformed, leaving pack partly filled. A Total of 0 or less is rejected because the loop would
// never advance, and one larger than the rest because it would read past len.
int DecodePack(const char* data, int len, gw::CPackage& pack, int* reqNum) {
  if (reqNum != nullptr) *reqNum = 0;
  if (data == nullptr || len <= 0) return -1;
  int offset = 0;
  int packages = 0;
  bool first = true;
  while (offset < len) {
    yz::pack::PackageInfo info{};
    if (gw::GetPackageInfo(data + offset, len - offset, &info) != 1 || info.Total <= 0 ||
        info.Total > len - offset) {
      return -1;
    }
    if (first && reqNum != nullptr) *reqNum = info.ReqNum;
    first = false;
    if (info.ErrCode >= 0) {
      if (packages == 0) {
        if (gw::UnPackage(data + offset, info.Total, &info, &pack) != 1) return -1;
      } else {
        gw::CPackage piece;
        const int r = gw::UnPackage(data + offset, info.Total, &info, &piece);
        if (r == 1) pack.AppendPackage(&piece);
        // The piece goes to WipeIfSecret before the failure return as well, so a half-read piece
        // gets the same treatment.
        yz::pack::WipeIfSecret(piece);
        if (r != 1) return -1;
      }
      ++packages;
    }
    offset += info.Total;
  }
  return packages;
}

// Rejects null, empty, ';', space, control bytes and DEL; bytes of 0x80 and above pass.
bool IsPlainServerAddress(const char* address) {
  if (address == nullptr || address[0] == '\0') return false;
  for (const char* p = address; *p != '\0'; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == ';' || c == ' ' || c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

// s must not be null; an empty string passes. With digitsOnly false, letters, '_' and '-' are also
// allowed.
bool IsPlainName(const char* s, bool digitsOnly) {
  for (; *s != '\0'; ++s) {
    const unsigned char c = static_cast<unsigned char>(*s);
    const bool digit = c >= '0' && c <= '9';
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '-';
    if (!(digit || (!digitsOnly && letter))) return false;
  }
  return true;
}

// A null buf returns the needed length, so callers can size a buffer first. A buffer too small
// returns -1 and copies nothing, and so does a package that yields no bytes.
int WriteServerRows(const std::vector<ServerRow>& rows, bool withConnType, char* buf, int len) {
  gw::CSendPackage pack;
  for (const ServerRow& s : rows) {
    pack.NewRecord();
    pack.SetFieldValue(key::ServerName, s.Name);
    pack.SetFieldValue(key::ServerIP, s.Address);
    pack.SetFieldInt(key::ServerPort, s.Port);
    if (withConnType) pack.SetFieldInt(key::CTPConnType, s.ConnType);
    pack.AddRecord();
  }
  int length = 0;
  const char* bytes = pack.GetPackages(length);
  if (bytes == nullptr || length <= 0) return -1;
  if (buf == nullptr) return length;
  if (len < length) return -1;
  std::memcpy(buf, bytes, static_cast<std::size_t>(length));
  return length;
}

// rows is sized to the record count and compacted in place. kept never exceeds i, so a write never
// lands on a slot not yet filled. A bad port is checked before the address, and each skipped
// record is logged only when log is set.
std::size_t ReadServerRows(gw::CPackage& pack, std::vector<ServerRow>& rows, const ServerRowRule& rule,
                           const char* who, LogSink log) {
  const int n = pack.GetRecordCount();
  rows.assign(static_cast<std::size_t>(n > 0 ? n : 0), ServerRow{});
  std::size_t kept = 0;
  char text[256];
  for (int i = 0; i < n; ++i) {
    pack.GotoRecord(i);
    ServerRow row{};
    pack.GetFieldValue(key::ServerName, row.Name, sizeof row.Name);
    pack.GetFieldValue(key::ServerIP, row.Address, sizeof row.Address);
    const int port = pack.GetFieldInt(key::ServerPort);
    if (rule.read_conn_type) row.ConnType = pack.GetFieldInt(key::CTPConnType);
    if (port < 1 || port > 65535) {
      if (log != nullptr) {
        std::snprintf(text, sizeof text, "[%s::SetData]前置端口无效(%s:%d)，已忽略", who, row.Address, port);
        log(text);
      }
      continue;
    }
    if (rule.check_address && !IsPlainServerAddress(row.Address)) {
      if (log != nullptr) {
        std::snprintf(text, sizeof text, "[%s::SetData]前置地址无效，已忽略(第%d条)", who, i + 1);
        log(text);
      }
      continue;
    }
    // The port check above keeps this narrowing to 16 bits lossless.
    row.Port = static_cast<std::uint16_t>(port);
    rows[kept++] = row;
  }
  rows.resize(kept);
  return kept;
}

}  // namespace yz::gateway
