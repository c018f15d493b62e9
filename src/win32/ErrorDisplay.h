// The application's default error display.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "core/CodePage.h"

// A system message box with the application title as caption, an error icon and OK; the text is the
// message with a final period added where the rule of the text rules asks for one.
void ShowErrorBox(HWND owner, const std::string& title, std::string_view message,
                  const TCodePage& codePage) noexcept;
