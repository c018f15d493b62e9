#include "win32/PopupMenu.h"

#include "core/Errors.h"
#include "win32/Handle.h"

int ShowPopupMenu(HWND owner, POINT screenPoint, std::initializer_list<TMenuItem> items) {
  TMenu menu(CreatePopupMenu());
  if (!menu) throw Exception("Cannot create the menu");
  for (const TMenuItem& item : items) {
    const BOOL added = item.id == 0
                           ? AppendMenuA(menu.Get(), MF_SEPARATOR, 0, nullptr)
                           : AppendMenuA(menu.Get(), MF_STRING, static_cast<UINT_PTR>(item.id), item.text);
    if (!added) throw Exception("Cannot create the menu");
  }
  // The chosen id comes back here rather than as WM_COMMAND, so the owner needs no handler for it.
  return static_cast<int>(TrackPopupMenuEx(menu.Get(),
                                           TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_LEFTALIGN | TPM_TOPALIGN,
                                           screenPoint.x, screenPoint.y, owner, nullptr));
}
