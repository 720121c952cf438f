// Applying updates: verification of the staged set, the apply record with
// its recovery, the replacement of one file, data packages, scripts and the
// self-update.
#include "yz/upd/apply.h"

#include <algorithm>

#include "yz/platform/error.h"
#include "yz/platform/file.h"
#include "yz/platform/file_handle.h"
#include "yz/platform/path.h"
#include "yz/platform/text.h"
#include "yz/upd/app.h"
#include "yz/upd/config.h"
#include "yz/upd/log.h"
#include "yz/upd/status.h"
#include "yz/upd/thread.h"
#include "yz/upd/util.h"

namespace yz::upd {

namespace plat = yz::plat;

namespace {

constexpr char16_t kCaption[] = u"云舟升级";
constexpr char16_t kInUseSuffix[] = u".inuse~";
constexpr std::size_t kTargetUnits = 259;

std::u16string Native(std::u16string_view rel) {
  std::u16string s(rel);
  std::replace(s.begin(), s.end(), u'/', u'\\');
  return s;
}

bool NameIs(std::u16string_view path, std::u16string_view name) {
  return EqualsNoCase(plat::file_name(path), name);
}

// The first entry whose file name is name, or -1.
int FindByName(const std::vector<ReplaceEntry>& list, std::u16string_view name) {
  for (std::size_t i = 0; i < list.size(); ++i)
    if (NameIs(list[i].path, name)) return static_cast<int>(i);
  return -1;
}

std::u16string Ascii(std::string_view text) { return std::u16string(text.begin(), text.end()); }

// "number, the system's text" of a failure that is not a file in use.
std::u16string Cause(const std::error_code& ec) {
  std::u16string text;
  if (ec.category() == std::system_category()) {
    text = plat::gbk_to_utf16(plat::system_error_text(static_cast<std::uint32_t>(ec.value()), true)).value_or(u"");
  } else {
    text = Ascii(ec.message());
  }
  return Format(u"ErrorCode: %lu, %s", static_cast<unsigned long>(ec.value()), text);
}

// A failure that lasts until someone acts: anything but a file in use.
bool Lasting(const std::error_code& ec) { return !plat::error_is_in_use(ec); }

// Whether two files hold the same bytes (false when either cannot be read).
bool SameBytes(const std::u16string& a, const std::u16string& b) {
  std::vector<std::uint8_t> x, y;
  return plat::read_file(a, x) && plat::read_file(b, y) && x == y;
}

}  // namespace

void ApplyHooks::RequestRestart() {
  if (CYzUpdateApp* app = GetUpdateApp()) app->restartUpdater = true;
}

void ApplyHooks::StopAllThreads() { YZThread::StopAll(); }

// A verified staged file, held open without write or delete sharing.
struct UpdateApplier::Held {
  std::u16string rel;
  plat::FileHandle handle = plat::kInvalidFileHandle;
  Held() = default;
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() {
    if (handle != plat::kInvalidFileHandle) plat::close_file_handle(handle);
  }
};

UpdateApplier::UpdateApplier(UpdateConfig& config, ApplyHooks& hooks, ApplyFileOps& ops)
    : config_(config), hooks_(hooks), ops_(ops), policy_(plat::default_signature_policy()) {}

UpdateApplier::~UpdateApplier() = default;

plat::SignatureResult UpdateApplier::Verify(std::u16string_view path) const {
  return verifier_ ? verifier_(path) : plat::verify_signature(path, policy_);
}

std::u16string UpdateApplier::MainFolder() const { return plat::parent(config_.mainProgramPath); }

std::u16string UpdateApplier::UpdatePath(std::u16string_view rel) const {
  return config_.updateFolder + u"\\" + std::u16string(rel);
}

std::u16string UpdateApplier::OwnerBackup(std::u16string_view rel) const {
  return UpdatePath(u"Backup\\" + Native(rel));
}

const UpdateApplier::Held* UpdateApplier::HeldFor(std::u16string_view rel) const {
  for (const auto& h : held_)
    if (SamePathIgnoringCase(h->rel, rel)) return h.get();
  return nullptr;
}

bool UpdateApplier::IsAdded(std::u16string_view rel) const {
  for (const auto& t : targets_)
    if (SamePathIgnoringCase(t.path, rel)) return !t.present;
  return !plat::exists(MainFolder() + u"\\" + Native(rel));
}

// Every staged file: the path rule, open and held, its signature, and for
// a data package every entry's name and CRC-32.
bool UpdateApplier::VerifyAll(const std::vector<ReplaceEntry>& list) {
  held_.clear();
  std::vector<std::uint8_t> buffer(64 * 1024);
  for (const ReplaceEntry& e : list) {
    const std::u16string rel = Native(e.path);
    const std::u16string source = UpdatePath(u"Download\\" + rel);
    if (!IsSafeRelativePath(rel, kReplacePathUnits) || MainFolder().size() + 1 + rel.size() > kTargetUnits) {
      ReportError(u"升级文件路径\"%s\"不合法！", rel);
      return false;
    }
    if (HeldFor(rel)) continue;
    auto held = std::make_unique<Held>();
    held->rel = rel;
    std::error_code ec;
    held->handle = plat::open_file_handle(source, plat::kHandleRead, plat::kHandleShareRead,
                                          plat::HandleDisposition::open_existing, 0, &ec);
    if (held->handle == plat::kInvalidFileHandle) {
      ReportError(u"打开升级文件\"%s\"失败！(ErrorCode: %s)", source, ErrorOf(ec));
      return false;
    }
    const plat::SignatureResult check = Verify(source);
    if (!check.ok()) {
      ReportError(u"升级文件\"%s\"签名校验失败！(%s)", source, Ascii(check.reason));
      return false;
    }
    if (EqualsNoCase(plat::extension(rel), config_.dataExt)) {
      ZipHandle zip = OpenZipReader(ZipHandleSource(held->handle), 0, kZipHandle);
      ZipEntry entry;
      bool good = zip && GetZipEntry(zip, -1, &entry) == kZipOk;
      const int count = good ? entry.index : 0;
      for (int i = 0; good && i < count; ++i) {
        good = GetZipEntry(zip, i, &entry) == kZipOk && IsSafeZipEntryName(entry.name) &&
               plat::parent(rel).size() + 2 + std::char_traits<char16_t>::length(entry.name) +
                       MainFolder().size() <= kTargetUnits;
        if (!good || (entry.attr & plat::kFileAttrDirectory)) continue;
        int r;
        do {
          r = ExtractZipEntry(zip, i, buffer.data(), static_cast<std::uint32_t>(buffer.size()), kZipMemory);
        } while (r == kZipMore);
        good = r == kZipOk;
      }
      if (zip) CloseZipReader(zip);
      if (!good) {
        ReportError(u"数据包文件\"%s\"校验失败！", source);
        return false;
      }
    }
    held_.push_back(std::move(held));
  }
  return true;
}

// The record: FF FE, then per target "P|path\n" (present at the start) or
// "A|path\n" (added), and "D|path\n" per folder the apply may create.
bool UpdateApplier::WriteRecord(const std::vector<ReplaceEntry>& list) {
  targets_.clear();
  std::vector<std::u16string> folders;
  const std::u16string main = MainFolder();
  auto add_folders = [&](std::u16string f) {
    for (; !f.empty(); f = plat::parent(f)) {
      if (plat::exists(main + u"\\" + f)) break;
      bool known = false;
      for (const auto& k : folders) known = known || SamePathIgnoringCase(k, f);
      if (!known) folders.push_back(f);
    }
  };
  auto add_target = [&](const std::u16string& rel) {
    for (const auto& t : targets_)
      if (SamePathIgnoringCase(t.path, rel)) return;
    targets_.push_back({rel, plat::exists(main + u"\\" + rel)});
    add_folders(plat::parent(rel));
  };
  for (const ReplaceEntry& e : list) {
    const std::u16string rel = Native(e.path);
    add_target(rel);
    if (!EqualsNoCase(plat::extension(rel), config_.dataExt)) continue;
    const Held* held = HeldFor(rel);
    if (!held) continue;
    ZipHandle zip = OpenZipReader(ZipHandleSource(held->handle), 0, kZipHandle);
    ZipEntry entry;
    const int count = zip && GetZipEntry(zip, -1, &entry) == kZipOk ? entry.index : 0;
    const std::u16string base = plat::parent(rel);
    for (int i = 0; i < count; ++i) {
      if (GetZipEntry(zip, i, &entry) != kZipOk) continue;
      std::u16string name = Native(entry.name);
      while (!name.empty() && name.back() == u'\\') name.pop_back();
      const std::u16string entry_rel = base.empty() ? name : base + u"\\" + name;
      if (entry.attr & plat::kFileAttrDirectory) {
        add_folders(entry_rel);
      } else {
        add_target(entry_rel);
      }
    }
    if (zip) CloseZipReader(zip);
  }
  // No record: whatever Backup holds for these targets is from an earlier
  // apply, and would be taken for this one's originals.
  RemoveBackups();
  // "V|R": the record marks each target it begins to replace.
  std::string bytes("\xFF\xFE", 2);
  AppendUtf16Le(bytes, u"V|R\n");
  for (const auto& t : targets_) {
    AppendUtf16Le(bytes, t.present ? u"P|" : u"A|");
    AppendUtf16Le(bytes, t.path);
    AppendUtf16Le(bytes, u"\n");
  }
  for (const auto& f : folders) {
    AppendUtf16Le(bytes, u"D|");
    AppendUtf16Le(bytes, f);
    AppendUtf16Le(bytes, u"\n");
  }
  std::error_code ec;
  if (!ops_.WriteWhole(UpdatePath(kApplyRecordName), bytes, ec)) {
    ReportError(u"写更新记录文件\"%s\"失败！(ErrorCode: %s)", UpdatePath(kApplyRecordName), ErrorOf(ec));
    lasting_ = Lasting(ec);
    cause_ = ec;
    return false;
  }
  return true;
}

bool UpdateApplier::ReadRecord(std::vector<Target>& targets, bool* ended) const {
  targets.clear();
  if (ended) *ended = false;
  std::vector<std::uint8_t> bytes;
  if (!plat::read_file(UpdatePath(kApplyRecordName), bytes)) return false;
  if (bytes.size() < 2 || bytes[0] != 0xFF || bytes[1] != 0xFE) return true;
  std::u16string line;
  bool marks = false;
  std::vector<std::u16string> replaced;
  for (std::size_t at = 2; at + 1 < bytes.size(); at += 2) {
    const char16_t c = static_cast<char16_t>(bytes[at] | bytes[at + 1] << 8);
    if (c != u'\n') {
      line += c;
      continue;
    }
    if (line == u"V|R") marks = true;
    if (line == u"E|" && ended) *ended = true;
    // A folder line is kept as a target with a trailing separator.
    if (line.size() > 2 && line[1] == u'|' && IsSafeRelativePath(line.substr(2), kTargetUnits)) {
      if (line[0] == u'P' || line[0] == u'A') targets.push_back({line.substr(2), line[0] == u'P'});
      if (line[0] == u'D') targets.push_back({line.substr(2) + u"\\", false});
      if (line[0] == u'R') replaced.push_back(line.substr(2));
    }
    line.clear();
  }
  // A record without marks (an older updater's) counts every present
  // target that has a backup as replaced.
  for (Target& t : targets) {
    if (!t.present) continue;
    t.replaced = !marks;
    for (const auto& r : replaced) t.replaced = t.replaced || SamePathIgnoringCase(r, t.path);
  }
  return true;
}

bool UpdateApplier::MarkReplaced(const std::u16string& rel, std::error_code& why) {
  for (Target& t : targets_) {
    if (!SamePathIgnoringCase(t.path, rel)) continue;
    if (!t.present || t.replaced) return true;
    const std::u16string record = UpdatePath(kApplyRecordName);
    if (!plat::exists(record)) return true;  // a replacement outside an apply
    std::string bytes;
    AppendUtf16Le(bytes, u"R|");
    AppendUtf16Le(bytes, t.path);
    AppendUtf16Le(bytes, u"\n");
    if (!ops_.Append(record, bytes, why)) {
      WriteLogError(u"写更新记录文件\"%s\"失败！(ErrorCode: %s)", record, ErrorOf(why));
      return false;
    }
    t.replaced = true;
    return true;
  }
  return true;
}

// Copies a present target's original to Backup, once per apply.
bool UpdateApplier::KeepOriginal(const std::u16string& rel, std::error_code& why) {
  if (IsAdded(rel)) return true;
  const std::u16string target = MainFolder() + u"\\" + rel;
  const std::u16string backup = OwnerBackup(rel);
  if (plat::exists(backup) || !plat::exists(target)) return true;
  std::error_code& ec = why;
  const std::u16string temp = backup + kNewFileSuffix;
  if (!ops_.CreateFolders(plat::parent(backup), ec)) return false;
  if (plat::exists(temp) && !ops_.Delete(temp, ec)) return false;
  if (ops_.Copy(target, temp, ec) && ops_.Move(temp, backup, true, ec)) return true;
  WriteLogError(u"备份文件\"%s\"失败！(ErrorCode: %s)", target, ErrorOf(ec));
  std::error_code ignored;
  if (plat::exists(temp)) ops_.Delete(temp, ignored);
  return false;
}

// Renames the new file over the target; a target in use is moved aside to
// Backup first and put back when the new file cannot follow.  The new file
// keeps the permissions of the file it replaces (a program its execute
// bits), or of the original in Backup when an earlier run had moved it
// there; a file new to the install keeps those it was made with, as its
// staged copy was.
bool UpdateApplier::InstallNew(const std::u16string& target, const std::u16string& temp, const std::u16string& rel,
                               std::error_code& why) {
  std::error_code& ec = why;
  const std::u16string backup = OwnerBackup(rel);
  const std::u16string* mode = nullptr;
  if (plat::is_regular_file(target)) {
    mode = &target;
  } else if (!IsAdded(rel) && plat::is_regular_file(backup)) {
    mode = &backup;
  }
  if (mode && !ops_.CopyMode(*mode, temp, ec)) return false;
  if (!MarkReplaced(rel, ec)) return false;
  if (ops_.Move(temp, target, true, ec)) return true;
  // The cause is the first failure, unless a later step shows the target in use.
  const std::error_code first = ec;
  auto cause = [&] {
    if (!plat::error_is_in_use(ec)) ec = first;
    return false;
  };
  const std::u16string aside = plat::exists(backup) || IsAdded(rel) ? backup + kInUseSuffix : backup;
  if (!ops_.CreateFolders(plat::parent(aside), ec) || !ops_.Move(target, aside, true, ec)) return cause();
  if (ops_.Move(temp, target, false, ec)) return true;
  cause();
  std::error_code ignored;
  ops_.Move(aside, target, false, ignored);
  return false;
}

bool UpdateApplier::ReplaceFile(const ReplaceEntry& entry) {
  const std::u16string rel = Native(entry.path);
  const std::u16string target = MainFolder() + u"\\" + rel;
  const std::u16string source = UpdatePath(u"Download\\" + rel);
  if (!IsSafeRelativePath(rel, kReplacePathUnits) || target.size() > kTargetUnits) {
    ReportError(u"升级文件路径\"%s\"不合法！", rel);
    return false;
  }
  if (!HeldFor(rel)) {
    // Not verified in this apply yet.
    std::vector<ReplaceEntry> one{entry};
    std::vector<std::unique_ptr<Held>> kept;
    kept.swap(held_);
    const bool verified = VerifyAll(one);
    for (auto& h : kept) held_.push_back(std::move(h));
    if (!verified) return false;
  }
  std::error_code ec;
  const std::u16string temp = target + kNewFileSuffix;
  std::error_code why;
  for (;;) {
    hooks_.PumpMessages();
    bool done = false;
    why.clear();
    // The target's folder first: its failure is the cause, not the
    // missing folder a copy into it then meets.
    if (!ops_.CreateFolders(plat::parent(target), why)) {
      WriteLogError(u"创建目录\"%s\"失败！(ErrorCode: %s)", plat::parent(target), ErrorOf(why));
    } else if (plat::exists(target)) {
      ops_.MakeNormal(target, ec);
    }
    if (!why && KeepOriginal(rel, why)) {
      if (plat::exists(temp)) ops_.Delete(temp, ec);
      // From the held handle, never again by path, which another process
      // may have pointed at other bytes since; and the copy itself is
      // checked before it goes in, as the path was checked, not the handle.
      const Held* held = HeldFor(rel);
      const bool copied = held && ops_.CopyFrom(held->handle, temp, why);
      if (copied) {
        const plat::SignatureResult check = Verify(temp);
        if (!check.ok()) {
          ReportError(u"升级文件\"%s\"签名校验失败！(%s)", source, Ascii(check.reason));
          ops_.Delete(temp, ec);
          return false;
        }
      }
      done = copied && ops_.SetTime(temp, static_cast<std::int32_t>(entry.seconds), why) &&
             InstallNew(target, temp, rel, why);
      if (!done && plat::exists(temp)) ops_.Delete(temp, ec);
    }
    if (!done && !why) why = std::make_error_code(std::errc::bad_file_descriptor);
    if (done) {
      ReportInfo(u"更新文件：\"%s\" -> \"%s\"成功！", source, target);
      if (!EqualsNoCase(plat::extension(target), config_.dataExt)) return true;
      ReportInfo(u"处理数据包文件：\"%s\"...", target);
      const Held* held = HeldFor(rel);
      ZipHandle zip = held ? OpenZipReader(ZipHandleSource(held->handle), 0, kZipHandle) : nullptr;
      const bool unpacked = zip && UnpackFrom(zip, target, plat::parent(rel));
      if (!unpacked) {
        ReportError(u"处理数据包文件：\"%s\"失败！", target);
        return false;
      }
      ReportInfo(u"数据包文件：\"%s\"处理完毕！", target);
      return true;
    }
    if (config_.quiet || Lasting(why)) break;
    const std::u16string text = Format(
        u"无法更新文件 %s ：文件正在被另一个程序使用。\r\n\r\n关闭任何可能使用这个文件的程序，重新试一次。\r\n\r\n如果一直无法更新，请尝试重新启动计算机。",
        plat::file_name(target));
    if (hooks_.AskRetry(text) != PromptAnswer::retry) break;
  }
  lasting_ = Lasting(why);
  cause_ = why;
  if (lasting_) {
    ReportError(u"更新文件：\"%s\" -> \"%s\"失败！(%s)", source, target, Cause(why));
  } else {
    ReportError(u"更新文件：\"%s\" -> \"%s\"失败！(文件被占用)", source, target);
  }
  return false;
}

// Unpacks zip (closed here) below the install folder's sub-folder base.
bool UpdateApplier::UnpackFrom(ZipHandle zip, std::u16string_view package_path, std::u16string_view base) {
  const std::u16string main = MainFolder();
  const std::u16string folder = base.empty() ? main : main + u"\\" + std::u16string(base);
  const std::u16string package_name = plat::file_name(package_path);
  ZipEntry entry;
  if (GetZipEntry(zip, -1, &entry) != kZipOk) {
    CloseZipReader(zip);
    return false;
  }
  const int count = entry.index;
  std::error_code ec;
  for (int i = 0; i < count; ++i) {
    hooks_.PumpMessages();
    if (GetZipEntry(zip, i, &entry) != kZipOk) {
      CloseZipReader(zip);
      return false;
    }
    std::u16string name = Native(entry.name);
    const std::u16string target = folder + u"\\" + name;
    if (!IsSafeZipEntryName(entry.name) || target.size() > kTargetUnits) {
      CloseZipReader(zip);
      ReportError(u"更新文件：\"%s\" >> \"%s\"失败！(文件被占用或解包失败)", package_path, target);
      return false;
    }
    if (entry.attr & plat::kFileAttrDirectory) {
      ops_.CreateFolders(target, ec);
      continue;
    }
    while (!name.empty() && name.back() == u'\\') name.pop_back();
    const std::u16string rel = base.empty() ? name : std::u16string(base) + u"\\" + name;
    const std::u16string temp = target + kNewFileSuffix;
    std::error_code why;
    for (;;) {
      hooks_.PumpMessages();
      bool done = false;
      why.clear();
      if (!ops_.CreateFolders(plat::parent(target), why)) {
        WriteLogError(u"创建目录\"%s\"失败！(ErrorCode: %s)", plat::parent(target), ErrorOf(why));
      } else if (plat::exists(target)) {
        ops_.MakeNormal(target, ec);
      }
      if (!why && KeepOriginal(rel, why)) {
        if (plat::exists(temp)) ops_.Delete(temp, ec);
        done = ops_.Extract(zip, i, temp, why) == kZipOk && InstallNew(target, temp, rel, why);
        if (!done && plat::exists(temp)) ops_.Delete(temp, ec);
      }
      if (done) {
        ReportInfo(u"更新文件：\"%s\" >> \"%s\"成功！", package_path, target);
        break;
      }
      bool retry = false;
      if (!config_.quiet && !Lasting(why)) {
        const std::u16string text = Format(
            u"无法更新文件 %s ：文件可能正在被另一个程序使用，\r\n或处理数据包 %s 发生错误。\r\n\r\n关闭任何可能使用这个文件的程序，重新试一次。\r\n\r\n如果一直无法更新，请尝试重新启动计算机。",
            plat::file_name(target), package_name);
        retry = hooks_.AskRetry(text) == PromptAnswer::retry;
      }
      if (!retry) {
        CloseZipReader(zip);
        lasting_ = Lasting(why);
        cause_ = why;
        if (lasting_) {
          ReportError(u"更新文件：\"%s\" >> \"%s\"失败！(%s)", package_path, target, Cause(why));
        } else {
          ReportError(u"更新文件：\"%s\" >> \"%s\"失败！(文件被占用或解包失败)", package_path, target);
        }
        return false;
      }
    }
  }
  CloseZipReader(zip);
  return true;
}

bool UpdateApplier::UnpackDataPackage(std::u16string_view package_path) {
  // Only a package inside the install folder: its entries land beside it.
  const std::u16string main = MainFolder();
  const std::u16string folder = plat::parent(package_path);
  std::u16string base;
  if (folder.size() > main.size()) {
    if (!SamePathIgnoringCase(std::u16string_view(folder).substr(0, main.size()), main) ||
        !plat::is_path_sep(folder[main.size()]))
      return false;
    base = folder.substr(main.size() + 1);
  } else if (!SamePathIgnoringCase(folder, main)) {
    return false;
  }
  const std::u16string name(package_path);
  ZipHandle zip = OpenZipReader(name.c_str(), 0, kZipFileName);
  if (!zip) return false;
  return UnpackFrom(zip, package_path, base);
}

int UpdateApplier::UpdateSelf(std::vector<ReplaceEntry>& list) {
  std::u16string name = plat::stem(config_.exePath);
  ToLowerInPlace(name);
  int at = FindByName(list, name + u".yzz");
  const int exe = FindByName(list, name + u".exe");
  if (at < 0 || (exe >= 0 && exe < at)) at = exe;
  if (at < 0) return 0;
  ReportInfo(u"更新升级程序...");
  if (!ReplaceFile(list[static_cast<std::size_t>(at)])) {
    ReportError(u"更新升级程序失败！");
    return -1;
  }
  const std::u16string self_path = list[static_cast<std::size_t>(at)].path;
  list.erase(list.begin() + at);
  if (ops_.RewriteList(config_, list) < 0) {
    // The old list would replace the updater again at every start.
    ReportError(u"更新升级程序失败！");
    lasting_ = true;
    cause_ = std::make_error_code(std::errc::io_error);
    drop_staged_ = true;
    return -1;
  }
  // Nothing is left for the restarted copy: this apply has ended.
  if (list.empty()) {
    RemoveStaging();
    return 1;
  }
  // The new list no longer names the updater's staged file: it goes now
  // (no longer held: Windows deletes no open file).
  const std::u16string self_rel = Native(self_path);
  held_.erase(std::remove_if(held_.begin(), held_.end(),
                             [&](const auto& h) { return SamePathIgnoringCase(h->rel, self_rel); }),
              held_.end());
  const std::u16string download = UpdatePath(u"Download");
  DeleteUpTo(download + u"\\" + self_rel, download);
  return 1;
}

// Puts one target of the record back as it was before the apply.
bool UpdateApplier::PutBack(const Target& t) {
  const std::u16string target = MainFolder() + u"\\" + t.path;
  std::error_code ec;
  if (!t.path.empty() && t.path.back() == u'\\') return true;  // folders after the files
  if (plat::exists(target + kNewFileSuffix) && !ops_.Delete(target + kNewFileSuffix, ec)) return false;
  const std::u16string backup = OwnerBackup(t.path);
  if (t.present) {
    // Not begun: the original was never touched (its folder may not even
    // be writable), whatever Backup holds.
    if (!t.replaced || !plat::exists(backup)) return true;
    if (ops_.Move(backup, target, true, ec)) return true;
    const std::u16string aside = backup + kInUseSuffix;
    if (ops_.Move(target, aside, true, ec) && ops_.Move(backup, target, false, ec)) return true;
    // The rename that would have replaced it did not take place.
    return SameBytes(target, backup);
  }
  if (!plat::exists(target)) return true;
  if (ops_.Delete(target, ec)) return true;
  const std::u16string aside = backup + kInUseSuffix;
  return ops_.CreateFolders(plat::parent(aside), ec) && ops_.Move(target, aside, true, ec);
}

bool UpdateApplier::RecoverInterruptedApply() {
  if (!plat::exists(UpdatePath(kApplyRecordName))) return true;
  bool ended = false;
  ReadRecord(targets_, &ended);
  if (ended) {
    // It ended; only the removal of what it staged was cut short.
    RemoveStaging();
    return true;
  }
  WriteLogWarning(u"上次更新没有完成，恢复更新前的文件...");
  return RollBack();
}

bool UpdateApplier::RollBack(bool keep_staged) {
  std::vector<Target> targets;
  ReadRecord(targets);
  bool good = true;
  for (const Target& t : targets) good = PutBack(t) && good;
  // Folders the apply made, deepest first, when they are empty again.
  std::vector<std::u16string> folders;
  for (const Target& t : targets)
    if (!t.path.empty() && t.path.back() == u'\\') folders.push_back(t.path.substr(0, t.path.size() - 1));
  std::sort(folders.begin(), folders.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  std::error_code ec;
  for (const auto& f : folders) {
    const std::u16string path = MainFolder() + u"\\" + f;
    std::vector<plat::DirEntry16> entries;
    if (plat::is_directory(path) && plat::list_dir(path, entries) && entries.empty()) ops_.Delete(path, ec);
  }
  if (!good) {
    ReportError(u"恢复更新前的文件失败！");
    return false;
  }
  targets_ = targets;
  RemoveStaging(keep_staged);
  WriteLogInfo(u"已恢复更新前的文件！");
  return true;
}

bool UpdateApplier::FailedApply() {
  if (!lasting_) {
    hooks_.PostState(7);
    return false;
  }
  lasting_ = false;
  held_.clear();
  // A full disk needs the room the staged set takes; any other cause (no
  // permission, a read-only file system) leaves it for the next start,
  // unless the put-back takes the updater back to its old file, which the
  // list left by its self-update no longer names: then a later cycle stages
  // the whole release again.
  bool keep = !drop_staged_ && cause_ != std::errc::no_space_on_device;
  std::u16string self = plat::stem(config_.exePath);
  ToLowerInPlace(self);
  for (const Target& t : targets_) {
    if (!t.replaced || !(NameIs(t.path, self + u".exe") || NameIs(t.path, self + u".yzz"))) continue;
    bool listed = false;
    for (const auto& p : staged_) listed = listed || SamePathIgnoringCase(p, t.path);
    keep = keep && listed;
  }
  if (keep) {
    ReportError(u"更新文件失败，恢复更新前的文件，下次启动时再更新！");
  } else {
    ReportError(u"更新文件失败，恢复更新前的文件，删除已下载的升级文件！");
  }
  if (!RollBack(keep)) {
    hooks_.PostState(7);
    return false;
  }
  NextState();
  return false;
}

std::vector<std::u16string> UpdateApplier::StagedPaths() const {
  if (have_staged_) return staged_;
  std::vector<std::u16string> out;
  std::vector<std::uint8_t> bytes;
  if (!plat::read_file(UpdatePath(u"Replace.lst"), bytes) || bytes.size() < 2 || bytes[0] != 0xFF || bytes[1] != 0xFE)
    return out;
  std::u16string line;
  for (std::size_t at = 2; at + 1 < bytes.size(); at += 2) {
    const char16_t c = static_cast<char16_t>(bytes[at] | bytes[at + 1] << 8);
    if (c != u'\n') {
      line += c;
      continue;
    }
    const std::u16string path = Native(line.substr(0, line.find(u'|')));
    if (IsSafeRelativePath(path, kReplacePathUnits)) out.push_back(path);
    line.clear();
  }
  return out;
}

void UpdateApplier::DeleteUpTo(const std::u16string& path, std::u16string_view stop) {
  std::error_code ec;
  if (plat::exists(path) && !plat::is_directory(path) && !ops_.Delete(path, ec)) return;
  for (std::u16string f = plat::parent(path); f.size() > stop.size(); f = plat::parent(f)) {
    std::vector<plat::DirEntry16> entries;
    if (!plat::is_directory(f) || !plat::list_dir(f, entries) || !entries.empty() || !ops_.Delete(f, ec)) return;
  }
}

void UpdateApplier::RemoveEmptyFolders(const std::u16string& folder) {
  std::vector<plat::DirEntry16> entries;
  if (!plat::list_dir(folder, entries)) return;
  for (const auto& e : entries)
    if (e.is_dir) RemoveEmptyFolders(folder + u"\\" + e.name);
  entries.clear();
  std::error_code ec;
  if (plat::list_dir(folder, entries) && entries.empty()) ops_.Delete(folder, ec);
}

void UpdateApplier::RemoveAsideFiles(const std::u16string& folder, const std::u16string& stop) {
  std::vector<plat::DirEntry16> entries;
  if (!plat::list_dir(folder, entries)) return;
  for (const auto& e : entries) {
    const std::u16string path = folder + u"\\" + e.name;
    if (e.is_dir) {
      RemoveAsideFiles(path, stop);
    } else if (std::u16string_view(e.name).ends_with(kInUseSuffix)) {
      DeleteUpTo(path, stop);
    }
  }
}

bool UpdateApplier::RemoveBackups() {
  const std::u16string backup = UpdatePath(u"Backup");
  if (!plat::is_directory(backup)) return true;
  bool good = true;
  for (const Target& t : targets_) {
    if (t.path.empty() || t.path.back() == u'\\') continue;
    const std::u16string kept = OwnerBackup(t.path);
    // A program moved aside may still run: on Windows its file then stays
    // (the next start without a list removes it).
    if (plat::exists(kept + kInUseSuffix)) ops_.DeleteTree(kept + kInUseSuffix);
    for (const char16_t* suffix : {u"", kInUseSuffix, kNewFileSuffix}) DeleteUpTo(kept + suffix, backup);
    good = good && !plat::exists(kept) && !plat::exists(kept + kNewFileSuffix);
  }
  DeleteUpTo(backup + u"\\Replace.lst", backup);
  good = good && !plat::exists(backup + u"\\Replace.lst");
  // The updater's own original, kept by a self-update whose list no longer
  // names it.
  const std::u16string main = MainFolder();
  const std::u16string exe = Native(config_.exePath);
  if (exe.size() > main.size() + 1 && SamePathIgnoringCase(std::u16string_view(exe).substr(0, main.size()), main)) {
    const std::u16string rel = exe.substr(main.size() + 1);
    const std::u16string package = plat::parent(rel).empty() ? plat::stem(rel) + u".yzz"
                                                              : plat::parent(rel) + u"\\" + plat::stem(rel) + u".yzz";
    for (const std::u16string& own : {rel, package}) {
      const std::u16string kept = OwnerBackup(own);
      if (plat::exists(kept + kInUseSuffix)) ops_.DeleteTree(kept + kInUseSuffix);
      for (const char16_t* suffix : {u"", kInUseSuffix, kNewFileSuffix}) DeleteUpTo(kept + suffix, backup);
    }
  }
  std::vector<plat::DirEntry16> entries;
  std::error_code ec;
  if (plat::list_dir(backup, entries) && entries.empty()) ops_.Delete(backup, ec);
  return good;
}

void UpdateApplier::RemoveStaging(bool keep_staged) {
  std::error_code ec;
  for (const Target& t : targets_) {
    const std::u16string temp = MainFolder() + u"\\" + t.path + kNewFileSuffix;
    if (plat::exists(temp)) ops_.Delete(temp, ec);
  }
  held_.clear();
  const std::u16string record = UpdatePath(kApplyRecordName);
  if (plat::exists(record)) {
    // Ended, before the first backup goes: a removal cut short (or a backup
    // that would not go) is finished by the next start, never undone.
    std::string end;
    AppendUtf16Le(end, u"E|\n");
    const bool marked = ops_.Append(record, end, ec);
    if (marked && !RemoveBackups()) return;
    if (!ops_.Delete(record, ec)) return;
    if (!marked) RemoveBackups();
  } else {
    RemoveBackups();
  }
  if (keep_staged) return;
  // The list goes last: a removal cut short leaves it, and the next start
  // applies it again or, with a staged file gone, removes the rest.
  const std::u16string download = UpdatePath(u"Download");
  bool gone = true;
  // A self-update took its own entry off the list; its staged file may
  // still be there when the process ended before that file went.  It goes
  // first: while the list's files are whole the next start repeats this.
  std::u16string self = plat::stem(config_.exePath);
  ToLowerInPlace(self);
  for (const Target& t : targets_)
    if (NameIs(t.path, self + u".exe") || NameIs(t.path, self + u".yzz")) DeleteUpTo(download + u"\\" + t.path, download);
  for (const auto& rel : StagedPaths()) {
    DeleteUpTo(download + u"\\" + rel, download);
    gone = gone && !plat::exists(download + u"\\" + rel);
  }
  std::vector<plat::DirEntry16> entries;
  if (plat::list_dir(download, entries) && entries.empty()) ops_.Delete(download, ec);
  // A staged file that would not go: the list names it for the next start.
  if (!gone) return;
  const std::u16string list = UpdatePath(u"Replace.lst");
  if (plat::exists(list) && !ops_.Delete(list, ec)) return;
  const std::u16string notes = UpdatePath(u"Descript.txt");
  if (plat::exists(notes)) ops_.Delete(notes, ec);
  // The folder itself only when nothing else was kept in it.
  entries.clear();
  if (plat::list_dir(config_.updateFolder, entries) && entries.empty()) ops_.Delete(config_.updateFolder, ec);
}

void UpdateApplier::RunScript(std::u16string_view path, std::u16string_view log_format) {
  // Verified (again, for an installed copy) and held while it runs.
  const plat::FileHandle h = plat::open_file_handle(path, plat::kHandleRead, plat::kHandleShareRead,
                                                    plat::HandleDisposition::open_existing);
  const plat::SignatureResult check = Verify(path);
  if (h == plat::kInvalidFileHandle || !check.ok()) {
    ReportError(u"升级文件\"%s\"签名校验失败！(%s)", path, Ascii(check.reason));
  } else {
    ReportInfo(log_format, path);
    ops_.RunScript(path, MainFolder());
  }
  if (h != plat::kInvalidFileHandle) plat::close_file_handle(h);
}

void UpdateApplier::NextState() {
  if (config_.updateAndEnd) {
    config_.updateAndEnd = false;
    hooks_.StopAllThreads();
    hooks_.PostState(7);
  } else {
    hooks_.PostState(config_.force ? 5 : 3);
  }
}

bool UpdateApplier::ApplyUpdates() {
  if (plat::exists(UpdatePath(kApplyRecordName))) {
    bool ended = false;
    ReadRecord(targets_, &ended);
    if (ended) {
      // The last apply ended; what it left to remove goes now (or, should a
      // file still refuse, at a later start).
      RemoveStaging();
      ReportInfo(u"本地没有文件需要更新！");
      NextState();
      return true;
    }
    targets_.clear();
  }
  const bool resuming = plat::exists(UpdatePath(kApplyRecordName));
  if (resuming) ReadRecord(targets_);
  // What the list names, also when it is then found broken.
  const std::vector<std::u16string> listed = StagedPaths();
  std::vector<ReplaceEntry> list;
  const int count = ReadReplaceList(config_, list);
  if (count <= 0) {
    if (resuming && !RecoverInterruptedApply()) {
      hooks_.PostState(7);
      return false;
    }
    // A list found broken names staged files nobody will apply; without a
    // record they are what a removal cut short left.
    if (!resuming) {
      const std::u16string download = UpdatePath(u"Download");
      const bool staged = !listed.empty() || plat::exists(download) || plat::exists(UpdatePath(u"Backup"));
      for (const auto& rel : listed) DeleteUpTo(download + u"\\" + rel, download);
      RemoveAsideFiles(UpdatePath(u"Backup"), UpdatePath(u"Backup"));
      // Folders a removal cut short left empty hold nothing of anyone's.
      RemoveEmptyFolders(download);
      RemoveEmptyFolders(UpdatePath(u"Backup"));
      std::vector<plat::DirEntry16> entries;
      std::error_code ec;
      if (staged && plat::list_dir(config_.updateFolder, entries) && entries.empty())
        ops_.Delete(config_.updateFolder, ec);
    }
    ReportInfo(u"本地没有文件需要更新！");
    NextState();
    return true;
  }
  staged_.clear();
  for (const ReplaceEntry& e : list) staged_.push_back(Native(e.path));
  have_staged_ = true;
  ReportInfo(u"有%d个文件需要更新...", count);
  if (!VerifyAll(list)) {
    // Nothing of this set is installed; a resumed apply goes back to the old release.
    held_.clear();
    if (resuming && !RecoverInterruptedApply()) {
      hooks_.PostState(7);
      return false;
    }
    ReportError(u"升级文件校验失败，删除已下载的升级文件！");
    RemoveStaging();
    NextState();
    return true;
  }
  if (!resuming) {
    if (!WriteRecord(list)) {
      if (!lasting_) {
        hooks_.PostState(7);
        return false;
      }
      // Nothing is installed yet: the old release runs.  A full disk needs
      // the room the staged set takes; otherwise the next start tries again.
      lasting_ = false;
      if (cause_ == std::errc::no_space_on_device) {
        ReportError(u"更新文件失败，删除已下载的升级文件！");
        RemoveStaging();
      } else {
        ReportError(u"更新文件失败，下次启动时再更新！");
        RemoveBackups();
      }
      NextState();
      return false;
    }
  } else {
    WriteLogInfo(u"继续完成上次没有完成的更新...");
  }
  const int self = UpdateSelf(list);
  if (self == 1) {
    hooks_.RequestRestart();
    hooks_.StopAllThreads();
    hooks_.PostState(7);
    return true;
  }
  if (self < 0) return FailedApply();
  const auto total = static_cast<std::int32_t>(list.size());
  hooks_.PrepareProgress();
  SetProgress(total, 0, kCaption, u"准备更新文件");
  if (!config_.quiet || config_.force) hooks_.ShowProgress();

  const int before = FindByName(list, u"before.bat");
  if (before >= 0) {
    const std::u16string path = UpdatePath(u"Download\\" + Native(list[static_cast<std::size_t>(before)].path));
    if (plat::exists(path)) RunScript(path, u"执行更新前操作文件：\"%s\"...");
  }
  for (std::int32_t i = 0; i < total; ++i) {
    hooks_.PumpMessages();
    SetProgress(total, i, kCaption, u"正在更新本地文件");
    if (!ReplaceFile(list[static_cast<std::size_t>(i)])) return FailedApply();
  }
  SetProgress(total, total, kCaption, u"正在更新本地文件");
  const int after = FindByName(list, u"after.bat");
  if (after >= 0) {
    const std::u16string path = MainFolder() + u"\\" + Native(list[static_cast<std::size_t>(after)].path);
    if (plat::exists(path)) RunScript(path, u"执行更新后清理文件：\"%s\"...");
  }
  RemoveStaging();
  if (!config_.force) hooks_.CloseProgress();
  NextState();
  return true;
}

// The process-wide step.

namespace {
ApplyHooks* g_hooks = nullptr;
ApplyFileOps* g_ops = nullptr;
const plat::SignaturePolicy* g_policy = nullptr;

ApplyHooks& Hooks() {
  static ApplyHooks defaults;
  return g_hooks ? *g_hooks : defaults;
}
ApplyFileOps& Ops() {
  static ApplyFileOps defaults;
  return g_ops ? *g_ops : defaults;
}
}  // namespace

void SetApplyHooks(ApplyHooks* hooks) { g_hooks = hooks; }
void SetApplyFileOps(ApplyFileOps* ops) { g_ops = ops; }
void SetApplySignaturePolicy(const plat::SignaturePolicy* policy) { g_policy = policy; }

bool ApplyUpdates() {
  UpdateApplier applier(GetUpdateConfig(), Hooks(), Ops());
  if (g_policy) applier.SetSignaturePolicy(*g_policy);
  return applier.ApplyUpdates();
}

bool RecoverInterruptedApply() {
  UpdateApplier applier(GetUpdateConfig(), Hooks(), Ops());
  return applier.RecoverInterruptedApply();
}

bool RecoverInterruptedApply(UpdateConfig& config) {
  UpdateApplier applier(config, Hooks(), Ops());
  return applier.RecoverInterruptedApply();
}

}  // namespace yz::upd
