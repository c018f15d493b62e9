// The main window: the layout table, the creation of the controls from it, and the event handlers.
#include "app/Unit1.h"

#include <commctrl.h>
#include <windowsx.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <variant>

#include "app/ApplyForm.h"
#include "app/CompareForm.h"
#include "app/ControlIds.h"
#include "app/PortForm.h"
#include "app/Resources.h"
#include "core/Errors.h"
#include "core/TextRules.h"
#include "win32/Application.h"
#include "win32/Clipboard.h"
#include "win32/DroppedFiles.h"
#include "win32/MessageDialog.h"
#include "win32/OpenFileDialog.h"
#include "win32/PopupMenu.h"
#include "win32/SystemCodePage.h"
#include "win32/TabMovesFocus.h"
#include "win32/Win32FileSystem.h"

using namespace std::string_literals;

namespace {

constexpr char kCaption[] = "《Quorlen》Ver2.0";
constexpr RECT kFormBounds{262, 65, 262 + 642, 65 + 461};  // outer bounds on the screen
constexpr char kFormFace[] = "MS Sans Serif";
constexpr int kFormFontSize = 11;
constexpr int kListBoxItemHeight = 21;
constexpr char kYaHei[] = "微软雅黑";

constexpr char kSelectionMessage[] = "未选中\r\n滚犊子，一边玩去！";

constexpr char kHelpText[] =
    "      本程序为解决破解过程中遇到的某些DLL\r\n"
    "文件无法一次性修改成功而设计自动创建备份\r\n"
    "副本并把备注信息写入【C:\\破解备注.txt】\r\n"
    "        您可以把它放到OllyDBG的工具菜单中 \r\n"
    "方便调用。最后助你们享受破解过程，好好\r\n"
    "渡过你在Ostrevel的每一天，这样生活才能\r\n"
    "更有质量。\r\n"
    "   \r\n"
    "使用说明：\r\n"
    "使用时请点选左侧列表，执行相应操作。\r\n"
    "\r\n"
    "\r\n"
    "作者：Veltram\r\n"
    "生产日期：2018-7-30";

// Hints show after the mouse has rested 500 ms and hide after 2500 ms; the short reshow delay shows the
// next picture's hint at once when the mouse moves on from a showing one.
constexpr int kHintInitialMs = 500;
constexpr int kHintAutoPopMs = 2500;
constexpr int kHintReshowMs = 1;

const std::string kPatchFileFilter =
    "x64dbg 补丁 (*.1337)\0*.1337\0IDA DIF (*.dif)\0*.dif\0所有文件 (*.*)\0*.*\0"s;

// The backup list's context menu.
enum TMenuCommand : int { kCompareItem = 1, kPortItem, kRestoreKeepingItem, kCopyNameItem };

enum class TKind { kLabel, kPicture, kListBox, kFrame, kEdit, kUpDown, kMemo };

// Labels and pictures take these in the style column; windowed controls take window styles there.
constexpr DWORD kTransparent = 1;
constexpr DWORD kHidden = 2;

using TField = std::variant<TLabel TForm1::*, TImage TForm1::*, TFrame TForm1::*, HWND TForm1::*>;

struct TBounds {
  int left, top, width, height;
};

struct TLayoutEntry {
  const char* name;
  TField field;
  TKind kind;
  TFrame TForm1::*parent;  // null: the form
  TBounds bounds;          // in the parent's client area; a picture takes its image's size
  const char* text;
  int fontSize;  // 微软雅黑 at this height in pixels; 0: the form's font
  DWORD style;
  int id;  // control id, or the picture's resource
  const char* hint = nullptr;
  void (TForm1::*onClick)() = nullptr;
};

constexpr DWORD kListBoxStyle = WS_VSCROLL | WS_TABSTOP | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT;
constexpr DWORD kEditStyle = WS_TABSTOP | ES_AUTOHSCROLL;
constexpr DWORD kUpDownStyle = UDS_SETBUDDYINT | UDS_ARROWKEYS | UDS_NOTHOUSANDS;
constexpr DWORD kNotesStyle =
    WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_AUTOHSCROLL | ES_WANTRETURN;
constexpr DWORD kHelpStyle = WS_TABSTOP | ES_MULTILINE | ES_AUTOVSCROLL | ES_AUTOHSCROLL | ES_READONLY;

// At 96 pixels per inch; CreateControls scales every length to the system's setting.
// In creation order, which is also the painting order of the labels and pictures and the tab order of
// the windowed controls. One row per control, so the table reads as the layout it is.
// clang-format off
const TLayoutEntry kLayout[] = {
//  name         field                kind              parent              left, top, w, h      text                             font  style          id / picture            hint, click
    {"Label3",    &TForm1::Label3,    TKind::kLabel,    nullptr,            {20, 5, 96, 21},     "备份后文件名",                   16,   0,             0},
    {"Image1",    &TForm1::Image1,    TKind::kPicture,  nullptr,            {133, 28, 48, 47},   "",                              0,    0,             IDR_IMAGE1_BACKUP,      "创建备份目录、生成备份文件并压缩加入注释", &TForm1::Image1Click},
    {"Label4",    &TForm1::Label4,    TKind::kLabel,    nullptr,            {238, 179, 32, 21},  "状态",                           16,   kTransparent,  0},
    {"Image2",    &TForm1::Image2,    TKind::kPicture,  nullptr,            {171, 200, 168, 160}, "",                             0,    0,             IDR_IMAGE2_TICK,        nullptr, &TForm1::Image2Click},
    {"Image3",    &TForm1::Image3,    TKind::kPicture,  nullptr,            {171, 200, 172, 174}, "",                             0,    kHidden,       IDR_IMAGE3_CROSS,       nullptr, &TForm1::Image3Click},
    {"Image4",    &TForm1::Image4,    TKind::kPicture,  nullptr,            {126, 216, 48, 48},  "",                              0,    0,             IDR_IMAGE4_DELETE,      "删除所选文件", &TForm1::Image4Click},
    {"Image5",    &TForm1::Image5,    TKind::kPicture,  nullptr,            {132, 122, 48, 48},  "",                              0,    0,             IDR_IMAGE5_RESTORE,     "还原所选文件回原目录", &TForm1::Image5Click},
    {"Label2",    &TForm1::Label2,    TKind::kLabel,    nullptr,            {137, 75, 38, 25},   "备份",                           19,   kTransparent,  0},
    {"Label7",    &TForm1::Label7,    TKind::kLabel,    nullptr,            {135, 169, 38, 25},  "恢复",                           19,   kTransparent,  0},
    {"Label8",    &TForm1::Label8,    TKind::kLabel,    nullptr,            {132, 264, 38, 25},  "删除",                           19,   kTransparent,  0},
    {"Image6",    &TForm1::Image6,    TKind::kPicture,  nullptr,            {232, 378, 48, 38},  "",                              0,    0,             IDR_IMAGE6_DELETE_ALL,  "删除整个文件夹", &TForm1::Image6Click},
    {"ListBox2",  &TForm1::ListBox2,  TKind::kListBox,  nullptr,            {0, 28, 129, 388},   "",                              16,   kListBoxStyle, ControlId::kListBox2},
    {"GroupBox1", &TForm1::GroupBox1, TKind::kFrame,    nullptr,            {183, 3, 433, 73},   "",                              0,    0,             ControlId::kGroupBox1},
    {"Label1",    &TForm1::Label1,    TKind::kLabel,    &TForm1::GroupBox1, {8, 11, 176, 21},    "破解时难搞的那个文件名",           16,   kTransparent,  0},
    {"Label9",    &TForm1::Label9,    TKind::kLabel,    &TForm1::GroupBox1, {351, 11, 64, 21},   "当前计数",                       16,   kTransparent,  0},
    {"Edit1",     &TForm1::Edit1,     TKind::kEdit,     &TForm1::GroupBox1, {10, 37, 327, 29},   "B:\\DU6\\6.2.0.128\\chrome.dll", 16,   kEditStyle,    ControlId::kEdit1},
    {"Edit2",     &TForm1::Edit2,     TKind::kEdit,     &TForm1::GroupBox1, {344, 35, 65, 29},   "0",                             16,   kEditStyle,    ControlId::kEdit2},
    {"UpDown1",   &TForm1::UpDown1,   TKind::kUpDown,   &TForm1::GroupBox1, {409, 35, 16, 29},   "",                              0,    kUpDownStyle,  ControlId::kUpDown1},
    {"GroupBox2", &TForm1::GroupBox2, TKind::kFrame,    nullptr,            {183, 80, 433, 97},  "",                              0,    0,             ControlId::kGroupBox2},
    {"Label6",    &TForm1::Label6,    TKind::kLabel,    &TForm1::GroupBox2, {20, 38, 89, 28},    "备注信息:",                      21,   0,             0},
    {"Memo1",     &TForm1::Memo1,     TKind::kMemo,     &TForm1::GroupBox2, {120, 8, 303, 81},   "",                              0,    kNotesStyle,   ControlId::kMemo1},
    {"Memo2",     &TForm1::Memo2,     TKind::kMemo,     nullptr,            {350, 184, 265, 225}, kHelpText,                      12,   kHelpStyle,    ControlId::kMemo2},
};
// clang-format on

RECT RectOf(const TBounds& bounds) noexcept {
  return RECT{bounds.left, bounds.top, bounds.left + bounds.width, bounds.top + bounds.height};
}

const char* WindowClassOf(TKind kind) noexcept {
  switch (kind) {
    case TKind::kListBox:
      return "LISTBOX";
    case TKind::kUpDown:
      return UPDOWN_CLASSA;
    default:
      return "EDIT";
  }
}

HMENU AsMenu(int id) noexcept { return reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)); }

}  // namespace

