// The PE reader: headers, section table, import and delay-load directories, and the three-level resource
// tree. Offsets are 64-bit so that no sum of 32-bit fields can wrap before it is checked.
#include "image/PeImage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace image {
namespace {

// Parses a PE file once, in the constructor, into tables that the accessors then hand out. The
// headers must come first: the section table and SizeOfHeaders turn an RVA into a file offset, and
// the magic and image base set the width and bias of the import thunks. The directory readers then
// find their structures through OffsetOf and CStringAt and read fields through U16, U32 and U64,
// so a range that leaves its section or the file ends in EPeFormat.
constexpr size_t kDirectoryCount = 16;
constexpr size_t kImportDirectory = 1;
constexpr size_t kResourceDirectory = 2;
constexpr size_t kDelayImportDirectory = 13;
constexpr uint32_t kHighBit = 0x80000000u;

// Sixteen digits, the prefix and the NUL take at most 19 of the 24 bytes.
std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

}  // namespace

std::string ToString(const TResourceKey& key) {
  char language[8];
  std::snprintf(language, sizeof language, "%04x", key.language);
  return "type " + key.type + ", name " + key.name + ", language " + language;
}

// ReadHeaders leaves directories_ with sixteen entries, zeroed where the file has none, so these
// fixed indexes exist even for an image that declares fewer directories.
TPeImage::TPeImage(TBytes file) : file_(std::move(file)) {
  ReadHeaders();
  ReadImports(directories_[kImportDirectory]);
  ReadDelayImports(directories_[kDelayImportDirectory]);
  if (directories_[kResourceDirectory].rva != 0)
    ReadResourceDirectory(directories_[kResourceDirectory].rva, 0, 0, {});
}

// The spans view file_, so they must not outlive the image. Because resources_ holds offsets
// instead of pointers, a copied image yields views of its own bytes.
std::map<TResourceKey, std::span<const uint8_t>> TPeImage::Resources() const {
  std::map<TResourceKey, std::span<const uint8_t>> resources;
  for (const auto& [key, extent] : resources_)
    resources.emplace(key, std::span<const uint8_t>(file_).subspan(extent.offset, extent.size));
  return resources;
}

void TPeImage::ReadHeaders() {
  // Fields are little-endian, so the bytes 4D 5A ("MZ") read as 0x5A4D.
  if (U16(0, "DOS header") != 0x5A4D) throw EPeFormat("no MZ signature at the start of the file");
  const uint64_t pe = U32(0x3C, "DOS header");
  if (U32(pe, "PE signature") != 0x00004550) throw EPeFormat("no PE signature at offset " + Hex(pe));
  const uint64_t coff = pe + 4;
  headers_.machine = U16(coff, "file header");
  const uint16_t sectionCount = U16(coff + 2, "file header");
  const uint16_t optionalSize = U16(coff + 16, "file header");
  headers_.characteristics = U16(coff + 18, "file header");

  // The file header is 20 bytes long. With the PE signature at 0x80, it starts at 0x84 and the
  // optional header at 0x98.
  const uint64_t optional = coff + 20;
  headers_.magic = U16(optional, "optional header");
  if (headers_.magic != kPe32Magic && headers_.magic != kPe32PlusMagic)
    throw EPeFormat("optional header magic " + Hex(headers_.magic) + " is neither PE32 nor PE32+");
  const bool plus = headers_.magic == kPe32PlusMagic;
  // The fields up to NumberOfRvaAndSizes; the data directories follow.
  const uint32_t fixedSize = plus ? 112 : 96;
  if (optionalSize < fixedSize)
    throw EPeFormat("optional header of " + std::to_string(optionalSize) +
                    " bytes, too short for its fields");
  Check(optional, optionalSize, "optional header");
  // PE32 has a 4-byte BaseOfData at 24 and a 4-byte image base at 28, while PE32+ has an 8-byte
  // image base at 24. Both end at 32, so the offsets 40 to 68 read below serve both forms.
  headers_.imageBase = plus ? U64(optional + 24, "optional header") : U32(optional + 28, "optional header");
  headers_.majorOsVersion = U16(optional + 40, "optional header");
  headers_.minorOsVersion = U16(optional + 42, "optional header");
  headers_.majorSubsystemVersion = U16(optional + 48, "optional header");
  headers_.minorSubsystemVersion = U16(optional + 50, "optional header");
  sizeOfHeaders_ = U32(optional + 60, "optional header");
  headers_.subsystem = U16(optional + 68, "optional header");
  // RegionAt takes an RVA below SizeOfHeaders as a file offset unchanged, which needs that whole
  // range to be in the file.
  Check(0, sizeOfHeaders_, "headers (SizeOfHeaders)");

  const uint64_t declared = U32(optional + fixedSize - 4, "optional header");
  // The declared count is capped by what the optional header has room for. A PE32 header of 224
  // bytes gives (224 - 96) / 8 = 16 entries, one of 120 bytes gives 3, whatever larger number it
  // declares.
  const uint64_t present = std::min<uint64_t>({declared, kDirectoryCount, (optionalSize - fixedSize) / 8u});
  directories_.assign(kDirectoryCount, TDirectory{0, 0});
  for (uint64_t i = 0; i < present; ++i) {
    const uint64_t entry = optional + fixedSize + 8 * i;
    directories_[i] = {U32(entry, "data directory"), U32(entry + 4, "data directory")};
  }

  // The section table follows the optional header by its stated size, not by the number of
  // directories read.
  const uint64_t table = optional + optionalSize;
  for (uint64_t i = 0; i < sectionCount; ++i) {
    const uint64_t header = table + 40 * i;
    Check(header, 40, "section header");
    const TSection section{U32(header + 12, "section header"), U32(header + 8, "section header"),
                           U32(header + 20, "section header"), U32(header + 16, "section header")};
    // A name that fills all eight bytes has no terminating NUL, hence the bounded length.
    const std::string name(reinterpret_cast<const char*>(&file_[header]),
                           strnlen(reinterpret_cast<const char*>(&file_[header]), 8));
    // RegionAt relies on this check: an offset it derives from a section then lies within the
    // file.
    Check(section.rawOffset, section.rawSize, "raw data of section '" + name + "'");
    sections_.push_back(section);
  }
}

