// Reads the headers of a PE image (PE32 or PE32+) from the first bytes of a file and tells where a file
// offset lies: in which section, at which RVA and VA. Every field is checked before it is used, so a damaged
// or hostile file is refused with the reason, never read past the bytes given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The headers are looked for in this many bytes at the start of the file.
inline constexpr std::size_t kPeHeadBytes = 64 * 1024;
// More sections than this is taken for a damaged table, not an image.
inline constexpr uint16_t kPeSectionsAtMost = 96;

struct TPeSection {
  std::string name;  // printable ASCII, "?" for any other byte
  uint32_t virtualAddress = 0;
  uint32_t virtualSize = 0;  // the loaded extent: the table's VirtualSize, or the raw size when that is 0
  uint64_t rawOffset = 0;
  uint64_t rawEnd = 0;  // the file data's end, cut at the file's end
  uint32_t characteristics = 0;

  // IMAGE_SCN_CNT_CODE or IMAGE_SCN_MEM_EXECUTE: the loader maps it as code, or it says it holds code.
  bool HoldsCode() const noexcept { return (characteristics & (0x00000020u | 0x20000000u)) != 0; }
};

// Entries of the optional header's data directory that the program reads.
enum class TPeDirectory : uint32_t {
  Export = 0,
  Exception = 3,
  Certificate = 4,  // its "RVA" is a file offset: the table is not loaded
  BaseRelocation = 5,
};

struct TPeDirectoryEntry {
  uint32_t rva = 0;
  uint32_t size = 0;
};

// The machines whose code the program decodes.
inline constexpr uint16_t kPeMachineI386 = 0x14C;
inline constexpr uint16_t kPeMachineAmd64 = 0x8664;

enum class TPeRegion {
  Section,  // in a section's file data
  Header,   // before the sections' file data
  Overlay   // after or between the sections' file data
};

struct TPeLocation {
  TPeRegion region = TPeRegion::Overlay;
  const TPeSection* section = nullptr;  // for TPeRegion::Section
  // Only bytes the loader maps have an RVA: a section's first virtualSize bytes and the headers.
  bool hasRva = false;
  uint32_t rva = 0;
  uint64_t va = 0;  // image base + RVA
  // Up to this offset every byte lies in the same place, its RVA one more than the byte before it.
  uint64_t spanEnd = UINT64_MAX;
};

class TPeLocator {
 public:
  // The image described by `head`, the first bytes of a file of `fileSize` bytes; or, without a value, the
  // reason why the file is not read as one (in `whyNot`).
  static std::optional<TPeLocator> Read(std::string_view head, uint64_t fileSize, std::string& whyNot);
  // Whether the bytes begin as an executable does ("MZ"); only then is a refusal worth telling.
  static bool LooksExecutable(std::string_view head) noexcept;

  TPeLocation Locate(uint64_t offset) const noexcept;
  // The file offset that holds the byte loaded at `rva`, if any byte of the file does.
  std::optional<uint64_t> OffsetOfRva(uint32_t rva) const noexcept;

  // The entry, when the table has it and it is not empty.
  std::optional<TPeDirectoryEntry> Directory(TPeDirectory which) const noexcept;
  // The optional header's CheckSum and the file offset of its 4 bytes.
  uint32_t CheckSum() const noexcept { return checkSum_; }
  uint64_t CheckSumOffset() const noexcept { return checkSumOffset_; }
  // SizeOfHeaders, cut at the file's end.
  uint64_t HeaderEnd() const noexcept { return headerEnd_; }
  // The section whose file data holds the offset, or null.
  const TPeSection* SectionAt(uint64_t offset) const noexcept;

  bool IsPe32Plus() const noexcept { return pe32Plus_; }
  uint16_t Machine() const noexcept { return machine_; }
  uint64_t ImageBase() const noexcept { return imageBase_; }
  const std::vector<TPeSection>& Sections() const noexcept { return sections_; }
  // The section table's bytes as the file holds them, for telling whether two images' tables differ.
  const std::string& SectionTable() const noexcept { return sectionTable_; }

 private:
  bool pe32Plus_ = false;
  uint16_t machine_ = 0;
  uint64_t imageBase_ = 0;
  uint64_t headerEnd_ = 0;     // SizeOfHeaders, cut at the file's end
  uint64_t headerMapped_ = 0;  // the part of it loaded at its own offset: below every section's RVA
  uint64_t sectionsFrom_ = 0;  // the lowest section file data's start
  uint32_t checkSum_ = 0;
  uint64_t checkSumOffset_ = 0;
  std::vector<TPeDirectoryEntry> directories_;
  std::vector<TPeSection> sections_;
  std::string sectionTable_;
};
