#include "win32/ListView.h"

#include <windowsx.h>

#include <algorithm>
#include <cstdlib>

#include "core/Errors.h"
#include "win32/Handle.h"

namespace {

// Room around a column's text: the control's own margins.
constexpr int kColumnPadding = 16;

}  // namespace

TListView::~TListView() {
  if (window_ && IsWindow(window_)) DestroyWindow(window_);
}

void TListView::Create(HWND parent, int id, std::span<const char* const> columns, IListRows& rows, HFONT font,
                       bool checkBoxes) {
  rows_ = &rows;
  constexpr DWORD kStyle =
      WS_CHILD | WS_VISIBLE | WS_TABSTOP | LVS_REPORT | LVS_OWNERDATA | LVS_SHOWSELALWAYS;
  window_ =
      CreateWindowExA(WS_EX_CLIENTEDGE, WC_LISTVIEWA, "", kStyle, 0, 0, 0, 0, parent,
                      reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleA(nullptr), nullptr);
  if (!window_) throw Exception("Cannot create the list view");
  SendMessageA(window_, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  const DWORD extended = LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER | (checkBoxes ? LVS_EX_CHECKBOXES : 0);
  SendMessageA(window_, LVM_SETEXTENDEDLISTVIEWSTYLE, extended, static_cast<LPARAM>(extended));
  // A virtual list keeps no state of its rows: the boxes are asked for as the texts are.
  if (checkBoxes) SendMessageA(window_, LVM_SETCALLBACKMASK, LVIS_STATEIMAGEMASK, 0);
  for (const char* title : columns) {
    LVCOLUMNA column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
    column.pszText = const_cast<char*>(title);
    column.cx = 80;
    column.iSubItem = columnCount_;
    SendMessageA(window_, LVM_INSERTCOLUMNA, static_cast<WPARAM>(columnCount_),
                 reinterpret_cast<LPARAM>(&column));
    ++columnCount_;
  }
}

void TListView::SetRowCount(std::size_t count) {
  count_ = count;
  SendMessageA(window_, LVM_SETITEMCOUNT, count, LVSICF_NOINVALIDATEALL | LVSICF_NOSCROLL);
  InvalidateRect(window_, nullptr, TRUE);
}

// The control's own fitting (LVSCW_AUTOSIZE) asks for every row, which a list of millions cannot afford.
void TListView::FitColumns(std::size_t rowsMeasured) {
  const HDC dc = GetDC(window_);
  if (!dc) return;
  const HGDIOBJ before = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageA(window_, WM_GETFONT, 0, 0)));
  const auto widthOf = [&](const std::string& text) {
    SIZE size{};
    GetTextExtentPoint32A(dc, text.data(), static_cast<int>(text.size()), &size);
    return static_cast<int>(size.cx);
  };
  const std::size_t rows = std::min(rowsMeasured, count_);
  std::string text;
  for (int column = 0; column < columnCount_; ++column) {
    char title[128] = {};
    LVCOLUMNA header{};
    header.mask = LVCF_TEXT;
    header.pszText = title;
    header.cchTextMax = sizeof title;
    SendMessageA(window_, LVM_GETCOLUMNA, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&header));
    // The first column of a list with boxes holds the box before its text.
    int width = widthOf(title);
    const bool boxed =
        column == 0 && (SendMessageA(window_, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0) & LVS_EX_CHECKBOXES);
    const int box = boxed ? GetSystemMetrics(SM_CXSMICON) + 6 : 0;
    for (std::size_t row = 0; row < rows; ++row) {
      text.clear();
      rows_->TextOf(row, column, text);
      const int mark = column == 0 && rows_->MarkOf(row) != TStatusMark::None ? MarkRoom() : 0;
      width = std::max(width, widthOf(text) + box + mark);
    }
    SendMessageA(window_, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(column), width + kColumnPadding);
  }
  SelectObject(dc, before);
  ReleaseDC(window_, dc);
}

std::vector<std::size_t> TListView::SelectedRows() const {
  std::vector<std::size_t> rows;
  rows.reserve(SelectedCount());
  for (LRESULT row = SendMessageA(window_, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED); row >= 0;
       row = SendMessageA(window_, LVM_GETNEXTITEM, static_cast<WPARAM>(row), LVNI_SELECTED)) {
    rows.push_back(static_cast<std::size_t>(row));
  }
  return rows;
}

std::size_t TListView::SelectedCount() const noexcept {
  return static_cast<std::size_t>(SendMessageA(window_, LVM_GETSELECTEDCOUNT, 0, 0));
}

