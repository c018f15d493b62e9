// An attempt carried onto the new version of a DLL from the backup list's menu: the port window's line and
// status for each kind of site, the question before the sites left out, the backup of the new version
// before it is written, and the new version then running the patched paths; its patterns on the clipboard,
// its x64dbg patch, a search again on other paths, a large new version on the worker with its cancel and
// its hashes shown after its sites, a held new version and inputs that cannot be ported.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "MenuFixture.h"
#include "PngWriter.h"
#include "PortFixtureDll.h"
#include "core/Sha256.h"
#include "support/TestFiles.h"
#include "win32/Win32FileSystem.h"

namespace e2e {
namespace {

constexpr char kNewVersionName[] = "newver.dll";
constexpr char kPortCaption[] = "移植补丁 → newver.dll";
constexpr char kLeftOut[] = "未找到 1 处，多处匹配 1 处，特征不唯一 1 处，跳转目标未找到 1 处";

std::string HexBytesOf(const std::string& bytes) {
  std::string text;
  for (const char byte : bytes) {
    if (!text.empty()) text += ' ';
    text += Hex(static_cast<unsigned char>(byte), 2);
  }
  return text;
}

class PortTest : public MenuTest {
 protected:
  void SetUp() override {
    MenuTest::SetUp();
    WriteFileBytes(TargetPath(), v1_.image);
    WriteFileBytes(NewVersionPath(), v2_.image);
  }

  std::string NewVersionPath() const { return Folder() + "\\" + kNewVersionName; }

  // Version 1 backed up with the program's own backup, then the attempt made on the target.
  void BackUpAndAttempt() {
    LaunchOnTarget();
    MakeBackup("1");
    WriteFileBytes(TargetPath(), AttemptOn(v1_, sites_));
  }

  // Takes the menu's port item on the first backup and chooses the new version in the Open dialog.
  void ChooseNewVersion() {
    Choose(0, 'P', [&] { return App().WaitForFileDialog(0) != nullptr; });
    const HWND dialog = App().WaitForFileDialog(10000);
    ASSERT_NE(dialog, nullptr) << "no Open dialog";
    ASSERT_TRUE(SaveAs(dialog, NewVersionPath()));
  }

  HWND OpenPort() {
    ChooseNewVersion();
    return WithHashesShown(App().WaitForWindowWithText(kPortCaption, 20000), PortControlId::kMemo1);
  }

  static std::string ListTextOf(HWND window) {
    return PortTextOf(GetDlgItem(window, PortControlId::kMemo1),
                      GetDlgItem(window, PortControlId::kListView1));
  }
  static bool CanApply(HWND window) {
    return IsWindowEnabled(GetDlgItem(window, PortControlId::kButton5)) != FALSE;
  }
  void ClosePort(HWND window) {
    ClickButtonUntil(window, PortControlId::kButton8, "the click on 关闭", [&] { return !IsWindow(window); });
    ASSERT_TRUE(WaitUntil([&] { return !IsWindow(window); }, 10000)) << "the port window stayed";
    ASSERT_TRUE(WaitUntil([&] { return IsWindowEnabled(App().MainWindow()) != FALSE; }, 5000));
  }

  // Every site's line ends in its status, with the bytes and, for a site found once, where.
  void ExpectEverySiteListed(const std::string& text) {
    for (const TPortSite& site : sites_) {
      SCOPED_TRACE(site.point);
      const std::string line = SiteLineOf(text, site);
      EXPECT_TRUE(EndsWith(line, "  " + site.status)) << line;
      // What the port writes over what, or else what the attempt changed.
      const std::string bytes = site.Written() ? HexBytesOf(site.found) + " → " + HexBytesOf(site.written)
                                               : HexBytesOf(site.older) + " → " + HexBytesOf(site.newer);
      EXPECT_NE(line.find(":  " + bytes + "  "), std::string::npos) << line;
      if (site.newOffset) {
        EXPECT_NE(line.find("0x" + Hex(*site.newOffset, 8)), std::string::npos) << line;
      }
    }
  }

  // Clicks 应用 and waits for the question about the sites left out.
  HWND AskToApply(HWND window) {
    ClickButtonUntil(window, PortControlId::kButton5, "the click on 应用",
                     [&] { return IsWindowEnabled(window) == FALSE; });
    return WaitForQuestion(App());
  }

  static void Answer(HWND question, int answer) { AnswerQuestion(question, answer); }

