/*
 * Plans a patch file against a target, lets the user choose among the planned runs in a modal
 * window, and writes the chosen ones. Control enters at ApplyPatchFile, which reads the patch,
 * settles the module and plans before any window exists; an empty plan or no module ends it
 * quietly. The window shares one plan between its summary text, its list and its buttons, with the
 * list reading it through TRuns and reporting check changes back to the apply button. After a
 * successful apply the plan is replaced and shown again, so the list must be reset each time the
 * plan changes.
 */
#include "app/ApplyForm.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "app/ControlIds.h"
#include "app/ProgressForm.h"
#include "core/TextRules.h"
#include "core/compare/FileComparison.h"
#include "win32/Application.h"
#include "win32/Clipboard.h"
#include "win32/MessageDialog.h"
#include "win32/SystemCodePage.h"
#include "win32/Win32FileSystem.h"

namespace {

// Bounds the height of the message box; a longer list is cut here and followed by the total count.
constexpr std::size_t kListedModulesAtMost = 20;

// The order must match the columns of a TPatchRun, because ColumnOf uses the list's column number
// as the index into them.
const char* const kColumns[] = {"状态", "文件偏移", "节", "RVA", "VA", "原值", "新值", "文件中", "指令"};
std::string FileNameOf(const std::string& path) { return FileNamePartOf(path, SystemCodePage()); }

bool IsLarge(const std::string& targetPath) {
  // A target whose size cannot be read is planned here, where the plan's error names the cause.
  return FileSizeOf(targetPath).value_or(0) > kWorkerThresholdBytes;
}

// The task fills the local plan by reference. The result stays empty when the planning was
// cancelled, and callers must test for that before using it.
std::optional<TPatchPlan> PlanPatch(TPatchApplier& applier, const TPatchFile& patch,
                                    const TPatchModule& module, const std::string& targetPath) {
  std::optional<TPatchPlan> plan;
  RunComparisonTask(IsLarge(targetPath), "正在检查补丁…", [&](TComparisonProgress& progress) {
    plan = applier.Plan(patch, module, targetPath, progress);
  });
  return plan;
}

// The patch's runs for the target: DIF's one module, or the x64dbg module named as the target's file. Where
// the file names only another module the user may take it; where it names several, a box lists them.
const TPatchModule* ModuleForTarget(const TPatchFile& patch, const std::string& targetPath) {
  // A result that is not null points into patch.modules, so the patch must outlive it. Null tells
  // the caller to stop without a further message.
  if (patch.modules.empty()) return nullptr;
  if (patch.format == TPatchFormat::IdaDif) return &patch.modules.front();
  const std::string target = FileNameOf(targetPath);
  if (const TPatchModule* named = patch.ModuleNamed(target, SystemCodePage())) return named;

  const std::string patchName = FileNameOf(patch.path);
  // A single module under another name may just be a renamed target, so the user can accept it;
  // the default answer is No, as the bytes may belong to a different file.
  if (patch.modules.size() == 1) {
    const std::string& other = patch.modules.front().name;
    const bool wanted = Application().Ask("补丁文件 " + patchName + " 是 " + other + " 的补丁，不是 " +
                                              target + " 的。\r\n仍然把它应用到 " + target + " 吗？",
                                          TApplication::TDefaultAnswer::No);
    return wanted ? &patch.modules.front() : nullptr;
  }
  std::string text = "补丁文件 " + patchName + " 中没有 " + target + " 的补丁，它修改的是这些模块：";
  for (std::size_t i = 0; i < patch.modules.size() && i < kListedModulesAtMost; ++i) {
    text += "\r\n" + patch.modules[i].name;
  }
  if (patch.modules.size() > kListedModulesAtMost) {
    text += "\r\n（共 " + std::to_string(patch.modules.size()) + " 个模块）";
  }
  TMessageDialog::Show(Application().Handle(), Application().Title(), text);
  return nullptr;
}

// The plan's text up to its runs, which the list shows.
std::string SummaryTextOf(const TPatchPlan& plan) {
  std::string text = PlanTextOf(plan);
  // Cuts at the first blank line, which the plan's text has to contain whenever there are runs: a
  // failed find would hand npos to resize, which throws.
  if (!plan.runs.empty()) text.resize(text.find("\r\n\r\n"));
  return text;
}

}  // namespace

