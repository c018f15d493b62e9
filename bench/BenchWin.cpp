// Times the program's file operations and start-up under Windows against the bare system calls that
// bound them. Each command prints "<figure> <milliseconds> [<bytes>]" lines; the driver script takes
// the medians and ratios. Nothing here fails on speed.
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "app/ControlIds.h"
#include "core/PagePlace.h"
#include "core/backup/BackupStore.h"
#include "core/backup/NotesFile.h"
#include "core/backup/NotesText.h"
#include "core/compare/FileComparison.h"
#include "core/patch/PatchApplier.h"
#include "core/pe/PeCheckSum.h"
#include "core/port/Porter.h"
#include "win32/Handle.h"
#include "win32/SystemCodePage.h"
#include "win32/Win32FileSystem.h"
#include "win32/Win32ThreadWaits.h"
#include "BoxFont.h"

namespace {

constexpr DWORD kStartTimeoutMs = 300000;

class TStopwatch {
 public:
  TStopwatch() noexcept {
    QueryPerformanceFrequency(&frequency_);
    QueryPerformanceCounter(&start_);
  }
  double Milliseconds() const noexcept {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart - start_.QuadPart) * 1000.0 /
           static_cast<double>(frequency_.QuadPart);
  }

 private:
  LARGE_INTEGER frequency_{};
  LARGE_INTEGER start_{};
};

void Print(const char* figure, double milliseconds) { std::printf("%s %.3f\n", figure, milliseconds); }

double Timed(const std::function<void()>& work) {
  const TStopwatch stopwatch;
  work();
  return stopwatch.Milliseconds();
}

// Notes as a user's log looks: lines of about 42 bytes, half of them Chinese, CR LF line ends.
std::string NotesText(std::size_t bytes) {
  std::string text;
  text.reserve(bytes + 64);
  char line[96];
  for (unsigned i = 0; text.size() < bytes; ++i) {
    std::snprintf(line, sizeof line, "C:\\破解备份档\\module%06u.dll 已备份 OK\r\n", i % 1000000u);
    text += line;
  }
  text.resize(bytes - 2);
  text += "\r\n";
  return text;
}

void WriteWholeFile(const std::string& path, const std::string& bytes) {
  TFileHandle file(
      CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD written = 0;
  if (!file || !WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
      written != bytes.size()) {
    std::fprintf(stderr, "cannot write %s: %lu\n", path.c_str(), GetLastError());
    std::exit(1);
  }
}

int MakeBackupOnce(const std::string& target) {
  TWin32FileSystem fileSystem;
  TBackupStore store(fileSystem, SystemCodePage());
  Print("backup_program", Timed([&] { store.MakeBackup(target, "0"); }));
  return 0;
}

int CopyOnce(const std::string& from, const std::string& to) {
  Print("backup_copyfile", Timed([&] { CopyFileA(from.c_str(), to.c_str(), FALSE); }));
  return 0;
}

// The backup "破解存档_1" of the target must be in place.
int RestoreOnce(const std::string& target) {
  TWin32FileSystem fileSystem;
  TBackupStore store(fileSystem, SystemCodePage());
  store.BackupList().Add(BackupNameOf(1, target, SystemCodePage()));
  store.BackupList().Select(0);
  Print("restore_program", Timed([&] { store.RestoreBackup(target); }));
  return 0;
}

int MoveOnce(const std::string& from, const std::string& to) {
  Print("restore_move", Timed([&] { MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING); }));
  return 0;
}

int DeleteAllOnce(const std::string& target) {
  TWin32FileSystem fileSystem;
  TBackupStore store(fileSystem, SystemCodePage());
  Print("deleteall_program", Timed([&] { store.DeleteAllBackups(target); }));
  return 0;
}

