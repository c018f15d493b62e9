// The lines of the port window, in the comparison's line form with both places:
//   "  文件偏移 0x00000400 → 0x00000600  .text  RVA 0x00001000 → 0x00001200:  74 → EB  已移动 +0x200"
// A site with no one place in the new version shows the original's place only; the bytes are the new
// version's and what applying writes where the site is applicable, the original's and the modified file's
// otherwise.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "core/pe/PeLocator.h"
#include "core/port/Porter.h"

// `original` and `newVersion` are null for files not read as PE images.
std::string SiteLineOf(const TPortedSite& site, const TPeLocator* original, const TPeLocator* newVersion);

// "      候选 文件偏移 0x00000600  RVA 0x00001200" per candidate the search kept, nearest first, then how
// many there are where it kept fewer.
std::vector<std::string> CandidateLinesOf(const TPortedSite& site, const TPeLocator* newVersion);

// The port list's columns, in order; the status column carries the row's checkbox.
enum class TSiteColumn { Status, OriginalOffset, NewOffset, Region, Rva, Older, Newer, Code, Pattern };
inline constexpr std::size_t kSiteColumnCount = 9;

// The texts of the site's columns, as its line shows them: the status as the line ends in it; the offsets
// and RVAs in both files, the new ones where the site has one place; the bytes (the new version's and what
// applying writes where applicable, with "(共 N 字节)" where the line cuts them); the code line without its
// indent; the pattern in findpattern syntax.
std::array<std::string, kSiteColumnCount> SiteColumnsOf(const TPortedSite& site);