// Keeps references to the applier, the patch and the module, so all three must live until the
// window has closed; the plan and the two callbacks are owned.
TApplyForm::TApplyForm(TPatchApplier& applier, const TPatchFile& patch, const TPatchModule& module,
                       TPatchPlan plan, TBackup makeBackup, TNotesInsertion insertIntoNotes) noexcept
    : applier_(applier),
      patch_(patch),
      module_(module),
      plan_(std::move(plan)),
      makeBackup_(std::move(makeBackup)),
      insertIntoNotes_(std::move(insertIntoNotes)) {}

void TApplyForm::ShowModal() {
  Create();
  RunModal();
}

void TApplyForm::Create() {
  const std::string caption =
      "应用补丁 " + FileNameOf(plan_.patchPath) + " → " + FileNameOf(plan_.target.path);
  const TButtonEntry buttons[] = {
      {&Button1, ApplyControlId::kButton1, "应用(&A)", 76},
      {&Button2, ApplyControlId::kButton2, "复制(&C)", 76},
      {&Button3, ApplyControlId::kButton3, "关闭", 76},
  };
  const TListEntry list{ApplyControlId::kListView1, kColumns, rows_, true};
  CreateListWindow("TApplyForm", caption, ApplyControlId::kMemo1, buttons, 0, &list);
  // Comes after CreateListWindow, since it fills the controls made there.
  ShowPlan();
}

// Every applicable run checked, in the patch file's order.
void TApplyForm::ShowPlan() {
  ShowText(SummaryTextOf(plan_));
  // Reads the runs from plan_, so a new plan must be in place first. It also ends in
  // ChecksChanged, which sets the state of the apply button.
  rows_.Reset();
}

// The reference points into plan_ and holds only until that plan is replaced.
const std::string& TApplyForm::TRuns::ColumnOf(std::size_t item, int column) const {
  return form_.plan_.runs[item].columns[static_cast<std::size_t>(column)];
}

// Any status other than AlreadyApplied and Applicable counts as refused and gets no box. An
// overlap with a relocation does not block a run; it only changes its mark.
TItemKind TApplyForm::TRuns::KindOf(std::size_t item) const {
  const TPatchRun& run = form_.plan_.runs[item];
  if (run.status == TRunStatus::AlreadyApplied) return TItemKind::Applied;
  if (run.status != TRunStatus::Applicable) return TItemKind::Refused;
  return run.overlapsRelocation ? TItemKind::ApplicableWithRemark : TItemKind::Applicable;
}

void TApplyForm::TRuns::AppendLinesOf(std::size_t item, std::string& text) const {
  const TPatchRun& run = form_.plan_.runs[item];
  text += run.line + "\r\n";
  if (run.codeLine) text += *run.codeLine + "\r\n";
}

// TCheckedRows calls this after each change of the checks, including a reset, so it is also what
// turns the button on again after an apply.
void TApplyForm::TRuns::ChecksChanged() { form_.EnableButton(form_.Button1, form_.rows_.CheckedCount() > 0); }

// Uses the size recorded in the plan, with the same limit that IsLarge applies to the file on
// disk.
bool TApplyForm::WorksOnWorker() const noexcept { return plan_.target.size > kWorkerThresholdBytes; }

// Runs already applied are not counted as left out. With 10 runs, 6 applicable, 1 applied and 4
// checked, blocked is 3 and the question names 2 unchecked, 3 blocked and 4 to apply.
bool TApplyForm::RestIsWanted() const {
  const std::size_t applicable = plan_.CountOf(TRunStatus::Applicable);
  const std::size_t blocked = plan_.runs.size() - applicable - plan_.CountOf(TRunStatus::AlreadyApplied);
  const std::size_t checked = rows_.CheckedCount();
  // Only applicable runs can be checked, so checked is at most applicable and the subtraction
  // below cannot wrap.
  if (checked < applicable) {
    std::string question = "有 " + std::to_string(applicable - checked) + " 处未勾选";
    if (blocked > 0) {
      question += "，" + std::to_string(blocked) + " 处不能应用（原值不符或文件中没有此地址）";
    }
    return Application().Ask(question + "，只应用勾选的 " + std::to_string(checked) + " 处吗？",
                             TApplication::TDefaultAnswer::Yes);
  }
  // Here every applicable run is checked; with none blocked either, there is nothing to ask.
  if (blocked == 0) return true;
  return Application().Ask("有 " + std::to_string(blocked) +
                               " 处不能应用（原值不符或文件中没有此地址），只应用其余 " +
                               std::to_string(applicable) + " 处吗？",
                           TApplication::TDefaultAnswer::Yes);
}

