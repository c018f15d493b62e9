// The frame of the program's result windows: a modal, resizable window with a read-only list of text over a
// row of buttons, as the comparison and the apply window show their lines.
#pragma once

#include <windows.h>

#include <span>
#include <string>
#include <vector>

#include "win32/Dpi.h"
#include "win32/FontSet.h"
#include "win32/ModalWindow.h"

class TListWindow : public TModalWindow {
 public:
  HWND Memo1 = nullptr;  // the text, read-only, in a fixed-pitch font

 protected:
  // One button of the row under the list, left to right; the last one stands at the right edge.
  struct TButtonEntry {
    HWND* field;  // where the derived window keeps the button
    int id;
    const char* text;
    int width;  // at 96 pixels per inch
  };

  // Makes the window centred in the work area, over the front window, with the list and the buttons.
  void CreateListWindow(const char* className, const std::string& caption, int listId,
                        std::span<const TButtonEntry> buttons);
  void ShowText(const std::string& text);

  // The messages of the frame: sizing, the least size, the focus and the list's colour.
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

  int Dpi() const noexcept { return dpi_; }

 private:
  struct TButton {
    HWND window;
    int width;
  };

  void LayOut();
  SIZE MinimumClientSize() const noexcept;

  LRESULT OnSize();
  LRESULT OnGetMinMaxInfo(LPARAM lParam);
  LRESULT OnActivate(WPARAM wParam, LPARAM lParam);
  LRESULT OnCtlColorStatic(WPARAM wParam, LPARAM lParam);

  std::vector<TButton> buttons_;
  TFontSet fonts_;
  int dpi_ = kLayoutDpi;
};
