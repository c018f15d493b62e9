/*
 * Finds the function around an RVA by binary search in the exception directory, reading each entry
 * from the file when the search reaches it. The constructor leaves the table unset for images that
 * are not x64, and lookups then answer null at once. The image and the byte source are held by
 * reference and must outlive this object.
 */
#include "core/pe/FunctionTable.h"

namespace {

uint32_t Le32(const uint8_t* bytes) noexcept {
  return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
}

}  // namespace

TFunctionTable::TFunctionTable(const TPeLocator& image, IByteSource& bytes) noexcept
    : image_(image), bytes_(bytes) {
  // Only x64 images hold this table's format; a 32-bit image's entry means nothing of the kind.
  if (image.IsPe32Plus() && image.Machine() == kPeMachineAmd64)
    table_ = image.Directory(TPeDirectory::Exception);
}

std::optional<uint32_t> TFunctionTable::StartOf(uint32_t rva) {
  if (!table_) return std::nullopt;
  // Before the first hit the kept entry is 0 to 0, an empty range that matches no RVA.
  if (lastFound_.begin <= rva && rva < lastFound_.end) return lastFound_.begin;
  uint32_t low = 0;
  // A partial entry at the end is dropped: a size of 30 gives 2 entries.
  uint32_t high = table_->size / kEntryBytes;
  while (low < high) {
    const uint32_t middle = low + (high - low) / 2;
    const std::optional<TEntry> entry = EntryAt(middle);
    if (!entry) return std::nullopt;
    if (rva < entry->begin) {
      high = middle;
    } else if (rva >= entry->end) {
      low = middle + 1;
    } else {
      lastFound_ = *entry;
      return entry->begin;
    }
  }
  return std::nullopt;
}

std::optional<TFunctionTable::TEntry> TFunctionTable::EntryAt(uint32_t index) {
  const uint64_t rva = uint64_t{table_->rva} + uint64_t{index} * kEntryBytes;
  if (rva + kEntryBytes - 1 > UINT32_MAX) return std::nullopt;
  const std::optional<uint64_t> offset = image_.OffsetOfRva(static_cast<uint32_t>(rva));
  const std::optional<uint64_t> lastByte = image_.OffsetOfRva(static_cast<uint32_t>(rva + kEntryBytes - 1));
  // The entry is read in one piece, so its first and last byte must lie 11 apart in the file too,
  // not in two sections stored separately.
  if (!offset || !lastByte || *lastByte != *offset + kEntryBytes - 1) return std::nullopt;
  uint8_t bytes[kEntryBytes];
  if (bytes_.BytesAt(*offset, bytes, kEntryBytes) != kEntryBytes) return std::nullopt;
  const TEntry entry{Le32(bytes), Le32(bytes + 4)};
  if (entry.begin >= entry.end) return std::nullopt;
  return entry;
}
