/*
 * Runs a nested message loop for a modal window, with two scope objects that undo their work on
 * every way out of the loop.
 */
#include "win32/ModalWindow.h"

#include "win32/Application.h"

class TFrontWindowScope {
 public:
  explicit TFrontWindowScope(HWND window) { Application().modalWindows_.push_back(window); }
  TFrontWindowScope(const TFrontWindowScope&) = delete;
  TFrontWindowScope& operator=(const TFrontWindowScope&) = delete;
  ~TFrontWindowScope() { Application().modalWindows_.pop_back(); }
};

void TModalWindow::RunModal() {
  ended_ = false;
  {
    // The inner block ends both scopes before the window is hidden below.
    TModalScope modal;
    TFrontWindowScope front(Handle());
    ShowWindow(Handle(), SW_SHOW);
    MSG message;
    // The handle is tested again each round, as a dispatched message may destroy the window.
    while (!ended_ && Handle()) {
      const BOOL got = GetMessageA(&message, nullptr, 0, 0);
      if (got == 0) PostQuitMessage(static_cast<int>(message.wParam));
      // Zero is WM_QUIT and -1 an error; both leave the loop, but only the quit is posted again.
      if (got <= 0) break;
      if (IsDialogMessageA(Handle(), &message)) continue;
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
  }
  if (Handle()) ShowWindow(Handle(), SW_HIDE);
}