void TListView::SelectAll() {
  LVITEMA item{};
  item.stateMask = LVIS_SELECTED;
  item.state = LVIS_SELECTED;
  SendMessageA(window_, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&item));
}

void TListView::Refresh() { InvalidateRect(window_, nullptr, TRUE); }

LRESULT TListView::Notify(const NMHDR& header) {
  if (header.hwndFrom != window_) return 0;
  NMHDR& notification = const_cast<NMHDR&>(header);
  switch (header.code) {
    case LVN_GETDISPINFOA:
      return OnGetDispInfo(reinterpret_cast<NMLVDISPINFOA&>(notification));
    case LVN_ODCACHEHINT:
      return OnCacheHint(reinterpret_cast<const NMLVCACHEHINT&>(header));
    case LVN_KEYDOWN:
      return OnKeyDown(reinterpret_cast<const NMLVKEYDOWN&>(header));
    case NM_CLICK:
      return OnClick(reinterpret_cast<const NMITEMACTIVATE&>(header));
    case LVN_ITEMACTIVATE:
      return OnActivate(reinterpret_cast<const NMITEMACTIVATE&>(header));
    case LVN_COLUMNCLICK:
      return OnColumnClick(reinterpret_cast<const NMLISTVIEW&>(header));
    case NM_CUSTOMDRAW:
      return OnCustomDraw(reinterpret_cast<NMLVCUSTOMDRAW&>(notification));
    default:
      return 0;
  }
}

LRESULT TListView::OnGetDispInfo(NMLVDISPINFOA& info) {
  const bool known = info.item.iItem >= 0 && static_cast<std::size_t>(info.item.iItem) < count_;
  if ((info.item.mask & LVIF_STATE) && known && info.item.iSubItem == 0) {
    info.item.state = INDEXTOSTATEIMAGEMASK(
        static_cast<UINT>(rows_->CheckBoxOf(static_cast<std::size_t>(info.item.iItem))));
    info.item.stateMask = LVIS_STATEIMAGEMASK;
  }
  if (!(info.item.mask & LVIF_TEXT) || info.item.cchTextMax <= 0) return 0;
  text_.clear();
  if (info.item.iItem >= 0 && static_cast<std::size_t>(info.item.iItem) < count_) {
    rows_->TextOf(static_cast<std::size_t>(info.item.iItem), info.item.iSubItem, text_);
  }
  const std::size_t room = static_cast<std::size_t>(info.item.cchTextMax) - 1;
  const std::size_t length = std::min(text_.size(), room);
  text_.copy(info.item.pszText, length);
  info.item.pszText[length] = '\0';
  return 0;
}

LRESULT TListView::OnCacheHint(const NMLVCACHEHINT& hint) {
  if (hint.iFrom >= 0 && hint.iTo >= hint.iFrom) {
    rows_->Prepare(static_cast<std::size_t>(hint.iFrom), static_cast<std::size_t>(hint.iTo));
  }
  return 0;
}

LRESULT TListView::OnKeyDown(const NMLVKEYDOWN& key) {
  if (key.wVKey == VK_SPACE) {
    rows_->Toggle(SelectedRows());
    return 0;
  }
  if (GetKeyState(VK_CONTROL) >= 0) return 0;
  if (key.wVKey == 'A') SelectAll();
  if (key.wVKey == 'C') rows_->CopySelected();
  return 0;
}

// Only a click on the box toggles: a click elsewhere on the row selects it.
LRESULT TListView::OnClick(const NMITEMACTIVATE& click) {
  LVHITTESTINFO hit{};
  hit.pt = click.ptAction;
  const LRESULT row = SendMessageA(window_, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit));
  if (row >= 0 && (hit.flags & LVHT_ONITEMSTATEICON)) rows_->Toggle({static_cast<std::size_t>(row)});
  return 0;
}

LRESULT TListView::OnActivate(const NMITEMACTIVATE& activation) {
  if (activation.iItem >= 0) rows_->Open(static_cast<std::size_t>(activation.iItem));
  return 0;
}

LRESULT TListView::OnColumnClick(const NMLISTVIEW& click) {
  rows_->SortBy(click.iSubItem);
  return 0;
}

