// A window of the program's own that is modal, as a dialog is, with the program's window pattern.
#pragma once

#include <windows.h>

#include "win32/Window.h"

// While it is up, the window that was in front is disabled and this one is the application's front
// window, so that boxes opened from it are modal to it.
class TModalWindow : public TWindow {
 protected:
  // Shows the window, made by the derived class, and runs the event loop until EndModal or until the
  // window has gone; the dialog manager gives it Tab, Esc and the keys of its buttons. The window behind
  // is enabled and active again before this one hides, so that the focus goes back there rather than to
  // another program. A quit message ends the loop and is posted again for the loop outside.
  void RunModal();
  void EndModal() noexcept { ended_ = true; }

 private:
  bool ended_ = false;
};