// The list ends at a zero descriptor; the directory's size is not consulted.
void TPeImage::ReadImports(TDirectory directory) {
  if (directory.rva == 0) return;
  for (uint64_t i = 0;; ++i) {
    const uint64_t descriptor = OffsetOf(directory.rva + 20 * i, 20, "import descriptor");
    const uint32_t lookupTable = U32(descriptor, "import descriptor");
    const uint32_t nameRva = U32(descriptor + 12, "import descriptor");
    const uint32_t addressTable = U32(descriptor + 16, "import descriptor");
    const auto bytes = std::span<const uint8_t>(file_).subspan(descriptor, 20);
    // All 20 bytes must be zero to end the list, so a descriptor that lacks only its name or
    // address table is reported instead of cutting the list short.
    if (std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; })) break;
    if (nameRva == 0 || addressTable == 0)
      throw EPeFormat("import descriptor " + std::to_string(i) + " has no DLL name or no address table");
    TImportedDll dll{CStringAt(nameRva, "name of an imported DLL"), {}, false};
    // The lookup table is preferred because the address table may already hold bound addresses in
    // the file. Some linkers leave the lookup table zero, and then the address table carries the
    // same entries.
    dll.functions = ReadThunks(lookupTable != 0 ? lookupTable : addressTable, 0, "imports from " + dll.name);
    imports_.push_back(std::move(dll));
  }
}

void TPeImage::ReadDelayImports(TDirectory directory) {
  if (directory.rva == 0) return;
  for (uint64_t i = 0;; ++i) {
    const uint64_t descriptor = OffsetOf(directory.rva + 32 * i, 32, "delay-load descriptor");
    const uint32_t attributes = U32(descriptor, "delay-load descriptor");
    const uint32_t nameRef = U32(descriptor + 4, "delay-load descriptor");
    const uint32_t nameTableRef = U32(descriptor + 16, "delay-load descriptor");
    if (nameRef == 0) break;
    // Without the RVA-based attribute (the oldest linkers' form) the descriptor holds virtual addresses.
    const uint64_t bias = (attributes & 1u) != 0 ? 0 : headers_.imageBase;
    // Both references are compared with the bias before it is subtracted, since the difference
    // would otherwise wrap. With an image base of 0x400000, a name at 0x403010 becomes RVA 0x3010.
    // Zero is refused separately because it passes the comparison when the bias is 0.
    if (nameRef < bias || nameTableRef < bias || nameTableRef == 0)
      throw EPeFormat("delay-load descriptor " + std::to_string(i) + " has an address outside the image");
    TImportedDll dll{CStringAt(nameRef - bias, "name of a delay-loaded DLL"), {}, true};
    dll.functions =
        ReadThunks(static_cast<uint32_t>(nameTableRef - bias), bias, "delay imports from " + dll.name);
    imports_.push_back(std::move(dll));
  }
}

