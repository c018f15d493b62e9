/*
 * Compares two files and shows the result in a modal window, from which the changes go to the
 * notes, the clipboard or a patch file. CompareFiles makes the report; the window shows its
 * summary at once and reads the list's rows back from both files on demand through rowSource_.
 * Where a SHA-256 is absent, a worker fills the copy hashed_ and a window message brings the
 * result into report_ on the window's own thread. Copying everything and exporting go through
 * RunComparisonTask, which takes the decision of WorksOnWorker.
 */
#include "app/CompareForm.h"

#include <algorithm>
#include <utility>

#include "app/ControlIds.h"
#include "app/ProgressForm.h"
#include "core/Errors.h"
#include "core/TextRules.h"
#include "win32/Application.h"
#include "win32/Clipboard.h"
#include "win32/MessageDialog.h"
#include "win32/PopupMenu.h"
#include "win32/SaveFileDialog.h"
#include "win32/SystemCodePage.h"
#include "win32/TabMovesFocus.h"
#include "win32/Win32FileSystem.h"

using namespace std::string_literals;

namespace {

// Taken from the WM_APP range, which Windows leaves to applications, so it cannot be mistaken for
// a system message.
constexpr UINT kHashesDoneMessage = WM_APP + 2;

// The s suffix keeps the NULs inside the string; a conversion from a plain literal would stop at
// the first one. The final \0 and the string's own terminator make the double NUL that ends a file
// dialog's filter.
const std::string kX64dbgFilter = "x64dbg 补丁 (*.1337)\0*.1337\0所有文件 (*.*)\0*.*\0"s;
const std::string kIdaDifFilter = "IDA DIF 文件 (*.dif)\0*.dif\0所有文件 (*.*)\0*.*\0"s;

// The order must match what ChangeColumnsOf returns, because TextOf uses the column's number as an
// index into it.
const char* const kColumns[] = {"文件偏移", "节", "RVA", "VA", "原值", "新值", "指令"};
// The columns fit the rows of the first screens.
constexpr std::size_t kRowsMeasured = 200;

std::string FileNameOf(const std::string& path) { return FileNamePartOf(path, SystemCodePage()); }

}  // namespace

// The comparer is kept by reference and must outlive the window; the report is moved in and
// belongs to it.
TCompareForm::TCompareForm(TFileComparer& comparer, TComparisonReport report,
                           TNotesInsertion insertIntoNotes) noexcept
    : comparer_(comparer), report_(std::move(report)), insertIntoNotes_(std::move(insertIntoNotes)) {}

void TCompareForm::ShowModal() {
  Create();
  // Create has to come first, since hashing needs the window's handle and disables its buttons.
  // One absent hash is enough to start the worker for both files.
  if (!report_.older.sha256 || !report_.newer.sha256) StartHashing();
  RunModal();
  // Closed before the hashes came: the worker stops at its next block, so this wait is short.
  hashProgress_.cancelled = true;
  // Ends the worker before the caller can destroy the members it writes to. After OnHashesDone
  // there is nothing left to reset.
  hasher_.reset();
}

void TCompareForm::StartHashing() {
  // The worker writes to this copy alone, so the window can go on reading report_ without a lock.
  hashed_.older = report_.older;
  hashed_.newer = report_.newer;
  EnableWindow(Button1, FALSE);
  EnableWindow(Button2, FALSE);
  hasher_.emplace(
      [this] {
        // The exception is kept for the window's thread, where OnHashesDone throws it again.
        try {
          comparer_.HashFiles(hashed_, hashProgress_);
        } catch (...) {
          hashFailure_ = std::current_exception();
        }
      },
      Handle(), kHashesDoneMessage);
}

// The summary takes the hashes; the list stays where it was scrolled to.
LRESULT TCompareForm::OnHashesDone() {
  // Must come first: once the worker has ended, hashFailure_ and hashed_ can be read without a
  // race.
  hasher_.reset();
  EnableWindow(Button1, TRUE);
  EnableWindow(Button2, TRUE);
  // The buttons are enabled by now, so a failed hashing still leaves the notes and the copy
  // usable. The exchange clears the stored failure before it is thrown.
  if (hashFailure_) std::rethrow_exception(std::exchange(hashFailure_, nullptr));
  // The summary takes both hashes or neither.
  if (!hashed_.older.sha256 || !hashed_.newer.sha256) return 0;
  report_.older.sha256 = hashed_.older.sha256;
  report_.newer.sha256 = hashed_.newer.sha256;
  ShowText();
  return 0;
}

void TCompareForm::ShowText() { TListWindow::ShowText(ShownText()); }