  TPortVersion v1_{PORT_V1_DLL};
  TPortVersion v2_{PORT_V2_DLL};
  std::vector<TPortSite> sites_ = PortSitesOf(v1_, v2_);
};

TEST_F(PortTest, ApplyAsksAboutTheSitesLeftOutBacksUpTheNewVersionAndItThenRunsThePatchedPaths) {
  BackUpAndAttempt();
  const HWND window = OpenPort();
  ASSERT_NE(window, nullptr) << "no port window";
  EXPECT_FALSE(IsWindowEnabled(App().MainWindow())) << "the port window is not modal";
  const std::pair<int, std::string> edits[] = {{PortControlId::kEdit1, BackupFile("破解存档_1.dll")},
                                               {PortControlId::kEdit2, TargetPath()},
                                               {PortControlId::kEdit3, NewVersionPath()}};
  for (const auto& [id, path] : edits) EXPECT_EQ(TextOf(GetDlgItem(window, id)), path);
  ASSERT_TRUE(CanApply(window)) << ListTextOf(window);

  // "No" leaves everything as it was: the target, the backups, the notes and the new version.
  SetWindowTextA(Memo1(), "");
  HWND question = AskToApply(window);
  ASSERT_NE(question, nullptr) << "no question before the sites left out";
  // A site already applied is not left out.
  EXPECT_EQ(TextOf(GetDlgItem(question, 0xFFFF)),
            "有 4 处不会应用（" + std::string(kLeftOut) + "），只应用其余 4 处吗？");
  EXPECT_EQ(TextOf(question), "Project1");
  Answer(question, IDNO);
  ASSERT_TRUE(WaitUntil([&] { return IsWindowEnabled(window) != FALSE; }, 10000));
  EXPECT_EQ(TextOf(Edit1()), TargetPath());
  EXPECT_EQ(ListItems(), std::vector<std::string>{"破解存档_1.dll"});
  EXPECT_EQ(TextOf(Memo1()), "");
  EXPECT_EQ(FileBytesOf(NewVersionPath()), v2_.image);

  // "Yes": the new version becomes the target and is backed up, then written; the note comes last.
  question = AskToApply(window);
  ASSERT_NE(question, nullptr);
  Answer(question, IDYES);
  const std::string notes =
      "破解存档_2.dll \r\n已移植 破解存档_1.dll → patchme.dll 的 4 处补丁到 newver.dll\r\n";
  EXPECT_TRUE(WaitUntil([&] { return TextOf(Memo1()) == notes; }, 20000)) << TextOf(Memo1());
  EXPECT_EQ(TextOf(Edit1()), NewVersionPath());
  EXPECT_EQ(ListItems(), (std::vector<std::string>{"破解存档_1.dll", "破解存档_2.dll"}));
  EXPECT_EQ(FileBytesOf(BackupFile("破解存档_2.dll")), v2_.image);

  // Searched again, the sites written are found applied and nothing is left to apply.
  EXPECT_TRUE(WaitUntil(
      [&] {
        const std::string text = ListTextOf(window);
        for (const TPortSite& site : sites_)
          if (site.Written() && !EndsWith(SiteLineOf(text, site), "  已应用")) return false;
        return true;
      },
      20000))
      << ListTextOf(window);
  EXPECT_FALSE(CanApply(window));
  ClosePort(window);

  // Only the sites found once are written, the call aimed at version 2's own target; the CheckSum follows.
  EXPECT_EQ(FileBytesOf(NewVersionPath()), PortedOnto(v2_.image, sites_));
  for (const TPortResult& result : kPortResults)
    EXPECT_EQ(PortResultOf(NewVersionPath(), result.name), result.ported) << result.name;
  EXPECT_EQ(FileBytesOf(TargetPath()), AttemptOn(v1_, sites_));
  EXPECT_EQ(FileBytesOf(BackupFile("破解存档_1.dll")), v1_.image);
}

// The sites as rows with a box each: the applicable ones checked at first, a click on a box and Space
// uncheck two; Enter on the site with two equal places lists them and the second is taken by hand; Ctrl+C
// copies three rows as their lines; only the checked sites and the place taken are written.
TEST_F(PortTest, OnlyTheCheckedSitesAndThePlaceTakenByHandAreWritten) {
  BackUpAndAttempt();
  const HWND window = OpenPort();
  ASSERT_NE(window, nullptr) << "no port window";
  const TListViewReader list(GetDlgItem(window, PortControlId::kListView1));
  EXPECT_EQ(list.ColumnTitles(), (std::vector<std::string>{"状态", "原版偏移", "新偏移", "节", "RVA", "原值",
                                                           "新值", "指令", "特征"}));
  ASSERT_EQ(list.RowCount(), sites_.size());
  const auto rowOf = [&](const char* point) {
    for (size_t i = 0; i < sites_.size(); ++i)
      if (sites_[i].point == point) return i;
    ADD_FAILURE() << "no site " << point;
    return size_t{0};
  };
  const size_t same = rowOf("PortSamePoint"), moved = rowOf("PortMovedPoint"), limit = rowOf("PortLimit"),
               twice = rowOf("PortTwicePoint"), call = rowOf("PortCallPoint");
  const TPortSite& movedSite = sites_[moved];
  EXPECT_EQ(list.Row(moved)[0], movedSite.status);
  EXPECT_EQ(list.Row(moved)[1], "0x" + Hex(movedSite.offset, 8));
  EXPECT_EQ(list.Row(moved)[2], "0x" + Hex(*movedSite.newOffset, 8));
  EXPECT_EQ(list.Row(moved)[3], ".text");
  EXPECT_EQ(list.Row(moved)[5] + " → " + list.Row(moved)[6], "74 → EB");
  EXPECT_NE(list.Row(moved)[8].find("74"), std::string::npos) << "no pattern";
  const auto checks = [&] {
    std::vector<bool> checked;
    for (size_t row = 0; row < sites_.size(); ++row) checked.push_back(list.IsChecked(row));
    return checked;
  };
  std::vector<bool> expected(sites_.size(), false);
  for (const size_t row : {same, call, moved, limit}) expected[row] = true;
  EXPECT_EQ(checks(), expected);

  // The status column ends in a green dot for a site written as it is, an orange one for a call re-aimed,
  // none for a refusal.
  const HWND rows = GetDlgItem(window, PortControlId::kListView1);
  const auto markOf = [&](size_t row) {
    const RECT rect = list.RowRect(row);
    const auto statusWidth = static_cast<int>(SendMessageA(rows, LVM_GETCOLUMNWIDTH, 0, 0));
    const POINT from = ScreenPointOf(rows, statusWidth - 32, rect.top);
    const POINT to = ScreenPointOf(rows, statusWidth, rect.bottom);
    const std::vector<unsigned char> rgb = CaptureScreenRgb(RECT{from.x, from.y, to.x, to.y});
    std::string mark = "none";
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
      const int red = rgb[i], green = rgb[i + 1], blue = rgb[i + 2];
      if (green > 120 && red < 100 && blue < 100) mark = "green";
      if (red > 180 && green > 80 && green < 170 && blue < 60) mark = "orange";
    }
    return mark;
  };
  EXPECT_TRUE(WaitUntil([&] { return markOf(moved) == "green"; }, 5000)) << markOf(moved);
  EXPECT_EQ(markOf(call), "orange");
  EXPECT_EQ(markOf(rowOf("PortChangedPoint")), "none");

