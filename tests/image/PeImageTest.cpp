// The PE reader on small images built here: what it reads from 32- and 64-bit images and from both forms of
// delay-load descriptor, and that a truncated or damaged image is refused without a read past its end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/PeImage.h"

namespace image {
namespace {

// Builds a minimal PE image in memory and checks what TPeImage makes of it. TSectionWriter lays
// out the section's content first, because the headers written afterwards need its RVAs and sizes;
// MakeImage then fills in the headers and appends the section at file offset 0x200. The reading
// tests compare what comes back with what was put in, while the damage tests cut or overwrite the
// same bytes. Expected values repeat those in MakeImage and kResourceTree, so the two sides have
// to change together.
constexpr uint32_t kSectionRva = 0x1000;
constexpr uint32_t kSectionOffset = 0x200;
constexpr uint64_t kImageBase = 0x400000;
constexpr uint32_t kHighBit = 0x80000000u;

// Stores the value low byte first, so 0x5A4D with width 2 becomes 4D 5A. Writing past the end
// grows the buffer with zeros; writing inside it overwrites. Width must not exceed 8, the size of
// the value being shifted.
void Put(TBytes& bytes, size_t at, uint64_t value, size_t width) {
  if (bytes.size() < at + width) bytes.resize(at + width);
  for (size_t i = 0; i < width; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Lays out the content of the image's one section, addressed by RVA.
class TSectionWriter {
 public:
  uint32_t Here() const { return kSectionRva + static_cast<uint32_t>(bytes_.size()); }
  const TBytes& Bytes() const { return bytes_; }

  void Add(uint64_t value, size_t width) { Put(bytes_, bytes_.size(), value, width); }
  void Zero(size_t count) { bytes_.resize(bytes_.size() + count); }
  // Rounds the size up to a multiple: 13 bytes aligned to 8 give (13 + 7) / 8 * 8 = 16. Aligning
  // the size also aligns the RVA, because the section starts at 0x1000.
  void Align(size_t to) { bytes_.resize((bytes_.size() + to - 1) / to * to); }
  // Fills in a field reserved earlier with Zero. The RVA must be one that Here() returned, since a
  // value below kSectionRva would wrap around in the subtraction.
  void Patch32(uint32_t rva, uint32_t value) { Put(bytes_, rva - kSectionRva, value, 4); }
  uint32_t AddString(const std::string& text) {
    const uint32_t at = Here();
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    bytes_.push_back(0);
    Align(4);
    return at;
  }

 private:
  TBytes bytes_;
};

// The label also becomes the test name's suffix, so it has to be unique and made of characters
// GoogleTest accepts there.
struct TImageCase {
  const char* label;
  bool plus;           // PE32+ rather than PE32
  bool rvaDelayLoads;  // the delay-load descriptor holds RVAs rather than addresses
};

std::ostream& operator<<(std::ostream& out, const TImageCase& c) { return out << c.label; }

// An import by name or, for "#<n>", by ordinal n; the table holds addresses when `bias` is the image base.
uint32_t AddThunkTable(TSectionWriter& w, const std::vector<std::string>& functions, bool plus,
                       uint64_t bias) {
  // Strings go out first and their entries are collected here, because the table itself must be
  // contiguous.
  std::vector<uint64_t> entries;
  for (const std::string& function : functions) {
    if (function[0] == '#') {
      // The top bit of an entry marks an import by ordinal: bit 63 in PE32+, bit 31 in PE32. "#7"
      // in a PE32 image becomes 0x80000007.
      entries.push_back((plus ? 1ull << 63 : kHighBit) | std::stoul(function.substr(1)));
      continue;
    }
    // The entry points at the two-byte hint that precedes the name, so the position is taken
    // before the hint is written.
    entries.push_back(w.Here() + bias);
    w.Add(0, 2);
    w.AddString(function);
  }
  w.Align(8);
  const uint32_t table = w.Here();
  for (uint64_t entry : entries) w.Add(entry, plus ? 8 : 4);
  // A zero entry ends the table; without it a reader would run on into whatever follows.
  w.Add(0, plus ? 8 : 4);
  return table;
}

// A resource directory level: named entries first, as Windows sorts them; a leaf carries the data.
struct TNode {
  std::u16string name;
  uint16_t id = 0;
  std::vector<TNode> children;
  std::string data;
};

// Writes one directory and, by recursion, everything below it: level 0 holds types, level 1 names
// and level 2 languages. Offsets inside the tree count from `root`, the start of the whole
// resource area, not from the section or the current directory.
uint32_t AddResourceDirectory(TSectionWriter& w, uint32_t root, const std::vector<TNode>& nodes, int level) {
  const uint32_t directory = w.Here();
  uint16_t named = 0;
  for (const TNode& node : nodes) named = static_cast<uint16_t>(named + (node.name.empty() ? 0 : 1));
  w.Zero(12);
  w.Add(named, 2);
  w.Add(nodes.size() - named, 2);
  const uint32_t entries = w.Here();
  // The entries are reserved before any child is written, as names, subdirectories and data are
  // appended behind them; each entry is patched once its target is known.
  w.Zero(8 * nodes.size());
  for (size_t i = 0; i < nodes.size(); ++i) {
    const TNode& node = nodes[i];
    uint32_t nameField = node.id;
    if (!node.name.empty()) {
      // The high bit says that the field is an offset to a string rather than a number. The string
      // is a count of UTF-16 units followed by the units, with no terminator.
      nameField = kHighBit | (w.Here() - root);
      w.Add(node.name.size(), 2);
      for (char16_t unit : node.name) w.Add(unit, 2);
      w.Align(4);
    }
    uint32_t target = 0;
    if (level < 2) {
      target = kHighBit | (AddResourceDirectory(w, root, node.children, level + 1) - root);
    } else {
      // Unlike the offsets around it, the data entry's first field is an RVA. The size leaves out
      // the terminator AddString adds, so "xyz" is recorded as 3 bytes.
      const uint32_t dataEntry = w.Here();
      w.Zero(16);
      const uint32_t data = w.AddString(node.data);
      w.Patch32(dataEntry, data);
      w.Patch32(dataEntry + 4, static_cast<uint32_t>(node.data.size()));
      target = dataEntry - root;
    }
    w.Patch32(entries + 8 * static_cast<uint32_t>(i), nameField);
    w.Patch32(entries + 8 * static_cast<uint32_t>(i) + 4, target);
  }
  return directory;
}

// Covers named and numbered entries at the type and name levels, and a name outside ASCII, which
// the reader is expected to return as an escape.
const std::vector<TNode> kResourceTree = {
    {u"DATA", 0, {{u"\u00C4B", 0, {{u"", 0x804, {}, "xyz"}}, ""}}, ""},
    {u"", 24, {{u"", 1, {{u"", 0x409, {}, "<assembly/>"}}, ""}}, ""},
};

// One section holding an import of KERNEL32.dll, a delay-load of WINMM.dll and the resource tree above.
TBytes MakeImage(const TImageCase& c) {
  TSectionWriter w;
  const uint32_t imports = w.Here();
  // Two descriptors of 20 bytes: the first is patched below and the second stays zero to end the
  // list. The delay-load list further down does the same with 32-byte descriptors.
  w.Zero(2 * 20);
  const uint32_t lookup = AddThunkTable(w, {"Sleep", "#7"}, c.plus, 0);
  const uint32_t addresses = AddThunkTable(w, {"Sleep", "#7"}, c.plus, 0);
  const uint32_t kernel32 = w.AddString("KERNEL32.dll");
  w.Patch32(imports, lookup);
  w.Patch32(imports + 12, kernel32);
  w.Patch32(imports + 16, addresses);

  // In the address form each pointer carries the image base, so an RVA of 0x1100 would be stored
  // as 0x401100. The attribute word written below, 1 or 0, tells the reader which form it has.
  const uint64_t bias = c.rvaDelayLoads ? 0 : kImageBase;
  const uint32_t delayed = w.Here();
  w.Zero(2 * 32);
  const uint32_t names = AddThunkTable(w, {"waveOutOpen", "#2"}, c.plus, bias);
  const uint32_t slots = AddThunkTable(w, {"waveOutOpen", "#2"}, c.plus, bias);
  const uint32_t handle = w.Here();
  w.Zero(8);
  const uint32_t winmm = w.AddString("WINMM.dll");
  w.Patch32(delayed, c.rvaDelayLoads ? 1 : 0);
  w.Patch32(delayed + 4, static_cast<uint32_t>(winmm + bias));
  w.Patch32(delayed + 8, static_cast<uint32_t>(handle + bias));
  w.Patch32(delayed + 12, static_cast<uint32_t>(slots + bias));
  w.Patch32(delayed + 16, static_cast<uint32_t>(names + bias));

  const uint32_t resources = w.Here();
  AddResourceDirectory(w, resources, kResourceTree, 0);
  const uint32_t resourceSize = w.Here() - resources;

  // The headers must stay within these 0x200 bytes. They end at 368 for PE32+, 88 + 240 + 40, and
  // growing past 512 would push the section away from the offset its header states.
  TBytes image(kSectionOffset);
  Put(image, 0, 0x5A4D, 2);
  Put(image, 0x3C, 0x40, 4);
  Put(image, 0x40, 0x00004550, 4);
  const size_t coff = 0x44;
  // The fixed part of the optional header is 96 bytes in PE32 and 112 in PE32+, followed by 16
  // data directories of 8 bytes, which makes 224 or 240 in all.
  const size_t fixedSize = c.plus ? 112 : 96;
  const size_t optionalSize = fixedSize + 16 * 8;
  Put(image, coff, c.plus ? kMachineAmd64 : kMachineI386, 2);
  Put(image, coff + 2, 1, 2);
  Put(image, coff + 16, optionalSize, 2);
  Put(image, coff + 18, 0x0102, 2);
  const size_t optional = coff + 20;
  Put(image, optional, c.plus ? kPe32PlusMagic : kPe32Magic, 2);
  Put(image, c.plus ? optional + 24 : optional + 28, kImageBase, c.plus ? 8 : 4);
  Put(image, optional + 32, 0x1000, 4);
  Put(image, optional + 36, 0x200, 4);
  // The OS version is 5.1 and the subsystem version 6.0, so a reader that mixed up the two pairs
  // would fail the test.
  Put(image, optional + 40, 5, 2);
  Put(image, optional + 42, 1, 2);
  Put(image, optional + 48, 6, 2);
  Put(image, optional + 50, 0, 2);
  Put(image, optional + 56, 0x2000, 4);
  Put(image, optional + 60, kSectionOffset, 4);
  Put(image, optional + 68, 2, 2);
  Put(image, optional + fixedSize - 4, 16, 4);
  const size_t directories = optional + fixedSize;
  Put(image, directories + 8 * 1, imports, 4);
  Put(image, directories + 8 * 1 + 4, 2 * 20, 4);
  Put(image, directories + 8 * 2, resources, 4);
  Put(image, directories + 8 * 2 + 4, resourceSize, 4);
  Put(image, directories + 8 * 13, delayed, 4);
  Put(image, directories + 8 * 13 + 4, 2 * 32, 4);
  const size_t section = optional + optionalSize;
  Put(image, section, 0x617461642Eull, 8);  // ".data"
  Put(image, section + 8, w.Bytes().size(), 4);
  Put(image, section + 12, kSectionRva, 4);
  // The raw size is exact, not rounded up to the file alignment, so the file's last byte belongs
  // to the section and even a cut of one byte breaks the stated extent.
  Put(image, section + 16, w.Bytes().size(), 4);
  Put(image, section + 20, kSectionOffset, 4);
  image.insert(image.end(), w.Bytes().begin(), w.Bytes().end());
  return image;
}

class ImageReading : public testing::TestWithParam<TImageCase> {};

TEST_P(ImageReading, ReadsHeadersImportsAndResources) {
  const TPeImage image(MakeImage(GetParam()));
  const THeaders& headers = image.Headers();
  EXPECT_EQ(headers.magic, GetParam().plus ? kPe32PlusMagic : kPe32Magic);
  EXPECT_EQ(headers.machine, GetParam().plus ? kMachineAmd64 : kMachineI386);
  EXPECT_EQ(headers.imageBase, kImageBase);
  EXPECT_EQ(headers.majorOsVersion, 5);
  EXPECT_EQ(headers.minorOsVersion, 1);
  EXPECT_EQ(headers.majorSubsystemVersion, 6);
  EXPECT_EQ(headers.minorSubsystemVersion, 0);
  EXPECT_EQ(headers.subsystem, 2);

  ASSERT_EQ(image.Imports().size(), 2u);
  EXPECT_EQ(image.Imports()[0].name, "KERNEL32.dll");
  EXPECT_EQ(image.Imports()[0].functions, (std::vector<std::string>{"Sleep", "#7"}));
  EXPECT_FALSE(image.Imports()[0].delayLoaded);
  EXPECT_EQ(image.Imports()[1].name, "WINMM.dll");
  EXPECT_EQ(image.Imports()[1].functions, (std::vector<std::string>{"waveOutOpen", "#2"}));
  EXPECT_TRUE(image.Imports()[1].delayLoaded);

  // The bytes are copied into strings so that the maps compare by content and a failure prints
  // readable text.
  std::map<TResourceKey, std::string> resources;
  for (const auto& [key, bytes] : image.Resources()) resources[key] = std::string(bytes.begin(), bytes.end());
  EXPECT_EQ(resources, (std::map<TResourceKey, std::string>{{{"DATA", "\\u00C4B", 0x804}, "xyz"},
                                                            {{"#24", "#1", 0x409}, "<assembly/>"}}));
}

INSTANTIATE_TEST_SUITE_P(Forms, ImageReading,
                         testing::Values(TImageCase{"Pe32", false, true}, TImageCase{"Pe32Plus", true, true},
                                         TImageCase{"Pe32AddressDelayLoads", false, false}),
                         [](const testing::TestParamInfo<TImageCase>& test) {
                           return std::string(test.param.label);
                         });

TEST(ImageDamage, EveryTruncationIsRefused) {
  const TBytes whole = MakeImage({"Pe32", false, true});
  for (size_t size = 0; size < whole.size(); ++size)
    EXPECT_THROW(TPeImage(TBytes(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(size))), EPeFormat)
        << "cut to " << size << " bytes";
}

// Under AddressSanitizer any read past the file shows here; the reader may accept a change it cannot tell
// from a valid image, but it must never fail other than with EPeFormat.
TEST(ImageDamage, EveryDamagedFieldIsReadOrRefused) {
  struct TDamage {
    uint64_t value;
    size_t width;
  };
  // The values aim at different mistakes: zeroed counts and offsets, a set high bit that turns a
  // number into an offset or a leaf into a directory, and sizes large enough to overflow an
  // addition.
  constexpr TDamage kDamages[] = {{0x00, 1}, {0x80, 1}, {0xFF, 1}, {0xFFFFFFFF, 4}, {0x80000000, 4}};
  for (const TImageCase c : {TImageCase{"Pe32", false, true}, TImageCase{"Pe32Plus", true, true}}) {
    const TBytes whole = MakeImage(c);
    for (size_t at = 0; at < whole.size(); ++at) {
      for (const TDamage& damage : kDamages) {
        TBytes damaged = whole;
        Put(damaged, at, damage.value, damage.width);
        // A four-byte write at one of the last three positions grows the buffer; cutting it back
        // keeps the file's length, so the damage is to content alone.
        damaged.resize(whole.size());
        try {
          const TPeImage image(damaged);
          // Copying each resource touches every byte of its span, so a span reaching outside the
          // file is noticed here even if the constructor did not read that far.
          for (const auto& [key, bytes] : image.Resources())
            EXPECT_EQ(std::string(bytes.begin(), bytes.end()).size(), bytes.size());
        } catch (const EPeFormat&) {
        } catch (const std::exception& e) {
          ADD_FAILURE() << c.label << ", " << damage.value << " at " << at << ": " << e.what();
        }
      }
    }
  }
}

}  // namespace
}  // namespace image