LRESULT TListView::OnCustomDraw(NMLVCUSTOMDRAW& draw) {
  switch (draw.nmcd.dwDrawStage) {
    case CDDS_PREPAINT:
      return CDRF_NOTIFYITEMDRAW;
    case CDDS_ITEMPREPAINT: {
      // A selected row keeps the system's colours of a selection.
      const LRESULT state = SendMessageA(window_, LVM_GETITEMSTATE, draw.nmcd.dwItemSpec, LVIS_SELECTED);
      return ((state & LVIS_SELECTED) ? CDRF_DODEFAULT : CDRF_NOTIFYSUBITEMDRAW) | CDRF_NOTIFYPOSTPAINT;
    }
    case CDDS_ITEMPOSTPAINT:
      DrawMark(draw);
      return CDRF_DODEFAULT;
    case CDDS_ITEMPREPAINT | CDDS_SUBITEM: {
      const COLORREF colour = rows_->TextColourOf(draw.nmcd.dwItemSpec, draw.iSubItem);
      draw.clrText = colour == CLR_DEFAULT ? GetSysColor(COLOR_WINDOWTEXT) : colour;
      return CDRF_NEWFONT;
    }
    default:
      return CDRF_DODEFAULT;
  }
}

// From the keyboard (Shift+F10, the menu key) the point is -1, -1: the menu opens at the focused row.
bool TListView::ContextMenu(HWND window, LPARAM point) {
  if (window != window_) return false;
  POINT at{GET_X_LPARAM(point), GET_Y_LPARAM(point)};
  if (at.x == -1 && at.y == -1) {
    RECT row{LVIR_BOUNDS, 0, 0, 0};
    const LRESULT focused = SendMessageA(window_, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED);
    if (focused < 0 ||
        !SendMessageA(window_, LVM_GETITEMRECT, static_cast<WPARAM>(focused), reinterpret_cast<LPARAM>(&row)))
      row = RECT{0, 0, 0, 0};
    at = POINT{row.left + 8, row.bottom};
    ClientToScreen(window_, &at);
  }
  rows_->ShowMenu(at);
  return true;
}

bool HighContrastIsOn() noexcept {
  HIGHCONTRASTA contrast{};
  contrast.cbSize = sizeof contrast;
  return SystemParametersInfoA(SPI_GETHIGHCONTRAST, sizeof contrast, &contrast, 0) &&
         (contrast.dwFlags & HCF_HIGHCONTRASTON);
}

// As wide as the rows' font is high, half of it for the mark.
int TListView::MarkRoom() const {
  LOGFONTA font{};
  const auto handle = reinterpret_cast<HGDIOBJ>(SendMessageA(window_, WM_GETFONT, 0, 0));
  if (!handle || !GetObjectA(handle, sizeof font, &font)) return 16;
  return std::max(12, std::abs(static_cast<int>(font.lfHeight)) + 4);
}

// The mark stands at the right end of the first column, over what the control drew there.
void TListView::DrawMark(const NMLVCUSTOMDRAW& draw) {
  const std::size_t row = draw.nmcd.dwItemSpec;
  if (row >= count_) return;
  const TStatusMark mark = rows_->MarkOf(row);
  if (mark == TStatusMark::None) return;
  RECT label{LVIR_LABEL, 0, 0, 0};
  if (!SendMessageA(window_, LVM_GETITEMRECT, row, reinterpret_cast<LPARAM>(&label))) return;
  const int height = label.bottom - label.top;
  const int size = std::max(6, height / 2);
  const int right = label.right - size / 2;
  const int left = right - size;
  if (left <= label.left) return;
  const int top = label.top + (height - size) / 2;
  COLORREF colour = mark == TStatusMark::Good ? RGB(0x1E, 0x9E, 0x3C) : RGB(0xE0, 0x7A, 0x00);
  if (HighContrastIsOn()) {
    const bool selected = SendMessageA(window_, LVM_GETITEMSTATE, row, LVIS_SELECTED) & LVIS_SELECTED;
    colour = GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT);
  }
  const HDC dc = draw.nmcd.hdc;
  const TBrush brush(CreateSolidBrush(colour));
  const TPen pen(CreatePen(PS_SOLID, 1, colour));
  if (!brush || !pen) return;
  const TSelectObject brushSelected(dc, brush.Get());
  const TSelectObject penSelected(dc, pen.Get());
  if (mark == TStatusMark::Good) {
    Ellipse(dc, left, top, right, top + size);
  } else {
    const int middleX = (left + right) / 2;
    const int middleY = top + size / 2;
    const POINT diamond[] = {{middleX, top}, {right, middleY}, {middleX, top + size}, {left, middleY}};
    Polygon(dc, diamond, 4);
  }
}

void TListView::SelectOnly(std::size_t row) {
  LVITEMA item{};
  item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  SendMessageA(window_, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&item));
  item.state = LVIS_SELECTED | LVIS_FOCUSED;
  SendMessageA(window_, LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(&item));
  SendMessageA(window_, LVM_ENSUREVISIBLE, row, FALSE);
}
