#include "win32/Image.h"

void TImage::SetPicture(TPicture picture) noexcept {
  picture_ = std::move(picture);
  const RECT& bounds = BoundsRect();
  SetBounds(RECT{bounds.left, bounds.top, bounds.left + picture_.Width(), bounds.top + picture_.Height()});
}

void TImage::Paint(HDC dc) const { picture_.Draw(dc, BoundsRect().left, BoundsRect().top); }
