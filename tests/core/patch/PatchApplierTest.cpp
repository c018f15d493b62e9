#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/Errors.h"
#include "core/Sha256.h"
#include "core/compare/FileComparison.h"
#include "core/patch/PatchApplier.h"
#include "core/pe/PeCheckSum.h"
#include "FakeFileSystem.h"
#include "PeFixture.h"

namespace {

using Op = TFakeFileSystem::Operation;

const std::string kTarget = "C:\\补丁\\chrome.dll";
const std::string kCopy = kTarget + ".应用中_1.tmp";
const std::string kPatchPath = "C:\\补丁\\chrome.1337";

std::vector<TPatchedByte> Patched(uint64_t address, const std::string& older, const std::string& newer) {
  std::vector<TPatchedByte> bytes;
  for (std::size_t i = 0; i < older.size(); ++i)
    bytes.push_back({address + i, static_cast<uint8_t>(older[i]), static_cast<uint8_t>(newer[i])});
  return bytes;
}

TPatchFile PatchOf(TPatchFormat format, const std::vector<std::vector<TPatchedByte>>& runs) {
  TPatchModule module{"chrome.dll", {}};
  for (const std::vector<TPatchedByte>& run : runs)
    module.bytes.insert(module.bytes.end(), run.begin(), run.end());
  return {kPatchPath, format, {module}};
}

std::vector<uint8_t> U8(const std::string& bytes) { return {bytes.begin(), bytes.end()}; }

// 0x10, 0x11, … : a byte's value tells its offset.
std::string Counting(std::size_t size) {
  std::string bytes;
  for (std::size_t i = 0; i < size; ++i) bytes += static_cast<char>(0x10 + i);
  return bytes;
}

// The relocation table {page RVA, size, entries} written at .data's file data (0xC00, RVA 0x2000).
std::string WithRelocations(TPeFixture fixture, const std::string& table) {
  fixture.directories.resize(6);
  fixture.directories[5] = {0x2000, static_cast<uint32_t>(table.size())};
  std::string bytes = fixture.Bytes();
  bytes.replace(0xC00, table.size(), table);
  return bytes;
}

std::string RelocationBlock(uint32_t page, const std::vector<uint16_t>& entries) {
  std::string block;
  TPeFixture::Put(block.append(8, '\0'), 0, page, 4);
  TPeFixture::Put(block, 4, 8 + 2 * entries.size(), 4);
  for (const uint16_t entry : entries) {
    block += static_cast<char>(entry & 0xFF);
    block += static_cast<char>(entry >> 8);
  }
  return block;
}

uint32_t CheckSumFieldOf(const std::string& bytes) {
  const std::size_t at = TPeFixture::kOptionalAt + 64;
  uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value |= uint32_t{static_cast<uint8_t>(bytes[at + i])} << (8 * i);
  return value;
}

// A run's line put together from the columns of its row, as a user reads them across.
std::string LineOfColumns(const std::array<std::string, kRunColumnCount>& columns) {
  const auto at = [&](TRunColumn column) { return columns[static_cast<std::size_t>(column)]; };
  std::string line;
  if (!at(TRunColumn::Offset).empty()) {
    line = "  文件偏移 " + at(TRunColumn::Offset);
    if (!at(TRunColumn::Region).empty()) line += "  " + at(TRunColumn::Region);
    if (!at(TRunColumn::Va).empty()) line += "  RVA " + at(TRunColumn::Rva) + "  VA " + at(TRunColumn::Va);
  } else {
    line = "  RVA " + at(TRunColumn::Rva);
  }
  line += ":  " + at(TRunColumn::Older) + " → " + at(TRunColumn::Newer) + "  ";
  const std::string remark = "（与重定位项重叠）";
  std::string status = at(TRunColumn::Status);
  const bool overlaps = status.size() > remark.size() && status.ends_with(remark);
  if (overlaps) status.resize(status.size() - remark.size());
  line += status;
  if (!at(TRunColumn::Found).empty()) line += "（文件中为 " + at(TRunColumn::Found) + "）";
  if (overlaps) line += remark;
  return line;
}

class PatchApplierTest : public testing::Test {
 protected:
  // Every plan's rows carry the parts of the runs' lines.
  TPatchPlan Planned(const TPatchFile& patch) {
    std::optional<TPatchPlan> plan = applier.Plan(patch, patch.modules.front(), kTarget, progress);
    EXPECT_TRUE(plan);
    for (const TPatchRun& run : plan ? plan->runs : std::vector<TPatchRun>{}) {
      EXPECT_EQ(LineOfColumns(run.columns), run.line);
      const std::string code = run.columns[static_cast<std::size_t>(TRunColumn::Code)];
      EXPECT_EQ(code.empty() ? std::string() : "      " + code, run.codeLine.value_or(""));
    }
    EXPECT_EQ(progress.bytesDone.load(), fs.files[kTarget].size());
    EXPECT_EQ(progress.bytesTotal.load(), fs.files[kTarget].size());
    EXPECT_EQ(fs.openFiles, 0);
    return plan ? *plan : TPatchPlan{};
  }
  std::vector<std::string> LinesOf(const TPatchPlan& plan) {
    std::vector<std::string> lines;
    for (const TPatchRun& run : plan.runs) lines.push_back(run.line);
    return lines;
  }
  std::set<std::string> FileNames() const {
    std::set<std::string> names;
    for (const auto& [name, content] : fs.files) names.insert(name);
    return names;
  }

