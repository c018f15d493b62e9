// The rows of a list with a box on each that the user ticked.
#pragma once

#include <cstddef>
#include <vector>

// The ticked rows in their order; a row past the ticks' end is not ticked.
template <typename TRow>
std::vector<TRow> ChosenOf(const std::vector<TRow>& rows, const std::vector<bool>& ticked) {
  std::vector<TRow> chosen;
  for (std::size_t i = 0; i < rows.size() && i < ticked.size(); ++i) {
    if (ticked[i]) chosen.push_back(rows[i]);
  }
  return chosen;
}
