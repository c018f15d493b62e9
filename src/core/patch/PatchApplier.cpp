#include "core/patch/PatchApplier.h"

#include <algorithm>
#include <array>

#include "core/ByteSource.h"
#include "core/Errors.h"
#include "core/FileErrorMessage.h"
#include "core/TextRules.h"
#include "core/code/CodeLine.h"
#include "core/compare/ChangeLine.h"
#include "core/compare/FileReader.h"
#include "core/patch/OverlayByteSource.h"
#include "core/pe/PeCheckSum.h"
#include "core/pe/PeLocator.h"
#include "core/pe/RelocationTable.h"

namespace {

// Only a crashed apply leaves a name taken: a failed one removes its copy.
constexpr int kTemporaryNamesTried = 1000;
constexpr std::size_t kCheckSumBytes = 4;

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

std::string HexOffset(uint64_t offset) {
  std::string text = "0x";
  AppendHex(text, offset, 8);
  return text;
}

// Beside the target, so that the final rename stays on one volume.
std::string TemporaryCopyOf(const std::string& targetPath, int number) {
  return targetPath + ".应用中_" + std::to_string(number) + ".tmp";
}

// A file read and written at any offset; every failure is raised with the file's name and the system's
// cause.
class TOpenedFile {
 public:
  enum class TAccess { Read, ReadWrite };

  TOpenedFile(IFileSystem& fileSystem, const std::string& path, TAccess access)
      : fileSystem_(fileSystem), path_(path), writable_(access == TAccess::ReadWrite) {
    TOpenResult opened = writable_ ? fileSystem_.OpenForAppending(path_) : fileSystem_.OpenForReading(path_);
    if (!opened.file) Fail(opened.error, writable_);
    file_ = std::move(opened.file);
  }

  uint64_t Size() {
    uint64_t size = 0;
    if (const uint32_t error = file_->SizeOf(size)) Fail(error, false);
    return size;
  }

  // As many of the `count` bytes at `offset` as the file has.
  std::vector<uint8_t> BytesAt(uint64_t offset, std::size_t count) {
    std::vector<uint8_t> bytes;
    Read(offset, count, bytes);
    return bytes;
  }
  // The same into `bytes`, whose memory is kept from one call to the next.
  void Read(uint64_t offset, std::size_t count, std::vector<uint8_t>& bytes) {
    bytes.resize(count);
    std::size_t got = 0;
    const uint32_t error = ReadFullyAt(*file_, offset, reinterpret_cast<char*>(bytes.data()), count, got);
    if (error) Fail(error, false);
    bytes.resize(got);
  }

  void Write(uint64_t offset, const std::vector<uint8_t>& bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (const uint32_t error = file_->WriteAt(offset, text)) Fail(error, true);
  }

  void Close() {
    const uint32_t error = file_->Close();
    file_.reset();
    if (error) Fail(error, true);
  }

 private:
  [[noreturn]] void Fail(uint32_t error, bool writing) const {
    const std::string what = (writing ? "Cannot write file " : "Cannot read file ") + Quoted(path_);
    throw EFileOperationError(FileErrorMessageOf(fileSystem_, what, error, {path_}), error);
  }

