#include "app/PortForm.h"

#include <algorithm>
#include <utility>

#include "app/ControlIds.h"
#include "app/PlaceForm.h"
#include "app/ProgressForm.h"
#include "core/TextRules.h"
#include "core/port/PortChoice.h"
#include "win32/Application.h"
#include "win32/Clipboard.h"
#include "win32/MessageDialog.h"
#include "win32/OpenFileDialog.h"
#include "win32/SaveFileDialog.h"
#include "win32/SystemCodePage.h"
#include "win32/Win32FileSystem.h"

using namespace std::string_literals;

namespace {

constexpr UINT kHashesDoneMessage = WM_APP + 2;

const std::string kPortFileFilter = "可执行文件 (*.dll;*.exe)\0*.dll;*.exe\0所有文件 (*.*)\0*.*\0"s;
const std::string kX64dbgFilter = "x64dbg 补丁 (*.1337)\0*.1337\0所有文件 (*.*)\0*.*\0"s;

// At 96 pixels per inch: three rows of a path, then the row of the search button.
constexpr int kRowHeight = 26;
constexpr int kRowGap = 6;
constexpr int kHeaderHeight = 4 * kRowHeight + 3 * kRowGap;
constexpr int kLabelWidth = 64;
constexpr int kBrowseWidth = 76;
constexpr int kFindWidth = 76;

struct TPathRow {
  HWND TPortForm::*label;
  HWND TPortForm::*edit;
  HWND TPortForm::*button;
  const char* labelText;
  int editId;
  int buttonId;
  TComparedFile TPortReport::*file;  // the edit's first text
};

// clang-format off
const TPathRow kPathRows[] = {
    {&TPortForm::Label1, &TPortForm::Edit1, &TPortForm::Button1, "原版：",   PortControlId::kEdit1, PortControlId::kButton1, &TPortReport::original},
    {&TPortForm::Label2, &TPortForm::Edit2, &TPortForm::Button2, "修改版：", PortControlId::kEdit2, PortControlId::kButton2, &TPortReport::modified},
    {&TPortForm::Label3, &TPortForm::Edit3, &TPortForm::Button3, "新版本：", PortControlId::kEdit3, PortControlId::kButton3, &TPortReport::newVersion},
};
// clang-format on

std::string FileNameOf(const std::string& path) { return FileNamePartOf(path, SystemCodePage()); }

std::string CaptionOf(const TPortReport& report) {
  return "移植补丁 → " + FileNameOf(report.newVersion.path);
}

const char* const kColumns[] = {"状态", "原版偏移", "新偏移", "节", "RVA", "原值", "新值", "指令", "特征"};

// The port's text up to its sites, which the list shows: each site is its line, its code line and its
// candidate lines, at the text's end.
std::string SummaryTextOf(const TPortReport& report) {
  std::string text = PortTextOf(report);
  std::size_t lines = 0;
  for (const TPortedSite& site : report.sites)
    lines += 1 + (site.codeLine ? 1u : 0u) + site.candidateLines.size();
  for (; lines > 0; --lines) {
    const std::size_t end = text.rfind("\r\n");
    if (end == std::string::npos) break;
    text.resize(end);
  }
  return text;
}

std::optional<TPortReport> PortFiles(TPorter& porter, const std::string& originalPath,
                                     const std::string& modifiedPath, const std::string& newVersionPath) {
  // A file whose size cannot be read is ported here, where the port's error names the cause.
  const bool large = FileSizeOf(originalPath).value_or(0) > kWorkerThresholdBytes ||
                     FileSizeOf(modifiedPath).value_or(0) > kWorkerThresholdBytes ||
                     FileSizeOf(newVersionPath).value_or(0) > kWorkerThresholdBytes;
  std::optional<TPortReport> report;
  RunComparisonTask(large, "正在查找补丁位置…", [&](TComparisonProgress& progress) {
    report = porter.Port(originalPath, modifiedPath, newVersionPath, progress);
    if (report && !large) porter.HashFiles(*report, progress);
  });
  return report;
}

}  // namespace

TPortForm::TPortForm(TPorter& porter, TPatchApplier& applier, IFileSystem& fileSystem, TPortReport report,
                     TMainWindowActions actions) noexcept
    : porter_(porter),
      applier_(applier),
      fileSystem_(fileSystem),
      report_(std::move(report)),
      actions_(std::move(actions)) {}

void TPortForm::ShowModal() {
  Create();
  StartHashing();
  RunModal();
  StopHashing();
}

