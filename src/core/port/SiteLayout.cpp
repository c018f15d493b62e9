#include "core/port/SiteLayout.h"

#include <algorithm>
#include <span>

#include "core/code/InstructionBoundary.h"
#include "core/port/Porter.h"

namespace {

// Before the core, the walk that finds instruction starts needs its own look-back under the context.
constexpr uint64_t kBytesBefore = kPatternContextBytesAtMost + kBoundaryLookBack + kInstructionBytesAtMost;
constexpr uint64_t kBytesAfter = kPatternContextBytesAtMost + kInstructionBytesAtMost;
constexpr uint64_t kDataStep = 4;

void MarkWildcards(std::vector<uint8_t>& exact, uint64_t exactStart, uint64_t from, uint64_t count) {
  for (uint64_t at = from; at < from + count; ++at) {
    if (at >= exactStart && at - exactStart < exact.size())
      exact[static_cast<std::size_t>(at - exactStart)] = 0;
  }
}

}  // namespace

TPattern TSiteLayout::PatternOf(std::size_t before, std::size_t after) const {
  const auto from = static_cast<std::size_t>(StartOf(before) - windowStart);
  const auto to = static_cast<std::size_t>(EndOf(after) - windowStart);
  TPattern pattern;
  pattern.bytes.assign(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                       bytes.begin() + static_cast<std::ptrdiff_t>(to));
  pattern.exact.assign(exact.begin() + static_cast<std::ptrdiff_t>(from),
                       exact.begin() + static_cast<std::ptrdiff_t>(to));
  return pattern;
}

TLayoutMaker::TLayoutMaker(IByteSource& file, uint64_t fileSize, const TPeLocator* image,
                           const TRelocationTable& relocations) noexcept
    : file_(file), fileSize_(fileSize), image_(image), relocations_(relocations) {
  if (!image_) return;
  if (const std::optional<TX86Mode> mode = X86ModeOf(image_->Machine())) decoder_.emplace(*mode);
  uint64_t highest = 0;
  for (const TPeSection& section : image_->Sections()) {
    highest = std::max<uint64_t>(highest, uint64_t{section.virtualAddress} + section.virtualSize);
  }
  imageEnd_ = image_->ImageBase() + highest;
}

std::vector<TSearchRange> RangesOf(const TPeLocator* image, uint64_t fileSize, TPlaceArea area) {
  if (!image || area == TPlaceArea::WholeFile) return {{0, fileSize}};
  std::vector<TSearchRange> ranges;
  for (const TPeSection& section : image->Sections()) {
    if (section.HoldsCode() == (area == TPlaceArea::Code) && section.rawEnd > section.rawOffset)
      ranges.push_back({section.rawOffset, section.rawEnd});
  }
  return ranges;
}

TPlaceKind TLayoutMaker::KindOf(uint64_t offset) const noexcept {
  const TPeSection* section = image_ ? image_->SectionAt(offset) : nullptr;
  if (!section) return {TPlaceArea::WholeFile, false, 0, fileSize_};
  const bool code = section->HoldsCode();
  return {code ? TPlaceArea::Code : TPlaceArea::Data, code && decoder_.has_value(), section->rawOffset,
          section->rawEnd};
}

bool TLayoutMaker::IsAddressInImage(const TX86Slot& slot) const noexcept {
  if (!image_ || slot.size != (image_->IsPe32Plus() ? 8 : 4)) return false;
  if (slot.kind != TX86SlotKind::Displacement && slot.kind != TX86SlotKind::Immediate) return false;
  const uint64_t value =
      slot.size == 4 ? static_cast<uint32_t>(slot.value) : static_cast<uint64_t>(slot.value);
  return value >= image_->ImageBase() && value < imageEnd_;
}

void TLayoutMaker::MarkOperands(const TX86Fields& fields, uint64_t offset, std::vector<uint8_t>& exact,
                                uint64_t exactStart) const noexcept {
  const bool withoutRelocations = relocations_.EntryCount() == 0;
  for (std::size_t i = 0; i < fields.slotCount; ++i) {
    const TX86Slot& slot = fields.slots[i];
    const bool moves = slot.kind == TX86SlotKind::Relative || slot.kind == TX86SlotKind::RipRelative ||
                       (withoutRelocations && IsAddressInImage(slot));
    if (moves) MarkWildcards(exact, exactStart, offset + slot.offset, slot.size);
  }
}

