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
#include "win32/SaveFileDialog.h"
#include "win32/SystemCodePage.h"
#include "win32/TabMovesFocus.h"
#include "win32/Win32FileSystem.h"

using namespace std::string_literals;

namespace {

constexpr UINT kHashesDoneMessage = WM_APP + 2;
constexpr char kFace[] = "微软雅黑";
constexpr int kButtonFontSize = 14;
constexpr int kListFontSize = 14;

// At 96 pixels per inch.
constexpr SIZE kStartSize{800, 520};  // outer, within the work area
constexpr int kMargin = 8;
constexpr int kGap = 6;
constexpr int kButtonHeight = 26;
constexpr int kListHeightAtLeast = 80;

const std::string kX64dbgFilter = "x64dbg 补丁 (*.1337)\0*.1337\0所有文件 (*.*)\0*.*\0"s;
const std::string kIdaDifFilter = "IDA DIF 文件 (*.dif)\0*.dif\0所有文件 (*.*)\0*.*\0"s;

// The buttons in a row under the list, left to right; the last one stands at the right edge.
struct TButtonEntry {
  HWND TCompareForm::*field;
  int id;
  const char* text;
  int width;  // at 96 pixels per inch
};
// clang-format off
const TButtonEntry kButtons[] = {
    {&TCompareForm::Button1, CompareControlId::kButton1, "写入备注(&W)",           104},
    {&TCompareForm::Button2, CompareControlId::kButton2, "复制(&C)",               76},
    {&TCompareForm::Button3, CompareControlId::kButton3, "导出 x64dbg 补丁(&X)...", 170},
    {&TCompareForm::Button4, CompareControlId::kButton4, "导出 IDA DIF(&D)...",     150},
    {&TCompareForm::Button5, CompareControlId::kButton5, "关闭",                   76},
};
// clang-format on

std::string FileNameOf(const std::string& path) { return FileNamePartOf(path, SystemCodePage()); }

HMENU AsMenu(int id) noexcept { return reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)); }

}  // namespace

TCompareForm::TCompareForm(TFileComparer& comparer, TComparisonReport report,
                           TNotesInsertion insertIntoNotes) noexcept
    : comparer_(comparer), report_(std::move(report)), insertIntoNotes_(std::move(insertIntoNotes)) {}

void TCompareForm::ShowModal() {
  Create();
  if (!report_.older.sha256 || !report_.newer.sha256) StartHashing();
  RunModal();
  // Closed before the hashes came: the worker stops at its next block, so this wait is short.
  hashProgress_.cancelled = true;
  hasher_.reset();
}

