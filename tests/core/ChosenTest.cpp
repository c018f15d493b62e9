#include <gtest/gtest.h>

#include <vector>

#include "core/Chosen.h"

namespace {

TEST(ChosenOf, KeepsTheTickedRowsInTheirOrderAndNoneBeyondTheTicks) {
  const std::vector<int> rows{10, 11, 12, 13};
  const struct {
    std::vector<bool> ticked;
    std::vector<int> chosen;
  } cases[] = {
      {{true, false, true, true}, {10, 12, 13}},
      {{false, false, false, false}, {}},
      {{false, true}, {11}},                                     // the ticks of a list shorter than its rows
      {{true, true, true, true, true, true}, {10, 11, 12, 13}},  // more ticks than rows
      {{}, {}},
  };
  for (const auto& each : cases) EXPECT_EQ(ChosenOf(rows, each.ticked), each.chosen);
}

}  // namespace