TSiteLayout TLayoutMaker::LayoutOf(uint64_t begin, uint64_t end, const TPlaceKind& kind) {
  TSiteLayout layout;
  layout.windowStart = begin - std::min(begin - kind.rangeBegin, kBytesBefore);
  const uint64_t windowEnd = end + std::min(kind.rangeEnd - end, kBytesAfter);
  layout.bytes.resize(static_cast<std::size_t>(windowEnd - layout.windowStart));
  layout.bytes.resize(file_.BytesAt(layout.windowStart, layout.bytes.data(), layout.bytes.size()));
  layout.exact.assign(layout.bytes.size(), 1);
  if (image_) {
    for (std::size_t i = 0; i < layout.bytes.size(); ++i) {
      const TPeLocation place = image_->Locate(layout.windowStart + i);
      if (place.hasRva && relocations_.Overlaps(place.rva, 1)) layout.exact[i] = 0;
    }
  }
  if (kind.decoded) {
    // A walk that fails part way has marked operands already: bytes keep only the table's wildcards.
    const std::vector<uint8_t> relocated = layout.exact;
    if (DecodeInto(layout, begin, end)) return layout;
    layout.exact = relocated;
    layout.slots.clear();
  }

  const uint64_t windowEndRead = layout.windowStart + layout.bytes.size();
  layout.coreBegin = begin;
  layout.coreEnd = std::min(end, windowEndRead);
  const uint64_t lowest = begin - std::min<uint64_t>(begin - layout.windowStart, kPatternContextBytesAtMost);
  for (uint64_t at = begin; at >= lowest + kDataStep;) {
    at -= kDataStep;
    layout.starts.push_back(at);
  }
  const uint64_t highest = std::min(windowEndRead, end + kPatternContextBytesAtMost);
  for (uint64_t at = layout.coreEnd; at + kDataStep <= highest;) {
    at += kDataStep;
    layout.ends.push_back(at);
  }
  return layout;
}

void TLayoutMaker::TakeOperands(const TX86Fields& fields, uint64_t offset, TSiteLayout& layout) const {
  MarkOperands(fields, offset, layout.exact, layout.windowStart);
  const std::size_t pointerBytes = image_ && image_->IsPe32Plus() ? 8 : 4;
  for (std::size_t i = 0; i < fields.slotCount; ++i) {
    const TX86Slot& slot = fields.slots[i];
    const uint64_t at = offset + slot.offset;
    const auto index = static_cast<std::size_t>(at - layout.windowStart);
    if (index + slot.size > layout.exact.size()) continue;
    TLayoutSlot kept{TSlotKind::Absolute, at, slot.size, offset + fields.length};
    if (slot.kind == TX86SlotKind::Relative) {
      kept.kind = slot.size == 1                                 ? TSlotKind::Rel8
                  : index > 0 && layout.bytes[index - 1] == 0xE8 ? TSlotKind::Call32
                                                                 : TSlotKind::Jump32;
    } else if (slot.kind == TX86SlotKind::RipRelative) {
      kept.kind = TSlotKind::RipRelative;
    } else {
      const bool wildcard = std::all_of(layout.exact.begin() + static_cast<std::ptrdiff_t>(index),
                                        layout.exact.begin() + static_cast<std::ptrdiff_t>(index + slot.size),
                                        [](uint8_t isExact) { return isExact == 0; });
      if (slot.size != pointerBytes || !wildcard) continue;
    }
    layout.slots.push_back(kept);
  }
}

// Instruction starts before the core are found one at a time, each as the start of the instruction that
// holds the byte before the last one found.
bool TLayoutMaker::DecodeInto(TSiteLayout& layout, uint64_t begin, uint64_t end) const {
  const std::span<const uint8_t> window(layout.bytes);
  const auto indexOf = [&](uint64_t offset) { return static_cast<std::size_t>(offset - layout.windowStart); };
  const auto decodeAt = [&](uint64_t offset) -> std::optional<TX86Fields> {
    if (offset >= layout.windowStart + window.size()) return std::nullopt;
    return decoder_->FieldsAt(window.subspan(indexOf(offset)));
  };
  const std::optional<TInstructionBoundary> first = InstructionBoundaryOf(*decoder_, window, indexOf(begin));
  if (!first) return false;

  uint64_t at = layout.windowStart + first->at;
  layout.coreBegin = at;
  while (at < end) {
    const std::optional<TX86Fields> fields = decodeAt(at);
    if (!fields) return false;
    TakeOperands(*fields, at, layout);
    at += fields->length;
  }
  layout.coreEnd = at;
  while (true) {
    const std::optional<TX86Fields> fields = decodeAt(at);
    if (!fields || at + fields->length > end + kPatternContextBytesAtMost) break;
    TakeOperands(*fields, at, layout);
    at += fields->length;
    layout.ends.push_back(at);
  }
  for (uint64_t start = layout.coreBegin; start > layout.windowStart;) {
    const std::optional<TInstructionBoundary> previous =
        InstructionBoundaryOf(*decoder_, window, indexOf(start - 1));
    if (!previous) break;
    const uint64_t found = layout.windowStart + previous->at;
    const std::optional<TX86Fields> fields = decodeAt(found);
    if (!fields || found + fields->length != start || found + kPatternContextBytesAtMost < begin) break;
    TakeOperands(*fields, found, layout);
    layout.starts.push_back(found);
    start = found;
  }
  layout.decoded = true;
  return true;
}
