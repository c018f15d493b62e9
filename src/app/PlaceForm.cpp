#include "app/PlaceForm.h"

#include "app/ControlIds.h"
#include "core/TextRules.h"
#include "core/compare/ChangeLine.h"
#include "core/port/PortChoice.h"
#include "core/port/PortLines.h"

namespace {

const char* const kColumns[] = {"新偏移", "RVA", "状态", "指令", "附近字节"};
enum TPlaceColumn { kOffsetColumn, kRvaColumn, kStatusColumn, kCodeColumn, kBytesColumn };
constexpr std::size_t kRowsMeasured = 64;

std::string HexOf(uint64_t value) {
  std::string text = "0x";
  AppendHex(text, value, 8);
  return text;
}

// The status the site would have at the place, as its line would end.
std::string StatusAt(const TPortedSite& site, const TSitePlace& place) {
  TPortedSite placed;
  placed.originalOffset = site.originalOffset;
  placed.status = place.status;
  placed.candidates = {place.offset};
  placed.retargeted = place.retargeted;
  return SiteStatusTextOf(placed);
}

}  // namespace

std::optional<std::size_t> TPlaceForm::ShowModal() {
  Create();
  RunModal();
  return taken_;
}

void TPlaceForm::Create() {
  const TButtonEntry buttons[] = {
      {&Button1, PlaceControlId::kButton1, "选择此处(&S)", 96},
      {&Button2, PlaceControlId::kButton2, "取消", 76},
  };
  const TListEntry list{PlaceControlId::kListView1, kColumns, rows_, false};
  CreateListWindow("TPlaceForm", "选择补丁位置", PlaceControlId::kMemo1, buttons, 0, &list);
  std::string text = site_.line;
  if (site_.codeLine) text += "\r\n" + *site_.codeLine;
  text += "\r\n新版本中有 " + std::to_string(site_.matchCount) +
          " 处相同的匹配，程序不会自行选择。选中一处并按回车，此处补丁即写在那里。";
  ShowText(text);
  ListView1.SetRowCount(site_.places.size());
  ListView1.FitColumns(kRowsMeasured);
  for (std::size_t row = 0; row < site_.places.size(); ++row) {
    if (site_.places[row].CanBeTaken()) {
      ListView1.SelectOnly(row);
      break;
    }
  }
  SetFocus(ListView1.Handle());
}

void TPlaceForm::TRows::TextOf(std::size_t row, int column, std::string& text) {
  const TSitePlace& place = form_.site_.places[row];
  switch (column) {
    case kOffsetColumn:
      text = HexOf(place.offset);
      return;
    case kRvaColumn:
      text = place.newRva ? HexOf(*place.newRva) : std::string();
      return;
    case kStatusColumn:
      text = StatusAt(form_.site_, place);
      return;
    case kCodeColumn:
      text.clear();
      if (place.codeLine && place.codeLine->find_first_not_of(' ') != std::string::npos)
        text = place.codeLine->substr(place.codeLine->find_first_not_of(' '));
      return;
    case kBytesColumn:
      text = PlaceBytesTextOf(place, form_.site_.older.size());
      return;
    default:
      text.clear();
  }
}

// A place that cannot be taken reads grey.
COLORREF TPlaceForm::TRows::TextColourOf(std::size_t row, int column) {
  (void)column;
  return form_.site_.places[row].CanBeTaken() ? CLR_DEFAULT : GetSysColor(COLOR_GRAYTEXT);
}

void TPlaceForm::TRows::Open(std::size_t row) { form_.Take(row); }

void TPlaceForm::Take(std::size_t row) {
  if (row >= site_.places.size() || !site_.places[row].CanBeTaken()) {
    MessageBeep(MB_ICONWARNING);
    return;
  }
  taken_ = row;
  EndModal();
}

LRESULT TPlaceForm::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COMMAND) return OnCommand(wParam);
  if (message == WM_CLOSE) {
    Button2Click();
    return 0;
  }
  return TListWindow::HandleMessage(message, wParam, lParam);
}

// Enter in the list comes as IDOK, as the system's dialog handling sends it.
LRESULT TPlaceForm::OnCommand(WPARAM wParam) {
  if (HIWORD(wParam) != BN_CLICKED) return 0;
  switch (LOWORD(wParam)) {
    case IDOK:
    case PlaceControlId::kButton1:
      Button1Click();
      break;
    case PlaceControlId::kButton2:
      Button2Click();
      break;
    default:
      break;
  }
  return 0;
}

void TPlaceForm::Button1Click() {
  const std::vector<std::size_t> rows = ListView1.SelectedRows();
  if (rows.size() == 1) Take(rows.front());
}

void TPlaceForm::Button2Click() { EndModal(); }
