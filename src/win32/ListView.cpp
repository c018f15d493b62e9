/*
 * Shows rows that live elsewhere in a virtual report list: texts, marks and check boxes come
 * through the IListRows given to Create, while the selection is kept here as runs of rows. The
 * subclass procedure catches mouse and key messages before the control does and turns them into
 * changes of the selection, the anchor and the control's focus. A repaint then makes the control
 * ask for the new states through Notify, so the parent must pass its WM_NOTIFY messages there.
 * Create comes first, then SetRowCount whenever the number of rows changes, since that count
 * bounds the rows asked for.
 */
#include "win32/ListView.h"

#include <windowsx.h>

#include <algorithm>
#include <cstdlib>

#include "core/Errors.h"
#include "win32/Handle.h"

namespace {

// Room around a column's text: the control's own margins.
constexpr int kColumnPadding = 16;

// GetKeyState sets the high bit of its SHORT while the key is down, which makes it negative; the
// low bit only tells the toggle state.
bool IsHeld(int key) noexcept { return GetKeyState(key) < 0; }

}  // namespace

// Runs leave out their end, hence the + 1: SetOnly(7, 3) stores 3 to 8, which is rows 3 to 7. The
// ends may come in either order, as the anchor can lie below the row.
void TRowSelection::SetOnly(std::size_t from, std::size_t to) {
  runs_.assign(1, TRun{std::min(from, to), std::max(from, to) + 1});
}

void TRowSelection::Add(std::size_t from, std::size_t to) {
  TRun run{std::min(from, to), std::max(from, to) + 1};
  // Finds the first run that overlaps or touches the new one; a run that ends exactly where the
  // new one starts is merged too. With runs 0-3 and 6-8, ends left out, adding rows 3 to 5 makes
  // 3-6, which meets both and leaves one run 0-8. So the runs stay sorted and apart, which the
  // binary searches here rely on.
  auto first = std::lower_bound(runs_.begin(), runs_.end(), run.first,
                                [](const TRun& each, std::size_t row) { return each.end < row; });
  auto last = first;
  for (; last != runs_.end() && last->first <= run.end; ++last) {
    run.first = std::min(run.first, last->first);
    run.end = std::max(run.end, last->end);
  }
  runs_.insert(runs_.erase(first, last), run);
}

void TRowSelection::Toggle(std::size_t row) {
  // This is the first run that starts after the row, so only the run before it can hold the row.
  auto after = std::upper_bound(runs_.begin(), runs_.end(), row,
                                [](std::size_t at, const TRun& each) { return at < each.first; });
  if (after == runs_.begin() || std::prev(after)->end <= row) {
    Add(row, row);
    return;
  }
  auto holder = std::prev(after);
  // Taking a row out splits its run: row 5 out of 3-8 leaves 3-5 and 6-8. At the edges one part is
  // empty: row 7 leaves no rest to insert, and row 3 leaves 3-3, which is erased below.
  const TRun rest{row + 1, holder->end};
  holder->end = row;
  // Inserting can move the vector's storage, so holder is found again from the iterator that
  // insert returns.
  if (rest.first < rest.end) holder = std::prev(runs_.insert(std::next(holder), rest));
  if (holder->first == holder->end) runs_.erase(holder);
}

// Runs that start at or past the count go whole; after that only the last one left can reach over
// it. A count of 4 turns 0-2, 3-6 and 8-9 into 0-2 and 3-4.
void TRowSelection::TrimTo(std::size_t count) {
  while (!runs_.empty() && runs_.back().first >= count) runs_.pop_back();
  if (!runs_.empty()) runs_.back().end = std::min(runs_.back().end, count);
}

bool TRowSelection::Contains(std::size_t row) const noexcept {
  // The search goes over runs and not rows, so asking stays cheap while painting even with
  // millions of rows selected in one run.
  const auto after = std::upper_bound(runs_.begin(), runs_.end(), row,
                                      [](std::size_t at, const TRun& each) { return at < each.first; });
  return after != runs_.begin() && std::prev(after)->end > row;
}