LRESULT TApplyForm::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      return OnCommand(wParam);
    case WM_CLOSE:
      // Handled here and not passed on, because the default handling of WM_CLOSE would destroy the
      // window instead of ending the modal loop through EndModal.
      return OnClose();
    default:
      return TListWindow::HandleMessage(message, wParam, lParam);
  }
}

LRESULT TApplyForm::OnCommand(WPARAM wParam) {
  if (HIWORD(wParam) != BN_CLICKED) return 0;
  switch (LOWORD(wParam)) {
    case ApplyControlId::kButton1:
      Button1Click();
      break;
    case ApplyControlId::kButton2:
      Button2Click();
      break;
    case ApplyControlId::kButton3:
      Button3Click();
      break;
    default:
      break;
  }
  return 0;
}

LRESULT TApplyForm::OnClose() {
  Button3Click();
  return 0;
}

// The backup comes first and a failed one stops the apply. A cancelled apply leaves the target as it was
// and the window as it is. After the apply the target is planned again, so that the window shows what the
// file now holds; the apply button stays off until that plan says there is more to apply, and a cancelled
// plan closes the window, whose text no longer holds.
void TApplyForm::Button1Click() {
  // The empty selection is tested first, so no question about applying 0 runs appears.
  if (rows_.CheckedCount() == 0 || !RestIsWanted()) return;
  makeBackup_();
  // The choice goes into a plan of its own, and plan_ keeps all runs in case the apply is
  // cancelled and the window stays.
  const TPatchPlan chosen = ChosenRunsOf(plan_, rows_.Checked());
  std::optional<TAppliedPatch> applied;
  RunComparisonTask(WorksOnWorker(), "正在应用补丁…",
                    [&](TComparisonProgress& progress) { applied = applier_.Apply(chosen, progress); });
  if (!applied) return;
  // Written before the target is planned again, so the note is kept even if that planning is
  // cancelled or throws.
  insertIntoNotes_(AppliedNoteLineFor(FileNameOf(plan_.patchPath), applied->runs, applied->bytes));

  EnableButton(Button1, false);
  // The path passed here lies inside plan_, so the new plan goes into a local and replaces plan_
  // only after PlanPatch has returned.
  std::optional<TPatchPlan> plan = PlanPatch(applier_, patch_, module_, plan_.target.path);
  if (!plan) return EndModal();
  plan_ = std::move(*plan);
  ShowPlan();
}

// Builds the text anew from the plan, runs included, because the memo holds only the part before
// them.
void TApplyForm::Button2Click() { PutOnClipboard(Handle(), PlanTextOf(plan_) + "\r\n"); }

void TApplyForm::Button3Click() { EndModal(); }

void ApplyPatchFile(TPatchApplier& applier, IFileSystem& fileSystem, const std::string& patchPath,
                    const std::string& targetPath, TApplyForm::TBackup makeBackup,
                    TApplyForm::TNotesInsertion insertIntoNotes) {
  // This local owns the module that ModuleForTarget returns and that the form refers to; it stays
  // alive because ShowModal returns only once the window is closed.
  const TPatchFile patch = ReadPatchFile(fileSystem, patchPath, SystemCodePage());
  const TPatchModule* module = ModuleForTarget(patch, targetPath);
  if (!module) return;
  std::optional<TPatchPlan> plan = PlanPatch(applier, patch, *module, targetPath);
  if (!plan) return;
  TApplyForm form(applier, patch, *module, std::move(*plan), std::move(makeBackup),
                  std::move(insertIntoNotes));
  form.ShowModal();
}
