/*
 * Checks the text of a change in the list: file offset, place in the PE image if a locator is
 * given, then the older and newer bytes. ChangeOf builds a change by hand, with no comparison run,
 * so each format rule can be tried alone. The first test passes no locator and covers the bytes
 * and the total; the second covers sections, header, overlay and unusual section names.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/compare/ChangeLine.h"
#include "PeFixture.h"

namespace {

// With length 0 the longer of the two byte strings gives the length. Passing a length makes a
// change longer than the bytes it shows, such as 16 shown of 512.
TChange ChangeOf(uint64_t offset, TChangeKind kind, const std::string& older, const std::string& newer,
                 uint64_t length = 0) {
  TChange change;
  change.offset = offset;
  change.kind = kind;
  change.length = length ? length : std::max(older.size(), newer.size());
  // The change has room for kShownBytesAtMost bytes a side, so longer input is cut here.
  std::copy_n(older.begin(), std::min(older.size(), kShownBytesAtMost), change.older.begin());
  std::copy_n(newer.begin(), std::min(newer.size(), kShownBytesAtMost), change.newer.begin());
  return change;
}

// Consecutive byte values: Sequence(0x80, 16) gives 80 to 8F.
std::string Sequence(int from, int count) {
  std::string bytes;
  for (int i = 0; i < count; ++i) bytes += static_cast<char>(from + i);
  return bytes;
}

TPeLocator LocatorOf(const TPeFixture& fixture) {
  std::string whyNot;
  const std::string bytes = fixture.Bytes();
  return *TPeLocator::Read(bytes, bytes.size(), whyNot);
}

struct TLineCase {
  TChange change;
  const char* line;
};

TEST(ChangeLine, PlainBytes) {
  // Sixteen bytes fit without a mark; at 17 each side ends in … and the total follows. The total
  // also follows whenever one side is absent, even for a single byte. Offsets are padded to eight
  // hex digits and grow beyond that when needed, as 0x123456789 does.
  const std::vector<TLineCase> cases = {
      {ChangeOf(0x400, TChangeKind::Changed, "\x74", "\xEB"), "  文件偏移 0x00000400:  74 → EB"},
      {ChangeOf(0x1A, TChangeKind::Changed, "\x0f\x84", "\x90\x90"), "  文件偏移 0x0000001A:  0F 84 → 90 90"},
      {ChangeOf(0, TChangeKind::Changed, Sequence(0, 16), Sequence(0x80, 16)),
       "  文件偏移 0x00000000:  00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F → "
       "80 81 82 83 84 85 86 87 88 89 8A 8B 8C 8D 8E 8F"},
      {ChangeOf(0x10, TChangeKind::Changed, Sequence(0, 16), Sequence(0x80, 16), 17),
       "  文件偏移 0x00000010:  00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F … → "
       "80 81 82 83 84 85 86 87 88 89 8A 8B 8C 8D 8E 8F … (共 17 字节)"},
      {ChangeOf(0x12000, TChangeKind::Added, "", Sequence(0, 16), 512),
       "  文件偏移 0x00012000:  (无) → 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F … (共 512 字节)"},
      {ChangeOf(0x12000, TChangeKind::Added, "", "\xAB"), "  文件偏移 0x00012000:  (无) → AB (共 1 字节)"},
      {ChangeOf(0x800, TChangeKind::CutOff, "\x01\x02\x03", ""),
       "  文件偏移 0x00000800:  01 02 03 → (无) (共 3 字节)"},
      {ChangeOf(0x123456789, TChangeKind::Changed, "\x00", "\xFF"), "  文件偏移 0x123456789:  00 → FF"},
  };
  for (const TLineCase& c : cases) EXPECT_EQ(ChangeLineOf(c.change, nullptr), c.line);
}

// File 0x400 is the start of .text at RVA 0x1000, and the VA adds the image base: 0x10001000 with
// 8 digits for PE32, 0x0000000180001000 with 16 for PE32+. In the header the RVA equals the file
// offset. From 0xE00 on the sections are over, so an overlay has neither RVA nor VA, also for
// bytes added past the old end.
TEST(ChangeLine, PlacesInPeImages) {
  const TPeLocator pe32 = LocatorOf(TPeFixture());
  const TPeLocator pe32Plus = LocatorOf(TPeFixture::Pe32Plus());
  const TChange text = ChangeOf(0x400, TChangeKind::Changed, "\x74", "\xEB");
  EXPECT_EQ(ChangeLineOf(text, &pe32),
            "  文件偏移 0x00000400  .text  RVA 0x00001000  VA 0x10001000:  74 → EB");
  EXPECT_EQ(ChangeLineOf(text, &pe32Plus),
            "  文件偏移 0x00000400  .text  RVA 0x00001000  VA 0x0000000180001000:  74 → EB");
  EXPECT_EQ(ChangeLineOf(ChangeOf(0x3C, TChangeKind::Changed, "\x40", "\x41"), &pe32),
            "  文件偏移 0x0000003C  header  RVA 0x0000003C  VA 0x1000003C:  40 → 41");
  EXPECT_EQ(ChangeLineOf(ChangeOf(0xE00, TChangeKind::Changed, "\x00", "\x01"), &pe32),
            "  文件偏移 0x00000E00  overlay:  00 → 01");
  EXPECT_EQ(ChangeLineOf(ChangeOf(0x1000, TChangeKind::Added, "", "\x01\x02"), &pe32),
            "  文件偏移 0x00001000  overlay:  (无) → 01 02 (共 2 字节)");

  TPeFixture odd;
  odd.sections[0].name = "";
  odd.sections[1].name = "da\x01\xC4";
  // Only 0x10 bytes of the first section are loaded. Offset 0x400 still has an RVA; 0x410, the
  // first byte beyond, lies in the section's file data but not in memory, so the line names the
  // section and stops there.
  odd.sections[0].virtualSize = 0x10;
  const TPeLocator oddLocator = LocatorOf(odd);
  EXPECT_EQ(ChangeLineOf(ChangeOf(0x400, TChangeKind::Changed, "\x74", "\xEB"), &oddLocator),
            "  文件偏移 0x00000400  (无名)  RVA 0x00001000  VA 0x10001000:  74 → EB");
  EXPECT_EQ(ChangeLineOf(ChangeOf(0x410, TChangeKind::Changed, "\x74", "\xEB"), &oddLocator),
            "  文件偏移 0x00000410  (无名):  74 → EB");
  EXPECT_EQ(ChangeLineOf(ChangeOf(0xC00, TChangeKind::Changed, "\x74", "\xEB"), &oddLocator),
            "  文件偏移 0x00000C00  da??  RVA 0x00002000  VA 0x10002000:  74 → EB");
}

}  // namespace
