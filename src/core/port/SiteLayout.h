// The bytes a pattern may take around one place of a file, cut into the steps the pattern grows by: whole
// instructions in code (bytes 4 at a time elsewhere), each byte exact or a wildcard. Wildcards are the
// bytes that change when code moves or the file is built again: branch and call distances, RIP-relative
// displacements, every slot the base relocation table names, and, in an image without that table,
// pointer-sized operands whose value lies inside the image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/ByteSource.h"
#include "core/code/X86Decoder.h"
#include "core/pe/PeLocator.h"
#include "core/pe/RelocationTable.h"
#include "core/port/Pattern.h"
#include "core/port/PatternSearch.h"

// The kinds of wildcards an instruction's operand makes, in the order a port trusts them to tell places
// apart by their bytes: a short branch keeps its distance inside an unchanged function, a call's distance
// changes as soon as anything between the call and its target moves.
enum class TSlotKind { Rel8, Jump32, Call32, RipRelative, Absolute };

struct TLayoutSlot {
  TSlotKind kind = TSlotKind::Rel8;
  uint64_t offset = 0;  // the file offset of its first byte
  uint8_t size = 0;
  uint64_t instructionEnd = 0;  // what a distance counts from
};

struct TSiteLayout {
  uint64_t windowStart = 0;    // the file offset of bytes[0]
  std::vector<uint8_t> bytes;  // the file's bytes around the place
  std::vector<uint8_t> exact;  // as long as bytes
  uint64_t coreBegin = 0;      // the place itself, widened to whole instructions in code
  uint64_t coreEnd = 0;
  std::vector<uint64_t> starts;    // where each step before the core starts, nearest first
  std::vector<uint64_t> ends;      // where each step after the core ends, nearest first
  bool decoded = false;            // cut into instructions
  std::vector<TLayoutSlot> slots;  // the wildcards of the instructions decoded, in no order

  // The pattern of the core with `before` steps before it and `after` steps after it.
  TPattern PatternOf(std::size_t before, std::size_t after) const;
  uint64_t StartOf(std::size_t before) const noexcept { return before == 0 ? coreBegin : starts[before - 1]; }
  uint64_t EndOf(std::size_t after) const noexcept { return after == 0 ? coreEnd : ends[after - 1]; }
};

// Where a pattern is looked for: in the sections holding code, in the other sections, or (outside the
// sections, or in a file not read as a PE image) in the whole file.
enum class TPlaceArea { Code, Data, WholeFile };

// The place's area, and the file data of the section that holds it (or the whole file): a pattern grows
// no further than that.
struct TPlaceKind {
  TPlaceArea area = TPlaceArea::WholeFile;
  bool decoded = false;  // in code of a machine whose instructions are decoded
  uint64_t rangeBegin = 0;
  uint64_t rangeEnd = 0;
};

// The file data of every section of the area, or the whole file.
std::vector<TSearchRange> RangesOf(const TPeLocator* image, uint64_t fileSize, TPlaceArea area);

class TLayoutMaker {
 public:
  // `image` is null for a file not read as a PE image; `relocations` is the image's table.
  TLayoutMaker(IByteSource& file, uint64_t fileSize, const TPeLocator* image,
               const TRelocationTable& relocations) noexcept;

  TPlaceKind KindOf(uint64_t offset) const noexcept;

  // The layout around the bytes [begin, end), which lie in one place of `kind`.
  TSiteLayout LayoutOf(uint64_t begin, uint64_t end, const TPlaceKind& kind);

  const std::optional<TX86Decoder>& Decoder() const noexcept { return decoder_; }
  // The wildcards an instruction's operands make: `fields` of the instruction at `offset`, marked in
  // `exact` (which starts at file offset `exactStart`).
  void MarkOperands(const TX86Fields& fields, uint64_t offset, std::vector<uint8_t>& exact,
                    uint64_t exactStart) const noexcept;
  // Whether a slot of that size and value holds an address inside the image: pointer-sized, and in range.
  bool IsAddressInImage(const TX86Slot& slot) const noexcept;

 private:
  bool DecodeInto(TSiteLayout& layout, uint64_t begin, uint64_t end) const;
  // Marks the instruction's wildcards and keeps its slots among them.
  void TakeOperands(const TX86Fields& fields, uint64_t offset, TSiteLayout& layout) const;

  IByteSource& file_;
  uint64_t fileSize_;
  const TPeLocator* image_;
  const TRelocationTable& relocations_;
  std::optional<TX86Decoder> decoder_;
  uint64_t imageEnd_ = 0;  // the image base plus the highest section end
};
