/*
 * Turns a patch plan that is already worked out into text: a line or a set of column texts for a
 * run, a summary of the plan, and the note for an apply. RunLineOf and RunColumnsOf both take the
 * bytes to show from ChangeOf, so the two forms agree. PlanTextOf formats no run itself; it prints
 * the line and codeLine stored in each run, so both must be filled before it is called.
 */
#include "core/patch/PatchPlan.h"

#include <algorithm>

#include "core/Chosen.h"
#include "core/compare/ChangeLine.h"

namespace {

// Indexed by the value of TRunStatus, so the order here must follow the enumerators.
const char* const kStatusTexts[] = {"可应用", "已应用", "原值不符", "文件中没有此地址"};

const char* StatusTextOf(TRunStatus status) noexcept { return kStatusTexts[static_cast<int>(status)]; }

// The length is the whole run's, but only the first ShownCount() bytes of each side are copied.
// The count applies to both sides, so `newer` must hold at least as many bytes as are shown of
// `older`.
TChange ChangeOf(const TPatchRun& run) {
  TChange change;
  change.offset = run.fileOffset;
  change.length = run.older.size();
  std::copy_n(run.older.begin(), change.ShownCount(), change.older.begin());
  std::copy_n(run.newer.begin(), change.ShownCount(), change.newer.begin());
  return change;
}

// Overlapping runs are counted apart from the statuses, since such a run has a status too: the
// four status counts alone add up to the number of runs.
void AppendCounts(std::string& text, const TPatchPlan& plan) {
  uint64_t bytes = 0;
  std::size_t overlapping = 0;
  for (const TPatchRun& run : plan.runs) {
    bytes += run.older.size();
    if (run.overlapsRelocation) ++overlapping;
  }
  text += "共 " + std::to_string(plan.runs.size()) + " 处，" + std::to_string(bytes) + " 字节：";
  // Must cover each TRunStatus value; a new status needs this bound and kStatusTexts extended
  // together.
  for (int i = 0; i < 4; ++i) {
    if (i > 0) text += "，";
    text +=
        std::string(kStatusTexts[i]) + " " + std::to_string(plan.CountOf(static_cast<TRunStatus>(i))) + " 处";
  }
  if (overlapping > 0) text += "；其中 " + std::to_string(overlapping) + " 处与重定位项重叠";
}

}  // namespace

std::size_t TPatchPlan::CountOf(TRunStatus status) const noexcept {
  return static_cast<std::size_t>(
      std::count_if(runs.begin(), runs.end(), [&](const TPatchRun& run) { return run.status == status; }));
}

std::string RunLineOf(const TPatchRun& run, TPatchFormat format, const TPeLocator* image) {
  std::string line;
  const TChange change = ChangeOf(run);
  if (run.status != TRunStatus::NoSuchAddress) {
    AppendChangeLine(line, change, image);
  } else {
    line += format == TPatchFormat::X64dbg ? "  RVA 0x" : "  文件偏移 0x";
    AppendHex(line, run.address, 8);
    line += ":  ";
    AppendChangedBytes(line, change);
  }
  line += "  ";
  line += StatusTextOf(run.status);
  if (run.status == TRunStatus::Mismatch) {
    line += "（文件中为 ";
    AppendShownBytes(line, run.found.data(), run.found.size());
    line += "）";
  }
  if (run.overlapsRelocation) line += "（与重定位项重叠）";
  return line;
}

std::array<std::string, kRunColumnCount> RunColumnsOf(const TPatchRun& run, TPatchFormat format,
                                                      const TPeLocator* image) {
  const auto column = [](TRunColumn which) { return static_cast<std::size_t>(which); };
  std::array<std::string, kRunColumnCount> columns;
  std::string& status = columns[column(TRunColumn::Status)];
  status = StatusTextOf(run.status);
  if (run.overlapsRelocation) status += "（与重定位项重叠）";
  const TChange change = ChangeOf(run);
  const bool placed = run.status != TRunStatus::NoSuchAddress;
  // A DIF address is itself a file offset, so it belongs in the offset column even when it lies
  // past the end of the file. Only an x64dbg address without file bytes goes to the RVA column.
  if (placed || format != TPatchFormat::X64dbg) {
    std::string& offset = columns[column(TRunColumn::Offset)];
    offset = "0x";
    AppendHex(offset, placed ? run.fileOffset : run.address, 8);
  } else {
    std::string& rva = columns[column(TRunColumn::Rva)];
    rva = "0x";
    AppendHex(rva, run.address, 8);
  }
  // Without an image a placed run shows its offset alone. Bytes that lie in the file but are not
  // loaded get a region name and no RVA or VA.
  if (placed && image) {
    const TPeLocation location = image->Locate(run.fileOffset);
    AppendRegionName(columns[column(TRunColumn::Region)], location);
    if (location.hasRva) {
      std::string& rva = columns[column(TRunColumn::Rva)];
      rva = "0x";
      AppendHex(rva, location.rva, 8);
      std::string& va = columns[column(TRunColumn::Va)];
      va = "0x";
      AppendHex(va, location.va, image->IsPe32Plus() ? 16 : 8);
    }
  }
  AppendShownBytes(columns[column(TRunColumn::Older)], change.older.data(), change.length);
  std::string& newer = columns[column(TRunColumn::Newer)];
  AppendShownBytes(newer, change.newer.data(), change.length);
  // The cells hold only the shown bytes, so the full length is told once, in the newer column.
  if (change.length > kShownBytesAtMost) newer += " (共 " + std::to_string(change.length) + " 字节)";
  if (run.status == TRunStatus::Mismatch) {
    AppendShownBytes(columns[column(TRunColumn::Found)], run.found.data(), run.found.size());
  }
  if (run.codeLine) {
    // A code line of nothing but blanks leaves the column empty; substr would throw on npos.
    const std::size_t text = run.codeLine->find_first_not_of(' ');
    if (text != std::string::npos) columns[column(TRunColumn::Code)] = run.codeLine->substr(text);
  }
  return columns;
}

// Only the runs are narrowed. The target, the flags and the remarks stay those of the full plan,
// while counts taken from the result cover the chosen runs alone.
TPatchPlan ChosenRunsOf(const TPatchPlan& plan, const std::vector<bool>& chosen) {
  TPatchPlan chosenPlan = plan;
  chosenPlan.runs = ChosenOf(plan.runs, chosen);
  return chosenPlan;
}

std::string PlanTextOf(const TPatchPlan& plan) {
  std::string text = FileLinesOf("目标文件：", plan.target) + "\r\n补丁文件：" + plan.patchPath + "\r\n";
  AppendCounts(text, plan);
  if (plan.signedImage) text += "\r\n此文件带有数字签名，修改后签名将失效";
  if (plan.checkSumToRecompute) text += "\r\nPE 头中的校验和不为 0，应用时将重新计算";
  for (const std::string& remark : plan.remarks) text += "\r\n" + remark;
  if (!plan.runs.empty()) text += "\r\n";
  for (const TPatchRun& run : plan.runs) {
    text += "\r\n" + run.line;
    if (run.codeLine) text += "\r\n" + *run.codeLine;
  }
  return text;
}

std::string AppliedNoteLineFor(const std::string& patchFileName, std::size_t runs, uint64_t bytes) {
  return "已应用补丁 " + patchFileName + "：" + std::to_string(runs) + " 处，" + std::to_string(bytes) +
         " 字节\r\n";
}
