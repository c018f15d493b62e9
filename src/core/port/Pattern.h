// A byte pattern with wildcards: what is looked for where a patch site used to be, written out in
// x64dbg's findpattern syntax so that the user can look for it in the debugger too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct TPattern {
  // A wildcard keeps the byte the original holds there, for showing; only `exact` says whether it counts.
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> exact;  // 1 where the byte must be equal, 0 for a wildcard; as long as `bytes`

  std::size_t Size() const noexcept { return bytes.size(); }
  bool Empty() const noexcept { return bytes.empty(); }
  std::size_t ExactCount() const noexcept;
  // Whether the Size() bytes at `data` match.
  bool MatchesAt(const uint8_t* data) const noexcept;
  // How many exact bytes the Size() bytes at `data` differ in.
  std::size_t MismatchesAt(const uint8_t* data) const noexcept;
};

// "74 ?? 8B 45 ?? E8 ?? ?? ?? ??": upper-case hexadecimal, "??" for a wildcard, one blank between.
std::string FindPatternTextOf(const TPattern& pattern);
