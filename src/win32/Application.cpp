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
  SetWindowPos(Handle(), nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
  ShowMainWindow(showCommand);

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

bool TApplication::Ask(const std::string& question, TDefaultAnswer defaultAnswer) noexcept {
  TModalScope modal;
  const UINT defaultButton = defaultAnswer == TDefaultAnswer::Yes ? MB_DEFBUTTON1 : MB_DEFBUTTON2;
  return MessageBoxA(Handle(), question.c_str(), title_.c_str(),
                     MB_YESNO | MB_ICONQUESTION | defaultButton) == IDYES;
}

void TApplication::TApplicationWindow::Create(const std::string& title) {
  const TWindowClass windowClass{.name = "TApplication", .iconResource = "MAINICON"};
  // Shown at no size, so that it adds the taskbar button with the title and nothing on the screen.
  // Placed at the screen's centre, where the boxes it owns open.
  const int centreX = GetSystemMetrics(SM_CXSCREEN) / 2;
  const int centreY = GetSystemMetrics(SM_CYSCREEN) / 2;
  CreateHandle(windowClass, 0, WS_POPUP | WS_CAPTION | WS_CLIPSIBLINGS | WS_SYSMENU | WS_MINIMIZEBOX, title,
               RECT{centreX, centreY, centreX, centreY}, nullptr, nullptr);
}

TModalScope::TModalScope() noexcept {
  const HWND front = Application().FrontWindow();
  if (front && IsWindowEnabled(front)) {
    EnableWindow(front, FALSE);
    disabled_ = front;
  }
}

TModalScope::~TModalScope() {
  if (!disabled_ || !IsWindow(disabled_)) return;
  EnableWindow(disabled_, TRUE);
  SetActiveWindow(disabled_);
}

// A debugger's tools menu may start the program hidden or minimised: hidden still shows the window,
// minimised leaves only the taskbar button. The first ShowWindow of a process may take the starter's
// show command instead of ours, so a window that should be visible is checked and shown again.
void TApplication::ShowMainWindow(int showCommand) noexcept {
  switch (showCommand) {
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED:
    case SW_SHOWMINNOACTIVE:
    case SW_FORCEMINIMIZE:
      Minimize();
      return;
    case SW_HIDE:
      showCommand = SW_SHOWNORMAL;
      break;
    default:
      break;
  }
  ShowWindow(mainWindow_, showCommand);
  if (!IsWindowVisible(mainWindow_)) ShowWindow(mainWindow_, SW_SHOWNORMAL);
  UpdateWindow(mainWindow_);
}

void TApplication::Minimize() noexcept {
  if (mainWindow_) ShowWindow(mainWindow_, SW_HIDE);
  ShowWindow(Handle(), SW_MINIMIZE);
}

LRESULT TApplication::TApplicationWindow::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_GETMINMAXINFO:
      return OnGetMinMaxInfo(lParam);
    case WM_ACTIVATE:
      return OnActivate(wParam, lParam);
    case WM_SYSCOMMAND:
      return OnSysCommand(wParam, lParam);
    case WM_CLOSE:
      return OnClose();
    default:
      return DefaultHandling(message, wParam, lParam);
  }
}

// The system would give a captioned window a minimum size; this one has none.
LRESULT TApplication::TApplicationWindow::OnGetMinMaxInfo(LPARAM lParam) {
  reinterpret_cast<MINMAXINFO*>(lParam)->ptMinTrackSize = POINT{0, 0};
  return 0;
}

// Clicking the taskbar button activates this window; the front window takes the activation over.
LRESULT TApplication::TApplicationWindow::OnActivate(WPARAM wParam, LPARAM lParam) {
  const HWND front = Application().FrontWindow();
  if (LOWORD(wParam) != WA_INACTIVE && front && IsWindowVisible(front) && IsWindowEnabled(front)) {
    SetActiveWindow(front);
    return 0;
  }
  return DefaultHandling(WM_ACTIVATE, wParam, lParam);
}

LRESULT TApplication::TApplicationWindow::OnSysCommand(WPARAM wParam, LPARAM lParam) {
  switch (wParam & 0xFFF0) {
    case SC_MINIMIZE:
      Application().Minimize();
      return 0;
    case SC_RESTORE: {
      DefaultHandling(WM_SYSCOMMAND, wParam, lParam);
      const HWND main = Application().MainWindow();
      if (main) {
        ShowWindow(main, SW_SHOW);
        SetActiveWindow(main);
      }
      return 0;
    }
    default:
      return DefaultHandling(WM_SYSCOMMAND, wParam, lParam);
  }
}

// Closing from the taskbar closes the main window, with its close sequence.
LRESULT TApplication::TApplicationWindow::OnClose() {
  if (const HWND main = Application().MainWindow()) PostMessageA(main, WM_CLOSE, 0, 0);
  return 0;
}
