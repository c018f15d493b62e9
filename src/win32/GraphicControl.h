// Controls without a window of their own (labels, pictures): their parent window paints them beneath its
// windowed children, in creation order, and finds which one the mouse is over.
#pragma once

#include <windows.h>

#include <functional>
#include <vector>

class TGraphicControl {
 public:
  TGraphicControl() = default;
  TGraphicControl(const TGraphicControl&) = delete;
  TGraphicControl& operator=(const TGraphicControl&) = delete;
  virtual ~TGraphicControl() = default;

  // The window that paints the control; bounds are in its client coordinates.
  void Place(HWND parent, const RECT& bounds) noexcept;
  HWND Parent() const noexcept { return parent_; }
  const RECT& BoundsRect() const noexcept { return bounds_; }

  bool Visible() const noexcept { return visible_; }
  // Repaints the parent where the control stands.
  virtual void SetVisible(bool visible);

  // What a left click on the control does; nothing when unset.
  std::function<void()> OnClick;

  virtual void Paint(HDC dc) const = 0;

 protected:
  void SetBounds(const RECT& bounds) noexcept { bounds_ = bounds; }

 private:
  HWND parent_ = nullptr;
  RECT bounds_{};
  bool visible_ = true;
};

// The graphic controls of one parent window, in creation order.
class TGraphicControlList {
 public:
  void Add(TGraphicControl& control) { controls_.push_back(&control); }
  // Paints the visible controls that meet the dirty rectangle, first created first.
  void Paint(HDC dc, const RECT& dirty) const;
  // The topmost visible control under the point, or null.
  TGraphicControl* ControlAt(POINT point) const noexcept;

 private:
  std::vector<TGraphicControl*> controls_;
};
