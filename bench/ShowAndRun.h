// The end of every floor window's WinMain: show the window, paint it at once, and run its message loop.
#pragma once

#include <windows.h>

inline int ShowAndRun(HWND window, int showCommand) {
  ShowWindow(window, showCommand);
  UpdateWindow(window);
  MSG message;
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  return 0;
}
