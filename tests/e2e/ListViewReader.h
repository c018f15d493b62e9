// Reads a list view of the program as the user sees it: the texts its rows show, asked of the control
// itself. LVM_GETITEMTEXT writes into a buffer, which must lie in the program's own memory.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

#include "win32/Handle.h"

namespace e2e {

class TListViewReader {
 public:
  // Throws std::runtime_error when the program's memory cannot be reached.
  explicit TListViewReader(HWND list);
  TListViewReader(const TListViewReader&) = delete;
  TListViewReader& operator=(const TListViewReader&) = delete;
  ~TListViewReader();

  std::size_t RowCount() const;
  std::vector<std::string> ColumnTitles() const;
  std::string TextAt(std::size_t row, int column) const;
  std::vector<std::string> Row(std::size_t row) const;
  // Every row's text of one column.
  std::vector<std::string> Column(int column) const;
  // Every row's texts of the first `columns` columns, read a column at a time; rows that come or go
  // meanwhile are left out, so that every row has them all.
  std::vector<std::vector<std::string>> Rows(int columns) const;
  // Whether the row's box is checked, as its state image says.
  bool IsChecked(std::size_t row) const;
  bool IsSelected(std::size_t row) const;
  std::size_t TopRow() const;
  std::size_t RowsPerPage() const;
  // The row's rectangle in the list's client area, and a screen point on it this far from the left.
  RECT RowRect(std::size_t row) const;
  POINT OnRow(std::size_t row, int x) const;

 private:
  std::string Read(std::size_t size) const;

  HWND list_;
  TKernelHandle process_;
  void* remote_ = nullptr;  // an LVITEMA (or LVCOLUMNA) and the text after it
};

// The comparison window as a user reads it: the summary, then after a blank line each row as its line, the
// form the clipboard takes.
std::string ComparisonTextOf(HWND summary, HWND list);
// The apply window as a user reads it, in the same way.
std::string ApplyTextOf(HWND summary, HWND list);
// The port window as a user reads it, in the same way: each site's line and code line.
std::string PortTextOf(HWND summary, HWND list);

}  // namespace e2e
