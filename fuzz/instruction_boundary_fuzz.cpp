// The instruction boundary finder on arbitrary bytes, at any change offset, with or without a function
// start: it reads only the bytes it is given, and a boundary it returns lies at or before the change and
// is the start of the instruction that holds the change's first byte (or the change itself).
#include <cstdint>
#include <vector>

#include "FuzzCheck.h"
#include "core/code/InstructionBoundary.h"
#include "core/code/X86Decoder.h"

namespace {

// Byte 0: bit 0 the mode, bit 1 whether a function start is given; bytes 1-2 the change's index, 3-4 the
// function start's, both little-endian; the rest is the code.
constexpr std::size_t kControlBytes = 5;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < kControlBytes) return 0;
  const std::string_view input = AsText(data, size);
  const TX86Decoder decoder((data[0] & 1) ? TX86Mode::Long64 : TX86Mode::Compat32);
  // The code in a buffer of its own size, so that AddressSanitizer sees any read past it.
  const std::vector<uint8_t> code(data + kControlBytes, data + size);
  // Some change offsets past the end, which must be refused.
  const std::size_t changeAt = (std::size_t{data[1]} | std::size_t{data[2]} << 8) % (code.size() + 4);
  std::optional<std::size_t> functionStart;
  if (data[0] & 2) functionStart = std::size_t{data[3]} | std::size_t{data[4]} << 8;

  const std::optional<TInstructionBoundary> found =
      InstructionBoundaryOf(decoder, code, changeAt, functionStart);
  if (!found) return 0;
  const std::size_t boundary = found->at;
  Require(!found->fromFunctionStart || (functionStart && *functionStart <= boundary),
          "a boundary from the function's start lies after it", input);
  Require(changeAt < code.size(), "a change past the bytes has no boundary", input);
  Require(boundary <= changeAt, "the boundary lies at or before the change", input);
  if (boundary == changeAt) return 0;
  const std::span<const uint8_t> from = std::span<const uint8_t>(code).subspan(boundary);
  const std::size_t length = decoder.LengthAt(from);
  Require(length > 0 && boundary + length > changeAt, "the instruction at the boundary holds the change",
          input);
  const std::optional<TX86Text> text = decoder.TextAt(from, 0x10001000);
  Require(text && text->length == length && !text->text.empty(), "the instruction there has a text", input);
  return 0;
}
