#include "core/code/InstructionBoundary.h"

#include <array>

namespace {

constexpr std::size_t kUnknown = SIZE_MAX;
constexpr std::size_t kFails = SIZE_MAX - 1;

// The last instruction start at or before `target` on the walk from `from`; null where an instruction on
// the way does not decode.
std::optional<std::size_t> LastStartOnWalk(const TX86Decoder& decoder, std::span<const uint8_t> bytes,
                                           std::size_t from, std::size_t target) {
  std::size_t at = from;
  while (at < target) {
    const std::size_t length = decoder.LengthAt(bytes.subspan(at));
    if (length == 0) return std::nullopt;
    if (at + length > target) return at;
    at += length;
  }
  return target;
}

// The walks from the starting points before a change, each position's outcome kept: once a walk reaches a
// position another has passed, it goes on as that one did, so every byte is decoded once at most.
class TWalks {
 public:
  // The walks start at `target - kBoundaryLookBack` or later.
  TWalks(const TX86Decoder& decoder, std::span<const uint8_t> bytes, std::size_t target)
      : decoder_(decoder), bytes_(bytes), target_(target), base_(target - kBoundaryLookBack) {
    lastStart_.fill(kUnknown);
  }

  std::optional<std::size_t> LastStartFrom(std::size_t from) {
    std::array<std::size_t, kBoundaryLookBack> path;
    std::size_t passed = 0;
    std::size_t at = from;
    std::size_t outcome = kUnknown;
    while (outcome == kUnknown) {
      if (at >= target_) {
        outcome = target_;
      } else if (lastStart_[at - base_] != kUnknown) {
        outcome = lastStart_[at - base_];
      } else {
        path[passed++] = at;
        const std::size_t length = decoder_.LengthAt(bytes_.subspan(at));
        if (length == 0) {
          outcome = kFails;
        } else if (at + length > target_) {
          outcome = at;
        } else {
          at += length;
        }
      }
    }
    for (std::size_t i = 0; i < passed; ++i) lastStart_[path[i] - base_] = outcome;
    if (outcome == kFails) return std::nullopt;
    return outcome;
  }

 private:
  const TX86Decoder& decoder_;
  std::span<const uint8_t> bytes_;
  std::size_t target_;
  std::size_t base_;
  std::array<std::size_t, kBoundaryLookBack> lastStart_;  // by position from base_
};

}  // namespace

std::optional<TInstructionBoundary> InstructionBoundaryOf(const TX86Decoder& decoder,
                                                          std::span<const uint8_t> bytes,
                                                          std::size_t changeAt,
                                                          std::optional<std::size_t> functionStart) {
  if (changeAt >= bytes.size()) return std::nullopt;
  if (functionStart && *functionStart <= changeAt && changeAt - *functionStart <= kFunctionWalkAtMost) {
    if (const std::optional<std::size_t> start = LastStartOnWalk(decoder, bytes, *functionStart, changeAt))
      return TInstructionBoundary{*start, true};
  }
  // Near the section's start, the start is the one place known to begin an instruction.
  if (changeAt < kBoundaryLookBack) {
    const std::optional<std::size_t> start = LastStartOnWalk(decoder, bytes, 0, changeAt);
    if (!start) return std::nullopt;
    return TInstructionBoundary{*start, false};
  }
  TWalks walks(decoder, bytes, changeAt);
  const std::size_t farthest = changeAt - kBoundaryLookBack;
  std::optional<std::size_t> agreed;
  for (std::size_t from = farthest; from < farthest + kInstructionBytesAtMost; ++from) {
    const std::optional<std::size_t> start = walks.LastStartFrom(from);
    if (!start) continue;
    if (agreed && *agreed != *start) return std::nullopt;
    agreed = start;
  }
  if (!agreed) return std::nullopt;
  return TInstructionBoundary{*agreed, false};
}
