// The rows of a comparison's list, made on demand: the comparison keeps the offset of every so many
// changes, and the rows near the ones asked for are found again by reading both files from the mark before
// them. Millions of changes are listed that way in the memory of a few screens of rows.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <vector>

#include "core/ByteSource.h"
#include "core/FileSystem.h"
#include "core/code/CodeLine.h"
#include "core/compare/ChangeFinder.h"
#include "core/pe/PeLocator.h"

// How far apart the marks lie: every `rows` changes, and sooner where the changes are this many bytes
// apart, so that no row is further than a short read from its mark.
struct TRowMarkSpacing {
  uint64_t rows = 4096;
  uint64_t bytes = 1 << 20;
};

// Where the reading for a row starts: the first byte of change number `row`.
struct TRowMark {
  uint64_t row = 0;
  uint64_t offset = 0;
};

// Taken while the comparison finds the changes, in order; then holds the layout the rows are placed by.
class TChangeRowIndex {
 public:
  explicit TChangeRowIndex(TRowMarkSpacing spacing = {}) noexcept : spacing_(spacing) {}

  void Note(const TChange& change);
  // The newer file's image (none for plain bytes), and whether changes in code have a code line.
  void TakeLayout(const TPeLocator* locator, bool codeLines);

  uint64_t RowCount() const noexcept { return rows_; }
  // The last mark at or before `row`, which must be less than RowCount().
  const TRowMark& MarkBefore(uint64_t row) const noexcept;
  std::size_t MarkCount() const noexcept { return marks_.size(); }
  const TPeLocator* Locator() const noexcept { return locator_ ? &*locator_ : nullptr; }
  bool HasCodeLines() const noexcept { return codeLines_; }

 private:
  TRowMarkSpacing spacing_;
  std::vector<TRowMark> marks_;
  uint64_t rows_ = 0;
  std::optional<TPeLocator> locator_;
  bool codeLines_ = false;
};

// One change and, for bytes both files have in code, its code line.
struct TChangeRow {
  TChange change;
  std::optional<std::string> codeLine;
};

// The comparison list's columns, in order.
enum class TChangeColumn { Offset, Region, Rva, Va, Older, Newer, Code };
inline constexpr std::size_t kChangeColumnCount = 7;

// The texts of a row's columns, from the data its line has: the offset, the place (empty for plain bytes
// and where the byte is not mapped), both sides' shown bytes (the newer one with "(共 N 字节)" where the
// line has it) and the code line without its indent.
std::array<std::string, kChangeColumnCount> ChangeColumnsOf(const TChangeRow& row, const TPeLocator* locator);
// The row in the line form of the clipboard: the change's line and its code line after CR LF.
std::string ChangeRowTextOf(const TChangeRow& row, const TPeLocator* locator);

// Reads the rows of an index from both files, keeping the last few blocks of rows read. The files must be
// those compared, of the sizes compared; file errors are raised as EFileOperationError.
class TChangeRowSource {
 public:
  static constexpr uint64_t kBlockRows = 256;
  static constexpr std::size_t kBlocksKept = 8;

  TChangeRowSource(IFileSystem& fileSystem, const std::string& olderPath, const std::string& newerPath,
                   uint64_t olderSize, uint64_t newerSize, const TChangeRowIndex& index);

  uint64_t RowCount() const noexcept { return index_.RowCount(); }
  // Row `row`, which must be less than RowCount(); the reference holds until the next call.
  const TChangeRow& Row(uint64_t row);
  const TPeLocator* Locator() const noexcept { return index_.Locator(); }

 private:
  struct TBlock {
    uint64_t first = 0;
    std::vector<TChangeRow> rows;
  };
  class TCollector;

  const TBlock& BlockOf(uint64_t first);
  void Read(TBlock& block);

  const TChangeRowIndex& index_;
  TFileByteSource older_;
  TFileByteSource newer_;
  uint64_t olderSize_;
  uint64_t newerSize_;
  std::optional<TCodeLineMaker> codeLines_;
  std::list<TBlock> blocks_;  // the latest used first
};