  IFileSystem& fileSystem_;
  std::string path_;
  bool writable_;
  std::unique_ptr<IOpenFile> file_;
};

// The file offset of a patched byte's address, if the target has a byte there.
std::optional<uint64_t> OffsetOf(uint64_t address, TPatchFormat format, const TPeLocator* image,
                                 uint64_t fileSize) {
  if (format == TPatchFormat::IdaDif)
    return address < fileSize ? std::optional<uint64_t>(address) : std::nullopt;
  if (address > UINT32_MAX) return std::nullopt;
  return image->OffsetOfRva(static_cast<uint32_t>(address));
}

// Runs of consecutive addresses whose offsets are consecutive too; bytes without an offset make runs of their
// own.
std::vector<TPatchRun> RunsOf(const TPatchModule& module, TPatchFormat format, const TPeLocator* image,
                              uint64_t fileSize) {
  std::vector<TPatchRun> runs;
  uint64_t lastAddress = 0;
  std::optional<uint64_t> lastOffset;
  for (const TPatchedByte& patched : module.bytes) {
    const std::optional<uint64_t> offset = OffsetOf(patched.address, format, image, fileSize);
    const bool extends = !runs.empty() && patched.address == lastAddress + 1 &&
                         offset.has_value() == lastOffset.has_value() &&
                         (!offset || *offset == *lastOffset + 1);
    if (!extends) {
      TPatchRun& run = runs.emplace_back();
      run.address = patched.address;
      run.fileOffset = offset.value_or(0);
      run.status = offset ? TRunStatus::Applicable : TRunStatus::NoSuchAddress;
    }
    runs.back().older.push_back(patched.oldValue);
    runs.back().newer.push_back(patched.newValue);
    lastAddress = patched.address;
    lastOffset = offset;
  }
  return runs;
}

// Two RVAs that one file byte holds (sections sharing file data) would be written twice with two values.
void RefuseRunsSharingBytes(const std::vector<TPatchRun>& runs) {
  std::vector<const TPatchRun*> placed;
  for (const TPatchRun& run : runs) {
    if (run.status != TRunStatus::NoSuchAddress) placed.push_back(&run);
  }
  std::sort(placed.begin(), placed.end(),
            [](const TPatchRun* a, const TPatchRun* b) { return a->fileOffset < b->fileOffset; });
  for (std::size_t i = 1; i < placed.size(); ++i) {
    const TPatchRun& before = *placed[i - 1];
    if (before.fileOffset + before.older.size() <= placed[i]->fileOffset) continue;
    throw EPatchFileError("补丁中 RVA " + HexOffset(before.address) + " 与 RVA " +
                          HexOffset(placed[i]->address) + " 处的字节在目标文件中位于同一位置（文件偏移 " +
                          HexOffset(placed[i]->fileOffset) + "）");
  }
}

// Whether any byte of the run is one the loader rewrites: by RVA for x64dbg, and for a DIF file by the RVA
// the image maps each piece of the run to.
bool OverlapsRelocation(const TPatchRun& run, TPatchFormat format, const TPeLocator* image,
                        const TRelocationTable& relocations) {
  if (format == TPatchFormat::X64dbg)
    return run.address <= UINT32_MAX &&
           relocations.Overlaps(static_cast<uint32_t>(run.address), run.older.size());
  if (!image || run.status == TRunStatus::NoSuchAddress) return false;
  const uint64_t end = run.fileOffset + run.older.size();
  for (uint64_t at = run.fileOffset; at < end;) {
    const TPeLocation location = image->Locate(at);
    const uint64_t pieceEnd = std::min(end, location.spanEnd);
    if (location.hasRva && relocations.Overlaps(location.rva, pieceEnd - at)) return true;
    at = pieceEnd;
  }
  return false;
}

TRunStatus StatusOf(const TPatchRun& run) {
  if (run.found == run.newer) return TRunStatus::AlreadyApplied;
  if (run.found == run.older) return TRunStatus::Applicable;
  return TRunStatus::Mismatch;
}

// Reads what the plan needs of the target: its headers, the bytes under each run, its relocations, and
// last, in one streaming pass, its SHA-256.
class TPlanMaker {
 public:
  TPlanMaker(IFileSystem& fileSystem, IThreadWaits& waits, const TCodePage& codePage,
             const std::string& targetPath, std::size_t blockBytes, TComparisonProgress& progress)
      : fileSystem_(fileSystem),
        codePage_(codePage),
        reader_(fileSystem, waits, targetPath, blockBytes, kPeHeadBytes, progress),
        targetBytes_(fileSystem, targetPath),
        progress_(progress) {
    progress_.bytesDone = 0;
    progress_.bytesTotal = reader_.Size();
  }