  TFakeFileSystem fs;
  TPatchApplier applier{fs, StdThreadWaits(), TCodePage::Cp936(), 7};
  TComparisonProgress progress;
};

TEST_F(PatchApplierTest, RvasMapThroughTheTargetsOwnSections) {
  for (TPeFixture fixture : {TPeFixture(), TPeFixture::Pe32Plus()}) {
    // .text: file 0x400-0xBFF at RVA 0x1000; .rdata: file 0xD00-0xEFF at RVA 0x1800, loaded 0x300 long;
    // .bss: no file data. The headers are loaded below 0x400.
    fixture.sections = {{".text", 0x1000, 0x800, 0x400, 0x800, kCodeSection},
                        {".rdata", 0x1800, 0x300, 0xD00, 0x200},
                        {".bss", 0x3000, 0x1000, 0, 0}};
    fs.files[kTarget] = fixture.Bytes();
    struct TPlace {
      uint64_t rva;
      std::size_t length;
      std::optional<uint64_t> offset;
    } const places[] = {
        {0x10, 1, 0x10},
        {0x3FE, 2, 0x3FE},
        {0x400, 1, std::nullopt},
        {0x1000, 1, 0x400},
        {0x17FE, 2, 0xBFE},
        {0x1800, 2, 0xD00},
        {0x19FF, 1, 0xEFF},
        {0x1A00, 1, std::nullopt},
        {0x3000, 3, std::nullopt},
        {0x9000, 1, std::nullopt},
        {0x100000000, 1, std::nullopt},
    };
    std::vector<TPatchedByte> bytes;
    for (const TPlace& place : places) {
      for (std::size_t i = 0; i < place.length; ++i) bytes.push_back({place.rva + i, 0, 0});
    }
    const TPatchPlan plan = Planned(PatchOf(TPatchFormat::X64dbg, {bytes}));
    ASSERT_EQ(plan.runs.size(), std::size(places)) << "consecutive RVAs split where their offsets are not";
    for (std::size_t i = 0; i < plan.runs.size(); ++i) {
      const TPatchRun& run = plan.runs[i];
      EXPECT_EQ(run.address, places[i].rva);
      EXPECT_EQ(run.older.size(), places[i].length) << std::hex << places[i].rva;
      EXPECT_EQ(run.status == TRunStatus::NoSuchAddress, !places[i].offset) << std::hex << places[i].rva;
      if (places[i].offset) {
        EXPECT_EQ(run.fileOffset, *places[i].offset) << std::hex << places[i].rva;
      }
    }
    const std::string va = fixture.pe32Plus ? "VA 0x0000000180001000" : "VA 0x10001000";
    EXPECT_EQ(plan.runs[3].line.substr(0, plan.runs[3].line.find(':')),
              "  文件偏移 0x00000400  .text  RVA 0x00001000  " + va);
    EXPECT_EQ(plan.runs[8].line, "  RVA 0x00003000:  00 00 00 → 00 00 00  文件中没有此地址");
    EXPECT_EQ(plan.runs[10].line, "  RVA 0x100000000:  00 → 00  文件中没有此地址");
  }
}

TEST_F(PatchApplierTest, EachRunsStatusFromWhatTheTargetHolds) {
  fs.files[kTarget] = Counting(32);
  std::string older18, newer18;
  for (int i = 0; i < 18; ++i) {
    older18 += static_cast<char>(0xA0 + i);
    newer18 += static_cast<char>(0xB0 + i);
  }
  const TPatchFile patch =
      PatchOf(TPatchFormat::IdaDif,
              {Patched(2, "\x12", "\xEB"), Patched(5, "\x90", "\x15"), Patched(8, "\x74\x07", "\xEB\x07"),
               Patched(12, older18, newer18), Patched(31, "\x2F\x01\x02", std::string("\x00\x03\x04", 3))});
  const TPatchPlan plan = Planned(patch);
  const std::vector<std::string> lines = {
      "  文件偏移 0x00000002:  12 → EB  可应用",
      "  文件偏移 0x00000005:  90 → 15  已应用",
      "  文件偏移 0x00000008:  74 07 → EB 07  原值不符（文件中为 18 19）",
      "  文件偏移 0x0000000C:  A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF … → "
      "B0 B1 B2 B3 B4 B5 B6 B7 B8 B9 BA BB BC BD BE BF … (共 18 字节)  "
      "原值不符（文件中为 1C 1D 1E 1F 20 21 22 23 24 25 26 27 28 29 2A 2B …）",
      "  文件偏移 0x0000001F:  2F → 00  可应用",
      "  文件偏移 0x00000020:  01 02 → 03 04  文件中没有此地址",
  };
  EXPECT_EQ(LinesOf(plan), lines);
  EXPECT_EQ(plan.CountOf(TRunStatus::Applicable), 2u);
  EXPECT_EQ(plan.CountOf(TRunStatus::Mismatch), 2u);
  EXPECT_EQ(plan.runs[2].found, U8("\x18\x19"));
  EXPECT_TRUE(plan.remarks.empty()) << "a file that does not start as an executable needs no remark";

  std::string text =
      "目标文件：" + kTarget + "\r\n          32 字节，SHA-256 " + HexOf(Sha256Of(Counting(32))) +
      "\r\n补丁文件：" + kPatchPath +
      "\r\n共 6 处，25 字节：可应用 2 处，已应用 1 处，原值不符 2 处，文件中没有此地址 1 处\r\n";
  for (const std::string& line : lines) text += "\r\n" + line;
  EXPECT_EQ(PlanTextOf(plan), text);
  EXPECT_EQ(AppliedNoteLineFor("chrome.1337", 2, 2), "已应用补丁 chrome.1337：2 处，2 字节\r\n");
}

TEST_F(PatchApplierTest, TheSummarySaysWhatTheWriteDoesToTheImage) {
  TPeFixture fixture;
  fixture.checkSum = 0x0001A2B3;
  fixture.directories.resize(5);
  fixture.directories[4] = {0xE00, 0x100};  // a certificate table, by file offset
  std::string bytes = fixture.Bytes();
  bytes[0x400] = '\x74';
  fs.files[kTarget] = bytes;
  TPatchPlan plan = Planned(PatchOf(TPatchFormat::X64dbg, {Patched(0x1000, "\x74", "\xEB")}));
  EXPECT_TRUE(plan.signedImage);
  EXPECT_TRUE(plan.checkSumToRecompute);
  plan.runs[0].codeLine = "      je 0x10001007 → jmp 0x10001007";
  EXPECT_EQ(PlanTextOf(plan),
            "目标文件：" + kTarget + "\r\n          4096 字节，SHA-256 " + HexOf(Sha256Of(bytes)) +
                "\r\n补丁文件：" + kPatchPath +
                "\r\n共 1 处，1 字节：可应用 1 处，已应用 0 处，原值不符 0 处，文件中没有此地址 0 处"
                "\r\n此文件带有数字签名，修改后签名将失效"
                "\r\nPE 头中的校验和不为 0，应用时将重新计算\r\n"
                "\r\n  文件偏移 0x00000400  .text  RVA 0x00001000  VA 0x10001000:  74 → EB  可应用"
                "\r\n      je 0x10001007 → jmp 0x10001007");
}

// The code line reads the target with the run's old bytes and with its new ones laid over it, whatever the
// target holds there; a run in data has none.
TEST_F(PatchApplierTest, RunsInCodeCarryTheirInstructions) {
  TPeFixture fixture;
  fixture.sections[0].characteristics = kCodeSection;
  fixture.sections[1].characteristics = kDataSection;
  std::string bytes = fixture.Bytes();
  const std::string code = "\x55\x8B\xEC\x85\xC0\x74\x05\x33\xC0\x5D\xC3\x90";
  for (std::size_t at = 0x400; at < 0x480; at += code.size()) bytes.replace(at, code.size(), code);
  bytes[0x405] = '\x90';  // the target holds neither side: the line still shows the patch's two
  fs.files[kTarget] = bytes;
  const TPatchPlan plan = Planned(
      PatchOf(TPatchFormat::X64dbg, {Patched(0x1005, "\x74", "\xEB"), Patched(0x2010, "\x01", "\x02")}));
  ASSERT_EQ(plan.runs.size(), 2u);
  EXPECT_EQ(plan.runs[0].status, TRunStatus::Mismatch);
  EXPECT_EQ(plan.runs[0].codeLine, "      je 0x1000100C → jmp 0x1000100C");
  EXPECT_EQ(plan.runs[1].codeLine, std::nullopt);
}

TEST_F(PatchApplierTest, RunsOverlappingARelocationSaySo) {
  struct TCase {
    TPeFixture fixture;
    TPatchFormat format;
    uint64_t address;  // an RVA, or a DIF file's offset
    std::size_t length;
    bool overlaps;
  };
  const TPeFixture pe32, pe32Plus = TPeFixture::Pe32Plus();
  // HIGHLOW covers RVA 0x1010-0x1013 (file 0x410-0x413), DIR64 0x1020-0x1027; one entry where no file bytes
  // are.
  const std::string table =
      RelocationBlock(0x1000, {0x3010, 0xA020, 0x0000}) + RelocationBlock(0x3000, {0x3000, 0x0000});
  const TCase cases[] = {
      {pe32, TPatchFormat::X64dbg, 0x100E, 2, false},
      {pe32, TPatchFormat::X64dbg, 0x100F, 2, true},
      {pe32, TPatchFormat::X64dbg, 0x1013, 1, true},
      {pe32, TPatchFormat::X64dbg, 0x1014, 12, false},
      {pe32Plus, TPatchFormat::X64dbg, 0x1027, 1, true},
      {pe32Plus, TPatchFormat::X64dbg, 0x1028, 4, false},
      {pe32Plus, TPatchFormat::X64dbg, 0x3002, 1, true},
      {pe32Plus, TPatchFormat::X64dbg, 0x100001010, 1, false},
      {pe32, TPatchFormat::IdaDif, 0x40E, 3, true},
      {pe32, TPatchFormat::IdaDif, 0x414, 12, false},
      {pe32Plus, TPatchFormat::IdaDif, 0x427, 1, true},
      {pe32, TPatchFormat::IdaDif, 0x3FE, 0x20, true},
  };
  for (const TCase& c : cases) {
    fs.files[kTarget] = WithRelocations(c.fixture, table);
    const TPatchPlan plan = Planned(
        PatchOf(c.format, {Patched(c.address, std::string(c.length, 'a'), std::string(c.length, 'b'))}));
    ASSERT_EQ(plan.runs.size(), 1u);
    EXPECT_EQ(plan.runs[0].overlapsRelocation, c.overlaps) << std::hex << c.address;
    const std::string tail = "（与重定位项重叠）";
    EXPECT_EQ(plan.runs[0].line.ends_with(tail), c.overlaps) << plan.runs[0].line;
    EXPECT_TRUE(plan.remarks.empty());
  }
  fs.files[kTarget] = WithRelocations(pe32, table);
  const TPatchPlan plan = Planned(PatchOf(TPatchFormat::X64dbg, {Patched(0x3000, "a", "b")}));
  EXPECT_EQ(plan.runs[0].line, "  RVA 0x00003000:  61 → 62  文件中没有此地址（与重定位项重叠）");
  EXPECT_NE(PlanTextOf(plan).find("文件中没有此地址 1 处；其中 1 处与重定位项重叠\r\n"), std::string::npos);
}

TEST_F(PatchApplierTest, ADamagedRelocationTableIsARemark) {
  const std::string good = RelocationBlock(0x1000, {0x3010, 0x0000});
  std::string bad = RelocationBlock(0x1000, {0x3020, 0x0000});
  bad[4] = 3;
  fs.files[kTarget] = WithRelocations(TPeFixture(), good + bad);
  const TPatchFile patch =
      PatchOf(TPatchFormat::X64dbg, {Patched(0x1010, "a", "b"), Patched(0x1020, "a", "b")});
  TPatchPlan plan = Planned(patch);
  EXPECT_EQ(plan.remarks, std::vector<std::string>{
                              "基址重定位表已损坏（第 2 块的大小 3 不合理），此处之后的重定位项未检查。"});
  EXPECT_TRUE(plan.runs[0].overlapsRelocation) << "the blocks before the damage still count";
  EXPECT_FALSE(plan.runs[1].overlapsRelocation);

  TPeFixture outside;  // the directory reaches past .data's file data
  outside.directories.resize(6);
  outside.directories[5] = {0x2000, 0x300};
  fs.files[kTarget] = outside.Bytes();
  plan = Planned(patch);
  EXPECT_EQ(plan.remarks,
            std::vector<std::string>{"基址重定位表已损坏（不在文件的节数据中），此处之后的重定位项未检查。"});
}

TEST_F(PatchApplierTest, ATargetThatIsNoPeImage) {
  fs.files[kTarget] = Counting(32);
  try {
    applier.Plan(PatchOf(TPatchFormat::X64dbg, {Patched(2, "\x12", "\xEB")}), {}, kTarget, progress);
    ADD_FAILURE() << "no error";
  } catch (const EPatchFileError& error) {
    EXPECT_EQ(std::string(error.what()),
              "x64dbg 补丁按 RVA 定位，但目标文件 chrome.dll 不能按 PE 文件读取（没有 MZ 头）");
  }

  fs.files[kTarget] = "MZ" + Counting(30);
  const TPatchPlan plan = Planned(PatchOf(TPatchFormat::IdaDif, {Patched(2, "\x10", "\xEB")}));
  EXPECT_EQ(plan.remarks,
            std::vector<std::string>{"目标文件不能按 PE 文件读取（MZ 头不完整），只按文件偏移定位。"});
  EXPECT_EQ(plan.runs[0].line, "  文件偏移 0x00000002:  10 → EB  可应用");
}

TEST_F(PatchApplierTest, TwoRvasInTheSameFileByteAreRefused) {
  TPeFixture fixture;  // .data's file data is .text's too
  fixture.sections[1].rawOffset = 0x400;
  fs.files[kTarget] = fixture.Bytes();
  const TPatchFile patch =
      PatchOf(TPatchFormat::X64dbg, {Patched(0x1000, "a", "b"), Patched(0x2000, "a", "c")});
  try {
    applier.Plan(patch, patch.modules[0], kTarget, progress);
    ADD_FAILURE() << "no error";
  } catch (const EPatchFileError& error) {
    EXPECT_EQ(
        std::string(error.what()),
        "补丁中 RVA 0x00001000 与 RVA 0x00002000 处的字节在目标文件中位于同一位置（文件偏移 0x00000400）");
  }
}

TEST_F(PatchApplierTest, PlanningReadsInBlocksAndStopsWhenCancelled) {
  fs.files[kTarget] = Counting(100);
  const TPatchFile patch = PatchOf(TPatchFormat::IdaDif, {Patched(2, "\x12", "\xEB")});
  progress.cancelled = true;
  EXPECT_EQ(applier.Plan(patch, patch.modules[0], kTarget, progress), std::nullopt);
  EXPECT_LT(progress.bytesDone.load(), 100u);
  EXPECT_EQ(fs.openFiles, 0);

  fs.files.clear();
  try {
    applier.Plan(patch, patch.modules[0], kTarget, progress);
    ADD_FAILURE() << "no error";
  } catch (const EFileOperationError& error) {
    EXPECT_EQ(std::string(error.what()), "Cannot read file \"" + kTarget + "\". error 2");
  }
}

// A PE32 target with a non-zero CheckSum, and a plan of three runs: two to write, one already applied.
class PatchApplyTest : public PatchApplierTest {
 protected:
  void SetUp() override {
    TPeFixture fixture;
    fixture.checkSum = 0x12345678;
    original = fixture.Bytes();
    original.replace(0x400, 2, "\x74\x07");
    original.replace(0x600, 1, "\x90");
    original.replace(0xC10, 4, "abcd");
    fs.files[kTarget] = original;
    plan = Planned(
        PatchOf(TPatchFormat::X64dbg, {Patched(0x1000, "\x74\x07", "\xEB\x07"),
                                       Patched(0x1200, "\x75", "\x90"), Patched(0x2010, "abcd", "wxyz")}));
    patched = original;
    patched.replace(0x400, 2, "\xEB\x07");
    patched.replace(0xC10, 4, "wxyz");
    fs.calls.clear();
  }

