/*
 * Keeps a table of outstanding requests keyed by a 16-bit request number, each record holding the
 * handle, account, parameters, function id, a plug-in request number, an answer count and a
 * UTC-seconds stamp. NewReqNum hands out numbers and AddRequest stores a record under one.
 * TouchRequest refreshes the stamp, MarkAnswered counts answers, and CheckTimeout reports an
 * unanswered record older than a limit. TranslateCancel turns request numbers into plug-in numbers
 * and drops those entries. The shown methods other than the destructor and Find take lock_; Find
 * relies on its callers holding it.
 */
#include "yz/comm/dymque.h"

#include <atomic>
#include <cstring>
#include <new>

#include <YZTradeMng.h>
#include <yz/platform/time.h>
#include <yz/platform/utc.h>
#include <yz/comm/result.h>

namespace yz::comm {

namespace {

// Seconds since 1970-01-01 UTC, from the installed (fakeable) local clock.
// The zone offset is asked again at most once a minute: asking the run-time
// for it reads the zone files, which every request would otherwise pay for.
std::int64_t UtcSeconds() {
  static std::atomic<std::int64_t> offset{0};
  static std::atomic<std::uint32_t> asked{0};
  static std::atomic<bool> known{false};
  constexpr std::uint32_t kAskEveryMs = 60'000;
  const std::uint32_t tick = yz::plat::tick_count();
  // The first call always asks, since known starts false; after that the offset is refreshed once
  // 60 000 ticks have passed since the last ask.
  if (!known.load(std::memory_order_acquire) ||
      yz::plat::ticks_between(asked.load(std::memory_order_relaxed), tick) >= kAskEveryMs) {
    offset.store(yz::plat::utc_offset_seconds(), std::memory_order_relaxed);
    asked.store(tick, std::memory_order_relaxed);
    known.store(true, std::memory_order_release);
  }
  // UTC is local civil seconds minus the offset, e.g. an offset of 28800 gives a result eight
  // hours below the local reading.
  return yz::plat::seconds_from_civil(yz::plat::local_time()) - offset.load(std::memory_order_relaxed);
}

// The record keeps the low 32 bits of the seconds, read back as unsigned.
std::uint32_t NowStamp() { return static_cast<std::uint32_t>(UtcSeconds()); }

void Zero(_tagReqAtt* out) {
  if (out != nullptr) std::memset(out, 0, sizeof(*out));
}

}  // namespace

CDymQue::~CDymQue() = default;

std::uint16_t CDymQue::NewReqNum() {
  MLocalSection hold(lock_);
  // After kMaxReqNum the count restarts at 1, so 0 is never handed out; CheckTimeout also skips
  // key 0.
  last_req_num_ = last_req_num_ >= kMaxReqNum ? 1 : static_cast<std::uint16_t>(last_req_num_ + 1);
  return last_req_num_;
}

int CDymQue::AddRequest(int hCom, int account, int param1, int param2, std::uint16_t reqNum,
                        std::uint16_t funcId) {
  _tagReqAtt rec;
  // Zeroing leaves nPluginReqNum and nAnsCount at 0 until SetPluginReqNum or MarkAnswered change
  // them.
  std::memset(&rec, 0, sizeof(rec));
  rec.wCom = static_cast<std::uint16_t>(hCom);
  rec.wAccount = static_cast<std::uint16_t>(account);
  rec.hCom = hCom;
  rec.nAccount = account;
  rec.nParam1 = param1;
  rec.nParam2 = param2;
  rec.lFuncID = funcId;
  rec.ReqNum = reqNum;
  rec.nTimeStamp = NowStamp();
  try {
    MLocalSection hold(lock_);
    // A record already under this number, e.g. after the counter wrapped, is replaced.
    entries_.insert_or_assign(reqNum, rec);
  } catch (const std::bad_alloc&) {
    LogError("CDymQue::AddRequest 内存不足！ReqNum=%d, lFuncID=%d", reqNum, funcId);
    return kGeneral;
  }
  return 0;
}

int CDymQue::SetPluginReqNum(std::uint16_t reqNum, int pluginReqNum) {
  MLocalSection hold(lock_);
  const auto it = entries_.find(reqNum);
  if (it == entries_.end()) return kGeneral;
  it->second.nPluginReqNum = pluginReqNum;
  return pluginReqNum;
}

_tagReqAtt* CDymQue::Find(std::uint16_t reqNum, _tagReqAtt* out) {
  // No lock here: the returned pointer stays usable only while the caller keeps lock_ and the
  // entry is not erased.
  const auto it = entries_.find(reqNum);
  if (it == entries_.end()) {
    Zero(out);
    return nullptr;
  }
  if (out != nullptr) *out = it->second;
  return &it->second;
}

int CDymQue::TouchRequest(std::uint16_t reqNum, _tagReqAtt* out) {
  // The clock is read before locking, so zone lookups never run while lock_ is held.
  const std::uint32_t now = NowStamp();
  MLocalSection hold(lock_);
  _tagReqAtt* rec = Find(reqNum, out);
  if (rec == nullptr) return kNotFound;
  rec->nTimeStamp = now;
  return 0;
}

int CDymQue::MarkAnswered(std::uint16_t reqNum, _tagReqAtt* out) {
  MLocalSection hold(lock_);
  _tagReqAtt* rec = Find(reqNum, out);
  if (rec == nullptr) return kNotFound;
  // A non-zero count takes the record out of CheckTimeout's search.
  rec->nAnsCount = static_cast<std::uint16_t>(rec->nAnsCount + 1);
  return 0;
}

int CDymQue::RemoveRequest(std::uint16_t reqNum) {
  MLocalSection hold(lock_);
  return entries_.erase(reqNum) != 0 ? 0 : kNotFound;
}

int CDymQue::CheckTimeout(std::int32_t limitSeconds, _tagReqAtt* out) {
  Zero(out);
  // Signed 64-bit ages: a stamp ahead of the clock is a negative age, not
  // four thousand million seconds.
  const std::int64_t now = NowStamp();
  MLocalSection hold(lock_);
  for (const auto& [reqNum, rec] : entries_) {
    if (reqNum == 0 || rec.nAnsCount != 0) continue;
    // Example: stamp 1000, now 1031, limit 30 gives age 31 > 30, so this record is reported.
    if (now - static_cast<std::int64_t>(rec.nTimeStamp) > limitSeconds) {
      if (out != nullptr) *out = rec;
      return 0;
    }
  }
  return kNotFound;
}

int CDymQue::TranslateCancel(const std::set<int>& reqNums, std::set<int>& pluginReqNums) {
  int removed = 0;
  MLocalSection hold(lock_);
  for (const int number : reqNums) {
    // Out-of-range numbers are skipped, not truncated: 65537 would otherwise match entry 1.
    if (number < 0 || number > 0xFFFF) continue;
    const auto it = entries_.find(static_cast<std::uint16_t>(number));
    if (it == entries_.end()) continue;
    const int pluginReqNum = it->second.nPluginReqNum;  // packed: no reference to it
    // Only positive plug-in numbers are collected; the entry is erased either way.
    if (pluginReqNum > 0) {
      try {
        pluginReqNums.insert(pluginReqNum);
      } catch (const std::bad_alloc&) {
        // The entry is removed all the same: the cancel was asked for it.
        LogError("CDymQue::TranslateCancel 内存不足！ReqNum=%d", number);
      }
    }
    entries_.erase(it);
    ++removed;
  }
  return removed;
}

int CDymQue::ClearRequests() {
  MLocalSection hold(lock_);
  entries_.clear();
  // The next NewReqNum after a clear returns 1.
  last_req_num_ = 0;
  return 0;
}

int CDymQue::GetCount() const {
  MLocalSection hold(lock_);
  return static_cast<int>(entries_.size());
}

}  // namespace yz::comm
