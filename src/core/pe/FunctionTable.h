// The functions a PE32+ image lists in its exception directory, looked up in the file where a change lies:
// where a function starts, an instruction starts.
#pragma once

#include <cstdint>
#include <optional>

#include "core/ByteSource.h"
#include "core/pe/PeLocator.h"

class TFunctionTable {
 public:
  // `bytes` are the file's whose headers `image` read.
  TFunctionTable(const TPeLocator& image, IByteSource& bytes) noexcept;

  // The RVA of the start of the function that holds `rva`; null where the image has no table, the table
  // lists no function there, or an entry read on the way is damaged.
  std::optional<uint32_t> StartOf(uint32_t rva);

 private:
  // RUNTIME_FUNCTION: BeginAddress, EndAddress, UnwindInfoAddress; sorted by BeginAddress.
  struct TEntry {
    uint32_t begin = 0;
    uint32_t end = 0;
  };
  static constexpr uint32_t kEntryBytes = 12;

  // Null where the entry is not wholly in the file or its range is empty.
  std::optional<TEntry> EntryAt(uint32_t index);

  const TPeLocator& image_;
  IByteSource& bytes_;
  std::optional<TPeDirectoryEntry> table_;
  TEntry lastFound_;  // changes come in order and cluster: the previous answer is often the next one
};
