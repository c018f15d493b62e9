// The notes text as it is loaded: the notes file may have been edited elsewhere, with other line breaks.
#pragma once

#include <string>
#include <string_view>

#include "core/CodePage.h"

// CR LF stays, a lone CR or LF becomes CR LF; double-byte characters are copied whole. Takes the text by
// value so that a text which needs no change is handed back as it came.
std::string NormaliseLineBreaks(std::string text, const TCodePage& codePage);

// Everything before the first NUL byte.
std::string_view CutAtNul(std::string_view text) noexcept;
