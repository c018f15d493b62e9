#include "win32/Label.h"

#include "win32/Handle.h"

void TLabel::Paint(HDC dc) const {
  RECT bounds = BoundsRect();
  if (!transparent_) FillRect(dc, &bounds, GetSysColorBrush(COLOR_BTNFACE));
  TSelectObject selected(dc, font_ ? static_cast<HGDIOBJ>(font_) : GetStockObject(DEFAULT_GUI_FONT));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
  // Not clipped to the bounds: where the substituted font runs a little wider, the text still shows whole.
  DrawTextA(dc, text_.c_str(), static_cast<int>(text_.size()), &bounds,
            DT_LEFT | DT_TOP | DT_SINGLELINE | DT_NOPREFIX | DT_NOCLIP);
}
