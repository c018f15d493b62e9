#include "core/port/Porter.h"

#include <algorithm>
#include <map>
#include <memory>

#include "core/ChangeLine.h"
#include "core/FileReader.h"
#include "core/TextRules.h"
#include "core/code/ByteSource.h"
#include "core/code/CodeLine.h"
#include "core/code/InstructionBoundary.h"
#include "core/patch/OverlayByteSource.h"
#include "core/patch/RelocationTable.h"
#include "core/port/PatchSites.h"
#include "core/port/PatternSearch.h"
#include "core/port/PortLines.h"
#include "core/port/SiteLayout.h"

namespace {

// A pattern is first looked for in the original once it has this many exact bytes, so that the places it
// matches are few enough to be checked one by one as it grows.
constexpr std::size_t kExactBytesBeforeSearch = 8;
// Places kept of a first search; a pattern matching more often grows this many steps and is looked for
// again, at most kSearchRoundsAtMost times.
constexpr std::size_t kCandidatesAtMost = 1024;
constexpr std::size_t kStepsAfterOverflow = 4;
constexpr std::size_t kSearchRoundsAtMost = 8;

// One pattern made unique in the original and looked for in the new version: a site's, or a branch
// target's.
struct TJob {
  TSiteLayout layout;
  TPlaceKind kind;
  std::size_t before = 0;
  std::size_t after = 0;
  bool growBefore = true;
  bool settled = false;  // unique, or no longer growing
  bool unique = false;
  // Other places of the original where the pattern matches.
  struct TOther {
    int64_t distance;            // from the pattern's own start
    uint64_t start;              // the file offset of bytes[0]
    std::vector<uint8_t> bytes;  // the original's bytes there, as far as the pattern can grow
  };
  std::vector<TOther> others;
  TPatternMatches inNewVersion;

  TPattern Pattern() const { return layout.PatternOf(before, after); }
  uint64_t PatternStart() const noexcept { return layout.StartOf(before); }
  uint64_t PatternEnd() const noexcept { return layout.EndOf(after); }

