// The fixture DLL that the apply and the comparison patch: where its exports lie, by RVA and in its file,
// and the CheckSum of an image.
#pragma once

#include <windows.h>

#include <imagehlp.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "Driver.h"

namespace e2e {

// An export's RVA, from the DLL at this Unix path mapped without running it.
inline uint32_t ExportRvaIn(const std::string& unixPath, const char* name) {
  const TModule dll(LoadLibraryExA(WindowsPathOf(unixPath).c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES));
  const auto* address = reinterpret_cast<const char*>(GetProcAddress(dll.Get(), name));
  if (!address) throw std::runtime_error(std::string("no export ") + name);
  return static_cast<uint32_t>(address - reinterpret_cast<const char*>(dll.Get()));
}

inline uint32_t ExportRva(const char* name) { return ExportRvaIn(WHICH_PATH_DLL, name); }

// The image with the CheckSum that imagehlp computes for it in its header, as a vendor's DLL has one.
inline std::string WithCheckSum(std::string image) {
  DWORD headerSum = 0;
  DWORD checkSum = 0;
  IMAGE_NT_HEADERS* headers =
      CheckSumMappedFile(image.data(), static_cast<DWORD>(image.size()), &headerSum, &checkSum);
  if (!headers || checkSum == 0) throw std::runtime_error("no CheckSum for the image");
  headers->OptionalHeader.CheckSum = checkSum;
  return image;
}

// The offset of the image's NT headers.
inline size_t NtHeadersOf(const std::string& image) {
  IMAGE_DOS_HEADER dos{};
  std::memcpy(&dos, image.data(), sizeof dos);
  return static_cast<size_t>(dos.e_lfanew);
}

// The offset of its optional header.
inline size_t OptionalHeaderOf(const std::string& image) {
  return NtHeadersOf(image) + 4 + sizeof(IMAGE_FILE_HEADER);
}

inline bool IsPe32Plus(const std::string& image) {
  uint16_t magic = 0;
  std::memcpy(&magic, image.data() + OptionalHeaderOf(image), sizeof magic);
  return magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC;
}

// The preferred base from the optional header.
inline uint64_t ImageBaseOf(const std::string& image) {
  const char* optional = image.data() + OptionalHeaderOf(image);
  if (IsPe32Plus(image)) {
    uint64_t base = 0;
    std::memcpy(&base, optional + offsetof(IMAGE_OPTIONAL_HEADER64, ImageBase), sizeof base);
    return base;
  }
  uint32_t base = 0;
  std::memcpy(&base, optional + offsetof(IMAGE_OPTIONAL_HEADER32, ImageBase), sizeof base);
  return base;
}

// The image's section headers.
inline std::vector<IMAGE_SECTION_HEADER> SectionsOf(const std::string& image) {
  IMAGE_FILE_HEADER file{};
  std::memcpy(&file, image.data() + NtHeadersOf(image) + 4, sizeof file);
  std::vector<IMAGE_SECTION_HEADER> sections(file.NumberOfSections);
  std::memcpy(sections.data(), image.data() + OptionalHeaderOf(image) + file.SizeOfOptionalHeader,
              sections.size() * sizeof(IMAGE_SECTION_HEADER));
  return sections;
}

// Where a section's raw data puts the RVA in the file.
inline size_t FileOffsetOfRva(const std::string& image, uint32_t rva) {
  for (const IMAGE_SECTION_HEADER& section : SectionsOf(image)) {
    if (rva >= section.VirtualAddress && rva < section.VirtualAddress + section.SizeOfRawData)
      return rva - section.VirtualAddress + section.PointerToRawData;
  }
  throw std::runtime_error("the RVA has no file offset");
}

}  // namespace e2e
