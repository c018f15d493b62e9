// A second floor for the program's start-up: the program's window without its pictures, hints and
// application window. It initialises the common controls, makes the same windowed controls with the same
// classes, places, fonts and texts, and draws the labels' texts in their fonts. Against it, the program's
// start-up shows what the program costs beyond what any window with this content costs under this system.
#include <windows.h>
#include <commctrl.h>

#include "win32/FontSet.h"
#include "ShowAndRun.h"

namespace {

constexpr char kClassName[] = "BenchLookAlike";
constexpr char kFrameClassName[] = "BenchLookAlikeFrame";
constexpr int kFormFontSize = 11;
// The frame ids do three jobs: they are the parent values in both tables, the child-window ids and
// the indices into WinMain's frames array. Changing one means changing all three together.
constexpr int kFrame1 = 1;
constexpr int kFrame2 = 2;

// One label, drawn straight onto its parent instead of being a window of its own; x and y count
// from the top left of that parent's client area.
struct TText {
  int parent;  // 0: the window, else the frame's id
  const char* text;
  int fontSize;
  int x, y;
};

const TText kTexts[] = {
    {0, "备份后文件名", 16, 20, 5},     {0, "状态", 16, 238, 179},
    {0, "备份", 19, 137, 75},           {0, "恢复", 19, 135, 169},
    {0, "删除", 19, 132, 264},          {kFrame1, "破解时难搞的那个文件名", 16, 8, 11},
    {kFrame1, "当前计数", 16, 351, 11}, {kFrame2, "备注信息:", 21, 20, 38},
};

struct TControl {
  int parent;
  const char* windowClass;
  DWORD exStyle;
  DWORD style;
  // These are edges in the parent's client area, which WinMain turns into a size: {183, 3, 616,
  // 76} becomes a frame 433 wide and 73 high.
  RECT bounds;   // left, top, right, bottom
  int fontSize;  // 0: the form's font
  const char* text;
};

constexpr DWORD kMultiLine = WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_AUTOHSCROLL;

// Fourteen lines of Chinese, as long as the program's help text.
constexpr char kHelpLikeText[] =
    "      本程序为解决过程中遇到的某些文件\r\n无法一次性修改成功而设计自动创建备份\r\n"
    "副本并把备注信息写入备注文件之中方便\r\n        您可以把它放到工具菜单中 \r\n"
    "方便调用。最后助你们享受修改过程，好好\r\n渡过你在这里的每一天，这样生活才能\r\n"
    "更有质量。\r\n   \r\n使用说明：\r\n使用时请点选左侧列表，执行相应操作。\r\n\r\n\r\n"
    "作者：某某\r\n生产日期：2018-7-30";

// Order matters here. Frames get their ids in the order of their rows, so the first is kFrame1 and
// the second kFrame2, and a frame's row must come before the rows of its children, which need its
// handle as their parent.
const TControl kControls[] = {
    {0,
     "LISTBOX",
     WS_EX_CLIENTEDGE,
     WS_VSCROLL | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT,
     {0, 28, 129, 416},
     16,
     ""},
    {0, kFrameClassName, 0, 0, {183, 3, 616, 76}, 0, ""},
    {kFrame1,
     "EDIT",
     WS_EX_CLIENTEDGE,
     ES_AUTOHSCROLL,
     {10, 37, 337, 66},
     16,
     "B:\\DU6\\6.2.0.128\\chrome.dll"},
    {kFrame1, "EDIT", WS_EX_CLIENTEDGE, ES_AUTOHSCROLL, {344, 35, 409, 64}, 16, "0"},
    {kFrame1, UPDOWN_CLASSA, 0, UDS_SETBUDDYINT | UDS_ARROWKEYS, {409, 35, 425, 64}, 0, ""},
    {0, kFrameClassName, 0, 0, {183, 80, 616, 177}, 0, ""},
    {kFrame2, "EDIT", WS_EX_CLIENTEDGE, kMultiLine | ES_WANTRETURN, {120, 8, 423, 89}, 0, ""},
    {0, "EDIT", WS_EX_CLIENTEDGE, kMultiLine | ES_READONLY, {350, 184, 615, 409}, 12, kHelpLikeText},
};

// Shared by control creation and painting. WM_SETFONT does not copy a font, so the handles must
// stay valid as long as the controls use them.
TFontSet fonts;

HFONT FontOf(int fontSize) {
  return fontSize ? fonts.Get("微软雅黑", fontSize) : fonts.Get("MS Sans Serif", kFormFontSize);
}

void DrawTexts(HWND window, int parent) {
  PAINTSTRUCT paint;
  // This runs even if no text belongs to the parent: BeginPaint validates the update region,
  // without which WM_PAINT would keep coming.
  const HDC dc = BeginPaint(window, &paint);
  SetBkMode(dc, TRANSPARENT);
  for (const TText& text : kTexts) {
    if (text.parent != parent) continue;
    const HGDIOBJ old = SelectObject(dc, FontOf(text.fontSize));
    // TextOutA takes a length in bytes for multi-byte text, which is what lstrlenA counts.
    TextOutA(dc, text.x, text.y, text.text, lstrlenA(text.text));
    // The old font goes back in after each text, so the DC never holds one of the set's fonts when
    // painting ends.
    SelectObject(dc, old);
  }
  EndPaint(window, &paint);
}

LRESULT CALLBACK FrameProc(HWND frame, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_PAINT) {
    // The id given at creation comes back here as 1 or 2 and picks the frame's rows from kTexts.
    DrawTexts(frame, GetDlgCtrlID(frame));
    return 0;
  }
  return DefWindowProcA(frame, message, wParam, lParam);
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT:
      DrawTexts(window, 0);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcA(window, message, wParam, lParam);
  }
}