TForm1::TForm1(TBackupStore& store, TNotesFile& notes, TFileComparer& comparer, TPatchApplier& applier,
               TPorter& porter, IFileSystem& fileSystem, IToneOutput& toneOutput) noexcept
    : store_(store),
      notes_(notes),
      comparer_(comparer),
      applier_(applier),
      porter_(porter),
      fileSystem_(fileSystem),
      toneOutput_(toneOutput) {}

void TForm1::Create() {
  dpi_ = SystemDpi();
  const TWindowClass windowClass{.name = "TForm1", .style = CS_DBLCLKS, .iconResource = "MAINICON"};
  // WS_EX_ACCEPTFILES is what DragAcceptFiles sets, without loading shell32 at the start.
  CreateHandle(windowClass, WS_EX_CONTROLPARENT | WS_EX_ACCEPTFILES, WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
               kCaption, ScaledForDpi(kFormBounds, dpi_), Application().Handle(), nullptr);
  const HMENU systemMenu = GetSystemMenu(Handle(), FALSE);
  AppendMenuA(systemMenu, MF_SEPARATOR, 0, nullptr);
  AppendMenuA(systemMenu, MF_STRING, ControlId::kApplyPatchItem, "应用补丁文件(&P)...");
  CreateControls();
  ConfigureControls();
  try {
    FormCreate();
  } catch (const std::exception& error) {
    Application().ShowException(error);
  }
}

