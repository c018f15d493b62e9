/*
 * Parses a PE image's headers into a section map and translates between file offsets and RVAs with
 * it. Read checks the head step by step, stops at the first fault with its reason, and returns an
 * object that no method changes afterwards. Locate and OffsetOfRva are the two directions: both
 * scan the sections in table order, take the first that fits, and fall back to the headers. A
 * location's section pointer refers into the locator's own list, so it must not outlive the
 * locator.
 */
#include "core/pe/PeLocator.h"

#include <algorithm>

namespace {

constexpr std::size_t kNewHeaderOffsetField = 0x3C;
constexpr std::size_t kFileHeaderBytes = 20;
constexpr std::size_t kSectionEntryBytes = 40;
constexpr uint16_t kPe32Magic = 0x10B;
constexpr uint16_t kPe32PlusMagic = 0x20B;
// The optional header's fields up to NumberOfRvaAndSizes; the data directories may be left out.
constexpr uint16_t kPe32OptionalAtLeast = 96;
constexpr uint16_t kPe32PlusOptionalAtLeast = 112;
constexpr std::size_t kSizeOfHeadersField = 60;
constexpr std::size_t kCheckSumField = 64;
// The directory and its count follow the fields both kinds share at different places.
constexpr std::size_t kPe32DirectoryCountField = 92;
constexpr std::size_t kPe32PlusDirectoryCountField = 108;
constexpr uint32_t kDirectoriesAtMost = 16;

// Does no bounds check: the caller makes sure that both bytes exist. The casts to uint8_t keep
// bytes of 0x80 and above from being sign-extended where char is signed.
uint16_t Le16(std::string_view bytes, std::size_t at) noexcept {
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8);
}

uint32_t Le32(std::string_view bytes, std::size_t at) noexcept {
  return uint32_t{Le16(bytes, at)} | uint32_t{Le16(bytes, at + 2)} << 16;
}

uint64_t Le64(std::string_view bytes, std::size_t at) noexcept {
  return uint64_t{Le32(bytes, at)} | uint64_t{Le32(bytes, at + 4)} << 32;
}

std::string Hex4(uint32_t value) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text = "0x";
  for (int shift = 12; shift >= 0; shift -= 4) text += kDigits[(value >> shift) & 15];
  return text;
}

// A name that fills all 8 bytes has no terminating zero, so the end of `raw` ends it as well. A
// blank becomes "?" too.
std::string PrintableName(std::string_view raw) {
  std::string name;
  for (const char c : raw) {
    if (c == '\0') break;
    name += (c > ' ' && c < 0x7F) ? c : '?';
  }
  return name;
}

}  // namespace

bool TPeLocator::LooksExecutable(std::string_view head) noexcept {
  return head.size() >= 2 && head[0] == 'M' && head[1] == 'Z';
}

