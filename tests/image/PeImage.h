// A reader of PE images (32- and 64-bit) for the tests that look inside the built program as a file: its
// headers, its imports and its resources. Every read is checked against the size of the file.
#pragma once

#include <compare>
#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace image {

using TBytes = std::vector<uint8_t>;

// A file that is not a well-formed PE image; the message says what is wrong and where.
class EPeFormat : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

constexpr uint16_t kPe32Magic = 0x10B;
constexpr uint16_t kPe32PlusMagic = 0x20B;
constexpr uint16_t kMachineI386 = 0x14C;
constexpr uint16_t kMachineAmd64 = 0x8664;

struct THeaders {
  uint16_t machine = 0;
  uint16_t characteristics = 0;
  uint16_t magic = 0;
  uint64_t imageBase = 0;
  uint16_t majorOsVersion = 0;
  uint16_t minorOsVersion = 0;
  uint16_t majorSubsystemVersion = 0;
  uint16_t minorSubsystemVersion = 0;
  uint16_t subsystem = 0;
};

// One DLL the image imports from, with what it takes: function names, or "#<ordinal>" for an import by
// ordinal.
struct TImportedDll {
  std::string name;
  std::vector<std::string> functions;
  bool delayLoaded = false;
};

// Where a resource sits in the resource directory. A type or name given by number is "#<number>", the form
// FindResource itself accepts; a name given as a string is that string, UTF-16 units above 0x7E as \uXXXX.
struct TResourceKey {
  std::string type;
  std::string name;
  uint16_t language = 0;
  auto operator<=>(const TResourceKey&) const = default;
};

std::string ToString(const TResourceKey& key);

// The parsed image; it keeps the file's bytes, and the resources are views into them.
class TPeImage {
 public:
  // Throws EPeFormat for a file that is truncated, inconsistent or not a PE32/PE32+ image.
  explicit TPeImage(TBytes file);

  const THeaders& Headers() const { return headers_; }
  // The import directory's DLLs in file order, then the delay-load directory's.
  const std::vector<TImportedDll>& Imports() const { return imports_; }
  std::map<TResourceKey, std::span<const uint8_t>> Resources() const;

 private:
  struct TSection {
    uint32_t virtualAddress;
    uint32_t virtualSize;
    uint32_t rawOffset;
    uint32_t rawSize;
  };
  struct TExtent {
    uint64_t offset;
    uint64_t size;
  };
  struct TDirectory {
    uint32_t rva;
    uint32_t size;
  };

  void ReadHeaders();
  void ReadImports(TDirectory directory);
  void ReadDelayImports(TDirectory directory);
  std::vector<std::string> ReadThunks(uint32_t tableRva, uint64_t vaBias, const std::string& what) const;
  void ReadResourceDirectory(uint32_t rootRva, uint32_t offset, int level, TResourceKey key);
  std::string ResourceNameAt(uint32_t rootRva, uint32_t entryName) const;

  // The file offset of `rva` and how many bytes follow it in the headers or in its section's raw data.
  TExtent RegionAt(uint64_t rva, const std::string& what) const;
  // The file offset of `size` bytes at `rva`, all of them within one region.
  uint64_t OffsetOf(uint64_t rva, uint64_t size, const std::string& what) const;
  std::string CStringAt(uint64_t rva, const std::string& what) const;
  void Check(uint64_t offset, uint64_t size, const std::string& what) const;
  uint16_t U16(uint64_t offset, const std::string& what) const;
  uint32_t U32(uint64_t offset, const std::string& what) const;
  uint64_t U64(uint64_t offset, const std::string& what) const;

  TBytes file_;
  THeaders headers_;
  uint32_t sizeOfHeaders_ = 0;
  std::vector<TSection> sections_;
  std::vector<TDirectory> directories_;
  std::vector<TImportedDll> imports_;
  std::map<TResourceKey, TExtent> resources_;
  std::vector<uint32_t> visitedDirectories_;
};

// The whole content of a file; throws std::runtime_error when it cannot be read.
TBytes ReadFileBytes(const std::filesystem::path& path);

}  // namespace image
