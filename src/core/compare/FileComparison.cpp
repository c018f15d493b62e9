#include "core/compare/FileComparison.h"

#include <algorithm>

#include "core/BlockReader.h"
#include "core/Errors.h"
#include "core/ReplacingFile.h"
#include "core/TextRules.h"
#include "core/code/CodeLine.h"
#include "core/compare/ChangeFinder.h"
#include "core/compare/ChangeLine.h"
#include "core/compare/FileReader.h"
#include "core/compare/PatchFormats.h"
#include "core/pe/PeLocator.h"

namespace {

// One reading of both files from start to end, the changes going to a sink. The PE layout comes from the
// files' first bytes, read when they are opened.
class TComparisonPass {
 public:
  TComparisonPass(IFileSystem& fileSystem, const std::string& olderPath, const std::string& newerPath,
                  std::size_t blockBytes, TComparisonProgress& progress)
      : older_(fileSystem, olderPath, blockBytes, kPeHeadBytes),
        newer_(fileSystem, newerPath, blockBytes, kPeHeadBytes),
        olderBytes_(fileSystem, olderPath),
        newerBytes_(fileSystem, newerPath),
        progress_(progress) {
    progress_.bytesDone = 0;
    progress_.bytesTotal = older_.Size() + newer_.Size();
    ReadLayout();
  }

  // The newer file's image, null when the files are compared as plain bytes.
  const TPeLocator* Locator() const noexcept { return locator_ ? &*locator_ : nullptr; }
  // What reads the changes in code, null when there is no image or its machine is not decoded.
  TCodeLineMaker* CodeLines() noexcept { return codeLines_ ? &*codeLines_ : nullptr; }
  const std::vector<std::string>& Remarks() const noexcept { return remarks_; }
  uint64_t LargerSize() const noexcept { return std::max(older_.Size(), newer_.Size()); }

  // False when cancelled.
  bool Run(IChangeSink& sink) {
    TChangeFinder finder(sink);
    std::string_view older = Next(older_);
    std::string_view newer = Next(newer_);
    while (!older.empty() || !newer.empty()) {
      if (progress_.cancelled.load(std::memory_order_relaxed)) return false;
      if (!older.empty() && !newer.empty()) {
        const std::size_t count = std::min(older.size(), newer.size());
        finder.Compare(Bytes(older), Bytes(newer), count);
        older.remove_prefix(count);
        newer.remove_prefix(count);
      } else if (!older.empty()) {
        finder.OnlyOne(Bytes(older), older.size(), TChangeKind::CutOff);
        older = {};
      } else {
        finder.OnlyOne(Bytes(newer), newer.size(), TChangeKind::Added);
        newer = {};
      }
      if (older.empty()) older = Next(older_);
      if (newer.empty()) newer = Next(newer_);
    }
    finder.Finish();
    return true;
  }

  uint64_t OlderBytesRead() const noexcept { return older_.BytesDelivered(); }
  uint64_t NewerBytesRead() const noexcept { return newer_.BytesDelivered(); }

 private:
  static const uint8_t* Bytes(std::string_view piece) noexcept {
    return reinterpret_cast<const uint8_t*>(piece.data());
  }

  std::string_view Next(TBlockReader& reader) {
    const std::string_view piece = reader.Next();
    progress_.bytesDone.fetch_add(piece.size(), std::memory_order_relaxed);
    return piece;
  }

  // Both must be PE images of one machine; a file that starts as an executable and is not read as one gets
  // one remark saying why. The newer file's sections place the changes.
  void ReadLayout() {
    const bool olderExecutable = TPeLocator::LooksExecutable(older_.Head());
    const bool newerExecutable = TPeLocator::LooksExecutable(newer_.Head());
    if (!olderExecutable && !newerExecutable) return;
    std::string whyNot;
    const std::optional<TPeLocator> older = TPeLocator::Read(older_.Head(), older_.Size(), whyNot);
    if (!older) {
      remarks_.push_back("旧文件不能按 PE 文件读取（" + whyNot + "），按字节比较。");
      return;
    }
    std::optional<TPeLocator> newer = TPeLocator::Read(newer_.Head(), newer_.Size(), whyNot);
    if (!newer) {
      remarks_.push_back("新文件不能按 PE 文件读取（" + whyNot + "），按字节比较。");
      return;
    }
    if (older->Machine() != newer->Machine()) {
      remarks_.push_back("两个文件的机器类型不同，按字节比较。");
      return;
    }
    if (older->SectionTable() != newer->SectionTable()) {
      remarks_.push_back("两个文件的节表不同，按新文件的节表定位。");
    }
    locator_ = std::move(newer);
    codeLines_.emplace(*locator_, olderBytes_, newerBytes_);
    if (!codeLines_->DecodesMachine()) codeLines_.reset();
  }

  TBlockReader older_;
  TBlockReader newer_;
  // The bytes around a change in code, which the blocks have passed by the time it is found.
  TFileByteSource olderBytes_;
  TFileByteSource newerBytes_;
  TComparisonProgress& progress_;
  std::optional<TPeLocator> locator_;
  std::optional<TCodeLineMaker> codeLines_;
  std::vector<std::string> remarks_;
};

// A change's line and, for bytes both files have in code, its code line after CR LF.
void AppendChangeText(std::string& text, const TChange& change, const TPeLocator* locator,
                      TCodeLineMaker* codeLines) {
  AppendChangeLine(text, change, locator);
  if (!codeLines || change.kind != TChangeKind::Changed) return;
  if (const std::optional<std::string> codeLine = codeLines->LineFor(change.offset, change.length)) {
    text += "\r\n";
    text += *codeLine;
  }
}

class TReportSink : public IChangeSink {
 public:
  TReportSink(TComparisonReport& report, TChangeRowIndex& rows, const TPeLocator* locator,
              TCodeLineMaker* codeLines)
      : report_(report), rows_(rows), locator_(locator), codeLines_(codeLines) {}

