/*
 * Splits paths and tidies names and messages held as ANSI text. Each function walks its text
 * through ForEachChar, which steps by whole characters of the code page. The tests for length 1
 * matter because the second byte of a double-byte character can equal "\" or an ASCII letter.
 */
#include "core/TextRules.h"

#include <optional>

namespace {

bool IsSeparator(char c) { return c == '\\' || c == ':'; }

// Calls visit(index, length) for every character of the text, double-byte ones whole.
template <typename Visit>
void ForEachChar(std::string_view text, const TCodePage& codePage, Visit visit) {
  // Relies on NextChar returning a position beyond i; otherwise the walk would not end.
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t next = codePage.NextChar(text, i);
    visit(i, next - i);
    i = next;
  }
}

}  // namespace

std::string FolderPartOf(std::string_view path, const TCodePage& codePage) {
  std::size_t end = 0;
  ForEachChar(path, codePage, [&](std::size_t i, std::size_t length) {
    // The last separator wins: "C:\a\b.txt" gives "C:\a\", and "C:b" gives "C:".
    if (length == 1 && IsSeparator(path[i])) end = i + 1;
  });
  return std::string(path.substr(0, end));
}

std::string FileNamePartOf(std::string_view path, const TCodePage& codePage) {
  return std::string(path.substr(FolderPartOf(path, codePage).size()));
}

std::string FileNameFoldedOf(std::string_view name, const TCodePage& codePage) {
  std::string folded(name);
  ForEachChar(name, codePage, [&](std::size_t i, std::size_t length) {
    if (length == 1 && folded[i] >= 'A' && folded[i] <= 'Z')
      folded[i] = static_cast<char>(folded[i] - 'A' + 'a');
  });
  return folded;
}

bool SameFileName(std::string_view a, std::string_view b, const TCodePage& codePage) {
  // Folding keeps the length, so names of different sizes cannot match.
  return a.size() == b.size() && FileNameFoldedOf(a, codePage) == FileNameFoldedOf(b, codePage);
}

std::string ExtensionOf(std::string_view path, const TCodePage& codePage) {
  std::size_t dot = std::string_view::npos;
  ForEachChar(path, codePage, [&](std::size_t i, std::size_t length) {
    if (length != 1) return;
    if (path[i] == '.') dot = i;
    // A separator cancels earlier dots: "a.b\c" has no extension, while "x.tar.gz" has ".gz".
    if (IsSeparator(path[i])) dot = std::string_view::npos;
  });
  return dot == std::string_view::npos ? std::string() : std::string(path.substr(dot));
}

std::string WithFinalPeriod(std::string_view message, const TCodePage& codePage) {
  std::string result(message);
  std::optional<std::size_t> lastChar;
  ForEachChar(message, codePage, [&](std::size_t i, std::size_t) { lastChar = i; });
  // Compares the first byte of the last character, unsigned so that double-byte lead bytes count
  // as high. "Done" gains a period, "Done!" does not, and an empty message stays empty.
  if (lastChar && static_cast<unsigned char>(message[*lastChar]) > '.') result += '.';
  return result;
}

std::string WithoutFinalPeriod(std::string_view description, const TCodePage& codePage) {
  std::string_view text = description;
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) {
    text.remove_suffix(1);
  }
  std::optional<std::size_t> lastChar;
  ForEachChar(text, codePage, [&](std::size_t i, std::size_t) { lastChar = i; });
  if (lastChar) {
    const std::string_view last = text.substr(*lastChar);
    // Removes one period at most: "Denied. \r\n" becomes "Denied", but "Wait..." keeps two.
    if (last == "." || last == "\xA1\xA3") text = text.substr(0, *lastChar);
  }
  return std::string(text);
}

std::string ApplicationTitleFrom(std::string_view modulePath, const TCodePage& codePage) {
  std::string name = FileNamePartOf(modulePath, codePage);
  std::size_t firstDot = std::string::npos;
  ForEachChar(name, codePage, [&](std::size_t i, std::size_t length) {
    if (firstDot == std::string::npos && length == 1 && name[i] == '.') firstDot = i;
  });
  // Without a dot firstDot is npos and the whole name stays.
  name = name.substr(0, firstDot);
  bool first = true;
  // The walk views the string being changed; this works because the length stays the same and the
  // next position is found before each visit. "MYTOOL.V2.EXE" ends as "Mytool".
  ForEachChar(name, codePage, [&](std::size_t i, std::size_t length) {
    if (!first && length == 1 && name[i] >= 'A' && name[i] <= 'Z')
      name[i] = static_cast<char>(name[i] - 'A' + 'a');
    first = false;
  });
  return name;
}
