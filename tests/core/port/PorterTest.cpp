#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/ByteSource.h"
#include "core/CodePage.h"
#include "core/Sha256.h"
#include "core/compare/FileComparison.h"
#include "core/patch/PatchApplier.h"
#include "core/pe/RelocationTable.h"
#include "core/port/Porter.h"
#include "core/port/SiteLayout.h"
#include "FakeFileSystem.h"
#include "PeFixture.h"
#include "Utf8CodePage.h"

namespace {

const std::string kOriginal = "C:\\DU6\\6.2.0.128\\chrome.dll.bak";
const std::string kModified = "C:\\DU6\\6.2.0.128\\chrome.dll";
const std::string kNewVersion = "C:\\DU6\\6.2.0.129\\chrome.dll";

constexpr uint32_t kTextAt = 0x400;  // .text's file data, at RVA 0x1000
constexpr uint32_t kTextSize = 0x800;

// Code where every instruction is unique: mov eax, imm32 with a different immediate each time.
std::string FillerCode(std::size_t bytes, uint32_t salt) {
  std::string code;
  for (uint32_t i = 0; code.size() < bytes; ++i) {
    const uint32_t value = (i * 0x9E3779B1u) ^ salt;
    code += '\xB8';
    for (int b = 0; b < 4; ++b) code += static_cast<char>((value >> (8 * b)) & 0x7F);
  }
  code.resize(bytes);
  return code;
}

std::string Bytes(std::initializer_list<int> bytes) {
  std::string text;
  for (const int b : bytes) text += static_cast<char>(b);
  return text;
}

void PutRel32(std::string& code, std::size_t callAt, std::size_t target) {
  const auto distance =
      static_cast<uint32_t>(static_cast<int64_t>(target) - static_cast<int64_t>(callAt + 5));
  for (int b = 0; b < 4; ++b)
    code[callAt + 1 + static_cast<std::size_t>(b)] = static_cast<char>(distance >> (8 * b));
}

std::string Image(const TPeFixture& fixture, const std::string& text) {
  std::string bytes = fixture.Bytes();
  bytes.replace(kTextAt, kTextSize, text);
  return bytes;
}

TPeFixture FixtureFor(bool pe32Plus) {
  TPeFixture fixture = pe32Plus ? TPeFixture::Pe32Plus() : TPeFixture();
  fixture.sections[0].characteristics = kCodeSection;
  fixture.sections[1].characteristics = kDataSection;
  fixture.directories.resize(16);  // all empty: no relocation table
  return fixture;
}

// Instruction starts in the filler fall on multiples of 5 from .text's start.
constexpr std::size_t At(std::size_t instruction) { return 5 * instruction; }

// The original's .text and the places of its sites, the modified file's changes, and a new version
// in which code was inserted in front of most of them.
struct TScenario {
  std::string original = FillerCode(kTextSize, 0x11111111);
  std::string modified;
  std::string newVersion;

  static constexpr std::size_t kSamePlace = At(10);  // before the insertion: je → jmp
  static constexpr std::size_t kInserted = At(30);   // 0x40 bytes of new code go in here
  static constexpr std::size_t kMoved = At(40);      // je → jmp
  static constexpr std::size_t kCall = At(60);       // call F → call G; G moves further in the new version
  static constexpr std::size_t kNotFound = At(80);   // its code is rewritten in the new version
  static constexpr std::size_t kSeveral = At(100);   // its code is there twice in the new version
  static constexpr std::size_t kApplied = At(120);   // the new version carries the change
  static constexpr std::size_t kNops = At(140);      // in a long run of nops
  static constexpr std::size_t kLostCall = At(200);  // call F → call H; H is rewritten in the new version
  static constexpr std::size_t kF = At(250);
  static constexpr std::size_t kGrowsAt = At(270);  // 0x20 more bytes of new code before G
  static constexpr std::size_t kG = At(300);
  static constexpr std::size_t kH = At(340);