void TPortForm::StartHashing() {
  if (report_.original.sha256 && report_.modified.sha256 && report_.newVersion.sha256) return;
  hashed_ = TPortReport{};
  hashed_.original = report_.original;
  hashed_.modified = report_.modified;
  hashed_.newVersion = report_.newVersion;
  hashProgress_.cancelled = false;
  hasher_.emplace(
      [this] {
        try {
          porter_.HashFiles(hashed_, hashProgress_);
        } catch (...) {
          hashFailure_ = std::current_exception();
        }
      },
      Handle(), kHashesDoneMessage);
}

// The worker stops at its next block, so this wait is short; its message, posted by then, is dropped.
void TPortForm::StopHashing() {
  if (!hasher_) return;
  hashProgress_.cancelled = true;
  hasher_.reset();
  hashFailure_ = nullptr;
  MSG message;
  while (PeekMessageA(&message, Handle(), kHashesDoneMessage, kHashesDoneMessage, PM_REMOVE) != FALSE) {
  }
}

template <typename TWork>
void TPortForm::WithHashingStopped(TWork work) {
  StopHashing();
  try {
    work();
  } catch (...) {
    StartHashing();
    throw;
  }
  StartHashing();
}

// The summary takes the hashes; the list keeps its boxes and choices and stays where it was scrolled to.
LRESULT TPortForm::OnHashesDone() {
  hasher_.reset();
  if (hashFailure_) std::rethrow_exception(std::exchange(hashFailure_, nullptr));
  if (!hashed_.original.sha256 || !hashed_.modified.sha256 || !hashed_.newVersion.sha256) return 0;
  report_.original.sha256 = hashed_.original.sha256;
  report_.modified.sha256 = hashed_.modified.sha256;
  report_.newVersion.sha256 = hashed_.newVersion.sha256;
  const LRESULT firstLine = SendMessageA(Memo1, EM_GETFIRSTVISIBLELINE, 0, 0);
  ShowSummary();
  SendMessageA(Memo1, EM_LINESCROLL, 0, firstLine);
  return 0;
}

void TPortForm::Create() {
  // clang-format off
  const TButtonEntry buttons[] = {
      {&Button5, PortControlId::kButton5, "应用(&A)",               76},
      {&Button6, PortControlId::kButton6, "复制特征(&C)",           104},
      {&Button7, PortControlId::kButton7, "导出 x64dbg 补丁(&X)...", 170},
      {&Button8, PortControlId::kButton8, "关闭",                   76},
  };
  // clang-format on
  const TListEntry list{PortControlId::kListView1, kColumns, rows_, true};
  CreateListWindow("TPortForm", CaptionOf(report_), PortControlId::kMemo1, buttons, kHeaderHeight, &list);
  ShowReport();
}

void TPortForm::CreateHeader() {
  constexpr DWORD kButtonStyle = WS_TABSTOP | BS_PUSHBUTTON;
  for (const TPathRow& row : kPathRows) {
    this->*row.label = CreateHeaderControl(0, "STATIC", row.labelText, SS_LEFT | SS_CENTERIMAGE, -1);
    this->*row.edit = CreateHeaderControl(WS_EX_CLIENTEDGE, "EDIT", (report_.*row.file).path.c_str(),
                                          WS_TABSTOP | ES_AUTOHSCROLL, row.editId);
    this->*row.button = CreateHeaderControl(0, "BUTTON", "浏览...", kButtonStyle, row.buttonId);
  }
  Button4 = CreateHeaderControl(0, "BUTTON", "查找(&F)", kButtonStyle, PortControlId::kButton4);
}

// The edits take what the labels and the browse buttons leave; the search button stands under the edits.
void TPortForm::LayOutHeader(const RECT& area) {
  const int rowHeight = ScaledForDpi(kRowHeight, Dpi());
  const int gap = ScaledForDpi(kRowGap, Dpi());
  const int editLeft = area.left + ScaledForDpi(kLabelWidth, Dpi()) + gap;
  const int browseWidth = ScaledForDpi(kBrowseWidth, Dpi());
  const int browseLeft = std::max(editLeft + gap, static_cast<int>(area.right) - browseWidth);
  int top = area.top;
  for (const TPathRow& row : kPathRows) {
    MoveWindow(this->*row.label, area.left, top, editLeft - gap - area.left, rowHeight, TRUE);
    MoveWindow(this->*row.edit, editLeft, top, browseLeft - gap - editLeft, rowHeight, TRUE);
    MoveWindow(this->*row.button, browseLeft, top, browseWidth, rowHeight, TRUE);
    top += rowHeight + gap;
  }
  MoveWindow(Button4, editLeft, top, ScaledForDpi(kFindWidth, Dpi()), rowHeight, TRUE);
}

