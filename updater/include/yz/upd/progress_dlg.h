// CYzProgressDlg: the small skinned window shown while the updater
// downloads or applies: the skin "yzupdate.bmp" stretched over it, a status
// line with a moving row of dots, a percentage and a "关闭" link.  It reads
// UpdateStatus twice a second while its ticker runs.
//
// Threads: the main dialog's thread only (the download thread only writes
// UpdateStatus).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "yz/platform/dialog.h"
#include "yz/upd/static_link.h"

namespace yz::upd {

class CYzProgressDlg {
 public:
  enum { IDD = 129 };
  static constexpr int kBarId = 1001;
  static constexpr int kStatusId = 1002;
  static constexpr int kPercentId = 1003;
  static constexpr int kCloseId = 1004;
  static constexpr std::uint64_t kTickTimer = 200;
  static constexpr std::uint32_t kTickMs = 500;

  CYzProgressDlg();
  virtual ~CYzProgressDlg();
  CYzProgressDlg(const CYzProgressDlg&) = delete;
  CYzProgressDlg& operator=(const CYzProgressDlg&) = delete;

  // Creates the window (hidden) from template 129 owned by parent when it
  // does not exist; sets up the bar, font, skin and links.  False when the
  // window still does not exist.
  bool Prepare(yz::plat::WindowId parent);
  void EnableTicker(bool on);
  void ShowCloseLink(bool show);
  // The title becomes the window's text, the text (at most 255 units) the
  // status line's; repainted at once.
  void SetTexts(std::u16string_view title, std::u16string_view text);
  void ShowPercent(std::int32_t total, std::int32_t current);

  // The window (m_hWnd); 0 before Prepare.
  yz::plat::WindowId Window() const noexcept { return dialog_.exists() ? hwnd_ : 0; }
  bool IsWindow() const noexcept { return dialog_.exists(); }
  // Shown (IsWindowVisible).
  bool IsVisible() const;
  void Show(bool show);
  // Made topmost and at once not topmost again, neither moved nor sized:
  // in front once without staying on top.
  void BringToFront();
  void Destroy();

  CStaticLink& StatusLink() noexcept { return statusLink_; }
  CStaticLink& PercentLink() noexcept { return percentLink_; }
  CStaticLink& CloseLink() noexcept { return closeLink_; }
  yz::plat::WindowId ProgressBar() const noexcept { return progress_; }
  const yz::plat::Font& TextFont() const noexcept { return font_; }
  bool HasSkin() const noexcept { return skin_.loaded(); }

  // current x 100 / total as unsigned 32-bit values, in 64 bits; 0 for a
  // total of 0.
  static std::uint64_t Percent(std::int32_t total, std::int32_t current);
  // "%d%%" of the percentage, for any value.
  static std::u16string PercentText(std::uint64_t percent);
  // The text followed by the dots of the process-wide counter (0 to 5), which
  // then moves on.
  static std::u16string NextDots(std::u16string_view text);

  // Handlers.
  bool OnInitDialog();
  void OnTick();
  void OnCloseLink();

 private:
  std::optional<std::int64_t> OnMessage(const yz::plat::WindowMessage& msg);
  std::int64_t OnLinkBackground(std::int64_t context, const yz::plat::Rect* rect);
  void OnDestroy();
  void DoDataExchange();

  CStaticLink statusLink_;
  CStaticLink percentLink_;
  CStaticLink closeLink_;
  yz::plat::WindowId progress_ = 0;
  yz::plat::Font font_;
  yz::plat::Bitmap skin_;
  yz::plat::Dialog dialog_;
  yz::plat::WindowId hwnd_ = 0;  // known from WM_INITDIALOG on
};

}  // namespace yz::upd
