// The notes box's font as the program makes it: the window's face and height, scaled to the screen's
// pixels per inch and taken through the program's own font set, so that a floor's EDIT gets exactly the
// face the box gets, whatever the system maps the name to.
#pragma once

#include <windows.h>

#include "win32/Dpi.h"
#include "win32/FontSet.h"

inline HFONT BoxFont(TFontSet& fonts) { return fonts.Get("MS Sans Serif", ScaledForDpi(11, SystemDpi())); }
