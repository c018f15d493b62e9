/*
 * Keeps the check state and the display order of a list whose items come from an ICheckedItems.
 * The checks are stored by item and order_ maps each shown row to its item, so sorting moves rows
 * without touching the checks. The view's calls arrive with row numbers and are translated through
 * order_ before the items are asked. Changes to the checks end in Changed, which redraws the view
 * and then tells the items' owner. Reset has to run whenever the set of items changes, since it
 * sizes both arrays.
 */
#include "app/CheckedRows.h"

#include <algorithm>
#include <numeric>
#include <optional>

#include "win32/Clipboard.h"
#include "win32/PopupMenu.h"

namespace {

// The columns fit the rows of the first screens.
constexpr std::size_t kRowsMeasured = 200;

// The context menu's items.
constexpr int kCheckAllItem = 1;
constexpr int kCheckNoneItem = 2;
constexpr int kCopyRowsItem = 3;

constexpr COLORREF kRefusalColour = RGB(0xC0, 0x00, 0x00);

}  // namespace

void TCheckedRows::Reset() {
  const std::size_t count = items_.ItemCount();
  checked_.assign(count, false);
  // Everything that can be applied starts out checked.
  for (std::size_t i = 0; i < count; ++i) checked_[i] = CanCheck(i);
  order_.resize(count);
  // Row and item numbers agree until the first sort. This is set before the view learns its row
  // count, because the view's questions about a row index order_.
  std::iota(order_.begin(), order_.end(), std::size_t{0});
  // No column has this number, so the first click on any header sorts ascending.
  sortedBy_ = -1;
  view_.SetRowCount(count);
  view_.FitColumns(kRowsMeasured);
  Changed();
}

void TCheckedRows::ItemChanged(std::size_t item) {
  // An item that can be applied becomes checked again, even if the user had cleared it. Its row
  // stays where it is, as order_ is not sorted anew.
  checked_[item] = CanCheck(item);
  Changed();
}

std::size_t TCheckedRows::CheckedCount() const noexcept {
  return static_cast<std::size_t>(std::count(checked_.begin(), checked_.end(), true));
}

// Asks the items afresh, so it counts what could be checked and not what is.
std::size_t TCheckedRows::ApplicableCount() const noexcept {
  std::size_t count = 0;
  for (std::size_t i = 0; i < checked_.size(); ++i) count += CanCheck(i) ? 1u : 0u;
  return count;
}

bool TCheckedRows::CanCheck(std::size_t item) const {
  const TItemKind kind = items_.KindOf(item);
  return kind == TItemKind::Applicable || kind == TItemKind::ApplicableWithRemark;
}

void TCheckedRows::CheckAll(bool checked) {
  for (std::size_t i = 0; i < checked_.size(); ++i) checked_[i] = checked && CanCheck(i);
  Changed();
}

void TCheckedRows::Changed() {
  view_.Refresh();
  items_.ChecksChanged();
}

void TCheckedRows::TextOf(std::size_t row, int column, std::string& text) {
  text = items_.ColumnOf(order_[row], column);
}

// The selected rows in the line form of the copy, in the order shown.
void TCheckedRows::CopySelected() {
  const std::vector<std::size_t> rows = view_.SelectedRows();
  if (rows.empty()) return;
  std::string text;
  for (const std::size_t row : rows) items_.AppendLinesOf(order_[row], text);
  PutOnClipboard(GetParent(view_.Handle()), text);
}

TCheckBox TCheckedRows::CheckBoxOf(std::size_t row) {
  const std::size_t item = order_[row];
  if (!CanCheck(item)) return TCheckBox::None;
  return checked_[item] ? TCheckBox::Checked : TCheckBox::Unchecked;
}

// The rows take the state opposite to the first applicable one's; the others have no box.
void TCheckedRows::Toggle(const std::vector<std::size_t>& rows) {
  // Stays empty until the first row with a box fixes the new state for all. For a refused, a
  // checked and an unchecked row, the second decides and both boxes end up cleared.
  std::optional<bool> checked;
  for (const std::size_t row : rows) {
    const std::size_t item = order_[row];
    if (!CanCheck(item)) continue;
    if (!checked) checked = !checked_[item];
    checked_[item] = *checked;
  }
  Changed();
}

// The status in colour; under a high-contrast theme only in the theme's own colours.
COLORREF TCheckedRows::TextColourOf(std::size_t row, int column) {
  if (column != 0) return CLR_DEFAULT;
  const TItemKind kind = items_.KindOf(order_[row]);
  // This grey is a system colour and follows the theme, so it needs no high-contrast test, unlike
  // the fixed red below.
  if (kind == TItemKind::Applied) return GetSysColor(COLOR_GRAYTEXT);
  if (kind == TItemKind::Refused && !HighContrastIsOn()) return kRefusalColour;
  return CLR_DEFAULT;
}

TStatusMark TCheckedRows::MarkOf(std::size_t row) {
  switch (items_.KindOf(order_[row])) {
    case TItemKind::Applicable:
      return TStatusMark::Good;
    case TItemKind::ApplicableWithRemark:
      return TStatusMark::Remark;
    default:
      return TStatusMark::None;
  }
}

// A second click on the same header reverses the order; equal texts keep the items' own order.
void TCheckedRows::SortBy(int column) {
  // Clicks on columns 2, 2 and 3 give ascending, descending, ascending: another column always
  // starts ascending.
  descending_ = sortedBy_ == column && !descending_;
  sortedBy_ = column;
  const bool descending = descending_;
  // Starts from the order now shown, so ties keep the sequence an earlier sort gave them.
  std::stable_sort(order_.begin(), order_.end(), [&](std::size_t left, std::size_t right) {
    const std::string& a = items_.ColumnOf(left, column);
    const std::string& b = items_.ColumnOf(right, column);
    // Descending swaps the operands instead of negating the result, as equal texts must compare
    // false both ways. The comparison is by text, so "10" sorts before "9".
    return descending ? b < a : a < b;
  });
  view_.Refresh();
}

void TCheckedRows::Open(std::size_t row) { items_.Open(order_[row]); }

void TCheckedRows::ShowMenu(POINT screenPoint) {
  // Any result other than the three items leaves the list unchanged.
  switch (ShowPopupMenu(
      GetParent(view_.Handle()), screenPoint,
      {{kCheckAllItem, "全选(&A)"}, {kCheckNoneItem, "全不选(&N)"}, {kCopyRowsItem, "复制所选行(&C)"}})) {
    case kCheckAllItem:
      return CheckAll(true);
    case kCheckNoneItem:
      return CheckAll(false);
    case kCopyRowsItem:
      return CopySelected();
    default:
      return;
  }
}