  // Fails with the error and the message, leaving the target as it was and nothing else.
  void ExpectFailure(uint32_t error, const std::string& message) {
    try {
      applier.Apply(plan, progress);
      ADD_FAILURE() << "no error for " << message;
    } catch (const EFileOperationError& failure) {
      EXPECT_EQ(failure.ErrorCode(), error);
      EXPECT_EQ(std::string(failure.what()), message);
    }
    EXPECT_EQ(fs.files[kTarget], original) << message;
    EXPECT_EQ(FileNames(), std::set<std::string>{kTarget}) << message;
    EXPECT_EQ(fs.openFiles, 0) << message;
  }

  std::string original;
  std::string patched;
  TPatchPlan plan;
};

TEST_F(PatchApplyTest, WritesTheApplicableRunsIntoACopyThatReplacesTheTarget) {
  ASSERT_EQ(plan.CountOf(TRunStatus::Applicable), 2u);
  const std::optional<TAppliedPatch> applied = applier.Apply(plan, progress);
  ASSERT_TRUE(applied);
  EXPECT_EQ(applied->runs, 2u);
  EXPECT_EQ(applied->bytes, 6u);
  EXPECT_EQ(progress.bytesDone.load(), progress.bytesTotal.load());

  const std::string& result = fs.files[kTarget];
  TPeCheckSum reference(TPeFixture::kOptionalAt + 64);
  reference.Update(reinterpret_cast<const uint8_t*>(patched.data()), patched.size());
  EXPECT_EQ(CheckSumFieldOf(result), reference.Value());
  EXPECT_NE(CheckSumFieldOf(result), 0x12345678u);
  std::string expected = patched;
  expected.replace(TPeFixture::kOptionalAt + 64, 4, result.substr(TPeFixture::kOptionalAt + 64, 4));
  EXPECT_EQ(result, expected);
  EXPECT_EQ(FileNames(), std::set<std::string>{kTarget});
  EXPECT_EQ(fs.openFiles, 0);

  // Copy; every run checked, then written; the CheckSum read and written; close; the move; the read-back.
  std::vector<std::string> steps;
  for (const std::string& call : fs.calls) {
    std::string step = call.substr(0, call.find(' '));
    step += call.find(kCopy) != std::string::npos ? " copy" : " target";
    if (call.ends_with(" 1024")) step += " 0x400";
    if (call.ends_with(" 3088")) step += " 0xC10";
    if (steps.empty() || steps.back() != step) steps.push_back(step);
  }
  const std::vector<std::string> order = {"Copy copy",           "OpenAppend copy",    "ReadAt copy 0x400",
                                          "ReadAt copy 0xC10",   "WriteAt copy 0x400", "WriteAt copy 0xC10",
                                          "ReadAt copy",         "WriteAt copy",       "Close copy",
                                          "Move copy",           "OpenRead target",    "ReadAt target 0x400",
                                          "ReadAt target 0xC10", "ReadAt target"};
  EXPECT_EQ(steps, order);
}

// The runs left out of the choice are not written, whatever their status; the others are, as in a whole
// apply.
TEST_F(PatchApplyTest, OnlyTheChosenRunsAreWritten) {
  const TPatchPlan chosen = ChosenRunsOf(plan, {false, true, true});
  ASSERT_EQ(chosen.runs.size(), 2u);
  EXPECT_EQ(chosen.runs[0].line, plan.runs[1].line);
  const std::optional<TAppliedPatch> applied = applier.Apply(chosen, progress);
  ASSERT_TRUE(applied);
  EXPECT_EQ(applied->runs, 1u);
  EXPECT_EQ(applied->bytes, 4u);
  const std::string& result = fs.files[kTarget];
  EXPECT_EQ(result.substr(0x400, 2), "\x74\x07");
  EXPECT_EQ(result.substr(0xC10, 4), "wxyz");
  EXPECT_EQ(FileNames(), std::set<std::string>{kTarget});
}

TEST_F(PatchApplyTest, EveryFailureBeforeTheMoveKeepsTheTargetAndLeavesNoCopy) {
  struct TFault {
    std::function<void(TFakeFileSystem&)> inject;
    uint32_t error;
    std::string message;
  } const faults[] = {
      {[](TFakeFileSystem& f) { f.FailNext(Op::Copy, 112); }, 112,
       "Cannot copy file \"" + kTarget + "\" to \"" + kCopy + "\". error 112"},
      {[](TFakeFileSystem& f) { f.FailNext(Op::OpenAppend, 5); }, 5,
       "Cannot write file \"" + kCopy + "\". error 5"},
      {[](TFakeFileSystem& f) { f.FailNext(Op::Read, 23); }, 23,
       "Cannot read file \"" + kCopy + "\". error 23"},
      {[](TFakeFileSystem& f) { f.FailReadingAt(kCopy, 0xC10, 23); }, 23,
       "Cannot read file \"" + kCopy + "\". error 23"},
      {[](TFakeFileSystem& f) { f.FailNext(Op::Write, 112); }, 112,
       "Cannot write file \"" + kCopy + "\". error 112"},
      {[](TFakeFileSystem& f) { f.FailNext(Op::Close, 112); }, 112,
       "Cannot write file \"" + kCopy + "\". error 112"},
      {[](TFakeFileSystem& f) { f.FailNext(Op::Move, 5); }, 5,
       "Cannot replace file \"" + kTarget + "\" with \"" + kCopy + "\". error 5"},
  };
  for (const TFault& fault : faults) {
    fs = TFakeFileSystem{};
    fs.files[kTarget] = original;
    fault.inject(fs);
    ExpectFailure(fault.error, fault.message);
  }
}

// The copy takes the target's read-only attribute, and Windows neither writes a read-only file nor moves a
// file onto one (Wine as root does both, so only here is the order seen).
TEST_F(PatchApplyTest, AReadOnlyTargetIsWrittenThroughACopyClearedOfTheAttributeAndStaysReadOnly) {
  fs.readOnly.insert(kTarget);
  ASSERT_TRUE(applier.Apply(plan, progress));
  EXPECT_EQ(fs.files[kTarget].substr(0x400, 2), "\xEB\x07");
  EXPECT_EQ(fs.readOnly, std::set<std::string>{kTarget});
  EXPECT_EQ(FileNames(), std::set<std::string>{kTarget});
  std::vector<std::string> steps;
  for (const std::string& call : fs.calls) {
    if (!call.starts_with("ReadAt") && !call.starts_with("WriteAt")) steps.push_back(call);
  }
  const std::vector<std::string> order = {"Copy " + kTarget + " -> " + kCopy,
                                          "ClearReadOnly " + kCopy,
                                          "OpenAppend " + kCopy,
                                          "Close " + kCopy,
                                          "SetReadOnly " + kCopy,
                                          "ClearReadOnly " + kTarget,
                                          "Move " + kCopy + " -> " + kTarget,
                                          "OpenRead " + kTarget};
  EXPECT_EQ(steps, order);

  const struct {
    Op operation;
    uint32_t error;
    std::string message;
  } faults[] = {
      {Op::Attributes, 5, "Cannot read the attributes of file \"" + kCopy + "\". error 5"},
      {Op::Move, 32, "Cannot replace file \"" + kTarget + "\" with \"" + kCopy + "\". error 32"},
  };
  for (const auto& fault : faults) {
    fs = TFakeFileSystem{};
    fs.files[kTarget] = original;
    fs.readOnly.insert(kTarget);
    fs.FailNext(fault.operation, fault.error);
    ExpectFailure(fault.error, fault.message);
    EXPECT_EQ(fs.readOnly, std::set<std::string>{kTarget}) << fault.message;
  }
}

TEST_F(PatchApplyTest, ACopyThatCannotBeRemovedIsNamedAfterTheFirstError) {
  fs.FailNext(Op::Write, 112);
  fs.FailNext(Op::Remove, 5);
  try {
    applier.Apply(plan, progress);
    ADD_FAILURE() << "no error";
  } catch (const EFileOperationError& error) {
    EXPECT_EQ(error.ErrorCode(), 112u);
    EXPECT_EQ(
        std::string(error.what()),
        "Cannot write file \"" + kCopy + "\". error 112\r\nCannot delete file \"" + kCopy + "\". error 5");
  }
  EXPECT_EQ(fs.files[kTarget], original);

  fs.files.erase(kCopy);
  fs.holders[kTarget] = {{"x64dbg.exe", 1234}};
  fs.FailNext(Op::Copy, 32);
  ExpectFailure(32, "Cannot copy file \"" + kTarget + "\" to \"" + kCopy +
                        "\". error 32\r\n占用此文件的程序：x64dbg.exe（进程 1234）");
}

TEST_F(PatchApplyTest, TakesTheNextFreeTemporaryName) {
  fs.files[kCopy] = "left by a crashed run";
  ASSERT_TRUE(applier.Apply(plan, progress));
  EXPECT_EQ(fs.calls.front(), "Copy " + kTarget + " -> " + kCopy);
  EXPECT_EQ(fs.calls[1], "Copy " + kTarget + " -> " + kTarget + ".应用中_2.tmp");
  EXPECT_EQ(fs.files[kCopy], "left by a crashed run");
  EXPECT_EQ(FileNames(), (std::set<std::string>{kTarget, kCopy}));
}

TEST_F(PatchApplyTest, ATargetChangedSinceThePlanIsLeftAsItIs) {
  original[0xC11] = 'X';
  fs.files[kTarget] = original;
  ExpectFailure(0, "File \"" + kTarget + "\" changed since the patch was checked (at offset 0x00000C10)");
  original += "longer";
  fs.files[kTarget] = original;
  ExpectFailure(0, "File \"" + kTarget + "\" changed since the patch was checked (at offset 0x00001000)");
}

TEST_F(PatchApplyTest, CancellingBeforeTheMoveChangesNothing) {
  progress.cancelled = true;
  EXPECT_EQ(applier.Apply(plan, progress), std::nullopt);
  EXPECT_EQ(fs.files[kTarget], original);
  EXPECT_EQ(FileNames(), std::set<std::string>{kTarget});
  EXPECT_EQ(fs.calls.back(), "Remove " + kCopy);

  fs.FailNext(Op::Remove, 5);
  try {
    applier.Apply(plan, progress);
    ADD_FAILURE() << "no error";
  } catch (const EFileOperationError& error) {
    EXPECT_EQ(std::string(error.what()), "Cannot delete file \"" + kCopy + "\". error 5");
  }
  EXPECT_EQ(fs.files[kTarget], original);
}

TEST_F(PatchApplyTest, AReadBackThatFailsSaysThePatchWasWritten) {
  fs.FailReadingAt(kTarget, 0x401, 23);
  try {
    applier.Apply(plan, progress);
    ADD_FAILURE() << "no error";
  } catch (const EFileOperationError& error) {
    EXPECT_EQ(error.ErrorCode(), 23u);
    EXPECT_EQ(std::string(error.what()), "The patch was written to \"" + kTarget +
                                             "\", but reading it back failed: Cannot read file \"" + kTarget +
                                             "\". error 23");
  }
  EXPECT_EQ(fs.files[kTarget].substr(0x400, 2), "\xEB\x07");
  EXPECT_EQ(FileNames(), std::set<std::string>{kTarget});
}

TEST_F(PatchApplierTest, ACheckSumOfZeroStaysAndOneThePatchWritesIsRecomputed) {
  fs.files[kTarget] = TPeFixture().Bytes();
  const uint64_t field = TPeFixture::kOptionalAt + 64;
  const std::string before = fs.files[kTarget];
  ASSERT_NE(CheckSumFieldOf(before), 0u) << "the fixture's pattern stands in that place";
  fs.files[kTarget].replace(field, 4, std::string(4, '\0'));
  const std::string zero = fs.files[kTarget];
  TPatchPlan plan = Planned(PatchOf(TPatchFormat::IdaDif, {Patched(0x400, zero.substr(0x400, 1), "\xCC")}));
  EXPECT_FALSE(plan.checkSumToRecompute);
  fs.calls.clear();
  ASSERT_TRUE(applier.Apply(plan, progress));
  EXPECT_EQ(CheckSumFieldOf(fs.files[kTarget]), 0u);
  EXPECT_EQ(std::count_if(fs.calls.begin(), fs.calls.end(),
                          [](const std::string& c) { return c.starts_with("WriteAt"); }),
            1);

  // A DIF file of a patched image carries its CheckSum field too: the recomputed value wins, and reads back.
  fs.files[kTarget] = before;
  plan =
      Planned(PatchOf(TPatchFormat::IdaDif,
                      {Patched(field - 2, before.substr(field - 2, 8), "\x01\x02\x03\x04\x05\x06\x07\x08")}));
  EXPECT_TRUE(plan.checkSumToRecompute);
  ASSERT_TRUE(applier.Apply(plan, progress));
  std::string expected = before;
  expected.replace(field - 2, 8, "\x01\x02\x00\x00\x00\x00\x07\x08", 8);
  TPeCheckSum reference(field);
  reference.Update(reinterpret_cast<const uint8_t*>(expected.data()), expected.size());
  EXPECT_EQ(CheckSumFieldOf(fs.files[kTarget]), reference.Value());
}

TEST_F(PatchApplierTest, NothingToWriteTouchesNothing) {
  fs.files[kTarget] = Counting(8);
  const TPatchPlan plan = Planned(PatchOf(TPatchFormat::IdaDif, {Patched(1, "\x00", "\x11")}));
  fs.calls.clear();
  const std::optional<TAppliedPatch> applied = applier.Apply(plan, progress);
  ASSERT_TRUE(applied);
  EXPECT_EQ(applied->runs, 0u);
  EXPECT_TRUE(fs.calls.empty());
}

// The comparison's exports read back and applied to the backup give the file it was compared with.
TEST_F(PatchApplierTest, AnExportedPatchAppliedToTheBackupGivesTheNewerFile) {
  const std::string backup = "C:\\补丁\\破解备份档\\破解存档_1.dll";
  TPeFixture fixture;
  fixture.checkSum = 0;
  const std::string older = fixture.Bytes();
  std::string newer = older;
  for (const std::size_t at : {0x400u, 0x401u, 0x7FFu, 0x800u, 0xC10u, 0xDFFu})
    newer[at] = static_cast<char>(~newer[at]);
  for (const TPatchFormat format : {TPatchFormat::X64dbg, TPatchFormat::IdaDif}) {
    fs = TFakeFileSystem{};
    fs.files[backup] = older;
    fs.files[kTarget] = newer;
    const std::string out = format == TPatchFormat::X64dbg ? kPatchPath : "C:\\补丁\\chrome.dif";
    TFileComparer comparer(fs, StdThreadWaits());
    ASSERT_EQ(format == TPatchFormat::X64dbg ? comparer.ExportX64dbgPatch(backup, kTarget, out, progress)
                                             : comparer.ExportIdaDif(backup, kTarget, out, progress),
              0u);
    const TPatchFile patch = ReadPatchFile(fs, out, TCodePage::Cp936());
    const TPatchModule* module = patch.ModuleNamed("CHROME.DLL", TCodePage::Cp936());
    ASSERT_NE(module, nullptr);
    fs.files[kTarget] = older;
    std::optional<TPatchPlan> plan = applier.Plan(patch, *module, kTarget, progress);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->runs.size(), 4u);
    EXPECT_EQ(plan->CountOf(TRunStatus::Applicable), 4u);
    ASSERT_TRUE(applier.Apply(*plan, progress));
    EXPECT_TRUE(fs.files[kTarget] == newer);
  }
}

}  // namespace