// Every applicable site checked, in the port's order.
void TPortForm::ShowReport() {
  columns_.clear();
  for (const TPortedSite& site : report_.sites) columns_.push_back(SiteColumnsOf(site));
  ShowSummary();
  rows_.Reset();
}

void TPortForm::ShowSummary() { ShowText(SummaryTextOf(report_)); }

const std::string& TPortForm::TSites::ColumnOf(std::size_t item, int column) const {
  return form_.columns_[item][static_cast<std::size_t>(column)];
}

TItemKind TPortForm::TSites::KindOf(std::size_t item) const {
  const TPortedSite& site = form_.report_.sites[item];
  if (site.status == TSiteStatus::AlreadyApplied) return TItemKind::Applied;
  if (!site.Applicable()) return TItemKind::Refused;
  return site.retargeted ? TItemKind::ApplicableWithRemark : TItemKind::Applicable;
}

void TPortForm::TSites::AppendLinesOf(std::size_t item, std::string& text) const {
  const TPortedSite& site = form_.report_.sites[item];
  text += site.line + "\r\n";
  if (site.codeLine) text += *site.codeLine + "\r\n";
  for (const std::string& line : site.candidateLines) text += line + "\r\n";
}

void TPortForm::TSites::Open(std::size_t item) {
  if (HasPlacesToChoose(form_.report_.sites[item])) form_.ChoosePlaceOf(item);
}

void TPortForm::TSites::ChecksChanged() { form_.EnableButton(form_.Button5, form_.rows_.CheckedCount() > 0); }

// The place taken makes the site applicable there, checked; the port's own text of it is that place's.
void TPortForm::ChoosePlaceOf(std::size_t site) {
  TPlaceForm places(report_.sites[site]);
  const std::optional<std::size_t> taken = places.ShowModal();
  if (!taken || !TakePlace(report_.sites[site], *taken)) return;
  columns_[site] = SiteColumnsOf(report_.sites[site]);
  rows_.ItemChanged(site);
}

// Where some sites are left out, unchecked or neither applicable nor applied, whether the user wants the
// checked ones applied.
bool TPortForm::RestIsWanted() const {
  const std::size_t leftOut = report_.LeftOutCount();
  const std::size_t checked = rows_.CheckedCount();
  const std::size_t unchecked = report_.ApplicableCount() - checked;
  if (unchecked > 0) {
    std::string question = "有 " + std::to_string(unchecked) + " 处未勾选";
    if (leftOut > 0)
      question += "，" + std::to_string(leftOut) + " 处不会应用（" + LeftOutTextOf(report_) + "）";
    return Application().Ask(question + "，只应用勾选的 " + std::to_string(checked) + " 处吗？",
                             TApplication::TDefaultAnswer::Yes);
  }
  if (leftOut == 0) return true;
  return Application().Ask("有 " + std::to_string(leftOut) + " 处不会应用（" + LeftOutTextOf(report_) +
                               "），只应用其余 " + std::to_string(report_.ApplicableCount()) + " 处吗？",
                           TApplication::TDefaultAnswer::Yes);
}

// The chosen path goes in as if typed, the caret after it.
void TPortForm::Browse(HWND edit) {
  const std::optional<std::string> path = AskPortFileName(Handle(), FullPathOf(WindowTextOf(edit)));
  if (!path) return;
  SetWindowTextA(edit, path->c_str());
  SendMessageA(edit, EM_SETSEL, path->size(), static_cast<LPARAM>(path->size()));
}

LRESULT TPortForm::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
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

LRESULT TPortForm::OnCommand(WPARAM wParam) {
  if (HIWORD(wParam) != BN_CLICKED) return 0;
  switch (LOWORD(wParam)) {
    case IDOK:
      OnEnter();
      break;
    case PortControlId::kButton1:
      Button1Click();
      break;
    case PortControlId::kButton2:
      Button2Click();
      break;
    case PortControlId::kButton3:
      Button3Click();
      break;
    case PortControlId::kButton4:
      Button4Click();
      break;
    case PortControlId::kButton5:
      Button5Click();
      break;
    case PortControlId::kButton6:
      Button6Click();
      break;
    case PortControlId::kButton7:
      Button7Click();
      break;
    case PortControlId::kButton8:
      Button8Click();
      break;
    default:
      break;
  }
  return 0;
}

// Enter comes as IDOK, as the system's dialog handling sends it; in the list it opens the focused site.
void TPortForm::OnEnter() {
  if (GetFocus() != ListView1.Handle()) return;
  const std::vector<std::size_t> rows = ListView1.SelectedRows();
  if (rows.size() == 1) rows_.Open(rows.front());
}

