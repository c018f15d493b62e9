#include "app/ProgressForm.h"

#include <commctrl.h>

#include <exception>

#include "app/ControlIds.h"
#include "core/Errors.h"
#include "win32/Application.h"
#include "win32/Dpi.h"
#include "win32/WorkerThread.h"

namespace {

constexpr UINT kWorkDoneMessage = WM_APP + 1;
constexpr UINT_PTR kProgressTimer = 1;
constexpr UINT kProgressIntervalMs = 100;
constexpr int kBarSteps = 1000;
constexpr char kFace[] = "微软雅黑";
constexpr int kFontSize = 14;

// At 96 pixels per inch, in the client area.
constexpr SIZE kClientSize{360, 106};
struct TControlEntry {
  HWND TProgressForm::*field;
  const char* className;
  const char* text;
  DWORD style;
  int id;
  RECT bounds;
};
// clang-format off
const TControlEntry kControls[] = {
    {&TProgressForm::Label1,       "STATIC",        "",     SS_LEFT | SS_NOPREFIX,          ProgressControlId::kLabel1,       {12, 12, 348, 32}},
    {&TProgressForm::ProgressBar1, PROGRESS_CLASSA, "",     0,                              ProgressControlId::kProgressBar1, {12, 38, 348, 56}},
    {&TProgressForm::Button1,      "BUTTON",        "取消", BS_PUSHBUTTON | WS_TABSTOP,     ProgressControlId::kButton1,      {276, 70, 348, 96}},
};
// clang-format on

std::string MegabytesOf(uint64_t bytes) { return std::to_string((bytes + (1u << 19)) >> 20); }

}  // namespace

void TProgressForm::Create() {
  // The progress bar's class is registered only when a progress window is first needed.
  INITCOMMONCONTROLSEX progressClass{sizeof progressClass, ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&progressClass);

  const int dpi = SystemDpi();
  const HWND owner = Application().FrontWindow();
  const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
  const DWORD exStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;
  RECT bounds{0, 0, ScaledForDpi(kClientSize.cx, dpi), ScaledForDpi(kClientSize.cy, dpi)};
  AdjustWindowRectEx(&bounds, style, FALSE, exStyle);
  RECT ownerBounds{};
  GetWindowRect(owner ? owner : GetDesktopWindow(), &ownerBounds);
  const int width = bounds.right - bounds.left;
  const int height = bounds.bottom - bounds.top;
  const int left = (ownerBounds.left + ownerBounds.right - width) / 2;
  const int top = (ownerBounds.top + ownerBounds.bottom - height) / 2;
  CreateHandle(TWindowClass{.name = "TProgressForm"}, exStyle, style, caption_,
               RECT{left, top, left + width, top + height}, owner, nullptr);

  const HFONT font = fonts_.Get(kFace, ScaledForDpi(kFontSize, dpi));
  for (const TControlEntry& entry : kControls) {
    const RECT at = ScaledForDpi(entry.bounds, dpi);
    const HWND control = CreateWindowExA(0, entry.className, entry.text, WS_CHILD | WS_VISIBLE | entry.style,
                                         at.left, at.top, at.right - at.left, at.bottom - at.top, Handle(),
                                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(entry.id)),
                                         GetModuleHandleA(nullptr), nullptr);
    if (!control) throw Exception("Cannot create the progress window");
    SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    this->*entry.field = control;
  }
  SendMessageA(ProgressBar1, PBM_SETRANGE32, 0, kBarSteps);
  ShowProgress();
}

void TProgressForm::Run(const std::function<void(TComparisonProgress&)>& task) {
  Create();
  std::exception_ptr failure;
  {
    TWorkerThread worker(
        [&] {
          WaitWhileHeldForTest();
          try {
            task(progress_);
          } catch (...) {
            failure = std::current_exception();
          }
        },
        Handle(), kWorkDoneMessage);
    SetTimer(Handle(), kProgressTimer, kProgressIntervalMs, nullptr);
    RunModal();
    // The loop can also end because the program is quitting: the worker is then told to stop, so that
    // waiting for it here is short.
    if (!done_) progress_.cancelled = true;
  }
  if (failure) std::rethrow_exception(failure);
}

LRESULT TProgressForm::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_TIMER:
      return OnTimer();
    case WM_COMMAND:
      return OnCommand(wParam);
    case WM_CLOSE:
      return OnClose();
    case kWorkDoneMessage:
      return OnWorkDone();
    case WM_ACTIVATE:
      return OnActivate(wParam, lParam);
    default:
      return DefaultHandling(message, wParam, lParam);
  }
}

void TProgressForm::ShowProgress() {
  const uint64_t total = progress_.bytesTotal;
  const uint64_t done = std::min<uint64_t>(progress_.bytesDone, total);
  const std::string text = "已读 " + MegabytesOf(done) + " / " + MegabytesOf(total) + " MB";
  if (WindowTextOf(Label1) != text) SetWindowTextA(Label1, text.c_str());
  const auto step = total == 0 ? 0 : static_cast<WPARAM>(done * kBarSteps / total);
  SendMessageA(ProgressBar1, PBM_SETPOS, step, 0);
}

LRESULT TProgressForm::OnTimer() {
  if (!progress_.cancelled) ShowProgress();
  return 0;
}

LRESULT TProgressForm::OnCommand(WPARAM wParam) {
  if (LOWORD(wParam) == ProgressControlId::kButton1) Button1Click();
  return 0;
}

LRESULT TProgressForm::OnClose() {
  Button1Click();
  return 0;
}

LRESULT TProgressForm::OnWorkDone() {
  done_ = true;
  KillTimer(Handle(), kProgressTimer);
  EndModal();
  return 0;
}

LRESULT TProgressForm::OnActivate(WPARAM wParam, LPARAM lParam) {
  return KeepFocusOnActivation(wParam, lParam, Button1);
}

// The task stops at its next block; the window goes when it has.
void TProgressForm::Button1Click() {
  if (progress_.cancelled) return;
  progress_.cancelled = true;
  SetWindowTextA(Label1, "正在取消…");
  EnableWindow(Button1, FALSE);
}

void RunComparisonTask(bool onWorker, const std::string& caption,
                       const std::function<void(TComparisonProgress&)>& task) {
  if (onWorker) {
    TProgressForm(caption).Run(task);
    return;
  }
  TComparisonProgress progress;
  task(progress);
}
