/*
 * A graphic control whose bounds follow the size of its picture. A picture set to be made later is
 * made by the first SetVisible(true), before the base class invalidates the bounds, so the repaint
 * covers its real size.
 */
#include "win32/Image.h"

#include <utility>

void TImage::SetPicture(TPicture picture) noexcept {
  picture_ = std::move(picture);
  const RECT& bounds = BoundsRect();
  SetBounds(RECT{bounds.left, bounds.top, bounds.left + picture_.Width(), bounds.top + picture_.Height()});
}

void TImage::SetPictureWhenShown(std::function<TPicture()> makePicture) noexcept {
  makePicture_ = std::move(makePicture);
}

void TImage::SetVisible(bool visible) {
  if (visible && makePicture_) {
    SetPicture(makePicture_());
    // Cleared only after the picture was made: if making it throws, the next showing tries again.
    makePicture_ = nullptr;
  }
  TGraphicControl::SetVisible(visible);
}

void TImage::Paint(HDC dc) const { picture_.Draw(dc, BoundsRect().left, BoundsRect().top); }
