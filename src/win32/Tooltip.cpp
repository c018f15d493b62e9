/*
 * Wraps one system tooltip window that shows hints for rectangles of other windows. Create has to
 * come first, since AddTool and RelayEvent send their messages to the window it stores. The
 * control then watches each tool's window itself, and RelayEvent feeds it single messages by hand.
 */
#include "win32/Tooltip.h"

#include <commctrl.h>
#include <windowsx.h>

#include "core/Errors.h"

TTooltip::~TTooltip() {
  // Windows destroys an owned popup along with its owner, so the stored handle may already be dead
  // here.
  if (window_ && IsWindow(window_)) DestroyWindow(window_);
}

void TTooltip::Create(HWND owner, int id, int initialMs, int autoPopMs, int reshowMs) {
  window_ = CreateWindowExA(WS_EX_TOPMOST, TOOLTIPS_CLASSA, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX,
                            CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, owner, nullptr,
                            GetModuleHandleA(nullptr), nullptr);
  if (!window_) throw Exception("Cannot create the hint window");
  // A popup has no control id of its own; setting one lets the hint window be found like the controls.
  SetWindowLongPtrA(window_, GWLP_ID, id);
  SendMessageA(window_, TTM_SETDELAYTIME, TTDT_INITIAL, MAKELPARAM(initialMs, 0));
  SendMessageA(window_, TTM_SETDELAYTIME, TTDT_AUTOPOP, MAKELPARAM(autoPopMs, 0));
  SendMessageA(window_, TTM_SETDELAYTIME, TTDT_RESHOW, MAKELPARAM(reshowMs, 0));
}

void TTooltip::AddTool(HWND window, const RECT& area, const std::string& text) {
  TTTOOLINFOA tool{};
  // The version-5 size: the common controls without a manifest refuse the larger structure.
  tool.cbSize = TTTOOLINFOA_V2_SIZE;
  tool.uFlags = TTF_SUBCLASS;
  tool.hwnd = window;
  // The control tells tools apart by window and id together, so a fresh id lets one window carry
  // several areas.
  tool.uId = nextToolId_++;
  tool.rect = area;
  tool.hinst = nullptr;
  tool.lpszText = const_cast<char*>(text.c_str());
  if (!SendMessageA(window_, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&tool))) {
    throw Exception("Cannot add the hint " + text);
  }
}

void TTooltip::RelayEvent(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
  const DWORD position = GetMessagePos();
  // The signed macros matter left of or above the primary monitor: a low word of 0xFFF6 is x =
  // -10, not 65526.
  const POINT point{GET_X_LPARAM(position), GET_Y_LPARAM(position)};
  MSG relayed{window, message, wParam, lParam, static_cast<DWORD>(GetMessageTime()), point};
  SendMessageA(window_, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&relayed));
}