void TForm1::CreateControls() {
  const HFONT formFont = fonts_.Get(kFormFace, ScaledForDpi(kFormFontSize, dpi_));
  for (const TLayoutEntry& entry : kLayout) {
    const HWND parent = entry.parent ? (this->*entry.parent).Handle() : Handle();
    TGraphicControlList& painted = entry.parent ? (this->*entry.parent).GraphicControls() : graphicControls_;
    const HFONT font = entry.fontSize ? fonts_.Get(kYaHei, ScaledForDpi(entry.fontSize, dpi_)) : formFont;
    const RECT bounds = ScaledForDpi(RectOf(entry.bounds), dpi_);

    switch (entry.kind) {
      case TKind::kLabel: {
        TLabel& label = this->*std::get<TLabel TForm1::*>(entry.field);
        label.Place(parent, bounds);
        label.SetText(entry.text);
        label.SetFont(font);
        label.SetTransparent(entry.style & kTransparent);
        painted.Add(label);
        break;
      }
      case TKind::kPicture: {
        TImage& image = this->*std::get<TImage TForm1::*>(entry.field);
        image.Place(parent, bounds);
        if (entry.style & kHidden) {
          image.SetPictureWhenShown([id = entry.id, dpi = dpi_] { return TPicture::FromResource(id, dpi); });
        } else {
          image.SetPicture(TPicture::FromResource(entry.id, dpi_));
        }
        image.SetVisible(!(entry.style & kHidden));
        image.OnClick = [this, onClick = entry.onClick] { (this->*onClick)(); };
        painted.Add(image);
        break;
      }
      case TKind::kFrame:
        (this->*std::get<TFrame TForm1::*>(entry.field)).Create(parent, bounds, entry.id, formFont);
        break;
      default: {
        const DWORD exStyle = entry.kind == TKind::kUpDown ? 0 : WS_EX_CLIENTEDGE;
        const HWND control = CreateWindowExA(exStyle, WindowClassOf(entry.kind), entry.text,
                                             WS_CHILD | WS_VISIBLE | entry.style, bounds.left, bounds.top,
                                             bounds.right - bounds.left, bounds.bottom - bounds.top, parent,
                                             AsMenu(entry.id), GetModuleHandleA(nullptr), nullptr);
        if (!control) throw Exception(std::string("Cannot create the control ") + entry.name);
        SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        this->*std::get<HWND TForm1::*>(entry.field) = control;
        break;
      }
    }
  }
}

