// The selection of a list's rows as runs: runs that meet become one, a row taken out of a run splits it,
// and rows past a shorter list are forgotten.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <vector>

#include "win32/ListView.h"

namespace {

// A table of short edit sequences is run against the row selection, each on a fresh object, and
// three views of the result must agree: the listed rows, their count and the membership test. A
// separate test uses millions of rows, where it asks only for the count and single rows. Expected
// rows are in ascending order, as the lists are compared element by element.
struct TSelectionCase {
  const char* name;
  std::function<void(TRowSelection&)> steps;
  std::vector<std::size_t> rows;
};

const TSelectionCase kCases[] = {
    {"a range bridges two runs",
     [](TRowSelection& s) {
       s.Add(2, 3);
       s.Add(7, 8);
       // Touches both runs, 3 next to 4 and 6 next to 7, so all three become one.
       s.Add(4, 6);
     },
     {2, 3, 4, 5, 6, 7, 8}},
    {"touching rows join",
     [](TRowSelection& s) {
       s.Add(5, 5);
       s.Add(6, 6);
       s.Add(4, 4);
     },
     {4, 5, 6}},
    {"a range within a run",
     [](TRowSelection& s) {
       s.Add(1, 9);
       s.Add(3, 4);
     },
     {1, 2, 3, 4, 5, 6, 7, 8, 9}},
    {"a range given backwards", [](TRowSelection& s) { s.SetOnly(6, 3); }, {3, 4, 5, 6}},
    {"a row out of the middle splits the run",
     [](TRowSelection& s) {
       s.SetOnly(0, 9);
       s.Toggle(5);
     },
     {0, 1, 2, 3, 4, 6, 7, 8, 9}},
    {"rows out of both ends",
     [](TRowSelection& s) {
       s.SetOnly(0, 4);
       s.Toggle(0);
       s.Toggle(4);
     },
     {1, 2, 3}},
    {"the row back closes the gap",
     [](TRowSelection& s) {
       s.SetOnly(0, 4);
       s.Toggle(2);
       s.Toggle(2);
     },
     {0, 1, 2, 3, 4}},
    {"a run's only row taken out",
     [](TRowSelection& s) {
       s.Add(3, 3);
       s.Add(7, 7);
       s.Toggle(3);
     },
     {7}},
    {"a shorter list cuts the runs",
     [](TRowSelection& s) {
       s.Add(0, 2);
       s.Add(5, 9);
       // The argument is the new number of rows, so 0 to 6 survive and the run 5 to 9 is cut to 5
       // and 6.
       s.TrimTo(7);
     },
     {0, 1, 2, 5, 6}},
    {"a list without the runs' rows",
     [](TRowSelection& s) {
       s.Add(0, 2);
       s.Add(5, 9);
       // Here the second run starts beyond the new end and goes entirely.
       s.TrimTo(4);
     },
     {0, 1, 2}},
    {"only replaces",
     [](TRowSelection& s) {
       s.Add(0, 2);
       s.Add(5, 9);
       s.SetOnly(4, 4);
     },
     {4}},
};

TEST(RowSelectionTest, RunsMergeSplitAndShrinkAsRowsAreChosen) {
  for (const TSelectionCase& each : kCases) {
    TRowSelection selection;
    each.steps(selection);
    EXPECT_EQ(selection.Rows(), each.rows) << each.name;
    EXPECT_EQ(selection.Count(), each.rows.size()) << each.name;
    // The highest row in the table is 9, so this also probes rows beyond every run.
    for (std::size_t row = 0; row < 12; ++row) {
      const bool listed = std::find(each.rows.begin(), each.rows.end(), row) != each.rows.end();
      EXPECT_EQ(selection.Contains(row), listed) << each.name << ", row " << row;
    }
  }
}

TEST(RowSelectionTest, MillionsOfRowsAreOneRun) {
  TRowSelection selection;
  selection.SetOnly(0, 25165823);
  // Rows 0 to 25165823 are 25165824 rows; taking one from the middle leaves 25165823 in two runs.
  selection.Toggle(12582912);
  EXPECT_EQ(selection.Count(), 25165823u);
  EXPECT_TRUE(selection.Contains(0));
  EXPECT_FALSE(selection.Contains(12582912));
  EXPECT_TRUE(selection.Contains(25165823));
  EXPECT_FALSE(selection.Contains(25165824));
}

}  // namespace
