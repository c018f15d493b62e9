/*
 * Checks that TChangeFinder turns two byte streams, delivered in pieces, into maximal runs of
 * differing bytes plus one run for the part only the longer stream has. FindChanges plays the part
 * of the file comparison and feeds the finder, while TRecorder is the sink that collects the runs
 * and watches the order of the calls. Hand-written cases fix the rules; random and long inputs are
 * then compared with ReferenceChanges, a plain loop that states the same rules. The cut into
 * pieces must never show in the result.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/compare/ChangeFinder.h"

namespace {

// The part of a TChange that the definition fixes, without the shown bytes, so that expected lists
// stay short.
struct TFound {
  uint64_t offset;
  uint64_t length;
  TChangeKind kind;
  // Lets EXPECT_EQ compare whole vectors of runs.
  bool operator==(const TFound&) const = default;
};

// GoogleTest prints the runs through this when a comparison fails; the kind appears as its number.
std::ostream& operator<<(std::ostream& out, const TFound& found) {
  return out << "{" << found.offset << ", " << found.length << ", " << static_cast<int>(found.kind) << "}";
}

// Records the changes and checks that the bytes delivered piece by piece add up to each run.
class TRecorder : public IChangeSink {
 public:
  std::vector<TFound> found;
  std::vector<TChange> changes;
  std::string olderBytes, newerBytes;  // every byte delivered, in order
  uint64_t deliveredInRun = 0;
  uint64_t nextOffset = 0;
  // Once false it stays false, so a single check after the whole comparison covers every call.
  bool piecesInOrder = true;

  // Pieces of one run must join without a gap: each has to begin where the last one ended. The
  // first piece of a run may begin anywhere, which is why the check waits until something was
  // delivered. A null pointer stands for the side that has no bytes there, and nothing is added
  // for it.
  void ChangedBytes(uint64_t offset, const uint8_t* older, const uint8_t* newer, std::size_t count) override {
    if (deliveredInRun > 0 && offset != nextOffset) piecesInOrder = false;
    nextOffset = offset + count;
    deliveredInRun += count;
    if (older) olderBytes.append(reinterpret_cast<const char*>(older), count);
    if (newer) newerBytes.append(reinterpret_cast<const char*>(newer), count);
  }
  // Closes the run after its bytes: the pieces since the last call must add up to its length, and
  // the count then starts again for the next run. A run reported before its last bytes would fail
  // here.
  void ChangeFound(const TChange& change) override {
    if (deliveredInRun != change.length) piecesInOrder = false;
    deliveredInRun = 0;
    found.push_back({change.offset, change.length, change.kind});
    changes.push_back(change);
  }
};

const uint8_t* Bytes(const std::string& text, std::size_t at) {
  return reinterpret_cast<const uint8_t*>(text.data()) + at;
}

// Feeds both texts as a comparison reads two files: pieces of `piece` bytes, then the longer one's rest;
// with `equalPiecesSkipped`, a piece whose bytes BytesDiffer finds equal goes to Same, as the port's
// comparison does with equal blocks.
TRecorder FindChanges(const std::string& older, const std::string& newer, std::size_t piece,
                      bool equalPiecesSkipped = false) {
  TRecorder recorder;
  TChangeFinder finder(recorder);
  // Only the common length can be compared. For "abcdef" and "ab" in pieces of 5 that is one
  // Compare of 2 bytes, then one OnlyOne of the remaining 4 as CutOff.
  const std::size_t common = std::min(older.size(), newer.size());
  for (std::size_t at = 0; at < common; at += piece) {
    const std::size_t count = std::min(piece, common - at);
    if (equalPiecesSkipped && !BytesDiffer(Bytes(older, at), Bytes(newer, at), count)) {
      // Same gets a count and no bytes. The finder must still advance its offset by it and end a
      // run that was open before the piece.
      finder.Same(count);
    } else {
      finder.Compare(Bytes(older, at), Bytes(newer, at), count);
    }
  }
  const std::string& longer = older.size() > newer.size() ? older : newer;
  // For equal sizes this says Added, but the loop below then has nothing to feed.
  const TChangeKind kind = older.size() > newer.size() ? TChangeKind::CutOff : TChangeKind::Added;
  for (std::size_t at = common; at < longer.size(); at += piece) {
    finder.OnlyOne(Bytes(longer, at), std::min(piece, longer.size() - at), kind);
  }
  // Must come last: a run reaching the end of the input has no equal byte behind it to close it.
  finder.Finish();
  return recorder;
}

// The definition, byte by byte.
std::vector<TFound> ReferenceChanges(const std::string& older, const std::string& newer) {
  std::vector<TFound> found;
  const std::size_t common = std::min(older.size(), newer.size());
  // No step in the header: an equal byte advances by one, a run jumps to its end.
  for (std::size_t i = 0; i < common;) {
    if (older[i] == newer[i]) {
      ++i;
      continue;
    }
    // Stops at the shorter length, so a run that touches it stays apart from the extra bytes.
    // "abc" against "abXdef" gives {2, 1, Changed} and {3, 3, Added}, not one run of four.
    std::size_t end = i;
    while (end < common && older[end] != newer[end]) ++end;
    found.push_back({i, end - i, TChangeKind::Changed});
    i = end;
  }
  if (older.size() > common) found.push_back({common, older.size() - common, TChangeKind::CutOff});
  if (newer.size() > common) found.push_back({common, newer.size() - common, TChangeKind::Added});
  return found;
}

constexpr auto kChanged = TChangeKind::Changed;
constexpr auto kAdded = TChangeKind::Added;
constexpr auto kCutOff = TChangeKind::CutOff;

struct TCase {
  const char* what;
  std::string older;
  std::string newer;
  std::vector<TFound> expected;
};

TEST(ChangeFinder, RunsMergesAndLengthDifferencesInPiecesOfAnySize) {
  const std::vector<TCase> cases = {
      {"identical", "abcdef", "abcdef", {}},
      {"both empty", "", "", {}},
      {"one byte", "abcdef", "abXdef", {{2, 1, kChanged}}},
      {"adjacent bytes are one run", "abcdef", "aXYZef", {{1, 3, kChanged}}},
      {"one equal byte splits runs", "abcdef", "XbYdef", {{0, 1, kChanged}, {2, 1, kChanged}}},
      {"run at the very end", "abcdef", "abcdXY", {{4, 2, kChanged}}},
      {"everything differs", "abcdef", "ABCDEF", {{0, 6, kChanged}}},
      {"newer is longer", "abc", "abcdef", {{3, 3, kAdded}}},
      {"newer is shorter", "abcdef", "ab", {{2, 4, kCutOff}}},
      {"a run up to the shorter end stays apart from the added bytes",
       "abc",
       "abXdef",
       {{2, 1, kChanged}, {3, 3, kAdded}}},
      {"older empty", "", "xyz", {{0, 3, kAdded}}},
      {"newer empty", "xyz", "", {{0, 3, kCutOff}}},
  };
  for (const TCase& c : cases) {
    // The small sizes cut the six-byte texts inside runs and at their edges; 4096 delivers each
    // text whole.
    for (const std::size_t piece : {1u, 2u, 3u, 5u, 4096u}) {
      const TRecorder recorder = FindChanges(c.older, c.newer, piece);
      EXPECT_EQ(recorder.found, c.expected) << c.what << ", pieces of " << piece;
      EXPECT_TRUE(recorder.piecesInOrder) << c.what;
    }
  }
}

TEST(ChangeFinder, ARunAcrossPieceBoundariesIsOneChangeWithItsFirstBytesShown) {
  std::string older(100, 'a');
  std::string newer = older;
  // Capital letters never equal the 'a' of the older side, so bytes 30-69 form one run of 40.
  for (std::size_t i = 30; i < 70; ++i) newer[i] = static_cast<char>('A' + i % 26);
  // 7, 32 and 33 cut the run more than once or near its start, 64 only near its end.
  for (const std::size_t piece : {7u, 32u, 33u, 64u}) {
    const TRecorder recorder = FindChanges(older, newer, piece);
    // Has to stop on failure, since front() below needs an element.
    ASSERT_EQ(recorder.found, (std::vector<TFound>{{30, 40, kChanged}})) << "pieces of " << piece;
    const TChange& change = recorder.changes.front();
    EXPECT_EQ(change.ShownCount(), kShownBytesAtMost);
    EXPECT_EQ(std::string(change.newer.begin(), change.newer.end()), newer.substr(30, kShownBytesAtMost));
    EXPECT_EQ(std::string(change.older.begin(), change.older.end()), std::string(kShownBytesAtMost, 'a'));
    // The change keeps only the first bytes for display, but the sink must have received all 40.
    EXPECT_EQ(recorder.newerBytes, newer.substr(30, 40));
  }
}

// Random pairs of every density of difference, cut at random: the word-wise scans against the definition.
TEST(ChangeFinder, AgreesWithTheByteByByteDefinition) {
  // A fixed seed, so a failing round fails again in the same way.
  std::mt19937 engine(7);
  const auto random = [&] { return static_cast<uint32_t>(engine()); };
  for (int round = 0; round < 300; ++round) {
    const std::size_t size = random() % 300;
    std::string older(size, '\0');
    for (char& c : older) c = static_cast<char>(random());
    std::string newer = older;
    const uint32_t density = random() % 5;  // 0: few changes, 4: most bytes differ
    for (char& c : newer) {
      // Each byte changes in density * 2 out of 8 draws: none at 0, a quarter at 1, all of them at
      // 4. The XOR value is 1 to 255 and never 0, so a chosen byte really differs.
      if (random() % 8 < density * 2) c = static_cast<char>(static_cast<uint8_t>(c) ^ (1 + random() % 255));
    }
    // About half the rounds keep the size; the others draw a length from 0 to 319, which makes the
    // newer side shorter or longer.
    newer.resize(random() % 2 ? size : random() % 320);
    // Bytes added by the resize are zeros and get random values; the loop does nothing if the text
    // shrank.
    for (std::size_t i = size; i < newer.size(); ++i) newer[i] = static_cast<char>(random());
    const std::size_t piece = 1 + random() % 70;
    // Both routes see the same pair and the same pieces, so skipping equal pieces through Same
    // must not alter the result.
    for (const bool equalPiecesSkipped : {false, true}) {
      const TRecorder recorder = FindChanges(older, newer, piece, equalPiecesSkipped);
      ASSERT_EQ(recorder.found, ReferenceChanges(older, newer))
          << "round " << round << ", pieces of " << piece
          << (equalPiecesSkipped ? ", equal ones skipped" : "");
      ASSERT_TRUE(recorder.piecesInOrder);
    }
  }
}

// Equal spans are skipped in chunks: a lone difference just before, on or after a power-of-two distance from
// where the span starts (and that distance plus a little), at the start of the pieces or after a run.
TEST(ChangeFinder, ALoneDifferenceInALongEqualSpanIsFoundWhereverItLies) {
  std::mt19937 engine(11);
  // Longer than the largest distance tried, 8 + 65536 + 65, so every position lies inside the
  // text.
  std::string older(70000, '\0');
  for (char& c : older) c = static_cast<char>(engine());
  for (const std::size_t spanStart : {0u, 8u}) {
    std::vector<std::size_t> positions = {spanStart, older.size() - 1};
    for (std::size_t distance = 32; distance <= 65536; distance *= 2) {
      // For distance 32 this tries 31, 32, 33 and 95, 96, 97 bytes from the span's start, one byte
      // to either side of each possible chunk edge.
      for (const std::size_t beyond : {0u, 64u}) {
        for (const std::size_t at : {distance + beyond - 1, distance + beyond, distance + beyond + 1}) {
          if (spanStart + at < older.size()) positions.push_back(spanStart + at);
        }
      }
    }
    for (const std::size_t position : positions) {
      std::string newer = older;
      // For a span from 8, byte 7 is made to differ, so the equal bytes start right after a run
      // and not at the start of a piece. If the position is 8 itself, both bytes form one run.
      if (spanStart > 0) newer[spanStart - 1] = static_cast<char>(~newer[spanStart - 1]);
      newer[position] = static_cast<char>(newer[position] ^ 0x5A);
      // The whole text at once, a power of two, and 4099, whose piece edges drift against the
      // power-of-two distances.
      for (const std::size_t piece : {older.size(), std::size_t{4099}, std::size_t{65536}}) {
        ASSERT_EQ(FindChanges(older, newer, piece).found, ReferenceChanges(older, newer))
            << "difference at " << position << ", span from " << spanStart << ", pieces of " << piece;
      }
    }
  }
}

}  // namespace
