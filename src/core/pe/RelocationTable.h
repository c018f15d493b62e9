// A PE image's base relocation table: the places the loader rewrites when it cannot load the image at its
// preferred base. Patched bytes there are rewritten again at load time. Every field is checked; a damaged
// table is read up to the block where it goes wrong, and says why.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/ByteSource.h"
#include "core/pe/PeLocator.h"

// A table larger than this is taken for a damaged one, not read.
inline constexpr uint32_t kRelocationTableBytesAtMost = 64u * 1024 * 1024;

class TRelocationTable {
 public:
  // Reads the directory's bytes: blocks of {page RVA, block size} and 16-bit entries type << 12 | offset.
  // ABSOLUTE (0) is padding; HIGH (1) and LOW (2) cover 2 bytes, HIGHLOW (3) 4, DIR64 (10) 8.
  static TRelocationTable Read(std::string_view bytes);
  // A table that could not be read at all: no entries, and the reason.
  static TRelocationTable Damaged(std::string why);

  // Whether any entry covers one of the `length` bytes from `rva` on.
  bool Overlaps(uint32_t rva, uint64_t length) const noexcept;
  // Why the table was not read to its end; empty when it was.
  const std::string& Damage() const noexcept { return damage_; }
  std::size_t EntryCount() const noexcept { return entries_.size(); }

 private:
  struct TEntry {
    uint32_t rva;
    uint32_t length;
  };

  // False, with the damage told, where the block is not sound; its entries are then left out.
  bool ReadBlock(std::string_view block, std::size_t number);

  std::vector<TEntry> entries_;  // sorted by rva
  std::string damage_;
};

// The image's table as the file holds it: empty without a directory entry, damaged (with the reason) where
// the entry is unreasonably large or does not lie in the sections' file data. File errors are raised.
TRelocationTable RelocationTableOf(const TPeLocator& image, IByteSource& file);
