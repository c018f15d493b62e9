// A file's bytes with a run of other bytes laid over them: the target as it reads before or after one run
// of a patch, for the disassembler to read the instructions around the run.
#pragma once

#include <cstdint>
#include <vector>

#include "core/ByteSource.h"

class TOverlayByteSource : public IByteSource {
 public:
  // `file` and `bytes` must outlive the source. Bytes laid past the file's end are not read.
  TOverlayByteSource(IByteSource& file, uint64_t offset, const std::vector<uint8_t>& bytes) noexcept
      : file_(file), offset_(offset), bytes_(bytes) {}

  std::size_t BytesAt(uint64_t offset, uint8_t* bytes, std::size_t count) override;

 private:
  IByteSource& file_;
  uint64_t offset_;
  const std::vector<uint8_t>& bytes_;
};
