// A host for the gateway tests of every plug-in: packs built with the
// plug-ins' edition (gw_pack.h), a callback that records every report with a
// copy of its bytes, and the decoded view of a reply.
#pragma once

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <yz/pack/frame.h>
#include <yz/pack/package_gw.h>

#include <functional>

#include "gw_pack.h"
#include "yz/platform/export.h"
#include "yz/platform/thread.h"
#include "yz_test.h"

namespace yz::test {

struct Report {
  int handle = 0;
  int kind = 0;
  std::uint32_t thread = 0;
  std::string bytes;
  int func = -1, req = -1, err = 0;
  std::string msg;
  std::vector<std::map<std::string, std::string>> records;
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
    for (int f = 0; f < pack.GetFieldCount(); ++f) {
      char name[64] = {};
      char value[512] = {};
      pack.GetFieldName(f, name, sizeof name);
      pack.GetFieldValueAt(f, value, sizeof value);
      rec[name] = value;
    }
    r.records.push_back(rec);
  }
  return r;
}

// The recording callback; a hook may run inside it (on the reporting thread).
class HostLog {
 public:
  static HostLog& Get() {
    static HostLog log;
    return log;
  }
  static int YZ_CDECL Callback(int handle, int kind, const char* data, int len) {
    HostLog& h = Get();
    Report r = Decode(handle, kind, data, len);
    std::function<void(const Report&, const char*, int)> hook;
    {
      std::lock_guard<std::mutex> hold(h.m_);
      h.reports_.push_back(r);
      hook = h.hook_;
    }
    if (hook) hook(r, data, len);
    return 0;
  }
  void SetHook(std::function<void(const Report&, const char*, int)> hook) {
    std::lock_guard<std::mutex> hold(m_);
    hook_ = std::move(hook);
  }
  std::vector<Report> All() {
    std::lock_guard<std::mutex> hold(m_);
    return reports_;
  }
  std::size_t Count(int kind) {
    std::size_t n = 0;
    for (const Report& r : All()) n += r.kind == kind ? 1 : 0;
    return n;
  }
  void Clear() {
    std::lock_guard<std::mutex> hold(m_);
    reports_.clear();
  }
  // The first kind-5 report of a function number after `skip` of them.
  bool WaitReply(int func, Report* out, std::size_t skip = 0, int ms = kWaitMs) {
    return WaitUntil(
        [&] {
          std::size_t seen = 0;
          for (const Report& r : All()) {
            if (r.kind == 5 && r.func == func && seen++ == skip) {
              *out = r;
              return true;
            }
          }
          return false;
        },
        ms);
  }

 private:
  std::mutex m_;
  std::vector<Report> reports_;
  std::function<void(const Report&, const char*, int)> hook_;
};

}  // namespace yz::test
