// The second line of a change in executable code: the instructions that cover the changed bytes in the
// older and in the newer file, as x64dbg shows them (Intel syntax, addresses as VAs):
//   "      je 0x10001007 → jmp 0x10001007"
// Several instructions are joined by " ; ", at most 6 a side and then " ; …"; where no instruction boundary
// can be found before the change, or a side's bytes there are no instruction, "      (未能确定指令边界)".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/ByteSource.h"
#include "core/code/X86Decoder.h"
#include "core/pe/FunctionTable.h"
#include "core/pe/PeLocator.h"

class TCodeLineMaker {
 public:
  // `image` places the files' bytes (the newer file's headers); `older` and `newer` are both files' bytes,
  // which must not change while the maker is used.
  TCodeLineMaker(const TPeLocator& image, IByteSource& older, IByteSource& newer);

  // Whether the image's machine is one whose code is decoded (i386, AMD64).
  bool DecodesMachine() const noexcept;
  // The code line of the change of `length` bytes at file offset `offset`, without line end; null where
  // the change does not start in a section holding code, or the machine is not decoded.
  std::optional<std::string> LineFor(uint64_t offset, uint64_t length);

 private:
  // The bytes one side holds where the instructions around a change are looked for.
  struct TWindow;

  struct TSide {
    IByteSource& bytes;
    // Where the last walk from a function's start got to: a later change in the same function walks on
    // from there, as a walk from the start would.
    std::optional<uint64_t> walkedFunction;
    uint64_t walkedTo = 0;
  };

  // One side's instructions covering the change, joined; null where no boundary is found or one does not
  // decode.
  std::optional<std::string> InstructionsOf(const TWindow& window, TSide& side);

  const TPeLocator& image_;
  TSide older_;
  TSide newer_;
  std::optional<TX86Decoder> decoder_;
  TFunctionTable functions_;
};
