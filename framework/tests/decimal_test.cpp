/*
 * Checks with a table of texts that ParseDecimalInt skips leading white space, takes one optional
 * sign and the digits after it, stops at the first other character, and clamps to the range of
 * int.
 */
#include "framework/decimal.h"

#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <string>

namespace {

struct DecimalCase {
    const char* text;
    int expected;
};

// GoogleTest finds this by argument-dependent lookup to show a case; PrintToString escapes control
// characters in the text.
void PrintTo(const DecimalCase& c, std::ostream* out)
{
    *out << testing::PrintToString(std::string(c.text)) << " -> " << c.expected;
}

class ParseDecimalIntTest : public testing::TestWithParam<DecimalCase> {};

TEST_P(ParseDecimalIntTest, ReadsLeadingNumber)
{
    EXPECT_EQ(ParseDecimalInt(GetParam().text), GetParam().expected);
}

// 2147483648 is one past INT_MAX and gives INT_MAX; "55 4" stops at the space and gives 55.
INSTANTIATE_TEST_SUITE_P(Table, ParseDecimalIntTest, testing::Values(
    DecimalCase{"554", 554},
    DecimalCase{" 554x", 554},
    DecimalCase{"+554", 554},
    DecimalCase{"-1", -1},
    DecimalCase{"abc", 0},
    DecimalCase{"", 0},
    DecimalCase{"  -0", 0},
    DecimalCase{"0554", 554},
    DecimalCase{"55 4", 55},
    DecimalCase{"2147483647", INT_MAX},
    DecimalCase{"-2147483648", INT_MIN},
    DecimalCase{"2147483648", INT_MAX},
    DecimalCase{"-2147483649", INT_MIN},
    DecimalCase{"99999999999999999999", INT_MAX},
    DecimalCase{"-99999999999999999999", INT_MIN},
    DecimalCase{"00000000000000000000012", 12},
    DecimalCase{"\t\n\v\f\r 80", 80},
    DecimalCase{"+-5", 0},
    DecimalCase{"-+5", 0},
    DecimalCase{"- 5", 0},
    DecimalCase{"+", 0},
    DecimalCase{"\xA3\xB5\xA3\xB5", 0}  // full-width digits are not digits
));

TEST(ParseDecimalInt, NullIsZero)
{
    EXPECT_EQ(ParseDecimalInt(nullptr), 0);
}

}  // namespace
