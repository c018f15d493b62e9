// A text painted by its parent, on the button face or transparently over what lies beneath.
#pragma once

#include <string>

#include "win32/GraphicControl.h"

class TLabel : public TGraphicControl {
 public:
  void SetText(std::string text) { text_ = std::move(text); }
  const std::string& Text() const noexcept { return text_; }
  void SetFont(HFONT font) noexcept { font_ = font; }
  void SetTransparent(bool transparent) noexcept { transparent_ = transparent; }

  void Paint(HDC dc) const override;

 private:
  std::string text_;
  HFONT font_ = nullptr;
  bool transparent_ = false;
};
