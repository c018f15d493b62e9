// A frame without caption (a group box) that is the parent of its controls: it paints its labels and
// pictures and hands its children's notifications to the window it sits on.
#pragma once

#include "win32/GraphicControl.h"
#include "win32/Window.h"

class TFrame : public TWindow {
 public:
  // A tab stop of the parent whose own children take part in the tab order (WS_EX_CONTROLPARENT).
  void Create(HWND parent, const RECT& bounds, int id, HFONT font);

  TGraphicControlList& GraphicControls() noexcept { return graphicControls_; }

 protected:
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  LRESULT OnPaint();
  LRESULT ForwardToParent(UINT message, WPARAM wParam, LPARAM lParam);

  TGraphicControlList graphicControls_;
  HFONT font_ = nullptr;
};
