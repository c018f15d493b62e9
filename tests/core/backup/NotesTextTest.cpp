#include <gtest/gtest.h>

#include <string>

#include "core/backup/NotesText.h"

namespace {

const TCodePage kCp936 = TCodePage::Cp936();

struct TTextCase {
  std::string input;
  std::string expected;
};

class LineBreaks : public testing::TestWithParam<TTextCase> {};

TEST_P(LineBreaks, BecomeCrLf) {
  EXPECT_EQ(NormaliseLineBreaks(GetParam().input, kCp936), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, LineBreaks,
    testing::Values(TTextCase{"", ""}, TTextCase{"a\r\nb", "a\r\nb"}, TTextCase{"a\nb\n", "a\r\nb\r\n"},
                    TTextCase{"a\rb", "a\r\nb"}, TTextCase{"\n\r", "\r\n\r\n"},
                    TTextCase{"\r\r\n", "\r\n\r\n"}, TTextCase{"\r", "\r\n"},
                    // A lead byte swallows the next byte whatever it is, even a CR or LF.
                    TTextCase{"\x81\r", "\x81\r"}, TTextCase{"\x81\n\n", "\x81\n\r\n"},
                    // Only the count of lead bytes running up to a CR or LF says whether it is swallowed.
                    TTextCase{"\x81\x81\r", "\x81\x81\r\n"},
                    TTextCase{"\x81\x81\x81\r\n", "\x81\x81\x81\r\r\n"},
                    TTextCase{"a\x81\x81\xFE\n", "a\x81\x81\xFE\n"}, TTextCase{"\xFF\x81\n", "\xFF\x81\n"},
                    TTextCase{"备注\n", "备注\r\n"}, TTextCase{"\x81", "\x81"},
                    TTextCase{std::string("a\0b\n", 4), std::string("a\0b\r\n", 5)}));

TEST(LineBreaks, NotesAreCutAtTheFirstNul) {
  EXPECT_EQ(CutAtNul(std::string("ab\0cd\0", 6)), "ab");
  EXPECT_EQ(CutAtNul("abc"), "abc");
  EXPECT_EQ(CutAtNul(std::string("\0", 1)), "");
}

}  // namespace
