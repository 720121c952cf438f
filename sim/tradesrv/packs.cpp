// tradesrv's pack serving: request packages in, scripted answers out.
#include <algorithm>
#include <cstring>
#include <string>

#include <yz/pack/frame.h>
#include <yz/platform/bytes.h>
#include <yz/platform/socket.h>
#include <yz/platform/thread.h>

#include "yz/sim/tradesrv.h"

namespace yz::sim {

namespace {

namespace hub = yz::pack::hub;

// One package: header by offset, plain body.
void AppendPackage(std::string& out, int funcId, uint32_t conId, int reqNum, int errCode, int pieces, bool last,
                   const std::string& body, bool badChecksum) {
  // Zeroed, so any header byte not set below stays 0.
  unsigned char h[yz::pack::kPackHeadSize] = {};
  h[0] = yz::pack::kPackMagic;
  // The low 7 bits of byte 1 carry the piece count, and the last-piece flag is ORed in. For
  // example, 3 pieces on the last package gives 3 | kPackLastPiece.
  h[1] = static_cast<unsigned char>((pieces & 0x7F) | (last ? yz::pack::kPackLastPiece : 0));
  uint16_t sum = yz::pack::PackageCheckSum(body.data(), static_cast<int>(body.size()));
  // The bad sum wraps in 16 bits, so 0xFFFF becomes 0.
  if (badChecksum) sum = static_cast<uint16_t>(sum + 1);
  plat::store_le16(h + 2, sum);
  plat::store_le16(h + 4, static_cast<uint16_t>(funcId));
  plat::store_le16(h + 6, static_cast<uint16_t>(body.size()));
  plat::store_le32(h + 8, conId);
  plat::store_le16(h + 12, static_cast<uint16_t>(reqNum));
  // The cast through int16 keeps a negative code in two's complement, so -1 goes out as 0xFFFF.
  plat::store_le16(h + 14, static_cast<uint16_t>(static_cast<int16_t>(errCode)));
  out.append(reinterpret_cast<const char*>(h), sizeof h);
  out += body;
}

// The answer to function number 0: pack key length and bytes, trade date,
// then a pattern up to the scripted size.
std::string ConnectAnswer(const TradeScript& sc, int reqNum) {
  // The fields fill bytes 0 to 13, which is why the size must be at least 14.
  std::string body(static_cast<std::size_t>(sc.connectAnswerSize), '\0');
  auto* b = reinterpret_cast<unsigned char*>(&body[0]);
  // Filler from byte 14 on is (i*13+1) mod 256; for example, byte 14 is 183.
  for (std::size_t i = 14; i < body.size(); ++i) b[i] = static_cast<unsigned char>(i * 13 + 1);
  plat::store_le16(b, static_cast<uint16_t>(sc.packKey.size()));
  // At most 8 key bytes go into bytes 2 to 9, ahead of the trade date at 10, while the length
  // field holds the key's full size.
  std::memcpy(b + 2, sc.packKey.data(), std::min<std::size_t>(sc.packKey.size(), 8));
  plat::store_le32(b + 10, static_cast<uint32_t>(sc.tradeDate));
  std::string out;
  AppendPackage(out, 0, sc.conId, reqNum, 0, 1, true, body, false);
  return out;
}

// The packages of one scripted answer pack.
std::string TextAnswer(const AnswerSpec& a, uint32_t conId, int funcId, int reqNum) {
  std::string out;
  if (a.errCode < 0) {
    // The body is 6 bytes: "error" followed by its terminating NUL.
    AppendPackage(out, funcId, conId, reqNum, a.errCode, 1, true, std::string("error", 6), a.badChecksum);
    return out;
  }
  std::string extra;
  if (a.pushFlag >= 0) extra += "PushDataFlag=" + std::to_string(a.pushFlag) + "|";
  if (a.pushType >= 0) extra += "PushDataType=" + std::to_string(a.pushType) + "|";
  for (int i = 0; i < a.pieces; ++i) {
    // Records are split by integer division. For example, 5 records over 2 pieces gives piece 0
    // records 0 and 1, and piece 1 records 2 to 4. With more pieces than records, some pieces
    // carry no record.
    const int from = a.records * i / a.pieces;
    const int to = a.records * (i + 1) / a.pieces;
    std::string body = "TotalRECN=" + std::to_string(a.records) + "|CurrRECN=" + std::to_string(to - from) + "|" +
                       extra + "\nSeq|Text|\n";
    for (int r = from; r < to; ++r) body += std::to_string(r + 1) + "|record " + std::to_string(r + 1) + "|\n";
    body += "\n";
    // Only the final piece carries the last flag, and only the first piece gets the wrong
    // checksum.
    AppendPackage(out, funcId, conId, reqNum, 0, a.pieces, i + 1 == a.pieces, body, a.badChecksum && i == 0);
  }
  return out;
}

}  // namespace

void TradeServer::ServePacks(Link& link, plat::SOCKET s) {
  // Scripted segments leave as they are cut.
  plat::setsockopt(s, plat::SockOpt::tcp_nodelay, 1);
  std::string buf;
  char chunk[16 * 1024];
  // Sends one answer shaped as its line says; false ends the connection.
  auto send = [&](const AnswerSpec& a, int line, const std::string& bytes) {
    // A silent line sends nothing, yet it keeps the connection going.
    if (a.silent) return true;
    // An unshaped answer waits for the others of this pass: they leave
    // together when the link next reads.
    if (a.delayMs <= 0 && a.cuts.empty() && !a.sweep && a.segment <= 0 && a.closeAfter < 0 && a.stallAfter < 0)
      return link.Queue(bytes.data(), static_cast<int>(bytes.size()));
    if (a.delayMs > 0) {
      // Queued answers of earlier lines leave before the pause, not after it.
      if (!link.Flush()) return false;
      plat::sleep_ms(static_cast<uint32_t>(a.delayMs));
    }
    std::vector<int> cuts = a.cuts;
    // Sweep example: for a 100-byte answer, request 1 cuts at 1, request 99 at 99 and request 100
    // at 1 again. The counter is shared by all connections, hence the lock.
    if (a.sweep && bytes.size() > 1) {
      int n;
      {
        std::lock_guard<std::mutex> lock(mu_);
        n = ++sweepCount_[static_cast<std::size_t>(line)];
      }
      cuts = {1 + (n - 1) % static_cast<int>(bytes.size() - 1)};
    }
    std::sort(cuts.begin(), cuts.end());
    // A negative budget means no limit. closeAfter wins when both are set.
    long budget = a.closeAfter >= 0 ? a.closeAfter : a.stallAfter;
    std::size_t at = 0;
    bool ok = true;
    for (std::size_t i = 0; i <= cuts.size() && ok; ++i) {
      std::size_t end = i < cuts.size() ? static_cast<std::size_t>(cuts[i]) : bytes.size();
      // Offsets at or before the previous cut, and offsets past the end, are skipped, which also
      // drops duplicates.
      if (end <= at || end > bytes.size()) continue;
      if (at > 0 && a.cutPauseMs > 0) plat::sleep_ms(static_cast<uint32_t>(a.cutPauseMs));
      ok = link.Write(bytes.data() + at, static_cast<int>(end - at), a.segment, &budget);
      at = end;
    }
    // A budget that reached 0 is the scripted close or stall and is counted as a fault. A failed
    // write with budget left just ends the connection.
    if (ok && budget != 0) return true;
    if (budget != 0) return false;
    ++faults_;
    // The stall holds the socket until the peer leaves or Stop. Returning false then ends
    // ServePacks.
    if (a.stallAfter >= 0 && a.closeAfter < 0) detail::Stall(s, stop_);
    return false;
  };
  for (;;) {
    const int n = link.Read(chunk, sizeof chunk);
    // 0 (closed) or -1 (error or stop) ends serving this link.
    if (n <= 0) return;
    buf.append(chunk, static_cast<std::size_t>(n));
    // The packages read are dropped from buf once, after the pass.
    std::size_t at = 0;
    for (;;) {
      yz::pack::PackageInfo info;
      // 1 is a whole package and -1 a bad one. Any other result leaves the bytes in buf for the
      // next read.
      const int r = hub::GetPackageInfo(buf.data() + at, static_cast<int>(buf.size() - at), &info);
      if (r == -1) {
        ++badRequests_;
        // After a bad package, everything buffered so far is discarded.
        at = buf.size();
      }
      if (r != 1) break;
      if (keepRequests_) {
        ReceivedPackage got;
        got.funcId = info.FuncID;
        got.reqNum = info.ReqNum;
        got.conId = static_cast<uint32_t>(info.ConID);
        got.errCode = info.ErrCode;
        // The raw byte 1 is kept, including the last-piece flag.
        got.pieces = static_cast<unsigned char>(buf[at + 1]);
        got.bytes = buf.substr(at, static_cast<std::size_t>(info.Total));
        std::lock_guard<std::mutex> lock(mu_);
        requests_.push_back(std::move(got));
      }
      at += static_cast<std::size_t>(info.Total);
      // A request of several packages is answered after its last.
      if (!info.Last) continue;
      bool any = false;
      // Every line for this function answers, in script order, each shaped by its own options.
      for (std::size_t i = 0; i < script_.answers.size(); ++i) {
        const AnswerSpec& a = script_.answers[i];
        if (a.onFunc != info.FuncID) continue;
        any = true;
        const int funcId = a.funcId >= 0 ? a.funcId : info.FuncID;
        const int reqNum = a.reqNum >= 0 ? static_cast<int>(a.reqNum) : info.ReqNum;
        // "on 0 error=N" refuses the connection request.
        const std::string bytes = info.FuncID == 0 && a.errCode >= 0 ? ConnectAnswer(script_, reqNum)
                                                                     : TextAnswer(a, script_.conId, funcId, reqNum);
        if (!send(a, static_cast<int>(i), bytes)) return;
      }
      if (any) continue;
      // A default spec gives one record in one piece, unshaped, so it is queued.
      const AnswerSpec plain;
      const std::string bytes = info.FuncID == 0 ? ConnectAnswer(script_, info.ReqNum)
                                                 : TextAnswer(plain, script_.conId, info.FuncID, info.ReqNum);
      if (!send(plain, -1, bytes)) return;
    }
    // Whole packages are erased once per read, and a partial package stays at the front of buf.
    buf.erase(0, at);
  }
}

}  // namespace yz::sim
