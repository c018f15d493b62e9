#include "win32/SystemCodePage.h"

#include <windows.h>

TCodePage SystemCodePage() noexcept {
  return TCodePage([](unsigned char value) { return IsDBCSLeadByte(value) != FALSE; });
}
