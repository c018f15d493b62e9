/*
 * Lists changes without storing them all: Note keeps sparse marks while changes are found, and a
 * row is later rebuilt by running TChangeFinder over both files from the mark before it. Row picks
 * a block, BlockOf serves it from a short list or has Read fill it, and TCollector numbers the
 * changes and keeps the wanted ones. The row source refers to the index, which must outlive it and
 * must have its layout before the source is constructed, as code lines are switched on there.
 */
#include "core/compare/ChangeRowIndex.h"

#include <algorithm>

#include "core/compare/ChangeLine.h"

namespace {

// What one step of a row reading takes of each file.
constexpr std::size_t kReadBytes = 64 * 1024;

std::string HexColumn(uint64_t value, int digits) {
  std::string text = "0x";
  AppendHex(text, value, digits);
  return text;
}

}  // namespace

void TChangeRowIndex::Note(const TChange& change) {
  // The empty test comes first because back() needs an element; it also makes row 0 a mark. With
  // the default spacing the next mark is at row 4096, or earlier at a change that starts 1 MiB or
  // more past the last mark.
  const bool due = marks_.empty() || rows_ - marks_.back().row >= spacing_.rows ||
                   change.offset - marks_.back().offset >= spacing_.bytes;
  if (due) marks_.push_back(TRowMark{rows_, change.offset});
  ++rows_;
}

void TChangeRowIndex::TakeLayout(const TPeLocator* locator, bool codeLines) {
  if (locator) locator_ = *locator;
  // Code lines need the image, so true here implies that locator_ is set; TChangeRowSource
  // dereferences Locator() on the strength of that.
  codeLines_ = locator && codeLines;
}

const TRowMark& TChangeRowIndex::MarkBefore(uint64_t row) const noexcept {
  // Finds the first mark past `row` and steps back one: with marks at rows 0, 4096 and 8192, row
  // 5000 finds 8192 and returns 4096. The mark at row 0 keeps the step back in range once a change
  // is noted.
  const auto after =
      std::upper_bound(marks_.begin(), marks_.end(), row,
                       [](uint64_t wanted, const TRowMark& mark) { return wanted < mark.row; });
  return *(after - 1);
}

std::array<std::string, kChangeColumnCount> ChangeColumnsOf(const TChangeRow& row,
                                                            const TPeLocator* locator) {
  const TChange& change = row.change;
  std::array<std::string, kChangeColumnCount> columns;
  columns[static_cast<std::size_t>(TChangeColumn::Offset)] = HexColumn(change.offset, 8);
  if (locator) {
    const TPeLocation location = locator->Locate(change.offset);
    AppendRegionName(columns[static_cast<std::size_t>(TChangeColumn::Region)], location);
    if (location.hasRva) {
      columns[static_cast<std::size_t>(TChangeColumn::Rva)] = HexColumn(location.rva, 8);
      columns[static_cast<std::size_t>(TChangeColumn::Va)] =
          HexColumn(location.va, locator->IsPe32Plus() ? 16 : 8);
    }
  }
  std::string& older = columns[static_cast<std::size_t>(TChangeColumn::Older)];
  std::string& newer = columns[static_cast<std::size_t>(TChangeColumn::Newer)];
  if (change.kind == TChangeKind::Added) {
    older = "(无)";
  } else {
    AppendShownBytes(older, change.older.data(), change.length);
  }
  if (change.kind == TChangeKind::CutOff) {
    newer = "(无)";
  } else {
    AppendShownBytes(newer, change.newer.data(), change.length);
  }
  if (change.kind != TChangeKind::Changed || change.length > kShownBytesAtMost) {
    newer += " (共 " + std::to_string(change.length) + " 字节)";
  }
  if (row.codeLine) {
    const std::size_t text = row.codeLine->find_first_not_of(' ');
    columns[static_cast<std::size_t>(TChangeColumn::Code)] =
        text == std::string::npos ? std::string() : row.codeLine->substr(text);
  }
  return columns;
}

std::string ChangeRowTextOf(const TChangeRow& row, const TPeLocator* locator) {
  std::string text = ChangeLineOf(row.change, locator);
  if (row.codeLine) text += "\r\n" + *row.codeLine;
  return text;
}

// Takes the changes a reading finds from a mark: skips those before the block, keeps the block's rows.
class TChangeRowSource::TCollector : public IChangeSink {
 public:
  TCollector(TBlock& block, uint64_t markRow, uint64_t wanted, TCodeLineMaker* codeLines)
      : block_(block), row_(markRow), wanted_(wanted), codeLines_(codeLines) {}

