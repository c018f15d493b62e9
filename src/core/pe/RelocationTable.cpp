/*
 * Turns a PE image's base relocation directory into a sorted list of the byte ranges the loader
 * rewrites, and tells whether a given range touches one of them. RelocationTableOf locates the
 * directory in the file and loads its bytes; Read walks them block by block, and ReadBlock adds
 * the entries of one block. The first unsound block ends the walk with a reason in damage_, while
 * the entries of the blocks before it stay. Sorting comes last, and the binary search in Overlaps
 * depends on it.
 */
#include "core/pe/RelocationTable.h"

#include <algorithm>

namespace {

constexpr std::size_t kBlockHeaderBytes = 8;
constexpr uint32_t kLongestEntry = 8;

uint32_t Le16(std::string_view bytes, std::size_t at) noexcept {
  return uint32_t{static_cast<uint8_t>(bytes[at])} | uint32_t{static_cast<uint8_t>(bytes[at + 1])} << 8;
}

uint32_t Le32(std::string_view bytes, std::size_t at) noexcept {
  return Le16(bytes, at) | Le16(bytes, at + 2) << 16;
}

// The bytes an entry of that type rewrites; 0 for padding, UINT32_MAX for a type no i386 or AMD64 image has.
uint32_t CoveredBytes(uint32_t type) noexcept {
  switch (type) {
    case 0:
      return 0;
    case 1:
    case 2:
      return 2;
    case 3:
      return 4;
    case 10:
      return 8;
    default:
      return UINT32_MAX;
  }
}

std::string BlockName(std::size_t number) { return "第 " + std::to_string(number) + " 块"; }

}  // namespace

TRelocationTable TRelocationTable::Read(std::string_view bytes) {
  TRelocationTable table;
  std::size_t number = 1;
  while (!bytes.empty()) {
    if (bytes.size() < kBlockHeaderBytes) {
      table.damage_ = BlockName(number) + "的块头不完整";
      break;
    }
    const uint32_t blockSize = Le32(bytes, 4);
    // The size counts the header too: 8 is a block without entries, 12 one with two. The lower
    // bound also makes every turn take bytes off, so the loop ends.
    if (blockSize < kBlockHeaderBytes || blockSize % 2 != 0 || blockSize > bytes.size()) {
      table.damage_ = BlockName(number) + "的大小 " + std::to_string(blockSize) + " 不合理";
      break;
    }
    if (!table.ReadBlock(bytes.substr(0, blockSize), number)) break;
    bytes.remove_prefix(blockSize);
    ++number;
  }
  // Reached after damage as well, so the entries kept can still be searched.
  std::sort(table.entries_.begin(), table.entries_.end(),
            [](const TEntry& a, const TEntry& b) { return a.rva < b.rva; });
  return table;
}

TRelocationTable TRelocationTable::Damaged(std::string why) {
  TRelocationTable table;
  table.damage_ = std::move(why);
  return table;
}

bool TRelocationTable::ReadBlock(std::string_view block, std::size_t number) {
  const uint32_t page = Le32(block, 0);
  const std::size_t firstEntry = entries_.size();
  for (std::size_t at = kBlockHeaderBytes; at < block.size(); at += 2) {
    // On page 0x1000, the entry 0x3010 is type 3 at offset 0x010 and is kept as {0x1010, 4}.
    const uint32_t entry = Le16(block, at);
    const uint32_t covered = CoveredBytes(entry >> 12);
    if (covered == UINT32_MAX) {
      damage_ = BlockName(number) + "有未知的重定位类型 " + std::to_string(entry >> 12);
    } else if (uint64_t{page} + (entry & 0xFFF) + covered > uint64_t{UINT32_MAX} + 1) {
      // The sum is taken in 64 bits: on page 0xFFFFF000, four bytes at offset 0xFFC end exactly at
      // 2^32 and pass, at 0xFFD they do not. An entry kept therefore has an rva that did not wrap.
      damage_ = BlockName(number) + "的 RVA 超出 32 位";
    } else {
      if (covered > 0) entries_.push_back({page + (entry & 0xFFF), covered});
      continue;
    }
    entries_.resize(firstEntry);
    return false;
  }
  return true;
}

bool TRelocationTable::Overlaps(uint32_t rva, uint64_t length) const noexcept {
  if (length == 0) return false;
  // In 64 bits, so that a range reaching past the last RVA does not wrap to a low end.
  const uint64_t end = uint64_t{rva} + length;
  // Entries are at most kLongestEntry bytes long: only those starting that far before can reach the range.
  const uint32_t from = rva >= kLongestEntry ? rva - (kLongestEntry - 1) : 0;
  // For rva 0x1000 the search starts at 0xFF9, where an 8-byte entry would still cover 0x1000.
  auto it = std::lower_bound(entries_.begin(), entries_.end(), from,
                             [](const TEntry& entry, uint32_t value) { return entry.rva < value; });
  for (; it != entries_.end() && it->rva < end; ++it) {
    if (uint64_t{it->rva} + it->length > rva) return true;
  }
  return false;
}

TRelocationTable RelocationTableOf(const TPeLocator& image, IByteSource& file) {
  const std::optional<TPeDirectoryEntry> directory = image.Directory(TPeDirectory::BaseRelocation);
  if (!directory) return {};
  if (directory->size > kRelocationTableBytesAtMost)
    return TRelocationTable::Damaged("大小 " + std::to_string(directory->size) + " 字节不合理");
  // The last byte is looked up, not the one past it, which may belong to no section.
  const uint64_t lastRva = uint64_t{directory->rva} + directory->size - 1;
  const std::optional<uint64_t> first = image.OffsetOfRva(directory->rva);
  const std::optional<uint64_t> last =
      lastRva <= UINT32_MAX ? image.OffsetOfRva(static_cast<uint32_t>(lastRva)) : std::nullopt;
  // Both ends must lie as far apart in the file as in memory, or one contiguous read would not
  // give the table.
  if (!first || !last || *last < *first || *last - *first != directory->size - 1)
    return TRelocationTable::Damaged("不在文件的节数据中");
  std::string bytes(directory->size, '\0');
  bytes.resize(file.BytesAt(*first, reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()));
  return TRelocationTable::Read(bytes);
}
