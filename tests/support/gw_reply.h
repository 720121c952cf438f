// The decoded view of a reply as a plug-in hands it to the host: the first
// package's numbers, the error text of an error package, and the records
// of the others.
#pragma once

#include <yz/pack/frame.h>
#include <yz/pack/package_gw.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "yz/platform/thread.h"

namespace yz::test {

struct Report {
  int handle = 0;
  int kind = 0;
  std::uint32_t thread = 0;
  std::string bytes;
  int func = -1, req = -1, err = 0;
  std::string msg;
  std::vector<std::map<std::string, std::string>> records;
  // Each record as "key=value;" in the pack's field order.
  std::vector<std::string> ordered;
};

inline Report Decode(int handle, int kind, const char* data, int len) {
  Report r;
  r.handle = handle;
  r.kind = kind;
  r.thread = yz::plat::current_thread_id();
  if (data == nullptr || len <= 0) return r;
  r.bytes.assign(data, static_cast<std::size_t>(len));
  yz::pack::gw::CPackage pack;
  int offset = 0;
  bool first = true;
  while (offset < len) {
    yz::pack::PackageInfo info{};
    if (yz::pack::gw::GetPackageInfo(data + offset, len - offset, &info) != 1) break;
    if (first) {
      r.func = info.FuncID;
      r.req = info.ReqNum;
      r.err = info.ErrCode;
      first = false;
    }
    if (info.ErrCode < 0) {
      r.msg.assign(data + offset + 16, ::strnlen(data + offset + 16, static_cast<std::size_t>(info.Total - 16)));
    } else {
      yz::pack::gw::CPackage piece;
      yz::pack::gw::UnPackage(data + offset, info.Total, &info, &piece);
      pack.AppendPackage(&piece);
    }
    offset += info.Total;
  }
  for (int i = 0; i < pack.GetRecordCount(); ++i) {
    pack.GotoRecord(i);
    std::map<std::string, std::string> rec;
    std::string text;
    for (int f = 0; f < pack.GetFieldCount(); ++f) {
      char name[64] = {};
      char value[512] = {};
      pack.GetFieldName(f, name, sizeof name);
      pack.GetFieldValueAt(f, value, sizeof value);
      rec[name] = value;
      text.append(name).append("=").append(value).append(";");
    }
    r.records.push_back(rec);
    r.ordered.push_back(text);
  }
  return r;
}

}  // namespace yz::test
