/*
 * Checks the one-line disassembly, older side → newer side, that TCodeLineMaker writes for a run
 * of differing bytes in a PE image. Each test builds an image in memory from a fixture, patches a
 * copy, and hands both to a TPair, which reads the section layout from the newer bytes and passes
 * the run to the maker. Images full of nops make instruction starts easy to find; images full of
 * 0xB8 leave them undecidable unless an exception directory entry names the function's start. The
 * last two tests cover the byte sources themselves: short reads, offsets past the end, and when a
 * file is opened and closed.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/Errors.h"
#include "core/code/CodeLine.h"
#include "core/code/InstructionBoundary.h"
#include "FakeFileSystem.h"
#include "PeFixture.h"

namespace {

// .text (file 0x400-0xBFF, RVA 0x1000) holds code: nops all through, so that any walk keeps in step.
TPeFixture CodeImage(TPeFixture fixture = TPeFixture()) {
  // The fixture comes in by value, so a caller can pass a Pe32Plus one or one with its own
  // settings and still get sections 0 and 1 marked as code and data.
  fixture.sections[0].characteristics = kCodeSection;
  fixture.sections[1].characteristics = kDataSection;
  return fixture;
}

// The fill runs on the finished bytes and stops before 0xC00, so headers, data section and overlay
// stay as the fixture wrote them.
std::string WithNops(const TPeFixture& fixture) {
  std::string bytes = fixture.Bytes();
  std::fill(bytes.begin() + 0x400, bytes.begin() + 0xC00, '\x90');
  return bytes;
}

// Both files as byte sources, the image read from the newer one.
struct TPair {
  // newerBytes is copied into the member, not moved, because the locator is read from it
  // afterwards.
  TPair(std::string olderBytes, std::string newerBytes) : older(olderBytes), newer(newerBytes) {
    std::string whyNot;
    image = TPeLocator::Read(newerBytes, newerBytes.size(), whyNot);
    EXPECT_TRUE(image) << whyNot;
  }

  // The run of differing bytes from `from` on, as the comparison finds it.
  std::optional<std::string> LineOfChangeAt(const std::string& olderBytes, const std::string& newerBytes,
                                            std::size_t from) {
    // The run ends at the first equal byte. With 74 05 against EB 05 at 0x410 it is one byte long,
    // though the instruction has two; widening it to whole instructions is left to the maker. The
    // loop is bounded by the newer size alone, so olderBytes must be at least as long.
    std::size_t end = from;
    while (end < newerBytes.size() && olderBytes[end] != newerBytes[end]) ++end;
    EXPECT_GT(end, from) << "no change at " << from;
    // A new maker for each call, so nothing it learned from one change can help the next. A test
    // about consecutive changes has to hold one maker itself.
    return TCodeLineMaker(*image, older, newer).LineFor(from, end - from);
  }

  TMemoryByteSource older;
  TMemoryByteSource newer;
  std::optional<TPeLocator> image;
};

// One patch at a fixed place. Both sides have the same length, so replacing them in the image
// shifts no file offset.
struct TPatchCase {
  const char* what;
  bool pe32Plus;
  std::string older;  // the bytes at file offset 0x410 (RVA 0x1010)
  std::string newer;
  const char* line;
};

TEST(CodeLine, ThePatchesUsersMakeReadAsX64dbgShowsThem) {
  const std::string nops6(6, '\x90');
  // Targets count from the end of the instruction. 74 05 at VA 0x10001010 ends at 0x10001012, plus
  // 5 gives 0x10001017. The near je is six bytes long and the nop with its five-byte jmp ends at
  // the same 0x10001016, so both reach 0x10001026. A lone E9 takes the four nops behind it as its
  // distance: 0x10001015 + 0x90909090 = 0xA090A0A5. Byte strings containing zeros carry an
  // explicit length, as a plain literal would end at the first zero.
  const std::vector<TPatchCase> cases = {
      {"jcc short into jmp", false, "\x74\x05", "\xEB\x05", "      je 0x10001017 → jmp 0x10001017"},
      {"jcc near into nop and jmp", false, std::string("\x0F\x84\x10\x00\x00\x00", 6),
       std::string("\x90\xE9\x10\x00\x00\x00", 6), "      je 0x10001026 → nop ; jmp 0x10001026"},
      {"jmp into nops", false, "\xEB\x05", "\x90\x90", "      jmp 0x10001017 → nop ; nop"},
      {"call rel32 elsewhere, one byte inside it", false, std::string("\xE8\x10\x00\x00\x00", 5),
       std::string("\xE8\x20\x00\x00\x00", 5), "      call 0x10001025 → call 0x10001035"},
      {"mov with its immediate changed", false, std::string("\xB8\x01\x00\x00\x00", 5),
       std::string("\xB8\x00\x00\x00\x00", 5), "      mov eax, 0x1 → mov eax, 0x0"},
      {"a memory operand as x64dbg writes it", false, std::string("\xC7\x45\xFC\x01\x00\x00\x00", 7),
       std::string("\xC7\x45\xFC\x00\x00\x00\x00", 7),
       "      mov dword ptr ss:[ebp-0x4], 0x1 → mov dword ptr ss:[ebp-0x4], 0x0"},
      {"one instruction into several", false, std::string("\xB8\x01\x00\x00\x00", 5), "\x31\xC0\x40\x90\x90",
       "      mov eax, 0x1 → xor eax, eax ; inc eax ; nop ; nop"},
      {"the newer instruction reaching past the change", false, "\x90", "\xE9", "      nop → jmp 0xA090A0A5"},
      {"more than six a side", false, std::string("\xB8\x01\x00\x00\x00", 5) + "\x31\xC0\x40\x40\x40\x40\x40",
       std::string(12, '\xCC'),
       "      mov eax, 0x1 ; xor eax, eax ; inc eax ; inc eax ; inc eax ; inc eax ; … → "
       "int3 ; int3 ; int3 ; int3 ; int3 ; int3 ; …"},
      {"x64 jcc", true, "\x74\x05", "\xEB\x05", "      je 0x0000000180001017 → jmp 0x0000000180001017"},
      {"x64 RIP-relative", true, std::string("\x48\x8B\x05\x10\x00\x00\x00", 7),
       std::string("\x48\x8B\x05\x20\x00\x00\x00", 7),
       "      mov rax, qword ptr ds:[0x0000000180001027] → mov rax, qword ptr ds:[0x0000000180001037]"},
      {"x64 AVX-512, kept in the decoder", true, std::string("\x62\xF1\x7D\x48\x6F\x01", 6),
       std::string("\x62\xF1\x7D\x48\x6F\x02", 6),
       "      vmovdqa32 zmm0, zmmword ptr ds:[rcx] → vmovdqa32 zmm0, zmmword ptr ds:[rdx]"},
      {"an encoding that is no instruction", true, "\x90", "\x06", "      (未能确定指令边界)"},
  };
  for (const TPatchCase& c : cases) {
    const std::string image = WithNops(CodeImage(c.pe32Plus ? TPeFixture::Pe32Plus() : TPeFixture()));
    std::string older = image;
    std::string newer = image;
    older.replace(0x410, c.older.size(), c.older);
    newer.replace(0x410, c.newer.size(), c.newer);
    // The change starts at the first differing byte, which need not be an instruction's first. In
    // the call case the opcode E8 is equal, so the change is at 0x411, yet the expected line shows
    // the whole call. The loop relies on each case differing somewhere in its bytes.
    std::size_t first = 0x410;
    while (older[first] == newer[first]) ++first;
    TPair pair(older, newer);
    EXPECT_EQ(pair.LineOfChangeAt(older, newer, first), c.line) << c.what;
  }
}

// Separates two outcomes: nullopt means the place gets no code line at all, while the text about
// an undetermined boundary is a line for code whose instruction start was not found.
TEST(CodeLine, OnlyChangesStartingInLoadedCodeHaveOne) {
  TPeFixture fixture = CodeImage();
  fixture.sections[0].virtualSize = 0x700;  // file 0xB00-0xBFF is padding, not loaded
  const std::string image = WithNops(fixture);
  std::string patched = image;
  // One byte in each region: header, loaded code, the padding after VirtualSize, data section and
  // overlay. They lie far apart, so each is a run of its own.
  for (const std::size_t at : {0x30u, 0x410u, 0xB10u, 0xC10u, 0xE10u}) patched[at] = '\xEB';
  TPair pair(image, patched);
  EXPECT_TRUE(pair.LineOfChangeAt(image, patched, 0x410));
  EXPECT_EQ(pair.LineOfChangeAt(image, patched, 0x30), std::nullopt) << "header";
  EXPECT_EQ(pair.LineOfChangeAt(image, patched, 0xB10), std::nullopt) << "past VirtualSize";
  EXPECT_EQ(pair.LineOfChangeAt(image, patched, 0xC10), std::nullopt) << "data section";
  EXPECT_EQ(pair.LineOfChangeAt(image, patched, 0xE10), std::nullopt) << "overlay";

  // Code by either flag; a section named .text with neither holds none.
  for (const uint32_t flags : {0x00000020u, 0x20000000u, 0x40000040u}) {
    // The flags are part of the section header, so each value needs its own image and its own
    // locator. The first two values each carry one of the code flags, the third carries neither.
    TPeFixture flagged = CodeImage();
    flagged.sections[0].characteristics = flags;
    const std::string bytes = WithNops(flagged);
    std::string changed = bytes;
    changed[0x410] = '\xCC';
    TPair flaggedPair(bytes, changed);
    EXPECT_EQ(flaggedPair.LineOfChangeAt(bytes, changed, 0x410).has_value(), flags != 0x40000040u) << flags;
  }

  // A machine whose code is not x86.
  TPeFixture arm = CodeImage(TPeFixture::Pe32Plus());
  arm.machine = 0xAA64;
  const std::string armBytes = WithNops(arm);
  std::string armPatched = armBytes;
  armPatched[0x410] = '\x00';
  TPair armPair(armBytes, armPatched);
  // The section is still marked as code here, so it is the machine alone that leaves the change
  // without a line.
  EXPECT_FALSE(TCodeLineMaker(*armPair.image, armPair.older, armPair.newer).DecodesMachine());
  EXPECT_EQ(armPair.LineOfChangeAt(armBytes, armPatched, 0x410), std::nullopt);
}

// A function whose bytes read in step from five places: 0xB8 takes four more bytes, so walks that start
// apart by other than a multiple of five never meet. Only its start says which reading is the code's.
struct TUnsyncedFunction {
  static constexpr uint32_t kTableRva = 0x2000;  // .data's start, file 0xC00
  // 200 is a multiple of five, so a walk from RVA 0x1000 arrives exactly at the change, RVA
  // 0x10C8.
  static constexpr std::size_t kChange = 0x400 + 200;

  explicit TUnsyncedFunction(std::vector<std::pair<uint32_t, uint32_t>> entries, uint32_t tableBytes = 0,
                             TPeFixture fixture = CodeImage(TPeFixture::Pe32Plus())) {
    // Zero means the size that fits the entries, 12 bytes each. A caller can pass another size to
    // make the directory claim more than was written; with no entries the size stays zero and
    // there is no table.
    if (tableBytes == 0) tableBytes = static_cast<uint32_t>(12 * entries.size());
    // The exception directory is the fourth data directory of a PE image, hence the three empty
    // ones before it.
    fixture.directories = {{}, {}, {}, {kTableRva, tableBytes}};
    older = fixture.Bytes();
    std::fill(older.begin() + 0x400, older.begin() + 0xC00, '\xB8');
    for (std::size_t i = 0; i < entries.size(); ++i) {
      // One table entry is three little-endian 32-bit RVAs: the function's start, its end and its
      // unwind data. The table begins at file 0xC00, just behind the filled code, so the 0xB8 fill
      // cannot overwrite it.
      TPeFixture::Put(older, 0xC00 + 12 * i, entries[i].first, 4);
      TPeFixture::Put(older, 0xC00 + 12 * i + 4, entries[i].second, 4);
      TPeFixture::Put(older, 0xC00 + 12 * i + 8, 0x2100, 4);
    }
    // Copied once the table is in place, so that the two sides differ in a single byte.
    newer = older;
    newer[kChange] = '\x90';
  }

  std::optional<std::string> Line() {
    TPair pair(older, newer);
    return pair.LineOfChangeAt(older, newer, kChange);
  }

  std::string older;
  std::string newer;
};

// With three entries the lookup has to pick the middle one, as RVA 0x10C8 lies in 0x1000-0x1400.
// In the last case 197 = 39 * 5 + 2, so the instruction starts two bytes before the change. The
// changed byte is then the second of the little-endian immediate, which turns 0xB8B8B8B8 into
// 0xB8B890B8.
TEST(CodeLine, Pe32PlusDecodesFromTheStartOfTheFunctionItsExceptionDirectoryNames) {
  // The change lies 200 bytes into the function at RVA 0x1000: an instruction starts there.
  EXPECT_EQ(TUnsyncedFunction({{0x0F00, 0x0F80}, {0x1000, 0x1400}, {0x1400, 0x1500}}).Line(),
            "      mov eax, 0xB8B8B8B8 → nop");
  EXPECT_EQ(TUnsyncedFunction({{0x1000, 0x1400}}).Line(), "      mov eax, 0xB8B8B8B8 → nop");
  // 197 bytes into a function that starts at 0x1003: the change is inside an instruction.
  EXPECT_EQ(TUnsyncedFunction({{0x1003, 0x1400}}).Line(), "      mov eax, 0xB8B8B8B8 → mov eax, 0xB8B890B8");
}

TEST(CodeLine, LaterChangesInTheFunctionWalkOnInEachSidesOwnStep) {
  // The first change makes the newer side's instructions start one byte later from there on.
  TUnsyncedFunction function({{0x1000, 0x1400}});
  // 300 bytes into the function. The older side still starts an instruction there (60 * 5). On the
  // newer side the nop at 200 takes one byte, so movs start at 201, 206 and so on up to 296;
  // offset 300 is the last byte of that mov, the immediate's highest, giving 0x90B8B8B8.
  const std::size_t second = TUnsyncedFunction::kChange + 100;
  function.newer[second] = '\x90';
  TPair pair(function.older, function.newer);
  // One maker serves all three calls, so the second may build on where the first one's walk got
  // to.
  TCodeLineMaker maker(*pair.image, pair.older, pair.newer);
  EXPECT_EQ(maker.LineFor(TUnsyncedFunction::kChange, 1), "      mov eax, 0xB8B8B8B8 → nop");
  EXPECT_EQ(maker.LineFor(second, 1), "      mov eax, 0xB8B8B8B8 → mov eax, 0x90B8B8B8");
  // Going back to the earlier change must give the same line as before, whatever the maker kept
  // from the later one.
  EXPECT_EQ(maker.LineFor(TUnsyncedFunction::kChange, 1), "      mov eax, 0xB8B8B8B8 → nop");
}

TEST(CodeLine, WithoutAUsableFunctionEntryTheWalksDecide) {
  // Each case takes away the named start in a different way, and each must end in the walks. Among
  // 0xB8 bytes those never agree, so the expected text is the undetermined one. The last entry
  // does cover the change, but its start 0x0F00 lies before .text at 0x1000, so there are no
  // section bytes to walk from.
  const struct {
    const char* what;
    TUnsyncedFunction function;
  } cases[] = {
      {"no table", TUnsyncedFunction({})},
      {"no function there", TUnsyncedFunction({{0x0F00, 0x0F80}, {0x1400, 0x1500}})},
      {"an empty range on the way",
       TUnsyncedFunction({{0x0F00, 0x0F80}, {0x1000, 0x1000}, {0x1400, 0x1500}})},
      {"the table past the file's end", TUnsyncedFunction({{0x1000, 0x1400}}, 12 * 1000)},
      {"a start outside the sections", TUnsyncedFunction({{0x0F00, 0x1400}})},
  };
  for (const auto& c : cases) {
    // A copy, because the cases are const and Line is not.
    TUnsyncedFunction function = c.function;
    EXPECT_EQ(function.Line(), "      (未能确定指令边界)") << c.what;
  }

  // A 32-bit image's exception directory means something else: never read as functions.
  TUnsyncedFunction pe32({{0x1000, 0x1400}}, 0, CodeImage());
  // The same entry in a PE32+ image yields a decoded line, so this text shows that the table was
  // passed over.
  EXPECT_EQ(pe32.Line(), "      (未能确定指令边界)");
}

// Two changes five bytes apart, one just within the limit and one just beyond it. Both are
// instruction starts only while kFunctionWalkAtMost leaves a remainder of 1 when divided by five;
// another limit needs other distances.
TEST(CodeLine, AFunctionStartTooFarBackIsNotWalkedFrom) {
  TPeFixture fixture = CodeImage(TPeFixture::Pe32Plus());
  // The usual code section is replaced by one of 0x20000 bytes so that both distances fit inside
  // it. The table moves to its own section at file 0x20400, right behind the code.
  fixture.sections = {{".text", 0x1000, 0x20000, 0x400, 0x20000, kCodeSection},
                      {".pdata", 0x30000, 0x200, 0x20400, 0x200, kDataSection}};
  fixture.fileSize = 0x20600;
  fixture.directories = {{}, {}, {}, {0x30000, 12}};
  // Multiples of five bytes from the function's start: instruction starts.
  for (const std::size_t distance : {kFunctionWalkAtMost - 1, kFunctionWalkAtMost + 4}) {
    std::string older = fixture.Bytes();
    std::fill(older.begin() + 0x400, older.begin() + 0x20400, '\xB8');
    TPeFixture::Put(older, 0x20400, 0x1000, 4);
    // The end RVA 0x21000 makes the function span the whole section, so both changes lie inside it
    // and the distance alone decides.
    TPeFixture::Put(older, 0x20404, 0x21000, 4);
    std::string newer = older;
    newer[0x400 + distance] = '\x90';
    TPair pair(older, newer);
    EXPECT_EQ(pair.LineOfChangeAt(older, newer, 0x400 + distance), distance <= kFunctionWalkAtMost
                                                                       ? "      mov eax, 0xB8B8B8B8 → nop"
                                                                       : "      (未能确定指令边界)");
  }
}

TEST(CodeLine, EachSideFindsItsOwnBoundaryAfterAnEarlierChange) {
  // An earlier change made the older side's mov into a nop; in the older file the next change lies inside
  // that mov, in the newer one it starts an instruction.
  std::string older = WithNops(CodeImage());
  // Bytes 0x471-0x473 are nops on both sides, so the changes at 0x470 and 0x474 are separate runs.
  // The older side reads one mov over all five bytes. The newer side has EB 90 at VA 0x10001074:
  // it ends at 0x10001076, and 0x90 as a signed byte is -0x70, which gives 0x10001006.
  older.replace(0x470, 5, "\xB8\x90\x90\x90\x74");
  std::string newer = WithNops(CodeImage());
  newer[0x474] = '\xEB';
  TPair pair(older, newer);
  EXPECT_EQ(pair.LineOfChangeAt(older, newer, 0x474), "      mov eax, 0x74909090 → jmp 0x10001006");
}

TEST(MemoryByteSource, GivesWhatTheBytesHaveThere) {
  TMemoryByteSource source("0123456789");
  uint8_t bytes[8] = {};
  // Eight bytes are asked for but only four remain after offset 6. A short count is the normal
  // answer near the end, not an error.
  EXPECT_EQ(source.BytesAt(6, bytes, sizeof bytes), 4u);
  EXPECT_EQ(std::string(bytes, bytes + 4), "6789");
  EXPECT_EQ(source.BytesAt(10, bytes, sizeof bytes), 0u);
  // Offset plus count would wrap round to a small number here, so a bounds check written as that
  // sum would let the read through.
  EXPECT_EQ(source.BytesAt(UINT64_MAX, bytes, sizeof bytes), 0u);
}

TEST(FileByteSource, OpensAtTheFirstReadAndNamesTheFileInEveryError) {
  TFakeFileSystem fs;
  const std::string path = "C:\\补丁\\chrome.dll";
  fs.files[path] = "0123456789";
  {
    TFileByteSource source(fs, path);
    // Constructing the source touches no file; the handle appears with the first BytesAt.
    EXPECT_EQ(fs.openFiles, 0);
    uint8_t bytes[8] = {};
    EXPECT_EQ(source.BytesAt(6, bytes, sizeof bytes), 4u);
    EXPECT_EQ(std::string(bytes, bytes + 4), "6789");
    EXPECT_EQ(source.BytesAt(10, bytes, sizeof bytes), 0u);
    EXPECT_EQ(source.BytesAt(UINT64_MAX - 2, bytes, sizeof bytes), 0u);
    // Still one handle after three reads, two of them past the end.
    EXPECT_EQ(fs.openFiles, 1);
    fs.FailNext(TFakeFileSystem::Operation::Read, SystemError::kLockViolation);
    // Caught by hand, not with EXPECT_THROW, because both the message with the path and the error
    // code are checked. ADD_FAILURE catches the case where nothing is thrown.
    try {
      source.BytesAt(0, bytes, sizeof bytes);
      ADD_FAILURE() << "no error";
    } catch (const EFileOperationError& error) {
      EXPECT_EQ(std::string(error.what()), "Cannot read file \"" + path + "\". error 33");
      EXPECT_EQ(error.ErrorCode(), SystemError::kLockViolation);
    }
  }
  // Leaving the block destroyed the source, which has to close its handle even though its last
  // read failed.
  EXPECT_EQ(fs.openFiles, 0);

  // A missing file is no error at construction; it shows only at the first read.
  TFileByteSource missing(fs, "C:\\补丁\\gone.dll");
  uint8_t byte = 0;
  EXPECT_THROW(missing.BytesAt(0, &byte, 1), EFileOperationError);
}

}  // namespace