  ClickAt(list.OnRow(same, 10));
  expected[same] = false;
  EXPECT_TRUE(WaitUntil([&] { return checks() == expected; }, 5000)) << "the click on the box";
  // The rows further down are reached with the keyboard, as the list may show only the first ones.
  ClickAt(list.OnRow(0, 120));
  ASSERT_TRUE(WaitUntil([&] { return list.IsSelected(0); }, 5000));
  PressKey(VK_DOWN, static_cast<int>(limit));
  ASSERT_TRUE(WaitUntil([&] { return list.IsSelected(limit); }, 5000));
  PressKey(VK_SPACE);
  expected[limit] = false;
  EXPECT_TRUE(WaitUntil([&] { return checks() == expected; }, 5000)) << "Space";

  // Enter on the site with two places lists them; Enter on the second takes it.
  PressKey(VK_UP, static_cast<int>(limit - twice));
  ASSERT_TRUE(WaitUntil([&] { return list.IsSelected(twice); }, 5000));
  ASSERT_TRUE(SendStep(
      "Enter on the site with two places", [] { PressKey(VK_RETURN); },
      [&] { return App().WindowWithText("选择补丁位置") != nullptr; }));
  const HWND placeWindow = App().WaitForWindowWithText("选择补丁位置", 10000);
  ASSERT_NE(placeWindow, nullptr);
  const TListViewReader places(GetDlgItem(placeWindow, PlaceControlId::kListView1));
  EXPECT_EQ(places.ColumnTitles(), (std::vector<std::string>{"新偏移", "RVA", "状态", "指令", "附近字节"}));
  ASSERT_EQ(places.RowCount(), 2u);
  const std::string takenText = places.TextAt(1, 0);
  const size_t taken = std::stoul(takenText.substr(2), nullptr, 16);
  const size_t other = std::stoul(places.TextAt(0, 0).substr(2), nullptr, 16);
  EXPECT_NE(places.TextAt(1, 4).find("[74]"), std::string::npos) << places.TextAt(1, 4);
  ASSERT_EQ(v2_.image[taken], '\x74');
  ASSERT_TRUE(TakeKeyboard(placeWindow)) << App().InputState();
  ASSERT_TRUE(WaitUntil([&] { return places.IsSelected(0); }, 5000)) << "the first place is not selected";
  PressKey(VK_DOWN);
  ASSERT_TRUE(WaitUntil([&] { return places.IsSelected(1); }, 5000));
  ASSERT_TRUE(SendStep(
      "Enter on the second place", [] { PressKey(VK_RETURN); }, [&] { return !IsWindow(placeWindow); }));
  expected[twice] = true;
  EXPECT_TRUE(WaitUntil([&] { return checks() == expected; }, 5000)) << "the place taken is not checked";
  EXPECT_TRUE(EndsWith(list.TextAt(twice, 0), "（手动选择）")) << list.TextAt(twice, 0);
  EXPECT_EQ(list.TextAt(twice, 2), takenText);
  // A double-click lists the places again; Esc leaves the place taken as it is.
  DoubleClickAt(list.OnRow(twice, 120));
  const HWND again = App().WaitForWindowWithText("选择补丁位置", 10000);
  ASSERT_NE(again, nullptr) << "a double-click listed no places";
  ASSERT_TRUE(TakeKeyboard(again)) << App().InputState();
  ASSERT_TRUE(SendStep(
      "Esc on the places", [] { PressKey(VK_ESCAPE); }, [&] { return !IsWindow(again); }));
  EXPECT_EQ(list.TextAt(twice, 2), takenText);
  EXPECT_TRUE(list.IsChecked(twice));