  void ChangeFound(const TChange& change) override {
    // The number advances for skipped changes too, or later rows would be miscounted. Full is
    // tested here as well as in Read because one piece fed to the finder can hold more changes
    // than the block wants.
    const uint64_t row = row_++;
    if (row < block_.first || Full()) return;
    TChangeRow& kept = block_.rows.emplace_back(TChangeRow{change, std::nullopt});
    if (codeLines_ && change.kind == TChangeKind::Changed) {
      kept.codeLine = codeLines_->LineFor(change.offset, change.length);
    }
  }
  bool Full() const noexcept { return block_.rows.size() >= wanted_; }

 private:
  TBlock& block_;
  uint64_t row_;
  uint64_t wanted_;
  TCodeLineMaker* codeLines_;
};

TChangeRowSource::TChangeRowSource(IFileSystem& fileSystem, const std::string& olderPath,
                                   const std::string& newerPath, uint64_t olderSize, uint64_t newerSize,
                                   const TChangeRowIndex& index)
    : index_(index),
      older_(fileSystem, olderPath),
      newer_(fileSystem, newerPath),
      olderSize_(olderSize),
      newerSize_(newerSize) {
  if (index_.HasCodeLines()) codeLines_.emplace(*index_.Locator(), older_, newer_);
}

const TChangeRow& TChangeRowSource::Row(uint64_t row) {
  // Blocks start at multiples of kBlockRows: row 1000 gives 1000 - 232 = 768, and its place in the
  // block is 232.
  const TBlock& block = BlockOf(row - row % kBlockRows);
  static const TChangeRow kNone{};
  const uint64_t at = row - block.first;
  // Fewer rows than the index counts: the files changed since they were compared.
  return at < block.rows.size() ? block.rows[static_cast<std::size_t>(at)] : kNone;
}

const TChangeRowSource::TBlock& TChangeRowSource::BlockOf(uint64_t first) {
  const auto kept =
      std::find_if(blocks_.begin(), blocks_.end(), [&](const TBlock& block) { return block.first == first; });
  if (kept != blocks_.end()) {
    blocks_.splice(blocks_.begin(), blocks_, kept);
    return blocks_.front();
  }
  if (blocks_.size() >= kBlocksKept) blocks_.pop_back();
  blocks_.push_front(TBlock{first, {}});
  // The files are open only while a block is read, so that a debugger can write them while the list is up.
  try {
    Read(blocks_.front());
  } catch (...) {
    // The block was listed before it was read, so a failed one must leave the list; otherwise the
    // next call would find it by `first` and serve its missing rows as blank.
    older_.Close();
    newer_.Close();
    blocks_.pop_front();
    throw;
  }
  older_.Close();
  newer_.Close();
  return blocks_.front();
}

// From the mark, both files in steps, the part only the longer one has fed as such, until the block is full.
void TChangeRowSource::Read(TBlock& block) {
  const TRowMark& mark = index_.MarkBefore(block.first);
  const uint64_t wanted = std::min(kBlockRows, index_.RowCount() - block.first);
  block.rows.reserve(static_cast<std::size_t>(wanted));
  TCollector collector(block, mark.row, wanted, codeLines_ ? &*codeLines_ : nullptr);
  TChangeFinder finder(collector, mark.offset);
  const uint64_t common = std::min(olderSize_, newerSize_);
  const uint64_t end = std::max(olderSize_, newerSize_);
  std::vector<uint8_t> olderBytes(kReadBytes);
  std::vector<uint8_t> newerBytes(kReadBytes);
  uint64_t at = mark.offset;
  // A run is reported only when it ends, so a long last row keeps the loop going until its full
  // length is known.
  while (at < end && !collector.Full()) {
    if (at < common) {
      const std::size_t count = static_cast<std::size_t>(std::min<uint64_t>(kReadBytes, common - at));
      // If one file delivers fewer bytes than the other, only the part both gave is compared, and
      // the next step resumes after it.
      const std::size_t got = std::min(older_.BytesAt(at, olderBytes.data(), count),
                                       newer_.BytesAt(at, newerBytes.data(), count));
      if (got == 0) return;
      finder.Compare(olderBytes.data(), newerBytes.data(), got);
      at += got;
    } else {
      const bool olderLonger = olderSize_ > newerSize_;
      std::vector<uint8_t>& bytes = olderLonger ? olderBytes : newerBytes;
      const std::size_t count = static_cast<std::size_t>(std::min<uint64_t>(kReadBytes, end - at));
      const std::size_t got = (olderLonger ? older_ : newer_).BytesAt(at, bytes.data(), count);
      if (got == 0) return;
      finder.OnlyOne(bytes.data(), got, olderLonger ? TChangeKind::CutOff : TChangeKind::Added);
      at += got;
    }
  }
  // A run that reaches the end of the longer file has no equal byte after it to close it, so it is
  // reported here. When the loop stopped early on a full block, a run still open belongs to a
  // later row.
  if (at >= end) finder.Finish();
}
