// The main window: its layout, its controls and the handlers of their events.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "core/backup/BackupStore.h"
#include "core/backup/NotesFile.h"
#include "core/compare/FileComparison.h"
#include "core/patch/PatchApplier.h"
#include "core/port/Porter.h"
#include "core/tune/ClosingTune.h"
#include "win32/Dpi.h"
#include "win32/FontSet.h"
#include "win32/Frame.h"
#include "win32/Image.h"
#include "win32/Label.h"
#include "win32/Tooltip.h"
#include "win32/Window.h"

// Reads the controls, calls the backup store and the notes file, and shows the outcome. Errors are not
// handled here: they leave the handler and reach the application's error display.
class TForm1 : public TWindow {
 public:
  TForm1(TBackupStore& store, TNotesFile& notes, TFileComparer& comparer, TPatchApplier& applier,
         TPorter& porter, IFileSystem& fileSystem, IToneOutput& toneOutput) noexcept;

  // Makes the window and all its controls with their initial values, then runs FormCreate. The hints
  // follow when the mouse first comes onto a hinted picture.
  void Create();

  HWND ListBox2 = nullptr;  // the backups made in this run (BackupList)
  TLabel Label3;            // heads the list box
  TImage Image1;            // click: make a backup
  TLabel Label4;            // heads the status pictures
  TImage Image2;            // status: the green tick, showing at start
  TImage Image3;            // status: the red cross, hidden at start
  TFrame GroupBox1;         // frame around the target path and the counter
  TLabel Label1;            // heads the target path
  HWND Edit1 = nullptr;     // target path
  HWND Edit2 = nullptr;     // counter
  HWND UpDown1 = nullptr;   // spin control of the counter
  TFrame GroupBox2;         // frame around the notes
  TLabel Label6;            // heads the notes
  HWND Memo1 = nullptr;     // notes
  HWND Memo2 = nullptr;     // help text
  TImage Image4;            // click: delete the selected backup
  TImage Image5;            // click: restore the selected backup
  TLabel Label2;            // under the backup picture
  TLabel Label7;            // under the restore picture
  TLabel Label8;            // under the delete picture
  TLabel Label9;            // heads the counter
  TImage Image6;            // click: delete all backups

  void Image2Click();
  void Image3Click();
  void Image1Click();
  void Image4Click();
  void Image5Click();
  // Saves the notes, then sounds the closing tune; a failed save throws, and the window stays open.
  void FormClose();
  void FormCreate();
  void Image6Click();
  // The items of the backup list's context menu.
  void CompareItemClick();
  // The new version from the Open dialog, the attempt from the selected backup to the target ported onto it.
  void PortItemClick();
  void RestoreKeepingItemClick();
  void CopyNameItemClick();
  // The system menu's item: a patch file from the Open dialog, applied to the target.
  void ApplyPatchItemClick();
  // A file dropped onto the window: a patch file (.1337 or .dif) is applied to the target, any other file
  // becomes the target.
  void FileDropped(const std::string& path);

 protected:
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  void CreateControls();
  void ConfigureControls();
  bool HintedPictureAt(POINT point) const;
  // The tooltip and its tools, which the start does not need.
  void CreateHints();

  LRESULT OnPaint();
  LRESULT OnLeftButtonDown(LPARAM lParam);
  LRESULT OnLeftButtonUp(LPARAM lParam);
  LRESULT OnCaptureChanged();
  LRESULT OnMouseMove(WPARAM wParam, LPARAM lParam);
  LRESULT OnActivate(WPARAM wParam, LPARAM lParam);
  LRESULT OnCtlColorStatic(WPARAM wParam, LPARAM lParam);
  LRESULT OnSysCommand(WPARAM wParam, LPARAM lParam);
  LRESULT OnClose();
  LRESULT OnDestroy();
  LRESULT OnEndSession(WPARAM wParam);
  LRESULT OnContextMenu(WPARAM wParam, LPARAM lParam);
  LRESULT OnDropFiles(WPARAM wParam);

  // Where the context menu opens: at a right-click on an entry, which it selects, or by the selected entry
  // for the keyboard; null where it does not open.
  std::optional<POINT> EntryClickedAt(POINT screenPoint);
  std::optional<POINT> SelectedEntryCorner() const;

  // Carries the list box's selection into BackupList; false when nothing is selected.
  bool TakeListBoxSelection();
  void ShowBackupList();
  void InsertIntoNotes(const std::string& line);
  void ShowSelectionMessage();
  void ApplyToTarget(const std::string& patchPath);
  void PutTargetPath(const std::string& path);

  TBackupStore& store_;
  TNotesFile& notes_;
  TFileComparer& comparer_;
  TPatchApplier& applier_;
  TPorter& porter_;
  IFileSystem& fileSystem_;  // where patch files are read from and written to
  IToneOutput& toneOutput_;
  TFontSet fonts_;
  TGraphicControlList graphicControls_;
  TTooltip tooltip_;
  bool hintsCreated_ = false;           // the tooltip has been made, or tried
  TGraphicControl* pressed_ = nullptr;  // the picture the left button went down on, while it is held
  int dpi_ = kLayoutDpi;                // the screen's pixels per inch, which every length is scaled to
};
