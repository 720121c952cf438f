// CStaticLink: a static text control that acts as a hyperlink (its target
// opened with the shell's "open" verb) or, made plain, as text on a
// transparent background drawn over its parent's own background.
//
// A link opens only an explicit web address (IsWebAddress): any other target
// or caption is never handed to the shell, which would start a program of
// that name.
//
// Threads: the dialog thread of the control's dialog only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "yz/platform/dialog.h"

namespace yz::upd {

using COLORREF = std::uint32_t;

// Sent by a link to its parent as it paints: wParam a memory context of the
// link's size, lParam a yz::plat::Rect* with the link's window rectangle in
// screen coordinates; a parent that answers 1 has painted its background
// for that rectangle into the context.
inline constexpr std::uint32_t WM_LINK_BACKGROUND = 1324;

class CStaticLink {
 public:
  // target: empty for none.  autoDelete: the object deletes itself after its
  // window is destroyed (it must then have been made with new).
  explicit CStaticLink(std::u16string_view target = {}, bool autoDelete = false);
  virtual ~CStaticLink();
  CStaticLink(const CStaticLink&) = delete;
  CStaticLink& operator=(const CStaticLink&) = delete;

  // Attaches the object to control id of dialog parent (data exchange).
  bool Attach(yz::plat::WindowId parent, int id);
  // Sets the target and attaches.
  bool SubclassLink(int id, yz::plat::WindowId parent, std::u16string_view target);
  yz::plat::WindowId Window() const noexcept { return window_; }

  // Opens the target (only an explicit web address); on success the link
  // shows its visited colour.
  bool OpenTarget();
  // The shell's "open" on the target (the same rule) without a colour change.
  bool Navigate();
  void SetTarget(std::u16string_view target) { target_ = target; }
  const std::u16string& Target() const noexcept { return target_; }
  // The current colour becomes the unvisited one.
  void SetColors(COLORREF unvisited, COLORREF visited);
  void SetPlain(bool plain) { plain_ = plain ? 1 : 0; }
  void SetWordWrap(bool wrap) { wordWrap_ = wrap ? 1 : 0; }

  COLORREF CurrentColor() const noexcept { return current_; }
  COLORREF UnvisitedColor() const noexcept { return unvisited_; }
  COLORREF VisitedColor() const noexcept { return visited_; }
  bool IsPlain() const noexcept { return plain_ != 0; }
  bool IsHover() const noexcept { return hover_ != 0; }
  bool IsTracking() const noexcept { return tracking_ != 0; }

  // An address the shell may be handed: "http://" or "https://" (any case)
  // followed by a host, with no blank and no control character anywhere.
  static bool IsWebAddress(std::u16string_view target);
  // How the control paints now (font underline, alignment, colour).
  yz::plat::LinkLook Look() const;

  // The control's messages (its subclass procedure).
  std::optional<std::int64_t> OnMessage(const yz::plat::WindowMessage& msg);

 private:
  std::optional<std::int64_t> OnLButtonDown();
  bool OnSetCursor();
  void OnMouseMove();
  void OnMouseHover();
  void OnMouseLeave();
  void OnPaint();
  void PostNcDestroy();

  std::u16string target_;
  COLORREF current_ = 0x00FF0000;
  COLORREF unvisited_ = 0x00FF0000;
  COLORREF visited_ = 0x00800080;
  int autoDelete_ = 0;
  int plain_ = 0;
  int tracking_ = 0;
  int hover_ = 0;
  std::uint8_t wordWrap_ = 0;
  yz::plat::WindowId window_ = 0;
};

}  // namespace yz::upd
