/*
 * Checks how a PE image's file offsets are mapped to regions, sections, RVAs and virtual
 * addresses, and how RVAs are mapped back. A fixture builds the images: tests change its fields
 * before the bytes are built, or overwrite bytes afterwards to get damage. Images that must be
 * accepted pass through one helper, and the locator it returns is compared with tables of expected
 * places. Images that must be refused go straight to the reader, so that the reason it gives can
 * be checked. The numbers rest on the fixture's default layout: headers below 0x400, .text to
 * 0xC00, .data to 0xE00, overlay to 0x1000.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/pe/PeLocator.h"
#include "PeFixture.h"

namespace {

// A refused image fails the test here with the reader's reason. EXPECT does not stop the test, so
// a default locator is returned rather than an empty optional dereferenced, and the checks that
// follow still run.
TPeLocator Located(const std::string& bytes) {
  std::string whyNot;
  std::optional<TPeLocator> locator = TPeLocator::Read(bytes, bytes.size(), whyNot);
  EXPECT_TRUE(locator) << whyNot;
  return locator ? *locator : TPeLocator{};
}

struct TPlace {
  uint64_t offset;
  TPeRegion region;
  const char* section;  // null outside sections
  // When false, rva and va are not compared; the zeros in the tables only fill the row.
  bool hasRva;
  uint32_t rva;
  uint64_t va;
};

// Offsets are printed in hex on failure, since one call checks many places.
void ExpectPlaces(const TPeLocator& locator, const std::vector<TPlace>& places) {
  for (const TPlace& place : places) {
    const TPeLocation location = locator.Locate(place.offset);
    EXPECT_EQ(location.region, place.region) << std::hex << place.offset;
    EXPECT_EQ(location.section == nullptr, place.section == nullptr) << std::hex << place.offset;
    if (place.section) {
      // Guards the dereference below. ASSERT returns from this helper only: the remaining places
      // are skipped, but the calling test goes on.
      ASSERT_NE(location.section, nullptr) << std::hex << place.offset;
      EXPECT_EQ(location.section->name, place.section);
    }
    EXPECT_EQ(location.hasRva, place.hasRva) << std::hex << place.offset;
    if (place.hasRva) {
      EXPECT_EQ(location.rva, place.rva) << std::hex << place.offset;
      EXPECT_EQ(location.va, place.va) << std::hex << place.offset;
    }
  }
}

TEST(PeLocator, Pe32SectionsHeaderPaddingAndOverlay) {
  const TPeLocator locator = Located(TPeFixture().Bytes());
  EXPECT_FALSE(locator.IsPe32Plus());
  EXPECT_EQ(locator.Machine(), 0x14C);
  EXPECT_EQ(locator.ImageBase(), 0x10000000u);
  // The rows take the first and last byte of each region, where an off-by-one would show. Inside a
  // section the RVA is the offset less the section's raw start plus its virtual address: 0x7FF -
  // 0x400 + 0x1000 = 0x13FF, and the image base added gives 0x100013FF.
  ExpectPlaces(locator, {
                            {0x0, TPeRegion::Header, nullptr, true, 0x0, 0x10000000},
                            {0x3FF, TPeRegion::Header, nullptr, true, 0x3FF, 0x100003FF},
                            {0x400, TPeRegion::Section, ".text", true, 0x1000, 0x10001000},
                            {0x7FF, TPeRegion::Section, ".text", true, 0x13FF, 0x100013FF},
                            {0xC00 - 1, TPeRegion::Section, ".text", true, 0x17FF, 0x100017FF},
                            {0xC00, TPeRegion::Section, ".data", true, 0x2000, 0x10002000},
                            {0xDFF, TPeRegion::Section, ".data", true, 0x21FF, 0x100021FF},
                            {0xE00, TPeRegion::Overlay, nullptr, false, 0, 0},
                            {0xFFF, TPeRegion::Overlay, nullptr, false, 0, 0},
                        });
}

TEST(PeLocator, SectionFilePaddingPastTheVirtualSizeHasNoRva) {
  TPeFixture fixture;
  // Only the first 0x100 of the 0x800 raw bytes are now mapped, so 0x4FF is the last offset with
  // an RVA. From 0x500 on the bytes still belong to .text but have no address.
  fixture.sections[0].virtualSize = 0x100;
  const TPeLocator locator = Located(fixture.Bytes());
  ExpectPlaces(locator, {{0x4FF, TPeRegion::Section, ".text", true, 0x10FF, 0x100010FF},
                         {0x500, TPeRegion::Section, ".text", false, 0, 0},
                         {0xBFF, TPeRegion::Section, ".text", false, 0, 0}});
  // A virtual size of 0 means the raw size.
  fixture.sections[0].virtualSize = 0;
  ExpectPlaces(Located(fixture.Bytes()), {{0xBFF, TPeRegion::Section, ".text", true, 0x17FF, 0x100017FF}});
}

TEST(PeLocator, HeadersAreMappedOnlyBelowTheFirstSection) {
  TPeFixture fixture;
  fixture.sections[0].virtualAddress =
      0x200;  // a packer's layout: the section's pages cover the headers' tail
  const TPeLocator locator = Located(fixture.Bytes());
  // RVA 0x200 now belongs to .text, so header bytes from offset 0x200 on lose their RVA; otherwise
  // two offsets would claim the same address.
  ExpectPlaces(locator, {{0x1FF, TPeRegion::Header, nullptr, true, 0x1FF, 0x100001FF},
                         {0x200, TPeRegion::Header, nullptr, false, 0, 0},
                         {0x400, TPeRegion::Section, ".text", true, 0x200, 0x10000200}});
  // The way back agrees: 0x300 is 0x100 into .text, whose raw data starts at 0x400.
  EXPECT_EQ(locator.OffsetOfRva(0x300), 0x500u);
}

TEST(PeLocator, Pe32PlusHasA64BitImageBase) {
  const TPeLocator locator = Located(TPeFixture::Pe32Plus().Bytes());
  EXPECT_TRUE(locator.IsPe32Plus());
  EXPECT_EQ(locator.Machine(), 0x8664);
  // The base 0x180000000 does not fit in 32 bits, so a virtual address cut to 32 bits would fail
  // here.
  ExpectPlaces(locator, {{0x10, TPeRegion::Header, nullptr, true, 0x10, 0x180000010ull},
                         {0x410, TPeRegion::Section, ".text", true, 0x1010, 0x180001010ull},
                         {0xE10, TPeRegion::Overlay, nullptr, false, 0, 0}});
}

TEST(PeLocator, SpansEndAtEveryBoundaryAndRvasMapBackIntoTheFile) {
  const TPeLocator locator = Located(TPeFixture().Bytes());
  // spanEnd is exclusive: the first offset that no longer belongs to the same region or section.
  EXPECT_EQ(locator.Locate(0x10).spanEnd, 0x400u);
  EXPECT_EQ(locator.Locate(0x500).spanEnd, 0xC00u);
  EXPECT_EQ(locator.Locate(0xC00).spanEnd, 0xE00u);
  // The overlay has no boundary after it, so its span is open-ended rather than ending at the
  // file's size, 0x1000.
  EXPECT_EQ(locator.Locate(0xE00).spanEnd, UINT64_MAX);
  EXPECT_EQ(locator.OffsetOfRva(0x1010), 0x410u);
  EXPECT_EQ(locator.OffsetOfRva(0x2100), 0xD00u);
  EXPECT_EQ(locator.OffsetOfRva(0x20), 0x20u);
  EXPECT_EQ(locator.OffsetOfRva(0x1900), std::nullopt);  // loaded, but not from the file
  EXPECT_EQ(locator.OffsetOfRva(0x5000), std::nullopt);
}

struct TMalformed {
  const char* what;
  std::function<std::string()> bytes;
  const char* reason;
};

// Overwrites width bytes at a file offset of the finished image, so a header can contradict the
// rest of the file. The fixture is a parameter so that a PE32+ image can be patched too.
std::string Patched(std::size_t at, uint64_t value, int width, TPeFixture fixture = {}) {
  std::string bytes = fixture.Bytes();
  TPeFixture::Put(bytes, at, value, width);
  return bytes;
}

TEST(PeLocator, MalformedImagesAreRefusedWithTheReason) {
  // Section headers are 40 bytes each: table + 16 is the raw size of .text, and table + 40 + 8 the
  // virtual size of .data. The patched values wrap 32 bits once the section's start is added, as
  // in 0x2000 + 0xFFFFF000 = 0x100001000.
  const uint32_t table = TPeFixture().SectionTableAt();
  const std::vector<TMalformed> cases = {
      {"no MZ", [] { return std::string("PE\0\0 just text", 14); }, "没有 MZ 头"},
      {"only MZ", [] { return std::string("MZ"); }, "MZ 头不完整"},
      {"cut inside the DOS header", [] { return TPeFixture().Bytes().substr(0, 0x30); }, "MZ 头不完整"},
      {"cut inside the PE header", [] { return TPeFixture().Bytes().substr(0, 0x50); }, "PE 头超出文件末尾"},
      {"PE header offset past the end", [] { return Patched(0x3C, 0xFFFFFFF0, 4); }, "PE 头超出文件末尾"},
      {"no PE signature", [] { return Patched(TPeFixture::kPeAt, 0x4C45, 4); }, "没有 PE 签名"},
      {"zero sections", [] { return Patched(TPeFixture::kPeAt + 6, 0, 2); }, "节数为 0"},
      {"absurd section count", [] { return Patched(TPeFixture::kPeAt + 6, 0xFFFF, 2); }, "节数 65535 不合理"},
      {"unknown optional header", [] { return Patched(TPeFixture::kOptionalAt, 0x107, 2); }, "未知"},
      {"optional header too short", [] { return Patched(TPeFixture::kPeAt + 20, 64, 2); }, "可选头太短"},
      {"PE32+ optional header too short",
       [] { return Patched(TPeFixture::kPeAt + 20, 100, 2, TPeFixture::Pe32Plus()); }, "可选头太短"},
      {"section table past the end", [&] { return TPeFixture().Bytes().substr(0, table + 50); },
       "节表超出文件末尾"},
      {"optional header size pushing the table out",
       [] { return Patched(TPeFixture::kPeAt + 20, 0xFFF0, 2); }, "节表超出文件末尾"},
      {"raw size overflowing", [&] { return Patched(table + 16, 0xFFFFFF00, 4); }, "节 .text 的大小溢出"},
      {"virtual size overflowing", [&] { return Patched(table + 40 + 8, 0xFFFFF000, 4); },
       "节 .data 的大小溢出"},
  };
  for (const TMalformed& c : cases) {
    const std::string bytes = c.bytes();
    std::string whyNot;
    EXPECT_FALSE(TPeLocator::Read(bytes, bytes.size(), whyNot)) << c.what;
    // A substring is enough, as some reasons in the table are only a fragment of the message.
    // Checking it shows that the image was refused for the intended damage and not for another.
    EXPECT_NE(whyNot.find(c.reason), std::string::npos) << c.what << ": " << whyNot;
  }
}

TEST(PeLocator, HeadersPastTheFirst64KbAreNotLookedFor) {
  TPeFixture fixture;
  // Makes room for the copy, which ends at 0x10210; in a shorter file the replace would throw or
  // lengthen the string.
  fixture.fileSize = 0x20000;
  std::string bytes = fixture.Bytes();
  // The same headers moved to 0x10010: the head the comparison reads does not reach them.
  bytes.replace(0x10010, 0x200, bytes.substr(TPeFixture::kPeAt, 0x200));
  TPeFixture::Put(bytes, 0x3C, 0x10010, 4);
  std::string whyNot;
  // The head is passed with the whole file's size, so a header that exists beyond the head is told
  // apart from one past the file's end.
  EXPECT_FALSE(TPeLocator::Read(std::string_view(bytes).substr(0, kPeHeadBytes), bytes.size(), whyNot));
  EXPECT_EQ(whyNot, "PE 头不在文件开头 64 KB 之内");
}

TEST(PeLocator, SectionsReachingPastTheFileEndAreCutAtIt) {
  TPeFixture fixture;
  // The section would run from 0xC00 to 0x10C00, but the file ends at 0x1000. Its last byte,
  // 0xFFF, is 0x3FF into .data, hence RVA 0x23FF; RVA 0x2400 is still within the virtual size but
  // has no byte in the file.
  fixture.sections[1].rawSize = 0x10000;
  fixture.sections[1].virtualSize = 0x10000;
  const TPeLocator locator = Located(fixture.Bytes());
  EXPECT_EQ(locator.Sections()[1].rawEnd, 0x1000u);
  ExpectPlaces(locator, {{0xFFF, TPeRegion::Section, ".data", true, 0x23FF, 0x100023FF}});
  EXPECT_EQ(locator.OffsetOfRva(0x2400), std::nullopt);
}

}  // namespace
