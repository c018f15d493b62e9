#include "core/CodePage.h"

TCodePage TCodePage::Cp936() noexcept {
  return TCodePage([](unsigned char value) { return value >= 0x81 && value <= 0xFE; });
}