std::size_t TRowSelection::Count() const noexcept {
  std::size_t count = 0;
  for (const TRun& run : runs_) count += run.end - run.first;
  return count;
}

// Gives one entry for each selected row, in ascending order. After SelectAll on a long list that
// is a large allocation; Count and Contains do without it.
std::vector<std::size_t> TRowSelection::Rows() const {
  std::vector<std::size_t> rows;
  rows.reserve(Count());
  for (const TRun& run : runs_) {
    for (std::size_t row = run.first; row < run.end; ++row) rows.push_back(row);
  }
  return rows;
}

TListView::~TListView() {
  // The window may already be gone with its parent. Where it is not, it is destroyed here while
  // the members still exist, because its last messages still come to ListProcedure with this
  // object's address.
  if (window_ && IsWindow(window_)) DestroyWindow(window_);
}

void TListView::Create(HWND parent, int id, std::span<const char* const> columns, IListRows& rows, HFONT font,
                       bool checkBoxes) {
  // Only the address is kept, so the rows must outlive the list's use of them.
  rows_ = &rows;
  constexpr DWORD kStyle =
      WS_CHILD | WS_VISIBLE | WS_TABSTOP | LVS_REPORT | LVS_OWNERDATA | LVS_SHOWSELALWAYS;
  window_ =
      CreateWindowExA(WS_EX_CLIENTEDGE, WC_LISTVIEWA, "", kStyle, 0, 0, 0, 0, parent,
                      reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleA(nullptr), nullptr);
  if (!window_) throw Exception("Cannot create the list view");
  // The subclass holds this object's address, so the object must stay where it is as long as the
  // window lives.
  if (!SetWindowSubclass(window_, ListProcedure, 0, reinterpret_cast<DWORD_PTR>(this))) {
    throw Exception("Cannot create the list view");
  }
  SendMessageA(window_, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  const DWORD extended = LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER | (checkBoxes ? LVS_EX_CHECKBOXES : 0);
  // The first argument is the mask of styles to change; giving the same bits twice switches these
  // on and leaves the others alone.
  SendMessageA(window_, LVM_SETEXTENDEDLISTVIEWSTYLE, extended, static_cast<LPARAM>(extended));
  // A virtual list keeps no state of its rows: the selection and the boxes are asked for as the texts are.
  SendMessageA(window_, LVM_SETCALLBACKMASK, LVIS_SELECTED | (checkBoxes ? LVIS_STATEIMAGEMASK : 0), 0);
  for (const char* title : columns) {
    LVCOLUMNA column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
    column.pszText = const_cast<char*>(title);
    // A width to start with, until FitColumns measures the texts.
    column.cx = 80;
    column.iSubItem = columnCount_;
    SendMessageA(window_, LVM_INSERTCOLUMNA, static_cast<WPARAM>(columnCount_),
                 reinterpret_cast<LPARAM>(&column));
    ++columnCount_;
  }
}

void TListView::SetRowCount(std::size_t count) {
  count_ = count;
  // Selection and anchor are cut before the control learns the count, so they never point past its
  // rows when it asks. Rows that remain stay selected by index, whatever they now show.
  selection_.TrimTo(count);
  anchor_ = std::min(anchor_, count > 0 ? count - 1 : 0);
  // The flags keep the scroll position and hold back the control's own full repaint; the next line
  // then repaints all, since rows that remain may have new texts.
  SendMessageA(window_, LVM_SETITEMCOUNT, count, LVSICF_NOINVALIDATEALL | LVSICF_NOSCROLL);
  InvalidateRect(window_, nullptr, TRUE);
}

// The control's own fitting (LVSCW_AUTOSIZE) asks for every row, which a list of millions cannot afford.
void TListView::FitColumns(std::size_t rowsMeasured) {
  const HDC dc = GetDC(window_);
  if (!dc) return;
  // A DC from GetDC does not carry the control's font, so without this the widths would be those
  // of another font.
  const HGDIOBJ before = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageA(window_, WM_GETFONT, 0, 0)));
  const auto widthOf = [&](const std::string& text) {
    SIZE size{};
    GetTextExtentPoint32A(dc, text.data(), static_cast<int>(text.size()), &size);
    return static_cast<int>(size.cx);
  };
  // Only the first rows are measured; a longer text further down can still be cut off by its
  // column.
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
      // The widest of the title and the texts wins. A first-column text of 100 pixels with a box
      // of 22 and a mark of 16 needs 138, and the padding makes the column 154.
      width = std::max(width, widthOf(text) + box + mark);
    }
    SendMessageA(window_, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(column), width + kColumnPadding);
  }
  SelectObject(dc, before);
  ReleaseDC(window_, dc);
}