  // Three rows onto the clipboard, as their lines and code lines.
  ASSERT_TRUE(TakeKeyboard(window)) << App().InputState();
  PressKey(VK_HOME);
  ASSERT_TRUE(WaitUntil([&] { return list.IsSelected(0); }, 5000));
  PressKeyWith(VK_SHIFT, VK_DOWN);
  PressKeyWith(VK_SHIFT, VK_DOWN);
  ASSERT_TRUE(WaitUntil([&] { return list.IsSelected(2); }, 5000));
  PutTestTextOnClipboard("before");
  PressKeyWith(VK_CONTROL, 'C');
  ASSERT_TRUE(WaitUntil([&] { return ClipboardAnsiText() != "before"; }, 10000));
  const std::vector<std::string> lines = LinesOf(ListTextOf(window));
  std::string copied;
  for (size_t row = 0; row < 3; ++row) {
    const auto line = std::find(lines.begin(), lines.end(), SiteLineOf(ListTextOf(window), sites_[row]));
    ASSERT_NE(line, lines.end());
    copied += *line + "\r\n";
    if (line + 1 != lines.end() && line[1].compare(0, 6, "      ") == 0) copied += line[1] + "\r\n";
  }
  EXPECT_EQ(ClipboardAnsiText(), copied);

  SetWindowTextA(Memo1(), "");
  const HWND question = AskToApply(window);
  ASSERT_NE(question, nullptr);
  EXPECT_EQ(TextOf(GetDlgItem(question, 0xFFFF)),
            "有 2 处未勾选，3 处不会应用（未找到 1 处，特征不唯一 1 处，跳转目标未找到 1 处），只应用勾选的 "
            "3 处吗？");
  Answer(question, IDYES);
  const std::string notes =
      "破解存档_2.dll \r\n已移植 破解存档_1.dll → patchme.dll 的 3 处补丁到 newver.dll\r\n";
  EXPECT_TRUE(WaitUntil([&] { return TextOf(Memo1()) == notes; }, 20000)) << TextOf(Memo1());
  EXPECT_TRUE(
      WaitUntil([&] { return EndsWith(SiteLineOf(ListTextOf(window), movedSite), "  已应用"); }, 20000))
      << ListTextOf(window);
  ClosePort(window);

