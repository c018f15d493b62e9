#include "win32/Application.h"

#include "core/TextRules.h"
#include "win32/ErrorDisplay.h"
#include "win32/SystemCodePage.h"

TApplication& Application() noexcept {
  static TApplication application;
  return application;
}

void TApplication::Initialize() {
  codePage_ = SystemCodePage();
  char modulePath[MAX_PATH + 1] = {};
  GetModuleFileNameA(nullptr, modulePath, MAX_PATH);
  title_ = ApplicationTitleFrom(modulePath, codePage_);
  SetWindowErrorHandler([](const std::exception& error) noexcept { Application().ShowException(error); });
  window_.Create(title_);
}

int TApplication::Run(HWND mainWindow, int showCommand) {
  mainWindow_ = mainWindow;
  ShowWindow(Handle(), SW_SHOWNOACTIVATE);
  ShowWindow(mainWindow_, showCommand);
  UpdateWindow(mainWindow_);

  MSG message;
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
    // The dialog manager gives the main window its tab order and arrow keys.
    if (IsWindow(mainWindow_) && IsDialogMessageA(mainWindow_, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  mainWindow_ = nullptr;
  return 0;
}

void TApplication::ShowException(const std::exception& error) noexcept {
  TModalScope modal;
  ShowErrorBox(Handle(), title_, error.what(), codePage_);
}

void TApplication::Minimize() noexcept { ShowWindow(Handle(), SW_MINIMIZE); }

void TApplication::TApplicationWindow::Create(const std::string& title) {
  const TWindowClass windowClass{.name = "TApplication",
                                 .icon = LoadIconA(GetModuleHandleA(nullptr), "MAINICON")};
  // A zero-sized popup at the screen's centre: never seen, yet it has the taskbar button, and the
  // boxes it owns open in the middle of the screen.
  const int centreX = GetSystemMetrics(SM_CXSCREEN) / 2;
  const int centreY = GetSystemMetrics(SM_CYSCREEN) / 2;
  CreateHandle(windowClass, 0, WS_POPUP | WS_CAPTION | WS_CLIPSIBLINGS | WS_SYSMENU | WS_MINIMIZEBOX, title,
               RECT{centreX, centreY, centreX, centreY}, nullptr, nullptr);
}

LRESULT TApplication::TApplicationWindow::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_ACTIVATE:
      return OnActivate(wParam, lParam);
    case WM_CLOSE:
      return OnClose();
    default:
      return DefaultHandling(message, wParam, lParam);
  }
}

// Activated from the taskbar or Alt+Tab: pass the activation on to the window the user last worked in.
LRESULT TApplication::TApplicationWindow::OnActivate(WPARAM wParam, LPARAM lParam) {
  if (LOWORD(wParam) != WA_INACTIVE) {
    const HWND popup = GetLastActivePopup(Handle());
    if (popup && popup != Handle() && IsWindowEnabled(popup)) SetActiveWindow(popup);
    return 0;
  }
  return DefaultHandling(WM_ACTIVATE, wParam, lParam);
}

// Closing the taskbar button closes the main window, with its whole close sequence.
LRESULT TApplication::TApplicationWindow::OnClose() {
  if (const HWND main = application_.MainWindow()) PostMessageA(main, WM_CLOSE, 0, 0);
  return 0;
}

TModalScope::TModalScope() noexcept {
  const HWND main = Application().MainWindow();
  if (main && IsWindowEnabled(main)) {
    EnableWindow(main, FALSE);
    disabled_ = main;
  }
}

TModalScope::~TModalScope() {
  if (!disabled_ || !IsWindow(disabled_)) return;
  EnableWindow(disabled_, TRUE);
  SetActiveWindow(disabled_);
}