  // One step, before and after the pattern in turn while both sides have steps left.
  bool Grow() {
    const bool canBefore = before < layout.starts.size();
    const bool canAfter = after < layout.ends.size();
    if (!canBefore && !canAfter) return false;
    if ((growBefore && canBefore) || !canAfter) {
      ++before;
    } else {
      ++after;
    }
    growBefore = !growBefore;
    return true;
  }
};

// An address or distance that the modified file writes and that leads outside the written bytes: the
// new version needs it computed for its own layout.
struct TRetarget {
  uint64_t slotOffset = 0;  // in the original's (and the modified file's) offsets
  uint8_t size = 0;
  bool relative = false;  // a distance from `instructionEnd`; otherwise an absolute address
  uint64_t instructionEnd = 0;
  uint64_t targetOffset = 0;       // the target's place in the original
  std::optional<std::size_t> job;  // the target's pattern; none where it has no file bytes
};

struct TSiteWork {
  TSiteSpan span;
  std::size_t job = 0;
  TPatternMatches modifiedInNewVersion;  // the modified file's pattern
  std::vector<TRetarget> retargets;
  bool retargetsUnknown = false;  // a target outside the image
};

std::vector<uint8_t> BytesOf(IByteSource& file, uint64_t offset, std::size_t count) {
  std::vector<uint8_t> bytes(count);
  bytes.resize(file.BytesAt(offset, bytes.data(), count));
  return bytes;
}

void PutLittleEndian(std::vector<uint8_t>& bytes, std::size_t at, uint64_t value, std::size_t size) {
  for (std::size_t i = 0; i < size && at + i < bytes.size(); ++i)
    bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

bool FitsSigned(int64_t value, std::size_t size) noexcept {
  if (size >= 8) return true;
  const int64_t limit = int64_t{1} << (8 * size - 1);
  return value >= -limit && value < limit;
}

class TPortRun {
 public:
  TPortRun(IFileSystem& fileSystem, const TCodePage& codePage, std::size_t blockBytes,
           TComparisonProgress& progress)
      : fileSystem_(fileSystem), codePage_(codePage), blockBytes_(blockBytes), progress_(progress) {}

  std::optional<TPortReport> Run(const std::string& originalPath, const std::string& modifiedPath,
                                 const std::string& newPath) {
    progress_.bytesDone = 0;
    progress_.bytesTotal = 2 * (SizeOf(originalPath) + SizeOf(modifiedPath) + SizeOf(newPath));
    std::optional<TPatchSites> sites =
        FindPatchSites(fileSystem_, originalPath, modifiedPath, blockBytes_, progress_);
    if (!sites) return std::nullopt;
    report_.original = sites->original;
    report_.modified = sites->modified;
    if (sites->sitesFound > kPatchSitesAtMost) {
      throw EPortRefused("原版与修改版有 " + std::to_string(sites->sitesFound) + " 处改动，超过 " +
                         std::to_string(kPatchSitesAtMost) + " 处，不是一次修改，不能移植");
    }
    if (sites->sites.empty()) throw EPortRefused("没有改动可以移植");
    if (!ReadNewVersion(newPath)) return std::nullopt;
    if (report_.original.size != report_.modified.size)
      report_.remarks.push_back("修改版与原版大小不同，超出较短文件的字节不移植。");
    ReadImages(*sites);

    originalBytes_ = std::make_unique<TFileByteSource>(fileSystem_, originalPath);
    modifiedBytes_ = std::make_unique<TFileByteSource>(fileSystem_, modifiedPath);
    newBytes_ = std::make_unique<TFileByteSource>(fileSystem_, newPath);
    if (original_) relocations_ = RelocationTableOf(*original_, *originalBytes_);
    if (!relocations_.Damage().empty())
      report_.remarks.push_back("原版的基址重定位表已损坏（" + relocations_.Damage() +
                                "），此处之后的重定位项未当作通配。");
    layouts_.emplace(*originalBytes_, report_.original.size, Original(), relocations_);

    for (const TSiteSpan& span : sites->sites) {
      if (!IsCheckSum(span)) AddSite(span);
    }
    if (work_.empty()) throw EPortRefused("没有改动可以移植");
    if (!MakeUnique()) return std::nullopt;
    if (!SearchNewVersion()) return std::nullopt;
    for (const TSiteWork& work : work_) report_.sites.push_back(SiteOf(work));
    OrderCandidates();
    for (TPortedSite& site : report_.sites) DescribeSite(site);
    return std::move(report_);
  }

 private:
  uint64_t SizeOf(const std::string& path) {
    uint64_t size = 0;
    TOpenResult opened = fileSystem_.OpenForReading(path);
    if (opened.file) opened.file->SizeOf(size);
    return size;
  }

  const TPeLocator* Original() const noexcept { return original_ ? &*original_ : nullptr; }
  const TPeLocator* NewImage() const noexcept { return newImage_ ? &*newImage_ : nullptr; }

  // The new version's headers, and its hash.
  bool ReadNewVersion(const std::string& path) {
    THashingReader reader(fileSystem_, path, blockBytes_, kPeHeadBytes, progress_);
    newHead_ = reader.Head();
    if (!reader.ReadToEnd()) return false;
    report_.newVersion = reader.File();
    return true;
  }

  // The original's image places the sites; the new version must then be an image of the same machine.
  void ReadImages(const TPatchSites& sites) {
    std::string whyNot;
    original_ = TPeLocator::Read(sites.originalHead, report_.original.size, whyNot);
    if (!original_) {
      if (TPeLocator::LooksExecutable(sites.originalHead))
        report_.remarks.push_back("原版不能按 PE 文件读取（" + whyNot + "），按字节查找。");
      return;
    }
    std::string newWhyNot;
    newImage_ = TPeLocator::Read(newHead_, report_.newVersion.size, newWhyNot);
    if (!newImage_) {
      throw EPortRefused("新版本 " + FileNamePartOf(report_.newVersion.path, codePage_) +
                         " 不能按 PE 文件读取（" + newWhyNot + "），而原版是 PE 文件，不能移植");
    }
    if (newImage_->Machine() != original_->Machine()) {
      throw EPortRefused("原版与新版本的机器类型不同（" + MachineName(original_->Machine()) + " 与 " +
                         MachineName(newImage_->Machine()) + "），不能移植");
    }
    report_.newIsPe = true;
    report_.newIsPe32Plus = newImage_->IsPe32Plus();
    report_.newSigned = newImage_->Directory(TPeDirectory::Certificate).has_value();
    report_.newCheckSumToRecompute = newImage_->CheckSum() != 0;
  }

  static std::string MachineName(uint16_t machine) {
    if (machine == kPeMachineI386) return "i386";
    if (machine == kPeMachineAmd64) return "AMD64";
    std::string text = "0x";
    AppendHex(text, machine, 4);
    return text;
  }

  // The apply recomputes the new version's own CheckSum: the modified file's is no change to carry.
  bool IsCheckSum(const TSiteSpan& span) {
    if (!original_) return false;
    const uint64_t field = original_->CheckSumOffset();
    if (span.begin < field || span.end > field + 4) return false;
    report_.remarks.push_back("修改版的 PE 校验和不同，不移植：应用时按新版本重新计算。");
    return true;
  }

  std::size_t AddJob(uint64_t begin, uint64_t end) {
    const TPlaceKind kind = layouts_->KindOf(begin);
    TJob job;
    job.kind = kind;
    job.layout = layouts_->LayoutOf(begin, std::min(end, kind.rangeEnd), kind);
    jobs_.push_back(std::move(job));
    return jobs_.size() - 1;
  }

  void AddSite(const TSiteSpan& span) {
    TSiteWork work;
    work.span = span;
    work.job = AddJob(span.begin, span.end);
    FindRetargets(work);
    work_.push_back(std::move(work));
  }

  // The modified file's instructions that the changed bytes touch: a branch, call or address among them
  // that leads outside the changed bytes is looked for again in the new version.
  void FindRetargets(TSiteWork& work) {
    const TJob& job = jobs_[work.job];
    if (!job.layout.decoded) return;
    const TX86Decoder& decoder = *layouts_->Decoder();
    const TSiteLayout& layout = job.layout;
    const std::vector<uint8_t> modified = BytesOf(*modifiedBytes_, layout.windowStart, layout.bytes.size());
    const std::span<const uint8_t> window(modified);
    const auto changedAt = [&](uint64_t offset) {
      const std::size_t i = static_cast<std::size_t>(offset - layout.windowStart);
      return offset >= work.span.begin && offset < work.span.end && i < modified.size() &&
             modified[i] != layout.bytes[i];
    };
    const std::optional<TInstructionBoundary> first = InstructionBoundaryOf(
        decoder, window, static_cast<std::size_t>(work.span.begin - layout.windowStart));
    if (!first) return;
    for (uint64_t at = layout.windowStart + first->at; at < work.span.end;) {
      const std::size_t index = static_cast<std::size_t>(at - layout.windowStart);
      const std::optional<TX86Fields> fields = decoder.FieldsAt(window.subspan(index));
      if (!fields) return;
      for (std::size_t s = 0; s < fields->slotCount; ++s) {
        const TX86Slot& slot = fields->slots[s];
        bool touched = false;
        for (uint64_t b = at + slot.offset; b < at + slot.offset + slot.size; ++b) touched |= changedAt(b);
        if (touched) AddRetarget(work, at, *fields, slot);
      }
      at += fields->length;
    }
  }

  void AddRetarget(TSiteWork& work, uint64_t instruction, const TX86Fields& fields, const TX86Slot& slot) {
    const TPeLocator& image = *original_;
    const bool relative = slot.kind == TX86SlotKind::Relative || slot.kind == TX86SlotKind::RipRelative;
    if (!relative && !layouts_->IsAddressInImage(slot)) return;
    const TPeLocation place = image.Locate(instruction);
    if (!place.hasRva) return;
    uint64_t targetVa = relative ? place.va + fields.length + static_cast<uint64_t>(slot.value)
                                 : static_cast<uint64_t>(slot.value);
    if (!image.IsPe32Plus()) targetVa &= 0xFFFFFFFFu;
    const uint64_t targetRva = targetVa - image.ImageBase();
    const std::optional<uint64_t> target = targetVa >= image.ImageBase() && targetRva <= UINT32_MAX
                                               ? image.OffsetOfRva(static_cast<uint32_t>(targetRva))
                                               : std::nullopt;
    if (!target) {
      work.retargetsUnknown = true;
      return;
    }
    // The whole slot is written, also where only some of its bytes changed.
    work.span.begin = std::min(work.span.begin, instruction + slot.offset);
    work.span.end = std::max(work.span.end, instruction + slot.offset + slot.size);
    TRetarget retarget;
    retarget.slotOffset = instruction + slot.offset;
    retarget.size = slot.size;
    retarget.relative = relative;
    retarget.instructionEnd = instruction + fields.length;
    retarget.targetOffset = *target;
    if (*target < work.span.begin || *target >= work.span.end) {
      const auto known = targetJobs_.find(*target);
      if (known != targetJobs_.end()) {
        retarget.job = known->second;
      } else {
        retarget.job = AddJob(*target, *target + 1);
        targetJobs_.emplace(*target, *retarget.job);
      }
    }
    work.retargets.push_back(retarget);
  }

  // Grows every pattern until it matches once in the original, then one step more.
  bool MakeUnique() {
    for (TJob& job : jobs_) {
      while (job.Pattern().ExactCount() < kExactBytesBeforeSearch && job.Grow()) {
      }
    }
    for (std::size_t round = 0; round < kSearchRoundsAtMost; ++round) {
      std::vector<std::size_t> pending;
      for (std::size_t i = 0; i < jobs_.size(); ++i) {
        if (!jobs_[i].settled) pending.push_back(i);
      }
      if (pending.empty()) return true;
      for (const TPlaceArea area : {TPlaceArea::Code, TPlaceArea::Data, TPlaceArea::WholeFile}) {
        TPatternSearch search(blockBytes_, kCandidatesAtMost);
        std::vector<std::pair<std::size_t, std::size_t>> added;
        for (const std::size_t i : pending) {
          if (jobs_[i].kind.area == area) added.emplace_back(i, search.Add(jobs_[i].Pattern()));
        }
        if (added.empty()) continue;
        const std::vector<TSearchRange> ranges = RangesOf(Original(), report_.original.size, area);
        if (!search.Run(*originalBytes_, ranges, progress_)) return false;
        for (const auto& [job, index] : added) Settle(jobs_[job], search.MatchesOf(index), ranges);
      }
    }
    for (TJob& job : jobs_) job.settled = true;
    return true;
  }

  void Settle(TJob& job, const TPatternMatches& matches, const std::vector<TSearchRange>& ranges) {
    if (matches.count > matches.offsets.size()) {
      bool grown = false;
      for (std::size_t i = 0; i < kStepsAfterOverflow; ++i) grown |= job.Grow();
      if (!grown) job.settled = true;
      return;
    }
    const uint64_t own = job.PatternStart();
    const uint64_t lowest = job.layout.StartOf(job.layout.starts.size());
    const uint64_t highest = job.layout.EndOf(job.layout.ends.size());
    for (const uint64_t offset : matches.offsets) {
      if (offset == own) continue;
      // The other place's bytes as far as this pattern could grow, within the range that holds it.
      const auto range = std::find_if(ranges.begin(), ranges.end(), [&](const TSearchRange& r) {
        return offset >= r.begin && offset < r.end;
      });
      if (range == ranges.end()) continue;
      const uint64_t from = offset - std::min(offset - range->begin, own - lowest);
      const uint64_t to = std::min(range->end, offset + (highest - own));
      job.others.push_back({static_cast<int64_t>(offset) - static_cast<int64_t>(own), from,
                            BytesOf(*originalBytes_, from, static_cast<std::size_t>(to - from))});
    }
    while (!job.others.empty() && job.Grow()) DropOthersNotMatching(job);
    job.unique = job.others.empty();
    if (job.unique) job.Grow();
    job.settled = true;
  }

  void DropOthersNotMatching(TJob& job) {
    const TPattern pattern = job.Pattern();
    const auto start = static_cast<int64_t>(job.PatternStart());
    std::erase_if(job.others, [&](const TJob::TOther& other) {
      const int64_t at = start + other.distance - static_cast<int64_t>(other.start);
      const bool fits = at >= 0 && static_cast<uint64_t>(at) + pattern.Size() <= other.bytes.size();
      return !fits || !pattern.MatchesAt(other.bytes.data() + at);
    });
  }

  // The modified file's pattern: its bytes over the original's pattern, with the original's wildcards, and
  // wildcards too where it writes an address or distance of its own.
  TPattern ModifiedPatternOf(const TSiteWork& work) {
    const TJob& job = jobs_[work.job];
    TPattern pattern = job.Pattern();
    const uint64_t start = job.PatternStart();
    const std::vector<uint8_t> modified = BytesOf(*modifiedBytes_, start, pattern.Size());
    std::copy(modified.begin(), modified.end(), pattern.bytes.begin());
    for (const TRetarget& retarget : work.retargets) {
      for (uint64_t b = retarget.slotOffset; b < retarget.slotOffset + retarget.size; ++b) {
        if (b >= start && b - start < pattern.Size()) pattern.exact[static_cast<std::size_t>(b - start)] = 0;
      }
    }
    return pattern;
  }

  bool SearchNewVersion() {
    for (const TPlaceArea area : {TPlaceArea::Code, TPlaceArea::Data, TPlaceArea::WholeFile}) {
      TPatternSearch search(blockBytes_);
      std::vector<std::pair<std::size_t, std::size_t>> added;
      for (std::size_t i = 0; i < jobs_.size(); ++i) {
        if (jobs_[i].unique && jobs_[i].kind.area == area)
          added.emplace_back(i, search.Add(jobs_[i].Pattern()));
      }
      std::vector<std::pair<std::size_t, std::size_t>> modified;
      for (std::size_t i = 0; i < work_.size(); ++i) {
        const TJob& job = jobs_[work_[i].job];
        if (job.unique && job.kind.area == area)
          modified.emplace_back(i, search.Add(ModifiedPatternOf(work_[i])));
      }
      if (added.empty()) continue;
      if (!search.Run(*newBytes_, RangesOf(NewImage(), report_.newVersion.size, area), progress_))
        return false;
      for (const auto& [job, index] : added) jobs_[job].inNewVersion = search.MatchesOf(index);
      for (const auto& [site, index] : modified) work_[site].modifiedInNewVersion = search.MatchesOf(index);
    }
    return true;
  }

  TPortedSite SiteOf(const TSiteWork& work) {
    const TJob& job = jobs_[work.job];
    TPortedSite site;
    site.originalOffset = work.span.begin;
    if (original_) {
      const TPeLocation place = original_->Locate(work.span.begin);
      if (place.hasRva) site.originalRva = place.rva;
    }
    const auto length = static_cast<std::size_t>(work.span.end - work.span.begin);
    site.older = BytesOf(*originalBytes_, work.span.begin, length);
    site.newer = BytesOf(*modifiedBytes_, work.span.begin, length);
    site.pattern = job.Pattern();
    site.patternOffset = job.PatternStart();
    if (!job.unique) {
      site.status = TSiteStatus::NotUnique;
      return site;
    }
    const TPatternMatches& matches = job.inNewVersion;
    site.matchCount = matches.count;
    const uint64_t intoPattern = work.span.begin - job.PatternStart();
    if (matches.count == 1) {
      site.candidates = {matches.offsets.front() + intoPattern};
      PlaceOnce(work, site);
      return site;
    }
    if (work.modifiedInNewVersion.count > 0) {
      site.status = TSiteStatus::AlreadyApplied;
      for (const uint64_t offset : work.modifiedInNewVersion.offsets)
        site.candidates.push_back(offset + intoPattern);
      return site;
    }
    if (matches.count == 0) {
      site.status = TSiteStatus::NotFound;
      return site;
    }
    site.status = TSiteStatus::SeveralMatches;
    for (const uint64_t offset : matches.offsets) site.candidates.push_back(offset + intoPattern);
    return site;
  }

  // Found once: what the new version holds there, what applying writes, each address or distance computed
  // for the new version.
  void PlaceOnce(const TSiteWork& work, TPortedSite& site) {
    const uint64_t place = site.candidates.front();
    if (newImage_) {
      const TPeLocation located = newImage_->Locate(place);
      if (located.hasRva) site.newRva = located.rva;
    }
    site.found = BytesOf(*newBytes_, place, site.older.size());
    site.written = site.found;
    for (std::size_t i = 0; i < site.older.size() && i < site.written.size(); ++i) {
      if (site.older[i] != site.newer[i]) site.written[i] = site.newer[i];
    }
    bool aimed = !work.retargetsUnknown;
    for (const TRetarget& retarget : work.retargets) aimed = aimed && Aim(work, retarget, site);
    if (!aimed) {
      site.status = TSiteStatus::TargetNotFound;
      return;
    }
    if (site.written == site.found) {
      site.status = TSiteStatus::AlreadyApplied;
    } else {
      site.status = place == work.span.begin ? TSiteStatus::SamePlace : TSiteStatus::Moved;
    }
  }

  bool Aim(const TSiteWork& work, const TRetarget& retarget, TPortedSite& site) {
    const TJob& siteJob = jobs_[work.job];
    const uint64_t place = site.candidates.front();
    const auto moved = [&](uint64_t offset) { return place + (offset - work.span.begin); };
    std::optional<uint64_t> target;
    const bool inside =
        retarget.targetOffset >= siteJob.PatternStart() && retarget.targetOffset < siteJob.PatternEnd();
    if (inside || !retarget.job) {
      target = moved(retarget.targetOffset);
    } else {
      const TJob& job = jobs_[*retarget.job];
      if (!job.unique || job.inNewVersion.count != 1) return false;
      target = job.inNewVersion.offsets.front() + (retarget.targetOffset - job.PatternStart());
    }
    const TPeLocator& image = *newImage_;
    const TPeLocation targetPlace = image.Locate(*target);
    const TPeLocation endPlace = image.Locate(moved(retarget.instructionEnd));
    if (!targetPlace.hasRva || !endPlace.hasRva) return false;
    uint64_t value = 0;
    if (retarget.relative) {
      const int64_t distance = int64_t{targetPlace.rva} - int64_t{endPlace.rva};
      if (!FitsSigned(distance, retarget.size)) return false;
      value = static_cast<uint64_t>(distance);
    } else {
      value = image.ImageBase() + targetPlace.rva;
      if (retarget.size < 8 && value > UINT32_MAX) return false;
    }
    // The line tells of it only where the new version needs another value than the modified file holds.
    uint64_t modified = 0;
    const std::vector<uint8_t> slot = BytesOf(*modifiedBytes_, retarget.slotOffset, retarget.size);
    for (std::size_t i = slot.size(); i > 0; --i) modified = modified << 8 | slot[i - 1];
    const uint64_t mask = retarget.size >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * retarget.size)) - 1;
    site.retargeted |= (value & mask) != modified;
    PutLittleEndian(site.written, static_cast<std::size_t>(retarget.slotOffset - work.span.begin), value,
                    retarget.size);
    return true;
  }

