// The base of every window the program makes itself: one HWND, messages forwarded to a virtual method.
#pragma once

#include <windows.h>

#include <string>

// How a window class of the program looks; registered once, on first use.
struct TWindowClass {
  const char* name;
  UINT style = 0;
  int backgroundColour = COLOR_BTNFACE;
  const char* iconResource = nullptr;  // the program's icon group, in its large and small sizes
};

// Owns one window. The static window procedure finds the object through GWLP_USERDATA, which is set at
// WM_NCCREATE and cleared at WM_NCDESTROY, and no exception ever leaves it: an error that escapes a
// handler goes to the application's error display, as every error of the program does.
class TWindow {
 public:
  TWindow() = default;
  TWindow(const TWindow&) = delete;
  TWindow& operator=(const TWindow&) = delete;
  virtual ~TWindow();

  HWND Handle() const noexcept { return handle_; }

 protected:
  // Throws Exception when the class cannot be registered or the window cannot be made.
  void CreateHandle(const TWindowClass& windowClass, DWORD exStyle, DWORD style, const std::string& text,
                    const RECT& bounds, HWND parent, HMENU menuOrId);

  virtual LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT DefaultHandling(UINT message, WPARAM wParam, LPARAM lParam) noexcept;

  // For WM_ACTIVATE: the focus goes back to the control that had it, at first `firstFocus`, as in a dialog.
  // A click that activated the window has already put the focus where it belongs: it stays there, even when
  // the activation arrives after the click (as Wine may deliver it).
  LRESULT KeepFocusOnActivation(WPARAM wParam, LPARAM lParam, HWND firstFocus);

 private:
  static void RegisterOnce(const TWindowClass& windowClass);
  static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  HWND handle_ = nullptr;
  HWND lastFocus_ = nullptr;  // the control to give the focus back to on activation
};

// Where the window procedure sends the errors it catches; the application sets it.
using TErrorHandler = void (*)(const std::exception& error) noexcept;
void SetWindowErrorHandler(TErrorHandler handler) noexcept;

// The answer to WM_CTLCOLORSTATIC that gives a read-only edit box the white of an editable one rather than
// the grey the system gives it.
LRESULT EditBoxColours(HDC dc) noexcept;

// The whole text of any window, in the ANSI code page.
std::string WindowTextOf(HWND window);