void TCompareForm::Create() {
  const std::string caption =
      "对比 " + FileNameOf(report_.older.path) + " → " + FileNameOf(report_.newer.path);
  // clang-format off
  const TButtonEntry buttons[] = {
      {&Button1, CompareControlId::kButton1, "写入备注(&W)",           104},
      {&Button2, CompareControlId::kButton2, "复制(&C)",               76},
      {&Button3, CompareControlId::kButton3, "导出 x64dbg 补丁(&X)...", 170},
      {&Button4, CompareControlId::kButton4, "导出 IDA DIF(&D)...",     150},
      {&Button5, CompareControlId::kButton5, "关闭",                   76},
  };
  // clang-format on
  if (report_.rowIndex) {
    // Without a row index there is no source, and the list below is made with no rows.
    rowSource_.emplace(fileSystem_, report_.older.path, report_.newer.path, report_.older.size,
                       report_.newer.size, *report_.rowIndex);
  }
  const TListEntry list{CompareControlId::kListView1, kColumns, rows_};
  CreateListWindow("TCompareForm", caption, CompareControlId::kMemo1, buttons, 0, &list);
  ShowText();
  ListView1.SetRowCount(rowSource_ ? static_cast<std::size_t>(rowSource_->RowCount()) : 0);
  ListView1.FitColumns(kRowsMeasured);
}

// A file that can no longer be read leaves the row blank, rather than a box on every paint.
void TCompareForm::TRows::TextOf(std::size_t row, int column, std::string& text) {
  if (!form_.rowSource_) return;
  try {
    TChangeRowSource& source = *form_.rowSource_;
    // Builds all columns of the row for each cell asked for and picks one.
    text = ChangeColumnsOf(source.Row(row), source.Locator())[static_cast<std::size_t>(column)];
  } catch (const std::exception&) {
    text.clear();
  }
}

void TCompareForm::TRows::CopySelected() { form_.CopySelectedRows(); }

// 全选 selects every row, as Ctrl+A does: the list has no boxes.
void TCompareForm::TRows::ShowMenu(POINT screenPoint) {
  constexpr int kCopyRowsItem = 1;
  constexpr int kSelectAllItem = 2;
  switch (ShowPopupMenu(form_.Handle(), screenPoint,
                        {{kCopyRowsItem, "复制所选行(&C)"}, {kSelectAllItem, "全选(&A)"}})) {
    case kCopyRowsItem:
      return CopySelected();
    case kSelectAllItem:
      return form_.ListView1.SelectAll();
    default:
      return;
  }
}

// Selecting everything takes the route of the full copy, which can run on a worker; a partial
// selection is read row by row on the window's thread. If a row cannot be read, the exception
// leaves before PutOnClipboard is reached.
void TCompareForm::CopySelectedRows() {
  if (!rowSource_ || ListView1.SelectedCount() == 0) return;
  if (ListView1.SelectedCount() == ListView1.RowCount()) return CopyEveryChange(false);
  TClipboardText text;
  for (const std::size_t row : ListView1.SelectedRows()) {
    text.Append(ChangeRowTextOf(rowSource_->Row(row), rowSource_->Locator()));
    text.Append("\r\n");
  }
  text.Finish();
  PutOnClipboard(Handle(), std::move(text));
}

bool TCompareForm::WorksOnWorker() const noexcept {
  // The number of changes counts as well as the sizes, since small files can differ in very many
  // places. A file of exactly the threshold size does not call for the worker.
  return report_.older.size > kWorkerThresholdBytes || report_.newer.size > kWorkerThresholdBytes ||
         report_.changeCount > kListedChangesAtMost;
}

// The changes are the list's.
std::string TCompareForm::ShownText() const { return SummaryTextOf(report_); }

// Every line ends with CR LF, as the backup's note line does.
std::string TCompareForm::NotedText() const {
  std::string text = SummaryTextOf(report_) + "\r\n";
  // Both the report's list and the note's own limit can shorten the text. With 1000 changes, 250
  // lines listed and a limit of 100, the note gets 100 lines and the closing line says 900.
  const std::size_t noted = std::min(report_.listedLines.size(), kNotedChangesAtMost);
  for (std::size_t i = 0; i < noted; ++i) text += report_.listedLines[i] + "\r\n";
  if (report_.changeCount > noted) {
    text += "（另有 " + std::to_string(report_.changeCount - noted) + " 处改动未写入备注）\r\n";
  }
  return text;
}

std::optional<std::string> TCompareForm::AskExportPath(const std::string& filter, const char* extension) {
  const std::string folder = FolderPartOf(report_.newer.path, SystemCodePage());
  std::string name = FileNameOf(report_.newer.path);
  // The length taken off has to include the dot: app.exe (7) less .exe (4) leaves app, which
  // becomes app.1337 for the x64dbg patch.
  name.resize(name.size() - ExtensionOf(name, SystemCodePage()).size());
  return AskFileNameToSave(Handle(), TSaveFileRequest{.filter = filter,
                                                      .defaultExtension = extension,
                                                      .folder = folder,
                                                      .fileName = name + "." + extension});
}