bool TForm1::HintedPictureAt(POINT point) const {
  for (const TLayoutEntry& entry : kLayout) {
    if (!entry.hint) continue;
    if (PtInRect(&(this->*std::get<TImage TForm1::*>(entry.field)).BoundsRect(), point)) return true;
  }
  return false;
}

void TForm1::CreateHints() {
  tooltip_.Create(Handle(), ControlId::kTooltip, kHintInitialMs, kHintAutoPopMs, kHintReshowMs);
  for (const TLayoutEntry& entry : kLayout) {
    if (!entry.hint) continue;
    const TImage& image = this->*std::get<TImage TForm1::*>(entry.field);
    tooltip_.AddTool(image.Parent(), image.BoundsRect(), entry.hint);
  }
}

void TForm1::ConfigureControls() {
  SendMessageA(ListBox2, LB_SETITEMHEIGHT, 0, MAKELPARAM(ScaledForDpi(kListBoxItemHeight, dpi_), 0));
  // The default limit of 30000 characters would stop typing and note lines in long notes.
  SendMessageA(Memo1, EM_SETLIMITTEXT, 0, 0);
  TabMovesFocus(Memo1);
  TabMovesFocus(Memo2);
  SendMessageA(UpDown1, UDM_SETBUDDY, reinterpret_cast<WPARAM>(Edit2), 0);
  SendMessageA(UpDown1, UDM_SETRANGE32, 0, 100);
  SendMessageA(UpDown1, UDM_SETPOS32, 0, 0);
}

LRESULT TForm1::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT:
      return OnPaint();
    case WM_LBUTTONDOWN:
      return OnLeftButtonDown(lParam);
    case WM_LBUTTONDBLCLK:
      return 0;  // the second press of a double click: its first press already makes the one click
    case WM_LBUTTONUP:
      return OnLeftButtonUp(lParam);
    case WM_CAPTURECHANGED:
      return OnCaptureChanged();
    case WM_MOUSEMOVE:
      return OnMouseMove(wParam, lParam);
    case WM_ACTIVATE:
      return OnActivate(wParam, lParam);
    case WM_CTLCOLORSTATIC:
      return OnCtlColorStatic(wParam, lParam);
    case WM_CLOSE:
      return OnClose();
    case WM_DESTROY:
      return OnDestroy();
    case WM_SYSCOMMAND:
      return OnSysCommand(wParam, lParam);
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_ENDSESSION:
      return OnEndSession(wParam);
    case WM_CONTEXTMENU:
      return OnContextMenu(wParam, lParam);
    case WM_DROPFILES:
      return OnDropFiles(wParam);
    default:
      return DefaultHandling(message, wParam, lParam);
  }
}

LRESULT TForm1::OnPaint() {
  PAINTSTRUCT paint;
  const HDC dc = BeginPaint(Handle(), &paint);
  graphicControls_.Paint(dc, paint.rcPaint);
  EndPaint(Handle(), &paint);
  return 0;
}

