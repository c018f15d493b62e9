// A picture painted by its parent, sized to its image and drawn with the image's transparency.
#pragma once

#include "win32/GraphicControl.h"
#include "win32/Picture.h"

class TImage : public TGraphicControl {
 public:
  // The control takes the picture's size, its top-left corner staying where it was placed.
  void SetPicture(TPicture picture) noexcept;

  void Paint(HDC dc) const override;

 private:
  TPicture picture_;
};
