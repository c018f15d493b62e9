// A report-view list view in virtual mode (LVS_OWNERDATA): the control holds no row, it asks for the
// texts of the rows it shows, so that millions of rows cost the memory of the few on screen.
#pragma once

#include <windows.h>

#include <commctrl.h>

#include <cstddef>
#include <span>
#include <string>
#include <vector>

// A row's box in a list with checkboxes.
enum class TCheckBox { None, Unchecked, Checked };

// A mark at the end of a row's first column: a green dot for a row that can be written as it is, an orange
// diamond for one with a remark to read first; in the theme's text colour under high contrast.
enum class TStatusMark { None, Good, Remark };

// What the list shows, asked row by row while it paints, and what the user does to its rows.
class IListRows {
 public:
  virtual ~IListRows() = default;
  virtual void TextOf(std::size_t row, int column, std::string& text) = 0;
  // The rows from `first` to `last` are about to be shown: a source that reads them may read them at once.
  virtual void Prepare(std::size_t first, std::size_t last) { (void)first, (void)last; }
  // Ctrl+C: the selected rows onto the clipboard.
  virtual void CopySelected() {}
  virtual TCheckBox CheckBoxOf(std::size_t row) {
    (void)row;
    return TCheckBox::None;
  }
  // Space on the selected rows, or a click on a row's box.
  virtual void Toggle(const std::vector<std::size_t>& rows) { (void)rows; }
  // The colour of a cell's text; CLR_DEFAULT keeps the list's.
  virtual COLORREF TextColourOf(std::size_t row, int column) {
    (void)row, (void)column;
    return CLR_DEFAULT;
  }
  virtual TStatusMark MarkOf(std::size_t row) {
    (void)row;
    return TStatusMark::None;
  }
  // A click on a column's header.
  virtual void SortBy(int column) { (void)column; }
  // Enter or a double-click on a row.
  virtual void Open(std::size_t row) { (void)row; }
  // The context menu at a point of the screen.
  virtual void ShowMenu(POINT screenPoint) { (void)screenPoint; }
};

// The system's high-contrast theme is on: colours of the program's own give way to the theme's.
bool HighContrastIsOn() noexcept;

// The rows a user has selected, as sorted runs: selecting millions of rows costs a pair of numbers.
class TRowSelection {
 public:
  void Clear() noexcept { runs_.clear(); }
  // Only the rows from `from` to `to`, in either order.
  void SetOnly(std::size_t from, std::size_t to);
  void Add(std::size_t from, std::size_t to);
  void Toggle(std::size_t row);
  // Forgets the rows from `count` on.
  void TrimTo(std::size_t count);
  bool Contains(std::size_t row) const noexcept;
  std::size_t Count() const noexcept;
  std::vector<std::size_t> Rows() const;

 private:
  struct TRun {
    std::size_t first, end;  // end is past the last row
  };
  std::vector<TRun> runs_;  // sorted, neither overlapping nor touching
};

// Wine's list view walks every row of a virtual list when it clears its selection, which it does on
// every click and every move of the focus: some 25 s in a list of 25 million rows. So the list keeps the
// selection itself (the control asks for it as it paints) and answers the keys and clicks that change it;
// the control keeps the focus, the scrolling and the rest.
class TListView {
 public:
  TListView() = default;
  TListView(const TListView&) = delete;
  TListView& operator=(const TListView&) = delete;
  ~TListView();

  // Throws Exception when the control cannot be made.
  void Create(HWND parent, int id, std::span<const char* const> columns, IListRows& rows, HFONT font,
              bool checkBoxes = false);
  HWND Handle() const noexcept { return window_; }

  // Keeps the selection and the scroll position where the rows are still there.
  void SetRowCount(std::size_t count);
  std::size_t RowCount() const noexcept { return count_; }
  // Each column as wide as its title or the widest text of its first `rowsMeasured` rows.
  void FitColumns(std::size_t rowsMeasured);
  std::vector<std::size_t> SelectedRows() const;
  std::size_t SelectedCount() const noexcept;
  void SelectAll();
  // The row alone selected and focused, scrolled into view.
  void SelectOnly(std::size_t row);
  // Every row painted again, as the rows' texts or states changed.
  void Refresh();

  // The list's notifications, which its parent passes on from WM_NOTIFY; 0 for the others.
  LRESULT Notify(const NMHDR& header);
  // WM_CONTEXTMENU, which the list passes to its parent; false where it came from another window.
  bool ContextMenu(HWND window, LPARAM point);

 private:
  static LRESULT CALLBACK ListProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                        DWORD_PTR self);
  LRESULT HandleListMessage(UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT OnListKeyDown(WPARAM key, LPARAM flags);
  LRESULT OnListLeftButtonDown(WPARAM keys, LPARAM point);
  LRESULT OnListRightButtonDown(WPARAM keys, LPARAM point);
  LRESULT Unchanged(UINT message, WPARAM wParam, LPARAM lParam);

  // The row a key takes the focus to; the focused row itself where the key moves nothing.
  std::size_t RowForKey(WPARAM key) const;
  // The focus onto `row`, the selection as a click or a key with these modifiers leaves it.
  void MoveTo(std::size_t row, bool shift, bool control, bool toggles);
  LRESULT FocusedRow() const noexcept;
  void Focus(std::size_t row);
  bool HasCheckBoxes() const noexcept;
  // A row under a point of the client area, or -1.
  LRESULT RowAt(LPARAM point, UINT* flags = nullptr) const;

  LRESULT OnGetDispInfo(NMLVDISPINFOA& info);
  LRESULT OnCacheHint(const NMLVCACHEHINT& hint);
  LRESULT OnKeyDown(const NMLVKEYDOWN& key);
  LRESULT OnClick(const NMITEMACTIVATE& click);
  LRESULT OnActivate(const NMITEMACTIVATE& activation);
  LRESULT OnColumnClick(const NMLISTVIEW& click);
  LRESULT OnCustomDraw(NMLVCUSTOMDRAW& draw);
  void DrawMark(const NMLVCUSTOMDRAW& draw);
  int MarkRoom() const;

  HWND window_ = nullptr;
  IListRows* rows_ = nullptr;
  std::size_t count_ = 0;
  int columnCount_ = 0;
  std::string text_;  // the text handed out last, which the control copies before it asks again
  TRowSelection selection_;
  std::size_t anchor_ = 0;  // where a range chosen with Shift starts
};