int SaveNotes(const std::string& path, std::size_t bytes, int runs) {
  const std::string text = NotesText(bytes);
  TWin32FileSystem fileSystem;
  for (int run = 0; run < runs; ++run) {
    DeleteFileA(path.c_str());
    TNotesFile notes(fileSystem, SystemCodePage(), path);
    std::string box(text);  // the program hands over the text it took from the box
    Print("save_program", Timed([&] { notes.SaveNotes(std::move(box)); }));
    DeleteFileA(path.c_str());
    Print("save_writefile", Timed([&] {
            TFileHandle file(CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
            DWORD written = 0;
            WriteFile(file.Get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
          }));
    // The same bytes through the file layer alone: from the long-lived text, and from a copy made just
    // before, as the box's text is when the program saves it.
    DeleteFileA(path.c_str());
    Print("save_layer", Timed([&] { fileSystem.CreateForWriting(path).file->Write(text); }));
    DeleteFileA(path.c_str());
    const std::string fresh(text);
    Print("save_layer_fresh", Timed([&] { fileSystem.CreateForWriting(path).file->Write(fresh); }));
  }
  DeleteFileA(path.c_str());
  return 0;
}

// The program's reading of the notes (read, normalise, cut at NUL) against one bare ReadFile.
int LoadNotes(const std::string& path, std::size_t bytes, int runs) {
  WriteWholeFile(path, NotesText(bytes));
  TWin32FileSystem fileSystem;
  for (int run = 0; run < runs; ++run) {
    TNotesFile notes(fileSystem, SystemCodePage(), path);
    Print("load_program", Timed([&] { notes.LoadNotes(); }));
    Print("load_readfile", Timed([&] {
            TFileHandle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
            std::string content(bytes, '\0');
            DWORD read = 0;
            ReadFile(file.Get(), content.data(), static_cast<DWORD>(bytes), &read, nullptr);
          }));
    // Where the program's time goes: reading through the file layer, and the normalisation alone.
    std::string content;
    Print("load_readall", Timed([&] { fileSystem.OpenForReading(path).file->ReadAll(content); }));
    Print("load_normalise", Timed([&] { NormaliseLineBreaks(std::move(content), SystemCodePage()); }));
  }
  DeleteFileA(path.c_str());
  return 0;
}

// Text into a bare multi-line EDIT with its default font against the same with the notes box's font: the
// EDIT measures every line in the font it has.
int EditWithFont(std::size_t bytes, int runs) {
  const std::string text = NotesText(bytes);
  TFontSet fonts;
  const HFONT font = BoxFont(fonts);
  for (int run = 0; run < runs; ++run) {
    for (const bool withFont : {false, true}) {
      const HWND edit =
          CreateWindowExA(WS_EX_CLIENTEDGE, "EDIT", "",
                          WS_OVERLAPPED | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_AUTOHSCROLL, 0, 0,
                          303, 81, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
      SendMessageA(edit, EM_SETLIMITTEXT, 0, 0);
      if (withFont) SendMessageA(edit, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
      Print(withFont ? "edit_font" : "edit_default",
            Timed([&] { SendMessageA(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str())); }));
      DestroyWindow(edit);
    }
  }
  return 0;
}

// The face and height the system gives the notes box's font, in UTF-8 for the report.
int DescribeBoxFont() {
  TFontSet fonts;
  const HDC screen = GetDC(nullptr);
  const HGDIOBJ old = SelectObject(screen, BoxFont(fonts));
  wchar_t face[LF_FACESIZE] = {};
  GetTextFaceW(screen, LF_FACESIZE, face);
  TEXTMETRICW metrics{};
  GetTextMetricsW(screen, &metrics);
  SelectObject(screen, old);
  ReleaseDC(nullptr, screen);
  char utf8[4 * LF_FACESIZE] = {};
  WideCharToMultiByte(CP_UTF8, 0, face, -1, utf8, sizeof utf8, nullptr, nullptr);
  std::printf("machine_boxfont %s, %ld pixels high%s\n", utf8, metrics.tmHeight,
              metrics.tmPitchAndFamily & TMPF_TRUETYPE ? ", TrueType" : ", bitmap");
  return 0;
}

// How to tell that a started program is up: the class of its main window and where its notes box is.
struct TStartedProgram {
  const char* figure;
  std::string exePath;
  std::string arguments;
  const char* windowClass;
  std::function<HWND(HWND)> notesBox;
};

struct TWindowSearch {
  DWORD processId;
  const char* windowClass;
  bool visible;
  HWND found;
};

BOOL CALLBACK TakeMainWindow(HWND window, LPARAM param) {
  auto& search = *reinterpret_cast<TWindowSearch*>(param);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  char name[64] = {};
  GetClassNameA(window, name, sizeof name);
  if (owner != search.processId || (search.visible && !IsWindowVisible(window)) ||
      std::string(name) != search.windowClass) {
    return TRUE;
  }
  search.found = window;
  return FALSE;
}

HWND MainWindowOf(DWORD processId, const char* windowClass, bool visible) {
  TWindowSearch search{processId, windowClass, visible, nullptr};
  EnumWindows(TakeMainWindow, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// The box's length may come back in bytes or, across processes, in UTF-16 units.
bool HoldsText(HWND box, std::size_t bytes, std::size_t wideChars) {
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutA(box, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 1000, &length)) return false;
  return length == bytes || length == wideChars;
}

// Everything sent before has been handled and nothing is left to paint.
bool Painted(HWND window) {
  DWORD_PTR ignored = 0;
  return SendMessageTimeoutA(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 1000, &ignored) &&
         !GetUpdateRect(window, nullptr, FALSE);
}

// From CreateProcess to the main window shown and painted with the notes in its box; then the peak
// working set, and the process is ended without its close sequence (which would save and play a tune).
int StartOnce(const TStartedProgram& program, std::size_t notesBytes, std::size_t notesWideChars,
              bool report = true) {
  std::string commandLine =
      "\"" + program.exePath + "\"" + (program.arguments.empty() ? "" : " " + program.arguments);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  const TStopwatch stopwatch;
  if (!CreateProcessA(program.exePath.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      "C:\\", &startup, &info)) {
    std::fprintf(stderr, "cannot start %s: %lu\n", program.exePath.c_str(), GetLastError());
    return 1;
  }
  TKernelHandle process(info.hProcess);
  TKernelHandle thread(info.hThread);
  // Stages, for telling where the time goes: window made (hidden), shown, notes in, painted.
  double created = -1, shown = -1, milliseconds = -1;
  while (stopwatch.Milliseconds() < kStartTimeoutMs) {
    if (created < 0 && MainWindowOf(info.dwProcessId, program.windowClass, false))
      created = stopwatch.Milliseconds();
    const HWND window = MainWindowOf(info.dwProcessId, program.windowClass, true);
    if (window && shown < 0) shown = stopwatch.Milliseconds();
    if (window && created < 0) created = shown;  // made and shown between two looks
    const HWND box = window && program.notesBox ? program.notesBox(window) : nullptr;
    const bool loaded = notesBytes == 0 || (box && HoldsText(box, notesBytes, notesWideChars));
    if (window && loaded && Painted(window) && (!box || Painted(box))) {
      milliseconds = stopwatch.Milliseconds();
      break;
    }
    Sleep(5);  // gentle: the wineserver that answers these looks also serves the program being timed
  }
  PROCESS_MEMORY_COUNTERS memory{};
  memory.cb = sizeof memory;
  GetProcessMemoryInfo(process.Get(), &memory, sizeof memory);
  TerminateProcess(process.Get(), 0);
  WaitForSingleObject(process.Get(), 10000);
  if (report) {
    std::printf("%s %.3f %llu %.3f %.3f\n", program.figure, milliseconds,
                static_cast<unsigned long long>(memory.PeakWorkingSetSize), created, shown);
  }
  std::fflush(stdout);
  return milliseconds < 0 ? 1 : 0;
}

int StartUp(const std::string& programExe, const std::string& emptyWindowExe, std::size_t notesBytes,
            int runs) {
  const std::string notesPath = kNotesPath;
  std::size_t wideChars = 0;
  if (notesBytes == 0) {
    SetFileAttributesA(notesPath.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(notesPath.c_str());
  } else {
    const std::string text = NotesText(notesBytes);
    WriteWholeFile(notesPath, text);
    wideChars = static_cast<std::size_t>(
        MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0));
  }
  const TStartedProgram program{
      "startup_program", programExe, "", "TForm1",
      [](HWND window) { return GetDlgItem(GetDlgItem(window, ControlId::kGroupBox2), ControlId::kMemo1); }};
  const auto emptyWindowEdit = [](HWND window) { return GetDlgItem(window, ControlId::kMemo1); };
  const TStartedProgram emptyWindow{"startup_empty", emptyWindowExe, notesBytes ? notesPath : "",
                                    "BenchEmptyWindow", emptyWindowEdit};
  // With notes, also the fair floor: the bare EDIT with the notes box's own font.
  const TStartedProgram withBoxFont{"startup_boxfont", emptyWindowExe, "--box-font " + notesPath,
                                    "BenchEmptyWindow", emptyWindowEdit};
  // Without notes, also the empty window that first initialises the common controls as the program does.
  const TStartedProgram withCommonControls{"startup_comctl", emptyWindowExe, "--common-controls",
                                           "BenchEmptyWindow", nullptr};
  // And the window with the program's controls, fonts and texts but nothing else of the program.
  const std::string folder = emptyWindowExe.substr(0, emptyWindowExe.find_last_of('\\') + 1);
  const TStartedProgram lookAlike{"startup_lookalike", folder + "bench_look_alike.exe", "", "BenchLookAlike",
                                  nullptr};
  // One start of each first, unreported: the first start after a while finds nothing in the page cache.
  if (notesBytes == 0) {
    StartOnce(program, notesBytes, wideChars, false);
    StartOnce(emptyWindow, notesBytes, wideChars, false);
  }
  int failures = 0;
  for (int run = 0; run < runs; ++run) {
    failures += StartOnce(program, notesBytes, wideChars);
    failures += StartOnce(emptyWindow, notesBytes, wideChars);
    if (notesBytes != 0) failures += StartOnce(withBoxFont, notesBytes, wideChars);
    if (notesBytes == 0) failures += StartOnce(withCommonControls, notesBytes, wideChars);
    if (notesBytes == 0) failures += StartOnce(lookAlike, notesBytes, wideChars);
  }
  DeleteFileA(notesPath.c_str());
  return failures ? 1 : 0;
}

// The floor of a comparison: both files read once in blocks of the comparison's size, every pair of blocks
// compared with memcmp (which stops at a block's first difference).
bool ReadBothAndMemcmp(const std::string& olderPath, const std::string& newerPath) {
  TFileHandle older(CreateFileA(olderPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  TFileHandle newer(CreateFileA(newerPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  std::string olderBlock(kComparisonBlockBytes, '\0');
  std::string newerBlock(kComparisonBlockBytes, '\0');
  bool equal = true;
  for (;;) {
    DWORD olderRead = 0, newerRead = 0;
    ReadFile(older.Get(), olderBlock.data(), kComparisonBlockBytes, &olderRead, nullptr);
    ReadFile(newer.Get(), newerBlock.data(), kComparisonBlockBytes, &newerRead, nullptr);
    if (olderRead == 0 && newerRead == 0) return equal;
    const bool blockEqual =
        std::memcmp(olderBlock.data(), newerBlock.data(), std::min(olderRead, newerRead)) == 0;
    equal = blockEqual && equal && olderRead == newerRead;
  }
}

std::size_t PeakWorkingSet() {
  PROCESS_MEMORY_COUNTERS memory{};
  memory.cb = sizeof memory;
  GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory);
  return memory.PeakWorkingSetSize;
}

// The comparison of two files through the real file system against its floor, with the peak working set's
// growth over the idle process during the first comparison. `pair` names the figures.
int CompareFiles(const std::string& olderPath, const std::string& newerPath, const std::string& pair,
                 int runs) {
  TWin32FileSystem fileSystem;
  TWin32ThreadWaits threadWaits;
  TFileComparer comparer(fileSystem, threadWaits, SystemCodePage());
  const std::size_t idle = PeakWorkingSet();
  uint64_t changes = 0;
  // The floor's answer is kept: unread, its memcmp would be dropped by the compiler.
  volatile bool floorEqual = false;
  for (int run = 0; run < runs; ++run) {
    TComparisonProgress progress;
    std::optional<TComparisonReport> report;
    const double program = Timed([&] { report = comparer.Compare(olderPath, newerPath, progress); });
    changes = report->changeCount;
    if (run == 0) {
      std::printf("compare_memory_%s %zu\n", pair.c_str(), PeakWorkingSet() - idle);
      std::printf("compare_changes_%s %llu\n", pair.c_str(), static_cast<unsigned long long>(changes));
    }
    std::printf("compare_program_%s %.3f\n", pair.c_str(), program);
    std::printf("compare_hashes_%s %.3f\n", pair.c_str(),
                Timed([&] { comparer.HashFiles(*report, progress); }));
    std::printf("compare_floor_%s %.3f\n", pair.c_str(),
                Timed([&] { floorEqual = ReadBothAndMemcmp(olderPath, newerPath); }));
    // Where the time goes: a pass that finds no change, the older file read twice through
    // the file layer and compared with itself.
    std::printf("compare_layer_%s %.3f\n", pair.c_str(), Timed([&] {
                  TComparisonProgress passed;
                  comparer.WriteChangeLines(
                      olderPath, olderPath, [](std::string_view) {}, passed);
                }));
    std::fflush(stdout);
  }
  return 0;
}

// A PE32 header over the first bytes: one section holding the rest of the file, and a CheckSum to keep.
void MakeImageOf(const std::string& path) {
  std::string head(0x400, '\0');
  const auto put = [&](std::size_t at, uint32_t value, int width) {
    for (int i = 0; i < width; ++i)
      head[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
  };
  const uint32_t size = static_cast<uint32_t>(*FileSizeOf(path));
  put(0, 'M' | 'Z' << 8, 2);
  put(0x3C, 0x40, 4);
  put(0x40, 'P' | 'E' << 8, 4);
  put(0x44, 0x14C, 2);
  put(0x46, 1, 2);
  put(0x54, 224, 2);
  put(0x58, 0x10B, 2);
  put(0x58 + 28, 0x10000000, 4);
  put(0x58 + 60, 0x400, 4);
  put(0x58 + 64, 0x12345678, 4);
  const std::size_t section = 0x58 + 224;
  std::memcpy(&head[section], ".text", 5);
  put(section + 8, size - 0x400, 4);
  put(section + 12, 0x1000, 4);
  put(section + 16, size - 0x400, 4);
  put(section + 20, 0x400, 4);
  TFileHandle file(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  DWORD written = 0;
  WriteFile(file.Get(), head.data(), static_cast<DWORD>(head.size()), &written, nullptr);
}

// A DIF patch of `runs` runs of 4 bytes spread over the file, each turning the bytes it finds there over.
TPatchFile PatchOverTheFile(const std::string& path, int runs) {
  const uint64_t size = *FileSizeOf(path);
  TFileHandle file(
      CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  TPatchFile patch{"C:\\bench.dif", TPatchFormat::IdaDif, {{"target.dll", {}}}};
  for (int run = 0; run < runs; ++run) {
    const uint64_t offset =
        0x1000 + (size - 0x2000) / static_cast<uint64_t>(runs) * static_cast<uint64_t>(run);
    uint8_t bytes[4] = {};
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    DWORD read = 0;
    SetFilePointerEx(file.Get(), at, nullptr, FILE_BEGIN);
    ReadFile(file.Get(), bytes, sizeof bytes, &read, nullptr);
    for (uint64_t i = 0; i < 4; ++i)
      patch.modules[0].bytes.push_back({offset + i, bytes[i], static_cast<uint8_t>(~bytes[i])});
  }
  return patch;
}

void CheckSumPass(TWin32FileSystem& fileSystem, const std::string& path) {
  const std::unique_ptr<IOpenFile> file = fileSystem.OpenForReading(path).file;
  TPeCheckSum checkSum(0x58 + 64);
  std::string block(1 << 20, '\0');
  for (uint64_t at = 0;;) {
    std::size_t got = 0;
    file->ReadAt(at, block.data(), block.size(), got);
    if (got == 0) break;
    checkSum.Update(reinterpret_cast<const uint8_t*>(block.data()), got);
    at += got;
  }
  std::fprintf(stderr, "checksum %08X\n", static_cast<unsigned>(checkSum.Value()));
}

// Applying a patch of 1,000 runs (planning it first) against the floor of any replacing write: the file
// copied beside itself and moved back over it. "pe" makes the file an image whose CheckSum is recomputed.
int ApplyPatch(const std::string& target, const std::string& kind, int runs) {
  if (kind == "pe") MakeImageOf(target);
  TWin32FileSystem fileSystem;
  TWin32ThreadWaits threadWaits;
  TPatchApplier applier(fileSystem, threadWaits, SystemCodePage());
  const std::string copy = target + ".floor.tmp";
  for (int run = 0; run < runs; ++run) {
    const TPatchFile patch = PatchOverTheFile(target, 1000);
    TComparisonProgress progress;
    std::optional<TPatchPlan> plan;
    std::printf("apply_plan_%s %.3f\n", kind.c_str(),
                Timed([&] { plan = applier.Plan(patch, patch.modules[0], target, progress); }));
    if (plan->CountOf(TRunStatus::Applicable) != 1000) {
      std::fprintf(stderr, "the plan has %zu runs to apply\n", plan->CountOf(TRunStatus::Applicable));
      return 1;
    }
    std::printf("apply_program_%s %.3f\n", kind.c_str(), Timed([&] { applier.Apply(*plan, progress); }));
    std::printf("apply_floor_%s %.3f\n", kind.c_str(), Timed([&] {
                  CopyFileA(target.c_str(), copy.c_str(), FALSE);
                  MoveFileExA(copy.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING);
                }));
    // Where an image's extra time goes: one pass over the file through the layer, summing its CheckSum.
    if (kind == "pe")
      std::printf("apply_checksum_pe %.3f\n", Timed([&] { CheckSumPass(fileSystem, target); }));
    std::fflush(stdout);
  }
  return 0;
}

// The process's CPU time, every thread's, user and kernel: the port hashes on threads of its own.
double ProcessCpuMs() {
  FILETIME created, exited, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  const auto ticks = [](const FILETIME& time) {
    return static_cast<double>(uint64_t{time.dwHighDateTime} << 32 | time.dwLowDateTime);
  };
  return (ticks(kernel) + ticks(user)) / 1e4;
}

// The floor of a port: each of its three files read once, in blocks of the comparison's size, each at its
// file offset's place in a page, as the port reads them.
void ReadEachOnce(const std::vector<std::string>& paths) {
  std::string storage(kComparisonBlockBytes + 2 * kPageBytes, '\0');
  char* const block = AtFileOffsetInPage(storage.data(), 0);
  for (const std::string& path : paths) {
    TFileHandle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD got = 0;
    while (ReadFile(file.Get(), block, kComparisonBlockBytes, &got, nullptr) && got != 0) {
    }
  }
}

// The port of the files that bench_native's `portfiles` made, through the real file system, against
// reading its three files once: wall time (the time to the site list) and the process's CPU time; then
// the hashes that the window reads after the list shows.
int PortFiles(const std::string& folder, int runs) {
  const std::string original = folder + "\\original.dll", modified = folder + "\\modified.dll",
                    newVersion = folder + "\\new.dll";
  TWin32FileSystem fileSystem;
  TWin32ThreadWaits threadWaits;
  TPorter porter(fileSystem, threadWaits, SystemCodePage());
  ReadEachOnce({original, modified, newVersion});
  const std::size_t idle = PeakWorkingSet();
  for (int run = 0; run < runs; ++run) {
    TComparisonProgress progress;
    std::optional<TPortReport> report;
    double cpu = ProcessCpuMs();
    const double program = Timed([&] { report = porter.Port(original, modified, newVersion, progress); });
    cpu = ProcessCpuMs() - cpu;
    if (!report) return 1;
    if (run == 0) {
      std::printf("port_wine_memory %zu\n", PeakWorkingSet() - idle);
      std::printf("port_wine_sites %zu %zu\n", report->sites.size(), report->ApplicableCount());
    }
    std::printf("port_wine_program %.3f %.3f\n", program, cpu);
    cpu = ProcessCpuMs();
    const double hashes = Timed([&] { porter.HashFiles(*report, progress); });
    std::printf("port_wine_hashes %.3f %.3f\n", hashes, ProcessCpuMs() - cpu);
    cpu = ProcessCpuMs();
    const double floor = Timed([&] { ReadEachOnce({original, modified, newVersion}); });
    std::printf("port_wine_floor %.3f %.3f\n", floor, ProcessCpuMs() - cpu);
    std::fflush(stdout);
  }
  return 0;
}

std::size_t Megabytes(const char* text) { return static_cast<std::size_t>(std::atof(text) * 1024 * 1024); }

int Usage() {
  std::fprintf(
      stderr,
      "bench_win backup TARGET | copy FROM TO | restore TARGET | move FROM TO | deleteall TARGET\n"
      "          save PATH MB RUNS | load PATH MB RUNS | edit MB RUNS | font | startup PROJECT1_EXE "
      "EMPTY_WINDOW_EXE "
      "NOTES_MB RUNS\n"
      "          compare OLDER NEWER PAIR_NAME RUNS | apply TARGET plain|pe RUNS | port FOLDER RUNS\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return Usage();
  const std::string& command = args[0];
  if (command == "backup" && args.size() == 2) return MakeBackupOnce(args[1]);
  if (command == "copy" && args.size() == 3) return CopyOnce(args[1], args[2]);
  if (command == "restore" && args.size() == 2) return RestoreOnce(args[1]);
  if (command == "move" && args.size() == 3) return MoveOnce(args[1], args[2]);
  if (command == "deleteall" && args.size() == 2) return DeleteAllOnce(args[1]);
  if (command == "save" && args.size() == 4)
    return SaveNotes(args[1], Megabytes(argv[3]), std::atoi(argv[4]));
  if (command == "font" && args.size() == 1) return DescribeBoxFont();
  if (command == "edit" && args.size() == 3) return EditWithFont(Megabytes(argv[2]), std::atoi(argv[3]));
  if (command == "load" && args.size() == 4)
    return LoadNotes(args[1], Megabytes(argv[3]), std::atoi(argv[4]));
  if (command == "compare" && args.size() == 5)
    return CompareFiles(args[1], args[2], args[3], std::atoi(argv[5]));
  if (command == "apply" && args.size() == 4) return ApplyPatch(args[1], args[2], std::atoi(argv[4]));
  if (command == "port" && args.size() == 3) return PortFiles(args[1], std::atoi(argv[3]));
  if (command == "startup" && args.size() == 5) {
    return StartUp(args[1], args[2], Megabytes(argv[4]), std::atoi(argv[5]));
  }
  return Usage();
}