  TScenario() {
    for (const std::size_t at : {kSamePlace, kMoved, kNotFound, kSeveral, kApplied})
      original.replace(at, 5, Bytes({0x74, 0x03, 0x90, 0x90, 0x90}));
    original.replace(kNops, 200, std::string(200, '\x90'));
    for (const std::size_t at : {kCall, kLostCall}) {
      original[at] = '\xE8';
      PutRel32(original, at, kF);
    }
    modified = original;
    for (const std::size_t at : {kSamePlace, kMoved, kNotFound, kSeveral, kApplied}) modified[at] = '\xEB';
    modified[kNops + 100] = '\xCC';
    PutRel32(modified, kCall, kG);
    PutRel32(modified, kLostCall, kH);

    std::string text = original;
    text[kApplied] = '\xEB';
    text.replace(kNotFound - 10, 30, FillerCode(30, 0x22222222));
    text.replace(kH, 20, FillerCode(20, 0x33333333));
    text.insert(kGrowsAt, FillerCode(0x20, 0x44444444));
    text.insert(kInserted, FillerCode(0x40, 0x55555555));
    // A copy of the site's surroundings, near the end where nothing else is looked for.
    text.replace(At(380) + 0x60, 40, original.substr(kSeveral - 20, 40));
    text.resize(kTextSize);
    newVersion = text;
  }

  // Where a byte of the original's .text lies in the new version's.
  static std::size_t Moved(std::size_t at) {
    return at + (at >= kInserted ? 0x40 : 0) + (at >= kGrowsAt ? 0x20 : 0);
  }
};

class PorterTest : public ::testing::TestWithParam<bool> {
 protected:
  void Write(const TScenario& scenario, uint64_t newImageBase) {
    TPeFixture fixture = FixtureFor(GetParam());
    files_.files[kOriginal] = Image(fixture, scenario.original);
    files_.files[kModified] = Image(fixture, scenario.modified);
    fixture.imageBase = newImageBase;
    files_.files[kNewVersion] = Image(fixture, scenario.newVersion);
  }

  TPortReport Port(std::size_t blockBytes = kComparisonBlockBytes,
                   TPortMethod method = TPortMethod::SingledOut) {
    TPorter porter(files_, StdThreadWaits(), TCodePage::Cp936(), blockBytes, method);
    TComparisonProgress progress;
    std::optional<TPortReport> report = porter.Port(kOriginal, kModified, kNewVersion, progress);
    EXPECT_TRUE(report.has_value());
    return report ? std::move(*report) : TPortReport{};
  }

  static const TPortedSite& SiteAt(const TPortReport& report, std::size_t textOffset) {
    for (const TPortedSite& site : report.sites) {
      if (site.originalOffset >= kTextAt + textOffset && site.originalOffset < kTextAt + textOffset + 5)
        return site;
    }
    ADD_FAILURE() << "no site at .text+" << textOffset;
    return report.sites.front();
  }

