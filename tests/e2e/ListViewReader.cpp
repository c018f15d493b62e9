/*
 * Reads a list view in another process by sending it messages and returns its cells as strings. A
 * message that takes a pointer needs the structure in the target's own address space, so the
 * constructor allocates one block there: the request lies at its start and the text at kTextAt. A
 * read writes the request, sends the message and copies the answer back. These reads share that
 * block, so two of them on one reader must not overlap. The free functions at the end create a
 * reader for one call and lay its rows out under the summary's text.
 */
#include "ListViewReader.h"

#include <commctrl.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "Driver.h"

namespace e2e {

namespace {

constexpr std::size_t kTextBytes = 1024;
constexpr std::size_t kTextAt = 256;  // past the largest of the structures
// Keeps a request written at the start of the block from reaching the text area, which spans bytes
// 256 to 1279.
static_assert(sizeof(LVITEMA) <= kTextAt && sizeof(LVCOLUMNA) <= kTextAt);

}  // namespace

TListViewReader::TListViewReader(HWND list) : list_(list) {
  DWORD processId = 0;
  GetWindowThreadProcessId(list, &processId);
  // VM_OPERATION is needed to allocate and free memory in the process, and the other two rights to
  // copy requests in and answers out.
  process_.Reset(OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, processId));
  if (!process_) throw std::runtime_error("cannot open the program's process");
  remote_ = VirtualAllocEx(process_.Get(), nullptr, kTextAt + kTextBytes, MEM_COMMIT, PAGE_READWRITE);
  if (!remote_) throw std::runtime_error("cannot reach the program's memory");
}

TListViewReader::~TListViewReader() {
  // MEM_RELEASE demands a size of 0 and frees the whole allocation. The destructor's body runs
  // before the members are destroyed, so process_ is still open here.
  if (remote_) VirtualFreeEx(process_.Get(), remote_, 0, MEM_RELEASE);
}

std::size_t TListViewReader::RowCount() const {
  return static_cast<std::size_t>(SendMessageA(list_, LVM_GETITEMCOUNT, 0, 0));
}

// Copies from the start of the text area and cuts at the first NUL: "abc" read with size 4 comes
// back with length 3. Without a NUL, all the bytes read are kept. The size must not exceed
// kTextBytes, where the block ends.
std::string TListViewReader::Read(std::size_t size) const {
  std::string bytes(size, '\0');
  SIZE_T got = 0;
  if (!ReadProcessMemory(process_.Get(), static_cast<char*>(remote_) + kTextAt, bytes.data(), size, &got)) {
    throw std::runtime_error("cannot read the program's memory");
  }
  bytes.resize(bytes.find('\0') == std::string::npos ? got : bytes.find('\0'));
  return bytes;
}

std::vector<std::string> TListViewReader::ColumnTitles() const {
  std::vector<std::string> titles;
  const HWND header = reinterpret_cast<HWND>(SendMessageA(list_, LVM_GETHEADER, 0, 0));
  const int count = static_cast<int>(SendMessageA(header, HDM_GETITEMCOUNT, 0, 0));
  for (int column = 0; column < count; ++column) {
    LVCOLUMNA request{};
    request.mask = LVCF_TEXT;
    request.pszText = static_cast<char*>(remote_) + kTextAt;
    request.cchTextMax = static_cast<int>(kTextBytes);
    WriteProcessMemory(process_.Get(), remote_, &request, sizeof request, nullptr);
    SendMessageA(list_, LVM_GETCOLUMNA, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(remote_));
    // LVM_GETCOLUMN reports success and not a length, so the whole text area is fetched and Read
    // finds the end.
    titles.push_back(Read(kTextBytes));
  }
  return titles;
}

