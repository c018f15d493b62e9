// Carrying an attempt between two versions of a DLL whose function bodies are there several times: the
// port window lists each site at its own copy's new place and says how that copy was told from the others,
// and applying writes only those.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "MenuFixture.h"
#include "PortFixtureDll.h"
#include "support/TestFiles.h"

namespace e2e {
namespace {

constexpr char kNewVersionName[] = "twins2.dll";
constexpr char kPortCaption[] = "移植补丁 → twins2.dll";

class PortTwinsTest : public MenuTest {
 protected:
  void SetUp() override {
    MenuTest::SetUp();
    WriteFileBytes(TargetPath(), v1_.image);
    WriteFileBytes(NewVersionPath(), v2_.image);
  }

  std::string NewVersionPath() const { return Folder() + "\\" + kNewVersionName; }

  TPortSite SiteAt(const char* point, const char* remark) const {
    TPortSite site =
        SiteOf(v1_, point, 0, {kJmp}, MovedStatus(v1_.Offset(point), v2_.Offset(point)) + remark);
    FoundIn(v1_, v2_, site);
    return site;
  }

  TPortVersion v1_{TWINS_V1_DLL};
  TPortVersion v2_{TWINS_V2_DLL};
};

TEST_F(PortTwinsTest, EachCopyIsFoundByItsTargetOrItsDistanceAndOnlyThoseAreWritten) {
  const TPortSite sites[] = {SiteAt("TwinCallPointB", "（按跳转目标区分）"),
                             SiteAt("TwinBranchPointA", "（按原距离区分）")};
  LaunchOnTarget();
  MakeBackup("1");
  std::string attempt = v1_.image;
  for (const TPortSite& site : sites) attempt.replace(site.offset, site.newer.size(), site.newer);
  WriteFileBytes(TargetPath(), attempt);

  Choose(0, 'P');
  const HWND dialog = App().WaitForFileDialog(10000);
  ASSERT_NE(dialog, nullptr) << "no Open dialog";
  ASSERT_TRUE(SaveAs(dialog, NewVersionPath()));
  const HWND window =
      WithHashesShown(App().WaitForWindowWithText(kPortCaption, 20000), PortControlId::kMemo1);
  ASSERT_NE(window, nullptr) << "no port window";
  const std::string text =
      PortTextOf(GetDlgItem(window, PortControlId::kMemo1), GetDlgItem(window, PortControlId::kListView1));
  for (const TPortSite& site : sites) {
    SCOPED_TRACE(site.point);
    const std::string line = SiteLineOf(text, site);
    EXPECT_TRUE(EndsWith(line, "  " + site.status)) << text;
    EXPECT_NE(line.find("0x" + Hex(*site.newOffset, 8)), std::string::npos) << line;
  }

  SetWindowTextA(Memo1(), "");
  ClickButton(window, PortControlId::kButton5);
  const std::string notes =
      "破解存档_2.dll \r\n已移植 破解存档_1.dll → patchme.dll 的 2 处补丁到 twins2.dll\r\n";
  EXPECT_TRUE(WaitUntil([&] { return TextOf(Memo1()) == notes; }, 20000)) << TextOf(Memo1());
  std::string expected = v2_.image;
  for (const TPortSite& site : sites) expected.replace(*site.newOffset, site.written.size(), site.written);
  EXPECT_EQ(FileBytesOf(NewVersionPath()), WithCheckSum(expected));
  ClickButton(window, PortControlId::kButton8);
  ASSERT_TRUE(WaitUntil([&] { return !IsWindow(window); }, 10000)) << "the port window stayed";
}

}  // namespace
}  // namespace e2e
