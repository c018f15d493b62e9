// How often the port puts a patch site in the right place of a real next release, beside an exact-byte
// search of the kind per-version patch scripts use. For one pair (原版 and its next release, 新版本) it
// picks sites in 原版's code by a fixed seed (a test or cmp followed by a short or near jcc turned into
// jmp, the immediate of a `mov eax, imm32` before a ret changed, a call re-aimed at another function),
// makes 修改版 of each kind, ports it with the port as first built, the exact search and the port as it is,
// and judges every place taken: by the link maps' function table where the pair was built here (a site at
// function F + k belongs at F' + k when F's code is the same in both builds, and nowhere when it is not),
// else by the bytes around the place (fewer than half of the 65 agreeing: wrong).
// Prints "portacc_pair" and one "portacc_site" line per site; writes every wrong place, with the code at
// both places, to the review file.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "PosixReadingFileSystem.h"
#include "core/CodePage.h"
#include "core/code/InstructionBoundary.h"
#include "core/code/X86Decoder.h"
#include "core/pe/PeLocator.h"
#include "core/port/Porter.h"

namespace {

constexpr uint32_t kSeed = 20261217;
constexpr std::size_t kSitesPerKind = 50;
// Sites of one kind keep this far apart, so that no two become one patch site.
constexpr uint64_t kSiteSpacing = 48;
// The exact search grows its bytes this many a side per step, up to kExactSideAtMost, then one step more.
constexpr std::size_t kExactStep = 4;
constexpr std::size_t kExactSideAtMost = 64;
// The window compared around a place where no map tells the truth: 32 bytes a side and the site's byte.
constexpr uint64_t kWindowSide = 32;
constexpr std::size_t kWindowBytes = 2 * kWindowSide + 1;

struct TImage {
  std::vector<uint8_t> bytes;
  std::optional<TPeLocator> pe;
  uint64_t imageEnd = 0;        // the VA past the last section
  std::vector<uint8_t> starts;  // 1 where the linear decode of a code section starts an instruction

  std::span<const uint8_t> From(uint64_t offset) const {
    return offset < bytes.size() ? std::span(bytes).subspan(offset) : std::span<const uint8_t>();
  }
  std::optional<uint64_t> VaOf(uint64_t offset) const {
    const TPeLocation where = pe->Locate(offset);
    if (!where.hasRva) return std::nullopt;
    return where.va;
  }
  std::optional<uint64_t> OffsetOfVa(uint64_t va) const {
    if (va < pe->ImageBase() || va - pe->ImageBase() > UINT32_MAX) return std::nullopt;
    return pe->OffsetOfRva(static_cast<uint32_t>(va - pe->ImageBase()));
  }
  bool InImage(uint64_t value) const { return value >= pe->ImageBase() && value < imageEnd; }
};

std::optional<TImage> ReadImage(const std::string& path) {
  TImage image;
  std::ifstream in(path, std::ios::binary);
  image.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  const std::string_view head(reinterpret_cast<const char*>(image.bytes.data()),
                              std::min(image.bytes.size(), kPeHeadBytes));
  std::string whyNot;
  image.pe = TPeLocator::Read(head, image.bytes.size(), whyNot);
  if (!image.pe || !X86ModeOf(image.pe->Machine())) {
    std::fprintf(stderr, "%s: not an x86 PE image (%s)\n", path.c_str(), whyNot.c_str());
    return std::nullopt;
  }
  for (const TPeSection& section : image.pe->Sections()) {
    image.imageEnd =
        std::max(image.imageEnd, image.pe->ImageBase() + section.virtualAddress + section.virtualSize);
  }
  return image;
}

// Every function's place, as scripts/link-map-functions.py writes it: "<va> <size> <key>".
struct TFunction {
  uint64_t va = 0;
  uint64_t size = 0;
  std::string key;
};

struct TMappedFunctions {
  std::vector<TFunction> byVa;
  std::map<std::string, std::size_t> byKey;