LRESULT TCompareForm::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      return OnCommand(wParam);
    case WM_CLOSE:
      return OnClose();
    case kHashesDoneMessage:
      return OnHashesDone();
    default:
      return TListWindow::HandleMessage(message, wParam, lParam);
  }
}

LRESULT TCompareForm::OnCommand(WPARAM wParam) {
  // Esc arrives as IDCANCEL with a zero high word, which equals BN_CLICKED, so it passes this test
  // and reaches Button5Click. Notifications with other codes are dropped.
  if (HIWORD(wParam) != BN_CLICKED) return 0;
  switch (LOWORD(wParam)) {
    case CompareControlId::kButton1:
      Button1Click();
      break;
    case CompareControlId::kButton2:
      Button2Click();
      break;
    case CompareControlId::kButton3:
      Button3Click();
      break;
    case CompareControlId::kButton4:
      Button4Click();
      break;
    case CompareControlId::kButton5:
      Button5Click();
      break;
    default:
      break;
  }
  return 0;
}

LRESULT TCompareForm::OnClose() {
  // The title bar's close box ends the modal run just as the button does, and the default
  // handling, which would destroy the window, is not called.
  Button5Click();
  return 0;
}

void TCompareForm::Button1Click() { insertIntoNotes_(NotedText()); }

void TCompareForm::Button2Click() { CopyEveryChange(true); }

// The clipboard takes every change (after the summary where asked), each line ended by CR LF; nothing
// changes there when the copy is cancelled.
void TCompareForm::CopyEveryChange(bool withSummary) {
  TClipboardText text;
  bool complete = false;
  // The task fills text and complete by reference, so it relies on RunComparisonTask returning
  // only when the work is over.
  RunComparisonTask(WorksOnWorker(), "正在复制…", [&](TComparisonProgress& progress) {
    if (withSummary) {
      text.Append(SummaryTextOf(report_));
      // Identical files have no change lines, so the summary just ends its line; otherwise a blank
      // line separates it from the changes.
      text.Append(report_.Identical() ? "\r\n" : "\r\n\r\n");
    }
    complete = comparer_.WriteChangeLines(
        report_.older.path, report_.newer.path,
        [&](std::string_view line) {
          text.Append(line);
          text.Append("\r\n");
        },
        progress);
    if (complete) text.Finish();
  });
  if (complete) PutOnClipboard(Handle(), std::move(text));
}

void TCompareForm::Button3Click() {
  Export(TExportFormat{
      kX64dbgFilter, "1337", &TFileComparer::ExportX64dbgPatch,
      " 个字节没有 RVA（不在 PE 映像的节中，例如附加数据），x64dbg 补丁不能包含它们，已略去。"});
}

void TCompareForm::Button4Click() {
  Export(TExportFormat{kIdaDifFilter, "dif", &TFileComparer::ExportIdaDif,
                       " 个字节只有一个文件才有（超出较短文件的部分），IDA DIF 不能包含它们，已略去。"});
}

// A box says how many bytes the format could not take.
void TCompareForm::Export(const TExportFormat& format) {
  // The path is asked for before the task starts, so the dialog runs on the window's thread.
  const std::optional<std::string> path = AskExportPath(format.filter, format.extension);
  if (!path) return;
  // Stays null when the writer returns no count, and then no box appears, just as for a count of
  // zero.
  std::optional<uint64_t> leftOut;
  RunComparisonTask(WorksOnWorker(), "正在导出…", [&](TComparisonProgress& progress) {
    leftOut = (comparer_.*format.write)(report_.older.path, report_.newer.path, *path, progress);
  });
  if (leftOut && *leftOut > 0) {
    TMessageDialog::Show(Application().Handle(), Application().Title(),
                         "有 " + std::to_string(*leftOut) + format.leftOutText);
  }
}

void TCompareForm::Button5Click() { EndModal(); }

std::optional<TComparisonReport> CompareFiles(TFileComparer& comparer, const std::string& backupPath,
                                              const std::string& targetPath) {
  // A file whose size cannot be read is compared here, where the comparison's error names the cause.
  const bool large = FileSizeOf(backupPath).value_or(0) > kWorkerThresholdBytes ||
                     FileSizeOf(targetPath).value_or(0) > kWorkerThresholdBytes;
  std::optional<TComparisonReport> report;
  RunComparisonTask(large, "正在对比…", [&](TComparisonProgress& progress) {
    report = comparer.Compare(backupPath, targetPath, progress);
    // With these hashes in the report, ShowModal has no need to start its worker.
    if (report && !large) comparer.HashFiles(*report, progress);
  });
  return report;
}
