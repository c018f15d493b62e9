/*
 * Builds and lays out a resizable window with an optional header, a read-only text box, an
 * optional list below it and a row of buttons. CreateListWindow makes the controls, stores the
 * button handles in the caller's fields and ends with LayOut, which runs again on WM_SIZE and,
 * where there is a list, after ShowText. The layout constants are scaled by dpi_. That value,
 * headerHeight_, hasList_ and buttons_ are set before the window is created, because messages that
 * use them can arrive during creation.
 */
#include "app/ListWindow.h"

#include <algorithm>

#include "core/Errors.h"
#include "win32/Application.h"
#include "win32/TabMovesFocus.h"

namespace {

constexpr char kFace[] = "微软雅黑";
constexpr int kButtonFontSize = 14;
constexpr int kListFontSize = 14;

// At 96 pixels per inch.
constexpr SIZE kStartSize{800, 520};  // outer, within the work area
// The margin separates the contents from the window's edges and from the button row; the gap
// separates neighbouring buttons, and the text from the list.
constexpr int kMargin = 8;
constexpr int kGap = 6;
constexpr int kButtonHeight = 26;
// Serves only the least window size; LayOut itself may go below it.
constexpr int kListHeightAtLeast = 80;

// CreateWindowEx takes a child's id in its menu parameter; going through INT_PTR widens the int to
// pointer size first.
HMENU AsMenu(int id) noexcept { return reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)); }

// The control's place in its parent's client area.
RECT PlaceOf(HWND control) noexcept {
  RECT place{};
  GetWindowRect(control, &place);
  // The rectangle is converted as two points, its top left and bottom right corners, hence the
  // count of 2.
  MapWindowPoints(HWND_DESKTOP, GetParent(control), reinterpret_cast<POINT*>(&place), 2);
  return place;
}

// Moves and repaints only a control whose place changes: the summary is shown again when the hashes
// come, and a list moved to where it is would be painted twice for nothing.
void MoveTo(HWND control, int left, int top, int width, int height) noexcept {
  const RECT place = PlaceOf(control);
  if (place.left == left && place.top == top && place.right - place.left == width &&
      place.bottom - place.top == height)
    return;
  MoveWindow(control, left, top, width, height, TRUE);
}

}  // namespace

void TListWindow::CreateListWindow(const char* className, const std::string& caption, int listId,
                                   std::span<const TButtonEntry> buttons, int headerHeight,
                                   const TListEntry* list) {
  dpi_ = SystemDpi();
  headerHeight_ = headerHeight;
  hasList_ = list != nullptr;
  RECT workArea{};
  SystemParametersInfoA(SPI_GETWORKAREA, 0, &workArea, 0);
  const int width = std::min<int>(ScaledForDpi(kStartSize.cx, dpi_), workArea.right - workArea.left);
  const int height = std::min<int>(ScaledForDpi(kStartSize.cy, dpi_), workArea.bottom - workArea.top);
  // Adding both edges keeps the window centred when the work area does not start at 0: from 60 to
  // 1920 with a width of 800, left is (60 + 1920 - 800) / 2 = 590.
  const int left = (workArea.left + workArea.right - width) / 2;
  const int top = (workArea.top + workArea.bottom - height) / 2;
  // The least size counts every button from the start, while the window is made.
  for (const TButtonEntry& entry : buttons) buttons_.push_back(TButton{nullptr, entry.width});
  const TWindowClass windowClass{.name = className, .iconResource = "MAINICON"};
  CreateHandle(windowClass, WS_EX_CONTROLPARENT,
               WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MAXIMIZEBOX | WS_CLIPCHILDREN, caption,
               RECT{left, top, left + width, top + height}, Application().FrontWindow(), nullptr);
  // Tab follows the order of creation: the header's controls, the text, the list, then the
  // buttons.
  CreateHeader();

  constexpr DWORD kTextStyle =
      WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_READONLY | ES_NOHIDESEL;
  // A summary over a list wraps its lines, so that its counts are read whole at any width; a text alone
  // scrolls.
  const DWORD textStyle = list ? kTextStyle : kTextStyle | WS_HSCROLL | ES_AUTOHSCROLL;
  // Controls are made with no size; the LayOut at the end gives them their places.
  Memo1 = CreateWindowExA(WS_EX_CLIENTEDGE, "EDIT", "", WS_CHILD | WS_VISIBLE | textStyle, 0, 0, 0, 0,
                          Handle(), AsMenu(listId), GetModuleHandleA(nullptr), nullptr);
  if (!Memo1) throw Exception("Cannot create the control Memo1");
  SendMessageA(Memo1, WM_SETFONT,
               reinterpret_cast<WPARAM>(fonts_.GetFixedPitch(ScaledForDpi(kListFontSize, dpi_))), FALSE);
  SendMessageA(Memo1, EM_SETLIMITTEXT, 0, 0);
  // A multiline edit box would otherwise keep the Tab key to itself.
  TabMovesFocus(Memo1);
  if (list) {
    ListView1.Create(Handle(), list->id, list->columns, list->rows,
                     fonts_.Get(kFace, ScaledForDpi(kListFontSize, dpi_)), list->checkBoxes);
  }

  const HFONT buttonFont = fonts_.Get(kFace, ScaledForDpi(kButtonFontSize, dpi_));
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    const TButtonEntry& entry = buttons[i];
    const HWND button =
        CreateWindowExA(0, "BUTTON", entry.text, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0, 0, 0,
                        0, Handle(), AsMenu(entry.id), GetModuleHandleA(nullptr), nullptr);
    if (!button) throw Exception(std::string("Cannot create the button ") + entry.text);
    SendMessageA(button, WM_SETFONT, reinterpret_cast<WPARAM>(buttonFont), FALSE);
    *entry.field = button;
    // Entry i matches buttons_[i] only because the list was empty before the loop above filled it,
    // so the window can be created just once per object.
    buttons_[i].window = button;
  }
  LayOut();
}

