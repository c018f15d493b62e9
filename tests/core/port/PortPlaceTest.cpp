// A place is taken only when it is the site's own, and places that the wildcards make equal are told
// apart: on generated PE32 and PE32+ code, where the right place of every site is known.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/CodePage.h"
#include "core/compare/FileComparison.h"
#include "core/patch/PatchApplier.h"
#include "core/port/PortChoice.h"
#include "core/port/PortLines.h"
#include "core/port/Porter.h"
#include "FakeFileSystem.h"
#include "PeFixture.h"

namespace {

const std::string kOriginal = "C:\\v1\\core.dll.bak";
const std::string kModified = "C:\\v1\\core.dll";
const std::string kNewVersion = "C:\\v2\\core.dll";

constexpr uint32_t kTextAt = 0x400;
constexpr uint32_t kTextSize = 0x4000;
constexpr char kPad = '\xCC';

// An image whose .text (file 0x400, RVA 0x1000) holds `text`, its rest int3; no relocation table.
std::string ImageOf(bool pe32Plus, std::string text, uint64_t imageBase) {
  TPeFixture fixture = pe32Plus ? TPeFixture::Pe32Plus() : TPeFixture();
  fixture.imageBase = imageBase;
  fixture.sections = {{".text", 0x1000, kTextSize, kTextAt, kTextSize, kCodeSection},
                      {".data", 0x1000 + kTextSize, 0x200, kTextAt + kTextSize, 0x200, kDataSection}};
  fixture.fileSize = kTextAt + kTextSize + 0x200;
  fixture.directories.resize(16);
  std::string bytes = fixture.Bytes();
  text.resize(kTextSize, kPad);
  bytes.replace(kTextAt, kTextSize, text);
  return bytes;
}

// Code written as instructions that decode alike in both modes; a call is aimed once every function has
// its place.
struct TCode {
  std::string bytes;
  struct TCall {
    std::size_t at;  // of the E8
    std::size_t target;
  };
  std::vector<TCall> calls;
  std::vector<std::size_t> lines;  // where a line number's imm32 starts: the next build changes each

  TCode& Raw(std::initializer_list<int> code) {
    for (const int b : code) bytes += static_cast<char>(b);
    return *this;
  }
  TCode& Imm32(int opcode, uint32_t value) {
    bytes += static_cast<char>(opcode);
    for (int b = 0; b < 4; ++b) bytes += static_cast<char>(value >> (8 * b));
    return *this;
  }
  TCode& Line(uint32_t value) {
    lines.push_back(bytes.size() + 1);
    return Imm32(0xB9, value);  // mov ecx, <line>
  }
  TCode& Call(std::size_t target) {
    calls.push_back({bytes.size(), target});
    return Imm32(0xE8, 0);
  }
  TCode& Pad(std::size_t count) {
    bytes.append(count, kPad);
    return *this;
  }
};

// Functions laid out one after the other, each aligned to 16 bytes after at least `gap` bytes of int3;
// a call names a function by its index.
struct TLayout {
  std::vector<TCode> functions;
  std::size_t gap = 8;