std::string TListViewReader::TextAt(std::size_t row, int column) const {
  LVITEMA request{};
  request.iSubItem = column;
  request.pszText = static_cast<char*>(remote_) + kTextAt;
  request.cchTextMax = static_cast<int>(kTextBytes);
  WriteProcessMemory(process_.Get(), remote_, &request, sizeof request, nullptr);
  const LRESULT length =
      SendMessageA(list_, LVM_GETITEMTEXTA, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(remote_));
  // The length leaves out the terminator, so one byte more is read; an empty cell still reads one
  // byte and yields an empty string. With cchTextMax at 1024 the length is at most 1023, which
  // keeps the read inside the text area.
  return Read(static_cast<std::size_t>(length) + 1);
}

// One request written for the whole column: the control reads the item's fields and leaves them.
std::vector<std::string> TListViewReader::Column(int column) const {
  LVITEMA request{};
  request.iSubItem = column;
  request.pszText = static_cast<char*>(remote_) + kTextAt;
  request.cchTextMax = static_cast<int>(kTextBytes);
  WriteProcessMemory(process_.Get(), remote_, &request, sizeof request, nullptr);
  std::vector<std::string> texts;
  const std::size_t rows = RowCount();
  for (std::size_t row = 0; row < rows; ++row) {
    const LRESULT length =
        SendMessageA(list_, LVM_GETITEMTEXTA, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(remote_));
    texts.push_back(Read(static_cast<std::size_t>(length) + 1));
  }
  return texts;
}

std::vector<std::vector<std::string>> TListViewReader::Rows(int columns) const {
  std::vector<std::vector<std::string>> byColumn;
  // Starts at the maximum so that the first column's size replaces it; columns of 5, 4 and 5 texts
  // give 4 rows.
  std::size_t rows = SIZE_MAX;
  for (int column = 0; column < columns; ++column) {
    byColumn.push_back(Column(column));
    rows = std::min(rows, byColumn.back().size());
  }
  // With no columns, rows is still SIZE_MAX, so the empty case must be caught before it is used as
  // a size.
  std::vector<std::vector<std::string>> cells(byColumn.empty() ? 0 : rows);
  for (std::size_t row = 0; row < cells.size(); ++row) {
    for (std::vector<std::string>& column : byColumn) cells[row].push_back(std::move(column[row]));
  }
  return cells;
}

std::vector<std::string> TListViewReader::Row(std::size_t row) const {
  const HWND header = reinterpret_cast<HWND>(SendMessageA(list_, LVM_GETHEADER, 0, 0));
  const int count = static_cast<int>(SendMessageA(header, HDM_GETITEMCOUNT, 0, 0));
  std::vector<std::string> texts;
  for (int column = 0; column < count; ++column) texts.push_back(TextAt(row, column));
  return texts;
}

bool TListViewReader::IsChecked(std::size_t row) const {
  const LRESULT state = SendMessageA(list_, LVM_GETITEMSTATE, row, LVIS_STATEIMAGEMASK);
  // The state image's index is held in bits 12 to 15: 1 is an unchecked box, 2 a checked one, and
  // 0 means no box, which also gives false.
  return (state & LVIS_STATEIMAGEMASK) == INDEXTOSTATEIMAGEMASK(2);
}

bool TListViewReader::IsSelected(std::size_t row) const {
  return (SendMessageA(list_, LVM_GETITEMSTATE, row, LVIS_SELECTED) & LVIS_SELECTED) != 0;
}

RECT TListViewReader::RowRect(std::size_t row) const {
  // The left field carries the input, which part of the row to measure; the control then
  // overwrites the structure with the rectangle. It goes to the start of the block, replacing any
  // item request there.
  RECT rect{LVIR_BOUNDS, 0, 0, 0};
  WriteProcessMemory(process_.Get(), remote_, &rect, sizeof rect, nullptr);
  SendMessageA(list_, LVM_GETITEMRECT, row, reinterpret_cast<LPARAM>(remote_));
  ReadProcessMemory(process_.Get(), remote_, &rect, sizeof rect, nullptr);
  return rect;
}

POINT TListViewReader::OnRow(std::size_t row, int x) const {
  const RECT rect = RowRect(row);
  return ScreenPointOf(list_, x, (rect.top + rect.bottom) / 2);
}

