/*
 * Keeps windowless controls in one list that serves both drawing and hit testing. Painting walks
 * it forward and hit testing backward, so the control drawn last, on top, is the first one the
 * mouse finds.
 */
#include "win32/GraphicControl.h"

void TGraphicControl::Place(HWND parent, const RECT& bounds) noexcept {
  parent_ = parent;
  bounds_ = bounds;
}

void TGraphicControl::SetVisible(bool visible) {
  if (visible_ == visible) return;
  visible_ = visible;
  // A control not yet placed has no parent to repaint; only its flag changes.
  if (parent_) InvalidateRect(parent_, &bounds_, TRUE);
}

void TGraphicControlList::Paint(HDC dc, const RECT& dirty) const {
  for (const TGraphicControl* control : controls_) {
    RECT overlap;
    if (control->Visible() && IntersectRect(&overlap, &control->BoundsRect(), &dirty)) control->Paint(dc);
  }
}

TGraphicControl* TGraphicControlList::ControlAt(POINT point) const noexcept {
  for (auto it = controls_.rbegin(); it != controls_.rend(); ++it) {
    if ((*it)->Visible() && PtInRect(&(*it)->BoundsRect(), point)) return *it;
  }
  return nullptr;
}
