// The two versions of the DLL that the port carries an attempt between (fixture/PortFixture.c): the
// attempt's changes to version 1, where each lies in both versions, and the status the port gives it.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "MenuFixture.h"
#include "WhichPathDll.h"

namespace e2e {

inline constexpr char kJmp = '\xEB';

// What the attempt raises the limit to, from 100.
inline constexpr uint32_t kPortedLimit = 200;

struct TPortVersion {
  std::string unixPath;
  std::string image;  // with its CheckSum, as a vendor ships it

  explicit TPortVersion(const std::string& path)
      : unixPath(path), image(WithCheckSum(ReadFileBytes(WindowsPathOf(path)))) {}
  uint32_t Rva(const char* name) const { return ExportRvaIn(unixPath, name); }
  size_t Offset(const char* name) const { return FileOffsetOfRva(image, Rva(name)); }
};

// The RVA of a file offset inside a section's raw data.
inline uint32_t RvaOfFileOffset(const std::string& image, size_t offset) {
  for (const IMAGE_SECTION_HEADER& section : SectionsOf(image)) {
    if (offset >= section.PointerToRawData && offset < section.PointerToRawData + section.SizeOfRawData)
      return static_cast<uint32_t>(offset - section.PointerToRawData + section.VirtualAddress);
  }
  throw std::runtime_error("the file offset lies in no section");
}

inline std::string LittleEndian32(uint32_t value) {
  std::string bytes(4, '\0');
  for (size_t i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
  return bytes;
}

// The rel32 of the call at `point` once it is aimed at `target`.
inline std::string CallRel32(const TPortVersion& version, const char* point, const char* target) {
  return LittleEndian32(version.Rva(target) - (version.Rva(point) + 5));
}

inline std::string MovedStatus(size_t from, size_t to) {
  char text[48];
  std::snprintf(text, sizeof text, "已移动 %c0x%zX", to >= from ? '+' : '-',
                to >= from ? to - from : from - to);
  return text;
}

// One change of the attempt, cut to the bytes that differ; a call's distance is a site as a whole, since the
// port writes it whole.
struct TPortSite {
  std::string point;   // the export at the changed instruction or value
  size_t offset = 0;   // version 1's file offset of the first changed byte
  std::string older;   // version 1's bytes from there to the last changed byte
  std::string newer;   // the attempt's
  std::string status;  // as the site's line in the port window ends
  // Version 2's file offset of the first changed byte, for the sites found once and the one applied.
  std::optional<size_t> newOffset;
  // For the sites that the port writes: version 2's bytes at newOffset, and what the port puts there.
  std::string found;
  std::string written;

  bool Written() const { return !written.empty(); }
};

// The site's line in the port window's text: the first that starts with its original's file offset.
inline std::string SiteLineOf(const std::string& text, const TPortSite& site) {
  const std::string start = "  文件偏移 0x" + Hex(site.offset, 8);
  for (const std::string& line : LinesOf(text))
    if (line.compare(0, start.size(), start) == 0) return line;
  return "";
}

inline TPortSite SiteOf(const TPortVersion& v1, const std::string& point, size_t at, std::string newer,
                        std::string status, bool whole = false) {
  size_t offset = v1.Offset(point.c_str()) + at;
  std::string older = v1.image.substr(offset, newer.size());
  while (!whole && !older.empty() && older.front() == newer.front()) {
    older.erase(0, 1);
    newer.erase(0, 1);
    ++offset;
  }
  while (!whole && !older.empty() && older.back() == newer.back()) {
    older.pop_back();
    newer.pop_back();
  }
  return {point, offset, older, newer, std::move(status), std::nullopt, "", ""};
}

// The site found at the same place in version 2's code or data, or moved along with it.
inline void FoundIn(const TPortVersion& v1, const TPortVersion& v2, TPortSite& site, bool written = true) {
  site.newOffset = v2.Offset(site.point.c_str()) + (site.offset - v1.Offset(site.point.c_str()));
  if (!written) return;
  site.found = v2.image.substr(*site.newOffset, site.newer.size());
  site.written = site.newer;
}

// Every change of the attempt, in the order of version 1's file.
inline std::vector<TPortSite> PortSitesOf(const TPortVersion& v1, const TPortVersion& v2) {
  const auto at = [&](const char* name) { return v2.Offset(name); };
  std::vector<TPortSite> sites;
  sites.push_back(SiteOf(v1, "PortSamePoint", 0, {kJmp}, "位置相同"));
  FoundIn(v1, v2, sites.back());
  // The call is aimed at PortTargetB where version 2 has it: its whole rel32 is written.
  sites.push_back(SiteOf(v1, "PortCallPoint", 1, CallRel32(v1, "PortCallPoint", "PortTargetB"),
                         "位置相同（跳转目标已重新计算）", true));
  sites.back().newOffset = at("PortCallPoint") + 1;
  sites.back().found = v2.image.substr(*sites.back().newOffset, 4);
  sites.back().written = CallRel32(v2, "PortCallPoint", "PortTargetB");
  sites.push_back(SiteOf(v1, "PortCall2Point", 1, CallRel32(v1, "PortCall2Point", "PortTargetD"),
                         "跳转目标未找到", true));
  sites.push_back(SiteOf(v1, "PortMovedPoint", 0, {kJmp},
                         MovedStatus(v1.Offset("PortMovedPoint"), at("PortMovedPoint"))));
  FoundIn(v1, v2, sites.back());
  sites.push_back(SiteOf(v1, "PortChangedPoint", 0, {kJmp}, "未找到"));
  sites.push_back(SiteOf(v1, "PortAlreadyPoint", 0, {kJmp}, "已应用"));
  FoundIn(v1, v2, sites.back(), false);
  sites.push_back(SiteOf(v1, "PortTwicePoint", 0, {kJmp}, "多处匹配（2 处）"));
  sites.push_back(SiteOf(v1, "PortLimit", 0, LittleEndian32(kPortedLimit),
                         MovedStatus(v1.Offset("PortLimit"), at("PortLimit"))));
  FoundIn(v1, v2, sites.back());
  sites.push_back(SiteOf(v1, "PortTablePoint", 0, "\x99", "特征不唯一"));
  return sites;
}

// Version 1 as the attempt left it: its CheckSum as it was, as a debugger's patch leaves it.
inline std::string AttemptOn(const TPortVersion& v1, const std::vector<TPortSite>& sites) {
  std::string image = v1.image;
  for (const TPortSite& site : sites) image.replace(site.offset, site.newer.size(), site.newer);
  return image;
}

// Version 2's image (or a copy with more after it) with the attempt carried onto it: the sites found once
// written, the CheckSum recomputed.
inline std::string PortedOnto(std::string image, const std::vector<TPortSite>& sites) {
  for (const TPortSite& site : sites)
    if (site.Written()) image.replace(*site.newOffset, site.written.size(), site.written);
  return WithCheckSum(image);
}

// What each export returns in version 1, in the attempt, in version 2 and in version 2 once ported.
struct TPortResult {
  const char* name;
  int v1, attempt, v2, ported;
};
inline constexpr TPortResult kPortResults[] = {
    {"PortSame", 0x11, 0x12, 0x11, 0x12},
    {"PortCall", 0x610A, 0x610B, 0x610A, 0x610B},  // PortTargetA's 0x0A or PortTargetB's 0x0B
    {"PortCall2", 0x620C, 0x620D, 0x620C, 0x620C},
    {"PortedPath", 1, 2, 1, 2},
    {"PortedLimit", 100, kPortedLimit, 100, kPortedLimit},
    {"PortChanged", 0x31, 0x32, 0x33, 0x33},
    {"PortAlready", 0x51, 0x52, 0x52, 0x52},
    {"PortTwice", 0x41, 0x42, 0x41, 0x41},
    {"PortTargetD", 0x0D, 0x0D, 0x0E, 0x0E},
};

// What the export returns in the DLL at this path, loaded and run; -1 when it does not load.
inline int PortResultOf(const std::string& path, const char* name) {
  const TModule dll(LoadLibraryA(path.c_str()));
  if (!dll) return -1;
  const auto function = reinterpret_cast<int (*)()>(reinterpret_cast<void*>(GetProcAddress(dll.Get(), name)));
  return function ? function() : -1;
}

}  // namespace e2e