  // Several matches: the one nearest to where the sites found once put it comes first.
  void OrderCandidates() {
    std::vector<std::pair<uint64_t, int64_t>> shifts;  // a site found once: its offset and its move
    for (const TPortedSite& site : report_.sites) {
      if (site.matchCount == 1 && !site.candidates.empty())
        shifts.emplace_back(site.originalOffset,
                            static_cast<int64_t>(site.candidates.front() - site.originalOffset));
    }
    for (TPortedSite& site : report_.sites) {
      if (site.status != TSiteStatus::SeveralMatches) continue;
      int64_t shift = 0;
      uint64_t nearest = UINT64_MAX;
      for (const auto& [offset, move] : shifts) {
        const uint64_t distance =
            offset > site.originalOffset ? offset - site.originalOffset : site.originalOffset - offset;
        if (distance < nearest) {
          nearest = distance;
          shift = move;
        }
      }
      const uint64_t expected = site.originalOffset + static_cast<uint64_t>(shift);
      const auto away = [&](uint64_t offset) {
        return offset > expected ? offset - expected : expected - offset;
      };
      std::stable_sort(site.candidates.begin(), site.candidates.end(),
                       [&](uint64_t a, uint64_t b) { return away(a) < away(b); });
    }
  }

  void DescribeSite(TPortedSite& site) {
    site.line = SiteLineOf(site, Original(), NewImage());
    if (site.Applicable() && newImage_) {
      TOverlayByteSource written(*newBytes_, site.candidates.front(), site.written);
      TCodeLineMaker lines(*newImage_, *newBytes_, written);
      if (lines.DecodesMachine()) site.codeLine = lines.LineFor(site.candidates.front(), site.written.size());
    } else if (original_) {
      TCodeLineMaker lines(*original_, *originalBytes_, *modifiedBytes_);
      if (lines.DecodesMachine()) site.codeLine = lines.LineFor(site.originalOffset, site.older.size());
    }
    if (site.status == TSiteStatus::SeveralMatches) site.candidateLines = CandidateLinesOf(site, NewImage());
  }

