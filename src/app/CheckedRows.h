// The rows of a list with a box each, as the apply and the port windows show what they would write: every
// applicable item checked when shown, Space, a click on the box and the context menu (全选, 全不选,
// 复制所选行) changing the boxes, a click on a header sorting, Ctrl+C copying the selected rows, the status
// marked and coloured.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

#include "win32/ListView.h"

// How an item's status reads.
enum class TItemKind {
  Applicable,            // can be written: a box, a green mark
  ApplicableWithRemark,  // can be written, with a remark to read first: a box, an orange mark
  Applied,               // already there: grey
  Refused                // cannot be written: red
};

// What the window's items are: the apply's runs, the port's sites.
class ICheckedItems {
 public:
  virtual ~ICheckedItems() = default;
  virtual std::size_t ItemCount() const = 0;
  virtual const std::string& ColumnOf(std::size_t item, int column) const = 0;
  virtual TItemKind KindOf(std::size_t item) const = 0;
  // The item in the line form of the window's copy, each line ended by CR LF.
  virtual void AppendLinesOf(std::size_t item, std::string& text) const = 0;
  // Enter or a double-click on the item's row.
  virtual void Open(std::size_t item) { (void)item; }
  // A box changed.
  virtual void ChecksChanged() {}
};

class TCheckedRows : public IListRows {
 public:
  TCheckedRows(TListView& view, ICheckedItems& items) noexcept : view_(view), items_(items) {}

  // The items shown afresh, in their own order, every applicable one checked; the columns fit the first rows.
  void Reset();
  // The item became applicable or stopped being so (a place taken by hand): checked where it can be.
  void ItemChanged(std::size_t item);
  bool IsChecked(std::size_t item) const { return checked_[item]; }
  const std::vector<bool>& Checked() const noexcept { return checked_; }
  std::size_t CheckedCount() const noexcept;
  std::size_t ApplicableCount() const noexcept;
  std::size_t ItemAt(std::size_t row) const { return order_[row]; }

  void TextOf(std::size_t row, int column, std::string& text) override;
  void CopySelected() override;
  TCheckBox CheckBoxOf(std::size_t row) override;
  void Toggle(const std::vector<std::size_t>& rows) override;
  COLORREF TextColourOf(std::size_t row, int column) override;
  TStatusMark MarkOf(std::size_t row) override;
  void SortBy(int column) override;
  void Open(std::size_t row) override;
  void ShowMenu(POINT screenPoint) override;

 private:
  bool CanCheck(std::size_t item) const;
  void CheckAll(bool checked);
  void Changed();

  TListView& view_;
  ICheckedItems& items_;
  std::vector<bool> checked_;       // by item
  std::vector<std::size_t> order_;  // the item of each row
  int sortedBy_ = -1;
  bool descending_ = false;
};
