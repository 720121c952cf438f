// Reply sequences from a hostile update server fed to the four requests of
// the download flow over a scripted link.  Input: records of
//   u8 request selector (low 2 bits: file list, file data, version list,
//   notes; bit 2: another class byte), i16 page code, u16 payload length
//   (mod 8182), payload
// until the input ends; the link then reports the connection closed.
#include <cstddef>
#include <cstdint>
#include <string>

#include "../updater/fake_link.h"
#include "yz/platform/bytes.h"
#include "yz/platform/file.h"
#include "yz/platform/path.h"
#include "yz/platform/temp_dir.h"
#include "yz/platform/text.h"
#include "yz/upd/config.h"
#include "yz/upd/download.h"
#include "yz/upd/util.h"

namespace {

const std::u16string& Root() {
  static const std::u16string root = [] {
    std::u16string wide;
    yz::plat::utf8_to_utf16(yz::plat::create_temp_dir("yzfuzz"), wide);
    return wide;
  }();
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace yz::upd;
  static const std::uint8_t kIds[4] = {kFileListId, kFileDataId, kVersionListId, kDescriptionId};
  yz::test::FakeLink link;
  std::size_t at = 0;
  while (at + 5 <= size) {
    const std::uint8_t sel = data[at];
    const auto page = static_cast<std::int16_t>(yz::plat::load_le16(data + at + 1));
    std::size_t length = yz::plat::load_le16(data + at + 3) % 8182u;
    at += 5;
    if (length > size - at) length = size - at;
    link.Push(kIds[sel & 3], page, std::string(reinterpret_cast<const char*>(data + at), length),
              (sel & 4) ? 8 : 9);
    at += length;
  }
  UpdateConfig config;
  config.updateFolder = Root() + u"\\Update";
  config.mainProgramPath = Root() + u"\\Main\\main.exe";
  config.qsid = 1;
  DeleteFolderTree(config.updateFolder);
  CreateFolderTree(config.updateFolder + u"\\Download");
  yz::test::RecordingReporter reporter;
  UpdateDownloader d(config, link, reporter);
  yz::plat::SignaturePolicy refuse_all;
  d.SetSignaturePolicy(refuse_all);
  d.Run();
  // Whatever came, no file may have been written outside the staging folder.
  std::vector<yz::plat::DirEntry16> entries;
  yz::plat::list_dir(Root(), entries);
  for (const auto& e : entries) {
    if (e.name != u"Update") __builtin_trap();
  }
  return 0;
}
