// The package frame: writing a pack as '!' packages and reading one package
// back.  See yz/pack/frame.h for the header layout and the readers' results.
#include "edition.h"

#include <atomic>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>

#include <yz/pack/frame.h>
#include <yz/base/lzw.h>
#include <yz/platform/debug.h>

namespace yz::pack::YZ_PACK_EDITION_NS {

namespace {

using Codec = yz::base::LzwCodec<yz::base::LzwRules8192, yz::base::LzwPackageFailures>;

// Bytes the record lines of one piece may take beside its two header lines:
// 8191 less the three LFs and a margin of two.
constexpr int kPieceBudget = 8186;
// Compressed bodies are written into this much room (the codec's output never
// reaches the input length, so 8191 would do; the frame's size is kept).
constexpr int kCompressBuffer = 9215;
// A compressed body is kept only when it saves at least this many bytes.
constexpr int kMinSaving = 30;

// The dictionary is some 128 KB: one per thread, reused by every package that
// thread writes or reads, instead of one on the stack per call.
Codec& ThreadCodec() {
  static thread_local Codec codec;
  return codec;
}

void DefaultReport(const char* text) {
  yz::plat::debug_output(text);
  yz::plat::debug_output("\n");
}

std::atomic<FrameReport> g_report{&DefaultReport};

void Report(const char* text) { g_report.load()(text); }

// Length of the text at p up to its first NUL, within n bytes.
int TextLength(const char* p, int n) {
  const void* nul = n > 0 ? std::memchr(p, 0, static_cast<std::size_t>(n)) : nullptr;
  return nul ? static_cast<int>(static_cast<const char*>(nul) - p) : (n > 0 ? n : 0);
}

bool IsCompressed(std::uint16_t lengthField) { return (lengthField & kPackFlagMask) == kPackCompressed; }

void FillInfo(const _tagPackHead& h, PackageInfo* info) {
  info->Pieces = h.Pieces & 0x7F;
  info->Last = (h.Pieces & kPackLastPiece) ? 1 : 0;
  info->Total = kPackHeadSize + (h.Length & kPackLengthMask);
  info->FuncID = h.FuncID;
  info->ConID = static_cast<std::int32_t>(h.ConID);
  info->ReqNum = h.ReqNum;
  info->ErrCode = h.ErrCode;
}

// Checks the frame of one package: -2 short header, -1 bad magic, 0 body not
// complete, 1 complete (head filled).
int Frame(const char* bytes, int available, _tagPackHead& head) {
  if (!bytes || available < kPackHeadSize) return -2;
  head = LoadPackHead(bytes);
  if (head.Magic != kPackMagic) return -1;
  if (available - kPackHeadSize < (head.Length & kPackLengthMask)) return 0;
  return 1;
}

// The body of a complete package into out (capacity bytes): the count
// written, or -1 when the expansion fails.  A plain body longer than the
// capacity is cut to it.
int Body(const char* bytes, const _tagPackHead& head, char* out, int capacity) {
  const int length = head.Length & kPackLengthMask;
  const char* body = bytes + kPackHeadSize;
  if (IsCompressed(head.Length)) {
    const int n = ThreadCodec().Decompress(body, static_cast<std::size_t>(length), out,
                                           static_cast<std::size_t>(capacity));
    return n > 0 && n <= capacity ? n : -1;
  }
  const int n = length < capacity ? length : capacity;
  if (n > 0) std::memcpy(out, body, static_cast<std::size_t>(n));
  return n;
}

}  // namespace

FrameReport SetFrameReport(FrameReport report) noexcept {
  const FrameReport previous = g_report.exchange(report ? report : &DefaultReport);
  return previous == &DefaultReport ? nullptr : previous;
}

// ---------------------------------------------------------------------------
// Writers

namespace {

// Bytes of a body that is written from several places.
struct Span {
  const char* bytes;
  int length;
};

// Appends the header slot and the body spans of one package to the buffer;
// the header is filled by FinishPackage.  The buffer's previous count, or -1
// when the room cannot be had (the buffer is then as before).
int BeginPackage(CBlockArray& buffer, const Span* parts, int count) {
  const int start = buffer.GetCount();
  long long bytes = kPackHeadSize;
  for (int i = 0; i < count; ++i)
    if (parts[i].length > 0) bytes += parts[i].length;
  // The room in one step, then the parts into it.
  if (bytes > INT_MAX - start || buffer.Append(nullptr, static_cast<int>(bytes)) != start + bytes) return -1;
  char* at = buffer.Data() + start + kPackHeadSize;
  for (int i = 0; i < count; ++i) {
    if (parts[i].length <= 0) continue;
    std::memcpy(at, parts[i].bytes, static_cast<std::size_t>(parts[i].length));
    at += parts[i].length;
  }
  return start;
}

// Compresses the body in place when that saves enough, then writes the
// header.  Returns the buffer's length.
int FinishPackage(CBlockArray& buffer, int start, const PackageBaseData& base, std::uint8_t pieces,
                  bool compress) {
  char* package = buffer.Data() + start;
  char* body = package + kPackHeadSize;
  int length = buffer.GetCount() - start - kPackHeadSize;
  std::uint16_t flags = 0;
  if (compress && length > base.CompressThreshold) {
    char packed[kCompressBuffer];
    const int n = ThreadCodec().Compress(body, static_cast<std::size_t>(length), packed, sizeof(packed));
    if (n > 0 && n <= length - kMinSaving) {
      std::memcpy(body, packed, static_cast<std::size_t>(n));
      buffer.Remove(start + kPackHeadSize + n, length - n);
      length = n;
      flags = kPackCompressed;
      package = buffer.Data() + start;
      body = package + kPackHeadSize;
    }
  }
  _tagPackHead h;
  h.Magic = kPackMagic;
  h.Pieces = pieces;
  h.CheckSum = PackageCheckSum(body, length);
  h.FuncID = base.FuncID;
  h.Length = static_cast<std::uint16_t>(length | flags);
  h.ConID = base.ConID;
  h.ReqNum = base.ReqNum;
  h.ErrCode = base.ErrCode;
  StorePackHead(h, package);
  return buffer.GetCount();
}

// "%d" of a record count.
struct CountText {
  explicit CountText(int value) { *std::to_chars(text, text + sizeof(text) - 1, value).ptr = '\0'; }
  char text[16];
};

std::uint8_t PiecesByte(int pieces, int index) {
  return static_cast<std::uint8_t>((pieces & 0x7F) | (index + 1 == pieces ? kPackLastPiece : 0));
}

// The error package (ErrCode < 0: ErrMsg and its NUL) or an empty package.
int WriteHeadOnly(CBlockArray& buffer, const PackageBaseData& base) {
  const bool error = base.ErrCode < 0;
  const Span part{base.ErrMsg, error ? static_cast<int>(std::strlen(base.ErrMsg)) + 1 : 0};
  const int start = BeginPackage(buffer, &part, 1);
  if (start < 0) return buffer.GetCount();
  return FinishPackage(buffer, start, base, 0x81, false);
}

struct Piece {
  int first;
  int count;
};

// Whether the pack's text holds a NUL byte (in a header line or a record);
// report then says where, records counted from 1.
bool HoldsNul(const CPackageData& data, char (&report)[160]) {
  auto at = [](const CLineBase& line) -> int {
    const int n = line.GetLength();
    const void* nul = n > 0 ? std::memchr(line.GetText(), 0, static_cast<std::size_t>(n)) : nullptr;
    return nul ? static_cast<int>(static_cast<const char*>(nul) - line.GetText()) : -1;
  };
  if (at(data.m_StartLine) >= 0 || at(data.m_FieldLine) >= 0) {
    std::snprintf(report, sizeof(report), "[CPackageBase::GetPackages] 包头或字段名行含有NUL字节, 打包失败");
    return true;
  }
  const CRecordLines& lines = data.m_RecordLines;
  const int offset = at(lines);
  if (offset < 0) return false;
  int record = 0;
  while (record + 1 < lines.GetRecordCount() &&
         static_cast<const RecordEntry*>(lines.Table().At(record + 1))->offset <= offset)
    ++record;
  std::snprintf(report, sizeof(report), "[CPackageBase::GetPackages] 第%d条记录含有NUL字节, 打包失败", record + 1);
  return true;
}

// Plans pieces of at most budget record bytes: a record that would take the
// sum above the budget closes the current piece (even an empty one) and
// starts the next.  Stops after maxPieces pieces; returns the count planned.
int Plan(const CBlockArray& table, int budget, int maxPieces, Piece* out) {
  const int records = table.GetCount();
  if (records == 0 || maxPieces <= 0) return 0;
  int n = 0;
  Piece current{0, 0};
  long long sum = 0;
  for (int r = 0; r < records; ++r) {
    const int length = static_cast<const RecordEntry*>(table.At(r))->length;
    if (sum + length > budget) {
      out[n++] = current;
      if (n == maxPieces) return n;
      current = Piece{r, 0};
      sum = 0;
    }
    sum += length;
    ++current.count;
  }
  out[n++] = current;
  return n;
}

}  // namespace

int CRecordLines::PlanPieces(int budget, int maxPieces, CBlockArray& pieces) const {
  pieces.Clear();
  if (maxPieces <= 0) return 0;
  // At most one piece per record, plus the empty one before an oversized
  // first record.
  const int most = m_Table.GetCount() + 1 < maxPieces ? m_Table.GetCount() + 1 : maxPieces;
  if (pieces.GetElemSize() != static_cast<int>(sizeof(Piece))) pieces.Init(most, sizeof(Piece), most);
  pieces.Append(nullptr, most);
  if (pieces.GetCount() != most) {
    pieces.Clear();
    return 0;
  }
  const int n = Plan(m_Table, budget, maxPieces, static_cast<Piece*>(pieces.At(0)));
  pieces.Remove(n, most - n);
  return n;
}

int CPackageBase::WritePackage(const char* body, int length, int pieces, int index, int compress) {
  CBlockArray& buffer = m_pBase->Packages;
  if (m_pBase->ErrCode < 0 || !body || length <= 0) return WriteHeadOnly(buffer, *m_pBase);
  if (length > kMaxPackBody) {
    char text[128];
    std::snprintf(text, sizeof(text), "[CPackageBase::WritePackage] 包体长度%d字节超过%d字节, 未写入", length,
                  kMaxPackBody);
    Report(text);
    return buffer.GetCount();
  }
  const Span part{body, length};
  const int start = BeginPackage(buffer, &part, 1);
  if (start < 0) return buffer.GetCount();
  return FinishPackage(buffer, start, *m_pBase, PiecesByte(pieces, index), compress == 1);
}

char* CPackageBase::GetPackages(CPackage* pack, int& length) {
  CBlockArray& buffer = m_pBase->Packages;
  const int before = buffer.GetCount();
  CPackageData* data = pack ? pack->GetData() : nullptr;
  const int records = data ? data->m_RecordLines.GetRecordCount() : 0;
  if (m_pBase->ErrCode < 0 || records == 0) {
    WritePackage(m_pBase->ErrMsg, static_cast<int>(std::strlen(m_pBase->ErrMsg)) + 1, 1, 0, 1);
  } else {
    // A package body is text: the peer reads it up to its first NUL, so a
    // NUL inside would hand it fewer records than the header promises.
    // Such a pack is refused before anything is changed or written.
    if (char report[160]; HoldsNul(*data, report)) {
      Report(report);
      length = 0;
      return nullptr;
    }
    // The start line gets its longest form before the budget is taken.
    CStartLine& start = data->m_StartLine;
    const CountText total(records);
    start.SetNamed("TotalRECN", total.text);
    start.SetNamed("CurrRECN", total.text);
    int current = records;  // the CurrRECN the start line holds
    const CPackFieldLine& fields = data->m_FieldLine;
    const CRecordLines& lines = data->m_RecordLines;
    const int budget = kPieceBudget - fields.GetLength() - start.GetLength();

    Piece plan[EditionTraits::kMaxPieces];
    const int n = Plan(lines.Table(), budget, EditionTraits::kMaxPieces, plan);
    const Piece& end = plan[n - 1];
    const int planned = end.first + end.count;
    if (planned < records) {
      // Sending the first pieces alone would hand the peer a pack that looks
      // whole (every piece counts as sent) but lacks records.
      char text[160];
      std::snprintf(text, sizeof(text),
                    "[CPackageBase::GetPackages] %d条记录超过%d个分包的上限, 只能容纳%d条, 打包失败", records,
                    EditionTraits::kMaxPieces, planned);
      Report(text);
      length = 0;
      return nullptr;
    }
    const char* recordText = lines.GetText();
    static constexpr char kLf[] = "\n";
    for (int i = 0; i < n; ++i) {
      const Piece& p = plan[i];
      if (p.count != current) {
        start.SetNamed("CurrRECN", CountText(p.count).text);
        current = p.count;
      }
      int offset = 0;
      int bytes = 0;
      if (p.count > 0) {
        const auto* first = static_cast<const RecordEntry*>(lines.Table().At(p.first));
        const auto* last = static_cast<const RecordEntry*>(lines.Table().At(p.first + p.count - 1));
        offset = first->offset;
        bytes = last->offset + last->length - first->offset;
      }
      const long long text = static_cast<long long>(start.GetLength()) + fields.GetLength() + bytes + 3;
      if (text > kMaxPackBody) {
        char report[160];
        std::snprintf(report, sizeof(report),
                      "[CPackageBase::GetPackages] 第%d个分包(记录%d)长度%lld字节超过%d字节, 打包失败", i + 1,
                      p.first + 1, text, kMaxPackBody);
        Report(report);
        buffer.Remove(before, buffer.GetCount() - before);
        length = 0;
        return nullptr;
      }
      const Span parts[] = {{start.GetText(), start.GetLength()}, {kLf, 1}, {fields.GetText(), fields.GetLength()},
                            {kLf, 1}, {recordText + offset, bytes}, {kLf, 1}};
      const int at = BeginPackage(buffer, parts, 6);
      if (at < 0) {
        Report("[CPackageBase::GetPackages] 分配打包缓冲区失败, 打包失败");
        buffer.Remove(before, buffer.GetCount() - before);
        length = 0;
        return nullptr;
      }
      FinishPackage(buffer, at, *m_pBase, PiecesByte(n, i), true);
    }
  }
  length = buffer.GetCount();
  return length > 0 ? buffer.Data() : nullptr;
}

char* CSendPackage::GetPackages(int& length) { return CPackageBase::GetPackages(this, length); }

char* CPackageBase::GetBinPackages(const void* bytes, int length, int& outLength) {
  CBlockArray& buffer = m_pBase->Packages;
  buffer.Clear();
  if (m_pBase->ErrCode >= 0 && bytes && length > 0) {
    const char* p = static_cast<const char*>(bytes);
    const int pieces = static_cast<int>((static_cast<long long>(length) + kMaxPackBody - 1) / kMaxPackBody);
    const int compress = m_pBase->FuncID != 0 ? 1 : 0;
    int left = length;
    for (int i = 0; i < pieces; ++i) {
      const int n = left < kMaxPackBody ? left : kMaxPackBody;
      const int before = buffer.GetCount();
      if (WritePackage(p, n, pieces, i, compress) == before) {
        Report("[CPackageBase::GetBinPackages] 分配打包缓冲区失败, 打包失败");
        buffer.Clear();
        outLength = 0;
        return nullptr;
      }
      p += n;
      left -= n;
    }
  } else {
    WritePackage(m_pBase->ErrMsg, static_cast<int>(std::strlen(m_pBase->ErrMsg)) + 1, 1, 0, 1);
  }
  outLength = buffer.GetCount();
  return outLength > 0 ? buffer.Data() : nullptr;
}

// ---------------------------------------------------------------------------
// Readers

int GetPackageInfo(const char* bytes, int available, PackageInfo* info) {
  PackageInfo scratch;
  if (!info) info = &scratch;
  std::memset(info, 0, sizeof(*info));
  info->HeadSize = kPackHeadSize;
  _tagPackHead head;
  const int frame = Frame(bytes, available, head);
  if (frame == -2) {
    info->Total = kPackHeadSize;
    return -2;
  }
  if (frame == -1) return -1;
  FillInfo(head, info);
  if (frame == 0) return 0;
  const int length = head.Length & kPackLengthMask;
  return PackageCheckSum(bytes + kPackHeadSize, length) == head.CheckSum ? 1 : -1;
}

int UnpackBody(const char* bytes, int available, PackageInfo* info, char* out, int& length) {
  PackageInfo scratch;
  if (!info) info = &scratch;
  std::memset(info, 0, sizeof(*info));
  // The expansion counts in 16 bits; a larger buffer is used up to 65535.
  const int capacity = length < 0 ? 0 : (length > 0xFFFF ? 0xFFFF : length);
  if (!out) {
    length = 0;
    return -1;
  }
  if (length > 0) std::memset(out, 0, static_cast<std::size_t>(length));
  length = 0;
  _tagPackHead head;
  const int frame = Frame(bytes, available, head);
  if (frame == -2) info->Total = kPackHeadSize;
  if (frame != 1) return frame;
  const int n = Body(bytes, head, out, capacity);
  if (n < 0) return -1;
  length = n;
  FillInfo(head, info);
  return 1;
}

int UnPackage(const char* bytes, int available, PackageInfo* info, CPackage* pack) {
  PackageInfo scratch;
  if (!info) info = &scratch;
  std::memset(info, 0, sizeof(*info));
  _tagPackHead head;
  const int frame = Frame(bytes, available, head);
  if (frame == -2) info->Total = kPackHeadSize;
  if (frame != 1) return frame;
  if (!pack) return -1;
  // Only the used bytes are NUL-terminated instead of zeroing the whole
  // buffer: the text ends at the body's end or its first NUL.
  char body[kUnpackBuffer + 1];
  const int n = Body(bytes, head, body, kUnpackBuffer);
  if (n < 0) return -1;
  body[n] = '\0';
  FillInfo(head, info);
  pack->GetData()->Load(body, TextLength(body, n));
  return 1;
}

int CPackageBase::ReadPackage(const char* bytes, int available, PackageInfo* info) {
  PackageInfo scratch;
  if (!info) info = &scratch;
  std::memset(info, 0, sizeof(*info));
  PackageBaseData& base = *m_pBase;
  base.FuncID = 0;
  base.ReqNum = 0;
  base.ConID = 0;
  base.ErrCode = 0;
  std::memset(base.ErrMsg, 0, sizeof(base.ErrMsg));
  base.Packages.Clear();
  _tagPackHead head;
  const int frame = Frame(bytes, available, head);
  if (frame == -2) return 0;
  if (frame != 1) return frame;
  const int length = head.Length & kPackLengthMask;
  const char* body = bytes + kPackHeadSize;
  int n = length;
  char expanded[kUnpackBuffer];
  if (IsCompressed(head.Length)) {
    n = Body(bytes, head, expanded, kUnpackBuffer);
    if (n < 1) return -1;
    body = expanded;
  }
  if (n > 0 && base.Packages.Append(body, n) != n) return -1;
  FillInfo(head, info);
  base.FuncID = head.FuncID;
  base.ReqNum = head.ReqNum;
  base.ConID = head.ConID;
  base.ErrCode = head.ErrCode;
  if (head.ErrCode < 0) {
    const int text = TextLength(body, n);
    const int keep = text < static_cast<int>(sizeof(base.ErrMsg)) - 1 ? text : static_cast<int>(sizeof(base.ErrMsg)) - 1;
    std::memcpy(base.ErrMsg, body, static_cast<std::size_t>(keep));
  }
  return 1;
}

int CheckPackage(char* bytes, int available, const PackageInfo* info) {
  if (!info) return -1;
  _tagPackHead head;
  const int frame = Frame(bytes, available, head);
  if (frame == -2) return 0;
  if (frame == -1) return -1;
  if (frame == 0 || available < info->Total) return 0;
  const int length = head.Length & kPackLengthMask;
  if (PackageCheckSum(bytes + kPackHeadSize, length) != head.CheckSum) return -1;
  auto* p = reinterpret_cast<unsigned char*>(bytes);
  yz::plat::store_le32(p + 8, static_cast<std::uint32_t>(info->ConID));
  yz::plat::store_le16(p + 12, static_cast<std::uint16_t>(info->ReqNum));
  return 1;
}

}  // namespace yz::pack::YZ_PACK_EDITION_NS
