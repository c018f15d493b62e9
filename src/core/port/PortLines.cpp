/*
 * Turns ported sites and whole reports into the Chinese text shown to the user. SiteStatusTextOf
 * words the status for the site line, the list columns and the pattern list alike, so the three
 * agree. HasOnePlace decides whether a new offset or RVA is shown beside the original's. The port
 * stores the results of SiteLineOf and CandidateLinesOf in each site, and PortTextOf joins those
 * stored lines instead of building them again, so it needs sites that were already described.
 */
#include "core/port/PortLines.h"

#include <algorithm>
#include <span>

#include "core/TextRules.h"
#include "core/compare/ChangeLine.h"
#include "core/compare/FileComparison.h"

namespace {

// A site has one place in the new version when its pattern, or the modified file's, was found once.
bool HasOnePlace(const TPortedSite& site) noexcept {
  // A doubtful place, or one whose jump target was not found, still has its single candidate and
  // counts here; an already applied site with several candidates does not.
  return site.candidates.size() == 1 && site.status != TSiteStatus::SeveralMatches;
}

void AppendOffset(std::string& line, uint64_t offset) {
  line += "0x";
  AppendHex(line, offset, 8);
}

void AppendRva(std::string& line, const TPeLocation& place) {
  line += "0x";
  AppendHex(line, place.rva, 8);
}

void AppendBytes(std::string& line, const std::vector<uint8_t>& older, const std::vector<uint8_t>& newer) {
  TChange change;
  // The two sides can differ in length when a file ends early, so only their common length is
  // compared. It is set before ShownCount is asked how many bytes to copy.
  change.length = std::min(older.size(), newer.size());
  std::copy_n(older.begin(), change.ShownCount(), change.older.begin());
  std::copy_n(newer.begin(), change.ShownCount(), change.newer.begin());
  AppendChangedBytes(line, change);
}

const char* StatusNameOf(TSiteStatus status) noexcept {
  switch (status) {
    case TSiteStatus::SamePlace:
      return "位置相同";
    case TSiteStatus::Moved:
      return "已移动";
    case TSiteStatus::AlreadyApplied:
      return "已应用";
    case TSiteStatus::SeveralMatches:
      return "多处匹配";
    case TSiteStatus::NotFound:
      return "未找到";
    case TSiteStatus::NotUnique:
      return "特征不唯一";
    case TSiteStatus::TargetNotFound:
      return "跳转目标未找到";
    case TSiteStatus::DoubtfulPlace:
      return "位置存疑";
  }
  // Reached only for a value outside the cases above; the switch has no default, so a compiler can
  // warn when a new status lacks a name.
  return "";
}

// The order in which PortTextOf lists the counts. A status missing here would drop out of that
// summary without any error.
constexpr TSiteStatus kStatusesInOrder[] = {
    TSiteStatus::SamePlace, TSiteStatus::Moved,     TSiteStatus::AlreadyApplied, TSiteStatus::SeveralMatches,
    TSiteStatus::NotFound,  TSiteStatus::NotUnique, TSiteStatus::TargetNotFound, TSiteStatus::DoubtfulPlace};
// The statuses that keep a site out of an apply, in the order the question names them.
constexpr TSiteStatus kLeftOutStatuses[] = {TSiteStatus::NotFound, TSiteStatus::SeveralMatches,
                                            TSiteStatus::NotUnique, TSiteStatus::TargetNotFound,
                                            TSiteStatus::DoubtfulPlace};

// "位置相同 2 处，已移动 1 处": each of the statuses that some site has, with its count.
std::string CountsTextOf(const TPortReport& report, std::span<const TSiteStatus> statuses) {
  // Stays empty when no site has one of the statuses, which PortTextOf uses to leave out the
  // colon.
  std::string text;
  for (const TSiteStatus status : statuses) {
    const std::size_t count = report.CountOf(status);
    if (count == 0) continue;
    if (!text.empty()) text += "，";
    text += StatusNameOf(status);
    text += ' ';
    text += std::to_string(count);
    text += " 处";
  }
  return text;
}

}  // namespace

