#include "core/port/Porter.h"

#include <algorithm>
#include <array>
#include <map>
#include <memory>

#include "core/BlockReader.h"
#include "core/ByteSource.h"
#include "core/TextRules.h"
#include "core/code/CodeLine.h"
#include "core/code/InstructionBoundary.h"
#include "core/compare/ChangeLine.h"
#include "core/compare/FileReader.h"
#include "core/patch/OverlayByteSource.h"
#include "core/pe/FunctionTable.h"
#include "core/pe/RelocationTable.h"
#include "core/port/CodeByteFrequency.h"
#include "core/port/NearMatch.h"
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
// Without a function table, a jump of at most this distance is taken as one inside its function.
constexpr int64_t kJumpInsideFunctionAtMost = 0x1000;
// A pattern found nowhere is tried at most this many steps shorter on either side.
constexpr std::size_t kShorterStepsAtMost = 2;
// A value the new build changed this near a site may be what the site's code does: its own code changed.
constexpr uint64_t kValueChangeNearAtMost = 32;
// Per million bytes of code: a target's pattern is looked for only to tell places apart when each half of
// it has a byte at most this common.
constexpr uint32_t kRareByteFrequencyAtMost = 5000;

// Where a job's pattern stands in the new version, once it is searched and its places told apart.
enum class TOutcome { Unsearched, Placed, Doubtful, Several, Zero };