std::vector<std::size_t> TListView::SelectedRows() const { return selection_.Rows(); }

std::size_t TListView::SelectedCount() const noexcept { return selection_.Count(); }

void TListView::SelectAll() {
  // With no rows, count_ - 1 would wrap around to the largest size_t.
  if (count_ == 0) return;
  selection_.SetOnly(0, count_ - 1);
  Refresh();
}

// The repaint makes the control ask again for states and texts, which is how a change of
// selection_ becomes visible.
void TListView::Refresh() { InvalidateRect(window_, nullptr, TRUE); }

LRESULT CALLBACK TListView::ListProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                          DWORD_PTR self) {
  // This is the last message the window gets, so the subclass is taken off here; the message
  // itself still goes on to the control.
  if (message == WM_NCDESTROY) RemoveWindowSubclass(window, ListProcedure, 0);
  // An exception must not pass through the system's message dispatch, so it ends here.
  try {
    return reinterpret_cast<TListView*>(self)->HandleListMessage(message, wParam, lParam);
  } catch (const std::exception&) {
    // Only memory can run out here; the row chosen stays as it was.
    return 0;
  }
}

LRESULT TListView::HandleListMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_KEYDOWN:
      return OnListKeyDown(wParam, lParam);
    case WM_LBUTTONDOWN:
      return OnListLeftButtonDown(wParam, lParam);
    case WM_RBUTTONDOWN:
      return OnListRightButtonDown(wParam, lParam);
    default:
      return Unchanged(message, wParam, lParam);
  }
}

LRESULT TListView::Unchanged(UINT message, WPARAM wParam, LPARAM lParam) {
  // Hands the message to the control's own procedure; SendMessageA would lead back into
  // ListProcedure.
  return DefSubclassProc(window_, message, wParam, lParam);
}

// The keys that move the focus or choose rows; the parent hears of each, as the control tells it of keys.
LRESULT TListView::OnListKeyDown(WPARAM key, LPARAM flags) {
  switch (key) {
    case VK_HOME:
    case VK_END:
    case VK_PRIOR:
    case VK_NEXT:
    case VK_UP:
    case VK_DOWN:
    case VK_SPACE:
      break;
    default:
      return Unchanged(WM_KEYDOWN, key, flags);
  }
  // The control does not see these keys and so sends no LVN_KEYDOWN for them. OnKeyDown, which
  // toggles the boxes on Space, hears of them only through this one.
  NMLVKEYDOWN notification{};
  notification.hdr = NMHDR{window_, static_cast<UINT_PTR>(GetDlgCtrlID(window_)), LVN_KEYDOWN};
  notification.wVKey = static_cast<WORD>(key);
  SendMessageA(GetParent(window_), WM_NOTIFY, notification.hdr.idFrom,
               reinterpret_cast<LPARAM>(&notification));
  // The parent's handler may have changed the rows or closed the window meanwhile. A count above
  // zero is also what RowForKey needs.
  if (count_ == 0 || !IsWindow(window_)) return 0;
  const LRESULT focused = FocusedRow();
  if (key == VK_SPACE) {
    if (focused < 0) return 0;
    // Ctrl+Space adds the focused row to the selection or takes it out; Space chooses it where none is.
    if (IsHeld(VK_CONTROL)) {
      selection_.Toggle(static_cast<std::size_t>(focused));
      anchor_ = static_cast<std::size_t>(focused);
    } else if (selection_.Count() == 0) {
      MoveTo(static_cast<std::size_t>(focused), false, false, false);
    }
    Refresh();
    return 0;
  }
  const std::size_t row = RowForKey(key);
  // The focus cannot move further, as with Up on row 0, so a larger selection is not cut down to
  // that row.
  if (focused >= 0 && row == static_cast<std::size_t>(focused)) return 0;
  MoveTo(row, IsHeld(VK_SHIFT), IsHeld(VK_CONTROL), false);
  return 0;
}

