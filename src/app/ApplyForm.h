// The apply window: what a patch file would do to the target, run by run, and the apply itself, with a
// numbered backup first and a line in the notes after.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "app/CheckedRows.h"
#include "app/ListWindow.h"
#include "core/FileSystem.h"
#include "core/patch/PatchApplier.h"
#include "core/patch/PatchFile.h"
#include "core/patch/PatchPlan.h"

// Shows a plan: its summary over a list of the runs, each applicable one with a box, checked when the window
// opens. Applying asks first where some runs are left out, then makes the backup (whose failure stops it
// there), writes the checked runs, puts the note line in and shows the target planned afresh, its runs now
// applied. Errors leave the handlers, as the main window's do.
class TApplyForm : public TListWindow {
 public:
  // Makes a numbered backup of the target, as a click on the backup picture does; throws when it fails.
  using TBackup = std::function<void()>;
  using TNotesInsertion = std::function<void(const std::string& text)>;

  TApplyForm(TPatchApplier& applier, const TPatchFile& patch, const TPatchModule& module, TPatchPlan plan,
             TBackup makeBackup, TNotesInsertion insertIntoNotes) noexcept;

  // Shows the window over the front window, which is disabled meanwhile, until it is closed.
  void ShowModal();

  // Memo1 holds the plan's summary, ListView1 its runs.
  HWND Button1 = nullptr;  // apply the checked runs, enabled while there are any
  HWND Button2 = nullptr;  // the whole text onto the clipboard
  HWND Button3 = nullptr;  // close

  void Button1Click();
  void Button2Click();
  void Button3Click();

 protected:
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  // The plan's runs as the list's items.
  class TRuns : public ICheckedItems {
   public:
    explicit TRuns(TApplyForm& form) noexcept : form_(form) {}
    std::size_t ItemCount() const override { return form_.plan_.runs.size(); }
    const std::string& ColumnOf(std::size_t item, int column) const override;
    TItemKind KindOf(std::size_t item) const override;
    void AppendLinesOf(std::size_t item, std::string& text) const override;
    void ChecksChanged() override;

   private:
    TApplyForm& form_;
  };

  void Create();
  void ShowPlan();
  // Where some runs are left out, unchecked or not applicable, whether the user wants the rest applied.
  bool RestIsWanted() const;
  bool WorksOnWorker() const noexcept;

  LRESULT OnCommand(WPARAM wParam);
  LRESULT OnClose();

  TPatchApplier& applier_;
  const TPatchFile& patch_;
  const TPatchModule& module_;
  TPatchPlan plan_;
  TBackup makeBackup_;
  TNotesInsertion insertIntoNotes_;
  TRuns runs_{*this};
  TCheckedRows rows_{ListView1, runs_};
};

// Puts the patch file onto the target: reads it, takes its module for the target (asking or saying so where
// the patch names another), plans it and shows the plan in the apply window. The plan runs on a worker
// thread behind the progress window when the target is larger than kWorkerThresholdBytes; cancelled, no
// window shows. File errors and a file that is no patch file are raised.
void ApplyPatchFile(TPatchApplier& applier, IFileSystem& fileSystem, const std::string& patchPath,
                    const std::string& targetPath, TApplyForm::TBackup makeBackup,
                    TApplyForm::TNotesInsertion insertIntoNotes);