bool RegisterClassNamed(const char* name, WNDPROC windowProc, HINSTANCE instance) {
  WNDCLASSA windowClass{};
  windowClass.style = CS_DBLCLKS;
  windowClass.lpfnWndProc = windowProc;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  windowClass.lpszClassName = name;
  return RegisterClassA(&windowClass) != 0;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand) {
  const INITCOMMONCONTROLSEX commonControls{sizeof commonControls,
                                            ICC_STANDARD_CLASSES | ICC_UPDOWN_CLASS | ICC_BAR_CLASSES};
  // This has to precede the control loop, since the up-down row needs its class registered.
  InitCommonControlsEx(&commonControls);
  if (!RegisterClassNamed(kClassName, WindowProc, instance) ||
      !RegisterClassNamed(kFrameClassName, FrameProc, instance)) {
    return 1;
  }
  const HWND window =
      CreateWindowExA(WS_EX_CONTROLPARENT, kClassName, "bench", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 262,
                      65, 642, 461, nullptr, nullptr, instance, nullptr);
  if (!window) return 1;
  // Slot 0 is the main window, so a control's parent value indexes this directly; a third frame
  // would need a larger array.
  HWND frames[3] = {window, nullptr, nullptr};
  int nextFrame = kFrame1;
  for (const TControl& control : kControls) {
    // Only frames get an id of their own and a slot; the other controls share the id 100.
    const bool isFrame = lstrcmpA(control.windowClass, kFrameClassName) == 0;
    const HWND created = CreateWindowExA(
        control.exStyle, control.windowClass, control.text,
        WS_CHILD | WS_VISIBLE | WS_TABSTOP | control.style, control.bounds.left, control.bounds.top,
        control.bounds.right - control.bounds.left, control.bounds.bottom - control.bounds.top,
        frames[control.parent], reinterpret_cast<HMENU>(static_cast<INT_PTR>(isFrame ? nextFrame : 100)),
        instance, nullptr);
    if (!created) return 1;
    // No redraw is asked for, as the main window is still hidden at this point.
    SendMessageA(created, WM_SETFONT, reinterpret_cast<WPARAM>(FontOf(control.fontSize)), FALSE);
    if (isFrame) frames[nextFrame++] = created;
  }
  return ShowAndRun(window, showCommand);
}
