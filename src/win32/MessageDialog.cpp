/*
 * Builds a modal message box from an empty dialog template. The entry point puts references to the
 * caption and text, plus the font, into a state object on its own stack and hands its address to
 * the dialog procedure. On WM_INITDIALOG the procedure makes the text and button controls, then
 * has them measured and placed in the same font. The state stays valid because the dialog call
 * returns only after EndDialog, and the font it owns outlives the controls that use it.
 */
#include "win32/MessageDialog.h"

#include <algorithm>

#include "win32/Application.h"
#include "win32/Handle.h"

namespace {

constexpr int kTextId = -1;  // the id the system message box gives its text, 0xFFFF

struct TDialogState {
  const std::string& caption;
  const std::string& text;
  TFont font;
};

// An empty template: the controls are made at WM_INITDIALOG, sized to the text in the dialog's font.
struct alignas(DWORD) TEmptyTemplate {
  DLGTEMPLATE header;
  WORD menu, windowClass, title;
};

// Where the system setting cannot be read the result holds no font, so users of the handle test it
// for null first.
TFont MessageFont() noexcept {
  NONCLIENTMETRICSA metrics{};
  metrics.cbSize = sizeof metrics;
  if (!SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) return TFont();
  return TFont(CreateFontIndirectA(&metrics.lfMessageFont));
}

// Made with zero size, as the place is known only once the text has been measured.
HWND CreateChild(HWND dialog, const char* className, const std::string& text, DWORD style, int id,
                 HFONT font) {
  const HWND child =
      CreateWindowExA(0, className, text.c_str(), WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, dialog,
                      reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleA(nullptr), nullptr);
  if (child && font) SendMessageA(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  return child;
}

// Margins and the button in dialog units of the font, as the platform's message dialogs measure them.
void LayOut(HWND dialog, HWND textWindow, HWND button, HFONT font, const std::string& text) {
  const HDC dc = GetDC(dialog);
  TSelectObject selected(dc, font ? static_cast<HGDIOBJ>(font) : GetStockObject(DEFAULT_GUI_FONT));
  TEXTMETRICA metrics{};
  GetTextMetricsA(dc, &metrics);
  // Lines wrap at half the screen's width. DT_CALCRECT draws nothing and writes the size needed
  // back into the rectangle; DT_NOPREFIX measures "&" as the static control shows it.
  RECT textRect{0, 0, GetSystemMetrics(SM_CXSCREEN) / 2, 0};
  DrawTextA(dc, text.c_str(), static_cast<int>(text.size()), &textRect,
            DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
  ReleaseDC(dialog, dc);

  // With characters 7 wide and 16 high, the margins are 14 and 16, the spacing 20 and the button
  // 88 by 28 (87.5 rounded up by MulDiv). A text of 200 by 32 then gives a client area of 228 by
  // 112, with the button at (70, 68).
  const int unitX = std::max(1, static_cast<int>(metrics.tmAveCharWidth));
  const int unitY = std::max(1, static_cast<int>(metrics.tmHeight));
  const int horizontalMargin = MulDiv(8, unitX, 4);
  const int verticalMargin = MulDiv(8, unitY, 8);
  const int verticalSpacing = MulDiv(10, unitY, 8);
  const int buttonWidth = MulDiv(50, unitX, 4);
  const int buttonHeight = MulDiv(14, unitY, 8);

  const int textWidth = textRect.right - textRect.left;
  const int textHeight = textRect.bottom - textRect.top;
  const int clientWidth = std::max(textWidth, buttonWidth) + 2 * horizontalMargin;
  const int clientHeight = verticalMargin + textHeight + verticalSpacing + buttonHeight + verticalMargin;
  MoveWindow(textWindow, horizontalMargin, verticalMargin, textWidth, textHeight, FALSE);
  MoveWindow(button, (clientWidth - buttonWidth) / 2, verticalMargin + textHeight + verticalSpacing,
             buttonWidth, buttonHeight, FALSE);

  // The sizes so far are of the client area; the caption and frame are added before the window is
  // centred.
  RECT outer{0, 0, clientWidth, clientHeight};
  AdjustWindowRectEx(&outer, static_cast<DWORD>(GetWindowLongPtrA(dialog, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongPtrA(dialog, GWL_EXSTYLE)));
  const int width = outer.right - outer.left;
  const int height = outer.bottom - outer.top;
  SetWindowPos(dialog, nullptr, (GetSystemMetrics(SM_CXSCREEN) - width) / 2,
               (GetSystemMetrics(SM_CYSCREEN) - height) / 2, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

INT_PTR CALLBACK DialogProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      auto* state = reinterpret_cast<TDialogState*>(lParam);
      SetWindowTextA(dialog, state->caption.c_str());
      const HFONT font = state->font.Get();
      if (font) SendMessageA(dialog, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
      const HWND textWindow =
          CreateChild(dialog, "STATIC", state->text, SS_LEFT | SS_NOPREFIX, kTextId, font);
      const HWND button = CreateChild(dialog, "BUTTON", "OK", BS_DEFPUSHBUTTON | WS_TABSTOP, IDOK, font);
      LayOut(dialog, textWindow, button, font, state->text);
      SetFocus(button);
      return FALSE;  // the focus is set
    }
    case WM_COMMAND:
      // Enter presses the default button (IDOK); Esc and the close box send IDCANCEL.
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) EndDialog(dialog, LOWORD(wParam));
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void TMessageDialog::Show(HWND owner, const std::string& caption, const std::string& text) noexcept {
  TDialogState state{caption, text, MessageFont()};
  TEmptyTemplate dialogTemplate{};
  dialogTemplate.header.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
  // Lives until the dialog call has returned, so the modal state covers the whole time the box is
  // up.
  TModalScope modal;
  DialogBoxIndirectParamA(GetModuleHandleA(nullptr), &dialogTemplate.header, owner, DialogProcedure,
                          reinterpret_cast<LPARAM>(&state));
}