// Walks a zero-terminated table of 4-byte (PE32) or 8-byte (PE32+) entries. A nonzero vaBias means
// that the entries hold virtual addresses, as the delay-load descriptor itself then does.
std::vector<std::string> TPeImage::ReadThunks(uint32_t tableRva, uint64_t vaBias,
                                              const std::string& what) const {
  const bool plus = headers_.magic == kPe32PlusMagic;
  const uint64_t width = plus ? 8 : 4;
  const uint64_t ordinalFlag = plus ? 1ull << 63 : kHighBit;
  std::vector<std::string> functions;
  for (uint64_t i = 0;; ++i) {
    const uint64_t at = OffsetOf(tableRva + width * i, width, what);
    const uint64_t thunk = plus ? U64(at, what) : U32(at, what);
    if (thunk == 0) break;
    if ((thunk & ordinalFlag) != 0) {
      // The low 16 bits are the ordinal: 0x80000010 in a PE32 table gives "#16".
      functions.push_back("#" + std::to_string(thunk & 0xFFFF));
      continue;
    }
    if (thunk < vaBias) throw EPeFormat(what + ": entry " + Hex(thunk) + " lies outside the image");
    const uint64_t hintName = vaBias != 0 ? thunk - vaBias : thunk & 0x7FFFFFFF;
    // A 16-bit hint precedes the name. Entry 0x402050 with bias 0x400000 has its hint at RVA
    // 0x2050 and its name at 0x2052.
    functions.push_back(CStringAt(hintName + 2, what));
  }
  return functions;
}

// Levels 0, 1 and 2 select type, name and language. Offsets in the tree count from rootRva, not
// from the parent directory. The key is passed by value, so a branch fills in its own copy.
void TPeImage::ReadResourceDirectory(uint32_t rootRva, uint32_t offset, int level, TResourceKey key) {
  // A directory reached twice would make the tree a graph, and a few bytes could stand for a huge one.
  if (std::find(visitedDirectories_.begin(), visitedDirectories_.end(), offset) != visitedDirectories_.end())
    throw EPeFormat("resource directory at offset " + Hex(offset) + " is reached twice");
  visitedDirectories_.push_back(offset);
  const uint64_t header = OffsetOf(uint64_t{rootRva} + offset, 16, "resource directory");
  // Named and numbered entries are counted separately but stored in one run. The sum is 32-bit, as
  // two 16-bit counts can reach 0x1FFFE.
  const uint32_t count =
      uint32_t{U16(header + 12, "resource directory")} + U16(header + 14, "resource directory");
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t entry =
        OffsetOf(uint64_t{rootRva} + offset + 16 + 8ull * i, 8, "resource directory entry");
    const uint32_t nameField = U32(entry, "resource directory entry");
    const uint32_t target = U32(entry + 4, "resource directory entry");
    const bool named = (nameField & kHighBit) != 0;
    const std::string id =
        named ? ResourceNameAt(rootRva, nameField & ~kHighBit) : "#" + std::to_string(nameField & 0xFFFF);
    const bool isDirectory = (target & kHighBit) != 0;
    if (level < 2) {
      if (!isDirectory) throw EPeFormat("resource data where the directory of " + id + " belongs");
      (level == 0 ? key.type : key.name) = id;
      ReadResourceDirectory(rootRva, target & ~kHighBit, level + 1, key);
      continue;
    }
    // The third level must be a leaf with a numeric language, which also bounds the recursion at
    // three directories.
    if (isDirectory || named)
      throw EPeFormat("resource language entry " + id + " is not a numbered data entry");
    key.language = static_cast<uint16_t>(nameField & 0xFFFF);
    const uint64_t dataEntry = OffsetOf(uint64_t{rootRva} + target, 16, "resource data entry");
    const uint32_t dataRva = U32(dataEntry, "resource data entry");
    const uint32_t size = U32(dataEntry + 4, "resource data entry");
    // Unlike the offsets within the tree, the address in a data entry is an RVA of the image, so
    // rootRva is not added.
    const TExtent extent{OffsetOf(dataRva, size, "data of resource " + ToString(key)), size};
    if (!resources_.emplace(key, extent).second) throw EPeFormat("resource " + ToString(key) + " twice");
  }
}

