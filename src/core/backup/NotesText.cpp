#include "core/backup/NotesText.h"

#include <algorithm>
#include <cstring>

namespace {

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
