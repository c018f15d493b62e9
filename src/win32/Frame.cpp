/*
 * Makes a group box window that draws its own etched border and then the windowless controls
 * registered with it. Notifications, scroll messages and colour requests from its child windows go
 * up to the frame's parent, whose answer returns to the child unchanged.
 */
#include "win32/Frame.h"

#include "win32/Handle.h"

void TFrame::Create(HWND parent, const RECT& bounds, int id, HFONT font) {
  font_ = font;
  CreateHandle(TWindowClass{.name = "TGroupBox"}, WS_EX_CONTROLPARENT,
               WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | WS_TABSTOP, "", bounds, parent,
               reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)));
  SendMessageA(Handle(), WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
}

LRESULT TFrame::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT:
      return OnPaint();
    case WM_COMMAND:
    case WM_NOTIFY:
    case WM_VSCROLL:
    case WM_HSCROLL:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
      return ForwardToParent(message, wParam, lParam);
    default:
      return DefaultHandling(message, wParam, lParam);
  }
}

// The etched line runs through the middle of where a caption of the frame's font would stand.
LRESULT TFrame::OnPaint() {
  PAINTSTRUCT paint;
  const HDC dc = BeginPaint(Handle(), &paint);
  TEXTMETRICA metrics{};
  {
    TSelectObject selected(dc, font_ ? static_cast<HGDIOBJ>(font_) : GetStockObject(DEFAULT_GUI_FONT));
    GetTextMetricsA(dc, &metrics);
  }
  RECT frame;
  GetClientRect(Handle(), &frame);
  // The top edge drops by half the text height, less one pixel as the etched line is two pixels
  // thick: a height of 16 gives 7.
  frame.top = metrics.tmHeight / 2 - 1;
  DrawEdge(dc, &frame, EDGE_ETCHED, BF_RECT);
  // Painted after the edge, so a graphic control that meets the line covers it. Child windows are
  // left out of this DC by WS_CLIPCHILDREN.
  graphicControls_.Paint(dc, paint.rcPaint);
  EndPaint(Handle(), &paint);
  return 0;
}

LRESULT TFrame::ForwardToParent(UINT message, WPARAM wParam, LPARAM lParam) {
  return SendMessageA(GetParent(Handle()), message, wParam, lParam);
}