// Needs the window, dpi_ and the fonts, so it is for use from CreateHeader on. The control has no
// size until LayOutHeader places it.
HWND TListWindow::CreateHeaderControl(DWORD exStyle, const char* className, const char* text, DWORD style,
                                      int id) {
  const HWND control = CreateWindowExA(exStyle, className, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0,
                                       Handle(), AsMenu(id), GetModuleHandleA(nullptr), nullptr);
  if (!control) throw Exception(std::string("Cannot create the control ") + text);
  SendMessageA(control, WM_SETFONT,
               reinterpret_cast<WPARAM>(fonts_.Get(kFace, ScaledForDpi(kButtonFontSize, dpi_))), FALSE);
  return control;
}

void TListWindow::ShowText(const std::string& text) {
  if (!SendMessageA(Memo1, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()))) {
    throw Exception("Text exceeds memo capacity");
  }
  // New text may wrap into another number of lines, which moves the border between text and list.
  // Without a list the box has a fixed share and nothing moves.
  if (hasList_) LayOut();
}

std::string TextCutBy(std::string text, std::size_t lines, const std::string& note) {
  std::size_t end = text.size();
  // Each round steps back to the previous CR LF. For "a\r\nb\r\nc" and one line, end goes from 7
  // to 4 and "a\r\nb" remains before the note. A closing CR LF counts as a line of its own.
  for (; lines > 0 && end != std::string::npos && end > 0; --lines) end = text.rfind("\r\n", end - 1);
  // Fewer line breaks than lines to cut: the text comes back whole and without the note. With zero
  // lines nothing is cut, but the note is still added.
  if (end == std::string::npos) return text;
  text.resize(end);
  return text + "\r\n" + note;
}

void TListWindow::EnableButton(HWND button, bool enabled) {
  // A disabled button that kept the focus would leave the keyboard without a working control, so
  // the focus moves before the button is disabled.
  if (!enabled && GetFocus() == button) SetFocus(Memo1);
  EnableWindow(button, enabled);
}

// The list takes what the header and the row of buttons leave.
void TListWindow::LayOut() {
  RECT client{};
  GetClientRect(Handle(), &client);
  const int margin = ScaledForDpi(kMargin, dpi_);
  const int gap = ScaledForDpi(kGap, dpi_);
  const int buttonHeight = ScaledForDpi(kButtonHeight, dpi_);
  const int buttonTop = client.bottom - margin - buttonHeight;
  // Clamped, since a very small client area would give a negative size.
  const int innerWidth = std::max(0, static_cast<int>(client.right) - 2 * margin);
  int listTop = margin;
  if (headerHeight_ > 0) {
    const int headerHeight = ScaledForDpi(headerHeight_, dpi_);
    LayOutHeader(RECT{margin, margin, margin + innerWidth, margin + headerHeight});
    // With a header of 100 at 96 pixels per inch, the header spans 8 to 108 and the text starts at
    // 116.
    listTop += headerHeight + margin;
  }
  const int listHeight = std::max(0, buttonTop - margin - listTop);
  if (hasList_) {
    // The lines the summary wraps into at this width decide its height.
    const RECT text = PlaceOf(Memo1);
    // The new width must be set before TextBoxHeight counts the wrapped lines. Nothing is
    // repainted yet; the MoveTo below does that if the place changes.
    if (text.right - text.left != innerWidth)
      MoveWindow(Memo1, text.left, text.top, innerWidth, text.bottom - text.top, FALSE);
    // The text gets at most half the space, so a long summary scrolls and the list keeps room. In
    // a client area 500 high without a header, buttonTop is 466 and listHeight 450, so the text
    // takes up to 225 and the list starts at 239 or higher.
    const int textHeight = std::min(TextBoxHeight(), listHeight / 2);
    MoveTo(Memo1, margin, listTop, innerWidth, textHeight);
    const int rowsTop = listTop + textHeight + gap;
    MoveTo(ListView1.Handle(), margin, rowsTop, innerWidth, std::max(0, buttonTop - margin - rowsTop));
  } else {
    MoveTo(Memo1, margin, listTop, innerWidth, listHeight);
  }
  int left = margin;
  for (const TButton& button : buttons_) {
    const int width = ScaledForDpi(button.width, dpi_);
    // Compares addresses, so the loop has to run by reference. The last button goes to the right
    // edge, but never over the one before it: in a width of 784, a button of 76 stands at 700.
    const bool last = &button == &buttons_.back();
    const int at = last ? std::max(left, static_cast<int>(client.right) - margin - width) : left;
    MoveTo(button.window, at, buttonTop, width, buttonHeight);
    left = at + width + gap;
  }
}