// A click on a box is the control's, which tells the parent; a click on a row chooses it.
LRESULT TListView::OnListLeftButtonDown(WPARAM keys, LPARAM point) {
  UINT flags = 0;
  const LRESULT row = RowAt(point, &flags);
  // LVHT_ONITEMSTATEICON shares its bit with LVHT_ABOVE, so it means a box only together with a
  // valid row.
  if (row >= 0 && (flags & LVHT_ONITEMSTATEICON) && HasCheckBoxes()) {
    return Unchanged(WM_LBUTTONDOWN, keys, point);
  }
  // The control does not see this click, so it cannot take the keyboard focus by itself.
  if (GetFocus() != window_) SetFocus(window_);
  const bool shift = (keys & MK_SHIFT) != 0;
  const bool control = (keys & MK_CONTROL) != 0;
  if (row >= 0) {
    MoveTo(static_cast<std::size_t>(row), shift, control, true);
  } else if (!shift && !control) {
    // A plain click past the rows empties the selection; with Shift or Ctrl held it stays. Focus
    // and anchor do not change.
    selection_.Clear();
    Refresh();
  }
  return 0;
}

// The row under the mouse is chosen unless it is, then the control opens the context menu.
LRESULT TListView::OnListRightButtonDown(WPARAM keys, LPARAM point) {
  const LRESULT row = RowAt(point);
  if (row >= 0) {
    // A right click within a selection of several rows leaves it whole, so the menu can act on all
    // of them.
    if (!(keys & (MK_SHIFT | MK_CONTROL)) && !selection_.Contains(static_cast<std::size_t>(row))) {
      selection_.SetOnly(static_cast<std::size_t>(row), static_cast<std::size_t>(row));
      anchor_ = static_cast<std::size_t>(row);
      Refresh();
    }
    return Unchanged(WM_RBUTTONDOWN, keys, point);
  }
  // Below the rows the control clears the selection, asking for every row's state if it is asked for:
  // the control holds none of its own, so it is told to look at its own meanwhile.
  selection_.Clear();
  const LRESULT mask = SendMessageA(window_, LVM_GETCALLBACKMASK, 0, 0);
  // Without LVIS_SELECTED in the mask the control uses its own stored states and does not ask for
  // them. The mask has to be put back afterwards, or the rows in selection_ would no longer show
  // as selected.
  SendMessageA(window_, LVM_SETCALLBACKMASK, static_cast<WPARAM>(mask & ~LVIS_SELECTED), 0);
  const LRESULT result = Unchanged(WM_RBUTTONDOWN, keys, point);
  SendMessageA(window_, LVM_SETCALLBACKMASK, static_cast<WPARAM>(mask), 0);
  Refresh();
  return result;
}