LRESULT TForm1::OnLeftButtonDown(LPARAM lParam) {
  TGraphicControl* control = graphicControls_.ControlAt(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
  if (control && control->OnClick) {
    pressed_ = control;
    SetCapture(Handle());
  }
  return 0;
}

// A click is a press and a release over the same picture; a release anywhere else clicks nothing.
LRESULT TForm1::OnLeftButtonUp(LPARAM lParam) {
  TGraphicControl* const control = std::exchange(pressed_, nullptr);
  if (!control) return 0;
  ReleaseCapture();
  const POINT point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  if (control->Visible() && PtInRect(&control->BoundsRect(), point)) control->OnClick();
  return 0;
}

LRESULT TForm1::OnCaptureChanged() {
  pressed_ = nullptr;
  return 0;
}

// The hints are made when the mouse first comes onto a hinted picture, before which no hint is due, so the
// start does not wait for the tooltip. The move that brought the mouse there, which the tooltip did not
// see, is handed on to it: it may be the only move, that of a window opening under a resting mouse. Tried
// once, so that a failure is shown once.
LRESULT TForm1::OnMouseMove(WPARAM wParam, LPARAM lParam) {
  if (!hintsCreated_ && HintedPictureAt(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)})) {
    hintsCreated_ = true;
    CreateHints();
    tooltip_.RelayEvent(Handle(), WM_MOUSEMOVE, wParam, lParam);
  }
  return DefaultHandling(WM_MOUSEMOVE, wParam, lParam);
}

// The focus goes back to the control that had it, at first the list box, as in a dialog.
LRESULT TForm1::OnActivate(WPARAM wParam, LPARAM lParam) {
  return KeepFocusOnActivation(wParam, lParam, ListBox2);
}

// The read-only help box keeps the white of an edit box rather than the grey the system gives it.
LRESULT TForm1::OnCtlColorStatic(WPARAM wParam, LPARAM lParam) {
  if (reinterpret_cast<HWND>(lParam) != Memo2) return DefaultHandling(WM_CTLCOLORSTATIC, wParam, lParam);
  return EditBoxColours(reinterpret_cast<HDC>(wParam));
}

// The taskbar button belongs to the application window, so minimising goes through it.
LRESULT TForm1::OnSysCommand(WPARAM wParam, LPARAM lParam) {
  switch (wParam & 0xFFF0) {
    case SC_MINIMIZE:
      Application().Minimize();
      return 0;
    case ControlId::kApplyPatchItem:
      ApplyPatchItemClick();
      return 0;
    default:
      return DefaultHandling(WM_SYSCOMMAND, wParam, lParam);
  }
}

// A failed save leaves FormClose by an exception, so the window is not destroyed and stays usable.
LRESULT TForm1::OnClose() {
  FormClose();
  DestroyWindow(Handle());
  return 0;
}

LRESULT TForm1::OnDestroy() {
  PostQuitMessage(0);
  return 0;
}

// The session ends without the close sequence: the notes are saved, if that still works, and no tune
// holds the logoff up. Nobody is left to tell of a failure.
LRESULT TForm1::OnEndSession(WPARAM wParam) {
  if (wParam) {
    try {
      notes_.SaveNotes(WindowTextOf(Memo1));
    } catch (...) {
    }
  }
  return 0;
}

// The menu of the backup list only; elsewhere the system's handling stays as it was.
LRESULT TForm1::OnContextMenu(WPARAM wParam, LPARAM lParam) {
  if (reinterpret_cast<HWND>(wParam) != ListBox2) return DefaultHandling(WM_CONTEXTMENU, wParam, lParam);
  const POINT point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  const bool fromKeyboard = point.x == -1 && point.y == -1;
  const std::optional<POINT> at = fromKeyboard ? SelectedEntryCorner() : EntryClickedAt(point);
  if (!at) return 0;
  switch (ShowPopupMenu(Handle(), *at,
                        {{kCompareItem, "对比当前文件(&C)..."},
                         {kPortItem, "移植到新版本(&P)..."},
                         {kRestoreKeepingItem, "还原并保留备份(&K)"},
                         {0, nullptr},
                         {kCopyNameItem, "复制文件名(&N)"}})) {
    case kCompareItem:
      CompareItemClick();
      break;
    case kPortItem:
      PortItemClick();
      break;
    case kRestoreKeepingItem:
      RestoreKeepingItemClick();
      break;
    case kCopyNameItem:
      CopyNameItemClick();
      break;
    default:
      break;
  }
  return 0;
}

