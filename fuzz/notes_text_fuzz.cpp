// Loading the notes text: line breaks normalised to CR LF under code page 936, then cut at the first NUL.
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "core/backup/NotesText.h"

namespace {

// The text without its single-byte CR and LF characters: what normalising must keep unchanged.
std::string WithoutLineBreaks(std::string_view text) {
  std::string kept;
  for (const TCharSpan& span : Cp936Chars(text)) {
    // A double-byte character is kept whole even if its second byte is 0x0A or 0x0D, since
    // IsSingle accepts only spans of one byte.
    if (!IsSingle(text, span, '\r') && !IsSingle(text, span, '\n'))
      kept += text.substr(span.start, span.length);
  }
  return kept;
}

// CR LF, a lone CR and a lone LF each count one line break.
std::size_t LineBreaksIn(std::string_view text) {
  const std::vector<TCharSpan> chars = Cp936Chars(text);
  std::size_t breaks = 0;
  for (std::size_t k = 0; k < chars.size(); ++k) {
    if (IsSingle(text, chars[k], '\n')) {
      ++breaks;
    } else if (IsSingle(text, chars[k], '\r')) {
      ++breaks;
      // Skips the LF of a pair so that it is not counted again: "\r\n\n" has two breaks, and so
      // has "\r\r\n".
      if (k + 1 < chars.size() && IsSingle(text, chars[k + 1], '\n')) ++k;
    }
  }
  return breaks;
}

// Input "a\rb\n" should arrive as "a\r\nb\r\n": two pairs, matching the input's two breaks, with
// "ab" left once breaks are removed. The pair count alone would miss lost letters, and the letters
// alone would miss lost breaks.
void CheckNormalised(std::string_view input, std::string_view text) {
  const std::vector<TCharSpan> chars = Cp936Chars(text);
  std::size_t pairs = 0;
  for (std::size_t k = 0; k < chars.size(); ++k) {
    if (IsSingle(text, chars[k], '\r')) {
      Require(k + 1 < chars.size() && IsSingle(text, chars[k + 1], '\n'), "no CR without an LF after it",
              input);
      ++pairs;
      // Steps over the LF just matched, so an LF reaching the other branch has no CR before it.
      ++k;
    } else {
      Require(!IsSingle(text, chars[k], '\n'), "no LF without a CR before it", input);
    }
  }
  Require(pairs == LineBreaksIn(input), "every line break of the input is one CR LF", input);
  Require(WithoutLineBreaks(text) == WithoutLineBreaks(input), "every byte but CR and LF is kept in order",
          input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view input = AsText(data, size);
  const TCodePage cp936 = TCodePage::Cp936();

  // The string is built from the view's full length, so bytes after a NUL are normalised too.
  const std::string normalised = NormaliseLineBreaks(std::string(input), cp936);
  CheckNormalised(input, normalised);
  Require(NormaliseLineBreaks(normalised, cp936) == normalised, "normalising twice changes nothing", input);

  const std::string_view cut = CutAtNul(normalised);
  Require(normalised.substr(0, cut.size()) == cut, "the cut text is a prefix", input);
  Require(cut.find('\0') == std::string_view::npos, "the cut text holds no NUL", input);
  // Either nothing was cut or the next byte is a NUL; with the two checks above, this allows
  // exactly one cut. "ab\0c" must give "ab".
  Require(cut.size() == normalised.size() || normalised[cut.size()] == '\0', "the cut falls at the first NUL",
          input);
  // Cutting before or after normalising must agree. For "a\r\0b" both orders give "a\r\n", as the
  // CR gains its LF whether a NUL or the end follows.
  Require(cut == NormaliseLineBreaks(std::string(CutAtNul(input)), cp936),
          "the loaded text is the normalised text of what precedes the first NUL", input);
  return 0;
}
