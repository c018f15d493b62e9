// The port's two fixture DLLs do what the port's tests take them to do: each version and the attempt run
// their own paths, and version 2 holds each site's bytes as many times as its status needs.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "PortFixtureDll.h"
#include "core/port/Porter.h"
#include "support/TestFiles.h"

namespace e2e {
namespace {

size_t CountOf(const std::string& image, const std::string& bytes) {
  size_t count = 0;
  for (size_t at = image.find(bytes); at != std::string::npos; at = image.find(bytes, at + 1)) ++count;
  return count;
}

class PortFixture : public testing::Test {
 protected:
  TPortVersion v1_{PORT_V1_DLL};
  TPortVersion v2_{PORT_V2_DLL};
  std::vector<TPortSite> sites_ = PortSitesOf(v1_, v2_);
};

TEST_F(PortFixture, EachVersionTheAttemptAndThePortedVersionRunTheirOwnPaths) {
  const TScratchFolder folder("PortFixture");
  WriteFileBytes(folder / "attempt.dll", AttemptOn(v1_, sites_));
  WriteFileBytes(folder / "ported.dll", PortedOnto(v2_.image, sites_));
  for (const TPortResult& result : kPortResults) {
    SCOPED_TRACE(result.name);
    EXPECT_EQ(PortResultOf(WindowsPathOf(PORT_V1_DLL), result.name), result.v1);
    EXPECT_EQ(PortResultOf(folder / "attempt.dll", result.name), result.attempt);
    EXPECT_EQ(PortResultOf(WindowsPathOf(PORT_V2_DLL), result.name), result.v2);
    EXPECT_EQ(PortResultOf(folder / "ported.dll", result.name), result.ported);
  }
}

TEST_F(PortFixture, VersionTwoIsBasedElsewhereAndHoldsEachSitesBytesAsOftenAsItsStatusNeeds) {
  EXPECT_NE(ImageBaseOf(v1_.image), ImageBaseOf(v2_.image));
  EXPECT_EQ(IsPe32Plus(v1_.image), sizeof(void*) == 8);
  for (const char* kept : {"PortSamePoint", "PortCallPoint", "PortCall2Point"})
    EXPECT_EQ(v1_.Offset(kept), v2_.Offset(kept)) << kept;
  EXPECT_GT(v2_.Offset("PortedPath"), v1_.Offset("PortedPath"));
  EXPECT_GT(v2_.Offset("PortLimit"), v1_.Offset("PortLimit"));
  // The call's target moves away from it, so its rel32 must be aimed again.
  EXPECT_NE(CallRel32(v1_, "PortCallPoint", "PortTargetB"), CallRel32(v2_, "PortCallPoint", "PortTargetB"));
  EXPECT_EQ(v1_.image.substr(v1_.Offset("PortCallPoint") + 1, 4),
            CallRel32(v1_, "PortCallPoint", "PortTargetA"));
  EXPECT_EQ(v1_.image.substr(v1_.Offset("PortCall2Point") + 1, 4),
            CallRel32(v1_, "PortCall2Point", "PortTargetC"));

  // Bytes around each point that neither a relocation nor a rel32 covers, and how often version 1, version
  // 2 and version 2 in the attempt's form hold them. PortedPath's are there twice: the address in front of
  // them tells the two apart.
  struct TWindowCase {
    const char* point;
    int from;
    size_t length;
    size_t inV1, inV2, attemptInV2;
  };
  const TWindowCase cases[] = {
      {"PortSamePoint", -7, 16, 1, 1, 0},    {"PortCallPoint", -5, 6, 1, 1, 1},
      {"PortCall2Point", -5, 6, 1, 1, 1},    {"PortMovedPoint", -7, 16, 2, 2, 0},
      {"PortChangedPoint", -7, 16, 1, 0, 0}, {"PortAlreadyPoint", -7, 16, 1, 0, 1},
      {"PortTwicePoint", -7, 16, 1, 2, 0},   {"PortTargetB", 0, 11, 1, 1, 1},
      {"PortTargetD", 0, 11, 1, 0, 0},       {"PortLimit", -16, 20, 1, 1, 0},
  };
  const std::string attempt = AttemptOn(v1_, sites_);
  for (const TWindowCase& window : cases) {
    SCOPED_TRACE(window.point);
    const size_t at = v1_.Offset(window.point) - static_cast<size_t>(-window.from);
    EXPECT_EQ(CountOf(v1_.image, v1_.image.substr(at, window.length)), window.inV1);
    EXPECT_EQ(CountOf(v2_.image, v1_.image.substr(at, window.length)), window.inV2);
    EXPECT_EQ(CountOf(v2_.image, attempt.substr(at, window.length)), window.attemptInV2);
  }
  // The table's entries repeat on each side of its point further than a pattern reaches.
  const std::string widest = v1_.image.substr(v1_.Offset("PortTablePoint") - kPatternContextBytesAtMost,
                                              2 * kPatternContextBytesAtMost + 1);
  EXPECT_GE(CountOf(v1_.image, widest), 2u);

  std::vector<size_t> offsets;
  for (const TPortSite& site : sites_) {
    EXPECT_FALSE(site.older.empty()) << site.point;
    offsets.push_back(site.offset);
  }
  ASSERT_TRUE(std::is_sorted(offsets.begin(), offsets.end()));
  for (size_t i = 1; i < offsets.size(); ++i)
    EXPECT_GE(offsets[i] - offsets[i - 1], kSiteGapBytes) << sites_[i].point;
}

}  // namespace
}  // namespace e2e