  TFakeFileSystem files_;
};

TEST_P(PorterTest, EachSiteGetsItsStatusAndItsPlaceInTheNewVersion) {
  const TScenario scenario;
  Write(scenario, GetParam() ? 0x0000000190000000ull : 0x20000000);
  const TPortReport report = Port();
  using S = TScenario;
  ASSERT_EQ(report.sites.size(), 8u);

  EXPECT_EQ(SiteAt(report, S::kSamePlace).status, TSiteStatus::SamePlace);
  const TPortedSite& moved = SiteAt(report, S::kMoved);
  EXPECT_EQ(moved.status, TSiteStatus::Moved);
  EXPECT_EQ(moved.candidates, std::vector<uint64_t>{kTextAt + S::Moved(S::kMoved)});
  EXPECT_EQ(moved.written, std::vector<uint8_t>({0xEB}));
  EXPECT_EQ(moved.line,
            "  文件偏移 0x000004C8 → 0x00000508  .text  RVA 0x000010C8 → 0x00001108:  74 → EB  已移动 +0x40");
  ASSERT_TRUE(moved.codeLine.has_value());
  EXPECT_EQ(*moved.codeLine, GetParam() ? "      je 0x000000019000110D → jmp 0x000000019000110D"
                                        : "      je 0x2000110D → jmp 0x2000110D");

  const TPortedSite& call = SiteAt(report, S::kCall);
  EXPECT_EQ(call.status, TSiteStatus::Moved);
  EXPECT_TRUE(call.retargeted);
  // G moved 0x20 further than the call: the distance grows by as much.
  std::string expected = scenario.modified;
  PutRel32(expected, S::kCall, S::kG + 0x20);
  EXPECT_EQ(std::string(call.written.begin(), call.written.end()), expected.substr(S::kCall + 1, 4));
  EXPECT_NE(call.line.find("已移动 +0x40（跳转目标已重新计算）"), std::string::npos) << call.line;

  EXPECT_EQ(SiteAt(report, S::kNotFound).status, TSiteStatus::NotFound);
  const TPortedSite& several = SiteAt(report, S::kSeveral);
  EXPECT_EQ(several.status, TSiteStatus::SeveralMatches);
  EXPECT_EQ(several.matchCount, 2u);
  // The nearest sites found once moved by 0x40: the candidate there comes first.
  ASSERT_EQ(several.candidates.size(), 2u);
  EXPECT_EQ(several.candidates.front(), kTextAt + S::Moved(S::kSeveral));
  EXPECT_NE(several.line.find("多处匹配（2 处）"), std::string::npos);
  EXPECT_EQ(several.candidateLines.size(), 2u);

  EXPECT_EQ(SiteAt(report, S::kApplied).status, TSiteStatus::AlreadyApplied);
  EXPECT_EQ(SiteAt(report, S::kNops + 100).status, TSiteStatus::NotUnique);
  EXPECT_EQ(SiteAt(report, S::kLostCall).status, TSiteStatus::TargetNotFound);
  EXPECT_EQ(report.ApplicableCount(), 3u);
  EXPECT_EQ(report.LeftOutCount(), 4u);
  EXPECT_EQ(LeftOutTextOf(report), "未找到 1 处，多处匹配 1 处，特征不唯一 1 处，跳转目标未找到 1 处");
}

TEST_P(PorterTest, TinyBlocksFindTheSamePlaces) {
  const TScenario scenario;
  Write(scenario, 0x20000000);
  const TPortReport whole = Port();
  const TPortReport tiny = Port(64);
  ASSERT_EQ(whole.sites.size(), tiny.sites.size());
  for (std::size_t i = 0; i < whole.sites.size(); ++i) {
    EXPECT_EQ(whole.sites[i].status, tiny.sites[i].status) << whole.sites[i].line;
    EXPECT_EQ(whole.sites[i].candidates, tiny.sites[i].candidates) << whole.sites[i].line;
  }
}

// The pattern is whole instructions, grown before and after in turn until it is unique, then one step
// more; the je's distance is a wildcard. The first method looks for it at 8 exact bytes; taking only the
// site's own place looks for it at twice as many, so that each half of it is searched alone for the places
// one byte away.
TEST_P(PorterTest, PatternGrowsByWholeInstructionsUntilUniqueThenOneStepMore) {
  const TScenario scenario;
  Write(scenario, 0x10000000);
  struct TGrowth {
    TPortMethod method;
    std::size_t before, size, wildcard;
  };
  for (const TGrowth& growth :
       {TGrowth{TPortMethod::AsFirstBuilt, 10, 14, 11}, TGrowth{TPortMethod::SingledOut, 15, 20, 16}}) {
    const TPortReport report = Port(kComparisonBlockBytes, growth.method);
    const TPortedSite& site = SiteAt(report, TScenario::kMoved);
    TPattern expected;
    const std::string bytes = scenario.original.substr(TScenario::kMoved - growth.before, growth.size);
    expected.bytes.assign(bytes.begin(), bytes.end());
    expected.exact.assign(bytes.size(), 1);
    expected.exact[growth.wildcard] = 0;
    EXPECT_EQ(FindPatternTextOf(site.pattern), FindPatternTextOf(expected));
    EXPECT_EQ(site.patternOffset, kTextAt + TScenario::kMoved - growth.before);
  }
}

TEST_P(PorterTest, ApplyingThePlanWritesOnlyTheChangedBytesOfTheSitesFoundOnce) {
  const TScenario scenario;
  Write(scenario, 0x20000000);
  const TPortReport report = Port();
  const std::string before = files_.files[kNewVersion];
  TPatchApplier applier(files_, StdThreadWaits(), TCodePage::Cp936());
  TComparisonProgress progress;
  ASSERT_TRUE(applier.Apply(PatchPlanOf(report), progress).has_value());
  const std::string& after = files_.files[kNewVersion];
  std::vector<std::size_t> changed;
  for (std::size_t i = kTextAt; i < kTextAt + kTextSize; ++i) {
    if (before[i] != after[i]) changed.push_back(i - kTextAt);
  }
  const std::size_t call = TScenario::Moved(TScenario::kCall);
  std::vector<std::size_t> expected = {TScenario::kSamePlace, TScenario::Moved(TScenario::kMoved)};
  for (std::size_t b = 1; b < 5; ++b) {
    if (before[kTextAt + call + b] != after[kTextAt + call + b]) expected.push_back(call + b);
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(changed, expected);
}

TEST_P(PorterTest, ExportNamesTheNewVersionAndItsRvas) {
  const TScenario scenario;
  Write(scenario, 0x20000000);
  const TPortReport report = Port();
  const uint64_t bytes = ExportPortedX64dbgPatch(files_, report, "C:\\out.1337", TCodePage::Cp936());
  const std::string& text = files_.files["C:\\out.1337"];
  EXPECT_EQ(text.substr(0, 12), ">chrome.dll\r");
  const std::string digits = GetParam() ? "00000000" : "";
  EXPECT_NE(text.find(digits + "00001108:74->EB\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find(digits + "00001032:74->EB\r\n"), std::string::npos) << text;
  EXPECT_EQ(bytes, static_cast<uint64_t>(std::count(text.begin(), text.end(), '\n') - 1));
}

TEST_P(PorterTest, ExportNamesAChineseNewVersionInUtf8AsX64dbgDoes) {
  const TScenario scenario;
  Write(scenario, 0x20000000);
  TPortReport report = Port();
  report.newVersion.path = "C:\\新版\\测试.dll";
  files_.files[report.newVersion.path] = files_.files[kNewVersion];
  ExportPortedX64dbgPatch(files_, report, "C:\\out.1337", Cp936WithUtf8());
  EXPECT_TRUE(files_.files["C:\\out.1337"].starts_with(reinterpret_cast<const char*>(u8">测试.dll\r\n")));
}

INSTANTIATE_TEST_SUITE_P(Pe32AndPe32Plus, PorterTest, ::testing::Bool(),
                         [](const auto& test) { return test.param ? "Pe32Plus" : "Pe32"; });

std::optional<TPortReport> PortOf(const std::string& original, const std::string& modified,
                                  const std::string& newVersion) {
  TFakeFileSystem files;
  files.files = {{kOriginal, original}, {kModified, modified}, {kNewVersion, newVersion}};
  TComparisonProgress progress;
  return TPorter(files, StdThreadWaits(), TCodePage::Cp936())
      .Port(kOriginal, kModified, kNewVersion, progress);
}

// Data moves when strings are added before it, and an address written into code is computed for the new
// version's base and the target's new place; neither image has a relocation table, so the address in the
// original's code is a wildcard by its value. The CheckSum is the apply's to compute.
TEST(PorterDataTest, DataSitesMoveAndAbsoluteAddressesAreReAimed) {
  constexpr uint32_t kDataAt = 0xC00;  // .data's file data, at RVA 0x2000
  TPeFixture fixture = FixtureFor(false);
  std::string text = FillerCode(kTextSize, 0x66666666);
  std::string data = FillerCode(0x200, 0x77777777);
  constexpr std::size_t kPush = At(20);
  text.replace(kPush, 5, Bytes({0x68, 0x40, 0x20, 0x00, 0x10}));  // push 0x10002040
  std::string original = Image(fixture, text);
  original.replace(kDataAt, 0x200, data);
  std::string modified = original;
  modified[kDataAt + 0x80] = '\x55';
  modified[kTextAt + kPush + 1] = '\x00';
  modified[kTextAt + kPush + 2] = '\x21';          // push 0x10002100
  modified[TPeFixture::kOptionalAt + 64] ^= 0x5A;  // its CheckSum, as an apply recomputes it
  fixture.imageBase = 0x20000000;
  std::string newVersion = Image(fixture, text);
  data.insert(0, FillerCode(0x20, 0x12345678));
  newVersion.replace(kDataAt, 0x200, data.substr(0, 0x200));

  const std::optional<TPortReport> report = PortOf(original, modified, newVersion);
  ASSERT_TRUE(report.has_value());
  ASSERT_EQ(report->sites.size(), 2u);
  EXPECT_EQ(report->remarks,
            std::vector<std::string>{"修改版的 PE 校验和不同，不移植：应用时按新版本重新计算。"});
  const TPortedSite& push = report->sites[0];
  EXPECT_EQ(push.status, TSiteStatus::SamePlace);
  EXPECT_TRUE(push.retargeted);
  EXPECT_EQ(push.written, std::vector<uint8_t>({0x20, 0x21, 0x00, 0x20}));  // 0x20002120, the whole slot
  const TPortedSite& constant = report->sites[1];
  EXPECT_EQ(constant.status, TSiteStatus::Moved);
  EXPECT_EQ(constant.candidates, std::vector<uint64_t>{kDataAt + 0x80 + 0x20});
  EXPECT_EQ(constant.line.find("  文件偏移 0x00000C80 → 0x00000CA0  .data  RVA 0x00002080 → 0x000020A0:"), 0u)
      << constant.line;
}

// A call whose distance changes only in its second byte is still re-aimed as a whole: the site starts at
// the distance's first byte, which the new version needs another value for.
TEST(PorterDataTest, ADistanceChangedInPartIsWrittenWhole) {
  TPeFixture fixture = FixtureFor(false);
  std::string text = FillerCode(kTextSize, 0x0BADF00D);
  constexpr std::size_t kCall = At(20);
  text[kCall] = '\xE8';
  PutRel32(text, kCall, At(30));  // 0x2D
  const std::string original = Image(fixture, text);
  std::string attempt = text;
  PutRel32(attempt, kCall, At(286));  // 0x52D: the same first byte
  const std::string modified = Image(fixture, attempt);
  std::string newText = text;
  newText.insert(At(200), FillerCode(0x20, 0x5EED5EED));
  newText.resize(kTextSize);
  const std::optional<TPortReport> report = PortOf(original, modified, Image(fixture, newText));
  ASSERT_TRUE(report.has_value());
  ASSERT_EQ(report->sites.size(), 1u);
  const TPortedSite& call = report->sites.front();
  EXPECT_EQ(call.originalOffset, kTextAt + kCall + 1);
  EXPECT_EQ(call.status, TSiteStatus::SamePlace);
  EXPECT_TRUE(call.retargeted);
  EXPECT_EQ(call.written, std::vector<uint8_t>({0x4D, 0x05, 0x00, 0x00}));
}

// Code whose walk fails inside the site (D6 is no instruction in 64-bit mode) is taken as bytes, with only
// the relocation table's wildcards: not the call's distance that the walk had marked before it failed.
TEST(PorterDataTest, CodeThatDoesNotDecodeIsTakenAsBytesWithoutOperandWildcards) {
  TPeFixture fixture = FixtureFor(true);
  std::string text = FillerCode(kTextSize, 0x600DF00D);
  constexpr std::size_t kSite = At(40);
  text.replace(kSite, 10, Bytes({0xE8, 0x10, 0x00, 0x00, 0x00, 0xD6, 0x90, 0x90, 0x90, 0x90}));
  std::string attempt = text;
  attempt[kSite] = '\x90';
  attempt[kSite + 5] = '\x90';
  const std::string original = Image(fixture, text);
  const std::optional<TPortReport> report = PortOf(original, Image(fixture, attempt), original);
  ASSERT_TRUE(report.has_value());
  ASSERT_EQ(report->sites.size(), 1u);
  EXPECT_EQ(report->sites.front().status, TSiteStatus::SamePlace);
  EXPECT_EQ(FindPatternTextOf(report->sites.front().pattern).find("??"), std::string::npos)
      << FindPatternTextOf(report->sites.front().pattern);
}

// In PE32+ code a RIP-relative operand that the attempt aims at other data is re-aimed at that data's new
// place: the distance from the instruction's end.
TEST(PorterDataTest, RipRelativeOperandsAreReAimed) {
  constexpr uint32_t kDataAt = 0xC00;
  TPeFixture fixture = FixtureFor(true);
  std::string text = FillerCode(kTextSize, 0x13572468);
  constexpr std::size_t kLoad = At(20);
  // mov rax, [rip+0x0FF9]: RVA 0x1064 + 7 + 0xFD5 = 0x2040, then nops up to the next instruction.
  text.replace(kLoad, 10, Bytes({0x48, 0x8B, 0x05, 0xD5, 0x0F, 0x00, 0x00, 0x90, 0x90, 0x90}));
  std::string data = FillerCode(0x200, 0x24681357);
  std::string original = Image(fixture, text);
  original.replace(kDataAt, 0x200, data);
  std::string modified = original;
  modified[kTextAt + kLoad + 3] = '\x95';  // 0x2100
  modified[kTextAt + kLoad + 4] = '\x10';
  std::string newVersion = Image(fixture, text);
  data.insert(0, FillerCode(0x20, 0x11223344));
  newVersion.replace(kDataAt, 0x200, data.substr(0, 0x200));

  const std::optional<TPortReport> report = PortOf(original, modified, newVersion);
  ASSERT_TRUE(report.has_value());
  ASSERT_EQ(report->sites.size(), 1u);
  const TPortedSite& load = report->sites.front();
  EXPECT_EQ(load.status, TSiteStatus::SamePlace);
  EXPECT_TRUE(load.retargeted);
  EXPECT_EQ(load.written, std::vector<uint8_t>({0xB5, 0x10, 0x00, 0x00}));  // 0x2120 - 0x106B
  ASSERT_TRUE(load.codeLine.has_value());
  EXPECT_EQ(*load.codeLine,
            "      mov rax, qword ptr ds:[0x0000000180002040] → mov rax, qword ptr ds:[0x0000000180002120]");
}

// A file that cannot be read stops the port with the system's cause, whichever of the three it is.
TEST(PorterFileErrorTest, UnreadableFilesAreRaisedWithTheirNames) {
  for (const std::string& failing : {kOriginal, kNewVersion}) {
    TFakeFileSystem files;
    files.files = {{kOriginal, FillerCode(4096, 1)},
                   {kModified, FillerCode(4096, 2)},
                   {kNewVersion, FillerCode(4096, 3)}};
    files.FailReadingAt(failing, 0, SystemError::kAccessDenied);
    TComparisonProgress progress;
    try {
      TPorter(files, StdThreadWaits(), TCodePage::Cp936()).Port(kOriginal, kModified, kNewVersion, progress);
      ADD_FAILURE() << failing << " read";
    } catch (const EFileOperationError& error) {
      EXPECT_NE(std::string(error.what()).find(failing), std::string::npos) << error.what();
      EXPECT_EQ(error.ErrorCode(), SystemError::kAccessDenied);
    }
  }
}

// A read that fails far into a file, many blocks past its head, stops the port with that file's name,
// whichever of the port's threads read it.
TEST(PorterFileErrorTest, AFailureFarIntoAFileIsRaisedWithItsName) {
  for (const std::string& failing : {kOriginal, kModified, kNewVersion}) {
    TFakeFileSystem files;
    files.files = {{kOriginal, FillerCode(256 * 1024, 1)},
                   {kModified, FillerCode(256 * 1024, 1)},
                   {kNewVersion, FillerCode(256 * 1024, 3)}};
    files.files[kModified][200 * 1024] ^= 0x5A;
    files.FailReadingAt(failing, 150 * 1024, SystemError::kLockViolation);
    TComparisonProgress progress;
    try {
      TPorter(files, StdThreadWaits(), TCodePage::Cp936(), 4096)
          .Port(kOriginal, kModified, kNewVersion, progress);
      ADD_FAILURE() << failing << " read";
    } catch (const EFileOperationError& error) {
      EXPECT_NE(std::string(error.what()).find(failing), std::string::npos) << error.what();
      EXPECT_EQ(error.ErrorCode(), SystemError::kLockViolation);
    }
  }
}

// A file that is no PE image is searched whole, its pattern the plain bytes around the site; bytes past the
// original's end have no place to be carried to.
TEST(PorterPlainFileTest, PlainFilesAreSearchedWhole) {
  std::string original = FillerCode(4096, 0x31415926);
  std::string modified = original;
  modified[1000] = '\x01';
  modified[1001] = '\x02';
  modified += "appended";
  std::string newVersion = original;
  newVersion.insert(500, FillerCode(100, 0x27182818));
  const std::optional<TPortReport> report = PortOf(original, modified, newVersion);
  ASSERT_TRUE(report.has_value());
  ASSERT_EQ(report->sites.size(), 1u);
  EXPECT_EQ(report->remarks, std::vector<std::string>{"修改版与原版大小不同，超出较短文件的字节不移植。"});
  const TPortedSite& site = report->sites.front();
  EXPECT_EQ(site.status, TSiteStatus::Moved);
  EXPECT_EQ(site.line.substr(0, site.line.find(":  ")), "  文件偏移 0x000003E8 → 0x0000044C");
  EXPECT_NE(site.line.find("已移动 +0x64"), std::string::npos);
  EXPECT_FALSE(site.codeLine.has_value());
  EXPECT_EQ(PatchPlanOf(*report).runs.size(), 1u);
}

// The sites come without the hashes, which a second step reads, so that a window can show the sites first;
// a file grown since the port is an error, and a cancelled hashing leaves the report without them.
TEST(PorterHashTest, TheHashesComeAfterTheSitesAndOnlyOfTheFilesAsPorted) {
  TFakeFileSystem files;
  files.files = {{kOriginal, FillerCode(4096, 7)}, {kNewVersion, FillerCode(4096, 7)}};
  files.files[kModified] = files.files[kOriginal];
  files.files[kModified][1000] = '\x90';
  TPorter porter(files, StdThreadWaits(), TCodePage::Cp936());
  TComparisonProgress progress;
  std::optional<TPortReport> report = porter.Port(kOriginal, kModified, kNewVersion, progress);
  ASSERT_TRUE(report.has_value());
  EXPECT_NE(PortTextOf(*report).find("4096 字节，SHA-256 计算中…"), std::string::npos);
  TPortReport hashed = *report;
  ASSERT_TRUE(porter.HashFiles(hashed, progress));
  EXPECT_EQ(progress.bytesDone.load(), 3u * 4096);
  EXPECT_EQ(hashed.original.sha256, Sha256Of(files.files[kOriginal]));
  EXPECT_EQ(hashed.modified.sha256, Sha256Of(files.files[kModified]));
  EXPECT_EQ(hashed.newVersion.sha256, Sha256Of(files.files[kNewVersion]));
  EXPECT_EQ(PortTextOf(hashed).find("计算中"), std::string::npos);

  files.files[kNewVersion] += "grown";
  EXPECT_THROW(porter.HashFiles(*report, progress), EFileOperationError);
  EXPECT_FALSE(report->original.sha256);
  EXPECT_EQ(files.openFiles, 0);
  progress.cancelled = true;
  EXPECT_FALSE(porter.HashFiles(*report, progress));
  EXPECT_FALSE(report->original.sha256);
}

struct TRefusal {
  const char* name;
  int what;  // 0 identical, 1 other machine, 2 the new version no image
  const char* message;
};

class PorterRefusalTest : public ::testing::TestWithParam<TRefusal> {};

TEST_P(PorterRefusalTest, RefusesWithAMessageAndReadsNoFurther) {
  TFakeFileSystem files;
  TPeFixture fixture = FixtureFor(false);
  const std::string text = FillerCode(kTextSize, 1);
  files.files[kOriginal] = Image(fixture, text);
  files.files[kModified] = files.files[kOriginal];
  if (GetParam().what != 0) files.files[kModified][kTextAt + 10] = '\x90';
  if (GetParam().what == 1) fixture = FixtureFor(true);
  files.files[kNewVersion] = GetParam().what == 2 ? std::string(0x1000, 'x') : Image(fixture, text);
  TPorter porter(files, StdThreadWaits(), TCodePage::Cp936());
  TComparisonProgress progress;
  try {
    porter.Port(kOriginal, kModified, kNewVersion, progress);
    FAIL() << "not refused";
  } catch (const EPortRefused& refusal) {
    EXPECT_NE(std::string(refusal.what()).find(GetParam().message), std::string::npos) << refusal.what();
  }
}

INSTANTIATE_TEST_SUITE_P(BadInputs, PorterRefusalTest,
                         ::testing::Values(TRefusal{"Identical", 0, "没有改动可以移植"},
                                           TRefusal{"OtherMachine", 1, "机器类型不同（i386 与 AMD64）"},
                                           TRefusal{"NewVersionNoImage", 2,
                                                    "新版本 chrome.dll 不能按 PE 文件读取"}),
                         [](const auto& test) { return test.param.name; });

// The operands that change when code moves or is rebuilt are wildcards, and nothing else is.
struct TOperandCase {
  const char* name;
  bool pe32Plus;
  bool relocated;  // a relocation table names the instruction's last four bytes
  std::string instruction;
  const char* mask;  // x exact, ? wildcard
};

class OperandWildcardTest : public ::testing::TestWithParam<TOperandCase> {};

TEST_P(OperandWildcardTest, MarksTheOperandsThatMove) {
  const TOperandCase& test = GetParam();
  TPeFixture fixture = FixtureFor(test.pe32Plus);
  std::string text = FillerCode(kTextSize, 7);
  constexpr std::size_t at = At(50);
  text.replace(at, test.instruction.size(), test.instruction);
  std::string bytes = Image(fixture, text);
  TMemoryByteSource file(bytes);
  std::string whyNot;
  const std::optional<TPeLocator> image = TPeLocator::Read(bytes, bytes.size(), whyNot);
  ASSERT_TRUE(image.has_value()) << whyNot;
  TRelocationTable relocations;
  if (test.relocated) {
    const uint32_t slot = 0x1000 + static_cast<uint32_t>(at + test.instruction.size() - 4);
    std::string table(10, '\0');
    TPeFixture::Put(table, 0, slot & ~0xFFFu, 4);
    TPeFixture::Put(table, 4, 10, 4);
    TPeFixture::Put(table, 8, (test.pe32Plus ? 0xA000 : 0x3000) | (slot & 0xFFF), 2);
    relocations = TRelocationTable::Read(table);
  }
  TLayoutMaker maker(file, bytes.size(), &*image, relocations);
  const uint64_t begin = kTextAt + at;
  const TSiteLayout layout = maker.LayoutOf(begin, begin + 1, maker.KindOf(begin));
  ASSERT_TRUE(layout.decoded);
  ASSERT_EQ(layout.coreEnd - layout.coreBegin, test.instruction.size());
  std::string mask;
  for (uint64_t b = layout.coreBegin; b < layout.coreEnd; ++b)
    mask += layout.exact[static_cast<std::size_t>(b - layout.windowStart)] ? 'x' : '?';
  EXPECT_EQ(mask, test.mask);
}

INSTANTIATE_TEST_SUITE_P(
    Operands, OperandWildcardTest,
    ::testing::Values(
        TOperandCase{"CallRel32", false, false, Bytes({0xE8, 0x10, 0x20, 0x30, 0x00}), "x????"},
        TOperandCase{"JccRel8", false, false, Bytes({0x74, 0x05}), "x?"},
        TOperandCase{"JccRel32", true, false, Bytes({0x0F, 0x84, 0x10, 0x20, 0x00, 0x00}), "xx????"},
        TOperandCase{"StackDisplacement", false, false, Bytes({0x8B, 0x45, 0x08}), "xxx"},
        TOperandCase{"StructureDisplacement", false, false, Bytes({0x8B, 0x81, 0x00, 0x01, 0x00, 0x00}),
                     "xxxxxx"},
        TOperandCase{"AbsoluteInImage", false, false, Bytes({0xA1, 0x00, 0x20, 0x00, 0x10}), "x????"},
        TOperandCase{"ImmediateInImage", false, false, Bytes({0x68, 0x10, 0x10, 0x00, 0x10}), "x????"},
        TOperandCase{"ImmediateOutsideImage", false, false, Bytes({0x68, 0x10, 0x10, 0x00, 0x20}), "xxxxx"},
        TOperandCase{"RelocatedImmediate", false, true, Bytes({0x68, 0x10, 0x10, 0x00, 0x10}), "x????"},
        TOperandCase{"RelocatedSlot", false, true, Bytes({0xC7, 0x00, 0x10, 0x10, 0x00, 0x20}), "xx????"},
        TOperandCase{"RipRelative", true, false, Bytes({0x48, 0x8B, 0x05, 0x10, 0x20, 0x00, 0x00}),
                     "xxx????"},
        TOperandCase{"Imm64InImage", true, false,
                     Bytes({0x48, 0xB8, 0x00, 0x20, 0x00, 0x80, 0x01, 0x00, 0x00, 0x00}), "xx????????"},
        TOperandCase{"Imm32InPe32Plus", true, false, Bytes({0xB9, 0x00, 0x20, 0x00, 0x80}), "xxxxx"}),
    [](const auto& test) { return test.param.name; });

}  // namespace