  std::vector<TPortSite> written;
  for (const size_t row : {call, moved}) written.push_back(sites_[row]);
  std::string image = v2_.image;
  image[taken] = kJmp;
  EXPECT_EQ(FileBytesOf(NewVersionPath()), PortedOnto(image, written));
  EXPECT_EQ(FileBytesOf(NewVersionPath()).value_or("").substr(other, 1), std::string(1, '\x74'))
      << "the place not taken was written";
}

TEST_F(PortTest, HeldNewVersionFailsTheApplyWithTheSystemsCauseAndKeepsItsBytes) {
  BackUpAndAttempt();
  const HWND window = OpenPort();
  ASSERT_NE(window, nullptr) << "no port window";
  SetWindowTextA(Memo1(), "");
  {
    const TFileHolder holder(NewVersionPath(), GENERIC_READ, FILE_SHARE_READ);
    const HWND question = AskToApply(window);
    ASSERT_NE(question, nullptr);
    Answer(question, IDYES);
    ASSERT_NO_FATAL_FAILURE(ExpectHeldFileError(NewVersionPath()));
  }
  ASSERT_TRUE(WaitUntil([&] { return IsWindowEnabled(window) != FALSE; }, 10000));
  EXPECT_EQ(FileBytesOf(NewVersionPath()), v2_.image);
  // The backup came first; no note says the attempt was carried over.
  EXPECT_EQ(FileBytesOf(BackupFile("破解存档_2.dll")), v2_.image);
  EXPECT_EQ(TextOf(Memo1()), "破解存档_2.dll \r\n");
  ExpectEverySiteListed(ListTextOf(window));
  EXPECT_TRUE(CanApply(window));
  ClosePort(window);
}

TEST_F(PortTest, UnchangedTargetOrANewVersionThatIsNoImageIsRefusedAndACancelledDialogOpensNothing) {
  LaunchOnTarget();
  MakeBackup("1");
  ChooseNewVersion();
  // The error display adds the full stop, as to every message that ends without one.
  ExpectErrorBox("没有改动可以移植.");
  SettleInput();
  EXPECT_TRUE(App().OtherVisibleWindows().empty());

  WriteFileBytes(TargetPath(), AttemptOn(v1_, sites_));
  WriteFileBytes(NewVersionPath(), "a new version that is no image");
  ChooseNewVersion();
  const HWND box = App().WaitForWindowWithText("Project1", 20000);
  ASSERT_NE(box, nullptr) << "no box for a new version that is no image";
  const std::string message = TextOf(GetDlgItem(box, 0xFFFF));
  EXPECT_EQ(message.rfind("新版本 newver.dll 不能按 PE 文件读取（", 0), 0u) << message;
  EXPECT_TRUE(EndsWith(message, "），而原版是 PE 文件，不能移植.")) << message;
  EXPECT_TRUE(AnswerDialogWithKey(box, VK_RETURN));
  SettleInput();
  EXPECT_TRUE(App().OtherVisibleWindows().empty());

  Choose(0, 'P', [&] { return App().WaitForFileDialog(0) != nullptr; });
  const HWND dialog = App().WaitForFileDialog(10000);
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(TakeKeyboard(dialog)) << App().InputState();
  PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
  ASSERT_TRUE(WaitUntil([&] { return !IsWindow(dialog) || !IsWindowVisible(dialog); }, 10000));
  SettleInput();
  EXPECT_TRUE(App().OtherVisibleWindows().empty());
  EXPECT_EQ(ListItems(), std::vector<std::string>{"破解存档_1.dll"});
  EXPECT_EQ(FileBytesOf(NewVersionPath()), "a new version that is no image");
}

TEST_F(PortTest, FindRunsAgainOnThePathsAsTheyStandAndAFailedRunKeepsTheLastResult) {
  BackUpAndAttempt();
  const std::string samePath = Folder() + "\\same.dll";
  WriteFileBytes(samePath, v1_.image);
  const HWND window = OpenPort();
  ASSERT_NE(window, nullptr) << "no port window";
  const HWND newVersion = GetDlgItem(window, PortControlId::kEdit3);

  // Version 1 itself as the new version: every site is where it was, the table's still not unique, and the
  // calls' targets are found where they were, so their distances need no new value.
  ClickButtonUntil(window, PortControlId::kButton3, "the click on 浏览",
                   [&] { return App().WaitForFileDialog(0) != nullptr; });
  const HWND dialog = App().WaitForFileDialog(10000);
  ASSERT_NE(dialog, nullptr) << "browse opened no Open dialog";
  ASSERT_TRUE(SaveAs(dialog, samePath));
  ASSERT_TRUE(WaitUntil([&] { return TextOf(newVersion) == samePath; }, 10000)) << TextOf(newVersion);
  EXPECT_EQ(TextOf(window), kPortCaption) << "the caption changed before a search";
  ClickButtonUntil(window, PortControlId::kButton4, "the click on 查找",
                   [&] { return TextOf(window) == "移植补丁 → same.dll"; });
  ASSERT_TRUE(WaitUntil([&] { return TextOf(window) == "移植补丁 → same.dll"; }, 20000)) << TextOf(window);
  const std::string text = ListTextOf(window);
  const std::vector<std::string> lines = LinesOf(text);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "9 处补丁：位置相同 8 处，特征不唯一 1 处"), lines.end())
      << text;
  for (const TPortSite& site : sites_) {
    const std::string status = site.point == "PortTablePoint" ? "特征不唯一" : "位置相同";
    EXPECT_TRUE(EndsWith(SiteLineOf(text, site), "  " + status)) << SiteLineOf(text, site);
  }

  // A new version that is not there: the error is shown, the window keeps what it showed.
  const std::string missing = Folder() + "\\missing.dll";
  SetWindowTextA(newVersion, missing.c_str());
  ClickButtonUntil(window, PortControlId::kButton4, "the click on 查找",
                   [&] { return App().WindowWithText("Project1") != nullptr; });
  const HWND box = App().WaitForWindowWithText("Project1", 20000);
  ASSERT_NE(box, nullptr) << "no error box";
  const std::string message = TextOf(GetDlgItem(box, 0xFFFF));
  EXPECT_NE(message.find(missing), std::string::npos) << message;
  EXPECT_NE(message.find(SystemErrorDescription(ERROR_FILE_NOT_FOUND)), std::string::npos) << message;
  EXPECT_TRUE(AnswerDialogWithKey(box, VK_RETURN));
  ASSERT_TRUE(WaitUntil([&] { return IsWindowEnabled(window) != FALSE; }, 10000));
  EXPECT_EQ(TextOf(window), "移植补丁 → same.dll");
  EXPECT_EQ(ListTextOf(window), text);
  EXPECT_EQ(TextOf(newVersion), missing);

  // Esc closes it.
  EXPECT_TRUE(TakeKeyboard(window)) << App().InputState();
  SendStep(
      "Esc on the port window", [] { PressKey(VK_ESCAPE); }, [&] { return !IsWindow(window); });
  EXPECT_TRUE(WaitUntil([&] { return !IsWindow(window); }, 10000)) << "Esc left the port window";
  EXPECT_TRUE(WaitUntil([&] { return IsWindowEnabled(App().MainWindow()) != FALSE; }, 5000));
  EXPECT_EQ(FileBytesOf(samePath), v1_.image);
}