  std::optional<TPatchPlan> Make(const TPatchFile& patch, const TPatchModule& module) {
    TPatchPlan plan;
    plan.target = {reader_.Path(), reader_.Size(), std::nullopt};
    plan.patchPath = patch.path;
    plan.format = patch.format;
    ReadImage(plan);
    const TPeLocator* const image = image_ ? &*image_ : nullptr;
    plan.runs = RunsOf(module, plan.format, image, reader_.Size());
    RefuseRunsSharingBytes(plan.runs);
    TOpenedFile target(fileSystem_, reader_.Path(), TOpenedFile::TAccess::Read);
    const TRelocationTable relocations = image ? RelocationTableOf(*image, targetBytes_) : TRelocationTable();
    if (!relocations.Damage().empty())
      plan.remarks.push_back("基址重定位表已损坏（" + relocations.Damage() +
                             "），此处之后的重定位项未检查。");
    for (TPatchRun& run : plan.runs) {
      if (run.status != TRunStatus::NoSuchAddress) {
        run.found = target.BytesAt(run.fileOffset, run.older.size());
        run.status = StatusOf(run);
      }
      run.overlapsRelocation = OverlapsRelocation(run, plan.format, image, relocations);
      run.line = RunLineOf(run, plan.format, image);
      if (image && run.status != TRunStatus::NoSuchAddress) run.codeLine = CodeLineOf(run, *image);
      run.columns = RunColumnsOf(run, plan.format, image);
    }
    if (!HashTarget(plan.target)) return std::nullopt;
    return plan;
  }

 private:
  // x64dbg's RVAs need the target's sections; a DIF file's offsets are placed in them where it has them.
  void ReadImage(TPatchPlan& plan) {
    std::string whyNot;
    image_ = TPeLocator::Read(reader_.Head(), reader_.Size(), whyNot);
    if (!image_) {
      if (plan.format == TPatchFormat::X64dbg) {
        throw EPatchFileError("x64dbg 补丁按 RVA 定位，但目标文件 " +
                              FileNamePartOf(reader_.Path(), codePage_) + " 不能按 PE 文件读取（" + whyNot +
                              "）");
      }
      if (TPeLocator::LooksExecutable(reader_.Head()))
        plan.remarks.push_back("目标文件不能按 PE 文件读取（" + whyNot + "），只按文件偏移定位。");
      return;
    }
    plan.signedImage = image_->Directory(TPeDirectory::Certificate).has_value();
    plan.checkSumToRecompute = image_->CheckSum() != 0;
  }

  // The instructions around the run as the target reads with its old bytes and with its new ones.
  std::optional<std::string> CodeLineOf(const TPatchRun& run, const TPeLocator& image) {
    TOverlayByteSource older(targetBytes_, run.fileOffset, run.older);
    TOverlayByteSource newer(targetBytes_, run.fileOffset, run.newer);
    TCodeLineMaker maker(image, older, newer);
    if (!maker.DecodesMachine()) return std::nullopt;
    return maker.LineFor(run.fileOffset, run.older.size());
  }

  bool HashTarget(TComparedFile& target) {
    if (!reader_.ReadToEnd()) return false;
    target.sha256 = reader_.File(target.size, "read").sha256;
    return true;
  }

  IFileSystem& fileSystem_;
  const TCodePage& codePage_;
  THashingReader reader_;
  TFileByteSource targetBytes_;
  TComparisonProgress& progress_;
  std::optional<TPeLocator> image_;
};

// Writes the applicable runs into a copy beside the target, moves it onto the target and reads them back.
class TPatchWriting {
 public:
  TPatchWriting(IFileSystem& fileSystem, const TPatchPlan& plan, std::size_t blockBytes,
                TComparisonProgress& progress)
      : fileSystem_(fileSystem), plan_(plan), blockBytes_(blockBytes), progress_(progress) {
    for (const TPatchRun& run : plan_.runs) {
      if (run.status != TRunStatus::Applicable) continue;
      runs_.push_back(&run);
      applied_.bytes += run.newer.size();
    }
    applied_.runs = runs_.size();
  }

  std::optional<TAppliedPatch> Run() {
    if (runs_.empty()) return applied_;
    progress_.bytesDone = 0;
    progress_.bytesTotal = plan_.target.size * (plan_.checkSumToRecompute ? 2 : 1) + 2 * applied_.bytes;
    MakeCopy();
    bool written = false;
    try {
      MakeCopyWritable();
      written = WriteIntoCopy() && !Cancelled();
      if (written) MoveOntoTarget();
    } catch (const EFileOperationError& error) {
      throw WithCopyRemoved(error);
    } catch (...) {
      fileSystem_.RemoveFile(copy_);
      throw;
    }
    if (!written) {
      if (const uint32_t error = fileSystem_.RemoveFile(copy_))
        throw EFileOperationError(
            FileErrorMessageOf(fileSystem_, "Cannot delete file " + Quoted(copy_), error), error);
      return std::nullopt;
    }
    ReadBack();
    return applied_;
  }