  void ChangeFound(const TChange& change) override {
    rows_.Note(change);
    ++report_.changeCount;
    report_.changedBytes += change.length;
    if (report_.listedLines.size() < kListedChangesAtMost) {
      std::string text;
      AppendChangeText(text, change, locator_, codeLines_);
      report_.listedLines.push_back(std::move(text));
    }
  }

 private:
  TComparisonReport& report_;
  TChangeRowIndex& rows_;
  const TPeLocator* locator_;
  TCodeLineMaker* codeLines_;
};

class TLineSink : public IChangeSink {
 public:
  TLineSink(const std::function<void(std::string_view)>& line, const TPeLocator* locator,
            TCodeLineMaker* codeLines)
      : line_(line), locator_(locator), codeLines_(codeLines) {}

  void ChangeFound(const TChange& change) override {
    text_.clear();
    AppendChangeText(text_, change, locator_, codeLines_);
    line_(text_);
  }

 private:
  const std::function<void(std::string_view)>& line_;
  const TPeLocator* locator_;
  TCodeLineMaker* codeLines_;
  std::string text_;
};

}  // namespace

// The path on a line of its own, so that a long one leaves the hash in sight. A code page 936 character is
// as wide as its bytes in a fixed-pitch font, so as many blanks as the label has bytes start the next line
// under the path.
std::string FileLinesOf(std::string_view label, const TComparedFile& file) {
  return std::string(label) + file.path + "\r\n" + std::string(label.size(), ' ') +
         std::to_string(file.size) + " 字节，SHA-256 " +
         (file.sha256 ? HexOf(*file.sha256) : std::string("计算中…"));
}

std::string SummaryTextOf(const TComparisonReport& report) {
  std::string text =
      FileLinesOf("旧文件：", report.older) + "\r\n" + FileLinesOf("新文件：", report.newer) + "\r\n";
  if (report.Identical()) {
    text += "相同";
  } else {
    text +=
        std::to_string(report.changeCount) + " 处改动，共 " + std::to_string(report.changedBytes) + " 字节";
  }
  for (const std::string& remark : report.remarks) text += "\r\n" + remark;
  return text;
}

std::optional<TComparisonReport> TFileComparer::Compare(const std::string& olderPath,
                                                        const std::string& newerPath,
                                                        TComparisonProgress& progress) {
  TComparisonPass pass(fileSystem_, olderPath, newerPath, blockBytes_, progress);
  TComparisonReport report;
  report.remarks = pass.Remarks();
  auto rows = std::make_shared<TChangeRowIndex>(rowMarks_);
  TReportSink sink(report, *rows, pass.Locator(), pass.CodeLines());
  if (!pass.Run(sink)) return std::nullopt;
  rows->TakeLayout(pass.Locator(), pass.CodeLines() != nullptr);
  report.rowIndex = std::move(rows);
  report.older = {olderPath, pass.OlderBytesRead(), std::nullopt};
  report.newer = {newerPath, pass.NewerBytesRead(), std::nullopt};
  return report;
}

bool TFileComparer::HashFiles(TComparisonReport& report, TComparisonProgress& progress) {
  TComparedFile* const files[] = {&report.older, &report.newer};
  return HashSideBySide(fileSystem_, waits_, files, blockBytes_, "compared", progress);
}

bool TFileComparer::WriteChangeLines(const std::string& olderPath, const std::string& newerPath,
                                     const std::function<void(std::string_view line)>& line,
                                     TComparisonProgress& progress) {
  TComparisonPass pass(fileSystem_, olderPath, newerPath, blockBytes_, progress);
  TLineSink sink(line, pass.Locator(), pass.CodeLines());
  return pass.Run(sink);
}

std::optional<uint64_t> TFileComparer::ExportX64dbgPatch(const std::string& olderPath,
                                                         const std::string& newerPath,
                                                         const std::string& outPath,
                                                         TComparisonProgress& progress) {
  TComparisonPass pass(fileSystem_, olderPath, newerPath, blockBytes_, progress);
  TReplacingFile out(fileSystem_, outPath);
  TX64dbgPatchWriter writer(out, pass.Locator(), X64dbgModuleNameOf(newerPath, codePage_));
  if (!pass.Run(writer)) return std::nullopt;
  out.Commit();
  return writer.LeftOut();
}

std::optional<uint64_t> TFileComparer::ExportIdaDif(const std::string& olderPath,
                                                    const std::string& newerPath, const std::string& outPath,
                                                    TComparisonProgress& progress) {
  TComparisonPass pass(fileSystem_, olderPath, newerPath, blockBytes_, progress);
  TReplacingFile out(fileSystem_, outPath);
  TIdaDifWriter writer(out, FileNamePartOf(newerPath, codePage_), pass.LargerSize());
  if (!pass.Run(writer)) return std::nullopt;
  out.Commit();
  return writer.LeftOut();
}
