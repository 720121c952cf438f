// CDymQue: a session's outstanding-request queue.
//
// It hands out the session's request numbers (1 to 50000, then 1 again; 0 is
// never handed out), keeps one _tagReqAtt per request sent and not finished,
// lets the receive path find the request an answer belongs to, finds requests
// that waited too long for their first answer, and translates the hub's
// request numbers into a plug-in's own when queued requests are cancelled.
//
// Threads: the thread sending requests, the session's receive thread and a
// plug-in's worker thread use one queue at once.  One critical section makes
// every operation atomic; no operation calls out of the queue while holding
// it, so callers need respect no lock order.  Time stamps come from
// yz::base::NowSeconds(), which follows the fakeable platform clock.
#pragma once

#include <cstdint>
#include <map>
#include <memory_resource>
#include <set>

#include <yz/comm/req_att.h>
#include <yz/base/locks.h>

namespace yz::comm {

class CDymQue {
 public:
  // Highest request number; the next one after it is 1.
  static constexpr std::uint16_t kMaxReqNum = 50000;
  // Result of the look-ups for a request number without entry.
  static constexpr int kNotFound = -6;

  CDymQue() = default;
  virtual ~CDymQue();
  CDymQue(const CDymQue&) = delete;
  CDymQue& operator=(const CDymQue&) = delete;

  // The last number plus 1, or 1 after kMaxReqNum.
  std::uint16_t NewReqNum();
  // Creates the entry of reqNum, or overwrites an existing one completely:
  // time stamp now, answer count, piece count, IsLast and plug-in number 0.
  // 0; -1 when no memory is left for the entry.
  int AddRequest(int hCom, int account, int param1, int param2, std::uint16_t reqNum,
                 std::uint16_t funcId);
  // Records the plug-in's number for reqNum; that number, or -1 without entry.
  int SetPluginReqNum(std::uint16_t reqNum, int pluginReqNum);
  // Copies the entry as it was into out (when given), then renews its time
  // stamp.  0, or kNotFound (out zeroed).
  int TouchRequest(std::uint16_t reqNum, _tagReqAtt* out = nullptr);
  // Copies the entry as it was into out (when given), then counts one more
  // answer package.  0, or kNotFound (out zeroed).
  int MarkAnswered(std::uint16_t reqNum, _tagReqAtt* out = nullptr);
  // 0 when the entry was removed, kNotFound without entry.
  int RemoveRequest(std::uint16_t reqNum);
  // The first entry in ascending request number whose number is not 0, that
  // has had no answer and whose age in seconds is above limitSeconds: 0 and
  // its copy in out.  kNotFound (out zeroed) when none qualifies.  A clock
  // that went back makes entries younger, never older.
  int CheckTimeout(std::int32_t limitSeconds, _tagReqAtt* out);
  // For each number in ascending order that has an entry: its plug-in number,
  // when above 0, goes into pluginReqNums, and the entry is removed.  Numbers
  // outside 0..65535 have no entry.  The number of entries removed.
  int TranslateCancel(const std::set<int>& reqNums, std::set<int>& pluginReqNums);
  // Removes every entry; the last request number becomes 0.  0.
  int ClearRequests();

  // Entries outstanding (for diagnostics).
  int GetCount() const;

 private:
  // Copy of the entry (or zeros) into out; the entry or null.
  _tagReqAtt* Find(std::uint16_t reqNum, _tagReqAtt* out);

  std::uint16_t last_req_num_ = 0;
  // Entries' nodes come from a pool that keeps freed ones for the next
  // request: steady traffic allocates nothing here.  Both under lock_.
  std::pmr::unsynchronized_pool_resource pool_;
  std::pmr::map<std::uint16_t, _tagReqAtt> entries_{&pool_};
  mutable MCriticalSection lock_;
};

}  // namespace yz::comm
