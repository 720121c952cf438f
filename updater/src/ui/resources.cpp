// The resource script's dialogs and strings for the headless dialogs (the
// same values windres makes of updater/res/YZMain.rc).
#include "yz/upd/resources.h"

#include <mutex>

#include "resource.h"
#include "yz/platform/dialog.h"

namespace yz::upd {

// These asserts bind the ids exported in the header to the values in resource.h, so a renumbering
// stops the build.
static_assert(kAboutCommand == IDM_ABOUTBOX && kAboutDialog == IDD_ABOUTBOX && kAboutMenuString == IDS_ABOUTBOX);
static_assert(kUpdateDialog == IDD_YZUPDATE_DIALOG && kMainIcon == IDR_MAINFRAME);
static_assert(kProgressDialog == IDD_YZPROGRESS_DIALOG && kWaitDialog == IDD_WAIT_DIALOG);
static_assert(kStatusTextId == IDC_STATUS);

namespace {

using namespace yz::plat;

// Every control is a visible child. Text labels add a group start and left alignment.
constexpr std::uint32_t kChild = ws_child | ws_visible;
constexpr std::uint32_t kLText = kChild | ws_group | ss_left;
constexpr std::uint32_t kIconStyle = 0x3;        // SS_ICON
constexpr std::uint32_t kNoPrefix = 0x80;        // SS_NOPREFIX
constexpr std::uint32_t kDefPushButton = 0x1;    // BS_DEFPUSHBUTTON
// Controls with id -1 are never looked up by id.
constexpr int kStaticId = -1;

DialogItemTemplate Item(int id, std::u16string cls, std::u16string text, int x, int y, int cx, int cy,
                        std::uint32_t style) {
  DialogItemTemplate t;
  t.id = id;
  t.window_class = std::move(cls);
  t.text = std::move(text);
  t.x = x;
  t.y = y;
  t.cx = cx;
  t.cy = cy;
  t.style = style;
  return t;
}

// MakeDialog always adds ds_setfont, so the face and the point size given here take effect.
DialogTemplate MakeDialog(int id, int cx, int cy, std::uint32_t style, std::u16string caption, std::u16string face,
                      int points) {
  DialogTemplate t;
  t.id = id;
  t.cx = cx;
  t.cy = cy;
  t.style = style | ds_setfont;
  t.caption = std::move(caption);
  t.font_face = std::move(face);
  t.font_points = points;
  return t;
}

void RegisterAll() {
  DialogTemplate about = MakeDialog(IDD_ABOUTBOX, 170, 62, ds_modalframe | ws_popup | ws_caption | ws_sysmenu,
                                u"关于 YzUpdate", u"宋体", 9);
  // windres keeps no size for an icon control: the icon gives it.
  about.items.push_back(Item(kStaticId, u"Static", u"#128", 14, 14, 0, 0, kChild | kIconStyle));
  about.items.push_back(
      Item(kStaticId, u"Static", u"YzUpdate 1.0 版", 42, 14, 114, 8, kChild | kNoPrefix | ws_group));
  about.items.push_back(Item(1, u"Button", u"确定", 113, 41, 50, 14, kChild | ws_group | ws_tabstop | kDefPushButton));
  register_dialog_template(std::move(about));

  DialogTemplate update = MakeDialog(IDD_YZUPDATE_DIALOG, 271, 91, ds_modalframe | ws_popup | ws_caption | ws_sysmenu,
                                 u"云舟升级", u"宋体", 9);
  // The update dialog gets its own window class name instead of the default dialog class.
  update.window_class = u"YZ_8R_Update_Dialog_Class";
  update.items.push_back(Item(IDC_STATUS, u"Static", u"", 7, 7, 257, 77, kLText));
  register_dialog_template(std::move(update));

  // The progress dialog has no caption or frame style, so the skin painted by CYzProgressDlg on
  // wm_paint fills the whole window. Clipping children keeps that paint off the controls.
  DialogTemplate progress = MakeDialog(IDD_YZPROGRESS_DIALOG, 250, 200, ws_popup | ws_clipchildren, u"", u"System", 10);
  progress.items.push_back(Item(IDC_PROGRESS, u"msctls_progress32", u"", 95, 192, 138, 6, kChild | pbs_smooth));
  progress.items.push_back(Item(IDC_STATUS, u"Static", u"正在下载更新...", 2, 191, 62, 8, kLText));
  // OnInitDialog blanks this label, and ShowPercent fills it.
  progress.items.push_back(Item(IDC_PERCENT, u"Static", u"100%", 67, 191, 16, 8, kLText));
  // ss_notify makes a click on the close label reach the parent as stn_clicked, which
  // CYzProgressDlg::OnMessage handles.
  progress.items.push_back(Item(IDC_CLOSE, u"Static", u"关闭", 236, 191, 12, 8, kLText | ss_notify));
  register_dialog_template(std::move(progress));

  DialogTemplate wait = MakeDialog(IDD_WAIT_DIALOG, 130, 23, ds_modalframe | ws_popup | ws_caption,
                               u"正在等待主程序退出...", u"System", 10);
  wait.items.push_back(Item(IDC_PROGRESS, u"msctls_progress32", u"Progress1", 7, 5, 116, 12, kChild | ws_border));
  register_dialog_template(std::move(wait));

  // The About menu text is registered under the same id that the kAboutMenuString assert checks.
  register_string(IDS_ABOUTBOX, u"关于 YzUpdate(&A)...");
}

}  // namespace

// call_once runs RegisterAll once per process. A concurrent first caller waits until it finishes,
// and if it throws, a later call runs it again.
void RegisterUpdaterResources() {
  static std::once_flag once;
  std::call_once(once, RegisterAll);
}

}  // namespace yz::upd