// As Windows moves the focus in a report view: Page Down first to the last row of the page, then a page on.
std::size_t TListView::RowForKey(WPARAM key) const {
  const LRESULT focused = FocusedRow();
  // Needs at least one row, or this wraps around; OnListKeyDown returns earlier for an empty list.
  const std::size_t last = count_ - 1;
  const std::size_t top = static_cast<std::size_t>(SendMessageA(window_, LVM_GETTOPINDEX, 0, 0));
  const std::size_t page =
      std::max<std::size_t>(1, static_cast<std::size_t>(SendMessageA(window_, LVM_GETCOUNTPERPAGE, 0, 0)));
  const std::size_t at = focused < 0 ? 0 : static_cast<std::size_t>(focused);
  switch (key) {
    case VK_HOME:
      return 0;
    case VK_END:
      return last;
    case VK_UP:
      return at > 0 ? at - 1 : 0;
    case VK_DOWN:
      // With no focused row, at is 0 as well, but Down must then land on the first row and not the
      // second.
      return focused < 0 ? 0 : std::min(at + 1, last);
    case VK_PRIOR:
      // With a page of 10 and row 20 on top, Page Up goes from row 25 to 20, and from 20 to 11.
      // The comparison keeps the unsigned subtraction from going below zero: row 4 on top leads to
      // 0.
      if (focused >= 0 && at == top) return at > page - 1 ? at - (page - 1) : 0;
      return std::min(top, last);
    case VK_NEXT:
      // With a page of 10 and row 20 on top, Page Down goes from row 25 to 29, and from 29 to 38,
      // so that row 29 can stay in view.
      if (focused >= 0 && at == top + page - 1) return std::min(at + page - 1, last);
      return std::min(top + page - 1, last);
    default:
      return at;
  }
}

// Shift takes the rows from the anchor; Ctrl alone moves the focus, or with a click toggles the row, and
// Ctrl+Shift with a click adds the rows from the anchor.
void TListView::MoveTo(std::size_t row, bool shift, bool control, bool toggles) {
  if (shift && control && toggles) {
    // With the anchor at 2, a click on row 5 adds rows 2 to 5 to what is selected, and 5 becomes
    // the anchor.
    selection_.Add(anchor_, row);
    anchor_ = row;
  } else if (shift) {
    // The anchor stays, so further steps grow or shrink the range from the same row: with anchor
    // 4, moving to 7 and then back to 6 leaves rows 4 to 6. Ctrl+Shift with a movement key comes
    // here too, as toggles is false.
    selection_.SetOnly(anchor_, row);
  } else if (control) {
    if (toggles) {
      selection_.Toggle(row);
      anchor_ = row;
    }
  } else {
    selection_.SetOnly(row, row);
    anchor_ = row;
  }
  Focus(row);
  Refresh();
}

LRESULT TListView::FocusedRow() const noexcept {
  // The search starts before the first row; the answer is -1 when no row has the focus.
  return SendMessageA(window_, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED);
}

void TListView::Focus(std::size_t row) {
  LVITEMA item{};
  item.state = LVIS_FOCUSED;
  // The control itself holds only the focus. The selection stays out of this mask because
  // selection_ answers for it.
  item.stateMask = LVIS_FOCUSED;
  SendMessageA(window_, LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(&item));
  // FALSE means that a partly visible row does not do: the list scrolls until the row shows whole.
  SendMessageA(window_, LVM_ENSUREVISIBLE, row, FALSE);
}

bool TListView::HasCheckBoxes() const noexcept {
  return (SendMessageA(window_, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0) & LVS_EX_CHECKBOXES) != 0;
}

LRESULT TListView::RowAt(LPARAM point, UINT* flags) const {
  LVHITTESTINFO hit{};
  // These macros keep the sign, which LOWORD would lose for a point left of or above the client
  // area.
  hit.pt = POINT{GET_X_LPARAM(point), GET_Y_LPARAM(point)};
  const LRESULT row = SendMessageA(window_, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit));
  if (flags) *flags = hit.flags;
  // A row past the count is turned into -1, so callers can use a result that is not negative as an
  // index.
  return row >= 0 && static_cast<std::size_t>(row) < count_ ? row : -1;
}

