#include "core/CodePage.h"

TCodePage TCodePage::Cp936() noexcept {
  return TCodePage([](unsigned char byte) { return byte >= 0x81 && byte <= 0xFE; });
}