  IFileSystem& fileSystem_;
  const TCodePage& codePage_;
  std::size_t blockBytes_;
  TComparisonProgress& progress_;
  TPortReport report_;
  std::string newHead_;
  std::optional<TPeLocator> original_;
  std::optional<TPeLocator> newImage_;
  std::unique_ptr<TFileByteSource> originalBytes_;
  std::unique_ptr<TFileByteSource> modifiedBytes_;
  std::unique_ptr<TFileByteSource> newBytes_;
  TRelocationTable relocations_;  // the original's; the layouts refer to it
  std::optional<TLayoutMaker> layouts_;
  std::vector<TJob> jobs_;
  std::vector<TSiteWork> work_;
  std::map<uint64_t, std::size_t> targetJobs_;
};

}  // namespace

std::size_t TPortReport::CountOf(TSiteStatus status) const noexcept {
  return static_cast<std::size_t>(std::count_if(
      sites.begin(), sites.end(), [&](const TPortedSite& site) { return site.status == status; }));
}

std::size_t TPortReport::ApplicableCount() const noexcept {
  return static_cast<std::size_t>(
      std::count_if(sites.begin(), sites.end(), [](const TPortedSite& site) { return site.Applicable(); }));
}

std::optional<TPortReport> TPorter::Port(const std::string& originalPath, const std::string& modifiedPath,
                                         const std::string& newVersionPath, TComparisonProgress& progress) {
  return TPortRun(fileSystem_, codePage_, blockBytes_, progress)
      .Run(originalPath, modifiedPath, newVersionPath);
}
