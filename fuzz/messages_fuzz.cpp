// The message rules applied to system descriptions: the error display's final period, and a description
// quoted without its trailing line break and final period.
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "core/TextRules.h"

namespace {

// Restates both message rules on top of the independent character walk and compares the core's
// results with them for arbitrary bytes. Working by characters matters because the second byte of
// a double-byte character can equal a period without being one. The entry point checks adding a
// period first, then quoting, and last that quoting undoes an added ending.
constexpr std::string_view kFullWidthPeriod = "\xA1\xA3";

std::string ReferenceWithFinalPeriod(std::string_view message) {
  const std::vector<TCharSpan> chars = Cp936Chars(message);
  // Compares the last character's first byte, unsigned so that lead bytes count as high. "Done"
  // ends in 0x65, above 0x2E, and gains a period; "Done!" (0x21), "Done." and an empty text do
  // not.
  const bool sortsAbovePeriod =
      !chars.empty() && static_cast<unsigned char>(message[chars.back().start]) > '.';
  return std::string(message) + (sortsAbovePeriod ? "." : "");
}

std::string ReferenceWithoutFinalPeriod(std::string_view description) {
  const std::size_t kept = description.find_last_not_of("\r\n ");
  std::string_view text =
      kept == std::string_view::npos ? std::string_view() : description.substr(0, kept + 1);
  const std::vector<TCharSpan> chars = Cp936Chars(text);
  if (!chars.empty()) {
    const std::string_view last = text.substr(chars.back().start);
    // Only one period goes: "Failed..\r\n" becomes "Failed.".
    if (last == "." || last == kFullWidthPeriod) text.remove_suffix(last.size());
  }
  return std::string(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text = AsText(data, size);
  const TCodePage cp936 = TCodePage::Cp936();

  const std::string withPeriod = WithFinalPeriod(text, cp936);
  Require(withPeriod == ReferenceWithFinalPeriod(text),
          "a period is added exactly when the last character sorts above it", text);

  const std::string quoted = WithoutFinalPeriod(text, cp936);
  Require(text.substr(0, quoted.size()) == quoted, "the quoted description is a prefix of it", text);
  Require(quoted == ReferenceWithoutFinalPeriod(text),
          "only trailing line breaks and blanks, then one final . or full-width period, are dropped", text);
  // Unless a lone lead byte ends it, which would pair with the added period.
  const std::vector<TCharSpan> quotedChars = Cp936Chars(quoted);
  // With length 2 the last byte completes a character, so it cannot pair with the period even when
  // its value is in the lead range.
  if (quotedChars.empty() || quotedChars.back().length == 2 || !IsCp936LeadByte(quoted.back())) {
    Require(WithoutFinalPeriod(quoted + ".\r\n", cp936) == quoted,
            "a description quoted, then given a period and a line break, quotes the same", text);
  }
  return 0;
}
