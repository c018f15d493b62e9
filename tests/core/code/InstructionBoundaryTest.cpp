/*
 * Checks the two layers under the code lines: finding where the instruction holding a given byte
 * starts, and turning bytes into a length and Intel-style text. The boundary search starts walks
 * at several earlier places and accepts a start they agree on, or follows a function start if one
 * is given and it decodes. The decoder tests then fix the spelling of the text, the addresses in
 * it, and the results for bytes that hold no complete instruction.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/code/InstructionBoundary.h"
#include "core/code/X86Decoder.h"

namespace {

// Keeps zero bytes, since it copies by the string's size; a case with zeros must therefore build
// its string with an explicit length.
std::vector<uint8_t> BytesOf(const std::string& text) { return {text.begin(), text.end()}; }

struct TBoundaryCase {
  const char* what;
  TX86Mode mode;
  std::string bytes;
  // changeAt, functionStart and boundary are all indexes into bytes, not file offsets or RVAs. An
  // empty functionStart means none is known, and an empty boundary that none may be reported.
  std::size_t changeAt;
  std::optional<std::size_t> functionStart;
  std::optional<std::size_t> boundary;
  // Tells a boundary reached from the function's start from one the walks agreed on. A case that
  // falls back to the walks keeps false even though it passes a function start.
  bool fromFunctionStart = false;
};

TEST(InstructionBoundary, TheStartOfTheInstructionThatHoldsTheChange) {
  const std::string nops(80, '\x90');
  // Twenty movs of five bytes. Behind the 80 nops they start at 80, 85, 90 and so on, so changes
  // at 90, 92 and 94 all belong to the mov at 90.
  const std::string movs = [] {
    std::string bytes;
    for (int i = 0; i < 20; ++i) bytes += std::string("\xB8\x01\x00\x00\x00", 5);
    return bytes;
  }();
  // Ends in step with the movs: push ebp, mov ebp, esp, sub esp, 0x10 (6 bytes), then movs from 6 on.
  const std::string function = std::string("\x55\x8B\xEC\x83\xEC\x10", 6) + movs;
  const std::string unknown(80, '\x06');  // push es: no instruction in 64-bit mode
  // Near the section's start the change is at 39, and the movs from 6 on put the boundary at 36.
  // With function start 1 and the change at 103, the distance 102 = 20 * 5 + 2, so the instruction
  // starts at 101. In the last case B8 needs five bytes and two are left, so no boundary is given
  // rather than a guess.
  const std::vector<TBoundaryCase> cases = {
      {"on an instruction's start", TX86Mode::Compat32, nops + movs, 80 + 10, {}, 80 + 10},
      {"inside an instruction", TX86Mode::Compat32, nops + movs, 80 + 12, {}, 80 + 10},
      {"on its last byte", TX86Mode::Compat32, nops + movs, 80 + 14, {}, 80 + 10},
      {"near the section's start, walked from there",
       TX86Mode::Compat32,
       function,
       6 + 5 * 6 + 3,
       {},
       6 + 5 * 6},
      {"walks out of step with each other", TX86Mode::Compat32, std::string(200, '\xB8'), 100, {}, {}},
      {"the function's start puts them in step", TX86Mode::Compat32, std::string(200, '\xB8'), 103, 1, 101,
       true},
      {"a function start past the change is no start",
       TX86Mode::Compat32,
       std::string(200, '\xB8'),
       100,
       150,
       {}},
      {"walks that do not decode are left out", TX86Mode::Long64, unknown.substr(0, 14) + nops, 70, {}, 70},
      {"no walk decodes", TX86Mode::Long64, unknown, 70, {}, {}},
      {"a function start that does not decode falls back to the walks", TX86Mode::Long64,
       unknown.substr(0, 20) + nops, 70, 0, 70},
      {"the change past the bytes", TX86Mode::Compat32, nops, 80, {}, {}},
      {"an instruction cut off by the bytes' end", TX86Mode::Compat32, nops + "\xB8\x01", 81, {}, {}},
  };
  for (const TBoundaryCase& c : cases) {
    const TX86Decoder decoder(c.mode);
    const std::optional<TInstructionBoundary> boundary =
        InstructionBoundaryOf(decoder, BytesOf(c.bytes), c.changeAt, c.functionStart);
    // Only the position is compared here, with an absent boundary mapped to nullopt; how it was
    // found is checked just below, and only if there is one.
    EXPECT_EQ(boundary ? std::optional(boundary->at) : std::nullopt, c.boundary) << c.what;
    if (boundary) {
      EXPECT_EQ(boundary->fromFunctionStart, c.fromFunctionStart) << c.what;
    }
  }
}

struct TTextCase {
  TX86Mode mode;
  std::string bytes;
  const char* text;
};

// Every case sits at VA 0x10001000. 75 FE ends at 0x10001002 and jumps back 2, so it targets
// itself. FF 15 names an absolute address in 32-bit mode, but in 64-bit mode it counts from the
// end of the instruction: 0x10001006 + 0x10 = 0x10001016, written with 16 digits.
TEST(X86Decoder, IntelTextWithX64dbgsConditionNamesAndAddressesAsVas) {
  const std::vector<TTextCase> cases = {
      {TX86Mode::Compat32, "\x75\xFE", "jne 0x10001000"},
      {TX86Mode::Compat32, std::string("\x73\x00", 2), "jae 0x10001002"},
      {TX86Mode::Compat32, std::string("\x77\x00", 2), "ja 0x10001002"},
      {TX86Mode::Compat32, std::string("\x7D\x00", 2), "jge 0x10001002"},
      {TX86Mode::Compat32, std::string("\x7F\x00", 2), "jg 0x10001002"},
      {TX86Mode::Compat32, std::string("\x7C\x00", 2), "jl 0x10001002"},
      {TX86Mode::Compat32, "\x0F\x44\xC1", "cmove eax, ecx"},
      {TX86Mode::Compat32, "\x0F\x97\xC0", "seta al"},
      {TX86Mode::Compat32, std::string("\xFF\x15\x00\x20\x00\x10", 6), "call dword ptr ds:[0x10002000]"},
      {TX86Mode::Compat32, "\x8B\x44\x24\x04", "mov eax, dword ptr ss:[esp+0x4]"},
      {TX86Mode::Long64, std::string("\xFF\x15\x10\x00\x00\x00", 6),
       "call qword ptr ds:[0x0000000010001016]"},
      {TX86Mode::Long64, std::string("\x0F\x1F\x44\x00\x00", 5), "nop dword ptr ds:[rax+rax], eax"},
  };
  for (const TTextCase& c : cases) {
    const TX86Decoder decoder(c.mode);
    const std::vector<uint8_t> bytes = BytesOf(c.bytes);
    const std::optional<TX86Text> text = decoder.TextAt(bytes, 0x10001000);
    // Must stop the test on failure, because the result is dereferenced next.
    ASSERT_TRUE(text) << c.text;
    EXPECT_EQ(text->text, c.text);
    EXPECT_EQ(text->length, bytes.size()) << c.text;
    // LengthAt and TextAt have to report the same length, here the whole encoding, or a walk by
    // lengths would part from the text shown.
    EXPECT_EQ(decoder.LengthAt(bytes), bytes.size()) << c.text;
  }
  // An instruction the bytes hold only the start of.
  const std::vector<uint8_t> cut = BytesOf("\xE8\x10\x00");
  // E8 needs four bytes after the opcode. For an incomplete instruction LengthAt answers 0 and
  // TextAt nullopt; a loop that advances by LengthAt must stop on that 0.
  EXPECT_EQ(TX86Decoder(TX86Mode::Compat32).LengthAt(cut), 0u);
  EXPECT_EQ(TX86Decoder(TX86Mode::Compat32).TextAt(cut, 0x10001000), std::nullopt);

  EXPECT_EQ(X86ModeOf(0x14C), TX86Mode::Compat32);
  EXPECT_EQ(X86ModeOf(0x8664), TX86Mode::Long64);
  EXPECT_EQ(X86ModeOf(0xAA64), std::nullopt);
}

}  // namespace
