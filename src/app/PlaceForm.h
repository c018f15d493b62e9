// The window that lists the places of a site with several matches: the port never takes one of equal
// places itself, the user may, having read each one's code and bytes.
#pragma once

#include <windows.h>

#include <cstddef>
#include <optional>
#include <string>

#include "app/ListWindow.h"
#include "core/port/Porter.h"

class TPlaceForm : public TListWindow {
 public:
  explicit TPlaceForm(const TPortedSite& site) noexcept : site_(site) {}

  // Shows the window over the front window until it is closed; the place taken, or none.
  std::optional<std::size_t> ShowModal();

  // Memo1 holds the site's line, ListView1 its places.
  HWND Button1 = nullptr;  // take the selected place
  HWND Button2 = nullptr;  // cancel

  void Button1Click();
  void Button2Click();

 protected:
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  class TRows : public IListRows {
   public:
    explicit TRows(TPlaceForm& form) noexcept : form_(form) {}
    void TextOf(std::size_t row, int column, std::string& text) override;
    COLORREF TextColourOf(std::size_t row, int column) override;
    void Open(std::size_t row) override;

   private:
    TPlaceForm& form_;
  };

  void Create();
  void Take(std::size_t row);
  LRESULT OnCommand(WPARAM wParam);

  const TPortedSite& site_;
  std::optional<std::size_t> taken_;
  TRows rows_{*this};
};
