// A picture painted by its parent, sized to its image and drawn with the image's transparency.
#pragma once

#include <functional>

#include "win32/GraphicControl.h"
#include "win32/Picture.h"

class TImage : public TGraphicControl {
 public:
  // The control takes the picture's size, its top-left corner staying where it was placed.
  void SetPicture(TPicture picture) noexcept;
  // For a picture hidden at start: it is made when the control is first shown, so that the window's first
  // paint does not wait for a picture it does not draw. Until then the control keeps its placed bounds.
  void SetPictureWhenShown(std::function<TPicture()> makePicture) noexcept;

  // Showing first makes a picture that waits for it; that may throw as making the picture does.
  void SetVisible(bool visible) override;
  void Paint(HDC dc) const override;

 private:
  TPicture picture_;
  std::function<TPicture()> makePicture_;
};