 private:
  const std::string& Target() const noexcept { return plan_.target.path; }
  bool Cancelled() const noexcept { return progress_.cancelled.load(std::memory_order_relaxed); }
  void Done(uint64_t bytes) noexcept { progress_.bytesDone.fetch_add(bytes, std::memory_order_relaxed); }

  [[noreturn]] void ChangedSinceChecked(uint64_t offset) const {
    throw EFileOperationError("File " + Quoted(Target()) +
                                  " changed since the patch was checked (at offset " + HexOffset(offset) +
                                  ")",
                              SystemError::kNone);
  }

  void MakeCopy() {
    for (int number = 1; number <= kTemporaryNamesTried; ++number) {
      const std::string copy = TemporaryCopyOf(Target(), number);
      const uint32_t error = fileSystem_.CopyToNewFile(Target(), copy);
      if (error == SystemError::kNone) {
        copy_ = copy;
        Done(plan_.target.size);
        return;
      }
      if (error != SystemError::kFileExists && error != SystemError::kAlreadyExists) {
        const std::string what = "Cannot copy file " + Quoted(Target()) + " to " + Quoted(copy);
        throw EFileOperationError(FileErrorMessageOf(fileSystem_, what, error, {Target()}), error);
      }
    }
    const std::string what = "Cannot find a free temporary name beside " + Quoted(Target());
    throw EFileOperationError(FileErrorMessageOf(fileSystem_, what, SystemError::kFileExists),
                              SystemError::kFileExists);
  }

  // Every run is checked before any is written. False when cancelled.
  bool WriteIntoCopy() {
    TOpenedFile copy(fileSystem_, copy_, TOpenedFile::TAccess::ReadWrite);
    if (copy.Size() != plan_.target.size) ChangedSinceChecked(plan_.target.size);
    for (const TPatchRun* run : runs_) {
      if (copy.BytesAt(run->fileOffset, run->older.size()) != run->older)
        ChangedSinceChecked(run->fileOffset);
    }
    for (const TPatchRun* run : runs_) {
      if (Cancelled()) return false;
      copy.Write(run->fileOffset, run->newer);
      Done(run->newer.size());
    }
    if (!RecomputeCheckSum(copy)) return false;
    copy.Close();
    return true;
  }

  // Where the patched copy's header has a CheckSum other than zero, as the loader of a driver checks it.
  bool RecomputeCheckSum(TOpenedFile& copy) {
    const std::vector<uint8_t> head = copy.BytesAt(0, kPeHeadBytes);
    std::string whyNot;
    const std::optional<TPeLocator> image = TPeLocator::Read(
        std::string_view(reinterpret_cast<const char*>(head.data()), head.size()), plan_.target.size, whyNot);
    if (!image || image->CheckSum() == 0) return true;
    TPeCheckSum checkSum(image->CheckSumOffset());
    std::vector<uint8_t> block;
    for (uint64_t at = 0; at < plan_.target.size;) {
      if (Cancelled()) return false;
      const std::size_t wanted =
          static_cast<std::size_t>(std::min<uint64_t>(blockBytes_, plan_.target.size - at));
      copy.Read(at, wanted, block);
      if (block.size() != wanted) ChangedSinceChecked(at + block.size());
      checkSum.Update(block.data(), block.size());
      at += block.size();
      Done(block.size());
    }
    const uint32_t value = checkSum.Value();
    checkSumBytes_.clear();
    for (std::size_t i = 0; i < kCheckSumBytes; ++i)
      checkSumBytes_.push_back(static_cast<uint8_t>(value >> (8 * i)));
    checkSumOffset_ = image->CheckSumOffset();
    copy.Write(checkSumOffset_, checkSumBytes_);
    return true;
  }

  // The copy took the target's attributes, and Windows opens no read-only file for writing.
  void MakeCopyWritable() {
    if (const uint32_t error = fileSystem_.ReadOnlyOf(copy_, targetReadOnly_))
      FailAttributes("Cannot read the attributes of file ", copy_, error);
    if (targetReadOnly_) ChangeReadOnly(copy_, false);
  }

