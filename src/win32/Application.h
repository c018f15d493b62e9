// The application object: its title, the window that carries the title on the taskbar, the default
// error display and the event loop.
#pragma once

#include <windows.h>

#include <exception>
#include <string>
#include <vector>

#include "core/CodePage.h"
#include "win32/Window.h"

class TApplication {
 public:
  // Takes the title from the program file's name and makes the application window.
  void Initialize();

  const std::string& Title() const noexcept { return title_; }
  // The owner of the main window and of every box and dialog. It carries the title on the taskbar, shown
  // at no size, and hands activation, minimising and closing on to the main window.
  HWND Handle() const noexcept { return window_.Handle(); }
  HWND MainWindow() const noexcept { return mainWindow_; }
  // The window the user works in: the main window, or the modal window of the program open over it. Boxes
  // and dialogs are modal to it.
  HWND FrontWindow() const noexcept { return modalWindows_.empty() ? mainWindow_ : modalWindows_.back(); }

  // Shows the main window and runs the event loop until the main window has gone. Returns the exit code.
  int Run(HWND mainWindow, int showCommand);

  void ShowException(const std::exception& error) noexcept;

  // Asks the user in a system message box with the title as caption, a question icon, Yes and No, modal to
  // the front window; true for Yes. Enter gives the default answer.
  enum class TDefaultAnswer { Yes, No };
  bool Ask(const std::string& question, TDefaultAnswer defaultAnswer) noexcept;

  // Minimises the program: the main window hides and the taskbar button stays.
  void Minimize() noexcept;

 private:
  friend class TFrontWindowScope;
  void ShowMainWindow(int showCommand) noexcept;

  class TApplicationWindow : public TWindow {
   public:
    void Create(const std::string& title);

   protected:
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

   private:
    LRESULT OnGetMinMaxInfo(LPARAM lParam);
    LRESULT OnActivate(WPARAM wParam, LPARAM lParam);
    LRESULT OnSysCommand(WPARAM wParam, LPARAM lParam);
    LRESULT OnClose();
  };

  TCodePage codePage_ = TCodePage::Cp936();
  std::string title_;
  TApplicationWindow window_;
  HWND mainWindow_ = nullptr;
  std::vector<HWND> modalWindows_;  // open over the main window, the last in front
};

// The one application object of the process.
TApplication& Application() noexcept;

// Disables the front window while a modal box or dialog is up, and gives it back the activation after.
class TModalScope {
 public:
  TModalScope() noexcept;
  TModalScope(const TModalScope&) = delete;
  TModalScope& operator=(const TModalScope&) = delete;
  ~TModalScope();

 private:
  HWND disabled_ = nullptr;
};
