// The program's entry: wires the core to the window layer, creates the main window and runs the loop.
#include <windows.h>
#include <commctrl.h>

#include "app/Unit1.h"
#include "core/backup/BackupStore.h"
#include "core/backup/NotesFile.h"
#include "core/compare/FileComparison.h"
#include "core/patch/PatchApplier.h"
#include "core/port/Porter.h"
#include "win32/Application.h"
#include "win32/SystemCodePage.h"
#include "win32/TonePlayer.h"
#include "win32/Win32FileSystem.h"
#include "win32/Win32ThreadWaits.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int showCommand) {
  INITCOMMONCONTROLSEX commonControls{sizeof commonControls, ICC_STANDARD_CLASSES | ICC_UPDOWN_CLASS |
                                                                 ICC_BAR_CLASSES | ICC_LISTVIEW_CLASSES};
  InitCommonControlsEx(&commonControls);

  TApplication& application = Application();
  try {
    application.Initialize();

    TWin32FileSystem fileSystem;
    TWin32ThreadWaits threadWaits;
    const TCodePage codePage = SystemCodePage();
    TBackupStore store(fileSystem, codePage);
    TNotesFile notes(fileSystem, codePage);
    TFileComparer comparer(fileSystem, threadWaits, codePage);
    TPatchApplier applier(fileSystem, threadWaits, codePage);
    TPorter porter(fileSystem, threadWaits, codePage);
    TTonePlayer tonePlayer;

    TForm1 Form1(store, notes, comparer, applier, porter, fileSystem, tonePlayer);
    Form1.Create();
    return application.Run(Form1.Handle(), showCommand);
  } catch (const std::exception& error) {
    application.ShowException(error);
    return 1;
  }
}