// The summary's lines as wrapped, and the edges.
int TListWindow::TextBoxHeight() const {
  int lineHeight = ScaledForDpi(kListFontSize + 2, dpi_);
  if (const HDC dc = GetDC(Memo1)) {
    // A fresh device context carries the system font, so the box's own font is selected for
    // measuring and the former one put back before the release.
    const HGDIOBJ before = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageA(Memo1, WM_GETFONT, 0, 0)));
    TEXTMETRICA metrics{};
    if (GetTextMetricsA(dc, &metrics)) lineHeight = metrics.tmHeight + metrics.tmExternalLeading;
    SelectObject(dc, before);
    ReleaseDC(Memo1, dc);
  }
  // Counts lines as wrapped at the present width, not only those ended by CR LF.
  const auto lines = static_cast<int>(SendMessageA(Memo1, EM_GETLINECOUNT, 0, 0));
  return std::max(1, lines) * lineHeight + 2 * GetSystemMetrics(SM_CYEDGE) + 8;
}

SIZE TListWindow::MinimumClientSize() const noexcept {
  // Allows one gap per button, one more than lie between them. Buttons of 104, 76, 170, 150 and 76
  // need 16 + 30 + 576 = 622 at 96 pixels per inch.
  int width = 2 * ScaledForDpi(kMargin, dpi_) + ScaledForDpi(kGap, dpi_) * static_cast<int>(buttons_.size());
  for (const TButton& button : buttons_) width += ScaledForDpi(button.width, dpi_);
  // Left unscaled here, because the sum below is scaled as a whole.
  const int header = headerHeight_ > 0 ? headerHeight_ + kMargin : 0;
  const int height = ScaledForDpi(3 * kMargin + kListHeightAtLeast + kButtonHeight + header, dpi_);
  return SIZE{width, height};
}

LRESULT TListWindow::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SIZE:
      return OnSize();
    case WM_GETMINMAXINFO:
      return OnGetMinMaxInfo(lParam);
    case WM_ACTIVATE:
      return OnActivate(wParam, lParam);
    case WM_CTLCOLORSTATIC:
      return OnCtlColorStatic(wParam, lParam);
    case WM_NOTIFY:
      return OnNotify(lParam);
    case WM_CONTEXTMENU:
      return OnContextMenu(wParam, lParam);
    default:
      return DefaultHandling(message, wParam, lParam);
  }
}

LRESULT TListWindow::OnSize() {
  // WM_SIZE can arrive while the window is being created, before there is a text box to place.
  if (Memo1) LayOut();
  return 0;
}

LRESULT TListWindow::OnGetMinMaxInfo(LPARAM lParam) {
  const SIZE client = MinimumClientSize();
  // The least tracking size is that of the outer window, so the frame and caption are added to the
  // client size. The adjusted left and top are negative, which is why the differences are taken.
  RECT outer{0, 0, client.cx, client.cy};
  AdjustWindowRectEx(&outer, static_cast<DWORD>(GetWindowLongPtrA(Handle(), GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongPtrA(Handle(), GWL_EXSTYLE)));
  reinterpret_cast<MINMAXINFO*>(lParam)->ptMinTrackSize =
      POINT{outer.right - outer.left, outer.bottom - outer.top};
  return 0;
}

LRESULT TListWindow::OnActivate(WPARAM wParam, LPARAM lParam) {
  return KeepFocusOnActivation(wParam, lParam, Memo1);
}

// The read-only list keeps the white of an edit box rather than the grey the system gives it.
LRESULT TListWindow::OnCtlColorStatic(WPARAM wParam, LPARAM lParam) {
  // A read-only edit box asks for its colours with the message for static controls, so other
  // controls that send it must be told apart and left to the default.
  if (reinterpret_cast<HWND>(lParam) != Memo1) return DefaultHandling(WM_CTLCOLORSTATIC, wParam, lParam);
  return EditBoxColours(reinterpret_cast<HDC>(wParam));
}

LRESULT TListWindow::OnNotify(LPARAM lParam) {
  // The list's answer has to be returned, because for some list view notifications the result
  // steers the control.
  return hasList_ ? ListView1.Notify(*reinterpret_cast<const NMHDR*>(lParam)) : 0;
}

LRESULT TListWindow::OnContextMenu(WPARAM wParam, LPARAM lParam) {
  if (hasList_ && ListView1.ContextMenu(reinterpret_cast<HWND>(wParam), lParam)) return 0;
  return DefaultHandling(WM_CONTEXTMENU, wParam, lParam);
}