std::optional<TPeLocator> TPeLocator::Read(std::string_view head, uint64_t fileSize, std::string& whyNot) {
  // With the head no longer than the file, a range checked against head.size() lies within the
  // file as well.
  if (head.size() > fileSize) head = head.substr(0, static_cast<std::size_t>(fileSize));
  if (!LooksExecutable(head)) {
    whyNot = "没有 MZ 头";
    return std::nullopt;
  }
  if (head.size() < kNewHeaderOffsetField + 4) {
    whyNot = "MZ 头不完整";
    return std::nullopt;
  }
  // Held in 64 bits so that adding the header sizes to an offset near 0xFFFFFFFF cannot wrap past
  // the checks below.
  const uint64_t peAt = Le32(head, kNewHeaderOffsetField);
  // Tested against the file before the head, so that headers cut off by the file's end and headers
  // merely too far in get different reasons.
  if (peAt + 4 + kFileHeaderBytes > fileSize) {
    whyNot = "PE 头超出文件末尾";
    return std::nullopt;
  }
  if (peAt + 4 + kFileHeaderBytes > head.size()) {
    whyNot = "PE 头不在文件开头 64 KB 之内";
    return std::nullopt;
  }
  const auto pe = static_cast<std::size_t>(peAt);
  if (head.substr(pe, 4) != std::string_view("PE\0\0", 4)) {
    whyNot = "没有 PE 签名";
    return std::nullopt;
  }

  TPeLocator image;
  const std::size_t fileHeader = pe + 4;
  image.machine_ = Le16(head, fileHeader);
  const uint16_t sectionCount = Le16(head, fileHeader + 2);
  const uint16_t optionalSize = Le16(head, fileHeader + 16);
  const std::size_t optional = fileHeader + kFileHeaderBytes;
  if (sectionCount == 0) {
    whyNot = "节数为 0";
    return std::nullopt;
  }
  if (sectionCount > kPeSectionsAtMost) {
    whyNot = "节数 " + std::to_string(sectionCount) + " 不合理";
    return std::nullopt;
  }
  // Only the 2-byte magic is needed yet; it decides how long the rest must be.
  if (optional + 2 > head.size()) {
    whyNot = "可选头超出文件末尾";
    return std::nullopt;
  }
  const uint16_t magic = Le16(head, optional);
  if (magic != kPe32Magic && magic != kPe32PlusMagic) {
    whyNot = "可选头的类型 " + Hex4(magic) + " 未知";
    return std::nullopt;
  }
  image.pe32Plus_ = magic == kPe32PlusMagic;
  if (optionalSize < (image.pe32Plus_ ? kPe32PlusOptionalAtLeast : kPe32OptionalAtLeast)) {
    whyNot = "可选头太短";
    return std::nullopt;
  }
  const std::size_t table = optional + optionalSize;
  const std::size_t tableBytes = std::size_t{sectionCount} * kSectionEntryBytes;
  if (table + tableBytes > fileSize) {
    whyNot = "节表超出文件末尾";
    return std::nullopt;
  }
  // This covers the optional header too, as it ends where the table begins. With the least size
  // checked above, the fixed fields below can be read without checks of their own.
  if (table + tableBytes > head.size()) {
    whyNot = "节表不在文件开头 64 KB 之内";
    return std::nullopt;
  }
  // PE32+ has an 8-byte ImageBase at 24; PE32 has a 4-byte one at 28, after a field that PE32+
  // lacks.
  image.imageBase_ = image.pe32Plus_ ? Le64(head, optional + 24) : Le32(head, optional + 28);
  image.headerEnd_ = std::min<uint64_t>(Le32(head, optional + kSizeOfHeadersField), fileSize);
  image.sectionTable_ = std::string(head.substr(table, tableBytes));
  image.checkSumOffset_ = optional + kCheckSumField;
  image.checkSum_ = Le32(head, optional + kCheckSumField);
  // Entries past the optional header's size are not there, whatever the count says.
  const std::size_t countField =
      optional + (image.pe32Plus_ ? kPe32PlusDirectoryCountField : kPe32DirectoryCountField);
  // The room is what lies between the count and the section table. For PE32+ an optional header of
  // 240 bytes gives (240 - 112) / 8 = 16 entries, one of 112 bytes gives none. The least size
  // checked above keeps the subtraction from going below zero.
  const uint32_t directoryCount = std::min(
      {Le32(head, countField), kDirectoriesAtMost, static_cast<uint32_t>((table - (countField + 4)) / 8)});
  for (uint32_t i = 0; i < directoryCount; ++i) {
    const std::size_t entry = countField + 4 + std::size_t{i} * 8;
    image.directories_.push_back({Le32(head, entry), Le32(head, entry + 4)});
  }

  // Both start at their upper limit and are lowered by the sections. If no section has file data,
  // sectionsFrom_ stays at the file's end.
  image.sectionsFrom_ = fileSize;
  image.headerMapped_ = image.headerEnd_;
  for (std::size_t i = 0; i < sectionCount; ++i) {
    const std::size_t entry = table + i * kSectionEntryBytes;
    TPeSection section;
    section.name = PrintableName(head.substr(entry, 8));
    const uint32_t virtualSize = Le32(head, entry + 8);
    section.virtualAddress = Le32(head, entry + 12);
    const uint32_t rawSize = Le32(head, entry + 16);
    const uint32_t rawOffset = Le32(head, entry + 20);
    section.virtualSize = virtualSize != 0 ? virtualSize : rawSize;
    section.characteristics = Le32(head, entry + 36);
    // Summed in 64 bits, so an overflow is seen rather than wrapped. Locate relies on it when it
    // narrows an address plus an offset into the section to 32 bits.
    if (uint64_t{rawOffset} + rawSize > UINT32_MAX ||
        uint64_t{section.virtualAddress} + section.virtualSize > UINT32_MAX) {
      whyNot = "节 " + (section.name.empty() ? std::to_string(i + 1) : section.name) + " 的大小溢出";
      return std::nullopt;
    }
    // A section that starts past the file's end gets both limits at fileSize: an empty range that
    // holds no offset.
    section.rawOffset = std::min<uint64_t>(rawOffset, fileSize);
    section.rawEnd = std::min<uint64_t>(uint64_t{rawOffset} + rawSize, fileSize);
    if (section.rawEnd > section.rawOffset)
      image.sectionsFrom_ = std::min(image.sectionsFrom_, section.rawOffset);
    // Headers give way to sections: with SizeOfHeaders 0x1000 and a section at RVA 0x800, only the
    // first 0x800 bytes count as loaded headers.
    if (section.virtualSize > 0)
      image.headerMapped_ = std::min<uint64_t>(image.headerMapped_, section.virtualAddress);
    image.sections_.push_back(std::move(section));
  }
  return image;
}

