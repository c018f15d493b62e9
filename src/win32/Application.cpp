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

void TApplication::TApplicationWindow::Create(const std::string& title) {
  const TWindowClass windowClass{.name = "TApplication",
                                 .icon = LoadIconA(GetModuleHandleA(nullptr), "MAINICON")};
  // Never shown, so that the only visible window of an idle program is the main window; the main
  // window has the taskbar button instead (WS_EX_APPWINDOW). Placed at the screen's centre, where the
  // boxes it owns open.
  const int centreX = GetSystemMetrics(SM_CXSCREEN) / 2;
  const int centreY = GetSystemMetrics(SM_CYSCREEN) / 2;
  CreateHandle(windowClass, 0, WS_POPUP | WS_CAPTION | WS_CLIPSIBLINGS | WS_SYSMENU | WS_MINIMIZEBOX, title,
               RECT{centreX, centreY, centreX, centreY}, nullptr, nullptr);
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
