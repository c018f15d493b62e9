// The frame of the program's result windows: a modal, resizable window with a read-only list of text over a
// row of buttons, as the comparison and the apply window show their lines, and room above the list for
// controls of the window's own.
#pragma once

#include <windows.h>

#include <span>
#include <string>
#include <vector>

#include "win32/Dpi.h"
#include "win32/FontSet.h"
#include "win32/ListView.h"
#include "win32/ModalWindow.h"

class TListWindow : public TModalWindow {
 public:
  HWND Memo1 = nullptr;  // the text, read-only, in a fixed-pitch font; the summary over a list
  TListView ListView1;   // the rows, in a window made with a list

 protected:
  // One button of the row under the list, left to right; the last one stands at the right edge.
  struct TButtonEntry {
    HWND* field;  // where the derived window keeps the button
    int id;
    const char* text;
    int width;  // at 96 pixels per inch
  };

  // A list of rows under the text, which then holds a summary only.
  struct TListEntry {
    int id;
    std::span<const char* const> columns;
    IListRows& rows;
    bool checkBoxes = false;
  };

  // Makes the window centred in the work area, over the front window, with the list and the buttons, and
  // above the list a header this high at 96 pixels per inch.
  void CreateListWindow(const char* className, const std::string& caption, int listId,
                        std::span<const TButtonEntry> buttons, int headerHeight = 0,
                        const TListEntry* list = nullptr);
  // Over a list, the text box takes the height of the text's lines.
  void ShowText(const std::string& text);

  // A disabled button gives the focus to the list, so that the keyboard still reaches the window.
  void EnableButton(HWND button, bool enabled);

  // The header's controls, made before the list so that the tab order goes from them to the list.
  virtual void CreateHeader() {}
  // Places the header's controls in this part of the client area, on every change of size.
  virtual void LayOutHeader(const RECT& /*area*/) {}
  // A control of the header in the buttons' font; throws when it cannot be made.
  HWND CreateHeaderControl(DWORD exStyle, const char* className, const char* text, DWORD style, int id);

  // The messages of the frame: sizing, the least size, the focus and the list's colour.
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

  int Dpi() const noexcept { return dpi_; }

 private:
  struct TButton {
    HWND window;
    int width;
  };

  void LayOut();
  int TextBoxHeight() const;
  SIZE MinimumClientSize() const noexcept;

  LRESULT OnSize();
  LRESULT OnGetMinMaxInfo(LPARAM lParam);
  LRESULT OnActivate(WPARAM wParam, LPARAM lParam);
  LRESULT OnCtlColorStatic(WPARAM wParam, LPARAM lParam);
  LRESULT OnNotify(LPARAM lParam);
  LRESULT OnContextMenu(WPARAM wParam, LPARAM lParam);

  std::vector<TButton> buttons_;
  TFontSet fonts_;
  int dpi_ = kLayoutDpi;
  int headerHeight_ = 0;  // at 96 pixels per inch
  bool hasList_ = false;
};

// The text without its last `lines` lines (lines joined by CR LF) and with the line `note` in their place;
// the text as it is when it has fewer lines than that.
std::string TextCutBy(std::string text, std::size_t lines, const std::string& note);
