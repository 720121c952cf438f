// Peer bytes as pack text into CPackage::SetText of both pack editions, then
// the fields of the records read by name and by position, the start line's
// items, the record walks, and the pack written out as packages and read
// back.  Checks: reads stay within their buffers, both editions load the same
// lines (the hub may refuse a field name over 32 bytes with its exception),
// a pack holding a NUL byte is refused by the writer, and every pack that is
// written reads back with the same records.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <yz/pack/frame.h>

namespace {

// A size that keeps a fuzz run fast; the writer's limits are reached well
// below it (8191 bytes a package).
constexpr std::size_t kMaxInput = 32 * 1024;
// Records read field by field, positions and names read in each, and
// records searched with FindRecord (a search from record 0 each): enough for
// every path, and no input makes a run slow.
constexpr int kReadRecords = 64;
constexpr int kReadPositions = 64;
constexpr int kSearchedRecords = 16;

template <class Line>
std::string TextOf(const Line& line) {
  return std::string(line.GetText(), static_cast<std::size_t>(line.GetLength()));
}

void Require(bool ok) {
  if (!ok) std::abort();
}

// A read into a buffer of exactly size bytes must leave a NUL inside it.
void RequireTerminated(const std::vector<char>& buffer) {
  Require(std::memchr(buffer.data(), 0, buffer.size()) != nullptr);
}

template <class Package>
void ReadEveryField(Package& p) {
  auto* d = p.GetData();
  const int items = d->m_FieldLine.CLineBase::GetCount();
  const int fields = p.GetFieldCount();
  Require(fields >= 0 && fields <= items);
  const int records = p.GetRecordCount();

  std::vector<std::string> names;
  std::vector<char> name(40);
  for (int i = 0; i <= items; ++i) {
    p.GetFieldName(i, name.data(), static_cast<int>(name.size()));
    RequireTerminated(name);
    if (i == items) {
      Require(name[0] == '\0');
      break;
    }
    names.emplace_back(name.data());
    const int at = p.GetFieldIndex(name.data());
    Require(at >= -1 && at < items);
  }

  std::vector<char> value(300);
  std::vector<char> base64(64);
  for (int r = 0; r < records && r < kReadRecords; ++r) {
    Require(p.GotoRecord(r) == r);
    const int positions = items < kReadPositions ? items : kReadPositions;
    for (int i = 0; i <= positions; ++i) {
      p.GetFieldValueAt(i, value.data(), static_cast<int>(value.size()));
      RequireTerminated(value);
      (void)p.GetFieldIntAt(i);
      (void)p.GetFieldInt64At(i);
      (void)p.GetFieldDoubleAt(i);
      int length = static_cast<int>(base64.size());
      p.GetFieldBase64At(i, base64.data(), length);
      Require(length >= 0 && length <= static_cast<int>(base64.size()));
    }
    for (std::size_t i = 0; i < names.size() && i < static_cast<std::size_t>(kReadPositions); ++i) {
      const std::string& n = names[i];
      p.GetFieldValue(n.c_str(), value.data(), static_cast<int>(value.size()));
      RequireTerminated(value);
      (void)p.GetFieldInt(n.c_str());
    }
    // A record that holds this value at position 0 is found at or before
    // this one.
    if (r < kSearchedRecords && d->m_RecordLines.Current().GetCount() > 0) {
      std::vector<char> first(512);
      p.GetFieldValueAt(0, first.data(), static_cast<int>(first.size()));
      if (std::strlen(first.data()) < first.size() - 1) {
        const int found = p.FindRecord(0, first.data());
        Require(found >= 0 && found <= r);
      }
    }
  }

  int walked = 0;
  for (int i = p.MoveFirst(); i >= 0; i = p.MoveNext()) Require(i == walked++);
  Require(walked == records);
  Require(p.MoveLast() == records - 1 || records == 0);
  (void)p.MovePrev();

  std::vector<char> head(100);
  for (const char* n : {"TotalRECN", "CurrRECN", "ErrorCode", "ErrorMsg", ""}) {
    p.GetHeadValue(n, head.data(), static_cast<int>(head.size()));
    RequireTerminated(head);
    (void)p.GetHeadInt(n);
  }
  (void)p.GetTotalRecn();
  (void)p.GetCurrRecn();
  if (!names.empty()) (void)p.SumField(names[0].c_str());
}

// Writes the pack as packages and reads each back: the records arrive as
// they were sent, in order, counted by TotalRECN and CurrRECN.
template <class Send, class Info, class Unpack>
void WriteAndReadBack(Send& p, Info info, Unpack unpack) {
  auto* d = p.GetData();
  const bool holdsNul = std::memchr(d->m_StartLine.GetText(), 0, static_cast<std::size_t>(d->m_StartLine.GetLength())) ||
                        std::memchr(d->m_FieldLine.GetText(), 0, static_cast<std::size_t>(d->m_FieldLine.GetLength())) ||
                        std::memchr(d->m_RecordLines.GetText(), 0, static_cast<std::size_t>(d->m_RecordLines.GetLength()));
  const int records = p.GetRecordCount();
  const std::string sent = TextOf(d->m_RecordLines);
  const int sentItems = d->m_FieldLine.CLineBase::GetCount();
  p.SetHead(9, 10, 11);
  int length = -1;
  const char* out = p.GetPackages(length);
  if (!out) {
    Require(length == 0);
    return;  // refused and reported: a NUL, a record over a package, too many pieces
  }
  // Without records only the error text is sent, never the pack's lines.
  const bool hasRecords = records > 0;
  Require(!(holdsNul && hasRecords));
  std::string got;
  int curr = 0;
  int at = 0;
  while (at < length) {
    yz::pack::PackageInfo head;
    Require(info(out + at, length - at, &head) == 1);
    Require(head.Total >= 16 && head.Total - 16 <= 8191 && head.FuncID == 9 && head.ReqNum == 10);
    typename Send::Base back;
    Require(unpack(out + at, length - at, &head, &back) == 1);
    if (hasRecords) {
      Require(back.GetTotalRecn() == records);
      curr += back.GetCurrRecn();
      if (back.GetCurrRecn() > 0) {
        Require(back.GetRecordCount() == back.GetCurrRecn());
        got += TextOf(back.GetData()->m_RecordLines);
      }
      // A trailing empty item of the field-name line is the one thing a
      // round trip can take away.
      const int backItems = back.GetData()->m_FieldLine.CLineBase::GetCount();
      Require(backItems == sentItems || backItems == sentItems - 1);
    }
    at += head.Total;
  }
  Require(at == length);
  if (hasRecords) {
    Require(curr == records);
    Require(got == sent);
  }
}

// A send pack that names the pack class its packages are read into.
struct HubSend : yz::pack::hub::CSendPackage {
  using Base = yz::pack::hub::CPackage;
};
struct GwSend : yz::pack::gw::CSendPackage {
  using Base = yz::pack::gw::CPackage;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInput) return 0;
  // A copy of exactly size bytes, so the sanitizer sees any read past them.
  std::vector<char> bytes(data, data + size);
  const char* text = bytes.empty() ? "" : bytes.data();
  const int n = static_cast<int>(size);

  GwSend gw;
  gw.SetText(text, n);

  HubSend hub;
  bool hubLoaded = true;
  try {
    hub.SetText(text, n);
  } catch (const yz::pack::CPackException&) {
    hubLoaded = false;  // a field name the index cannot hold
  }
  if (hubLoaded) {
    const auto* h = hub.GetData();
    const auto* g = gw.GetData();
    Require(TextOf(h->m_StartLine) == TextOf(g->m_StartLine));
    Require(TextOf(h->m_FieldLine) == TextOf(g->m_FieldLine));
    Require(TextOf(h->m_RecordLines) == TextOf(g->m_RecordLines));
    Require(hub.GetRecordCount() == gw.GetRecordCount());
  }

  ReadEveryField(gw);
  WriteAndReadBack(gw, yz::pack::gw::GetPackageInfo, yz::pack::gw::UnPackage);
  if (hubLoaded) {
    try {
      ReadEveryField(hub);
      WriteAndReadBack(hub, yz::pack::hub::GetPackageInfo, yz::pack::hub::UnPackageSafe);
    } catch (const yz::pack::CPackException&) {
      // Only exhausted memory can be thrown here.
    }
  }
  return 0;
}
