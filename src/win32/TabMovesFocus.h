// Tab and Shift+Tab leave a multi-line edit box for the next control instead of typing a tab.
#pragma once

#include <windows.h>

// A multi-line edit asks the dialog manager for every key, Tab included; this takes Tab back out of
// its wish list (the box stays subclassed until it is destroyed). False when it could not be done.
bool TabMovesFocus(HWND edit) noexcept;
