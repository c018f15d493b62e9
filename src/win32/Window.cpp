/*
 * Ties a window handle to a C++ object and routes its messages to a virtual method. CreateHandle
 * registers the class if needed and passes the object to the system, which hands it back to
 * WindowProcedure at WM_NCCREATE. From then until WM_NCDESTROY messages reach HandleMessage, and
 * exceptions thrown there end up at the installed error handler.
 */
#include "win32/Window.h"

#include <exception>
#include <set>

#include "core/Errors.h"

namespace {

TErrorHandler errorHandler = nullptr;

// Without a handler installed the error is dropped.
void Report(const std::exception& error) noexcept {
  if (errorHandler) errorHandler(error);
}

HICON LoadIconOfSize(const char* resource, int widthMetric, int heightMetric) noexcept {
  return static_cast<HICON>(LoadImageA(GetModuleHandleA(nullptr), resource, IMAGE_ICON,
                                       GetSystemMetrics(widthMetric), GetSystemMetrics(heightMetric),
                                       LR_SHARED));
}

}  // namespace

void SetWindowErrorHandler(TErrorHandler handler) noexcept { errorHandler = handler; }

TWindow::~TWindow() {
  // Derived parts are already gone here, so the messages sent during this call reach TWindow's own
  // HandleMessage, not an override.
  if (handle_) DestroyWindow(handle_);
}

void TWindow::RegisterOnce(const TWindowClass& windowClass) {
  static std::set<std::string> registered;
  // Only the name counts: a second description under a registered name changes nothing.
  if (registered.count(windowClass.name)) return;

  WNDCLASSEXA info{};
  info.cbSize = sizeof info;
  info.style = windowClass.style;
  info.lpfnWndProc = WindowProcedure;
  info.hInstance = GetModuleHandleA(nullptr);
  // Both sizes are taken from the resource and shared: the system would otherwise make each class its own
  // resampled copy for the small size.
  if (windowClass.iconResource) {
    info.hIcon = LoadIconOfSize(windowClass.iconResource, SM_CXICON, SM_CYICON);
    info.hIconSm = LoadIconOfSize(windowClass.iconResource, SM_CXSMICON, SM_CYSMICON);
  }
  info.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  info.hbrBackground = GetSysColorBrush(windowClass.backgroundColour);
  info.lpszClassName = windowClass.name;
  if (!RegisterClassExA(&info)) {
    throw Exception(std::string("Cannot register the window class ") + windowClass.name);
  }
  // Recorded only after success, so a failed registration is tried again next time.
  registered.insert(windowClass.name);
}

void TWindow::CreateHandle(const TWindowClass& windowClass, DWORD exStyle, DWORD style,
                           const std::string& text, const RECT& bounds, HWND parent, HMENU menuOrId) {
  RegisterOnce(windowClass);
  // The last argument carries the object to WM_NCCREATE, where handle_ is set; handlers can
  // therefore use Handle() before this call returns. Bounds of 10, 20, 110, 70 make a window 100
  // wide and 50 high.
  const HWND window = CreateWindowExA(exStyle, windowClass.name, text.c_str(), style, bounds.left, bounds.top,
                                      bounds.right - bounds.left, bounds.bottom - bounds.top, parent,
                                      menuOrId, GetModuleHandleA(nullptr), this);
  if (!window) throw Exception(std::string("Cannot create the window ") + windowClass.name);
}

LRESULT TWindow::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  return DefaultHandling(message, wParam, lParam);
}

LRESULT TWindow::DefaultHandling(UINT message, WPARAM wParam, LPARAM lParam) noexcept {
  return DefWindowProcA(handle_, message, wParam, lParam);
}

LRESULT TWindow::KeepFocusOnActivation(WPARAM wParam, LPARAM lParam, HWND firstFocus) {
  if (LOWORD(wParam) == WA_INACTIVE) {
    const HWND focus = GetFocus();
    // Focus outside this window's children is not remembered, so the earlier choice stays.
    if (focus && IsChild(Handle(), focus)) lastFocus_ = focus;
    return DefaultHandling(WM_ACTIVATE, wParam, lParam);
  }
  const HWND focus = GetFocus();
  // Default handling is skipped on activation because it would put the focus on the window itself.
  if (focus && IsChild(Handle(), focus)) return 0;
  // The remembered control may have been destroyed or disabled in the meantime.
  const bool lastUsable = lastFocus_ && IsWindow(lastFocus_) && IsWindowEnabled(lastFocus_);
  SetFocus(lastUsable ? lastFocus_ : firstFocus);
  return 0;
}

LRESULT CALLBACK TWindow::WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<TWindow*>(reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams);
    self->handle_ = window;
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<TWindow*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  // Some messages, such as WM_GETMINMAXINFO, arrive before WM_NCCREATE and have no object yet.
  if (!self) return DefWindowProcA(window, message, wParam, lParam);

  // This is the window's last message. Clearing both links keeps the destructor from destroying
  // the window again, and HandleMessage does not see this message.
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrA(window, GWLP_USERDATA, 0);
    self->handle_ = nullptr;
    return DefWindowProcA(window, message, wParam, lParam);
  }
  try {
    return self->HandleMessage(message, wParam, lParam);
  } catch (const std::exception& error) {
    Report(error);
  } catch (...) {
    Report(Exception("Unknown error"));
  }
  // A handler that threw answers 0, which for WM_CREATE lets the creation go on.
  return 0;
}

LRESULT EditBoxColours(HDC dc) noexcept {
  SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
  SetBkColor(dc, GetSysColor(COLOR_WINDOW));
  // The system owns this brush, so nobody has to delete it.
  return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
}

std::string WindowTextOf(HWND window) {
  const int length = GetWindowTextLengthA(window);
  if (length <= 0) return {};
  // One extra byte takes the terminating null: "abc" needs 4, and the final resize leaves 3.
  std::string text(static_cast<size_t>(length) + 1, '\0');
  const int copied = GetWindowTextA(window, text.data(), length + 1);
  text.resize(static_cast<size_t>(copied > 0 ? copied : 0));
  return text;
}