TPeLocation TPeLocator::Locate(uint64_t offset) const noexcept {
  TPeLocation location;
  for (const TPeSection& section : sections_) {
    if (offset < section.rawOffset || offset >= section.rawEnd) continue;
    location.region = TPeRegion::Section;
    location.section = &section;
    const uint64_t into = offset - section.rawOffset;
    // With file data from 0x400, RVA 0x1000 and virtual size 0x80, offset 0x450 is at RVA 0x1050,
    // while offset 0x490 is in the section but has no RVA.
    if (into < section.virtualSize) {
      location.hasRva = true;
      location.rva = static_cast<uint32_t>(section.virtualAddress + into);
    }
    break;
  }
  if (location.region != TPeRegion::Section) {
    // A gap between the headers and the first section's data counts as header: with headers up to
    // 0x400 and data from 0x600, offset 0x500 is Header, though without an RVA.
    location.region = offset < std::max(headerEnd_, sectionsFrom_) ? TPeRegion::Header : TPeRegion::Overlay;
    if (offset < headerMapped_) {
      location.hasRva = true;
      location.rva = static_cast<uint32_t>(offset);
    }
  }
  if (location.hasRva) location.va = imageBase_ + location.rva;
  // The nearest boundary of any kind after the offset: between two of them nothing changes.
  const auto boundary = [&](uint64_t at) {
    if (at > offset) location.spanEnd = std::min(location.spanEnd, at);
  };
  boundary(headerEnd_);
  boundary(headerMapped_);
  boundary(sectionsFrom_);
  for (const TPeSection& section : sections_) {
    boundary(section.rawOffset);
    boundary(section.rawEnd);
    // Where the loaded part ends inside the file data, the RVA stops there. If the virtual size is
    // larger than the data, this point lies past rawEnd and can only end some other span early.
    boundary(section.rawOffset + section.virtualSize);
  }
  return location;
}

std::optional<TPeDirectoryEntry> TPeLocator::Directory(TPeDirectory which) const noexcept {
  const auto index = static_cast<std::size_t>(which);
  if (index >= directories_.size() || directories_[index].size == 0) return std::nullopt;
  return directories_[index];
}

const TPeSection* TPeLocator::SectionAt(uint64_t offset) const noexcept {
  for (const TPeSection& section : sections_) {
    if (offset >= section.rawOffset && offset < section.rawEnd) return &section;
  }
  return nullptr;
}

// An RVA in the part of a section that has no file data gives null unless another range holds it.
// With RVA 0x2000, virtual size 0x1000 and file data 0x600 to 0x800, RVA 0x2100 is at offset
// 0x700, but 0x2300 would be at 0x900, past the data.
std::optional<uint64_t> TPeLocator::OffsetOfRva(uint32_t rva) const noexcept {
  for (const TPeSection& section : sections_) {
    if (rva < section.virtualAddress) continue;
    const uint64_t into = rva - section.virtualAddress;
    if (into < section.virtualSize && section.rawOffset + into < section.rawEnd)
      return section.rawOffset + into;
  }
  // Loaded headers keep their file position, so the RVA is the offset.
  if (rva < headerMapped_) return uint64_t{rva};
  return std::nullopt;
}