LRESULT TPortForm::OnClose() {
  Button8Click();
  return 0;
}

void TPortForm::Button1Click() { Browse(Edit1); }

void TPortForm::Button2Click() { Browse(Edit2); }

void TPortForm::Button3Click() { Browse(Edit3); }

// A failed or cancelled search leaves the window and its last port as they were.
void TPortForm::Button4Click() {
  WithHashingStopped([this] {
    std::optional<TPortReport> report =
        PortFiles(porter_, FullPathOf(WindowTextOf(Edit1)), FullPathOf(WindowTextOf(Edit2)),
                  FullPathOf(WindowTextOf(Edit3)));
    if (!report) return;
    report_ = std::move(*report);
    SetWindowTextA(Handle(), CaptionOf(report_).c_str());
    ShowReport();
  });
}

// The files are those of the port shown, whatever the edits hold meanwhile. The new version becomes the
// target first, so that the backup is made of it; a failed backup stops the apply. A cancelled apply leaves
// the file as it was and the window as it is. The note counts sites, as the window does: a site may be
// written as several runs, all or none. After the apply the port runs again, so that the window shows what
// the file now holds; a cancelled port closes the window, whose text no longer holds.
void TPortForm::Button5Click() {
  if (rows_.CheckedCount() == 0 || !RestIsWanted()) return;
  WithHashingStopped([this] { ApplyAndPortAgain(); });
}

void TPortForm::ApplyAndPortAgain() {
  const std::string originalPath = report_.original.path;
  const std::string modifiedPath = report_.modified.path;
  const std::string newVersionPath = report_.newVersion.path;
  actions_.setTarget(newVersionPath);
  actions_.makeBackup();
  const std::size_t sites = rows_.CheckedCount();
  const TPatchPlan plan = PatchPlanOf(ChosenSitesOf(report_, rows_.Checked()));
  std::optional<TAppliedPatch> applied;
  RunComparisonTask(report_.newVersion.size > kWorkerThresholdBytes, "正在应用补丁…",
                    [&](TComparisonProgress& progress) { applied = applier_.Apply(plan, progress); });
  if (!applied) return;
  actions_.insertIntoNotes(PortedNoteLineFor(FileNameOf(originalPath), FileNameOf(modifiedPath),
                                             FileNameOf(newVersionPath), sites));

  EnableButton(Button5, false);
  std::optional<TPortReport> report = PortFiles(porter_, originalPath, modifiedPath, newVersionPath);
  if (!report) return EndModal();
  report_ = std::move(*report);
  ShowReport();
}

void TPortForm::Button6Click() { PutOnClipboard(Handle(), PatternsTextOf(report_)); }

// The patch holds the applicable sites only; a box says how many others were left out and why.
void TPortForm::Button7Click() {
  // Named as the comparison names its export: the file's name without its extension.
  const std::string& newVersionPath = report_.newVersion.path;
  std::string name = FileNameOf(newVersionPath);
  name.resize(name.size() - ExtensionOf(name, SystemCodePage()).size());
  const std::optional<std::string> path =
      AskFileNameToSave(Handle(), TSaveFileRequest{.filter = kX64dbgFilter,
                                                   .defaultExtension = "1337",
                                                   .folder = FolderPartOf(newVersionPath, SystemCodePage()),
                                                   .fileName = name + ".1337"});
  if (!path) return;
  ExportPortedX64dbgPatch(fileSystem_, report_, *path, SystemCodePage());
  const std::size_t leftOut = report_.LeftOutCount();
  if (leftOut > 0) {
    TMessageDialog::Show(Application().Handle(), Application().Title(),
                         "有 " + std::to_string(leftOut) + " 处不能移植（" + LeftOutTextOf(report_) +
                             "），x64dbg 补丁不包含它们。");
  }
}

void TPortForm::Button8Click() { EndModal(); }

std::optional<std::string> AskPortFileName(HWND owner, const std::string& nearPath) {
  return AskFileNameToOpen(
      owner, TOpenFileRequest{.filter = kPortFileFilter, .folder = FolderPartOf(nearPath, SystemCodePage())});
}

void PortAttempt(TPorter& porter, TPatchApplier& applier, IFileSystem& fileSystem,
                 const std::string& originalPath, const std::string& modifiedPath,
                 const std::string& newVersionPath, TPortForm::TMainWindowActions actions) {
  std::optional<TPortReport> report = PortFiles(porter, originalPath, modifiedPath, newVersionPath);
  if (!report) return;
  TPortForm form(porter, applier, fileSystem, std::move(*report), std::move(actions));
  form.ShowModal();
}
