#include "win32/ErrorDisplay.h"

#include "core/TextRules.h"

void ShowErrorBox(HWND owner, const std::string& title, std::string_view message,
                  const TCodePage& codePage) noexcept {
  try {
    const std::string text = WithFinalPeriod(message, codePage);
    MessageBoxA(owner, text.c_str(), title.c_str(), MB_ICONERROR | MB_OK);
  } catch (...) {
    // Out of memory for the text: there is nothing left to show it with.
  }
}
