// Pure rules on ANSI text shared by the rooms and the window layer: path parts, file names and the texts
// of the error messages. The backups' own texts (the counter, the notes) are in backup/.
#pragma once

#include <string>
#include <string_view>

#include "core/CodePage.h"

// The prefix up to and including the last "\" or ":", empty when there is none.
std::string FolderPartOf(std::string_view path, const TCodePage& codePage);
// The rest of the path after its folder part: the file's name.
std::string FileNamePartOf(std::string_view path, const TCodePage& codePage);

// The name with its ASCII letters in lower case, double-byte characters (whose second byte may look like an
// ASCII letter) as they are: names that differ only in the case of ASCII letters have one folded form.
std::string FileNameFoldedOf(std::string_view name, const TCodePage& codePage);
// Whether two file names are the same as Windows compares them, as far as ASCII letters go.
bool SameFileName(std::string_view a, std::string_view b, const TCodePage& codePage);

// The text from the last "." to the end when no "\" or ":" follows it, else empty.
std::string ExtensionOf(std::string_view path, const TCodePage& codePage);

// The error display's text: a "." is added when the last character sorts above ".".
std::string WithFinalPeriod(std::string_view message, const TCodePage& codePage);

// A system description as the error messages quote it: no trailing line break, no final period
// ("." or the full-width "。" of code page 936).
std::string WithoutFinalPeriod(std::string_view description, const TCodePage& codePage);

// The application title from the program file's path: the name before its first ".", with every
// character after the first lower-cased.
std::string ApplicationTitleFrom(std::string_view modulePath, const TCodePage& codePage);