// A drop while a box or a modal window is up is refused: what it starts could change the target or the
// counter under the work of the window in front. Of several files the first is taken.
LRESULT TForm1::OnDropFiles(WPARAM wParam) {
  const TDroppedFiles drop(reinterpret_cast<HDROP>(wParam));
  if (!IsWindowEnabled(Handle())) return 0;
  const std::vector<std::string> paths = drop.Paths();
  if (!paths.empty()) FileDropped(paths.front());
  return 0;
}

// The entry is selected and takes the focus as a left click gives them; below the last entry nothing is.
std::optional<POINT> TForm1::EntryClickedAt(POINT screenPoint) {
  POINT client = screenPoint;
  ScreenToClient(ListBox2, &client);
  const LRESULT hit = SendMessageA(ListBox2, LB_ITEMFROMPOINT, 0, MAKELPARAM(client.x, client.y));
  const LRESULT count = SendMessageA(ListBox2, LB_GETCOUNT, 0, 0);
  const auto index = static_cast<LRESULT>(LOWORD(hit));
  if (HIWORD(hit) != 0 || index >= count) return std::nullopt;
  SetFocus(ListBox2);
  SendMessageA(ListBox2, LB_SETCURSEL, static_cast<WPARAM>(index), 0);
  return screenPoint;
}

// The lower left corner of the selected entry, kept within the list when the entry is scrolled away.
std::optional<POINT> TForm1::SelectedEntryCorner() const {
  const LRESULT index = SendMessageA(ListBox2, LB_GETCURSEL, 0, 0);
  if (index == LB_ERR) return std::nullopt;
  RECT entry{};
  RECT client{};
  SendMessageA(ListBox2, LB_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&entry));
  GetClientRect(ListBox2, &client);
  POINT corner{entry.left, std::clamp(entry.bottom, client.top, client.bottom)};
  ClientToScreen(ListBox2, &corner);
  return corner;
}

bool TForm1::TakeListBoxSelection() {
  const LRESULT index = SendMessageA(ListBox2, LB_GETCURSEL, 0, 0);
  store_.BackupList().Select(index == LB_ERR ? std::nullopt : std::optional<std::size_t>(index));
  return store_.BackupList().HasSelection();
}