std::string SiteStatusTextOf(const TPortedSite& site) {
  std::string text = StatusNameOf(site.status);
  if (site.status == TSiteStatus::Moved && !site.candidates.empty()) {
    // The offsets are unsigned, so the smaller is taken from the larger and the sign is written
    // apart: 0x400 to 0x600 gives +0x200, the reverse -0x200.
    const uint64_t to = site.candidates.front();
    const uint64_t from = site.originalOffset;
    text += to > from ? " +0x" : " -0x";
    AppendHex(text, to > from ? to - from : from - to, 1);
  }
  // Uses matchCount, not the number of candidates, because the port keeps a limited number of
  // candidates while counting further matches.
  if (site.status == TSiteStatus::SeveralMatches) text += "（" + std::to_string(site.matchCount) + " 处）";
  if (site.Applicable() && site.chosenByHand) text += "（手动选择）";
  // A doubtful place has one candidate too, but saying how it was singled out would present it as
  // settled.
  if (HasOnePlace(site) && site.status != TSiteStatus::DoubtfulPlace) {
    if (site.singledOutBy == TSingledOutBy::Target) text += "（按跳转目标区分）";
    if (site.singledOutBy == TSingledOutBy::Distance) text += "（按原距离区分）";
  }
  if (site.Applicable() && site.retargeted) text += "（跳转目标已重新计算）";
  return text;
}

std::string SiteLineOf(const TPortedSite& site, const TPeLocator* original, const TPeLocator* newVersion) {
  const bool onePlace = HasOnePlace(site);
  // The 0 is a filler; `to` is read only under onePlace.
  const uint64_t to = onePlace ? site.candidates.front() : 0;
  std::string line = "  文件偏移 ";
  AppendOffset(line, site.originalOffset);
  if (onePlace) {
    line += " → ";
    AppendOffset(line, to);
  }
  // The region and both RVAs hang on the original's image: without it, or where the site has no
  // RVA there, the new version's RVA is left out as well.
  if (original) {
    const TPeLocation from = original->Locate(site.originalOffset);
    line += "  ";
    AppendRegionName(line, from);
    if (from.hasRva) {
      line += "  RVA ";
      AppendRva(line, from);
      if (onePlace && newVersion) {
        const TPeLocation place = newVersion->Locate(to);
        if (place.hasRva) {
          line += " → ";
          AppendRva(line, place);
        }
      }
    }
  }
  line += ":  ";
  // Where the pattern has wildcards the new version may hold other bytes than the original, so an
  // applicable site shows what was really found there and what will replace it.
  if (site.Applicable()) {
    AppendBytes(line, site.found, site.written);
  } else {
    AppendBytes(line, site.older, site.newer);
  }
  line += "  " + SiteStatusTextOf(site);
  return line;
}

std::vector<std::string> CandidateLinesOf(const TPortedSite& site, const TPeLocator* newVersion) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < site.candidates.size(); ++i) {
    std::string line = "      候选 文件偏移 ";
    AppendOffset(line, site.candidates[i]);
    if (newVersion) {
      const TPeLocation place = newVersion->Locate(site.candidates[i]);
      if (place.hasRva) {
        line += "  RVA ";
        AppendRva(line, place);
      }
    }
    lines.push_back(std::move(line));
  }
  // The size is read before the remark itself is added, so it still counts candidates alone: 5
  // matches with 3 kept gives "共 5 处，只列出 3 处".
  if (site.matchCount > lines.size())
    lines.push_back("      （共 " + std::to_string(site.matchCount) + " 处，只列出 " +
                    std::to_string(lines.size()) + " 处）");
  return lines;
}

