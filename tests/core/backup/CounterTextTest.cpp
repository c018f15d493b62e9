/*
 * Checks how the text of a counter becomes a signed 32-bit number and how that number is raised by
 * one. Accepted texts run through one parameterised test with their values, rejected ones through
 * another that also checks the error message.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "core/Errors.h"
#include "core/backup/CounterText.h"

namespace {

struct TConversionCase {
  const char* text;
  int32_t value;
};

class CounterConversion : public testing::TestWithParam<TConversionCase> {};

TEST_P(CounterConversion, AcceptsIntegerForms) { EXPECT_EQ(StrToInt(GetParam().text), GetParam().value); }

// Leading blanks, one sign and leading zeros are allowed. A $, x or 0x starts a hexadecimal number
// of up to 32 bits, taken as a bit pattern, so $FFFFFFFF is -1. A minus sign before it negates the
// result: -$10 is -16.
INSTANTIATE_TEST_SUITE_P(
    Accepted, CounterConversion,
    testing::Values(TConversionCase{"0", 0}, TConversionCase{"7", 7}, TConversionCase{" 7", 7},
                    TConversionCase{"   42", 42}, TConversionCase{"+5", 5}, TConversionCase{"-5", -5},
                    TConversionCase{"007", 7},
                    TConversionCase{"2147483647", std::numeric_limits<int32_t>::max()},
                    TConversionCase{"-2147483648", std::numeric_limits<int32_t>::min()},
                    TConversionCase{"$10", 16}, TConversionCase{"$ff", 255}, TConversionCase{"$FFFFFFFF", -1},
                    TConversionCase{"$80000000", std::numeric_limits<int32_t>::min()},
                    TConversionCase{"x1A", 26}, TConversionCase{"X1a", 26}, TConversionCase{"0x10", 16},
                    TConversionCase{"0XfF", 255}, TConversionCase{"-$10", -16}, TConversionCase{"-0x1", -1},
                    TConversionCase{"+x7fffffff", 0x7fffffff}, TConversionCase{"$00000000000001", 1}));

class CounterRejection : public testing::TestWithParam<const char*> {};

TEST_P(CounterRejection, RaisesConvertErrorNamingTheText) {
  const std::string text = GetParam();
  try {
    StrToInt(text);
    FAIL() << "accepted '" << text << "'";
  } catch (const EConvertError& error) {
    EXPECT_EQ(error.what(), "'" + text + "' is not a valid integer value");
  }
}

// Blanks may lead but not trail, and tabs may do neither. A sign goes before the $, not after it.
// $100000000 needs 33 bits, and the last text is a full-width digit.
INSTANTIATE_TEST_SUITE_P(Rejected, CounterRejection,
                         testing::Values("", " ", "abc", "7 ", "2147483648", "-2147483649", "99999999999",
                                         "$", "x", "0x", "$100000000", "$G", "1.5", "+", "-", "+-1", "\t7",
                                         "7\t", "1,000", "00x10", "$-1", "１"));

TEST(CounterIncrement, WrapsAtTheTop) {
  EXPECT_EQ(IncrementWrapping(0), 1);
  EXPECT_EQ(IncrementWrapping(-1), 0);
  EXPECT_EQ(IncrementWrapping(std::numeric_limits<int32_t>::max()), std::numeric_limits<int32_t>::min());
}

}  // namespace