std::size_t TListViewReader::RowsPerPage() const {
  return static_cast<std::size_t>(SendMessageA(list_, LVM_GETCOUNTPERPAGE, 0, 0));
}

std::size_t TListViewReader::TopRow() const {
  return static_cast<std::size_t>(SendMessageA(list_, LVM_GETTOPINDEX, 0, 0));
}

// A comparison row's columns: offset, place (section, RVA, VA), both sides and the code line.
std::string ComparisonTextOf(HWND summary, HWND list) {
  std::string text = TextOf(summary);
  if (!IsWindow(list)) return text;  // the window has closed, as a wait may find it
  const std::vector<std::vector<std::string>> rows = TListViewReader(list).Rows(7);
  // Each row begins with its own line break, so this extra one makes the blank line; without rows
  // the summary stays unchanged.
  if (!rows.empty()) text += "\r\n";
  for (const std::vector<std::string>& cells : rows) {
    text += "\r\n  文件偏移 " + cells[0];
    if (!cells[1].empty()) text += "  " + cells[1];
    if (!cells[2].empty()) text += "  RVA " + cells[2] + "  VA " + cells[3];
    text += ":  " + cells[4] + " → " + cells[5];
    if (!cells[6].empty()) text += "\r\n      " + cells[6];
  }
  return text;
}

// An apply row's columns: status (with a remark), offset, section, RVA, VA, both sides, the file's bytes
// where they differ, the code line; a run without place shows only its RVA or its offset.
std::string ApplyTextOf(HWND summary, HWND list) {
  std::string text = TextOf(summary);
  if (!IsWindow(list)) return text;
  std::vector<std::vector<std::string>> rows = TListViewReader(list).Rows(9);
  if (!rows.empty()) text += "\r\n";
  const std::string remark = "（与重定位项重叠）";
  for (std::vector<std::string>& cells : rows) {
    if (!cells[1].empty()) {
      text += "\r\n  文件偏移 " + cells[1];
      if (!cells[2].empty()) text += "  " + cells[2];
      if (!cells[4].empty()) text += "  RVA " + cells[3] + "  VA " + cells[4];
    } else {
      text += "\r\n  RVA " + cells[3];
    }
    text += ":  " + cells[5] + " → " + cells[6] + "  ";
    std::string& status = cells[0];
    // The remark is cut off here and put back after the file's bytes: status "X" with the remark
    // and bytes "90" becomes "X（文件中为 90）（与重定位项重叠）". The match is by bytes, so the literal and the
    // control's ANSI text must share an encoding. A status that is nothing but the remark stays
    // whole.
    const bool overlaps = status.size() > remark.size() && status.ends_with(remark);
    if (overlaps) status.resize(status.size() - remark.size());
    text += status;
    if (!cells[7].empty()) text += "（文件中为 " + cells[7] + "）";
    if (overlaps) text += remark;
    if (!cells[8].empty()) text += "\r\n      " + cells[8];
  }
  return text;
}

std::string PortTextOf(HWND summary, HWND list) {
  std::string text = TextOf(summary);
  if (!IsWindow(list)) return text;
  // Rows returns by value, so the texts outlive the temporary reader, which may free its remote
  // block before the loop's first pass.
  for (const std::vector<std::string>& cells : TListViewReader(list).Rows(9)) {
    const auto cell = [&](int column) -> const std::string& { return cells[static_cast<size_t>(column)]; };
    text += "\r\n  文件偏移 " + cell(1);
    if (!cell(2).empty()) text += " → " + cell(2);
    if (!cell(3).empty()) text += "  " + cell(3);
    if (!cell(4).empty()) text += "  RVA " + cell(4);
    text += ":  " + cell(5) + " → " + cell(6) + "  " + cell(0);
    if (!cell(7).empty()) text += "\r\n      " + cell(7);
  }
  return text;
}

}  // namespace e2e