LRESULT TListView::Notify(const NMHDR& header) {
  // Another window's notification gets 0, so a parent with several controls can offer each one
  // here.
  if (header.hwndFrom != window_) return 0;
  // The display and drawing requests are answered by writing into the structure the control sent,
  // hence the cast.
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
    // Typing in the list finds no row: the rows are offsets and bytes, not names.
    case LVN_ODFINDITEMA:
    case LVN_ODFINDITEMW:
      return -1;
    default:
      return 0;
  }
}

LRESULT TListView::OnGetDispInfo(NMLVDISPINFOA& info) {
  const bool known = info.item.iItem >= 0 && static_cast<std::size_t>(info.item.iItem) < count_;
  if ((info.item.mask & LVIF_STATE) && known) {
    const auto row = static_cast<std::size_t>(info.item.iItem);
    info.item.state = selection_.Contains(row) ? LVIS_SELECTED : 0;
    if (info.item.iSubItem == 0) {
      // The value of CheckBoxOf is the number of a state image, moved into bits 12 to 15. With the
      // standard boxes 1 is unchecked and 2 is checked.
      info.item.state |= INDEXTOSTATEIMAGEMASK(static_cast<UINT>(rows_->CheckBoxOf(row)));
    }
    info.item.stateMask = LVIS_SELECTED | LVIS_STATEIMAGEMASK;
  }
  if (!(info.item.mask & LVIF_TEXT) || info.item.cchTextMax <= 0) return 0;
  text_.clear();
  if (info.item.iItem >= 0 && static_cast<std::size_t>(info.item.iItem) < count_) {
    rows_->TextOf(static_cast<std::size_t>(info.item.iItem), info.item.iSubItem, text_);
  }
  // One place is kept for the terminator, which copy does not write: a buffer of 260 takes 259
  // characters, and a longer text is cut.
  const std::size_t room = static_cast<std::size_t>(info.item.cchTextMax) - 1;
  const std::size_t length = std::min(text_.size(), room);
  text_.copy(info.item.pszText, length);
  info.item.pszText[length] = '\0';
  return 0;
}

LRESULT TListView::OnCacheHint(const NMLVCACHEHINT& hint) {
  // The hint names the rows about to be asked for, the last included, so the owner can fetch them
  // together before TextOf asks for them one by one.
  if (hint.iFrom >= 0 && hint.iTo >= hint.iFrom) {
    rows_->Prepare(static_cast<std::size_t>(hint.iFrom), static_cast<std::size_t>(hint.iTo));
  }
  return 0;
}

LRESULT TListView::OnKeyDown(const NMLVKEYDOWN& key) {
  // Space toggles boxes: a list without them has none, and listing millions of selected rows costs.
  if (key.wVKey == VK_SPACE) {
    // OnListKeyDown sends this before it changes the selection, so the rows toggled are those
    // selected before the key was pressed.
    if (HasCheckBoxes()) rows_->Toggle(SelectedRows());
    return 0;
  }
  // The letters count only with Ctrl held. The control itself reports them, as OnListKeyDown
  // passes them on.
  if (GetKeyState(VK_CONTROL) >= 0) return 0;
  if (key.wVKey == 'A') SelectAll();
  if (key.wVKey == 'C') rows_->CopySelected();
  return 0;
}

// Only a click on the box toggles: a click elsewhere on the row selects it.
LRESULT TListView::OnClick(const NMITEMACTIVATE& click) {
  // The notification does not tell which part of the row was clicked, so the point is tested
  // again.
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
  // In this notification iSubItem is the clicked column, and iItem is -1.
  rows_->SortBy(click.iSubItem);
  return 0;
}

