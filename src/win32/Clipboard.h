// Text on the clipboard, in the ANSI code page and in UTF-16, so that every program reads it right.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "win32/Handle.h"

// Text for the clipboard, built up in the movable global memory that the clipboard takes over, so that a
// long text is never held twice. It may be built on another thread than the one that puts it there.
class TClipboardText {
 public:
  // Throws Exception when memory runs out.
  void Append(std::string_view ansiText);
  // Ends the text and makes its UTF-16 form; Append may not follow. Throws Exception when memory runs out.
  void Finish();

 private:
  friend void PutOnClipboard(HWND owner, TClipboardText text);
  void Flush();

  std::string pending_;  // appended but not yet in the global block, which is locked once per flush
  TGlobalMemory ansi_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  TGlobalMemory wide_;
};

// Replaces what the clipboard holds with the text as CF_TEXT (the code page's bytes) and CF_UNICODETEXT.
// Throws Exception with the system's cause when the clipboard cannot be opened or refuses the text.
void PutOnClipboard(HWND owner, TClipboardText text);
void PutOnClipboard(HWND owner, std::string_view ansiText);
