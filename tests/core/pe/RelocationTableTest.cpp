/*
 * Checks the parsing of base relocation blocks and the question whether a range of RVAs touches
 * bytes that a relocation covers. Tables are assembled from blocks as byte strings, then some are
 * damaged by changing a size byte or appending a bad block. Parsing does not fail as a whole: it
 * describes the damage and keeps the blocks read before it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/pe/RelocationTable.h"

namespace {

// Appends the low width bytes, lowest first: 0x3010 with width 2 becomes 10 30.
void Put(std::string& bytes, uint32_t value, int width) {
  for (int i = 0; i < width; ++i) bytes += static_cast<char>(value >> (8 * i));
}

// One block: its page RVA, its size and its entries, type << 12 | offset.
std::string Block(uint32_t page, const std::vector<uint16_t>& entries) {
  std::string block;
  Put(block, page, 4);
  // The size counts the 8-byte block header too, so a block with one entry says 10.
  Put(block, static_cast<uint32_t>(8 + 2 * entries.size()), 4);
  for (const uint16_t entry : entries) Put(block, entry, 2);
  return block;
}

struct TOverlapCase {
  uint32_t rva;
  uint64_t length;
  bool overlaps;
};

TEST(RelocationTable, EachTypeCoversItsBytes) {
  // HIGHLOW at 0x1010 (4 bytes), DIR64 at 0x1020 (8), HIGH at 0x1030 and LOW at 0x1040 (2 each), padding at
  // 0x1000 (none); a second block in its own page, listed before the first.
  const TRelocationTable table = TRelocationTable::Read(
      Block(0x5000, {0x3FFC}) + Block(0x1000, {0x3010, 0xA020, 0x1030, 0x2040, 0x0000}));
  EXPECT_EQ(table.Damage(), "");
  // Six entries are written, but the padding entry is not counted.
  EXPECT_EQ(table.EntryCount(), 5u);
  // Ranges are half-open, and the rows sit on both sides of each edge. The entry at 0x5FFC is
  // missed by 0x4FFF + 0xFFD, which ends right at it, and hit with one byte more. A length of 0
  // overlaps nothing, even on a covered byte.
  const TOverlapCase cases[] = {
      {0x1000, 1, false}, {0x100E, 2, false},     {0x100F, 1, false},       {0x100F, 2, true},
      {0x1013, 1, true},  {0x1014, 12, false},    {0x1000, 0x11, true},     {0x1027, 1, true},
      {0x1028, 8, false}, {0x1031, 1, true},      {0x1032, 14, false},      {0x1041, 1, true},
      {0x1042, 1, false}, {0x4FFF, 0xFFD, false}, {0x4FFF, 0xFFE, true},    {0x5FFF, 1, true},
      {0x6000, 1, false}, {0x1010, 0, false},     {0, 0xFFFFFFFFull, true},
  };
  for (const TOverlapCase& c : cases)
    EXPECT_EQ(table.Overlaps(c.rva, c.length), c.overlaps) << std::hex << c.rva << " +" << c.length;
}

TEST(RelocationTable, ADamagedTableKeepsTheBlocksBeforeTheDamage) {
  const std::string good = Block(0x1000, {0x3010});
  std::string odd = Block(0x2000, {0x3010});
  // Byte 4 is the low byte of the size field. The three sizes fail differently: 9 is odd, 6 is
  // less than the block header, and 12 exceeds the 10 bytes present.
  odd[4] = 9;
  std::string tooSmall = Block(0x2000, {});
  tooSmall[4] = 6;
  std::string pastTheEnd = Block(0x2000, {0x3010});
  pastTheEnd[4] = 12;
  struct TCase {
    std::string bytes;
    const char* damage;
  } const cases[] = {
      {good + odd, "第 2 块的大小 9 不合理"},
      {good + tooSmall, "第 2 块的大小 6 不合理"},
      {good + pastTheEnd, "第 2 块的大小 12 不合理"},
      {good + std::string("\x00\x20\x00\x00", 4), "第 2 块的块头不完整"},
      {good + Block(0x2000, {0x3010, 0x4020}), "第 2 块有未知的重定位类型 4"},
      {good + Block(0x2000, {0x3010, 0x5020}), "第 2 块有未知的重定位类型 5"},
      {good + Block(0xFFFFF000, {0x3FFC, 0x3FFD}), "第 2 块的 RVA 超出 32 位"},
  };
  for (const TCase& c : cases) {
    const TRelocationTable table = TRelocationTable::Read(c.bytes);
    EXPECT_EQ(table.Damage(), c.damage);
    EXPECT_TRUE(table.Overlaps(0x1010, 1)) << c.damage;
    // In the unknown type cases a valid entry at 0x2010 comes before the bad one, so this shows
    // that a damaged block is dropped whole.
    EXPECT_FALSE(table.Overlaps(0x2010, 1)) << c.damage << ": an entry of the damaged block was kept";
    EXPECT_EQ(table.EntryCount(), 1u) << c.damage;
  }
  // 0xFFFFFFFC + 4 ends exactly at 2^32 and is accepted; the entry one byte higher, in the table
  // above, is damage.
  EXPECT_EQ(TRelocationTable::Read(Block(0xFFFFF000, {0x3FFC})).Damage(), "")
      << "the last 4 bytes of the space";
  EXPECT_EQ(TRelocationTable::Read("").EntryCount(), 0u);
}

}  // namespace
