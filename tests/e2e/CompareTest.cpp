// The comparison window opened from the backup list: its caption, summary and lines for plain files and PE
// images, the instructions of a patched DLL's changes in code, the notes, the clipboard, both exports through
// the Save As dialog, a large pair on the worker thread with its progress and cancel, and the error for a
// missing backup.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "MenuFixture.h"

#include <commctrl.h>
#include "PngWriter.h"
#include "WhichPathDll.h"
#include "core/Sha256.h"

namespace e2e {
namespace {

// Drives the running program through its windows and checks what the comparison shows, exports and
// copies against bytes the tests wrote themselves. A test launches the program on its target,
// makes a backup, and after that changes the target, so the backup is the old side and the target
// the new one; with the order turned round there would be no difference to find. The window's text
// is split into lines and addressed through the summary constants, so a change in the summary's
// layout moves them all. The program is a separate process that answers in its own time, which is
// why a result is mostly waited for with a limit and not read once.
constexpr char kCaption[] = "对比 破解存档_1.dll → patchme.dll";

// Stores the value low byte first, as PE fields are laid out: 0x40 at 0x3C becomes 40 00 00 00.
// The string must already reach past at + 3, since nothing here makes it grow.
void Put32(std::string& bytes, size_t at, uint32_t value) {
  for (size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

void Put16(std::string& bytes, size_t at, uint16_t value) {
  bytes[at] = static_cast<char>(value);
  bytes[at + 1] = static_cast<char>(value >> 8);
}

// A PE32 image of 0x500 bytes based at 0x10000000: headers up to 0x200, .text from file offset 0x200 to
// 0x400 at RVA 0x1000, then 0x100 bytes of overlay.
std::string PeImage() {
  std::string image(0x500, '\0');
  // Bytes from 0x200 on get a pattern, while the headers stay zero apart from the fields set
  // below. The patched offsets therefore start from known values: 0x100 holds 00, 0x210 holds D0
  // (0x210 * 13 = 0x1AD0) and 0x480 holds 80 (0x3A80), each different from the byte the export
  // test puts there.
  for (size_t i = 0x200; i < image.size(); ++i) image[i] = static_cast<char>(i * 13);
  image[0] = 'M';
  image[1] = 'Z';
  // The field at 0x3C holds the file offset of the PE signature. The other offsets follow from it:
  // the file header starts after the 4 signature bytes at 0x44, and the optional header 20 bytes
  // later at 0x58.
  Put32(image, 0x3C, 0x40);
  // The length is passed because a string built from the literal alone would end at its first
  // zero, and the replacement would then shorten the image by two bytes and shift what follows.
  image.replace(0x40, 4, std::string("PE\0\0", 4));
  Put16(image, 0x44, 0x14C);            // i386
  Put16(image, 0x46, 1);                // one section
  Put16(image, 0x54, 0xE0);             // size of the optional header
  Put16(image, 0x58, 0x10B);            // PE32
  Put32(image, 0x58 + 28, 0x10000000);  // image base
  Put32(image, 0x58 + 60, 0x200);       // size of the headers
  // The section table begins right after the optional header, at 0x138. Its one entry of 40 bytes
  // ends at 0x160, well inside the 0x200 bytes of headers.
  const size_t section = 0x58 + 0xE0;
  image.replace(section, 5, ".text");
  // Virtual and raw size are equal, so each byte of the section in the file has an RVA: file
  // offset 0x210 is 0x10 into the section and maps to 0x1000 + 0x10 = 0x1010.
  Put32(image, section + 8, 0x200);    // virtual size
  Put32(image, section + 12, 0x1000);  // RVA
  Put32(image, section + 16, 0x200);   // size of the raw data
  Put32(image, section + 20, 0x200);   // its file offset
  return image;
}

// Takes an unsigned char because a plain char of 0x80 or more may be negative, and the shift would
// then index outside the digits. Callers cast for the same reason.
std::string Hex2(unsigned char value) {
  static const char kDigits[] = "0123456789ABCDEF";
  return {kDigits[value >> 4], kDigits[value & 15]};
}

// The summary: each file's path on a line and its size and hash on the next, then the number of changes;
// the changes follow after a blank line.
constexpr size_t kSummaryLines = 5;
// The count is the last summary line, index 4. Index 5 is the blank line and index 6 the first
// change; a pair without differences ends after the count and has no blank line.
constexpr size_t kCountLine = kSummaryLines - 1;
constexpr size_t kFirstChangeLine = kSummaryLines + 1;

// The summary's line under a file's path, up to its hash.
std::string SizeLineStart(size_t size) { return "        " + std::to_string(size) + " 字节，SHA-256 "; }

// A file of this size, written a megabyte at a time: a byte every 4 KB tells the pages apart, and the
// last byte is given.
void WriteLargeFile(const std::string& path, uint64_t size, char lastByte) {
  // Whole chunks of 1 MB are written, so the size has to be a multiple of 1 MB for the file to
  // come out at exactly that length.
  TFileHandle file(
      CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  // A fatal assertion in a helper leaves only the helper; the test that called it records the
  // failure and runs on.
  ASSERT_TRUE(file) << path;
  std::string chunk(1u << 20, '\0');
  for (uint64_t at = 0; at < size; at += chunk.size()) {
    // The mark is the low byte of the page number, so it starts over after 256 pages, that is,
    // with each megabyte. Two files of one size get the same marks and can differ only in the last
    // byte.
    for (size_t i = 0; i < chunk.size(); i += 4096) chunk[i] = static_cast<char>((at + i) >> 12);
    // Only the final chunk gets the given byte. Its index 0xFFFFF is no multiple of 4096, so it
    // never replaces a page mark.
    if (at + chunk.size() >= size) chunk.back() = lastByte;
    DWORD written = 0;
    // WriteFile can succeed with fewer bytes than asked for, so the count is checked as well.
    ASSERT_TRUE(WriteFile(file.Get(), chunk.data(), static_cast<DWORD>(chunk.size()), &written, nullptr) &&
                written == chunk.size());
  }
}

// A file of zeros that takes no room on the disk.
void WriteSparseFile(const std::string& path, uint64_t size) {
  TFileHandle file(
      CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(file) << path;
  LARGE_INTEGER end{};
  // Moving the file pointer past the end does not change the size by itself; SetEndOfFile then
  // extends the file to that point without a byte being written.
  end.QuadPart = static_cast<LONGLONG>(size);
  ASSERT_TRUE(SetFilePointerEx(file.Get(), end, nullptr, FILE_BEGIN) && SetEndOfFile(file.Get())) << path;
}

using CompareTest = MenuTest;

TEST_F(CompareTest, PlainFilesShowTheSummaryThenOneLinePerChangeAndTheWindowIsModalAndSizable) {
  LaunchOnTarget();
  MakeBackup("1");
  // The target has not been touched since the backup, so this first comparison is of two equal
  // files and must give the summary alone.
  const HWND same = OpenComparison(0, kCaption);
  ASSERT_NE(same, nullptr) << "no comparison window";
  const std::vector<std::string> sameLines = LinesOf(ListTextOf(same));
  ASSERT_EQ(sameLines.size(), kSummaryLines) << ListTextOf(same);
  EXPECT_EQ(sameLines[kCountLine], "相同");
  // Esc closes it; the main window is usable again and the focus is back in the list.
  ASSERT_TRUE(TakeKeyboard(same)) << App().InputState();
  SendStep(
      "Esc on the comparison window", [] { PressKey(VK_ESCAPE); }, [&] { return !IsWindow(same); });
  ASSERT_TRUE(WaitUntil([&] { return !IsWindow(same); }, 10000));
  EXPECT_TRUE(WaitUntil([&] { return IsWindowEnabled(App().MainWindow()) != FALSE; }, 5000));
  EXPECT_TRUE(WaitUntil([&] { return App().FocusedWindow() == ListBox2(); }, 5000));

  std::string changed = TargetBytes();
  changed[0x10] = '\xEB';
  changed.replace(0x20, 3, "\x90\x90\x90");
  // Three separate differences: one byte at 0x10, three adjacent ones at 0x20 that share a line,
  // and five appended past the old end. They make the count of 3 changes and 1 + 3 + 5 = 9 bytes.
  // The appended string needs its length spelled out because it starts with a zero byte.
  changed += std::string("\x00\x01\x02\x03\x04", 5);
  WriteFileBytes(TargetPath(), changed);
  const HWND window = OpenComparison(0, kCaption);
  ASSERT_NE(window, nullptr);
  const std::vector<std::string> lines = LinesOf(ListTextOf(window));
  ASSERT_EQ(lines.size(), kFirstChangeLine + 3) << ListTextOf(window);
  EXPECT_EQ(lines[0], "旧文件：" + BackupFile("破解存档_1.dll"));
  // The hashes are literals, so the program's result is held against a value not computed in the
  // test. They belong to exactly the fixture's 3000 bytes and the edits above; changing either
  // means new hashes here.
  EXPECT_EQ(lines[1],
            SizeLineStart(3000) + "F49A000AEB937BE459F9CF5769CFADE4E352B54F4890D7D7B7CD12E348DF68CF");
  EXPECT_EQ(lines[2], "新文件：" + TargetPath());
  EXPECT_EQ(lines[3],
            SizeLineStart(3005) + "9B537382F165405991F5606039110231119696822052037AF9729341CE77F5C9");
  EXPECT_EQ(lines[kCountLine], "3 处改动，共 9 字节");
  EXPECT_EQ(lines[kSummaryLines], "");
  EXPECT_EQ(lines[kFirstChangeLine],
            "  文件偏移 0x00000010:  " + Hex2(static_cast<unsigned char>(TargetBytes()[0x10])) + " → EB");
  // The last change starts at 0xBB8, which is 3000, the length of the old file. The old side has
  // no bytes there, so the line says so in place of them.
  EXPECT_EQ(lines[kFirstChangeLine + 1], "  文件偏移 0x00000020:  E0 E7 EE → 90 90 90");
  EXPECT_EQ(lines[kFirstChangeLine + 2], "  文件偏移 0x00000BB8:  (无) → 00 01 02 03 04 (共 5 字节)");

  // The texts are compared with their & signs, since a control's window text keeps the mark of its
  // access key.
  const std::pair<int, const char*> buttons[] = {{CompareControlId::kButton1, "写入备注(&W)"},
                                                 {CompareControlId::kButton2, "复制(&C)"},
                                                 {CompareControlId::kButton3, "导出 x64dbg 补丁(&X)..."},
                                                 {CompareControlId::kButton4, "导出 IDA DIF(&D)..."},
                                                 {CompareControlId::kButton5, "关闭"}};
  for (const auto& [id, text] : buttons) EXPECT_EQ(TextOf(GetDlgItem(window, id)), text);

  // Modal: the main window is disabled but keeps answering, so it keeps painting.
  EXPECT_FALSE(IsWindowEnabled(App().MainWindow()));
  // WM_NULL asks for nothing, but the call returns nonzero only once the window's thread has
  // handled it, so a blocked message loop shows up as a failure after 5 seconds.
  DWORD_PTR answer = 0;
  EXPECT_TRUE(SendMessageTimeoutA(App().MainWindow(), WM_NULL, 0, 0, SMTO_NORMAL, 5000, &answer));

  // Sized below its least size, it keeps every button whole and apart, inside the window.
  EXPECT_TRUE(GetWindowLongPtrA(window, GWL_STYLE) & WS_THICKFRAME);
  SetWindowPos(window, nullptr, 0, 0, 100, 100, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  ASSERT_TRUE(WaitUntil([&] { return ScreenRectOf(window).right - ScreenRectOf(window).left > 100; }, 5000));
  RECT client{};
  GetClientRect(window, &client);
  // The client area is turned into screen coordinates because the controls' rectangles are in
  // screen coordinates too.
  const RECT area{ScreenPointOf(window, 0, 0).x, ScreenPointOf(window, 0, 0).y,
                  ScreenPointOf(window, client.right, client.bottom).x,
                  ScreenPointOf(window, client.right, client.bottom).y};
  RECT previous{};
  for (const int id : {CompareControlId::kMemo1, CompareControlId::kButton1, CompareControlId::kButton2,
                       CompareControlId::kButton3, CompareControlId::kButton4, CompareControlId::kButton5}) {
    const RECT control = ScreenRectOf(GetDlgItem(window, id));
    EXPECT_TRUE(control.left >= area.left && control.right <= area.right && control.top >= area.top &&
                control.bottom <= area.bottom)
        << "control " << id << " reaches out of the window";
    EXPECT_GT(control.right - control.left, 0) << "control " << id;
    // The ids are visited from left to right, and each button must start at or after the right
    // edge of the one before. The memo and the first button are left out: the memo has no
    // predecessor, and the first button's would be the memo, which is not beside it in the row.
    if (id != CompareControlId::kMemo1 && id != CompareControlId::kButton1) {
      EXPECT_GE(control.left, previous.right) << "control " << id << " overlaps the one before it";
    }
    previous = control;
  }
  // Larger, the list takes the room.
  const int listWidth = ScreenRectOf(ListOf(window)).right - ScreenRectOf(ListOf(window)).left;
  SetWindowPos(window, nullptr, 0, 0, 900, 600, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  EXPECT_TRUE(WaitUntil(
      [&] { return ScreenRectOf(ListOf(window)).right - ScreenRectOf(ListOf(window)).left > listWidth; },
      5000));

  CloseComparison(window);
  // Comparing only reads: the target still has its edits and the backup the bytes from before
  // them.
  EXPECT_EQ(FileBytesOf(TargetPath()), changed);
  EXPECT_EQ(FileBytesOf(BackupFile("破解存档_1.dll")), TargetBytes());
}

TEST_F(CompareTest, PeImageChangesAreLocatedAndExportedForBothDebuggersThroughSaveAs) {
  const std::string image = PeImage();
  WriteFileBytes(TargetPath(), image);
  LaunchOnTarget();
  MakeBackup("1");
  std::string patched = image;
  // One change for each kind of place. 0x100 lies in the headers, where the RVA equals the file
  // offset; 0x210 lies in .text, at RVA 0x1010 and VA 0x10001010; 0x480 lies beyond the section's
  // end at 0x400, in the overlay, and has no address.
  patched[0x100] = '\x01';
  patched[0x210] = '\xEB';
  patched[0x480] = '\x02';
  WriteFileBytes(TargetPath(), patched);

  const HWND window = OpenComparison(0, kCaption);
  ASSERT_NE(window, nullptr);
  const std::string old210 = Hex2(static_cast<unsigned char>(image[0x210]));
  const std::string old480 = Hex2(static_cast<unsigned char>(image[0x480]));
  const std::vector<std::string> lines = LinesOf(ListTextOf(window));
  ASSERT_EQ(lines.size(), kFirstChangeLine + 3) << ListTextOf(window);
  EXPECT_EQ(lines[kFirstChangeLine],
            "  文件偏移 0x00000100  header  RVA 0x00000100  VA 0x10000100:  00 → 01");
  EXPECT_EQ(lines[kFirstChangeLine + 1],
            "  文件偏移 0x00000210  .text  RVA 0x00001010  VA 0x10001010:  " + old210 + " → EB");
  EXPECT_EQ(lines[kFirstChangeLine + 2], "  文件偏移 0x00000480  overlay:  " + old480 + " → 02");

  // x64dbg: the overlay byte has no RVA; it is left out and a box says so.
  const std::string x64dbgFile = Folder() + "\\attempt.1337";
  ClickButtonUntil(window, CompareControlId::kButton3, "the click on 导出 x64dbg",
                   [&] { return App().WaitForFileDialog(0) != nullptr; });
  HWND dialog = App().WaitForFileDialog(10000);
  ASSERT_NE(dialog, nullptr) << "no Save As dialog";
  ASSERT_TRUE(SaveAs(dialog, x64dbgFile));
  const HWND box = App().WaitForWindowWithText("Project1", 10000);
  ASSERT_NE(box, nullptr) << "no box about the byte left out";
  std::string boxText;
  // The message is collected from the children of the box, since the window's own text is only its
  // caption.
  for (const TChild& child : ChildrenOf(box)) boxText += child.text;
  EXPECT_NE(boxText.find("有 1 个字节没有 RVA"), std::string::npos) << boxText;
  EXPECT_TRUE(AnswerDialogWithKey(box, VK_RETURN));
  // Addresses here are RVAs, so the byte at file offset 0x210 is listed as 00001010. The header
  // byte keeps 00000100 because both numbers are the same there.
  EXPECT_EQ(FileLinesOf(x64dbgFile),
            (std::vector<std::string>{">patchme.dll", "00000100:00->01", "00001010:" + old210 + "->EB"}));

  // Onto a file that is there, the dialog asks first; "No" leaves the file as it was.
  const std::string earlier = FileBytesOf(x64dbgFile).value_or("");
  ClickButtonUntil(window, CompareControlId::kButton3, "the click on 导出 x64dbg",
                   [&] { return App().WaitForFileDialog(0) != nullptr; });
  dialog = App().WaitForFileDialog(10000);
  ASSERT_NE(dialog, nullptr) << "no Save As dialog";
  ASSERT_TRUE(TypeIntoSaveAs(dialog, x64dbgFile));
  HWND question = nullptr;
  ASSERT_TRUE(WaitUntil(
      [&] {
        // The question is recognised by its No button among the program's visible windows, once
        // the Save As dialog and the comparison window are set aside.
        for (HWND other : App().OtherVisibleWindows())
          if (other != dialog && other != window && GetDlgItem(other, IDNO)) question = other;
        return question != nullptr;
      },
      10000))
      << "the dialog did not ask before replacing the file";
  AnswerQuestion(question, IDNO);
  ASSERT_TRUE(WaitUntil([&] { return !IsWindow(question); }, 10000));
  // Answering No only dismisses the question and the Save As dialog stays open, so it has to be
  // cancelled before the window can be used again.
  PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
  ASSERT_TRUE(WaitUntil([&] { return !IsWindow(dialog); }, 10000));
  // A file that had vanished reads back as no value, which is not equal even to an empty string,
  // so this also proves that the file is still there.
  EXPECT_EQ(FileBytesOf(x64dbgFile), earlier);

  // IDA DIF: every byte, by file offset; the name typed without its extension gets it.
  ClickButtonUntil(window, CompareControlId::kButton4, "the click on 导出 DIF",
                   [&] { return App().WaitForFileDialog(0) != nullptr; });
  dialog = App().WaitForFileDialog(10000);
  ASSERT_NE(dialog, nullptr) << "no Save As dialog";
  ASSERT_TRUE(SaveAs(dialog, Folder() + "\\attempt"));
  const std::string difFile = Folder() + "\\attempt.dif";
  ASSERT_TRUE(WaitUntil([&] { return IsFile(difFile); }, 10000));
  // A box the export opened would disable the window; the export has ended once messages posted after it
  // are handled.
  ASSERT_TRUE(HandledPostedMessages(ListOf(window))) << App().InputState();
  EXPECT_EQ(FileLinesOf(difFile),
            (std::vector<std::string>{"This difference file was created by IDA", "", "patchme.dll",
                                      "00000100: 00 01", "00000210: " + old210 + " EB",
                                      "00000480: " + old480 + " 02"}));
  // An enabled window means no modal box is up, so a look without waiting is enough. A disabled
  // one means a box may be on its way, and it gets time to appear so that the failure is seen.
  EXPECT_EQ(App().WaitForWindowWithText("Project1", IsWindowEnabled(window) ? 0 : kArrivalMs), nullptr)
      << "the DIF export said something";
  CloseComparison(window);
}

// The README's screenshot: the fixture DLL patched as a user patches one, from a short folder, so that its
// paths and hashes are in sight.
class CompareScreenshotTest : public MenuTest {
 protected:
  std::string FolderName() const override { return "compare"; }
};

TEST_F(CompareScreenshotTest, PatchedDllShowsEachChangeInCodeWithItsInstructionsOnBothSides) {
  const std::string dll = ReadFileBytes(WindowsPathOf(WHICH_PATH_DLL));
  WriteFileBytes(TargetPath(), dll);
  LaunchOnTarget();
  MakeBackup("1");
  // WhichPath's mov eax, 1 made mov eax, 0, its je a jmp, and the call that starts Twice nopped out.
  const uint32_t whichPath = ExportRva("WhichPath");
  const uint32_t patchPoint = ExportRva("PatchPoint");
  const uint32_t twice = ExportRva("Twice");
  std::string patched = dll;
  // Makes sure the DLL was built with the instruction the patch relies on: B8 followed by a 32-bit
  // 1 is mov eax, 1. Clearing the byte after the opcode turns it into mov eax, 0. Another encoding
  // stops the test here, before it patches unrelated bytes.
  ASSERT_EQ(dll.substr(FileOffsetOfRva(dll, whichPath), 5), std::string("\xB8\x01\x00\x00\x00", 5));
  patched[FileOffsetOfRva(dll, whichPath + 1)] = '\0';
  // 74 is je and EB is jmp, both with a one-byte displacement that stays as it is. Both sides
  // therefore name the same target, two bytes of instruction plus a displacement of 1, which is
  // patchPoint + 3.
  patched[FileOffsetOfRva(dll, patchPoint)] = '\xEB';
  const std::string call = dll.substr(FileOffsetOfRva(dll, twice), 5);
  ASSERT_EQ(call[0], '\xE8');
  // A near call is E8 and four bytes of displacement, so it takes five one-byte nops to fill its
  // place and keep the following code where it was.
  patched.replace(FileOffsetOfRva(dll, twice), 5, "\x90\x90\x90\x90\x90");
  WriteFileBytes(TargetPath(), patched);

  const HWND window = OpenComparison(0, kCaption);
  ASSERT_NE(window, nullptr);
  const uint64_t base = ImageBaseOf(dll);
  const int vaDigits = IsPe32Plus(dll) ? 16 : 8;
  const auto va = [&](uint32_t rva) { return "0x" + Hex(base + rva, vaDigits); };
  const auto changeAt = [&](uint32_t rva) {
    return "  文件偏移 0x" + Hex(FileOffsetOfRva(dll, rva), 8) + "  .text  RVA 0x" + Hex(rva, 8) + "  VA " +
           va(rva) + ":  ";
  };
  std::string callBytes;
  // Each byte leaves a space behind it, the last one included, so the expected line goes on with
  // the arrow directly.
  for (const char byte : call) callBytes += Hex(static_cast<unsigned char>(byte), 2) + " ";
  const std::vector<std::string> lines = LinesOf(ListTextOf(window));
  // Six lines for three changes, since a change in code takes two: its bytes, then its
  // instructions. The bytes add up to 1 + 1 + 5 = 7.
  ASSERT_EQ(lines.size(), kFirstChangeLine + 6) << ListTextOf(window);
  EXPECT_EQ(lines[0], "旧文件：" + BackupFile("破解存档_1.dll"));
  EXPECT_EQ(lines[1], SizeLineStart(dll.size()) + HexOf(Sha256Of(dll)));
  EXPECT_EQ(lines[2], "新文件：" + TargetPath());
  EXPECT_EQ(lines[3], SizeLineStart(patched.size()) + HexOf(Sha256Of(patched)));
  EXPECT_EQ(lines[kCountLine], "3 处改动，共 7 字节");
  const std::vector<std::string> changes(lines.begin() + kFirstChangeLine, lines.end());
  EXPECT_EQ(changes, (std::vector<std::string>{
                         changeAt(whichPath + 1) + "01 → 00",
                         "      mov eax, 0x1 → mov eax, 0x0",
                         changeAt(patchPoint) + "74 → EB",
                         "      je " + va(patchPoint + 3) + " → jmp " + va(patchPoint + 3),
                         changeAt(twice) + callBytes + "→ 90 90 90 90 90",
                         "      call " + va(whichPath) + " → nop ; nop ; nop ; nop ; nop",
                     }));

  // The result is ignored because the folder may already be there. If it could not be made,
  // writing the picture fails below.
  CreateDirectoryA(WindowsPathOf(SCREENSHOT_DIR).c_str(), nullptr);
  const RECT frame = ScreenRectOf(window);
  // The picture is taken from the screen, so the window has to have been drawn before the capture.
  ASSERT_TRUE(WaitUntil([&] { return IsPainted(frame); }, 20000)) << "the window did not paint";
  EXPECT_TRUE(WritePng(WindowsPathOf(SCREENSHOT_DIR) + "\\screenshot-compare.png", frame.right - frame.left,
                       frame.bottom - frame.top, CaptureScreenRgb(frame)));
  CloseComparison(window);
}

TEST_F(CompareTest, WriteNotesPutsTheSummaryAndTheChangesIntoTheNotesAtTheCaret) {
  LaunchOnTarget();
  MakeBackup("1");
  std::string changed = TargetBytes();
  changed[5] = '\x11';
  changed[50] = '\x22';
  WriteFileBytes(TargetPath(), changed);
  SetWindowTextA(Memo1(), "before\r\nafter");
  // Position 8 is just past "before" and its line break, so the caret stands at the start of
  // "after" and the inserted lines must end up between the two.
  SendMessageA(Memo1(), EM_SETSEL, 8, 8);

  const HWND window = OpenComparison(0, kCaption);
  ASSERT_NE(window, nullptr);
  const std::vector<std::string> lines = LinesOf(ListTextOf(window));
  ASSERT_EQ(lines.size(), kFirstChangeLine + 2) << ListTextOf(window);
  ClickButtonUntil(window, CompareControlId::kButton1, "the click on 写入备注",
                   [&] { return TextOf(Memo1()) != "before\r\nafter"; });
  std::string expected = "before\r\n";
  for (size_t i = 0; i < lines.size(); ++i) {
    // The blank line between summary and changes is not written into the notes; the other lines
    // are, each with its line break.
    if (i != kSummaryLines) expected += lines[i] + "\r\n";
  }
  expected += "after";
  EXPECT_TRUE(WaitUntil([&] { return TextOf(Memo1()) == expected; }, 5000)) << TextOf(Memo1());
  CloseComparison(window);
}

TEST_F(CompareTest, ManyChangesAreAllListedNotedToOneThousandAndCopiedInFull) {
  std::string older(30000, '\0');
  for (size_t i = 0; i < older.size(); ++i) older[i] = static_cast<char>(i % 251);
  WriteFileBytes(TargetPath(), older);
  LaunchOnTarget();
  MakeBackup("1");
  std::string newer = older;
  // Inverting a byte changes it whatever its value, and the untouched byte between two changed
  // ones keeps them from joining into one change. 30,000 bytes thus give 15,000 changes, change n
  // at offset 2n.
  for (size_t i = 0; i < newer.size(); i += 2) newer[i] = static_cast<char>(~newer[i]);  // 15,000 changes
  WriteFileBytes(TargetPath(), newer);
  SetWindowTextA(Memo1(), "");

  const HWND window = OpenComparison(0, kCaption);
  ASSERT_NE(window, nullptr);
  const std::vector<std::string> lines = LinesOf(ListTextOf(window));
  ASSERT_EQ(lines.size(), kFirstChangeLine + 15000u);
  EXPECT_EQ(lines[kCountLine], "15000 处改动，共 15000 字节");
  EXPECT_EQ(lines[kFirstChangeLine], "  文件偏移 0x00000000:  00 → FF");
  // Change 9999, counted from 0, is at offset 19998 = 0x4E1E; the last one, 14999, is at 29998 =
  // 0x752E.
  EXPECT_EQ(lines[kFirstChangeLine + 9999],
            "  文件偏移 0x00004E1E:  " + Hex2(static_cast<unsigned char>(older[0x4E1E])) + " → " +
                Hex2(static_cast<unsigned char>(newer[0x4E1E])));
  EXPECT_EQ(lines.back(), "  文件偏移 0x0000752E:  " + Hex2(static_cast<unsigned char>(older[0x752E])) +
                              " → " + Hex2(static_cast<unsigned char>(newer[0x752E])));

  ClickButtonUntil(window, CompareControlId::kButton1, "the click on 写入备注",
                   [&] { return !TextOf(Memo1()).empty(); });
  ASSERT_TRUE(WaitUntil([&] { return !TextOf(Memo1()).empty(); }, 10000));
  const std::vector<std::string> noted = LinesOf(TextOf(Memo1()));
  // The notes have no blank line, so the first change is at index 5 and not 6. The text ends with
  // a line break, which gives one empty line at the end: 5 + 1000 + 1 + 1 = 1007.
  ASSERT_EQ(noted.size(), kSummaryLines + 1000u + 1u + 1u)
      << "summary, 1000 changes, the line on the rest, the end";
  EXPECT_EQ(noted[kSummaryLines], lines[kFirstChangeLine]);
  EXPECT_EQ(noted[kSummaryLines + 999], lines[kFirstChangeLine + 999]);
  EXPECT_EQ(noted[kSummaryLines + 1000], "（另有 14000 处改动未写入备注）");
  EXPECT_EQ(noted[kSummaryLines + 1001], "");

  // A known text goes onto the clipboard first, so that any other content shows the copy has
  // happened.
  PutTestTextOnClipboard("before");
  ClickButtonUntil(window, CompareControlId::kButton2, "the click on 复制",
                   [&] { return ClipboardAnsiText() != "before"; });
  ASSERT_TRUE(WaitUntil([&] { return ClipboardAnsiText() != "before"; }, 20000));
  const std::string copied = ClipboardAnsiText().value_or("");
  const std::vector<std::string> copiedLines = LinesOf(copied);
  // Unlike the notes, the copy keeps the blank line and is not cut at 1000 changes: 6 lines before
  // the first change, 15,000 changes, and the empty end after the last line break.
  ASSERT_EQ(copiedLines.size(), kFirstChangeLine + 15000u + 1u);
  EXPECT_EQ(copiedLines[kCountLine], lines[kCountLine]);
  EXPECT_EQ(copiedLines[kSummaryLines], "");
  EXPECT_EQ(copiedLines[kFirstChangeLine], lines[kFirstChangeLine]);
  EXPECT_EQ(copiedLines[kFirstChangeLine + 14999],
            "  文件偏移 0x0000752E:  " + Hex2(static_cast<unsigned char>(older[0x752E])) + " → " +
                Hex2(static_cast<unsigned char>(newer[0x752E])));
  EXPECT_EQ(copiedLines.back(), "");
  // The clipboard must offer the same text in both forms, so a program that reads Unicode gets the
  // Chinese words intact.
  EXPECT_EQ(ClipboardUnicodeText(), WideOf(copied));
  CloseComparison(window);
}

TEST_F(CompareTest, LargePairIsComparedOnAWorkerWithProgressThatCancelsLeavingNothingChanged) {
  LaunchOnTarget();
  MakeBackup("1");
  // Sparse files of 8 GB, read quickly but for seconds: the cancel comes long before the end.
  constexpr uint64_t kSparseSize = uint64_t{8} << 30;
  WriteSparseFile(BackupFile("破解存档_1.dll"), kSparseSize);
  WriteSparseFile(TargetPath(), kSparseSize);

  Choose(0, 'C', [&] { return WindowShows(); });
  const HWND progress = App().WaitForWindowWithText("正在对比…", 10000);
  ASSERT_NE(progress, nullptr) << "no progress window";
  const HWND bar = GetDlgItem(progress, ProgressControlId::kProgressBar1);
  EXPECT_TRUE(WaitUntil([&] { return SendMessageA(bar, PBM_GETPOS, 0, 0) > 0; }, 10000)) << "the bar stood";
  // The total counts both files: 2 * 8192 MB = 16384 MB.
  EXPECT_NE(TextOf(GetDlgItem(progress, ProgressControlId::kLabel1)).find(" / 16384 MB"), std::string::npos)
      << TextOf(GetDlgItem(progress, ProgressControlId::kLabel1));
  // The main window keeps answering while the worker reads.
  DWORD_PTR answer = 0;
  EXPECT_TRUE(SendMessageTimeoutA(App().MainWindow(), WM_NULL, 0, 0, SMTO_NORMAL, 2000, &answer));
  ClickButtonUntil(progress, ProgressControlId::kButton1, "the click on 取消", [&] {
    // Either sign means the click has arrived: the window has gone already, or its button is
    // disabled while the worker stops.
    return !IsWindow(progress) || !IsWindowEnabled(GetDlgItem(progress, ProgressControlId::kButton1));
  });
  ASSERT_TRUE(WaitUntil([&] { return !IsWindow(progress) || !IsWindowVisible(progress); }, 10000))
      << "cancelled, the progress window stayed";
  ASSERT_TRUE(WaitUntil([&] { return IsWindowEnabled(App().MainWindow()) != FALSE; }, 5000))
      << "the comparison was not cancelled";
  // Lets pending input be handled first, so that a comparison window opened late would be caught
  // by the checks that follow.
  SettleInput();
  EXPECT_EQ(App().WindowWithText(kCaption), nullptr) << "the cancelled comparison showed its window";
  EXPECT_TRUE(App().OtherVisibleWindows().empty());

  // Left to run on files above the 16 MB from which the worker compares, it shows the one change at once,
  // and the hashes of both files once they have been read.
  constexpr uint64_t kSize = uint64_t{24} << 20;
  // CREATE_ALWAYS empties the existing file, so these replace the 8 GB files under the same names.
  WriteLargeFile(BackupFile("破解存档_1.dll"), kSize, '\0');
  WriteLargeFile(TargetPath(), kSize, '\x7F');
  const HWND window = OpenComparison(0, kCaption);
  ASSERT_NE(window, nullptr) << "no comparison window after the worker";
  // The summary has a placeholder in place of a hash that is not ready. The lines are read again
  // after this wait, because any taken earlier could still contain it.
  const auto hashed = [&] { return ListTextOf(window).find("计算中") == std::string::npos; };
  EXPECT_TRUE(WaitUntil(hashed, 60000)) << ListTextOf(window);
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(window, CompareControlId::kButton1)));
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(window, CompareControlId::kButton2)));
  const std::vector<std::string> lines = LinesOf(ListTextOf(window));
  ASSERT_EQ(lines.size(), kFirstChangeLine + 1) << ListTextOf(window);
  for (const size_t sizeLine : {size_t{1}, size_t{3}}) {
    // Searches from 64 characters before the end of the line; npos means that uppercase hex digits
    // are all that follows, which is the form of a SHA-256.
    EXPECT_EQ(lines[sizeLine].find_first_not_of("0123456789ABCDEF", lines[sizeLine].size() - 64),
              std::string::npos)
        << lines[sizeLine];
  }
  EXPECT_EQ(lines[kCountLine], "1 处改动，共 1 字节");
  // 24 MB is 0x1800000 bytes, so the last byte, the only one written differently, is at 0x17FFFFF.
  EXPECT_EQ(lines[kFirstChangeLine], "  文件偏移 0x017FFFFF:  00 → 7F");
  CloseComparison(window);
  EXPECT_EQ(ListItems(), std::vector<std::string>{"破解存档_1.dll"});
}

TEST_F(CompareTest, MissingBackupShowsTheErrorWithTheFileAndOpensNoWindow) {
  LaunchOnTarget();
  MakeBackup("1");
  // The file is deleted behind the program's back, so its entry is still in the list and can be
  // chosen.
  ASSERT_TRUE(DeleteFileA(BackupFile("破解存档_1.dll").c_str()));

  Choose(0, 'C', [&] { return WindowShows(); });
  const HWND box = App().WaitForWindowWithText("Project1", 10000);
  ASSERT_NE(box, nullptr) << "no error box";
  // 0xFFFF is the id a standard message box gives its text control.
  const std::string message = TextOf(GetDlgItem(box, 0xFFFF));
  EXPECT_NE(message.find(BackupFile("破解存档_1.dll")), std::string::npos) << message;
  EXPECT_TRUE(AnswerDialogWithKey(box, VK_RETURN));
  SettleInput();
  EXPECT_TRUE(App().OtherVisibleWindows().empty());
  // The failed comparison leaves the entry in the list although its file is gone, and the target
  // as it was.
  EXPECT_EQ(ListItems(), std::vector<std::string>{"破解存档_1.dll"});
  EXPECT_EQ(FileBytesOf(TargetPath()), TargetBytes());
}

}  // namespace
}  // namespace e2e