  struct TPlaced {
    std::string text;
    std::vector<std::size_t> starts;
  };
  TPlaced Place() const {
    TPlaced placed;
    for (const TCode& function : functions) {
      placed.text.append(gap, kPad);
      while (placed.text.size() % 16 != 0) placed.text += kPad;
      placed.starts.push_back(placed.text.size());
      placed.text += function.bytes;
    }
    for (std::size_t f = 0; f < functions.size(); ++f) {
      for (const TCode::TCall& call : functions[f].calls) {
        const std::size_t at = placed.starts[f] + call.at;
        const auto distance = static_cast<uint32_t>(static_cast<int64_t>(placed.starts[call.target]) -
                                                    static_cast<int64_t>(at + 5));
        for (std::size_t b = 0; b < 4; ++b) placed.text[at + 1 + b] = static_cast<char>(distance >> (8 * b));
      }
    }
    return placed;
  }
};

// A function of its own: instructions whose immediates no other function has.
TCode UniqueFunction(uint32_t salt) {
  TCode code;
  for (uint32_t i = 0; i < 4; ++i)
    code.Imm32(0xB8 + static_cast<int>(i % 4), (salt * 0x9E3779B1u + i * 0x85EBCA77u) | 1);
  code.Raw({0xC3});
  return code;
}

struct TPorted {
  TPortReport report;
  std::string newVersion;
};

TPortReport PortOf(const std::string& original, const std::string& modified, const std::string& newVersion,
                   TPortMethod method = TPortMethod::SingledOut) {
  TFakeFileSystem files;
  files.files = {{kOriginal, original}, {kModified, modified}, {kNewVersion, newVersion}};
  TComparisonProgress progress;
  std::optional<TPortReport> report =
      TPorter(files, StdThreadWaits(), TCodePage::Cp936(), kComparisonBlockBytes, method)
          .Port(kOriginal, kModified, kNewVersion, progress);
  EXPECT_TRUE(report.has_value());
  return report ? std::move(*report) : TPortReport{};
}

uint64_t Base(bool pe32Plus) { return pe32Plus ? 0x0000000180000000ull : 0x10000000; }

// ---- The wrong place: the site's own code changes, and a similar function elsewhere matches ----

// push <a>; push <b>; call alloc; add esp,8; test eax,eax; je +5; mov ecx,[edi]; mov edx,[edi+4]; <last>;
// mov eax, imm32; ret. The je is the site.
TCode Allocation(int count, int size, std::initializer_list<int> last, uint32_t tail, std::size_t alloc) {
  TCode code;
  code.Raw({0x6A, count, 0x6A, size}).Call(alloc).Raw({0x83, 0xC4, 0x08, 0x85, 0xC0, 0x74, 0x05});
  code.Raw({0x8B, 0x0F, 0x8B, 0x57, 0x04}).Raw(last).Imm32(0xB8, tail).Raw({0xC3});
  return code;
}
constexpr std::size_t kJeInAllocation = 14;
const std::initializer_list<int> kMovq = {0xF3, 0x0F, 0x7E, 0x47, 0x08};  // movq xmm0, [edi+8]
const std::initializer_list<int> kMovzx = {0x0F, 0xB6, 0x5D, 0x08};       // movzx ebx, byte [ebp+8]

struct TWrongPlaceCase {
  const char* name;
  int siteSize;      // the new version's size pushed by the site's function (0x18 in the original)
  int siteCount;     // and its count (8)
  bool twinAppears;  // the other function turns into the site's code; otherwise it stays as it was
};

class WrongPlaceTest : public ::testing::TestWithParam<std::tuple<bool, TWrongPlaceCase>> {};

TEST_P(WrongPlaceTest, TheSiteIsNeverTakenInTheOtherFunction) {
  const auto& [pe32Plus, test] = GetParam();
  TLayout v1;
  v1.functions = {UniqueFunction(1), Allocation(8, 0x18, kMovq, 0x11111111, 0), UniqueFunction(2),
                  Allocation(4, 0x10, kMovzx, 0x22222222, 0), UniqueFunction(3)};
  TLayout v2 = v1;
  v2.functions[1] = Allocation(test.siteCount, test.siteSize, kMovq, 0x11111111, 0);
  v2.functions.insert(v2.functions.begin() + 2, UniqueFunction(4));
  if (test.twinAppears) v2.functions[4] = Allocation(4, 0x18, kMovq, 0x22222222, 0);
  const TLayout::TPlaced original = v1.Place();
  const TLayout::TPlaced newVersion = v2.Place();
  std::string attempt = original.text;
  attempt[original.starts[1] + kJeInAllocation] = '\xEB';

  const std::string newImage = ImageOf(pe32Plus, newVersion.text, Base(pe32Plus));
  const std::string originalImage = ImageOf(pe32Plus, original.text, Base(pe32Plus));
  const std::string modifiedImage = ImageOf(pe32Plus, attempt, Base(pe32Plus));
  const TPortReport report = PortOf(originalImage, modifiedImage, newImage);
  ASSERT_EQ(report.sites.size(), 1u);
  const TPortedSite& site = report.sites.front();
  const uint64_t other = kTextAt + newVersion.starts[4] + kJeInAllocation;
  EXPECT_TRUE(site.status == TSiteStatus::NotFound || site.status == TSiteStatus::DoubtfulPlace) << site.line;
  // Where the other function now matches alone, the site's own code one byte away gives the doubt.
  if (test.twinAppears) {
    EXPECT_EQ(site.status, TSiteStatus::DoubtfulPlace) << site.line;
  }
  EXPECT_TRUE(PatchPlanOf(report).runs.empty());
  if (site.status == TSiteStatus::DoubtfulPlace) {
    // Listed for the user to look at: the other function where it alone matches, the site's own otherwise.
    if (test.twinAppears) {
      EXPECT_EQ(site.candidates, std::vector<uint64_t>{other});
    }
    EXPECT_TRUE(site.line.ends_with("  位置存疑")) << site.line;
    EXPECT_EQ(LeftOutTextOf(report), "位置存疑 1 处");
  }
  // Where the other function matches the pattern, the first method takes it: the fault this guards against.
  if (test.twinAppears) {
    const TPortReport first = PortOf(originalImage, modifiedImage, newImage, TPortMethod::AsFirstBuilt);
    EXPECT_EQ(first.sites.front().candidates, std::vector<uint64_t>{other});
    EXPECT_TRUE(first.sites.front().Applicable());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pe32AndPe32Plus, WrongPlaceTest,
    ::testing::Combine(::testing::Bool(),
                       ::testing::Values(TWrongPlaceCase{"SizeChangedTwinAppears", 0x20, 8, true},
                                         TWrongPlaceCase{"CountAndSizeChangedTwinAppears", 0x20, 6, true},
                                         TWrongPlaceCase{"SizeChangedOtherStays", 0x20, 8, false},
                                         TWrongPlaceCase{"CountChangedOtherStays", 0x18, 4, false})),
    [](const auto& test) {
      return std::string(std::get<0>(test.param) ? "Pe32Plus" : "Pe32") + std::get<1>(test.param).name;
    });

// ---- Places that the wildcards make equal ----

// push 8; push 0x18; call <target>; add esp,8; test eax,eax; je +<skip>; nop; nop; nop; mov eax, <value>;
// ret. With `call` false, the push and the call are left out. The je is the site.
TCode Body(std::optional<std::size_t> target, int skip, uint32_t value) {
  TCode code;
  if (target) code.Raw({0x6A, 0x08, 0x6A, 0x18}).Call(*target).Raw({0x83, 0xC4, 0x08});
  code.Raw({0x85, 0xC0, 0x74, skip, 0x90, 0x90, 0x90}).Imm32(0xB8, value).Raw({0xC3});
  return code;
}
std::size_t JeIn(const TCode& body) { return body.bytes.find("\x85\xC0\x74") + 2; }

struct TSitesIn {
  std::string original, modified, newVersion;
  TLayout::TPlaced v1, v2;
};

// The sites are the je's of the functions listed; the new version has `inserted` unique functions put in
// front of the functions of those indices.
TSitesIn PortPair(bool pe32Plus, const TLayout& v1, const TLayout& v2,
                  const std::vector<std::size_t>& sites) {
  TSitesIn pair;
  pair.v1 = v1.Place();
  pair.v2 = v2.Place();
  std::string attempt = pair.v1.text;
  for (const std::size_t f : sites) attempt[pair.v1.starts[f] + JeIn(v1.functions[f])] = '\xEB';
  pair.original = ImageOf(pe32Plus, pair.v1.text, Base(pe32Plus));
  pair.modified = ImageOf(pe32Plus, attempt, Base(pe32Plus));
  pair.newVersion = ImageOf(pe32Plus, pair.v2.text, Base(pe32Plus) + 0x100000);
  return pair;
}

class TellApartTest : public ::testing::TestWithParam<bool> {};

// One body three times: differing only in call targets (each copy found by its target), only in a short
// branch's distance (found by it), and not at all (特征不唯一). Functions lie 80 bytes of int3 apart, so
// that the copies are equal as far as a pattern can grow.
TEST_P(TellApartTest, CopiesOfOneBodyAreToldApartByTargetAndByDistance) {
  TLayout v1;
  v1.gap = 80;
  v1.functions = {UniqueFunction(1), UniqueFunction(2), UniqueFunction(3)};
  for (std::size_t t = 0; t < 3; ++t) v1.functions.push_back(Body(t, 5, 0x5A5A0001));              // 3, 4, 5
  for (int skip = 1; skip <= 3; ++skip) v1.functions.push_back(Body(0, skip, 0x5A5A0002));         // 6, 7, 8
  for (int copy = 0; copy < 3; ++copy) v1.functions.push_back(Body(std::nullopt, 5, 0x5A5A0003));  // 9-11
  TLayout v2 = v1;
  // Functions put in before a target and before each group: every distance changes.
  v2.functions.insert(v2.functions.begin() + 9, UniqueFunction(7));
  v2.functions.insert(v2.functions.begin() + 6, UniqueFunction(6));
  v2.functions.insert(v2.functions.begin() + 3, UniqueFunction(5));
  v2.functions.insert(v2.functions.begin() + 1, UniqueFunction(4));
  for (TCode& function : v2.functions) {
    for (TCode::TCall& call : function.calls) call.target += call.target >= 1 ? 1 : 0;
  }
  const TSitesIn pair = PortPair(GetParam(), v1, v2, {4, 6, 10});
  const TPortReport report = PortOf(pair.original, pair.modified, pair.newVersion);
  ASSERT_EQ(report.sites.size(), 3u);

  const TPortedSite& byTarget = report.sites[0];
  EXPECT_EQ(byTarget.status, TSiteStatus::Moved) << byTarget.line;
  EXPECT_EQ(byTarget.candidates, std::vector<uint64_t>{kTextAt + pair.v2.starts[6] + JeIn(v1.functions[4])});
  EXPECT_TRUE(byTarget.line.ends_with("（按跳转目标区分）")) << byTarget.line;

  const TPortedSite& byDistance = report.sites[1];
  EXPECT_EQ(byDistance.status, TSiteStatus::Moved) << byDistance.line;
  EXPECT_EQ(byDistance.candidates,
            std::vector<uint64_t>{kTextAt + pair.v2.starts[9] + JeIn(v1.functions[6])});
  EXPECT_TRUE(byDistance.line.ends_with("（按原距离区分）")) << byDistance.line;
  // The x64dbg pattern shows the distance made exact, the call's still open.
  const std::string patterns = PatternsTextOf(report);
  const std::string lineOfDistance = patterns.substr(patterns.find("\r\n") + 2);
  EXPECT_NE(lineOfDistance.find("85 C0 74 01 90"), std::string::npos) << lineOfDistance;
  EXPECT_NE(lineOfDistance.find("E8 ?? ?? ?? ??"), std::string::npos) << lineOfDistance;

  EXPECT_EQ(report.sites[2].status, TSiteStatus::NotUnique) << report.sites[2].line;
  EXPECT_EQ(report.ApplicableCount(), 2u);
  // The first method told none of them apart.
  const TPortReport first = PortOf(pair.original, pair.modified, pair.newVersion, TPortMethod::AsFirstBuilt);
  EXPECT_EQ(first.CountOf(TSiteStatus::NotUnique), 3u);
}

// A body the original has once, and the new version twice: the copy in front differs only in where it
// calls, or only in a short branch's distance.
TEST_P(TellApartTest, PlacesInTheNewVersionAreToldApartByTargetAndByDistance) {
  struct TCopy {
    std::optional<std::size_t> target;
    int skip;
    const char* remark;
  };
  for (const TCopy& copy : {TCopy{1, 5, "（按跳转目标区分）"}, TCopy{0, 2, "（按原距离区分）"}}) {
    TLayout v1;
    v1.gap = 80;
    v1.functions = {UniqueFunction(1), UniqueFunction(2), Body(0, 5, 0x5A5A0001), UniqueFunction(3)};
    TLayout v2 = v1;
    v2.functions.insert(v2.functions.begin() + 2, Body(copy.target, copy.skip, 0x5A5A0001));
    const TSitesIn pair = PortPair(GetParam(), v1, v2, {2});
    const TPortReport report = PortOf(pair.original, pair.modified, pair.newVersion);
    ASSERT_EQ(report.sites.size(), 1u);
    const TPortedSite& site = report.sites.front();
    EXPECT_EQ(site.status, TSiteStatus::Moved) << site.line;
    EXPECT_EQ(site.candidates, std::vector<uint64_t>{kTextAt + pair.v2.starts[3] + JeIn(v1.functions[2])});
    EXPECT_TRUE(site.line.ends_with(copy.remark)) << site.line;
    const TPortReport first =
        PortOf(pair.original, pair.modified, pair.newVersion, TPortMethod::AsFirstBuilt);
    EXPECT_EQ(first.sites.front().status, TSiteStatus::SeveralMatches);
  }
}

INSTANTIATE_TEST_SUITE_P(Pe32AndPe32Plus, TellApartTest, ::testing::Bool(),
                         [](const auto& test) { return test.param ? "Pe32Plus" : "Pe32"; });

// ---- A line number the next build changed, far from the site ----

// mov ecx, <line>; `movs` times mov edx, imm32; test eax,eax; je +5; 8 times mov edx, imm32; mov eax,
// <tail>; ret: the error reports of a code base that passes __LINE__. The je is the site.
TCode Report(uint32_t line, int movs, uint32_t tail) {
  TCode code;
  code.Line(line);
  for (int i = 0; i < movs; ++i) code.Imm32(0xBA, 0x31415900u + static_cast<uint32_t>(i));
  code.Raw({0x85, 0xC0, 0x74, 0x05});
  for (int i = 0; i < 8; ++i) code.Imm32(0xBA, 0x27182800u + static_cast<uint32_t>(i));
  return code.Imm32(0xB8, tail).Raw({0xC3});
}

struct TLineCase {
  const char* name;
  int movs;      // between the line and the site
  bool carried;  // the line further than 32 bytes from the site: the report is the site's own still
};

class LineNumberTest : public ::testing::TestWithParam<std::tuple<bool, TLineCase>> {};

// Two reports with one line number, told apart only by their tails: the pattern grows past the line on
// the other side, and the new build has every line one higher.
TEST_P(LineNumberTest, APatternFoundNowhereIsTriedWithoutTheLineWhereThatIsFarFromTheSite) {
  const auto& [pe32Plus, test] = GetParam();
  TLayout v1;
  v1.functions = {UniqueFunction(1), Report(0x11EB8, test.movs, 0x0B), UniqueFunction(2),
                  Report(0x11EB8, test.movs, 0x715), UniqueFunction(3)};
  TLayout v2 = v1;
  for (TCode& function : v2.functions) {
    for (const std::size_t at : function.lines) ++function.bytes[at];
  }
  v2.functions.insert(v2.functions.begin(), UniqueFunction(4));
  const TSitesIn pair = PortPair(pe32Plus, v1, v2, {1});
  const TPortReport report = PortOf(pair.original, pair.modified, pair.newVersion);
  ASSERT_EQ(report.sites.size(), 1u);
  const TPortedSite& site = report.sites.front();
  if (test.carried) {
    EXPECT_EQ(site.status, TSiteStatus::Moved) << site.line << PatternsTextOf(report);
    EXPECT_EQ(site.candidates, std::vector<uint64_t>{kTextAt + pair.v2.starts[2] + JeIn(v1.functions[1])});
    // The pattern the first method grew holds the line.
    const TPortReport first =
        PortOf(pair.original, pair.modified, pair.newVersion, TPortMethod::AsFirstBuilt);
    EXPECT_EQ(first.sites.front().status, TSiteStatus::NotFound) << first.sites.front().line;
  } else {
    EXPECT_FALSE(site.Applicable()) << site.line;
  }
}

INSTANTIATE_TEST_SUITE_P(Pe32AndPe32Plus, LineNumberTest,
                         ::testing::Combine(::testing::Bool(),
                                            ::testing::Values(TLineCase{"LineFarFromTheSite", 8, true},
                                                              TLineCase{"LineNearTheSite", 4, false})),
                         [](const auto& test) {
                           return std::string(std::get<0>(test.param) ? "Pe32Plus" : "Pe32") +
                                  std::get<1>(test.param).name;
                         });

// ---- The code that runs through the site ends in a trap ----

// nop x3; push <count>; push 0x1C; call <alloc>; add esp,8; test eax,eax; je +1; ret; xor ecx,ecx;
// mov edx,0x1C; call <out of memory>: 32 bytes, the next function right after it, the pattern grown up to
// the last call. The je is the site.
TCode ShortAllocation(int count, bool trapAfter) {
  TCode code;
  code.Raw({0x90, 0x90, 0x90, 0x6A, count, 0x6A, 0x1C}).Call(0);
  code.Raw({0x83, 0xC4, 0x08, 0x85, 0xC0, 0x74, 0x01, 0xC3, 0x31, 0xC9}).Imm32(0xBA, 0x1C).Call(2);
  if (trapAfter) code.Raw({0x0F, 0x0B});  // ud2
  return code;
}

struct TTrapCase {
  const char* name;
  bool trapAfter;    // the new build puts a ud2 after the last call
  bool nextChanged;  // the function after it is another one
  int count;         // the count the new build pushes (4 in the original)
  bool carried;
};

class TrapTest : public ::testing::TestWithParam<std::tuple<bool, TTrapCase>> {};

// The bytes after a call that does not return belong to whatever the linker put next: where the new build
// ends the code there with a trap, the other side alone confirms the place.
TEST_P(TrapTest, ANeighbourBeyondATrapIsNotTheSites) {
  const auto& [pe32Plus, test] = GetParam();
  TLayout v1;
  v1.gap = 0;
  v1.functions = {UniqueFunction(1),         UniqueFunction(2), UniqueFunction(3),
                  ShortAllocation(4, false), UniqueFunction(5), UniqueFunction(6)};
  TLayout v2 = v1;
  v2.functions[3] = ShortAllocation(test.count, test.trapAfter);
  if (test.nextChanged) v2.functions[4] = UniqueFunction(9);
  v2.functions.insert(v2.functions.begin() + 3, UniqueFunction(7));
  const TSitesIn pair = PortPair(pe32Plus, v1, v2, {3});
  const TPortReport report = PortOf(pair.original, pair.modified, pair.newVersion);
  ASSERT_EQ(report.sites.size(), 1u);
  const TPortedSite& site = report.sites.front();
  if (test.carried) {
    EXPECT_EQ(site.status, TSiteStatus::Moved) << site.line << PatternsTextOf(report);
    EXPECT_EQ(site.candidates, std::vector<uint64_t>{kTextAt + pair.v2.starts[4] + JeIn(v1.functions[3])});
  } else {
    EXPECT_FALSE(site.Applicable()) << site.line << PatternsTextOf(report);
    EXPECT_TRUE(PatchPlanOf(report).runs.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pe32AndPe32Plus, TrapTest,
    ::testing::Combine(::testing::Bool(),
                       ::testing::Values(TTrapCase{"UdAfterTheLastCall", true, true, 4, true},
                                         TTrapCase{"NextFunctionChangedWithoutATrap", false, true, 4, false},
                                         TTrapCase{"TrapButTheCountChanged", true, true, 5, false})),
    [](const auto& test) {
      return std::string(std::get<0>(test.param) ? "Pe32Plus" : "Pe32") + std::get<1>(test.param).name;
    });

// ---- "已应用" only where the place singled out already does what the modified file does ----

// The attempt re-aims the call of a body from function 0 to function 1: it changes only the call's
// distance, a wildcard, so its pattern is the original's.
struct TReaimedCase {
  const char* name;
  std::vector<std::size_t> newTargets;  // of each copy in the new version: 0 the old target, 2 the new
  TSiteStatus status;
};

class ReaimedCallTest : public ::testing::TestWithParam<std::tuple<bool, TReaimedCase>> {};

TEST_P(ReaimedCallTest, IsSaidAppliedOnlyWhereItsPlaceReachesTheNewTarget) {
  const auto& [pe32Plus, test] = GetParam();
  TLayout v1;
  v1.gap = 80;
  v1.functions = {UniqueFunction(1), UniqueFunction(2), Body(0, 5, 0x5A5A0001), UniqueFunction(3)};
  TLayout v2;
  v2.gap = 80;
  v2.functions = {UniqueFunction(1), UniqueFunction(4), UniqueFunction(2)};  // 1 put in before the new target
  for (const std::size_t target : test.newTargets) v2.functions.push_back(Body(target, 5, 0x5A5A0001));
  v2.functions.push_back(UniqueFunction(3));
  const TLayout::TPlaced original = v1.Place();
  TLayout aimed = v1;
  aimed.functions[2].calls.front().target = 1;
  const TLayout::TPlaced attempt = aimed.Place();
  const TLayout::TPlaced newVersion = v2.Place();
  const TPortReport report = PortOf(ImageOf(pe32Plus, original.text, Base(pe32Plus)),
                                    ImageOf(pe32Plus, attempt.text, Base(pe32Plus)),
                                    ImageOf(pe32Plus, newVersion.text, Base(pe32Plus) + 0x100000));
  ASSERT_EQ(report.sites.size(), 1u);
  const TPortedSite& site = report.sites.front();
  EXPECT_EQ(site.status, test.status) << site.line;
  EXPECT_TRUE(PatchPlanOf(report).runs.empty());
  if (test.status == TSiteStatus::AlreadyApplied) {
    EXPECT_EQ(site.candidates, std::vector<uint64_t>{kTextAt + newVersion.starts[3] + 5}) << site.line;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pe32AndPe32Plus, ReaimedCallTest,
    ::testing::Combine(
        ::testing::Bool(),
        ::testing::Values(TReaimedCase{"TwoEqualCopiesOfTheOldCall", {0, 0}, TSiteStatus::SeveralMatches},
                          TReaimedCase{"OneCopyCallingTheNewTarget", {2}, TSiteStatus::AlreadyApplied})),
    [](const auto& test) {
      return std::string(std::get<0>(test.param) ? "Pe32Plus" : "Pe32") + std::get<1>(test.param).name;
    });

// ---- A place taken by hand ----

// The new version has the body twice, equal as far as a pattern grows: the port takes neither. Each place
// the user may take has the re-aimed call's distance computed from there, and only the place taken is
// written.
class PlaceByHandTest : public ::testing::TestWithParam<bool> {};

TEST_P(PlaceByHandTest, EachPlaceAimsTheCallFromItselfAndOnlyThePlaceTakenIsWritten) {
  const bool pe32Plus = GetParam();
  TLayout v1;
  v1.gap = 80;
  v1.functions = {UniqueFunction(1), UniqueFunction(2), Body(0, 5, 0x5A5A0001), UniqueFunction(3)};
  TLayout v2;
  v2.gap = 80;
  v2.functions = {UniqueFunction(1),      UniqueFunction(4),      UniqueFunction(2),
                  Body(0, 5, 0x5A5A0001), Body(0, 5, 0x5A5A0001), UniqueFunction(3)};
  TLayout aimed = v1;
  aimed.functions[2].calls.front().target = 1;
  const TLayout::TPlaced newVersion = v2.Place();
  const std::string newImage = ImageOf(pe32Plus, newVersion.text, Base(pe32Plus) + 0x100000);
  const TPortReport report = PortOf(ImageOf(pe32Plus, v1.Place().text, Base(pe32Plus)),
                                    ImageOf(pe32Plus, aimed.Place().text, Base(pe32Plus)), newImage);
  ASSERT_EQ(report.sites.size(), 1u);
  const TPortedSite& site = report.sites.front();
  ASSERT_EQ(site.status, TSiteStatus::SeveralMatches) << site.line;
  ASSERT_EQ(site.places.size(), 2u);
  EXPECT_TRUE(HasPlacesToChoose(site));
  EXPECT_TRUE(PatchPlanOf(report).runs.empty()) << "the port took a place itself";

  const std::size_t callAt = v2.functions[3].calls.front().at;
  const uint64_t newTarget = kTextAt + newVersion.starts[2];
  for (std::size_t taken = 0; taken < 2; ++taken) {
    const TSitePlace& place = site.places[taken];
    EXPECT_EQ(place.offset, site.candidates[taken]);
    EXPECT_TRUE(place.CanBeTaken());
    EXPECT_EQ(place.around,
              std::vector<uint8_t>(
                  newImage.begin() + static_cast<std::ptrdiff_t>(place.aroundOffset),
                  newImage.begin() + static_cast<std::ptrdiff_t>(place.offset + site.older.size() + 8)));

    TPortReport chosen = report;
    ASSERT_TRUE(TakePlace(chosen.sites.front(), taken));
    const TPortedSite& put = chosen.sites.front();
    EXPECT_EQ(put.candidates, std::vector<uint64_t>{place.offset});
    EXPECT_TRUE(put.chosenByHand);
    EXPECT_TRUE(put.Applicable());
    EXPECT_NE(put.line.find("（手动选择）"), std::string::npos) << put.line;
    char newOffset[16];
    std::snprintf(newOffset, sizeof newOffset, "0x%08X", static_cast<unsigned>(place.offset));
    EXPECT_EQ(SiteColumnsOf(put)[static_cast<std::size_t>(TSiteColumn::NewOffset)], newOffset);
    EXPECT_EQ(PortTextOf(chosen).find("候选"), std::string::npos) << "the candidates stay listed once taken";

    TFakeFileSystem files;
    files.files[kNewVersion] = newImage;
    TComparisonProgress progress;
    ASSERT_TRUE(TPatchApplier(files, StdThreadWaits(), TCodePage::Cp936())
                    .Apply(PatchPlanOf(chosen), progress)
                    .has_value());
    const std::string& after = files.files[kNewVersion];
    for (std::size_t copy = 0; copy < 2; ++copy) {
      const std::size_t call = kTextAt + newVersion.starts[3 + copy] + callAt;
      int32_t distance = 0;
      for (int b = 3; b >= 0; --b)
        distance = static_cast<int32_t>(static_cast<uint32_t>(distance) << 8 |
                                        static_cast<uint8_t>(after[call + 1 + static_cast<std::size_t>(b)]));
      const uint64_t reaches = uint64_t{call} + 5 + static_cast<uint64_t>(static_cast<int64_t>(distance));
      if (copy == taken) {
        EXPECT_EQ(reaches, newTarget) << "the copy taken does not call the new target";
      } else {
        EXPECT_EQ(after.substr(call, 5), newImage.substr(call, 5)) << "the copy not taken was written";
      }
    }
    // The header's CheckSum is computed again; the code before the copies stays as it was.
    EXPECT_TRUE(after.compare(kTextAt, newVersion.starts[3], newImage, kTextAt, newVersion.starts[3]) == 0);
  }
  TPortReport refused = report;
  EXPECT_FALSE(TakePlace(refused.sites.front(), 2));
  EXPECT_EQ(refused.sites.front().status, TSiteStatus::SeveralMatches);
}

INSTANTIATE_TEST_SUITE_P(Pe32AndPe32Plus, PlaceByHandTest, ::testing::Bool(),
                         [](const auto& test) { return test.param ? "Pe32Plus" : "Pe32"; });

// ---- Generated code ----

// Random function bodies, some duplicated with random call targets (each copy wrapped in int3 so that the
// copies are equal as far as a pattern grows), sites at the je's of random functions. The new version
// gets random functions put in, calls of the unique functions re-aimed, and one site's function turned
// into a copy of another function. With line numbers, bodies also report errors by line, and the new
// version has every line one higher, as when a line is added at the top of the source.
class TGeneratedPair {
 public:
  explicit TGeneratedPair(uint32_t seed, bool lineNumbers = false)
      : random_(seed), lineNumbers_(lineNumbers) {
    for (int i = 0; i < 16; ++i) Add(RandomBody(), false);
    for (int group = 0; group < 3; ++group) {
      const TCode body = RandomBody();
      const int copies = 2 + Below(2);
      for (int copy = 0; copy < copies; ++copy) {
        Add(TCode().Pad(80), false);
        TCode aimed = body;
        for (TCode::TCall& call : aimed.calls) call.target = static_cast<std::size_t>(Below(16));
        Add(aimed, true);
      }
      Add(TCode().Pad(80), false);
      for (int i = 0; i < 3; ++i) Add(RandomBody(), false);
    }
    ChooseSites();
    MakeNewVersion();
  }

  struct TSite {
    std::size_t function;
    std::size_t je;  // in the function
    bool twinned = false;
  };
  std::vector<TSite> sites;
  TLayout v1, v2;
  std::vector<std::size_t> newIndexOf;  // of each original function
  bool IsCopy(std::size_t function) const { return copies_[function]; }

 private:
  uint32_t Next() { return static_cast<uint32_t>(random_()); }
  int Below(int n) { return static_cast<int>(Next() % static_cast<uint32_t>(n)); }

  TCode RandomBody() {
    TCode code;
    const int count = 3 + Below(8);
    bool branched = false;
    for (int i = 0; i < count || !branched; ++i) {
      const int reg = std::vector<int>{0, 1, 2, 3, 6, 7}[static_cast<std::size_t>(Below(6))];
      const int rm = std::vector<int>{0, 1, 2, 3, 5, 6, 7}[static_cast<std::size_t>(Below(7))];
      switch (Below(lineNumbers_ ? 7 : 6)) {
        case 0:
          code.Imm32(0xB8 + reg, Next());
          break;
        case 1:
          code.Raw({0x8B, 0x40 | reg << 3 | rm, Below(32) * 4});
          break;
        case 2:
          code.Raw({0x83, 0xC0 | reg, Below(64)});
          break;
        case 3:
          code.Call(static_cast<std::size_t>(Below(16)));
          break;
        case 4:
          code.Raw({0x85, 0xC0, 0x74, 0x05}).Imm32(0xB8, Next());
          branched = true;
          break;
        case 6:
          code.Line(line_ += 0x10101).Call(static_cast<std::size_t>(Below(16)));
          break;
        default:
          code.Raw({0x89, 0x40 | reg << 3 | rm, Below(32) * 4});
          break;
      }
    }
    code.Raw({0xC3});
    return code;
  }

  void Add(const TCode& code, bool copy) {
    v1.functions.push_back(code);
    copies_.push_back(copy);
  }

  void ChooseSites() {
    std::vector<std::size_t> order(v1.functions.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), random_);
    for (const std::size_t f : order) {
      const std::string& bytes = v1.functions[f].bytes;
      std::vector<std::size_t> jes;
      for (std::size_t at = bytes.find("\x85\xC0\x74\x05"); at != std::string::npos;
           at = bytes.find("\x85\xC0\x74\x05", at + 1))
        jes.push_back(at + 2);
      if (jes.empty() || sites.size() == 8) continue;
      sites.push_back({f, jes[static_cast<std::size_t>(Below(static_cast<int>(jes.size())))]});
    }
    std::sort(sites.begin(), sites.end(),
              [](const TSite& a, const TSite& b) { return a.function < b.function; });
  }

  void MakeNewVersion() {
    std::vector<std::optional<std::size_t>> from;  // the original function each new one is
    for (std::size_t f = 0; f < v1.functions.size(); ++f) {
      if (Below(6) == 0) from.push_back(std::nullopt);
      from.push_back(f);
    }
    const TSite& twinned = sites[static_cast<std::size_t>(Below(static_cast<int>(sites.size())))];
    newIndexOf.assign(v1.functions.size(), 0);
    for (std::size_t i = 0; i < from.size(); ++i) {
      if (from[i]) newIndexOf[*from[i]] = i;
    }
    for (const std::optional<std::size_t>& f : from) {
      TCode code = f ? v1.functions[*f] : RandomBody();
      if (f && *f == twinned.function) {
        const std::size_t other = (*f + 1 + static_cast<std::size_t>(Below(15))) % v1.functions.size();
        code = v1.functions[other];
      }
      for (TCode::TCall& call : code.calls) {
        if (f && !copies_[*f] && Below(8) == 0) call.target = static_cast<std::size_t>(Below(16));
        call.target = newIndexOf[call.target];
      }
      for (const std::size_t at : code.lines) code.bytes[at] = static_cast<char>(code.bytes[at] + 1);
      v2.functions.push_back(code);
    }
    for (TSite& site : sites) site.twinned = site.function == twinned.function;
  }

  std::mt19937 random_;
  bool lineNumbers_;
  uint32_t line_ = 0x10000;
  std::vector<bool> copies_;
};

// The exact search of per-version patch scripts: the bytes around the site grown 4 a side until unique in
// the original's code (at most 64), one step more, then looked for in the new version's; the place where
// it is found once.
std::optional<std::size_t> ExactSearchOf(const std::string& original, const std::string& newVersion,
                                         std::size_t site) {
  const auto count = [](const std::string& text, const std::string& bytes, std::size_t& at) {
    std::size_t found = 0;
    for (std::size_t p = text.find(bytes); p != std::string::npos; p = text.find(bytes, p + 1)) {
      at = p;
      ++found;
    }
    return found;
  };
  for (std::size_t side = 4; side <= 64; side += 4) {
    if (site < side || site + 1 + side > original.size()) return std::nullopt;
    std::size_t at = 0;
    if (count(original, original.substr(site - side, 1 + 2 * side), at) != 1) continue;
    const std::size_t grown = side + 4;
    if (site < grown || site + 1 + grown > original.size()) return std::nullopt;
    if (count(newVersion, original.substr(site - grown, 1 + 2 * grown), at) != 1) return std::nullopt;
    return at + grown;
  }
  return std::nullopt;
}

// Whether a line number lies within 32 bytes of the site: its code may have changed with it, and a
// place is then taken by the port only where the exact bytes prove it.
bool LineNear(const TLayout& layout, const TLayout::TPlaced& placed, std::size_t site) {
  for (std::size_t f = 0; f < layout.functions.size(); ++f) {
    for (const std::size_t at : layout.functions[f].lines) {
      const std::size_t line = placed.starts[f] + at;
      if (line + 4 + 32 > site && line < site + 1 + 32) return true;
    }
  }
  return false;
}

class GeneratedCodeTest : public ::testing::TestWithParam<std::tuple<bool, bool>> {};

TEST_P(GeneratedCodeTest, SitesAreFoundOnlyAtTheirTruePlacesAndWhereverAnExactSearchFindsThem) {
  const auto& [pe32Plus, lineNumbers] = GetParam();
  std::size_t singledOut = 0, exactCarried = 0, carried = 0;
  for (uint32_t seed = 1; seed <= 24; ++seed) {
    const TGeneratedPair generated(seed, lineNumbers);
    std::vector<std::size_t> jeFunctions;
    for (const auto& site : generated.sites) jeFunctions.push_back(site.function);
    const TLayout::TPlaced v1 = generated.v1.Place();
    const TLayout::TPlaced v2 = generated.v2.Place();
    ASSERT_LE(v2.text.size(), kTextSize);
    std::string attempt = v1.text;
    for (const auto& site : generated.sites) attempt[v1.starts[site.function] + site.je] = '\xEB';
    const TPortReport report =
        PortOf(ImageOf(pe32Plus, v1.text, Base(pe32Plus)), ImageOf(pe32Plus, attempt, Base(pe32Plus)),
               ImageOf(pe32Plus, v2.text, Base(pe32Plus) + 0x40000));
    ASSERT_EQ(report.sites.size(), generated.sites.size()) << "seed " << seed;
    for (std::size_t i = 0; i < generated.sites.size(); ++i) {
      const auto& truth = generated.sites[i];
      const TPortedSite& site = report.sites[i];
      const std::size_t place = v2.starts[generated.newIndexOf[truth.function]] + truth.je;
      const std::size_t original = v1.starts[truth.function] + truth.je;
      ASSERT_EQ(site.originalOffset, kTextAt + original) << "seed " << seed;
      if (site.Applicable()) {
        ++carried;
        EXPECT_FALSE(truth.twinned) << "seed " << seed << site.line;
        EXPECT_EQ(site.candidates.front(), kTextAt + place) << "seed " << seed << site.line;
      }
      if (site.singledOutBy != TSingledOutBy::None && site.Applicable()) ++singledOut;
      const std::optional<std::size_t> exact = ExactSearchOf(v1.text, v2.text, original);
      // Copies told apart only by their targets are carried where each target is found, and a line number
      // the next build changed near a target may keep it from being found while the exact bytes agree.
      const bool byTargetsAlone = lineNumbers && generated.IsCopy(truth.function);
      if (!truth.twinned && exact == place && !LineNear(generated.v1, v1, original) && !byTargetsAlone) {
        ++exactCarried;
        EXPECT_TRUE(site.Applicable()) << "seed " << seed << " carried by the exact search: " << site.line;
      }
    }
  }
  // The generated pairs need both means, and the exact search carries some sites by itself.
  EXPECT_GT(singledOut, 0u);
  EXPECT_GT(exactCarried, 0u);
  EXPECT_GT(carried, exactCarried);
}

INSTANTIATE_TEST_SUITE_P(Pe32AndPe32Plus, GeneratedCodeTest,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool()), [](const auto& test) {
                           return std::string(std::get<0>(test.param) ? "Pe32Plus" : "Pe32") +
                                  (std::get<1>(test.param) ? "LineNumbersChanged" : "");
                         });

}  // namespace