// The string is a 16-bit count of UTF-16 units followed by the units, without a terminator.
std::string TPeImage::ResourceNameAt(uint32_t rootRva, uint32_t entryName) const {
  const uint64_t at = uint64_t{rootRva} + entryName;
  const uint16_t length = U16(OffsetOf(at, 2, "resource name"), "resource name");
  const uint64_t units = OffsetOf(at + 2, 2ull * length, "resource name");
  std::string name;
  for (uint64_t i = 0; i < length; ++i) {
    const uint16_t unit = U16(units + 2 * i, "resource name");
    if (unit >= 0x20 && unit <= 0x7E) {
      name += static_cast<char>(unit);
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04X", unit);
      name += escape;
    }
  }
  return name;
}

// For a section at RVA 0x1000 with raw offset 0x400, virtual size 0x1234 and raw size 0x1400, RVA
// 0x1010 gives offset 0x410 with 0x1224 bytes left. An address beyond the raw data throws even if
// the section's virtual size covers it, as the file has no bytes for it.
TPeImage::TExtent TPeImage::RegionAt(uint64_t rva, const std::string& what) const {
  if (rva < sizeOfHeaders_) return {rva, sizeOfHeaders_ - rva};
  for (const TSection& section : sections_) {
    // Raw data past the virtual size is file alignment padding, never mapped.
    const uint64_t mapped =
        section.virtualSize != 0 ? std::min(section.rawSize, section.virtualSize) : section.rawSize;
    if (rva >= section.virtualAddress && rva - section.virtualAddress < mapped)
      return {section.rawOffset + (rva - section.virtualAddress), mapped - (rva - section.virtualAddress)};
  }
  throw EPeFormat(what + " at RVA " + Hex(rva) + " is in no section's data in the file");
}

uint64_t TPeImage::OffsetOf(uint64_t rva, uint64_t size, const std::string& what) const {
  const TExtent region = RegionAt(rva, what);
  // A structure may not continue into the next section, even where the two adjoin in the file.
  if (size > region.size)
    throw EPeFormat(what + " at RVA " + Hex(rva) + " (" + std::to_string(size) +
                    " bytes) runs past the end of its section's data");
  return region.offset;
}

std::string TPeImage::CStringAt(uint64_t rva, const std::string& what) const {
  // The string must end within the section (or the headers) it starts in.
  const TExtent region = RegionAt(rva, what);
  Check(region.offset, region.size, what);
  const auto* start = reinterpret_cast<const char*>(file_.data() + region.offset);
  const auto* end = static_cast<const char*>(std::memchr(start, 0, region.size));
  if (end == nullptr)
    throw EPeFormat(what + " at RVA " + Hex(rva) + " has no terminating NUL in its section");
  return std::string(start, end);
}

void TPeImage::Check(uint64_t offset, uint64_t size, const std::string& what) const {
  // Comparing with the remaining length avoids offset + size, which could wrap for huge values. An
  // empty range exactly at the end of the file passes.
  if (offset > file_.size() || size > file_.size() - offset)
    throw EPeFormat(what + " at offset " + Hex(offset) + " (" + std::to_string(size) +
                    " bytes) runs past the end of the file (" + std::to_string(file_.size()) + " bytes)");
}

uint16_t TPeImage::U16(uint64_t offset, const std::string& what) const {
  Check(offset, 2, what);
  return static_cast<uint16_t>(file_[offset] | file_[offset + 1] << 8);
}

uint32_t TPeImage::U32(uint64_t offset, const std::string& what) const {
  Check(offset, 4, what);
  // Each byte is widened before the shift; as a promoted int, a high byte of 0x80 or more would be
  // shifted into the sign bit.
  return uint32_t{file_[offset]} | uint32_t{file_[offset + 1]} << 8 | uint32_t{file_[offset + 2]} << 16 |
         uint32_t{file_[offset + 3]} << 24;
}

uint64_t TPeImage::U64(uint64_t offset, const std::string& what) const {
  // Checking all eight bytes first makes the error name the whole field, not one half of it.
  Check(offset, 8, what);
  return uint64_t{U32(offset, what)} | uint64_t{U32(offset + 4, what)} << 32;
}

// Binary mode keeps line-ending bytes unchanged, so offsets match the file. An empty file gives an
// empty vector, which TPeImage rejects at its first read.
TBytes ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path.string());
  TBytes bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) throw std::runtime_error("cannot read " + path.string());
  return bytes;
}

}  // namespace image
