/*
 * Shows a changed byte range as the instructions that cover it in the older and the newer file.
 * LineFor checks that the change lies in a code section and sets a window of file offsets;
 * InstructionsOf reads that window from one side, finds an instruction start at or before the
 * change and decodes until the change is covered. Each side remembers how far its last walk
 * through a function got, which helps only later changes at or past that point, so ascending
 * offsets save the most work.
 */
#include "core/code/CodeLine.h"

#include <algorithm>
#include <vector>

#include "core/code/InstructionBoundary.h"

namespace {

constexpr std::size_t kInstructionsShownAtMost = 6;
// The shown instructions start at the boundary, on or before the change: they end this far past it.
constexpr uint64_t kBytesPastChange = (kInstructionsShownAtMost + 1) * kInstructionBytesAtMost;
const char kIndent[] = "      ";

}  // namespace

// File offsets in one section's loaded bytes.
struct TCodeLineMaker::TWindow {
  uint64_t walksFrom = 0;  // the section's start, or kBoundaryLookBack before the change
  uint64_t end = 0;
  uint64_t change = 0;
  uint64_t changeEnd = 0;
  uint64_t changeVa = 0;
  std::optional<uint64_t> functionStart;
};

// Function starts are looked up with the newer file's bytes and then used for both sides.
TCodeLineMaker::TCodeLineMaker(const TPeLocator& image, IByteSource& older, IByteSource& newer)
    : image_(image),
      older_{older, std::nullopt, 0},
      newer_{newer, std::nullopt, 0},
      functions_(image, newer) {
  if (const std::optional<TX86Mode> mode = X86ModeOf(image.Machine())) decoder_.emplace(*mode);
}

bool TCodeLineMaker::DecodesMachine() const noexcept { return decoder_.has_value(); }

std::optional<std::string> TCodeLineMaker::LineFor(uint64_t offset, uint64_t length) {
  if (!decoder_ || length == 0) return std::nullopt;
  const TPeLocation location = image_.Locate(offset);
  if (location.region != TPeRegion::Section || !location.section->HoldsCode() || !location.hasRva)
    return std::nullopt;
  const TPeSection& section = *location.section;
  // Only the loaded bytes are code: the file data past VirtualSize is padding.
  const uint64_t loadedEnd = std::min(section.rawEnd, section.rawOffset + section.virtualSize);
  TWindow window;
  window.change = offset;
  window.changeEnd = offset + std::min(length, loadedEnd - offset);
  window.changeVa = location.va;
  // The inner min keeps the unsigned subtraction from wrapping at small offsets, and the max keeps
  // the window inside the section.
  window.walksFrom = std::max(section.rawOffset, offset - std::min<uint64_t>(offset, kBoundaryLookBack));
  window.end = std::min(loadedEnd, offset + kBytesPastChange);
  if (const std::optional<uint32_t> functionRva = functions_.StartOf(location.rva)) {
    const std::optional<uint64_t> functionAt = image_.OffsetOfRva(*functionRva);
    // A start in front of this section, after the change or too far back is dropped, and the
    // boundary is then sought without it.
    if (functionAt && *functionAt >= section.rawOffset && *functionAt <= offset &&
        offset - *functionAt <= kFunctionWalkAtMost) {
      window.functionStart = functionAt;
    }
  }

  const std::optional<std::string> older = InstructionsOf(window, older_);
  const std::optional<std::string> newer = older ? InstructionsOf(window, newer_) : std::nullopt;
  if (!older || !newer) return std::string(kIndent) + "(未能确定指令边界)";
  return kIndent + *older + " → " + *newer;
}

std::optional<std::string> TCodeLineMaker::InstructionsOf(const TWindow& window, TSide& side) {
  std::optional<uint64_t> walkFrom = window.functionStart;
  // Resuming is right only in the same function and when the earlier walk stopped at or before
  // this change.
  if (walkFrom && side.walkedFunction == walkFrom && side.walkedTo <= window.change) walkFrom = side.walkedTo;
  const uint64_t start = walkFrom ? std::min(window.walksFrom, *walkFrom) : window.walksFrom;
  std::vector<uint8_t> bytes(static_cast<std::size_t>(window.end - start));
  // Shrunk to the count BytesAt returns; if the change lies beyond that, no boundary is found.
  bytes.resize(side.bytes.BytesAt(start, bytes.data(), bytes.size()));
  std::optional<std::size_t> walkAt;
  if (walkFrom) walkAt = static_cast<std::size_t>(*walkFrom - start);
  const std::optional<TInstructionBoundary> boundary =
      InstructionBoundaryOf(*decoder_, bytes, static_cast<std::size_t>(window.change - start), walkAt);
  if (!boundary) return std::nullopt;
  // A boundary found by looking back is not recorded, as walkedTo must lie on the walk from the
  // function's start.
  if (boundary->fromFunctionStart) {
    side.walkedFunction = window.functionStart;
    side.walkedTo = start + boundary->at;
  }

  const auto changeEnd = static_cast<std::size_t>(window.changeEnd - start);
  // The address of the buffer's first byte: a change at offset 0x1010 with VA 0x401010 and start
  // 0x1000 gives 0x401000.
  const uint64_t startVa = window.changeVa - (window.change - start);
  std::string text;
  std::size_t at = boundary->at;
  for (std::size_t shown = 0; at < changeEnd; ++shown) {
    if (shown == kInstructionsShownAtMost) {
      text += " ; …";
      break;
    }
    const std::optional<TX86Text> instruction =
        decoder_->TextAt(std::span<const uint8_t>(bytes).subspan(at), startVa + at);
    if (!instruction) return std::nullopt;
    if (shown > 0) text += " ; ";
    text += instruction->text;
    at += instruction->length;
  }
  return text;
}
