/*
 * Parses text to an int in one pass, clamping instead of overflowing.
 */
#include "framework/decimal.h"

#include <cctype>
#include <climits>

int ParseDecimalInt(const char* text)
{
    if (!text)
        return 0;
    while (std::isspace(static_cast<unsigned char>(*text)))
        ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') {
        negative = *text == '-';
        ++text;
    }
    // Accumulate as a negative number: its range holds INT_MIN.
    long long value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 - (*text - '0');
        if (value < INT_MIN)
            return negative ? INT_MIN : INT_MAX;
    }
    if (negative)
        return static_cast<int>(value);
    // "2147483648" without a minus leaves value at -2147483648, which passes the loop's check but
    // has no positive int, so it becomes INT_MAX.
    return value < -INT_MAX ? INT_MAX : static_cast<int>(-value);
}
