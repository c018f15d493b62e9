/*
 * Subclasses an edit control to change its answer to WM_GETDLGCODE.
 */
#include "win32/TabMovesFocus.h"

#include <commctrl.h>

namespace {

LRESULT CALLBACK EditWithoutTab(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                DWORD_PTR) {
  // The subclass comes off as the window dies; the message still goes on down the chain.
  if (message == WM_NCDESTROY) RemoveWindowSubclass(window, EditWithoutTab, 0);
  LRESULT result = DefSubclassProc(window, message, wParam, lParam);
  // wParam is the key being asked about, so other keys keep the edit's own answer.
  if (message == WM_GETDLGCODE && wParam == VK_TAB) result &= ~(DLGC_WANTALLKEYS | DLGC_WANTTAB);
  return result;
}

}  // namespace

bool TabMovesFocus(HWND edit) noexcept { return SetWindowSubclass(edit, EditWithoutTab, 0, 0) != FALSE; }
