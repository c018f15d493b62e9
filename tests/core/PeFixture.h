// Small PE images built in memory for the comparison's tests: a DOS header, the PE headers and a section
// table, with a recognisable pattern in the bytes between them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct TFixtureSection {
  std::string name;
  uint32_t virtualAddress;
  uint32_t virtualSize;
  uint32_t rawOffset;
  uint32_t rawSize;
  uint32_t characteristics = 0;
};

// IMAGE_SCN_CNT_CODE | IMAGE_SCN_MEM_EXECUTE | IMAGE_SCN_MEM_READ, as a linker marks .text.
inline constexpr uint32_t kCodeSection = 0x60000020;
// IMAGE_SCN_CNT_INITIALIZED_DATA | IMAGE_SCN_MEM_READ | IMAGE_SCN_MEM_WRITE.
inline constexpr uint32_t kDataSection = 0xC0000040;

struct TPeFixture {
  static constexpr uint32_t kPeAt = 0x40;
  static constexpr uint32_t kOptionalAt = kPeAt + 4 + 20;

  bool pe32Plus = false;
  uint16_t machine = 0x14C;
  uint64_t imageBase = 0x10000000;
  uint32_t sizeOfHeaders = 0x400;
  // .text: file 0x400-0xBFF at RVA 0x1000; .data: file 0xC00-0xDFF at RVA 0x2000; the overlay after it.
  std::vector<TFixtureSection> sections = {{".text", 0x1000, 0x800, 0x400, 0x800},
                                           {".data", 0x2000, 0x200, 0xC00, 0x200}};
  uint32_t fileSize = 0x1000;
  std::optional<uint32_t> checkSum;  // the pattern's bytes stay where none is given
  // Data directory entries {rva, size} by index; none written when empty, so the count keeps the pattern.
  std::vector<std::pair<uint32_t, uint32_t>> directories;

  static TPeFixture Pe32Plus() {
    TPeFixture fixture;
    fixture.pe32Plus = true;
    fixture.machine = 0x8664;
    fixture.imageBase = 0x0000000180000000ull;
    return fixture;
  }

  uint16_t OptionalSize() const { return pe32Plus ? 240 : 224; }
  uint32_t SectionTableAt() const { return kOptionalAt + OptionalSize(); }

  std::string Bytes() const {
    std::string bytes(fileSize, '\0');
    for (uint32_t i = 0; i < fileSize; ++i) bytes[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
    if (bytes.size() < SectionTableAt() + 40 * sections.size())
      bytes.resize(SectionTableAt() + 40 * sections.size());
    Put(bytes, 0, 'M' | 'Z' << 8, 2);
    Put(bytes, 0x3C, kPeAt, 4);
    Put(bytes, kPeAt, 'P' | 'E' << 8, 4);
    Put(bytes, kPeAt + 4, machine, 2);
    Put(bytes, kPeAt + 6, sections.size(), 2);
    Put(bytes, kPeAt + 20, OptionalSize(), 2);
    Put(bytes, kOptionalAt, pe32Plus ? 0x20B : 0x10B, 2);
    if (pe32Plus) {
      Put(bytes, kOptionalAt + 24, imageBase, 8);
    } else {
      Put(bytes, kOptionalAt + 28, imageBase, 4);
    }
    Put(bytes, kOptionalAt + 60, sizeOfHeaders, 4);
    if (checkSum) Put(bytes, kOptionalAt + 64, *checkSum, 4);
    if (!directories.empty()) {
      const uint32_t countAt = kOptionalAt + (pe32Plus ? 108 : 92);
      Put(bytes, countAt, 16, 4);
      for (uint32_t i = 0; i < 16; ++i) {
        const auto entry = i < directories.size() ? directories[i] : std::pair<uint32_t, uint32_t>{};
        Put(bytes, countAt + 4 + 8 * i, entry.first, 4);
        Put(bytes, countAt + 8 + 8 * i, entry.second, 4);
      }
    }
    for (std::size_t i = 0; i < sections.size(); ++i) {
      const std::size_t entry = SectionTableAt() + 40 * i;
      for (std::size_t c = 0; c < 8; ++c)
        bytes[entry + c] = c < sections[i].name.size() ? sections[i].name[c] : '\0';
      Put(bytes, entry + 8, sections[i].virtualSize, 4);
      Put(bytes, entry + 12, sections[i].virtualAddress, 4);
      Put(bytes, entry + 16, sections[i].rawSize, 4);
      Put(bytes, entry + 20, sections[i].rawOffset, 4);
      Put(bytes, entry + 36, sections[i].characteristics, 4);
    }
    bytes.resize(fileSize);
    return bytes;
  }

  static void Put(std::string& bytes, std::size_t at, uint64_t value, int width) {
    for (int i = 0; i < width; ++i) {
      if (at + static_cast<std::size_t>(i) < bytes.size())
        bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
    }
  }
};