// The list box shows BackupList afresh, with nothing selected.
void TForm1::ShowBackupList() {
  SendMessageA(ListBox2, WM_SETREDRAW, FALSE, 0);
  SendMessageA(ListBox2, LB_RESETCONTENT, 0, 0);
  for (const std::string& name : store_.BackupList().Names()) {
    SendMessageA(ListBox2, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
  }
  SendMessageA(ListBox2, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(ListBox2, nullptr, TRUE);
}

// The selection shrinks to its start (its text stays), the caret comes into view, and the line goes in
// there, leaving the caret after it.
void TForm1::InsertIntoNotes(const std::string& line) {
  DWORD start = 0;
  DWORD end = 0;
  SendMessageA(Memo1, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  SendMessageA(Memo1, EM_SETSEL, start, static_cast<LPARAM>(start));
  SendMessageA(Memo1, EM_SCROLLCARET, 0, 0);
  SendMessageA(Memo1, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(line.c_str()));
}

void TForm1::ShowSelectionMessage() {
  TMessageDialog::Show(Application().Handle(), Application().Title(), kSelectionMessage);
}

void TForm1::Image2Click() {
  Image2.SetVisible(false);
  Image3.SetVisible(true);
}

void TForm1::Image3Click() {
  Image3.SetVisible(false);
  Image2.SetVisible(true);
}

void TForm1::Image1Click() {
  const TBackupMade made = store_.MakeBackup(WindowTextOf(Edit1), WindowTextOf(Edit2));
  SetWindowTextA(Edit2, made.counterText.c_str());
  SendMessageA(ListBox2, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(made.backupName.c_str()));
  InsertIntoNotes(TNotesFile::NoteLineFor(made.backupName));
}

void TForm1::Image4Click() {
  if (!TakeListBoxSelection()) return ShowSelectionMessage();
  store_.DeleteBackup(WindowTextOf(Edit1));
  ShowBackupList();
}

void TForm1::Image5Click() {
  if (!TakeListBoxSelection()) return ShowSelectionMessage();
  store_.RestoreBackup(WindowTextOf(Edit1));
  ShowBackupList();
}

void TForm1::CompareItemClick() {
  if (!TakeListBoxSelection()) return ShowSelectionMessage();
  // The summary names both files by their full paths.
  const std::string target = WindowTextOf(Edit1);
  std::optional<TComparisonReport> report =
      CompareFiles(comparer_, FullPathOf(store_.SelectedBackupPath(target)), FullPathOf(target));
  if (!report) return;
  TCompareForm form(comparer_, std::move(*report),
                    [this](const std::string& text) { InsertIntoNotes(text); });
  form.ShowModal();
}

// The port names the files by their full paths; the new version is looked for beside the target.
void TForm1::PortItemClick() {
  if (!TakeListBoxSelection()) return ShowSelectionMessage();
  const std::string target = WindowTextOf(Edit1);
  const std::string originalPath = FullPathOf(store_.SelectedBackupPath(target));
  const std::string modifiedPath = FullPathOf(target);
  const std::optional<std::string> newVersionPath = AskPortFileName(Handle(), modifiedPath);
  if (!newVersionPath) return;
  PortAttempt(porter_, applier_, fileSystem_, originalPath, modifiedPath, *newVersionPath,
              TPortForm::TMainWindowActions{
                  .setTarget = [this](const std::string& path) { PutTargetPath(path); },
                  .makeBackup = [this] { Image1Click(); },
                  .insertIntoNotes = [this](const std::string& text) { InsertIntoNotes(text); }});
}

// The entry stays in the list and stays selected: it is the attempt the user has just gone back to.
void TForm1::RestoreKeepingItemClick() {
  if (!TakeListBoxSelection()) return ShowSelectionMessage();
  const std::size_t entry = *store_.BackupList().Selection();
  store_.RestoreKeepingBackup(WindowTextOf(Edit1));
  ShowBackupList();
  SendMessageA(ListBox2, LB_SETCURSEL, entry, 0);
}

void TForm1::CopyNameItemClick() {
  if (!TakeListBoxSelection()) return ShowSelectionMessage();
  // The store joins the folder with a doubled separator, which the system takes but a user would not type.
  PutOnClipboard(Handle(), FullPathOf(store_.SelectedBackupPath(WindowTextOf(Edit1))));
}

void TForm1::ApplyPatchItemClick() {
  const std::string folder = FolderPartOf(FullPathOf(WindowTextOf(Edit1)), SystemCodePage());
  const std::optional<std::string> path =
      AskFileNameToOpen(Handle(), TOpenFileRequest{.filter = kPatchFileFilter, .folder = folder});
  if (path) ApplyToTarget(*path);
}

void TForm1::FileDropped(const std::string& path) {
  const std::string extension = ExtensionOf(path, SystemCodePage());
  if (SameFileName(extension, ".1337", SystemCodePage()) ||
      SameFileName(extension, ".dif", SystemCodePage())) {
    return ApplyToTarget(path);
  }
  PutTargetPath(path);
}

// The path goes in as if typed, the caret after it.
void TForm1::PutTargetPath(const std::string& path) {
  SetWindowTextA(Edit1, path.c_str());
  SendMessageA(Edit1, EM_SETSEL, path.size(), static_cast<LPARAM>(path.size()));
}

// The backup is the one the picture makes, and its note line comes before the apply's.
void TForm1::ApplyToTarget(const std::string& patchPath) {
  ApplyPatchFile(
      applier_, fileSystem_, patchPath, FullPathOf(WindowTextOf(Edit1)), [this] { Image1Click(); },
      [this](const std::string& text) { InsertIntoNotes(text); });
}

void TForm1::FormClose() {
  notes_.SaveNotes(WindowTextOf(Memo1));
  PlayClosingTune(toneOutput_);
}

void TForm1::FormCreate() {
  const std::optional<std::string> notes = notes_.LoadNotes();
  if (!notes) return;
  if (!SendMessageA(Memo1, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(notes->c_str()))) {
    throw Exception("Text exceeds memo capacity");
  }
}

// The store empties its list before it removes the folder, so the list box follows it even when the
// removal fails.
void TForm1::Image6Click() {
  try {
    store_.DeleteAllBackups(WindowTextOf(Edit1));
  } catch (...) {
    ShowBackupList();
    throw;
  }
  ShowBackupList();
}