LRESULT TListView::OnCustomDraw(NMLVCUSTOMDRAW& draw) {
  // Each answer asks for the next stage: the list's asks for rows, a row's asks for the stage
  // after its painting, where the mark is drawn, and for an unselected row also for its cells.
  // Without the first answer none of the later stages would come.
  switch (draw.nmcd.dwDrawStage) {
    case CDDS_PREPAINT:
      return CDRF_NOTIFYITEMDRAW;
    case CDDS_ITEMPREPAINT: {
      // A selected row keeps the system's colours of a selection.
      return (selection_.Contains(draw.nmcd.dwItemSpec) ? CDRF_DODEFAULT : CDRF_NOTIFYSUBITEMDRAW) |
             CDRF_NOTIFYPOSTPAINT;
    }
    case CDDS_ITEMPOSTPAINT:
      DrawMark(draw);
      return CDRF_DODEFAULT;
    case CDDS_ITEMPREPAINT | CDDS_SUBITEM: {
      const COLORREF colour = rows_->TextColourOf(draw.nmcd.dwItemSpec, draw.iSubItem);
      // Set for each cell, because a colour given for one cell would otherwise carry over to the
      // next in the row.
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
    // LVM_GETITEMRECT reads from left which rectangle is wanted, then overwrites it with the
    // answer.
    RECT row{LVIR_BOUNDS, 0, 0, 0};
    const LRESULT focused = SendMessageA(window_, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED);
    if (focused < 0 ||
        !SendMessageA(window_, LVM_GETITEMRECT, static_cast<WPARAM>(focused), reinterpret_cast<LPARAM>(&row)))
      row = RECT{0, 0, 0, 0};
    // With no focused row, or no rectangle for it, this is the point 8, 0 in the list's client
    // area.
    at = POINT{row.left + 8, row.bottom};
    ClientToScreen(window_, &at);
  }
  rows_->ShowMenu(at);
  return true;
}

bool HighContrastIsOn() noexcept {
  HIGHCONTRASTA contrast{};
  // The call fails unless the structure tells its size first.
  contrast.cbSize = sizeof contrast;
  return SystemParametersInfoA(SPI_GETHIGHCONTRAST, sizeof contrast, &contrast, 0) &&
         (contrast.dwFlags & HCF_HIGHCONTRASTON);
}

// As wide as the rows' font is high, half of it for the mark.
int TListView::MarkRoom() const {
  LOGFONTA font{};
  const auto handle = reinterpret_cast<HGDIOBJ>(SendMessageA(window_, WM_GETFONT, 0, 0));
  if (!handle || !GetObjectA(handle, sizeof font, &font)) return 16;
  // lfHeight is negative when it gives the character height, hence abs: -12 gives 16 pixels, and a
  // height of 8 or less gives the minimum of 12.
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
  // A row 20 pixels high gets a mark of 10, with 5 pixels free above it and 5 to its right.
  const int size = std::max(6, height / 2);
  const int right = label.right - size / 2;
  const int left = right - size;
  // In a column too narrow for it the mark is left out, so that it does not run past the label's
  // left edge.
  if (left <= label.left) return;
  const int top = label.top + (height - size) / 2;
  COLORREF colour = mark == TStatusMark::Good ? RGB(0x1E, 0x9E, 0x3C) : RGB(0xE0, 0x7A, 0x00);
  if (HighContrastIsOn()) {
    colour = GetSysColor(selection_.Contains(row) ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT);
  }
  const HDC dc = draw.nmcd.hdc;
  // Brush and pen are declared before the selections below, so on return they leave the DC first
  // and are deleted after.
  const TBrush brush(CreateSolidBrush(colour));
  const TPen pen(CreatePen(PS_SOLID, 1, colour));
  if (!brush || !pen) return;
  const TSelectObject brushSelected(dc, brush.Get());
  const TSelectObject penSelected(dc, pen.Get());
  // Circle and diamond tell the marks apart in high contrast too, where both have the same colour.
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
  // The row is not checked against the count, so the caller must give one that exists.
  selection_.SetOnly(row, row);
  anchor_ = row;
  Focus(row);
  Refresh();
}
