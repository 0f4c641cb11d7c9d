/*
 * Checks IconOffset against a table of extents, from near the icon's size to the limits of int.
 */
#include "common/icon_offset.h"

#include <gtest/gtest.h>

#include <climits>

TEST(IconOffset, CentresWithTheHalfRoundedTowardZero)
{
    struct Row {
        int client, icon, offset;
    };
    // The row with INT_MAX and 0 needs the wider arithmetic: INT_MAX + 1 does not fit an int, and
    // 2147483648 / 2 = 1073741824.
    const Row rows[] = {
        {36, 32, 2},
        {33, 32, 1},
        {32, 32, 0},   // (1) / 2
        {31, 32, 0},
        {30, 32, 0},   // (-1) / 2 truncates toward zero, not down to -1
        {29, 32, -1},
        {28, 32, -1},  // (-3) / 2
        {0, 32, -15},
        {-100, 32, -65},
        {48, 16, 16},
        {1000000000, 32, 499999984},
        {INT_MAX, 32, 1073741808},
        {INT_MAX, 0, 1073741824},
        {INT_MIN, 32, -1073741839},
    };
    for (const Row& row : rows)
        EXPECT_EQ(IconOffset(row.client, row.icon), row.offset)
            << "client " << row.client << ", icon " << row.icon;
}