void TCompareForm::StartHashing() {
  hashed_.older = report_.older;
  hashed_.newer = report_.newer;
  EnableWindow(Button1, FALSE);
  EnableWindow(Button2, FALSE);
  hasher_.emplace(
      [this] {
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
  hasher_.reset();
  EnableWindow(Button1, TRUE);
  EnableWindow(Button2, TRUE);
  if (hashFailure_) std::rethrow_exception(std::exchange(hashFailure_, nullptr));
  if (!hashed_.older.sha256 || !hashed_.newer.sha256) return 0;
  report_.older.sha256 = hashed_.older.sha256;
  report_.newer.sha256 = hashed_.newer.sha256;
  const LRESULT firstLine = SendMessageA(Memo1, EM_GETFIRSTVISIBLELINE, 0, 0);
  ShowText();
  SendMessageA(Memo1, EM_LINESCROLL, 0, firstLine);
  return 0;
}

void TCompareForm::ShowText() {
  const std::string text = ShownText();
  if (!SendMessageA(Memo1, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()))) {
    throw Exception("Text exceeds memo capacity");
  }
}

void TCompareForm::Create() {
  dpi_ = SystemDpi();
  RECT workArea{};
  SystemParametersInfoA(SPI_GETWORKAREA, 0, &workArea, 0);
  const int width = std::min<int>(ScaledForDpi(kStartSize.cx, dpi_), workArea.right - workArea.left);
  const int height = std::min<int>(ScaledForDpi(kStartSize.cy, dpi_), workArea.bottom - workArea.top);
  const int left = (workArea.left + workArea.right - width) / 2;
  const int top = (workArea.top + workArea.bottom - height) / 2;
  const std::string caption =
      "对比 " + FileNameOf(report_.older.path) + " → " + FileNameOf(report_.newer.path);
  const TWindowClass windowClass{.name = "TCompareForm", .iconResource = "MAINICON"};
  CreateHandle(windowClass, WS_EX_CONTROLPARENT,
               WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MAXIMIZEBOX | WS_CLIPCHILDREN, caption,
               RECT{left, top, left + width, top + height}, Application().FrontWindow(), nullptr);

  constexpr DWORD kListStyle = WS_TABSTOP | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE | ES_AUTOVSCROLL |
                               ES_AUTOHSCROLL | ES_READONLY | ES_NOHIDESEL;
  Memo1 = CreateWindowExA(WS_EX_CLIENTEDGE, "EDIT", "", WS_CHILD | WS_VISIBLE | kListStyle, 0, 0, 0, 0,
                          Handle(), AsMenu(CompareControlId::kMemo1), GetModuleHandleA(nullptr), nullptr);
  if (!Memo1) throw Exception("Cannot create the control Memo1");
  SendMessageA(Memo1, WM_SETFONT,
               reinterpret_cast<WPARAM>(fonts_.GetFixedPitch(ScaledForDpi(kListFontSize, dpi_))), FALSE);
  SendMessageA(Memo1, EM_SETLIMITTEXT, 0, 0);
  TabMovesFocus(Memo1);

  const HFONT buttonFont = fonts_.Get(kFace, ScaledForDpi(kButtonFontSize, dpi_));
  for (const TButtonEntry& entry : kButtons) {
    const HWND button =
        CreateWindowExA(0, "BUTTON", entry.text, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0, 0, 0,
                        0, Handle(), AsMenu(entry.id), GetModuleHandleA(nullptr), nullptr);
    if (!button) throw Exception(std::string("Cannot create the button ") + entry.text);
    SendMessageA(button, WM_SETFONT, reinterpret_cast<WPARAM>(buttonFont), FALSE);
    this->*entry.field = button;
  }
  LayOut();
  ShowText();
}

// The list takes what the row of buttons leaves.
void TCompareForm::LayOut() {
  RECT client{};
  GetClientRect(Handle(), &client);
  const int margin = ScaledForDpi(kMargin, dpi_);
  const int gap = ScaledForDpi(kGap, dpi_);
  const int buttonHeight = ScaledForDpi(kButtonHeight, dpi_);
  const int buttonTop = client.bottom - margin - buttonHeight;
  MoveWindow(Memo1, margin, margin, std::max(0, static_cast<int>(client.right) - 2 * margin),
             std::max(0, buttonTop - 2 * margin), TRUE);
  int left = margin;
  for (const TButtonEntry& entry : kButtons) {
    const int width = ScaledForDpi(entry.width, dpi_);
    const bool last = &entry == &kButtons[std::size(kButtons) - 1];
    const int at = last ? std::max(left, static_cast<int>(client.right) - margin - width) : left;
    MoveWindow(this->*entry.field, at, buttonTop, width, buttonHeight, TRUE);
    left = at + width + gap;
  }
}

SIZE TCompareForm::MinimumClientSize() const noexcept {
  int width =
      2 * ScaledForDpi(kMargin, dpi_) + ScaledForDpi(kGap, dpi_) * static_cast<int>(std::size(kButtons));
  for (const TButtonEntry& entry : kButtons) width += ScaledForDpi(entry.width, dpi_);
  const int height = ScaledForDpi(3 * kMargin + kListHeightAtLeast + kButtonHeight, dpi_);
  return SIZE{width, height};
}

bool TCompareForm::WorksOnWorker() const noexcept {
  return report_.older.size > kWorkerThresholdBytes || report_.newer.size > kWorkerThresholdBytes ||
         report_.changeCount > kListedChangesAtMost;
}

// The summary, a blank line and the changes listed; where there are more, a line says how many in all.
std::string TCompareForm::ShownText() const {
  std::string text = SummaryTextOf(report_);
  if (!report_.listedLines.empty()) text += "\r\n";
  for (const std::string& line : report_.listedLines) text += "\r\n" + line;
  if (report_.changeCount > report_.listedLines.size()) {
    text += "\r\n（只列出前 " + std::to_string(report_.listedLines.size()) + " 处改动，共 " +
            std::to_string(report_.changeCount) + " 处；复制和导出包含每一处）";
  }
  return text;
}

// Every line ends with CR LF, as the backup's note line does.
std::string TCompareForm::NotedText() const {
  std::string text = SummaryTextOf(report_) + "\r\n";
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
    case WM_SIZE:
      return OnSize();
    case WM_GETMINMAXINFO:
      return OnGetMinMaxInfo(lParam);
    case WM_ACTIVATE:
      return OnActivate(wParam, lParam);
    case WM_CTLCOLORSTATIC:
      return OnCtlColorStatic(wParam, lParam);
    case WM_CLOSE:
      return OnClose();
    case kHashesDoneMessage:
      return OnHashesDone();
    default:
      return DefaultHandling(message, wParam, lParam);
  }
}

LRESULT TCompareForm::OnCommand(WPARAM wParam) {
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

LRESULT TCompareForm::OnSize() {
  if (Memo1) LayOut();
  return 0;
}

LRESULT TCompareForm::OnGetMinMaxInfo(LPARAM lParam) {
  const SIZE client = MinimumClientSize();
  RECT outer{0, 0, client.cx, client.cy};
  AdjustWindowRectEx(&outer, static_cast<DWORD>(GetWindowLongPtrA(Handle(), GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongPtrA(Handle(), GWL_EXSTYLE)));
  reinterpret_cast<MINMAXINFO*>(lParam)->ptMinTrackSize =
      POINT{outer.right - outer.left, outer.bottom - outer.top};
  return 0;
}

LRESULT TCompareForm::OnActivate(WPARAM wParam, LPARAM lParam) {
  return KeepFocusOnActivation(wParam, lParam, Memo1);
}

// The read-only list keeps the white of an edit box rather than the grey the system gives it.
LRESULT TCompareForm::OnCtlColorStatic(WPARAM wParam, LPARAM lParam) {
  if (reinterpret_cast<HWND>(lParam) != Memo1) return DefaultHandling(WM_CTLCOLORSTATIC, wParam, lParam);
  return EditBoxColours(reinterpret_cast<HDC>(wParam));
}

LRESULT TCompareForm::OnClose() {
  Button5Click();
  return 0;
}

void TCompareForm::Button1Click() { insertIntoNotes_(NotedText()); }

// The clipboard takes the summary and every change, each line ended by CR LF; nothing changes there when
// the copy is cancelled.
void TCompareForm::Button2Click() {
  TClipboardText text;
  bool complete = false;
  RunComparisonTask(WorksOnWorker(), "正在复制…", [&](TComparisonProgress& progress) {
    text.Append(SummaryTextOf(report_));
    text.Append(report_.Identical() ? "\r\n" : "\r\n\r\n");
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
  const std::optional<std::string> path = AskExportPath(format.filter, format.extension);
  if (!path) return;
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
    if (report && !large) comparer.HashFiles(*report, progress);
  });
  return report;
}
