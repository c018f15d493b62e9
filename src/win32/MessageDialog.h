// The program's own modal message dialog (not the system message box): text, one OK button, no icon.
#pragma once

#include <windows.h>

#include <string>

// Shows the dialog centred on the screen until OK, Enter or Esc closes it. The main window is disabled
// meanwhile, as for every modal box of the program.
class TMessageDialog {
 public:
  static void Show(HWND owner, const std::string& caption, const std::string& text) noexcept;
};