std::array<std::string, kSiteColumnCount> SiteColumnsOf(const TPortedSite& site) {
  // The enumerators serve as array indexes, so kSiteColumnCount must grow with TSiteColumn or the
  // last column is written past the end.
  const auto column = [](TSiteColumn which) { return static_cast<std::size_t>(which); };
  std::array<std::string, kSiteColumnCount> columns;
  columns[column(TSiteColumn::Status)] = SiteStatusTextOf(site);
  AppendOffset(columns[column(TSiteColumn::OriginalOffset)], site.originalOffset);
  const bool onePlace = HasOnePlace(site);
  if (onePlace) AppendOffset(columns[column(TSiteColumn::NewOffset)], site.candidates.front());
  columns[column(TSiteColumn::Region)] = site.region;
  if (site.originalRva) {
    std::string& rva = columns[column(TSiteColumn::Rva)];
    // AppendOffset serves for RVAs too, since both are written as 0x and hex digits of the same
    // width.
    AppendOffset(rva, *site.originalRva);
    if (onePlace && site.newRva) {
      rva += " → ";
      AppendOffset(rva, *site.newRva);
    }
  }
  const bool applicable = site.Applicable();
  const std::vector<uint8_t>& older = applicable ? site.found : site.older;
  const std::vector<uint8_t>& newer = applicable ? site.written : site.newer;
  const std::size_t length = std::min(older.size(), newer.size());
  AppendShownBytes(columns[column(TSiteColumn::Older)], older.data(), length);
  std::string& newerText = columns[column(TSiteColumn::Newer)];
  AppendShownBytes(newerText, newer.data(), length);
  // The total goes into the newer column alone; it holds for both sides because they are cut to
  // the same common length.
  if (length > kShownBytesAtMost) newerText += " (共 " + std::to_string(length) + " 字节)";
  if (site.codeLine) {
    const std::size_t text = site.codeLine->find_first_not_of(' ');
    // A code line of nothing but spaces leaves the column empty, as npos would make substr throw.
    if (text != std::string::npos) columns[column(TSiteColumn::Code)] = site.codeLine->substr(text);
  }
  columns[column(TSiteColumn::Pattern)] = FindPatternTextOf(site.pattern);
  return columns;
}

// Already applied sites are not among these statuses, so the text is empty when the others can all
// be applied.
std::string LeftOutTextOf(const TPortReport& report) { return CountsTextOf(report, kLeftOutStatuses); }

std::string PortTextOf(const TPortReport& report) {
  std::string text = FileLinesOf("原版：  ", report.original) + "\r\n" +
                     FileLinesOf("修改版：", report.modified) + "\r\n" +
                     FileLinesOf("新版本：", report.newVersion) + "\r\n";
  text += std::to_string(report.sites.size()) + " 处补丁";
  const std::string counts = CountsTextOf(report, kStatusesInOrder);
  if (!counts.empty()) text += "：" + counts;
  for (const std::string& remark : report.remarks) text += "\r\n" + remark;
  for (const TPortedSite& site : report.sites) {
    // Each further line brings its own line break in front, so the text ends without one, unlike
    // PatternsTextOf, which ends each line with a break.
    text += "\r\n" + site.line;
    if (site.codeLine) text += "\r\n" + *site.codeLine;
    for (const std::string& line : site.candidateLines) text += "\r\n" + line;
  }
  return text;
}

std::string PatternsTextOf(const TPortReport& report) {
  std::string text;
  for (const TPortedSite& site : report.sites) {
    text += FindPatternTextOf(site.pattern);
    if (site.originalRva) {
      text += "  原版 RVA 0x";
      AppendHex(text, *site.originalRva, 8);
    } else {
      text += "  原版文件偏移 ";
      AppendOffset(text, site.originalOffset);
    }
    text += "（特征起点 +0x";
    // How far the site lies into its pattern: a site at 0x410 whose pattern starts at 0x408 gives
    // +0x8. The subtraction is unsigned and relies on the pattern not starting after the site.
    AppendHex(text, site.originalOffset - site.patternOffset, 1);
    text += "）  " + SiteStatusTextOf(site) + "\r\n";
  }
  return text;
}

std::string PortedNoteLineFor(const std::string& originalName, const std::string& modifiedName,
                              const std::string& newVersionName, std::size_t sites) {
  return "已移植 " + originalName + " → " + modifiedName + " 的 " + std::to_string(sites) + " 处补丁到 " +
         newVersionName + "\r\n";
}
