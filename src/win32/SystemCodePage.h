// The ANSI code page that this Windows session runs in.
#pragma once

#include "core/CodePage.h"

TCodePage SystemCodePage() noexcept;