// Esc queued behind what starts the search or the apply reaches the progress window as soon as it is up.
TEST_F(PortTest, LargeNewVersionIsSearchedAndPatchedOnTheWorkerWhoseCancelLeavesItAsItWas) {
  // Version 2 with 40 MB of overlay after it, which the CheckSum covers too.
  std::string large = v2_.image;
  large.resize(40u << 20);
  for (size_t i = v2_.image.size(); i < large.size(); i += 4096) large[i] = static_cast<char>(i >> 12);
  large = WithCheckSum(large);
  WriteFileBytes(NewVersionPath(), large);
  TWorkerHold hold;
  BackUpAndAttempt();

  hold.Arm();
  ChooseNewVersion();
  CancelWithEscAndExpectNoWindow(hold, "search");

  // Left to run, the search shows its progress, then the window.
  ChooseNewVersion();
  EXPECT_NE(App().WaitForWindowWithText("正在查找补丁位置…", 10000), nullptr) << "no progress window";
  const HWND window = App().WaitForWindowWithText(kPortCaption, 60000);
  ASSERT_NE(window, nullptr) << "no port window";
  // The sites show at once, the three files' SHA-256 once a worker has read them.
  EXPECT_NE(SiteLineOf(ListTextOf(window), sites_[0]), "") << ListTextOf(window);
  const auto hashed = [&] { return ListTextOf(window).find("计算中") == std::string::npos; };
  EXPECT_TRUE(WaitUntil(hashed, 60000)) << ListTextOf(window);
  const std::vector<std::string> lines = LinesOf(ListTextOf(window));
  ASSERT_GT(lines.size(), 5u) << ListTextOf(window);
  const std::string attempt = AttemptOn(v1_, sites_);
  const std::string* const hashedBytes[] = {&v1_.image, &attempt, &large};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(EndsWith(lines[2 * i + 1], " 字节，SHA-256 " + HexOf(Sha256Of(*hashedBytes[i]))))
        << lines[2 * i + 1];
  }
  SetWindowTextA(Memo1(), "");
  HWND question = AskToApply(window);
  ASSERT_NE(question, nullptr);
  hold.Arm();
  Answer(question, IDYES);
  ASSERT_NO_FATAL_FAILURE(CancelHeldTaskWithEsc(hold, "apply"));
  ASSERT_TRUE(WaitUntil([&] { return TextOf(Edit2()) == "2"; }, 20000)) << "no backup";
  ASSERT_TRUE(WaitUntil([&] { return IsWindowEnabled(window) != FALSE; }, 60000)) << "the apply did not end";
  EXPECT_TRUE(WaitUntil([&] { return App().OtherVisibleWindows() == std::vector<HWND>{window}; }, 10000));
  EXPECT_EQ(HashOfFile(NewVersionPath()), HashOfBytes(large))
      << "the cancelled apply changed the new version";
  EXPECT_EQ(HashOfFile(BackupFile("破解存档_2.dll")), HashOfBytes(large));
  EXPECT_EQ(TextOf(Memo1()), "破解存档_2.dll \r\n");
  EXPECT_TRUE(CanApply(window));

  // Left to run, it ends with the sites applied.
  question = AskToApply(window);
  ASSERT_NE(question, nullptr);
  Answer(question, IDYES);
  EXPECT_TRUE(
      WaitUntil([&] { return EndsWith(SiteLineOf(ListTextOf(window), sites_[0]), "  已应用"); }, 60000))
      << ListTextOf(window);
  EXPECT_EQ(TextOf(Memo1()),
            "破解存档_2.dll \r\n破解存档_3.dll \r\n已移植 破解存档_1.dll → patchme.dll 的 4 处补丁到 "
            "newver.dll\r\n");
  ClosePort(window);
  EXPECT_EQ(HashOfFile(NewVersionPath()), HashOfBytes(PortedOnto(large, sites_)));
}

