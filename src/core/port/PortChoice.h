// What the user decides in the port window where the port does not: the place of a site with several
// matches, taken by hand, and which sites an apply writes.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/port/Porter.h"

// The site has places to choose from: several matches, or one of them already chosen by hand.
bool HasPlacesToChoose(const TPortedSite& site) noexcept;

// Puts the site at its place `index` (TSitePlace::CanBeTaken): it becomes applicable there, marked chosen
// by hand, its line and code line those of the place. False, the site unchanged, for any other place.
bool TakePlace(TPortedSite& site, std::size_t index);

// "8B 45 08 [74 05] 33 C0": the new version's bytes around the place, the site's own in brackets.
std::string PlaceBytesTextOf(const TSitePlace& place, std::size_t siteBytes);

// The report with the chosen sites alone (`chosen` has a flag for each site), for an apply of those.
TPortReport ChosenSitesOf(const TPortReport& report, const std::vector<bool>& chosen);
