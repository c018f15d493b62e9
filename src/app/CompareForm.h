// The comparison window: what changed between a backup and the target file, and the ways to take it out:
// into the notes, onto the clipboard, or into a patch file for a debugger.
#pragma once

#include <windows.h>

#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "app/ListWindow.h"
#include "core/compare/ChangeRowIndex.h"
#include "core/compare/FileComparison.h"
#include "win32/Win32FileSystem.h"
#include "win32/WorkerThread.h"

// Shows a finished comparison: the summary over a list of every change, whose rows are read again from
// both files as they are shown; the clipboard and the exports read both files again too. Where the report
// comes without the files' SHA-256, a worker thread reads them while the window is up, and the summary, the
// notes and the copy wait for them. Errors leave the handlers, as the main window's do.
class TCompareForm : public TListWindow {
 public:
  using TNotesInsertion = std::function<void(const std::string& text)>;

  TCompareForm(TFileComparer& comparer, TComparisonReport report, TNotesInsertion insertIntoNotes) noexcept;

  // Shows the window over the front window, which is disabled meanwhile, until it is closed.
  void ShowModal();

  // Memo1 holds the summary, ListView1 every change.
  HWND Button1 = nullptr;  // the summary and the first changes into the notes
  HWND Button2 = nullptr;  // the summary and every change onto the clipboard
  HWND Button3 = nullptr;  // every change into an x64dbg patch file
  HWND Button4 = nullptr;  // every change into an IDA DIF file
  HWND Button5 = nullptr;  // close

  void Button1Click();
  void Button2Click();
  void Button3Click();
  void Button4Click();
  void Button5Click();

 protected:
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  // The changes' rows for the list, read from both files when shown.
  class TRows : public IListRows {
   public:
    explicit TRows(TCompareForm& form) noexcept : form_(form) {}
    void TextOf(std::size_t row, int column, std::string& text) override;
    void CopySelected() override;
    void ShowMenu(POINT screenPoint) override;

   private:
    TCompareForm& form_;
  };

  void Create();
  void ShowText();
  // The selected rows onto the clipboard, each line ended by CR LF; all of them read as the copy reads them.
  void CopySelectedRows();
  void CopyEveryChange(bool withSummary);
  void StartHashing();
  // Copying and exporting read both files again, on a worker thread where the comparison took long or
  // the changes are many.
  bool WorksOnWorker() const noexcept;
  std::string ShownText() const;
  std::string NotedText() const;
  std::optional<std::string> AskExportPath(const std::string& filter, const char* extension);
  struct TExportFormat {
    const std::string& filter;
    const char* extension;
    std::optional<uint64_t> (TFileComparer::*write)(const std::string& olderPath,
                                                    const std::string& newerPath, const std::string& outPath,
                                                    TComparisonProgress& progress);
    const char* leftOutText;  // follows the number of bytes left out
  };
  void Export(const TExportFormat& format);

  LRESULT OnCommand(WPARAM wParam);
  LRESULT OnClose();
  LRESULT OnHashesDone();

  TFileComparer& comparer_;
  TComparisonReport report_;
  // The files alone, which the worker hashes; it touches nothing else of the window.
  TComparisonReport hashed_;
  TComparisonProgress hashProgress_;
  std::exception_ptr hashFailure_;
  std::optional<TWorkerThread> hasher_;
  TNotesInsertion insertIntoNotes_;
  TWin32FileSystem fileSystem_;  // the rows' reading
  std::optional<TChangeRowSource> rowSource_;
  TRows rows_{*this};
};

// Compares the backup (the older bytes) with the target (the newer), on a worker thread behind the
// progress window when either file is larger than kWorkerThresholdBytes; smaller files are hashed too,
// larger ones by the window. Null when the user cancelled.
std::optional<TComparisonReport> CompareFiles(TFileComparer& comparer, const std::string& backupPath,
                                              const std::string& targetPath);