// The README's screenshot comes from this fixture's test: a short folder keeps the paths and hashes in sight.
class PortScreenshotTest : public PortTest {
 protected:
  std::string FolderName() const override { return "port"; }
};

TEST_F(PortScreenshotTest, EverySiteShowsItsStatusAndThePatternsAndTheX64dbgPatchAreOfTheNewVersion) {
  BackUpAndAttempt();
  const HWND window = OpenPort();
  ASSERT_NE(window, nullptr) << "no port window";
  const std::string text = ListTextOf(window);
  for (const std::string& path : {BackupFile("破解存档_1.dll"), TargetPath(), NewVersionPath()})
    EXPECT_NE(text.find(path), std::string::npos) << text;
  ExpectEverySiteListed(text);
  const std::vector<std::string> lines = LinesOf(text);
  EXPECT_NE(
      std::find(
          lines.begin(), lines.end(),
          "9 处补丁：位置相同 2 处，已移动 2 处，已应用 1 处，多处匹配 1 处，未找到 1 处，特征不唯一 1 处，"
          "跳转目标未找到 1 处"),
      lines.end())
      << text;
  // The re-aimed call's code line names its target where version 2 has it.
  const auto va = [&](const char* name) {
    return "0x" + Hex(ImageBaseOf(v2_.image) + v2_.Rva(name), IsPe32Plus(v2_.image) ? 16 : 8);
  };
  const auto call = std::find(lines.begin(), lines.end(), SiteLineOf(text, sites_[1]));
  ASSERT_NE(call, lines.end());
  ASSERT_NE(call + 1, lines.end());
  EXPECT_EQ(call[1], "      call " + va("PortTargetA") + " → call " + va("PortTargetB"));
  const std::pair<int, const char*> buttons[] = {{PortControlId::kButton1, "浏览..."},
                                                 {PortControlId::kButton4, "查找(&F)"},
                                                 {PortControlId::kButton5, "应用(&A)"},
                                                 {PortControlId::kButton6, "复制特征(&C)"},
                                                 {PortControlId::kButton7, "导出 x64dbg 补丁(&X)..."},
                                                 {PortControlId::kButton8, "关闭"}};
  for (const auto& [id, caption] : buttons) EXPECT_EQ(TextOf(GetDlgItem(window, id)), caption);

  CreateDirectoryA(WindowsPathOf(SCREENSHOT_DIR).c_str(), nullptr);
  const RECT frame = ScreenRectOf(window);
  ASSERT_TRUE(WaitUntil([&] { return IsPainted(frame); }, 20000)) << "the window did not paint";
  EXPECT_TRUE(WritePng(WindowsPathOf(SCREENSHOT_DIR) + "\\screenshot-port.png", frame.right - frame.left,
                       frame.bottom - frame.top, CaptureScreenRgb(frame)));

  // One line per site with its original RVA and status; the je's rel8 and the address before it are
  // wildcards.
  PutTestTextOnClipboard("before");
  ClickButtonUntil(window, PortControlId::kButton6, "the click on 复制特征",
                   [&] { return ClipboardAnsiText() != "before"; });
  ASSERT_TRUE(WaitUntil([&] { return ClipboardAnsiText() != "before"; }, 10000));
  const std::vector<std::string> patterns = LinesOf(ClipboardAnsiText().value_or(""));
  ASSERT_EQ(patterns.size(), sites_.size() + 1) << ClipboardAnsiText().value_or("");
  EXPECT_EQ(patterns.back(), "");
  for (size_t i = 0; i < sites_.size(); ++i) {
    SCOPED_TRACE(sites_[i].point);
    EXPECT_NE(patterns[i].find(Hex(RvaOfFileOffset(v1_.image, sites_[i].offset), 8)), std::string::npos)
        << patterns[i];
    EXPECT_TRUE(EndsWith(patterns[i], sites_[i].status)) << patterns[i];
  }
  EXPECT_NE(patterns[3].find("8B 0D ?? ?? ?? ?? B8 01 00 00 00 85 C0 74 ?? C3"), std::string::npos)
      << patterns[3];

  // The x64dbg patch names the new version's module, with its RVAs and its own old bytes.
  ClickButtonUntil(window, PortControlId::kButton7, "the click on 导出",
                   [&] { return App().WaitForFileDialog(0) != nullptr; });
  const HWND dialog = App().WaitForFileDialog(10000);
  ASSERT_NE(dialog, nullptr) << "no Save As dialog";
  const std::string patchFile = NewVersionPath() + ".1337";
  ASSERT_TRUE(SaveAs(dialog, patchFile));
  const HWND box = App().WaitForWindowWithText("Project1", 10000);
  ASSERT_NE(box, nullptr) << "no box about the sites left out";
  std::string boxText;
  for (const TChild& child : ChildrenOf(box)) boxText += child.text;
  EXPECT_NE(boxText.find("有 4 处不能移植（" + std::string(kLeftOut) + "），x64dbg 补丁不包含它们。"),
            std::string::npos)
      << boxText;
  EXPECT_TRUE(AnswerDialogWithKey(box, VK_RETURN));
  std::vector<std::string> expected{">newver.dll"};
  // x64dbg writes a PE32+ image's RVAs with 16 digits.
  const int rvaDigits = IsPe32Plus(v2_.image) ? 16 : 8;
  for (const TPortSite& site : sites_) {
    for (size_t i = 0; i < site.written.size(); ++i) {
      if (site.written[i] == site.found[i]) continue;
      expected.push_back(Hex(RvaOfFileOffset(v2_.image, *site.newOffset + i), rvaDigits) + ":" +
                         Hex(static_cast<unsigned char>(site.found[i]), 2) + "->" +
                         Hex(static_cast<unsigned char>(site.written[i]), 2));
    }
  }
  EXPECT_EQ(FileLinesOf(patchFile), expected);
  ClosePort(window);
  EXPECT_EQ(FileBytesOf(NewVersionPath()), v2_.image);
}

}  // namespace
}  // namespace e2e
