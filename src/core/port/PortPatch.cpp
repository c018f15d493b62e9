// What a port puts onto the new version: the plan for the apply engine, and the same bytes as an x64dbg
// patch file.
#include <functional>

#include "core/ByteSource.h"
#include "core/ReplacingFile.h"
#include "core/TextRules.h"
#include "core/compare/PatchFormats.h"
#include "core/port/Porter.h"

namespace {

// Each run of bytes that applying changes: the site's written bytes where they differ from the new
// version's own.
void ForEachRun(const TPortReport& report,
                const std::function<void(const TPortedSite& site, std::size_t from, std::size_t to)>& run) {
  // Bounds passed to `run` are indexes into the site's bytes, with `to` exclusive: found 74 05 90
  // and written EB 05 91 give the runs [0, 1) and [2, 3).
  for (const TPortedSite& site : report.sites) {
    if (!site.Applicable()) continue;
    for (std::size_t i = 0; i < site.written.size();) {
      // `found` is indexed by the length of `written`, so both must be equally long; PlaceOnce
      // ensures it by starting `written` as a copy of `found`.
      if (site.written[i] == site.found[i]) {
        ++i;
        continue;
      }
      std::size_t end = i;
      while (end < site.written.size() && site.written[end] != site.found[end]) ++end;
      run(site, i, end);
      i = end;
    }
  }
}

}  // namespace

TPatchPlan PatchPlanOf(const TPortReport& report) {
  TPatchPlan plan;
  plan.target = report.newVersion;
  // The x64dbg form addresses bytes by RVA, which a new version that is not a PE image does not
  // have.
  plan.format = report.newIsPe ? TPatchFormat::X64dbg : TPatchFormat::IdaDif;
  plan.signedImage = report.newSigned;
  plan.checkSumToRecompute = report.newCheckSumToRecompute;
  ForEachRun(report, [&](const TPortedSite& site, std::size_t from, std::size_t to) {
    TPatchRun run;
    run.fileOffset = site.candidates.front() + from;
    // Without an RVA the file offset stands in as the address. `from` is added in both cases
    // because a run may begin inside its site.
    run.address = site.newRva ? *site.newRva + from : run.fileOffset;
    const auto begin = static_cast<std::ptrdiff_t>(from);
    const auto end = static_cast<std::ptrdiff_t>(to);
    run.older.assign(site.found.begin() + begin, site.found.begin() + end);
    run.newer.assign(site.written.begin() + begin, site.written.begin() + end);
    // The port read these bytes from the new version itself, so what is expected and what was
    // found start out equal and the run is marked applicable without reading the file again.
    run.found = run.older;
    run.status = TRunStatus::Applicable;
    run.line = site.line;
    plan.runs.push_back(std::move(run));
  });
  return plan;
}

uint64_t ExportPortedX64dbgPatch(IFileSystem& fileSystem, const TPortReport& report,
                                 const std::string& outPath, TCodePage codePage) {
  // Both refusals come before the output is opened, so a report that cannot be exported does not
  // touch outPath.
  if (!report.newIsPe) throw EPortRefused("新版本不是 PE 文件，x64dbg 补丁按 RVA 定位，不能导出");
  if (report.ApplicableCount() == 0) throw EPortRefused("没有找到可以移植的补丁，没有可导出的内容");
  TFileByteSource newVersion(fileSystem, report.newVersion.path);
  std::string head(kPeHeadBytes, '\0');
  // Cut to the bytes really read; otherwise a file shorter than kPeHeadBytes would be parsed with
  // trailing zeros as if they were its own.
  head.resize(newVersion.BytesAt(0, reinterpret_cast<uint8_t*>(head.data()), head.size()));
  std::string whyNot;
  const std::optional<TPeLocator> image = TPeLocator::Read(head, report.newVersion.size, whyNot);
  if (!image) throw EPortRefused("新版本不能按 PE 文件读取（" + whyNot + "），不能导出");

  TReplacingFile out(fileSystem, outPath);
  // The writer is given a pointer into `image`, which therefore has to outlive it.
  TX64dbgPatchWriter writer(out, &*image, X64dbgModuleNameOf(report.newVersion.path, codePage));
  uint64_t bytes = 0;
  ForEachRun(report, [&](const TPortedSite& site, std::size_t from, std::size_t to) {
    // The file offset is that of the new version, where the site's single candidate lies, not the
    // original's.
    writer.ChangedBytes(site.candidates.front() + from, site.found.data() + from, site.written.data() + from,
                        to - from);
    bytes += to - from;
  });
  // Committed only after the last run is written, so an exception on the way skips this step. The
  // returned count covers changed bytes alone, not equal bytes between runs.
  out.Commit();
  return bytes;
}
