// Hints on rectangles of a window, through the system tooltip control.
#pragma once

#include <windows.h>

#include <string>

class TTooltip {
 public:
  TTooltip() = default;
  TTooltip(const TTooltip&) = delete;
  TTooltip& operator=(const TTooltip&) = delete;
  ~TTooltip();

  // A hint shows after the mouse has rested for initialMs, hides after autoPopMs; once one has shown,
  // moving onto another tool shows its hint after reshowMs. Throws Exception when it cannot be made.
  void Create(HWND owner, int id, int initialMs, int autoPopMs, int reshowMs);
  // A hint on an area of a window (the owner or one of its children), which the control watches by
  // subclassing it (TTF_SUBCLASS).
  void AddTool(HWND window, const RECT& area, const std::string& text);
  // Hands the control a mouse message of a tool's window that its subclassing did not see, such as the
  // one being handled while the tools were added.
  void RelayEvent(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept;

  HWND Handle() const noexcept { return window_; }

 private:
  HWND window_ = nullptr;
  UINT nextToolId_ = 1;
};
