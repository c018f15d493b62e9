// The port window: where each patch site of an attempt lies in the new version of the file, and the ways
// to carry the attempt there: applied, as patterns for the debugger, or as an x64dbg patch file.
#pragma once

#include <windows.h>

#include <array>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/CheckedRows.h"
#include "app/ListWindow.h"
#include "core/FileSystem.h"
#include "core/patch/PatchApplier.h"
#include "core/port/PortLines.h"
#include "core/port/Porter.h"
#include "win32/WorkerThread.h"

// Shows a port. Above the summary, the three files' paths, which can be changed and searched again; under
// it the sites, each applicable one with a box, checked when shown; Enter on a site with several matches
// lists its places, one of which the user may take. Applying the checked sites asks first where some sites
// are left out, then makes the new version the target, backs it up (a failed
// backup stops it there), writes the sites, puts the note line in and searches again, so that the sites
// show as applied. Where the report comes without the files' SHA-256, a worker thread reads them while the
// window is up and the summary shows them once read. Errors leave the handlers, as the main window's do.
class TPortForm : public TListWindow {
 public:
  // What the apply does in the main window, in this order.
  struct TMainWindowActions {
    std::function<void(const std::string& path)> setTarget;  // as if typed into the path box
    std::function<void()> makeBackup;  // as a click on the backup picture; throws when it fails
    std::function<void(const std::string& text)> insertIntoNotes;
  };

  TPortForm(TPorter& porter, TPatchApplier& applier, IFileSystem& fileSystem, TPortReport report,
            TMainWindowActions actions) noexcept;

  // Shows the window over the front window, which is disabled meanwhile, until it is closed.
  void ShowModal();

  HWND Label1 = nullptr;   // heads Edit1
  HWND Edit1 = nullptr;    // the original: the backup before the attempt
  HWND Button1 = nullptr;  // browse for the original
  HWND Label2 = nullptr;   // heads Edit2
  HWND Edit2 = nullptr;    // the modified file: the target after the attempt
  HWND Button2 = nullptr;  // browse for the modified file
  HWND Label3 = nullptr;   // heads Edit3
  HWND Edit3 = nullptr;    // the new version
  HWND Button3 = nullptr;  // browse for the new version
  HWND Button4 = nullptr;  // search again with the paths as they stand
  // Memo1 holds the summary, ListView1 the sites.
  HWND Button5 = nullptr;  // apply the checked sites, enabled while there are any
  HWND Button6 = nullptr;  // every site's pattern onto the clipboard
  HWND Button7 = nullptr;  // the applicable sites into an x64dbg patch file
  HWND Button8 = nullptr;  // close

  void Button1Click();
  void Button2Click();
  void Button3Click();
  void Button4Click();
  void Button5Click();
  void Button6Click();
  void Button7Click();
  void Button8Click();

 protected:
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
  void CreateHeader() override;
  void LayOutHeader(const RECT& area) override;

 private:
  // The report's sites as the list's items.
  class TSites : public ICheckedItems {
   public:
    explicit TSites(TPortForm& form) noexcept : form_(form) {}
    std::size_t ItemCount() const override { return form_.columns_.size(); }
    const std::string& ColumnOf(std::size_t item, int column) const override;
    TItemKind KindOf(std::size_t item) const override;
    void AppendLinesOf(std::size_t item, std::string& text) const override;
    void Open(std::size_t item) override;
    void ChecksChanged() override;

   private:
    TPortForm& form_;
  };

  void Create();
  void ShowReport();
  void ShowSummary();
  void ChoosePlaceOf(std::size_t site);
  // The hashes of a report that lacks them; stopped while a search or an apply reads or writes the files.
  void StartHashing();
  void StopHashing();
  template <typename TWork>
  void WithHashingStopped(TWork work);
  bool RestIsWanted() const;
  void ApplyAndPortAgain();
  void Browse(HWND edit);

  LRESULT OnCommand(WPARAM wParam);
  void OnEnter();
  LRESULT OnClose();
  LRESULT OnHashesDone();

  TPorter& porter_;
  TPatchApplier& applier_;
  IFileSystem& fileSystem_;  // where the x64dbg patch is written
  TPortReport report_;
  std::vector<std::array<std::string, kSiteColumnCount>> columns_;  // by site
  TMainWindowActions actions_;
  // The files alone, which the worker hashes; it touches nothing else of the window.
  TPortReport hashed_;
  TComparisonProgress hashProgress_;
  std::exception_ptr hashFailure_;
  std::optional<TWorkerThread> hasher_;
  TSites sites_{*this};
  TCheckedRows rows_{ListView1, sites_};
};

// The Open dialog for a file of the port, in the folder of `nearPath`. Null when the user cancels.
std::optional<std::string> AskPortFileName(HWND owner, const std::string& nearPath);

// Carries the attempt from `originalPath` to `modifiedPath` onto `newVersionPath` and shows the port in the
// port window. The port runs on a worker thread behind the progress window when any of the files is
// larger than kWorkerThresholdBytes; cancelled, no window shows. Refusals and file errors are raised.
void PortAttempt(TPorter& porter, TPatchApplier& applier, IFileSystem& fileSystem,
                 const std::string& originalPath, const std::string& modifiedPath,
                 const std::string& newVersionPath, TPortForm::TMainWindowActions actions);
