// The layout is drawn at 96 pixels per inch; at other system settings every size grows in proportion.
#pragma once

#include <windows.h>

inline constexpr int kLayoutDpi = 96;

// A length of the layout, given at 96 pixels per inch, at this many pixels per inch, rounded to nearest
// (halves away from zero, as MulDiv does).
constexpr int ScaledForDpi(int value96, int dpi) noexcept {
  const long long product = static_cast<long long>(value96) * dpi;
  const long long half = kLayoutDpi / 2;
  return static_cast<int>(product >= 0 ? (product + half) / kLayoutDpi : -((-product + half) / kLayoutDpi));
}

constexpr RECT ScaledForDpi(const RECT& rect96, int dpi) noexcept {
  return RECT{ScaledForDpi(rect96.left, dpi), ScaledForDpi(rect96.top, dpi), ScaledForDpi(rect96.right, dpi),
              ScaledForDpi(rect96.bottom, dpi)};
}

// The pixels per inch of the screen, as the system reports them to this process.
int SystemDpi() noexcept;
