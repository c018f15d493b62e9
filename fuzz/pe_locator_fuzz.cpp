// The PE locator on arbitrary bytes: it reads only the head it is given, and every place it tells is
// consistent: a located RVA lies in its section's loaded range, every RVA maps back to an offset inside the
// file, spans hold what they promise, and a change line shows an RVA exactly where there is one.
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "core/compare/ChangeLine.h"
#include "core/pe/PeLocator.h"

namespace {

void CheckOffset(const TPeLocator& locator, uint64_t offset, uint64_t fileSize, std::string_view input) {
  const TPeLocation location = locator.Locate(offset);
  Require(location.spanEnd > offset, "a place holds at least for its own byte", input);
  if (location.region == TPeRegion::Section) {
    Require(location.section != nullptr, "a byte in a section names it", input);
    const TPeSection& section = *location.section;
    Require(offset >= section.rawOffset && offset < section.rawEnd && section.rawEnd <= fileSize,
            "a byte in a section lies in the section's file data, inside the file", input);
    if (location.hasRva) {
      Require(location.rva >= section.virtualAddress &&
                  uint64_t{location.rva} < uint64_t{section.virtualAddress} + section.virtualSize,
              "every located RVA lies in its section's virtual range", input);
    }
  } else {
    Require(location.section == nullptr, "a byte outside the sections names none", input);
  }
  if (location.hasRva) {
    Require(location.va == locator.ImageBase() + location.rva, "the VA is the image base plus the RVA",
            input);
    const std::optional<uint64_t> back = locator.OffsetOfRva(location.rva);
    Require(back.has_value() && *back < fileSize, "a located RVA maps back to an offset inside the file",
            input);
  }
  if (offset + 1 < location.spanEnd) {
    const TPeLocation next = locator.Locate(offset + 1);
    Require(next.region == location.region && next.section == location.section &&
                next.hasRva == location.hasRva && (!next.hasRva || next.rva == location.rva + 1),
            "within a span the place stays and the RVA counts up", input);
  }

  TChange change;
  change.offset = offset;
  change.length = 1;
  const std::string line = ChangeLineOf(change, &locator);
  Require((line.find("  RVA 0x") != std::string::npos) == location.hasRva,
          "a change line shows an RVA exactly where there is one", input);
}

void CheckImage(std::string_view input, uint64_t fileSize) {
  // The head in a buffer of its own size, so that AddressSanitizer sees any read past it.
  const std::size_t headSize = std::min<std::size_t>(input.size(), kPeHeadBytes);
  const std::vector<char> head(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(headSize));
  std::string whyNot;
  const std::optional<TPeLocator> locator =
      TPeLocator::Read(std::string_view(head.data(), head.size()), fileSize, whyNot);
  if (!locator) {
    Require(!whyNot.empty(), "a refusal says why", input);
    return;
  }
  Require(locator->Sections().size() >= 1 && locator->Sections().size() <= kPeSectionsAtMost,
          "an image has a sensible number of sections", input);

  std::vector<uint64_t> offsets;
  for (uint64_t offset = 0; offset < std::min<uint64_t>(fileSize, 128); ++offset) offsets.push_back(offset);
  for (const TPeSection& section : locator->Sections()) {
    for (const uint64_t edge : {section.rawOffset, section.rawEnd, section.rawOffset + section.virtualSize}) {
      for (const uint64_t offset : {edge - 1, edge, edge + 1}) {
        if (offset < fileSize) offsets.push_back(offset);
      }
    }
  }
  for (uint64_t offset = 128; offset < fileSize; offset += 509) offsets.push_back(offset);
  for (const uint64_t offset : offsets) CheckOffset(*locator, offset, fileSize, input);

  // RVAs named by the input's own words.
  for (std::size_t at = 0; at + 4 <= input.size() && at < 512; at += 4) {
    const uint32_t rva = static_cast<uint32_t>(static_cast<uint8_t>(input[at])) |
                         static_cast<uint32_t>(static_cast<uint8_t>(input[at + 1])) << 8 |
                         static_cast<uint32_t>(static_cast<uint8_t>(input[at + 2])) << 16 |
                         static_cast<uint32_t>(static_cast<uint8_t>(input[at + 3])) << 24;
    const std::optional<uint64_t> offset = locator->OffsetOfRva(rva);
    Require(!offset || *offset < fileSize, "every offset an RVA maps back to lies in the file", input);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view input = AsText(data, size);
  CheckImage(input, size);
  // The same head of a file that goes on beyond the bytes read.
  CheckImage(input, uint64_t{size} + 0x12345);
  return 0;
}
