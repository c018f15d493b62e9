/*
 * Reads the screen's horizontal pixels per inch, or 96 if unavailable.
 */
#include "win32/Dpi.h"

int SystemDpi() noexcept {
  const HDC screen = GetDC(nullptr);
  const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 0;
  if (screen) ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : kLayoutDpi;
}
