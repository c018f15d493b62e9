// A popup menu made for one showing, as a context menu opens.
#pragma once

#include <windows.h>

#include <initializer_list>

struct TMenuItem {
  int id;            // 0: a separator
  const char* text;  // with "&" before the key letter
};

// Shows the items at a point of the screen and returns the id of the one chosen, or 0 when the menu was
// dismissed (Esc, or a click elsewhere). Throws Exception when the menu cannot be made.
int ShowPopupMenu(HWND owner, POINT screenPoint, std::initializer_list<TMenuItem> items);