// A wildcard slot that must lead to the new place of its target's own pattern.
struct TTargetCheck {
  TLayoutSlot slot;
  std::size_t job = 0;
  uint64_t targetOffset = 0;  // in the original
};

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
    bool twin = false;           // equal to the pattern in every exact byte at full growth
  };
  std::vector<TOther> others;
  TPatternMatches inNewVersion;

  // Taking a place only when it is the site's own: the others as the first search found them, from the
  // size the pattern had then, so that it can grow again once the wildcards that tell them apart are chosen.
  bool site = false;
  // A target only for telling places apart: one that matches too often for one search is no help there.
  bool oneRound = false;
  std::vector<TOther> firstOthers;
  std::size_t firstBefore = 0;
  std::size_t firstAfter = 0;
  bool firstGrowBefore = true;
  bool twins = false;  // others equal to it in every exact byte remain at full growth
  TSingledOutBy singledBy = TSingledOutBy::None;
  std::vector<TTargetCheck> targetChecks;
  std::vector<TNearByte> nearInOriginal;  // how the original's places one byte away differ
  bool searched = false;
  std::vector<TPatternPiece> pieces;
  std::vector<TPatternMatches> piecesInNewVersion;
  TOutcome outcome = TOutcome::Unsearched;
  std::vector<uint64_t> places;  // in the new version, of the pattern's first byte
  uint64_t placesCount = 0;
  TSingledOutBy newSingledBy = TSingledOutBy::None;
  // The pattern a few steps shorter before, or after, where that is unique with the margin in the original
  // too: where the pattern is found nowhere (the new build changed a value in a step at its edge, a line
  // number, a constant), each is tried, its place taken only where it is confirmed. While one is taken,
  // its size and matches are swapped with the job's.
  struct TShorter {
    std::size_t before = 0;
    std::size_t after = 0;
    // Where not empty, the layout's exact bytes but for values far from the site: a pattern as long, looser.
    std::vector<uint8_t> exact;
    TPatternMatches inNewVersion;
    std::vector<TPatternPiece> pieces;
    std::vector<TPatternMatches> piecesInNewVersion;
  };
  std::vector<TShorter> shorter;
  std::optional<std::size_t> shortened;

  TPattern Pattern() const { return layout.PatternOf(before, after); }
  uint64_t PatternStart() const noexcept { return layout.StartOf(before); }
  uint64_t PatternEnd() const noexcept { return layout.EndOf(after); }

  void Swap(std::size_t index) {
    TShorter& other = shorter[index];
    std::swap(before, other.before);
    std::swap(after, other.after);
    std::swap(inNewVersion, other.inNewVersion);
    std::swap(pieces, other.pieces);
    std::swap(piecesInNewVersion, other.piecesInNewVersion);
    if (!other.exact.empty()) std::swap(layout.exact, other.exact);
    shortened = shortened ? std::nullopt : std::optional<std::size_t>(index);
  }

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
  TPortRun(IFileSystem& fileSystem, IThreadWaits& waits, const TCodePage& codePage, std::size_t blockBytes,
           TPortMethod method, TComparisonProgress& progress)
      : fileSystem_(fileSystem),
        codePage_(codePage),
        blockBytes_(blockBytes),
        method_(method),
        progress_(progress),
        threads_(waits, kSearchThreadsAtMost) {}

  std::optional<TPortReport> Run(const std::string& originalPath, const std::string& modifiedPath,
                                 const std::string& newPath) {
    progress_.bytesDone = 0;
    // The comparison reads the original and the modified file, each search one of the others.
    progress_.bytesTotal = 2 * SizeOf(originalPath) + SizeOf(modifiedPath) + SizeOf(newPath);
    std::optional<TPatchSites> sites =
        FindPatchSites(fileSystem_, originalPath, modifiedPath, blockBytes_, progress_, threads_);
    if (!sites) return std::nullopt;
    report_.original = sites->original;
    report_.modified = sites->modified;
    if (sites->sitesFound > kPatchSitesAtMost) {
      throw EPortRefused("原版与修改版有 " + std::to_string(sites->sitesFound) + " 处改动，超过 " +
                         std::to_string(kPatchSitesAtMost) + " 处，不是一次修改，不能移植");
    }
    if (sites->sites.empty()) throw EPortRefused("没有改动可以移植");
    ReadNewVersion(newPath);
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
    if (method_ == TPortMethod::AsFirstBuilt) {
      if (!MakeUnique()) return std::nullopt;
      if (!SearchNewVersion()) return std::nullopt;
      for (const TSiteWork& work : work_) report_.sites.push_back(SiteOf(work));
    } else {
      if (!SingleOutPlaces()) return std::nullopt;
      for (const TSiteWork& work : work_) report_.sites.push_back(SingledOutSiteOf(work));
    }
    OrderCandidates();
    for (std::size_t i = 0; i < report_.sites.size(); ++i) {
      DescribeSite(report_.sites[i]);
      if (report_.sites[i].status == TSiteStatus::SeveralMatches) DescribePlaces(work_[i], report_.sites[i]);
    }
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

  // The new version's headers; its bytes are read by the search.
  void ReadNewVersion(const std::string& path) {
    const TBlockReader reader(fileSystem_, path, blockBytes_, kPeHeadBytes);
    newHead_ = reader.Head();
    report_.newVersion = {path, reader.Size(), std::nullopt};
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
    jobs_[work.job].site = true;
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

  // The job of a target's own pattern, shared by every slot that leads there.
  std::size_t TargetJobOf(uint64_t target) {
    const auto known = targetJobs_.find(target);
    if (known != targetJobs_.end()) return known->second;
    const std::size_t job = AddJob(target, target + 1);
    targetJobs_.emplace(target, job);
    return job;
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
      retarget.job = TargetJobOf(*target);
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
        TPatternSearch search(blockBytes_, kCandidatesAtMost, &threads_);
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
    for (const uint64_t offset : matches.offsets) {
      if (offset == job.PatternStart()) continue;
      if (std::optional<TJob::TOther> other = OtherAt(job, offset, ranges))
        job.others.push_back(std::move(*other));
    }
    while (!job.others.empty() && job.Grow()) DropOthersNotMatching(job);
    job.unique = job.others.empty();
    if (job.unique) job.Grow();
    job.settled = true;
  }

  // The other place's bytes as far as the job's pattern could grow, within the range that holds it.
  std::optional<TJob::TOther> OtherAt(const TJob& job, uint64_t offset,
                                      const std::vector<TSearchRange>& ranges) {
    const uint64_t own = job.PatternStart();
    const uint64_t lowest = job.layout.StartOf(job.layout.starts.size());
    const uint64_t highest = job.layout.EndOf(job.layout.ends.size());
    const auto range = std::find_if(ranges.begin(), ranges.end(), [&](const TSearchRange& r) {
      return offset >= r.begin && offset < r.end;
    });
    if (range == ranges.end()) return std::nullopt;
    const uint64_t from = offset - std::min(offset - range->begin, own - lowest);
    const uint64_t to = std::min(range->end, offset + (highest - own));
    return TJob::TOther{static_cast<int64_t>(offset) - static_cast<int64_t>(own), from,
                        BytesOf(*originalBytes_, from, static_cast<std::size_t>(to - from))};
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
      TPatternSearch search(blockBytes_, kKeptMatchesAtMost, &threads_);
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
    TPortedSite site = SiteBaseOf(work);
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

  // What a site is in the original and the modified file.
  TPortedSite SiteBaseOf(const TSiteWork& work) {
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
      const std::optional<uint64_t> start = NewPlaceOf(job);
      if (!start) return false;
      target = *start + (retarget.targetOffset - job.PatternStart());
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

  // ---- Taking a place only when it is the site's own ----

  // Every pattern made unique in the original with a margin, the places its wildcards make equal told
  // apart, then looked for in the new version; sites with several places there get their targets' own
  // patterns, looked for in a second round.
  bool SingleOutPlaces() {
    if (!MakeUniqueWithMargin()) return false;
    bool targetsAdded = false;
    for (std::size_t i = 0; i < jobs_.size(); ++i) {
      if (jobs_[i].twins && jobs_[i].site) targetsAdded |= AddTargetJobs(i, false);
    }
    if (targetsAdded && !MakeUniqueWithMargin()) return false;
    TellApartInOriginal();
    if (!SearchNewVersionWithMargin()) return false;
    ResolveAll();
    targetsAdded = false;
    for (std::size_t i = 0; i < jobs_.size(); ++i) {
      const TJob& job = jobs_[i];
      if (job.site && job.outcome == TOutcome::Several && job.placesCount <= job.places.size())
        targetsAdded |= AddTargetJobs(i, true);
    }
    if (!targetsAdded) return true;
    if (!MakeUniqueWithMargin()) return false;
    TellApartInOriginal();
    if (!SearchNewVersionWithMargin()) return false;
    ResolveAll();
    return true;
  }

  bool MakeUniqueWithMargin() {
    for (TJob& job : jobs_) {
      if (job.settled) continue;
      while (job.Pattern().ExactCount() < kMarginBytes * kExactBytesBeforeSearch && job.Grow()) {
      }
    }
    for (std::size_t round = 0; round < kSearchRoundsAtMost; ++round) {
      std::vector<std::size_t> pending;
      for (std::size_t i = 0; i < jobs_.size(); ++i) {
        if (!jobs_[i].settled) pending.push_back(i);
      }
      if (pending.empty()) return true;
      for (const TPlaceArea area : {TPlaceArea::Code, TPlaceArea::Data, TPlaceArea::WholeFile}) {
        TPatternSearch search(blockBytes_, kCandidatesAtMost, &threads_);
        std::vector<std::pair<std::size_t, std::vector<TAddedPiece>>> added;
        for (const std::size_t i : pending) {
          if (jobs_[i].kind.area != area) continue;
          if (jobs_[i].oneRound && !AnchoredOnRareBytes(jobs_[i].Pattern())) {
            jobs_[i].settled = true;
            continue;
          }
          added.emplace_back(i, AddPieces(search, jobs_[i].Pattern()));
        }
        if (added.empty()) continue;
        const std::vector<TSearchRange> ranges = RangesOf(Original(), report_.original.size, area);
        if (!search.Run(*originalBytes_, ranges, progress_)) return false;
        for (const auto& [job, pieces] : added)
          SettleWithMargin(jobs_[job], StartsOf(search, pieces), ranges);
      }
    }
    for (TJob& job : jobs_) job.settled = true;
    return true;
  }

  // Whether each half of the pattern has a byte that code holds seldom: a target amid zero-filled data or
  // common instructions would stop the search at nearly every byte, only to match too often.
  static bool AnchoredOnRareBytes(const TPattern& pattern) {
    const std::vector<TPatternPiece> pieces = PiecesOf(pattern);
    return !pieces.empty() && std::all_of(pieces.begin(), pieces.end(), [](const TPatternPiece& piece) {
      return kCodeByteFrequency[piece.pattern.bytes[AnchorIndexOf(piece.pattern)]] <=
             kRareByteFrequencyAtMost;
    });
  }

  struct TAddedPiece {
    std::size_t index = 0;  // in the search
    std::size_t at = 0;     // in the whole pattern
  };

  static std::vector<TAddedPiece> AddPieces(TPatternSearch& search, const TPattern& pattern) {
    std::vector<TAddedPiece> added;
    for (TPatternPiece& piece : PiecesOf(pattern))
      added.push_back({search.Add(std::move(piece.pattern)), piece.at});
    return added;
  }

  // Where the whole pattern starts at each place a piece matched, each once and ascending; null where a
  // piece matched more often than the search kept, or the pattern has no exact byte.
  static std::optional<std::vector<uint64_t>> StartsOf(const TPatternSearch& search,
                                                       const std::vector<TAddedPiece>& pieces) {
    if (pieces.empty()) return std::nullopt;
    std::vector<uint64_t> starts;
    for (const TAddedPiece& piece : pieces) {
      const TPatternMatches& matches = search.MatchesOf(piece.index);
      if (matches.count > matches.offsets.size()) return std::nullopt;
      for (const uint64_t offset : matches.offsets) {
        if (offset >= piece.at) starts.push_back(offset - piece.at);
      }
    }
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    return starts;
  }

  static std::optional<std::size_t> MismatchesOf(const TPattern& pattern, uint64_t patternStart,
                                                 const TJob::TOther& other) {
    const int64_t at =
        static_cast<int64_t>(patternStart) + other.distance - static_cast<int64_t>(other.start);
    if (at < 0 || static_cast<uint64_t>(at) + pattern.Size() > other.bytes.size()) return std::nullopt;
    return pattern.MismatchesAt(other.bytes.data() + at);
  }

  // Grows the pattern until every other place of the original differs from it in kMarginBytes exact bytes,
  // then one step more. Places equal to it in every exact byte at full growth are told apart later.
  void SettleWithMargin(TJob& job, const std::optional<std::vector<uint64_t>>& starts,
                        const std::vector<TSearchRange>& ranges) {
    if (!starts && job.oneRound) {
      job.settled = true;
      return;
    }
    if (!starts) {
      bool grown = false;
      for (std::size_t i = 0; i < kStepsAfterOverflow; ++i) grown |= job.Grow();
      if (!grown) job.settled = true;
      return;
    }
    const TPattern pattern = job.Pattern();
    for (const uint64_t start : *starts) {
      if (start == job.PatternStart()) continue;
      std::optional<TJob::TOther> other = OtherAt(job, start, ranges);
      if (!other) continue;
      const std::optional<std::size_t> mismatches = MismatchesOf(pattern, job.PatternStart(), *other);
      if (mismatches && *mismatches < kMarginBytes) job.others.push_back(std::move(*other));
    }
    job.firstOthers = job.others;
    job.firstBefore = job.before;
    job.firstAfter = job.after;
    job.firstGrowBefore = job.growBefore;
    while (!job.others.empty() && job.Grow()) DropOthersApart(job);
    const TPattern grown = job.Pattern();
    for (TJob::TOther& other : job.others) other.twin = MismatchesOf(grown, job.PatternStart(), other) == 0;
    job.twins =
        std::any_of(job.others.begin(), job.others.end(), [](const TJob::TOther& o) { return o.twin; });
    job.unique = !job.twins;
    if (job.others.empty()) job.Grow();
    job.settled = true;
    if (job.unique) NoteNearPlaces(job);
  }

  // Drops the places the pattern now tells apart: by kMarginBytes exact bytes, a twin by one byte of a
  // distance made exact, either by a target.
  void DropOthersApart(TJob& job) {
    const TPattern pattern = job.Pattern();
    std::erase_if(job.others, [&](const TJob::TOther& other) {
      const std::optional<std::size_t> mismatches = MismatchesOf(pattern, job.PatternStart(), other);
      return !mismatches || *mismatches >= (other.twin ? 1 : kMarginBytes) || TargetTellsApart(job, other);
    });
  }

  // How the original's places one exact byte away from the final pattern differ from it: the new version
  // may hold the same without any doubt about the site's own place.
  void NoteNearPlaces(TJob& job) {
    const TPattern pattern = job.Pattern();
    job.nearInOriginal.clear();
    for (const TJob::TOther& other : job.firstOthers) {
      if (MismatchesOf(pattern, job.PatternStart(), other) != 1) continue;
      const auto at = static_cast<std::size_t>(static_cast<int64_t>(job.PatternStart()) + other.distance -
                                               static_cast<int64_t>(other.start));
      for (std::size_t i = 0; i < pattern.Size(); ++i) {
        if (pattern.exact[i] != 0 && other.bytes[at + i] != pattern.bytes[i])
          job.nearInOriginal.push_back({i, other.bytes[at + i]});
      }
    }
  }

  // ---- Slots that tell places apart ----

  enum class TStage { Short, InFunction, Target, Rest };

  bool InPattern(const TJob& job, uint64_t offset, std::size_t size) const noexcept {
    return offset >= job.PatternStart() && offset + size <= job.PatternEnd();
  }

  // The pattern's wildcard slots, wholly inside it and still wildcards.
  std::vector<TLayoutSlot> SlotsOf(const TJob& job) const {
    std::vector<TLayoutSlot> slots;
    for (const TLayoutSlot& slot : job.layout.slots) {
      if (!InPattern(job, slot.offset, slot.size)) continue;
      const auto index = static_cast<std::size_t>(slot.offset - job.layout.windowStart);
      bool wildcard = true;
      for (std::size_t b = 0; b < slot.size; ++b) wildcard = wildcard && job.layout.exact[index + b] == 0;
      if (wildcard) slots.push_back(slot);
    }
    return slots;
  }

  // The RVA a slot leads to, its bytes at `bytes` and its instruction ending at file offset `end` of an
  // image mapped by `image`.
  static std::optional<int64_t> TargetRvaOf(const TPeLocator& image, const TLayoutSlot& slot, uint64_t end,
                                            const uint8_t* bytes) {
    uint64_t value = 0;
    for (std::size_t i = slot.size; i > 0; --i) value = value << 8 | bytes[i - 1];
    if (slot.kind == TSlotKind::Absolute) return static_cast<int64_t>(value - image.ImageBase());
    const TPeLocation place = image.Locate(end);
    if (!place.hasRva) return std::nullopt;
    const unsigned unused = 64u - 8u * slot.size;
    return int64_t{place.rva} + (static_cast<int64_t>(value << unused) >> unused);
  }

  std::optional<int64_t> OwnTargetRvaOf(const TJob& job, const TLayoutSlot& slot) const {
    const auto index = static_cast<std::size_t>(slot.offset - job.layout.windowStart);
    return TargetRvaOf(*original_, slot, slot.instructionEnd, job.layout.bytes.data() + index);
  }

  std::optional<int64_t> OtherTargetRvaOf(const TLayoutSlot& slot, const TJob::TOther& other) const {
    const int64_t at = static_cast<int64_t>(slot.offset) + other.distance - static_cast<int64_t>(other.start);
    if (at < 0 || static_cast<uint64_t>(at) + slot.size > other.bytes.size()) return std::nullopt;
    return TargetRvaOf(*original_, slot,
                       static_cast<uint64_t>(static_cast<int64_t>(slot.instructionEnd) + other.distance),
                       other.bytes.data() + at);
  }

  // The original's file offset of the slot's target, where it has file bytes outside the pattern.
  std::optional<uint64_t> OutsideTargetOf(const TJob& job, const TLayoutSlot& slot) const {
    const std::optional<int64_t> rva = OwnTargetRvaOf(job, slot);
    if (!rva || *rva < 0 || *rva > int64_t{UINT32_MAX}) return std::nullopt;
    const std::optional<uint64_t> offset = original_->OffsetOfRva(static_cast<uint32_t>(*rva));
    if (!offset || (*offset >= job.PatternStart() && *offset < job.PatternEnd())) return std::nullopt;
    return offset;
  }

  bool InsideOneFunction(const TJob& job, const TLayoutSlot& slot) {
    const std::optional<int64_t> target = OwnTargetRvaOf(job, slot);
    const TPeLocation from = original_->Locate(slot.instructionEnd);
    if (!target || !from.hasRva || *target < 0 || *target > int64_t{UINT32_MAX}) return false;
    if (!functions_) functions_.emplace(*original_, *originalBytes_);
    const std::optional<uint32_t> ownStart = functions_->StartOf(from.rva);
    const std::optional<uint32_t> targetStart = functions_->StartOf(static_cast<uint32_t>(*target));
    if (ownStart || targetStart) return ownStart == targetStart;
    const int64_t distance = *target - int64_t{from.rva};
    return distance >= -kJumpInsideFunctionAtMost && distance <= kJumpInsideFunctionAtMost;
  }

  // A target slot counts only for a site whose target's own pattern is unique in the original.
  TStage StageOf(const TJob& job, const TLayoutSlot& slot) {
    if (slot.kind == TSlotKind::Rel8) return TStage::Short;
    if (slot.kind == TSlotKind::Jump32 && InsideOneFunction(job, slot)) return TStage::InFunction;
    if (!job.site) return TStage::Rest;
    const std::optional<uint64_t> target = OutsideTargetOf(job, slot);
    if (!target) return TStage::Rest;
    const auto known = targetJobs_.find(*target);
    return known != targetJobs_.end() && jobs_[known->second].unique ? TStage::Target : TStage::Rest;
  }

  // The slots in the order they are tried: short distances, distances inside the function, targets, the
  // rest; nearest to the site first within each.
  std::vector<std::pair<TStage, TLayoutSlot>> OrderedSlotsOf(const TJob& job) {
    std::vector<std::pair<TStage, TLayoutSlot>> slots;
    for (const TLayoutSlot& slot : SlotsOf(job)) slots.emplace_back(StageOf(job, slot), slot);
    const auto away = [&](const TLayoutSlot& slot) {
      return slot.offset >= job.layout.coreBegin ? slot.offset - job.layout.coreBegin
                                                 : job.layout.coreBegin - slot.offset;
    };
    std::stable_sort(slots.begin(), slots.end(), [&](const auto& a, const auto& b) {
      return a.first != b.first ? a.first < b.first : away(a.second) < away(b.second);
    });
    return slots;
  }

  // The targets' own patterns for the slots whose targets differ between the job's places: its twins in
  // the original, or its matches in the new version. Only those can tell the places apart, and a target
  // called from everywhere is costly to make unique.
  bool AddTargetJobs(std::size_t index, bool inNewVersion) {
    const TJob& job = jobs_[index];
    std::vector<uint64_t> targets;
    for (const TLayoutSlot& slot : SlotsOf(job)) {
      if (slot.kind == TSlotKind::Rel8) continue;
      const std::optional<uint64_t> target = OutsideTargetOf(job, slot);
      if (!target) continue;
      bool differ = false;
      if (inNewVersion) {
        const std::optional<int64_t> first = TargetRvaAt(job, slot, job.places.front());
        for (const uint64_t start : job.places) differ = differ || TargetRvaAt(job, slot, start) != first;
      } else {
        const std::optional<int64_t> own = OwnTargetRvaOf(job, slot);
        for (const TJob::TOther& other : job.others)
          differ = differ || (other.twin && OtherTargetRvaOf(slot, other) != own);
      }
      if (differ) targets.push_back(*target);
    }
    bool added = false;
    for (const uint64_t target : targets) {
      if (targetJobs_.count(target) != 0) continue;
      jobs_[TargetJobOf(target)].oneRound = true;
      added = true;
    }
    return added;
  }

  bool TargetTellsApart(const TJob& job, const TJob::TOther& other) const {
    for (const TTargetCheck& check : job.targetChecks) {
      if (InPattern(job, check.slot.offset, check.slot.size) &&
          OtherTargetRvaOf(check.slot, other) != OwnTargetRvaOf(job, check.slot))
        return true;
    }
    return false;
  }

  // Jobs with twins at full growth: the slots that tell its own place from each twin, chosen stage by stage,
  // then the pattern grown again from its first size with those slots.
  void TellApartInOriginal() {
    for (const bool sites : {false, true}) {
      for (TJob& job : jobs_) {
        if (job.twins && job.site == sites) SingleOut(job);
      }
    }
  }

  void SingleOut(TJob& job) {
    job.twins = false;
    std::vector<const TJob::TOther*> left;
    for (const TJob::TOther& other : job.others) {
      if (other.twin) left.push_back(&other);
    }
    std::vector<TLayoutSlot> exact;
    std::vector<TTargetCheck> checks;
    for (const auto& [stage, slot] : OrderedSlotsOf(job)) {
      if (left.empty()) break;
      const auto index = static_cast<std::size_t>(slot.offset - job.layout.windowStart);
      const std::optional<int64_t> ownTarget = OwnTargetRvaOf(job, slot);
      const auto apart = [&](const TJob::TOther* other) {
        if (stage == TStage::Target) return OtherTargetRvaOf(slot, *other) != ownTarget;
        const int64_t at =
            static_cast<int64_t>(slot.offset) + other->distance - static_cast<int64_t>(other->start);
        if (at < 0 || static_cast<uint64_t>(at) + slot.size > other->bytes.size()) return true;
        return !std::equal(job.layout.bytes.begin() + static_cast<std::ptrdiff_t>(index),
                           job.layout.bytes.begin() + static_cast<std::ptrdiff_t>(index + slot.size),
                           other->bytes.begin() + static_cast<std::ptrdiff_t>(at));
      };
      if (std::erase_if(left, apart) == 0) continue;
      if (stage == TStage::Target) {
        const uint64_t target = *OutsideTargetOf(job, slot);
        checks.push_back({slot, targetJobs_.at(target), target});
      } else {
        exact.push_back(slot);
      }
    }
    if (!left.empty()) return;  // equal under every means: 特征不唯一
    for (const TLayoutSlot& slot : exact) {
      const auto index = static_cast<std::size_t>(slot.offset - job.layout.windowStart);
      std::fill_n(job.layout.exact.begin() + static_cast<std::ptrdiff_t>(index), slot.size, uint8_t{1});
    }
    job.targetChecks = std::move(checks);
    job.singledBy = job.targetChecks.empty() ? TSingledOutBy::Distance : TSingledOutBy::Target;
    for (TJob::TOther& first : job.firstOthers) {
      first.twin = std::any_of(job.others.begin(), job.others.end(), [&](const TJob::TOther& other) {
        return other.twin && other.distance == first.distance;
      });
    }
    job.before = job.firstBefore;
    job.after = job.firstAfter;
    job.growBefore = job.firstGrowBefore;
    job.others = job.firstOthers;
    DropOthersApart(job);
    while (!job.others.empty() && job.Grow()) DropOthersApart(job);
    if (std::any_of(job.others.begin(), job.others.end(), [](const TJob::TOther& o) { return o.twin; }))
      return;
    if (job.others.empty()) job.Grow();
    std::erase_if(job.targetChecks, [&](const TTargetCheck& check) {
      return !InPattern(job, check.slot.offset, check.slot.size);
    });
    if (job.targetChecks.empty()) job.singledBy = TSingledOutBy::Distance;
    job.unique = true;
    NoteNearPlaces(job);
  }

  // ---- The new version ----

  bool SearchNewVersionWithMargin() {
    for (const TPlaceArea area : {TPlaceArea::Code, TPlaceArea::Data, TPlaceArea::WholeFile}) {
      TPatternSearch search(blockBytes_, kCandidatesAtMost, &threads_);
      struct TAdded {
        std::size_t job;
        std::size_t index;
        std::vector<TAddedPiece> pieces;
        std::vector<std::pair<std::size_t, std::vector<TAddedPiece>>> shorter;
      };
      std::vector<TAdded> added;
      for (std::size_t i = 0; i < jobs_.size(); ++i) {
        TJob& job = jobs_[i];
        if (!job.unique || job.searched || job.kind.area != area) continue;
        TAdded one{i, search.Add(job.Pattern()), AddPieces(search, job.Pattern()), {}};
        job.shorter = ShorterOf(job);
        for (std::size_t k = 0; k < job.shorter.size(); ++k) {
          const TPattern pattern = PatternOf(job, k);
          one.shorter.emplace_back(search.Add(pattern), AddPieces(search, pattern));
        }
        added.push_back(std::move(one));
      }
      std::vector<std::pair<std::size_t, std::size_t>> modified;
      for (std::size_t i = 0; i < work_.size(); ++i) {
        const TJob& job = jobs_[work_[i].job];
        if (job.unique && !job.searched && job.kind.area == area)
          modified.emplace_back(i, search.Add(ModifiedPatternOf(work_[i])));
      }
      if (added.empty()) continue;
      if (!search.Run(*newBytes_, RangesOf(NewImage(), report_.newVersion.size, area), progress_))
        return false;
      for (const TAdded& one : added) {
        TJob& job = jobs_[one.job];
        job.searched = true;
        job.inNewVersion = search.MatchesOf(one.index);
        job.pieces = PiecesOf(job.Pattern());
        job.piecesInNewVersion.clear();
        for (const TAddedPiece& piece : one.pieces)
          job.piecesInNewVersion.push_back(search.MatchesOf(piece.index));
        for (std::size_t k = 0; k < one.shorter.size(); ++k) {
          TJob::TShorter& shorter = job.shorter[k];
          shorter.inNewVersion = search.MatchesOf(one.shorter[k].first);
          shorter.pieces = PiecesOf(PatternOf(job, k));
          for (const TAddedPiece& piece : one.shorter[k].second)
            shorter.piecesInNewVersion.push_back(search.MatchesOf(piece.index));
        }
      }
      for (const auto& [site, index] : modified) work_[site].modifiedInNewVersion = search.MatchesOf(index);
    }
    return true;
  }

  // The job's pattern a few steps shorter before, or after, where that stays unique with the margin in the
  // original: its places there are among those the first search found.
  std::vector<TJob::TShorter> ShorterOf(TJob& job) {
    std::vector<TJob::TShorter> found;
    if (!job.layout.decoded) return found;
    const std::size_t before = job.before;
    const std::size_t after = job.after;
    std::vector<TJob::TOther> others = std::move(job.others);
    for (std::size_t k = 1; k <= kShorterStepsAtMost; ++k) {
      if (before >= job.firstBefore + k) found.push_back({before - k, after, {}, {}, {}, {}});
      if (after >= job.firstAfter + k) found.push_back({before, after - k, {}, {}, {}, {}});
    }
    std::vector<uint8_t> looser = LooserExactOf(job);
    if (!looser.empty()) found.push_back({before, after, std::move(looser), {}, {}, {}});
    job.shorter = std::move(found);
    std::vector<TJob::TShorter> kept;
    for (std::size_t k = 0; k < job.shorter.size(); ++k) {
      job.Swap(k);
      job.others = job.firstOthers;
      DropOthersApart(job);
      const bool unique = job.others.empty();
      job.Swap(k);
      if (unique) kept.push_back(std::move(job.shorter[k]));
    }
    job.shorter.clear();
    job.others = std::move(others);
    return kept;
  }

  // The layout's exact bytes, but for the values of immediates and displacements not near the site
  // (NearSite) in the steps grown after the first search (whose places in the original cover every place
  // the looser pattern matches); empty where there are none.
  std::vector<uint8_t> LooserExactOf(const TJob& job) {
    const TSiteLayout& layout = job.layout;
    std::vector<uint8_t> exact = layout.exact;
    bool loosened = false;
    const auto loosen = [&](uint64_t from, uint64_t to) {
      const auto index = static_cast<std::size_t>(from - layout.windowStart);
      const auto count = static_cast<std::size_t>(to - from);
      const std::optional<TX86Fields> fields =
          layouts_->Decoder()->FieldsAt(std::span<const uint8_t>(layout.bytes.data() + index, count));
      if (!fields || fields->length != count) return;
      for (std::size_t s = 0; s < fields->slotCount; ++s) {
        const TX86Slot& slot = fields->slots[s];
        if (slot.kind != TX86SlotKind::Immediate && slot.kind != TX86SlotKind::Displacement) continue;
        for (std::size_t b = slot.offset; b < std::size_t{slot.offset} + slot.size; ++b) {
          if (exact[index + b] == 0 || NearSite(job, from + b)) continue;
          exact[index + b] = 0;
          loosened = true;
        }
      }
    };
    for (std::size_t k = job.firstBefore; k < job.before; ++k) loosen(layout.starts[k], layout.StartOf(k));
    for (std::size_t k = job.firstAfter; k < job.after; ++k) loosen(layout.EndOf(k), layout.ends[k]);
    if (!loosened) exact.clear();
    return exact;
  }

  // Whether a value at `at` may be part of what the code at the job's place does: within
  // kValueChangeNearAtMost of it, and in its function where the function table tells.
  bool NearSite(const TJob& job, uint64_t at) {
    const TSiteLayout& layout = job.layout;
    const uint64_t away = at < layout.coreBegin ? layout.coreBegin - at : at + 1 - layout.coreEnd;
    if (away > kValueChangeNearAtMost) return false;
    if (!original_) return true;
    const TPeLocation core = original_->Locate(layout.coreBegin);
    const TPeLocation value = original_->Locate(at);
    if (!core.hasRva || !value.hasRva) return true;
    if (!functions_) functions_.emplace(*original_, *originalBytes_);
    const std::optional<uint32_t> own = functions_->StartOf(core.rva);
    return !own || functions_->StartOf(value.rva) == own;
  }

  // The pattern of one of the job's shorter or looser ones.
  static TPattern PatternOf(TJob& job, std::size_t shorter) {
    job.Swap(shorter);
    TPattern pattern = job.Pattern();
    job.Swap(shorter);
    return pattern;
  }

  // Targets first: a site's places are told apart by where its targets went.
  void ResolveAll() {
    for (const bool sites : {false, true}) {
      for (TJob& job : jobs_) {
        if (job.site == sites) Resolve(job);
      }
    }
  }

  std::optional<uint64_t> NewPlaceOf(const TJob& job) const {
    if (method_ == TPortMethod::AsFirstBuilt) {
      if (!job.unique || job.inNewVersion.count != 1) return std::nullopt;
      return job.inNewVersion.offsets.front();
    }
    if (job.outcome != TOutcome::Placed) return std::nullopt;
    return job.places.front();
  }

  // The RVA the slot's target has in the new version, found by its own pattern.
  std::optional<int64_t> NewTargetRvaOf(const TTargetCheck& check) const {
    const TJob& target = jobs_[check.job];
    const std::optional<uint64_t> start = NewPlaceOf(target);
    if (!start) return std::nullopt;
    const TPeLocation place = newImage_->Locate(*start + (check.targetOffset - target.PatternStart()));
    if (!place.hasRva) return std::nullopt;
    return int64_t{place.rva};
  }

  // Where the slot leads at a place of the new version where the pattern starts.
  std::optional<int64_t> TargetRvaAt(const TJob& job, const TLayoutSlot& slot, uint64_t start) {
    const uint64_t shift = start - job.PatternStart();
    const std::vector<uint8_t> bytes = BytesOf(*newBytes_, slot.offset + shift, slot.size);
    if (bytes.size() != slot.size) return std::nullopt;
    return TargetRvaOf(*newImage_, slot, slot.instructionEnd + shift, bytes.data());
  }

  // The pattern as grown; where it is found nowhere, the shorter ones, longest first, a place taken only
  // where it is confirmed.
  void Resolve(TJob& job) {
    if (job.shortened) job.Swap(*job.shortened);
    ResolveAtSize(job);
    if (job.outcome != TOutcome::Zero || job.shorter.empty()) return;
    for (std::size_t i = 0; i < job.shorter.size(); ++i) {
      job.Swap(i);
      NoteNearPlaces(job);
      ResolveAtSize(job);
      if (job.outcome == TOutcome::Placed) return;
      job.Swap(i);
    }
    NoteNearPlaces(job);
    ResolveAtSize(job);
  }

  void ResolveAtSize(TJob& job) {
    job.outcome = TOutcome::Unsearched;
    job.places.clear();
    job.newSingledBy = job.singledBy;
    if (!job.unique || !job.searched) return;
    const TPatternMatches& matches = job.inNewVersion;
    job.placesCount = matches.count;
    job.places = matches.offsets;
    if (matches.count == 0) {
      job.outcome = TOutcome::Zero;
      return;
    }
    job.outcome = TOutcome::Several;
    if (matches.count > matches.offsets.size()) return;
    if (!job.targetChecks.empty()) {
      std::vector<uint64_t> aimed;
      for (const uint64_t start : job.places) {
        bool all = true;
        for (const TTargetCheck& check : job.targetChecks) {
          const std::optional<int64_t> want = NewTargetRvaOf(check);
          all = all && want && TargetRvaAt(job, check.slot, start) == want;
        }
        if (all) aimed.push_back(start);
      }
      if (aimed.empty()) {
        if (matches.count == 1) job.outcome = TOutcome::Doubtful;
        return;
      }
      job.places = aimed;
    }
    if (job.places.size() > 1) TellApartInNewVersion(job);
    job.placesCount = job.places.size();
    if (job.places.size() > 1) return;
    job.outcome = Confirmed(job, job.places.front()) ? TOutcome::Placed : TOutcome::Doubtful;
  }

  // Several places in the new version: kept are those whose slot holds the original's distance, or leads
  // to the target's new place, slot by slot in the order of the original's telling apart.
  void TellApartInNewVersion(TJob& job) {
    bool byTarget = false;
    for (const auto& [stage, slot] : OrderedSlotsOf(job)) {
      std::vector<uint64_t> kept;
      if (stage == TStage::Target) {
        const uint64_t target = *OutsideTargetOf(job, slot);
        const std::optional<int64_t> want = NewTargetRvaOf({slot, targetJobs_.at(target), target});
        if (!want) continue;
        for (const uint64_t start : job.places) {
          if (TargetRvaAt(job, slot, start) == want) kept.push_back(start);
        }
      } else {
        const auto index = static_cast<std::size_t>(slot.offset - job.layout.windowStart);
        const std::vector<uint8_t> own(
            job.layout.bytes.begin() + static_cast<std::ptrdiff_t>(index),
            job.layout.bytes.begin() + static_cast<std::ptrdiff_t>(index + slot.size));
        for (const uint64_t start : job.places) {
          if (BytesOf(*newBytes_, slot.offset + (start - job.PatternStart()), slot.size) == own)
            kept.push_back(start);
        }
      }
      if (kept.empty() || kept.size() == job.places.size()) continue;
      job.places = std::move(kept);
      byTarget |= stage == TStage::Target;
      if (job.places.size() == 1) {
        job.newSingledBy = byTarget ? TSingledOutBy::Target : TSingledOutBy::Distance;
        return;
      }
    }
  }

  // A place is the job's own when no place of the new version lies one exact byte away from the pattern
  // beyond those the original has too, and the steps just outside the pattern agree with the original's.
  bool Confirmed(const TJob& job, uint64_t start) {
    const TPattern pattern = job.Pattern();
    std::vector<uint64_t> starts;
    for (std::size_t k = 0; k < job.piecesInNewVersion.size(); ++k) {
      const TPatternMatches& matches = job.piecesInNewVersion[k];
      if (matches.count > matches.offsets.size()) return false;
      for (const uint64_t offset : matches.offsets) {
        if (offset >= job.pieces[k].at) starts.push_back(offset - job.pieces[k].at);
      }
    }
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    for (const uint64_t near : starts) {
      if (near == start) continue;
      const std::vector<uint8_t> bytes = BytesOf(*newBytes_, near, pattern.Size());
      // A place one byte away whose surroundings are not the site's is other code, not the site's own
      // code changed.
      if (bytes.size() != pattern.Size() || pattern.MismatchesAt(bytes.data()) != 1 ||
          AimedElsewhere(job, near) || !NeighboursAgree(job, near))
        continue;
      for (std::size_t i = 0; i < pattern.Size(); ++i) {
        if (pattern.exact[i] == 0 || bytes[i] == pattern.bytes[i]) continue;
        const TNearByte differs{i, bytes[i]};
        if (std::find(job.nearInOriginal.begin(), job.nearInOriginal.end(), differs) ==
            job.nearInOriginal.end())
          return false;
      }
    }
    return NeighboursAgree(job, start);
  }

  // Whether a target check tells the place of the new version from the job's own.
  bool AimedElsewhere(const TJob& job, uint64_t start) {
    for (const TTargetCheck& check : job.targetChecks) {
      const std::optional<int64_t> want = NewTargetRvaOf(check);
      if (want && TargetRvaAt(job, check.slot, start) != want) return true;
    }
    return false;
  }

  // The steps just outside the pattern agree on both sides, or on one side while on the other the code
  // that runs through the site ends in either version: a trap (int3, ud2) stands there, so the bytes beyond
  // belong to other code, as where a build adds a ud2 after a call that does not return.
  bool NeighboursAgree(const TJob& job, uint64_t start) {
    const TSiteLayout& layout = job.layout;
    const auto trapAt = [&](uint64_t from, uint64_t newFrom) {
      const auto index = static_cast<std::size_t>(from - layout.windowStart);
      const std::span<const uint8_t> own(layout.bytes.data() + index, layout.bytes.size() - index);
      const std::vector<uint8_t> bytes = BytesOf(*newBytes_, newFrom, 2);
      const auto isTrap = [](std::span<const uint8_t> code) {
        return (!code.empty() && code[0] == 0xCC) || (code.size() >= 2 && code[0] == 0x0F && code[1] == 0x0B);
      };
      return layout.decoded && (isTrap(own) || isTrap(bytes));
    };
    const auto agrees = [&](uint64_t from, uint64_t to, uint64_t newFrom) {
      const auto count = static_cast<std::size_t>(to - from);
      const std::vector<uint8_t> bytes = BytesOf(*newBytes_, newFrom, count);
      if (bytes.size() != count) return false;
      const auto index = static_cast<std::size_t>(from - layout.windowStart);
      for (std::size_t i = 0; i < count; ++i) {
        if (layout.exact[index + i] != 0 && layout.bytes[index + i] != bytes[i]) return false;
      }
      return true;
    };
    // Step `step` outside the pattern on one side; the steps the pattern as grown has more (`dropped`) are
    // the same instructions but for values far enough from the site, and the step beyond them agrees.
    enum class TSide { Differs, Agrees, EndsInTrap };
    const auto stepsAgree = [&](std::size_t step, bool beforeSide, std::size_t dropped) {
      const std::vector<uint64_t>& edges = beforeSide ? layout.starts : layout.ends;
      for (std::size_t k = step; k < edges.size(); ++k) {
        const uint64_t from = beforeSide ? edges[k] : layout.EndOf(k);
        const uint64_t to = beforeSide ? layout.StartOf(k) : edges[k];
        if (start + from < job.PatternStart()) return TSide::Differs;
        const uint64_t newFrom = start + from - job.PatternStart();
        if (k < step + dropped) {
          if (!ValueAloneDiffers(job, from, to, newFrom)) return TSide::Differs;
          continue;
        }
        if (agrees(from, to, newFrom)) return TSide::Agrees;
        if (trapAt(from, newFrom)) return TSide::EndsInTrap;
        // The neighbour may hold another value far from the site too, where the step beyond it agrees.
        if (k > step + dropped || k + 1 >= edges.size() || !ValueAloneDiffers(job, from, to, newFrom))
          return TSide::Differs;
      }
      return TSide::Agrees;
    };
    const TJob::TShorter* grown = job.shortened ? &job.shorter[*job.shortened] : nullptr;
    const TSide before = stepsAgree(job.before, true, grown ? grown->before - job.before : 0);
    const TSide after = stepsAgree(job.after, false, grown ? grown->after - job.after : 0);
    if (before == TSide::Differs || after == TSide::Differs) return false;
    return before == TSide::Agrees || after == TSide::Agrees;
  }

  // Whether the new version's instruction at `newFrom` is the original's one at [from, to) but for the
  // values of immediates and displacements, none of the changed ones near the site (NearSite).
  bool ValueAloneDiffers(const TJob& job, uint64_t from, uint64_t to, uint64_t newFrom) {
    const TSiteLayout& layout = job.layout;
    const auto count = static_cast<std::size_t>(to - from);
    const std::vector<uint8_t> bytes = BytesOf(*newBytes_, newFrom, count);
    const auto index = static_cast<std::size_t>(from - layout.windowStart);
    const std::span<const uint8_t> own(layout.bytes.data() + index, count);
    const TX86Decoder& decoder = *layouts_->Decoder();
    const std::optional<TX86Fields> was = decoder.FieldsAt(own);
    const std::optional<TX86Fields> is = decoder.FieldsAt(bytes);
    if (bytes.size() != count || !was || !is || was->length != count || is->length != count) return false;
    std::vector<uint8_t> value(count, 0);
    for (std::size_t s = 0; s < was->slotCount; ++s) {
      const TX86Slot& slot = was->slots[s];
      if (slot.kind == TX86SlotKind::Immediate || slot.kind == TX86SlotKind::Displacement)
        std::fill_n(value.begin() + slot.offset, slot.size, uint8_t{1});
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (layout.exact[index + i] == 0 || own[i] == bytes[i]) continue;
      const uint64_t at = from + i;
      if (value[i] == 0 || NearSite(job, at)) return false;
    }
    return true;
  }

  // The one place of the new version that already does what the modified file does: the modified file's
  // pattern, other than the original's in an exact byte, found there once while the original's is found
  // nowhere, the neighbours the original's, and the bytes there those the modified file writes, re-aimed.
  // A re-aimed call changes only a wildcard: its pattern is the original's, and tells nothing.
  std::optional<uint64_t> AppliedPlaceOf(const TSiteWork& work) {
    const TJob& job = jobs_[work.job];
    const TPatternMatches& matches = work.modifiedInNewVersion;
    if (job.outcome != TOutcome::Zero || matches.count != 1 || matches.offsets.size() != 1)
      return std::nullopt;
    const TPattern own = job.Pattern();
    const TPattern modified = ModifiedPatternOf(work);
    bool differs = false;
    for (std::size_t i = 0; i < own.Size(); ++i)
      differs = differs || (own.exact[i] != 0 && modified.exact[i] != 0 && own.bytes[i] != modified.bytes[i]);
    const uint64_t start = matches.offsets.front();
    if (!differs || !NeighboursAgree(job, start)) return std::nullopt;
    TPortedSite probe = SiteBaseOf(work);
    probe.candidates = {start + (work.span.begin - job.PatternStart())};
    PlaceOnce(work, probe);
    if (probe.status != TSiteStatus::AlreadyApplied) return std::nullopt;
    return start;
  }

  TPortedSite SingledOutSiteOf(const TSiteWork& work) {
    const TJob& job = jobs_[work.job];
    TPortedSite site = SiteBaseOf(work);
    if (!job.unique) {
      site.status = TSiteStatus::NotUnique;
      return site;
    }
    site.matchCount = job.placesCount;
    const uint64_t intoPattern = work.span.begin - job.PatternStart();
    if (job.outcome == TOutcome::Placed) {
      site.candidates = {job.places.front() + intoPattern};
      site.singledOutBy = job.newSingledBy;
      PlaceOnce(work, site);
      return site;
    }
    if (const std::optional<uint64_t> applied = AppliedPlaceOf(work)) {
      site.status = TSiteStatus::AlreadyApplied;
      site.candidates = {*applied + intoPattern};
      return site;
    }
    if (job.outcome == TOutcome::Doubtful) {
      site.status = TSiteStatus::DoubtfulPlace;
      site.candidates = {job.places.front() + intoPattern};
      return site;
    }
    if (job.outcome != TOutcome::Several) {
      site.status = TSiteStatus::NotFound;
      return site;
    }
    site.status = TSiteStatus::SeveralMatches;
    for (const uint64_t offset : job.places) {
      if (site.candidates.size() < kKeptMatchesAtMost) site.candidates.push_back(offset + intoPattern);
    }
    return site;
  }

  // Several matches: the one nearest to where the sites found once put it comes first.
  void OrderCandidates() {
    std::vector<std::pair<uint64_t, int64_t>> shifts;  // a site found once: its offset and its move
    for (std::size_t i = 0; i < report_.sites.size(); ++i) {
      const TPortedSite& site = report_.sites[i];
      const bool once = method_ == TPortMethod::AsFirstBuilt
                            ? site.matchCount == 1
                            : jobs_[work_[i].job].outcome == TOutcome::Placed;
      if (once && !site.candidates.empty())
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
    if (original_) AppendRegionName(site.region, original_->Locate(site.originalOffset));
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

  // Each kept candidate placed as if found once, for the user to choose from: the port itself never takes
  // one of several equal places.
  void DescribePlaces(const TSiteWork& work, TPortedSite& site) {
    for (const uint64_t offset : site.candidates) {
      TPortedSite placed = site;
      placed.candidates = {offset};
      placed.candidateLines.clear();
      placed.codeLine.reset();
      placed.retargeted = false;
      placed.region.clear();
      PlaceOnce(work, placed);
      placed.chosenByHand = true;
      DescribeSite(placed);
      TSitePlace place;
      place.offset = offset;
      place.status = placed.status;
      place.newRva = placed.newRva;
      place.found = std::move(placed.found);
      place.written = std::move(placed.written);
      place.retargeted = placed.retargeted;
      place.line = std::move(placed.line);
      place.codeLine = std::move(placed.codeLine);
      place.aroundOffset = offset - std::min<uint64_t>(offset, kPlaceContextBytes);
      place.around = BytesOf(
          *newBytes_, place.aroundOffset,
          static_cast<std::size_t>(offset - place.aroundOffset) + site.older.size() + kPlaceContextBytes);
      site.places.push_back(std::move(place));
    }
  }

  IFileSystem& fileSystem_;
  const TCodePage& codePage_;
  std::size_t blockBytes_;
  TPortMethod method_;
  TComparisonProgress& progress_;
  TPortReport report_;
  std::string newHead_;
  std::optional<TPeLocator> original_;
  std::optional<TPeLocator> newImage_;
  TThreadPool threads_;  // the comparison's and the searches', started at the first need
  std::unique_ptr<TFileByteSource> originalBytes_;
  std::unique_ptr<TFileByteSource> modifiedBytes_;
  std::unique_ptr<TFileByteSource> newBytes_;
  TRelocationTable relocations_;  // the original's; the layouts refer to it
  std::optional<TLayoutMaker> layouts_;
  std::vector<TJob> jobs_;
  std::vector<TSiteWork> work_;
  std::map<uint64_t, std::size_t> targetJobs_;
  std::optional<TFunctionTable> functions_;  // the original's, where its slots are told apart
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

bool TPorter::HashFiles(TPortReport& report, TComparisonProgress& progress) {
  TComparedFile* const files[] = {&report.original, &report.modified, &report.newVersion};
  return HashSideBySide(fileSystem_, waits_, files, blockBytes_, "ported", progress);
}

std::optional<TPortReport> TPorter::Port(const std::string& originalPath, const std::string& modifiedPath,
                                         const std::string& newVersionPath, TComparisonProgress& progress) {
  return TPortRun(fileSystem_, waits_, codePage_, blockBytes_, method_, progress)
      .Run(originalPath, modifiedPath, newVersionPath);
}