  // A read-only target stays so: the copy takes the attribute again and brings it along; the target is
  // cleared of it only for the move, which Windows refuses onto a read-only file, and gets it back if the
  // move fails.
  void MoveOntoTarget() {
    if (targetReadOnly_) {
      ChangeReadOnly(copy_, true);
      ChangeReadOnly(Target(), false);
    }
    if (const uint32_t error = fileSystem_.MoveReplacing(copy_, Target())) {
      if (targetReadOnly_) fileSystem_.SetReadOnly(Target(), true);
      const std::string what = "Cannot replace file " + Quoted(Target()) + " with " + Quoted(copy_);
      throw EFileOperationError(FileErrorMessageOf(fileSystem_, what, error, {Target()}), error);
    }
  }

  void ChangeReadOnly(const std::string& path, bool readOnly) const {
    if (const uint32_t error = fileSystem_.SetReadOnly(path, readOnly))
      FailAttributes("Cannot change the attributes of file ", path, error);
  }

  [[noreturn]] void FailAttributes(const std::string& what, const std::string& path, uint32_t error) const {
    throw EFileOperationError(FileErrorMessageOf(fileSystem_, what + Quoted(path), error, {path}), error);
  }

  // The first error stays the one reported; a copy that cannot be removed is named after it.
  EFileOperationError WithCopyRemoved(const EFileOperationError& error) const {
    const uint32_t removeError = fileSystem_.RemoveFile(copy_);
    if (removeError == SystemError::kNone) return error;
    return EFileOperationError(
        std::string(error.what()) + "\r\n" +
            FileErrorMessageOf(fileSystem_, "Cannot delete file " + Quoted(copy_), removeError),
        error.ErrorCode());
  }

  // A run's bytes as the target must hold them: its new bytes, and the recomputed CheckSum where they meet
  // it.
  std::vector<uint8_t> ExpectedOf(const TPatchRun& run) const {
    std::vector<uint8_t> expected = run.newer;
    for (std::size_t i = 0; i < checkSumBytes_.size(); ++i) {
      const uint64_t at = checkSumOffset_ + i;
      if (at >= run.fileOffset && at < run.fileOffset + expected.size())
        expected[static_cast<std::size_t>(at - run.fileOffset)] = checkSumBytes_[i];
    }
    return expected;
  }

  void ReadBack() {
    try {
      TOpenedFile target(fileSystem_, Target(), TOpenedFile::TAccess::Read);
      for (const TPatchRun* run : runs_) {
        if (target.BytesAt(run->fileOffset, run->newer.size()) != ExpectedOf(*run))
          NotAsWritten(run->fileOffset);
        Done(run->newer.size());
      }
      if (target.BytesAt(checkSumOffset_, checkSumBytes_.size()) != checkSumBytes_)
        NotAsWritten(checkSumOffset_);
    } catch (const EFileOperationError& error) {
      throw EFileOperationError(
          "The patch was written to " + Quoted(Target()) + ", but reading it back failed: " + error.what(),
          error.ErrorCode());
    }
  }

  [[noreturn]] void NotAsWritten(uint64_t offset) const {
    throw EFileOperationError("offset " + HexOffset(offset) + " does not hold the bytes written",
                              SystemError::kNone);
  }

  IFileSystem& fileSystem_;
  const TPatchPlan& plan_;
  std::size_t blockBytes_;
  TComparisonProgress& progress_;
  std::vector<const TPatchRun*> runs_;
  TAppliedPatch applied_;
  std::string copy_;
  bool targetReadOnly_ = false;
  uint64_t checkSumOffset_ = 0;
  std::vector<uint8_t> checkSumBytes_;  // empty when the CheckSum was left as it was
};

}  // namespace

std::optional<TPatchPlan> TPatchApplier::Plan(const TPatchFile& patch, const TPatchModule& module,
                                              const std::string& targetPath, TComparisonProgress& progress) {
  return TPlanMaker(fileSystem_, waits_, codePage_, targetPath, blockBytes_, progress).Make(patch, module);
}

std::optional<TAppliedPatch> TPatchApplier::Apply(const TPatchPlan& plan, TComparisonProgress& progress) {
  return TPatchWriting(fileSystem_, plan, blockBytes_, progress).Run();
}
