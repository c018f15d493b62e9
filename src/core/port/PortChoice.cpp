/*
 * Applies the user's choice by copying a prepared TSitePlace into its site, shows that place's
 * bytes as bracketed hex, and narrows a copy of the report to the chosen sites.
 */
#include "core/port/PortChoice.h"

#include "core/Chosen.h"

bool HasPlacesToChoose(const TPortedSite& site) noexcept {
  return !site.places.empty() && (site.status == TSiteStatus::SeveralMatches || site.chosenByHand);
}

bool TakePlace(TPortedSite& site, std::size_t index) {
  if (!HasPlacesToChoose(site) || index >= site.places.size() || !site.places[index].CanBeTaken())
    return false;
  const TSitePlace& place = site.places[index];
  site.status = place.status;
  site.candidates = {place.offset};
  site.newRva = place.newRva;
  site.found = place.found;
  site.written = place.written;
  site.retargeted = place.retargeted;
  site.line = place.line;
  site.codeLine = place.codeLine;
  site.candidateLines.clear();
  // The places stay in the site, and this flag keeps HasPlacesToChoose true once the status is no
  // longer SeveralMatches, so another place can still be taken later.
  site.chosenByHand = true;
  return true;
}

std::string PlaceBytesTextOf(const TSitePlace& place, std::size_t siteBytes) {
  // Both ends become indexes into `around`: offset 0x603 with aroundOffset 0x600 and two site
  // bytes gives 3 and 5, bracketing bytes 3 and 4.
  const uint64_t siteStart = place.offset - place.aroundOffset;
  const uint64_t siteEnd = siteStart + siteBytes;
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (std::size_t i = 0; i < place.around.size(); ++i) {
    if (i > 0) text += ' ';
    if (i == siteStart) text += '[';
    text += kDigits[place.around[i] >> 4];
    text += kDigits[place.around[i] & 15];
    if (i + 1 == siteEnd) text += ']';
  }
  if (siteStart < place.around.size() && siteEnd > place.around.size()) text += ']';  // cut by the file's end
  return text;
}

TPortReport ChosenSitesOf(const TPortReport& report, const std::vector<bool>& chosen) {
  TPortReport chosenReport = report;
  chosenReport.sites = ChosenOf(report.sites, chosen);
  return chosenReport;
}
