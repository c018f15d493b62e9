#include "core/TextRules.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "core/Errors.h"

namespace {

std::optional<unsigned> HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  return std::nullopt;
}

bool IsSeparator(char c) { return c == '\\' || c == ':'; }

// Calls visit(index, length) for every character of the text, double-byte ones whole.
template <typename Visit>
void ForEachChar(std::string_view text, const TCodePage& codePage, Visit visit) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t next = codePage.NextChar(text, i);
    visit(i, next - i);
    i = next;
  }
}

std::optional<uint32_t> ParseDigits(std::string_view digits, bool hexadecimal, bool negative) {
  if (digits.empty()) return std::nullopt;
  uint64_t value = 0;
  for (const char c : digits) {
    const std::optional<unsigned> digit = HexDigitValue(c);
    if (!digit || (!hexadecimal && *digit > 9)) return std::nullopt;
    value = value * (hexadecimal ? 16u : 10u) + *digit;
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  if (hexadecimal) {
    const auto pattern = static_cast<uint32_t>(value);
    return negative ? 0u - pattern : pattern;
  }
  const uint64_t limit = negative ? 0x80000000ull : 0x7FFFFFFFull;
  if (value > limit) return std::nullopt;
  return negative ? static_cast<uint32_t>(0u - static_cast<uint32_t>(value)) : static_cast<uint32_t>(value);
}

// The next CR and the next LF from a position on, each found by memchr and kept until it is passed, so that
// the bytes between line breaks are never looked at one by one.
class TLineBreakScanner {
 public:
  explicit TLineBreakScanner(std::string_view text) noexcept
      : text_(text), nextCr_(Find('\r', 0)), nextLf_(Find('\n', 0)) {}

  std::size_t NextFrom(std::size_t from) noexcept {
    if (nextCr_ < from) nextCr_ = Find('\r', from);
    if (nextLf_ < from) nextLf_ = Find('\n', from);
    return std::min(nextCr_, nextLf_);
  }

 private:
  std::size_t Find(char c, std::size_t from) const noexcept {
    const void* hit = std::memchr(text_.data() + from, c, text_.size() - from);
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - text_.data()) : text_.size();
  }

  std::string_view text_;
  std::size_t nextCr_;
  std::size_t nextLf_;
};

// Calls visit(index) for every CR or LF that is a character of its own and not part of a CR LF pair.
template <typename Visit>
void ForEachLoneLineBreak(std::string_view text, const TCodePage& codePage, Visit visit) {
  TLineBreakScanner scanner(text);
  for (std::size_t i = scanner.NextFrom(0); i < text.size(); i = scanner.NextFrom(i)) {
    if (codePage.IsTrailByte(text, i)) {
      ++i;
    } else if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      i += 2;
    } else {
      visit(i);
      ++i;
    }
  }
}

}  // namespace

int32_t StrToInt(std::string_view text) {
  std::string_view rest = text;
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  bool negative = false;
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  bool hexadecimal = false;
  if (!rest.empty() && (rest.front() == '$' || rest.front() == 'x' || rest.front() == 'X')) {
    hexadecimal = true;
    rest.remove_prefix(1);
  } else if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) {
    hexadecimal = true;
    rest.remove_prefix(2);
  }
  const std::optional<uint32_t> pattern = ParseDigits(rest, hexadecimal, negative);
  if (!pattern) throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
  return static_cast<int32_t>(*pattern);
}

int32_t IncrementWrapping(int32_t value) noexcept {
  return static_cast<int32_t>(static_cast<uint32_t>(value) + 1u);
}

std::string FolderPartOf(std::string_view path, const TCodePage& codePage) {
  std::size_t end = 0;
  ForEachChar(path, codePage, [&](std::size_t i, std::size_t length) {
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
  return a.size() == b.size() && FileNameFoldedOf(a, codePage) == FileNameFoldedOf(b, codePage);
}

std::string ExtensionOf(std::string_view path, const TCodePage& codePage) {
  std::size_t dot = std::string_view::npos;
  ForEachChar(path, codePage, [&](std::size_t i, std::size_t length) {
    if (length != 1) return;
    if (path[i] == '.') dot = i;
    if (IsSeparator(path[i])) dot = std::string_view::npos;
  });
  return dot == std::string_view::npos ? std::string() : std::string(path.substr(dot));
}

std::string NormaliseLineBreaks(std::string text, const TCodePage& codePage) {
  std::size_t loneBreaks = 0;
  ForEachLoneLineBreak(text, codePage, [&](std::size_t) { ++loneBreaks; });
  // Files this program wrote hold only CR LF: they pass unchanged, without a copy.
  if (loneBreaks == 0) return text;

  std::string result;
  result.reserve(text.size() + loneBreaks);
  std::size_t copied = 0;
  ForEachLoneLineBreak(text, codePage, [&](std::size_t i) {
    result.append(text, copied, i - copied).append("\r\n");
    copied = i + 1;
  });
  result.append(text, copied, std::string::npos);
  return result;
}

std::string_view CutAtNul(std::string_view text) noexcept { return text.substr(0, text.find('\0')); }

std::string WithFinalPeriod(std::string_view message, const TCodePage& codePage) {
  std::string result(message);
  std::optional<std::size_t> lastChar;
  ForEachChar(message, codePage, [&](std::size_t i, std::size_t) { lastChar = i; });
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
  name = name.substr(0, firstDot);
  bool first = true;
  ForEachChar(name, codePage, [&](std::size_t i, std::size_t length) {
    if (!first && length == 1 && name[i] >= 'A' && name[i] <= 'Z')
      name[i] = static_cast<char>(name[i] - 'A' + 'a');
    first = false;
  });
  return name;
}
