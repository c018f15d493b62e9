#include "win32/SystemCodePage.h"

#include <windows.h>

TCodePage SystemCodePage() noexcept {
  return TCodePage([](unsigned char byte) { return IsDBCSLeadByte(byte) != FALSE; });
}