  const TFunction* At(uint64_t va) const {
    auto after = std::upper_bound(byVa.begin(), byVa.end(), va,
                                  [](uint64_t value, const TFunction& f) { return value < f.va; });
    if (after == byVa.begin()) return nullptr;
    --after;
    return va < after->va + after->size ? &*after : nullptr;
  }
  const TFunction* Named(const std::string& key) const {
    const auto found = byKey.find(key);
    return found == byKey.end() ? nullptr : &byVa[found->second];
  }
};

TMappedFunctions ReadFunctions(const std::string& path) {
  TMappedFunctions table;
  std::ifstream in(path);
  std::string va, size, key;
  while (in >> va >> size >> key)
    table.byVa.push_back({std::stoull(va, nullptr, 16), std::stoull(size, nullptr, 16), key});
  std::sort(table.byVa.begin(), table.byVa.end(),
            [](const TFunction& a, const TFunction& b) { return a.va < b.va; });
  for (std::size_t i = 0; i < table.byVa.size(); ++i) table.byKey.emplace(table.byVa[i].key, i);
  return table;
}

// How a function's code differs between the builds, apart from the distances and addresses that follow the
// layout (rel32 distances, RIP-relative displacements, 4- or 8-byte fields holding an address inside the
// image).
struct TCodeDifference {
  bool same = false;        // the same instructions
  bool valuesOnly = false;  // the same instructions but for values in immediates or displacements...
  std::vector<std::size_t> valuesAt;  // ...at these offsets into the function (a line number, a constant)
};

TCodeDifference CodeDifferenceOf(const TImage& older, const TFunction& was, const TImage& newer,
                                 const TFunction& is, const TX86Decoder& decoder) {
  TCodeDifference difference;
  if (was.size != is.size) return difference;
  const std::optional<uint64_t> from = older.OffsetOfVa(was.va), to = newer.OffsetOfVa(is.va);
  if (!from || !to || *from + was.size > older.bytes.size() || *to + is.size > newer.bytes.size())
    return difference;
  const std::span<const uint8_t> a(older.bytes.data() + *from, was.size),
      b(newer.bytes.data() + *to, is.size);
  for (std::size_t at = 0; at < a.size();) {
    const std::optional<TX86Fields> fa = decoder.FieldsAt(a.subspan(at)),
                                    fb = decoder.FieldsAt(b.subspan(at));
    if (!fa || !fb) {
      if (a[at] != b[at]) return difference;
      ++at;
      continue;
    }
    if (fa->length != fb->length) return difference;
    // 0: must be equal; 1: follows the layout; 2: a value that may differ without the code being other code.
    std::vector<uint8_t> kind(fa->length, 0);
    for (std::size_t s = 0; s < fa->slotCount; ++s) {
      const TX86Slot& slot = fa->slots[s];
      uint64_t valueA = 0, valueB = 0;
      for (std::size_t i = 0; i < slot.size; ++i) {
        valueA |= uint64_t{a[at + slot.offset + i]} << (8 * i);
        valueB |= uint64_t{b[at + slot.offset + i]} << (8 * i);
      }
      const bool moves = (slot.kind == TX86SlotKind::Relative && slot.size == 4) ||
                         slot.kind == TX86SlotKind::RipRelative ||
                         (slot.size >= 4 && (older.InImage(valueA) || newer.InImage(valueB)));
      const bool value = slot.kind == TX86SlotKind::Immediate || slot.kind == TX86SlotKind::Displacement;
      for (std::size_t i = 0; i < slot.size; ++i) kind[slot.offset + i] = moves ? 1 : value ? 2 : 0;
    }
    for (std::size_t i = 0; i < fa->length; ++i) {
      if (kind[i] == 1 || a[at + i] == b[at + i]) continue;
      if (kind[i] == 0) return difference;
      difference.valuesAt.push_back(at + i);
    }
    at += fa->length;
  }
  difference.same = difference.valuesAt.empty();
  difference.valuesOnly = !difference.same;
  return difference;
}

enum class TKind { ShortBranch, NearBranch, ReturnValue, CallTarget };
constexpr TKind kKinds[] = {TKind::ShortBranch, TKind::NearBranch, TKind::ReturnValue, TKind::CallTarget};

const char* NameOf(TKind kind) {
  switch (kind) {
    case TKind::ShortBranch:
      return "jcc8";
    case TKind::NearBranch:
      return "jcc32";
    case TKind::ReturnValue:
      return "moveax";
    case TKind::CallTarget:
      return "call";
  }
  return "?";
}

struct TSite {
  TKind kind = TKind::ShortBranch;
  uint64_t first = 0;          // the first instruction shown: the test or cmp, or the changed instruction
  uint64_t instruction = 0;    // the changed instruction
  std::vector<uint8_t> newer;  // 修改版's bytes of the whole instruction
  uint64_t anchor = 0;         // the first byte that differs
  uint64_t callTarget = 0;     // CallTarget: the offset in 原版 it is re-aimed at
  // The truth, where maps give it: the new offset of `anchor`, none where its function's code changed.
  bool mapped = false;
  std::optional<uint64_t> truePlace;
  bool valuesChangedElsewhere = false;  // its function differs in a value away from it (TruthOf)
  uint64_t counterpartFrom = 0, counterpartTo = 0;
};

bool IsTestOrCompare(std::span<const uint8_t> code, TX86Mode mode) {
  std::size_t at = 0;
  if (at < code.size() && code[at] == 0x66) ++at;
  if (mode == TX86Mode::Long64 && at < code.size() && (code[at] & 0xF0) == 0x40) ++at;
  if (at + 1 >= code.size()) return false;
  const uint8_t op = code[at], reg = static_cast<uint8_t>((code[at + 1] >> 3) & 7);
  if (op == 0x84 || op == 0x85 || op == 0xA8 || op == 0xA9 || (op >= 0x38 && op <= 0x3D)) return true;
  if ((op == 0xF6 || op == 0xF7) && reg == 0) return true;
  return (op == 0x80 || op == 0x81 || op == 0x83) && reg == 7;
}

int32_t Le32(std::span<const uint8_t> bytes) {
  return static_cast<int32_t>(uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
                              uint32_t{bytes[3]} << 24);
}

void PutLe32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Whether a `ret` follows, after at most a few instructions that only restore the caller's registers and
// stack (pop, leave, add esp/rsp): eax is then the return value.
bool ReturnsAfter(const TImage& image, const TX86Decoder& decoder, uint64_t at, uint64_t end) {
  for (int step = 0; step < 6 && at < end; ++step) {
    const std::span<const uint8_t> code(image.bytes.data() + at, std::min<uint64_t>(end - at, 16));
    const std::size_t length = decoder.LengthAt(code);
    if (length == 0) return false;
    std::size_t op = 0;
    if (decoder.Mode() == TX86Mode::Long64 && (code[0] & 0xF0) == 0x40 && length > 1) op = 1;
    const uint8_t byte = code[op];
    if (byte == 0xC3 || byte == 0xC2) return true;
    const bool pop = (byte & 0xF8) == 0x58 && length == op + 1;
    const bool leave = byte == 0xC9;
    const bool addStack = (byte == 0x83 || byte == 0x81) && length > op + 1 && code[op + 1] == 0xC4;
    if (!pop && !leave && !addStack) return false;
    at += length;
  }
  return false;
}

// The instruction starts of a linear decode of each code section, and the candidates of every kind.
struct TCandidates {
  std::vector<TSite> of[4];
  std::vector<uint64_t> callTargets;
};

TCandidates FindCandidates(TImage& image, const TX86Decoder& decoder, const TMappedFunctions* functions) {
  TCandidates found;
  image.starts.assign(image.bytes.size(), 0);
  std::set<uint64_t> targets;
  for (const TPeSection& section : image.pe->Sections()) {
    if (!section.HoldsCode()) continue;
    uint64_t previous = UINT64_MAX;  // the instruction before, where the decode is in step
    for (uint64_t at = section.rawOffset; at < section.rawEnd;) {
      const std::span<const uint8_t> code(image.bytes.data() + at,
                                          std::min<uint64_t>(section.rawEnd - at, 16));
      const std::size_t length = decoder.LengthAt(code);
      if (length == 0) {
        previous = UINT64_MAX;
        ++at;
        continue;
      }
      image.starts[at] = 1;
      TSite site;
      site.instruction = at;
      site.first = at;
      site.newer.assign(code.begin(), code.begin() + static_cast<std::ptrdiff_t>(length));
      const bool afterCompare =
          previous != UINT64_MAX && IsTestOrCompare(image.From(previous), decoder.Mode());
      if (afterCompare && length == 2 && (code[0] & 0xF0) == 0x70) {
        site.kind = TKind::ShortBranch;
        site.first = previous;
        site.newer[0] = 0xEB;
        found.of[0].push_back(site);
      } else if (afterCompare && length == 6 && code[0] == 0x0F && (code[1] & 0xF0) == 0x80) {
        site.kind = TKind::NearBranch;
        site.first = previous;
        site.newer[0] = 0x90;
        site.newer[1] = 0xE9;
        found.of[1].push_back(site);
      } else if (length == 5 && code[0] == 0xB8 && ReturnsAfter(image, decoder, at + 5, section.rawEnd) &&
                 !image.InImage(static_cast<uint32_t>(Le32(code.subspan(1))))) {
        // A return value, not an address (an exception handler's continuation returns one so).
        site.kind = TKind::ReturnValue;
        PutLe32(site.newer.data() + 1, Le32(code.subspan(1)) == 0 ? 1u : 0u);
        found.of[2].push_back(site);
      } else if (length == 5 && code[0] == 0xE8) {
        const uint64_t target = at + 5 + static_cast<uint64_t>(int64_t{Le32(code.subspan(1))});
        if (target >= section.rawOffset && target < section.rawEnd) {
          site.kind = TKind::CallTarget;
          site.callTarget = target;
          targets.insert(target);
          found.of[3].push_back(site);
        }
      }
      previous = at;
      at += length;
    }
  }
  found.callTargets.assign(targets.begin(), targets.end());
  // With a map, only sites inside a function it names, and calls re-aimed at a function's start.
  if (functions) {
    const auto inFunction = [&](uint64_t offset) {
      const std::optional<uint64_t> va = image.VaOf(offset);
      return va && functions->At(*va);
    };
    for (std::vector<TSite>& sites : found.of) {
      std::erase_if(sites, [&](const TSite& s) { return !inFunction(s.instruction); });
    }
    std::erase_if(found.callTargets, [&](uint64_t target) {
      const std::optional<uint64_t> va = image.VaOf(target);
      const TFunction* function = va ? functions->At(*va) : nullptr;
      return !function || function->va != *va;
    });
  }
  return found;
}

// The start of the instruction that holds `at`, by the project's own walks: where the porter reads it from.
std::optional<uint64_t> InstructionStartOf(const TImage& image, const TX86Decoder& decoder, uint64_t at) {
  const TPeSection* section = image.pe->SectionAt(at);
  if (!section) return std::nullopt;
  const uint64_t from = std::max(section->rawOffset, at - std::min<uint64_t>(at, kBoundaryLookBack));
  const uint64_t to = std::min(section->rawEnd, at + kInstructionBytesAtMost + 1);
  const std::optional<TInstructionBoundary> boundary =
      InstructionBoundaryOf(decoder, std::span(image.bytes.data() + from, to - from), at - from);
  if (!boundary) return std::nullopt;
  return from + boundary->at;
}

bool BoundaryAgrees(const TImage& image, const TX86Decoder& decoder, uint64_t at) {
  return InstructionStartOf(image, decoder, at) == at;
}

std::vector<TSite> PickSites(std::vector<TSite> candidates, const TCandidates& all, const TImage& image,
                             const TX86Decoder& decoder, std::mt19937& random) {
  std::shuffle(candidates.begin(), candidates.end(), random);
  std::vector<TSite> picked;
  std::set<uint64_t> taken;
  for (TSite& site : candidates) {
    if (picked.size() == kSitesPerKind) break;
    const auto near =
        taken.lower_bound(site.instruction >= kSiteSpacing ? site.instruction - kSiteSpacing : 0);
    if (near != taken.end() && *near < site.instruction + kSiteSpacing) continue;
    if (!BoundaryAgrees(image, decoder, site.first) || !BoundaryAgrees(image, decoder, site.instruction))
      continue;
    if (site.kind == TKind::CallTarget) {
      if (all.callTargets.size() < 2) continue;
      uint64_t target = site.callTarget;
      while (target == site.callTarget) target = all.callTargets[random() % all.callTargets.size()];
      site.callTarget = target;
      PutLe32(site.newer.data() + 1, static_cast<uint32_t>(target - (site.instruction + 5)));
    }
    std::size_t differs = 0;
    while (differs < site.newer.size() && site.newer[differs] == image.bytes[site.instruction + differs])
      ++differs;
    if (differs == site.newer.size()) continue;
    site.anchor = site.instruction + differs;
    taken.insert(site.instruction);
    picked.push_back(site);
  }
  std::sort(picked.begin(), picked.end(),
            [](const TSite& a, const TSite& b) { return a.instruction < b.instruction; });
  return picked;
}

// The new offset of the byte at `offset` of 原版 by the maps: F' + k for a site at F + k, where F's code is
// the same in both builds, or differs only in values (immediates, displacements) more than kWindowSide
// bytes from the site; none where it differs otherwise or nearer, or F is gone.
struct TTruth {
  std::optional<uint64_t> place;
  bool valuesChangedElsewhere = false;
  // F' in 新版本's file offsets, where it exists: a wrong place inside it is the site's own function rebuilt.
  uint64_t counterpartFrom = 0, counterpartTo = 0;
};

TTruth TruthOf(uint64_t offset, const TImage& older, const TMappedFunctions& was, const TImage& newer,
               const TMappedFunctions& is, const TX86Decoder& decoder) {
  const std::optional<uint64_t> va = older.VaOf(offset);
  const TFunction* function = va ? was.At(*va) : nullptr;
  const TFunction* counterpart = function ? is.Named(function->key) : nullptr;
  if (!counterpart) return {};
  TTruth truth;
  if (const std::optional<uint64_t> at = newer.OffsetOfVa(counterpart->va)) {
    truth.counterpartFrom = *at;
    truth.counterpartTo = *at + counterpart->size;
  }
  const TCodeDifference difference = CodeDifferenceOf(older, *function, newer, *counterpart, decoder);
  const uint64_t into = *va - function->va;
  const bool near = std::any_of(difference.valuesAt.begin(), difference.valuesAt.end(), [&](std::size_t at) {
    return at + kWindowSide >= into && at <= into + kWindowSide;
  });
  if (!difference.same && (!difference.valuesOnly || near)) return truth;
  truth.place = newer.OffsetOfVa(counterpart->va + into);
  truth.valuesChangedElsewhere = difference.valuesOnly;
  return truth;
}

// A function's entry by the maps: its start in the new build, whether or not its code changed.
std::optional<uint64_t> TrueEntryOf(uint64_t offset, const TImage& older, const TMappedFunctions& was,
                                    const TImage& newer, const TMappedFunctions& is) {
  const std::optional<uint64_t> va = older.VaOf(offset);
  const TFunction* function = va ? was.At(*va) : nullptr;
  const TFunction* counterpart = function ? is.Named(function->key) : nullptr;
  if (!counterpart || function->va != *va) return std::nullopt;
  return newer.OffsetOfVa(counterpart->va);
}

// How many of the 65 bytes around the two places agree (bytes past either file's end do not).
std::size_t WindowAgreement(const TImage& older, uint64_t at, const TImage& newer, uint64_t place) {
  std::size_t agree = 0;
  for (uint64_t i = 0; i < kWindowBytes; ++i) {
    if (at + i < kWindowSide || place + i < kWindowSide) continue;
    const uint64_t a = at + i - kWindowSide, b = place + i - kWindowSide;
    if (a < older.bytes.size() && b < newer.bytes.size() && older.bytes[a] == newer.bytes[b]) ++agree;
  }
  return agree;
}

// Every offset where `needle` occurs in `haystack`.
std::vector<uint64_t> PlacesOf(const std::vector<uint8_t>& haystack, std::span<const uint8_t> needle) {
  std::vector<uint64_t> places;
  const uint8_t* from = haystack.data();
  const uint8_t* end = haystack.data() + haystack.size();
  while (from < end) {
    const void* hit = memmem(from, static_cast<std::size_t>(end - from), needle.data(), needle.size());
    if (!hit) break;
    const auto* at = static_cast<const uint8_t*>(hit);
    places.push_back(static_cast<uint64_t>(at - haystack.data()));
    from = at + 1;
  }
  return places;
}

struct TOutcome {
  std::string status;
  std::optional<uint64_t> place;    // the new offset of the site's anchor, where the method writes it
  std::optional<uint64_t> aimedAt;  // CallTarget: the new offset its written call reaches
  std::vector<uint64_t> claimed;  // "已应用": where the port says 新版本 already holds 修改版's bytes
};

// The per-version patch script's way: 原版's bytes around the changed ones, grown kExactStep a side until
// unique in 原版, one step more, then found exactly once in 新版本; 修改版's changed bytes written there.
TOutcome ExactSearch(const TImage& older, const TImage& newer, const TSite& site) {
  const uint64_t changedEnd = site.instruction + site.newer.size();
  const auto window = [&](std::size_t side) {
    const uint64_t from = site.anchor - std::min<uint64_t>(site.anchor, side);
    const uint64_t to = std::min<uint64_t>(older.bytes.size(), changedEnd + side);
    return std::span(older.bytes.data() + from, to - from);
  };
  const auto startOf = [&](std::span<const uint8_t> bytes) {
    return static_cast<uint64_t>(bytes.data() - older.bytes.data());
  };
  // The places of the smallest window, each as the offset its anchor would have; a wider window's places
  // are among them.
  std::span<const uint8_t> smallest = window(kExactStep);
  std::vector<uint64_t> places = PlacesOf(older.bytes, smallest);
  for (uint64_t& place : places) place += site.anchor - startOf(smallest);
  std::optional<std::size_t> side;
  for (std::size_t n = kExactStep; n <= kExactSideAtMost; n += kExactStep) {
    const std::span<const uint8_t> bytes = window(n);
    const uint64_t lead = site.anchor - startOf(bytes);
    std::erase_if(places, [&](uint64_t place) {
      return place < lead || place - lead + bytes.size() > older.bytes.size() ||
             std::memcmp(older.bytes.data() + place - lead, bytes.data(), bytes.size()) != 0;
    });
    if (places.size() == 1) {
      side = n + kExactStep;
      break;
    }
  }
  if (!side) return {"notunique", std::nullopt, std::nullopt, {}};
  const std::span<const uint8_t> bytes = window(*side);
  const std::vector<uint64_t> found = PlacesOf(newer.bytes, bytes);
  if (found.empty()) return {"notfound", std::nullopt, std::nullopt, {}};
  if (found.size() > 1) return {"several", std::nullopt, std::nullopt, {}};
  const uint64_t from = startOf(bytes), first = found.front();
  TOutcome outcome{"found", first + (site.anchor - from), std::nullopt, {}};
  if (site.kind == TKind::CallTarget) {
    // Only the changed bytes are written: the distance stays 修改版's, from the new place.
    const uint64_t call = *outcome.place - (site.anchor - site.instruction);
    outcome.aimedAt = call + 5 + static_cast<uint64_t>(int64_t{Le32(std::span(site.newer).subspan(1))});
  }
  return outcome;
}

const char* StatusWord(TSiteStatus status) {
  switch (status) {
    case TSiteStatus::SamePlace:
      return "same";
    case TSiteStatus::Moved:
      return "moved";
    case TSiteStatus::AlreadyApplied:
      return "applied";
    case TSiteStatus::SeveralMatches:
      return "several";
    case TSiteStatus::NotFound:
      return "notfound";
    case TSiteStatus::NotUnique:
      return "notunique";
    case TSiteStatus::TargetNotFound:
      return "target";
    case TSiteStatus::DoubtfulPlace:
      return "doubtful";
    default:
      return "other";
  }
}

// Each site's outcome in one port of 修改版 (every site of one kind) onto 新版本.
std::vector<TOutcome> PortSites(const std::string& original, const std::string& modified,
                                const std::string& newVersion, const std::vector<TSite>& sites,
                                const TImage& newer, TPortMethod method) {
  TPosixReadingFileSystem fileSystem;
  TComparisonProgress progress;
  const std::optional<TPortReport> report =
      TPorter(fileSystem, StdThreadWaits(), TCodePage::Cp936(), kComparisonBlockBytes, method)
          .Port(original, modified, newVersion, progress);
  std::vector<TOutcome> outcomes(sites.size(), TOutcome{"lost", std::nullopt, std::nullopt, {}});
  if (!report) return outcomes;
  for (std::size_t i = 0; i < sites.size(); ++i) {
    const TSite& site = sites[i];
    for (const TPortedSite& ported : report->sites) {
      if (site.anchor < ported.originalOffset || site.anchor >= ported.originalOffset + ported.older.size())
        continue;
      TOutcome& outcome = outcomes[i];
      // PORTACC_VERBOSE=1: each site's line and pattern as the port made them, for looking at one site.
      if (std::getenv("PORTACC_VERBOSE") != nullptr) {
        std::fprintf(stderr, "site 0x%llX %s\n%s\n  pattern at 0x%llX: %s\n",
                     static_cast<unsigned long long>(site.anchor),
                     method == TPortMethod::SingledOut ? "singled" : "first", ported.line.c_str(),
                     static_cast<unsigned long long>(ported.patternOffset),
                     FindPatternTextOf(ported.pattern).c_str());
        for (const uint64_t candidate : ported.candidates)
          std::fprintf(stderr, "  candidate 0x%llX\n", static_cast<unsigned long long>(candidate));
      }
      outcome.status = StatusWord(ported.status);
      if (ported.singledOutBy == TSingledOutBy::Target) outcome.status += "~target";
      if (ported.singledOutBy == TSingledOutBy::Distance) outcome.status += "~distance";
      if (ported.status == TSiteStatus::AlreadyApplied) {
        for (const uint64_t candidate : ported.candidates)
          outcome.claimed.push_back(candidate + (site.anchor - ported.originalOffset));
      }
      if (!ported.Applicable() || ported.candidates.empty()) break;
      const uint64_t start = ported.candidates.front();
      outcome.place = start + (site.anchor - ported.originalOffset);
      if (site.kind == TKind::CallTarget) {
        // The distance as written: the port's own bytes where it writes them, the new version's elsewhere.
        const uint64_t call = *outcome.place - (site.anchor - site.instruction);
        uint8_t distance[4];
        for (uint64_t b = 0; b < 4; ++b) {
          const uint64_t at = call + 1 + b;
          distance[b] = at >= start && at - start < ported.written.size() ? ported.written[at - start]
                        : at < newer.bytes.size()                         ? newer.bytes[at]
                                                                          : 0;
        }
        outcome.aimedAt = call + 5 + static_cast<uint64_t>(int64_t{Le32(distance)});
      }
      break;
    }
  }
  return outcomes;
}

std::string Hex(const TImage& image, uint64_t at) {
  std::string text;
  char byte[4];
  for (uint64_t i = 0; i < kWindowBytes; ++i) {
    if (at + i < kWindowSide || at + i - kWindowSide >= image.bytes.size()) {
      text += "-- ";
      continue;
    }
    std::snprintf(byte, sizeof byte, "%02X ", image.bytes[at + i - kWindowSide]);
    text += byte;
    if (i == kWindowSide - 1) text += "| ";
    if (i == kWindowSide) text += "| ";
  }
  return text;
}

std::string Listing(const TImage& image, const TX86Decoder& decoder, uint64_t from, int count) {
  std::string text;
  for (int i = 0; i < count && from < image.bytes.size(); ++i) {
    const std::optional<uint64_t> va = image.VaOf(from);
    const std::optional<TX86Text> line = decoder.TextAt(image.From(from), va.value_or(from));
    if (!line) break;
    text += "    " + line->text + "\n";
    from += line->length;
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6 && argc != 8) {
    std::fprintf(stderr,
                 "usage: %s PAIR ORIGINAL NEW WORK_FOLDER REVIEW_FILE [ORIGINAL.functions NEW.functions]\n",
                 argv[0]);
    return 2;
  }
  const std::string pair = argv[1], original = argv[2], newVersion = argv[3], work = argv[4];
  std::optional<TImage> older = ReadImage(original), newer = ReadImage(newVersion);
  if (!older || !newer) return 1;
  std::optional<TMappedFunctions> was, is;
  if (argc == 8) {
    was = ReadFunctions(argv[6]);
    is = ReadFunctions(argv[7]);
  }
  const TX86Decoder decoder(*X86ModeOf(older->pe->Machine()));
  newer->starts.clear();
  const TCandidates candidates = FindCandidates(*older, decoder, was ? &*was : nullptr);
  std::FILE* review = std::fopen(argv[5], "a");
  if (!review) return 1;
  std::printf("portacc_pair %s %s %zu %zu %s\n", pair.c_str(), older->pe->IsPe32Plus() ? "PE32+" : "PE32",
              older->bytes.size(), newer->bytes.size(), was ? "maps" : "bytes");
  for (const TKind kind : kKinds) {
    // A stream of its own for each kind, so that the sites of one kind do not depend on another's.
    std::mt19937 random(kSeed + static_cast<uint32_t>(kind));
    std::vector<TSite> sites =
        PickSites(candidates.of[static_cast<int>(kind)], candidates, *older, decoder, random);
    std::vector<uint8_t> modified = older->bytes;
    for (TSite& site : sites) {
      std::copy(site.newer.begin(), site.newer.end(),
                modified.begin() + static_cast<std::ptrdiff_t>(site.instruction));
      if (was) {
        site.mapped = true;
        const TTruth truth = TruthOf(site.anchor, *older, *was, *newer, *is, decoder);
        site.truePlace = truth.place;
        site.counterpartFrom = truth.counterpartFrom;
        site.counterpartTo = truth.counterpartTo;
        site.valuesChangedElsewhere = truth.valuesChangedElsewhere;
      }
    }
    const std::string modifiedPath = work + "/" + pair + "-" + NameOf(kind) + ".dll";
    std::ofstream(modifiedPath, std::ios::binary)
        .write(reinterpret_cast<const char*>(modified.data()), static_cast<std::streamsize>(modified.size()));
    std::vector<TOutcome> outcomes[3];
    outcomes[0] = PortSites(original, modifiedPath, newVersion, sites, *newer, TPortMethod::AsFirstBuilt);
    for (const TSite& site : sites) outcomes[1].push_back(ExactSearch(*older, *newer, site));
    outcomes[2] = PortSites(original, modifiedPath, newVersion, sites, *newer, TPortMethod::SingledOut);
    static const char* const kMethods[] = {"first", "exact", "singled"};
    const auto PlaceRight = [&](const TSite& site, uint64_t place) {
      return site.mapped ? site.truePlace == place
                         : 2 * WindowAgreement(*older, site.anchor, *newer, place) >= kWindowBytes;
    };
    const auto AimRight = [&](const TSite& site, uint64_t aimedAt) {
      return site.mapped ? TrueEntryOf(site.callTarget, *older, *was, *newer, *is) == aimedAt
                         : 2 * WindowAgreement(*older, site.callTarget, *newer, aimedAt) >= kWindowBytes;
    };
    // Whether 新版本's own bytes at the place do what 修改版's do: the same bytes, or a call reaching the
    // place the re-aimed target has in 新版本.
    const auto HoldsEdit = [&](const TSite& site, uint64_t place) {
      const uint64_t instruction = place - (site.anchor - site.instruction);
      if (instruction + site.newer.size() > newer->bytes.size()) return false;
      if (site.kind == TKind::CallTarget) {
        const int64_t distance = Le32(std::span(newer->bytes).subspan(instruction + 1));
        return AimRight(site, instruction + 5 + static_cast<uint64_t>(distance));
      }
      return std::equal(site.newer.begin(), site.newer.end(),
                        newer->bytes.begin() + static_cast<std::ptrdiff_t>(instruction));
    };
    for (std::size_t i = 0; i < sites.size(); ++i) {
      const TSite& site = sites[i];
      std::string cells;
      for (int m = 0; m < 3; ++m) {
        const TOutcome& outcome = outcomes[m][i];
        std::string verdict = "-";
        std::size_t agree = 0;
        if (outcome.place) {
          agree = WindowAgreement(*older, site.anchor, *newer, *outcome.place);
          // "w": wrong, but inside the site's own function as the next build compiled it.
          const bool own =
              site.mapped && *outcome.place >= site.counterpartFrom && *outcome.place < site.counterpartTo;
          verdict = PlaceRight(site, *outcome.place) ? "R" : own ? "w" : "W";
          if (outcome.aimedAt) verdict += AimRight(site, *outcome.aimedAt) ? ":aimR" : ":aimW";
        } else if (!outcome.claimed.empty()) {
          // Right only where a claimed place is the site's and already does what 修改版 does there.
          const bool right = std::any_of(outcome.claimed.begin(), outcome.claimed.end(), [&](uint64_t place) {
            return PlaceRight(site, place) && HoldsEdit(site, place);
          });
          verdict = right ? "A" : "a";
          if (!right) {
            std::fprintf(review,
                         "== %s %s site 0x%llX by %s: said already applied at 0x%llX%s, which does not do "
                         "what the modified file does\n",
                         pair.c_str(), NameOf(kind), static_cast<unsigned long long>(site.anchor),
                         kMethods[m], static_cast<unsigned long long>(outcome.claimed.front()),
                         outcome.claimed.size() > 1 ? " and elsewhere" : "");
          }
        }
        cells += " " + outcome.status + ":" + verdict;
        if (verdict[0] == 'W' || verdict[0] == 'w' || verdict.find("aimW") != std::string::npos) {
          const uint64_t shownAt =
              InstructionStartOf(*newer, decoder, *outcome.place - (site.anchor - site.first))
                  .value_or(*outcome.place);
          std::fprintf(
              review,
              "== %s %s site 0x%llX by %s: %s, placed at 0x%llX (%s), %zu of %zu bytes around agree%s\n"
              "  original %s\n  new      %s\n  original from 0x%llX:\n%s  new version from 0x%llX:\n%s",
              pair.c_str(), NameOf(kind), static_cast<unsigned long long>(site.anchor), kMethods[m],
              outcome.status.c_str(), static_cast<unsigned long long>(*outcome.place),
              verdict[0] == 'R'   ? "the right place"
              : !site.mapped      ? "no map"
              : site.truePlace    ? "the map's place differs"
              : verdict[0] == 'w' ? "its function's code changed; inside that function"
                                  : "its function's code changed",
              agree, kWindowBytes, verdict.find("aimW") != std::string::npos ? "; call aimed wrong" : "",
              Hex(*older, site.anchor).c_str(), Hex(*newer, *outcome.place).c_str(),
              static_cast<unsigned long long>(site.first), Listing(*older, decoder, site.first, 8).c_str(),
              static_cast<unsigned long long>(shownAt), Listing(*newer, decoder, shownAt, 8).c_str());
          if (outcome.aimedAt) {
            std::fprintf(review,
                         "  re-aimed at original 0x%llX:\n%s  written to reach new version 0x%llX:\n%s",
                         static_cast<unsigned long long>(site.callTarget),
                         Listing(*older, decoder, site.callTarget, 5).c_str(),
                         static_cast<unsigned long long>(*outcome.aimedAt),
                         Listing(*newer, decoder, *outcome.aimedAt, 5).c_str());
          }
        }
      }
      const char* truth = !site.mapped                  ? "bytes"
                          : !site.truePlace             ? "none"
                          : site.valuesChangedElsewhere ? "values"
                                                        : "place";
      std::printf("portacc_site %s %s 0x%llX %s%s\n", pair.c_str(), NameOf(kind),
                  static_cast<unsigned long long>(site.anchor), truth, cells.c_str());
    }
    std::remove(modifiedPath.c_str());
  }
  std::fclose(review);
  return 0;
}
