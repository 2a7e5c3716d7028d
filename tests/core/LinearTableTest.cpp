// Tests of ka::LinearTable: interpolation, clamping, NaN and tiny tables.
#include "core/LinearTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{

TEST(LinearTable, InterpolatesBetweenEvenlySpreadValues)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const ka::LinearTable table{0.0f, 1.0f, 0.0f};
    const struct
    {
        float x, expected;
    } cases[] = {{0.0f, 0.0f}, {0.25f, 0.5f}, {0.5f, 1.0f}, {0.75f, 0.5f},
                 {1.0f, 0.0f}, {-0.5f, 0.0f}, {-inf, 0.0f}, {1.5f, 0.0f},
                 {inf, 0.0f},  {nan, 0.0f},   {0.1f, 0.2f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.x);
        EXPECT_FLOAT_EQ(table(c.x), c.expected);
    }
}

TEST(LinearTable, OutOfRangeGivesTheEndValues)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const ka::LinearTable table{2.0f, 3.0f, 5.0f, 9.0f};
    EXPECT_EQ(table(-1.0f), 2.0f);
    EXPECT_EQ(table(7.0f), 9.0f);
    EXPECT_EQ(table(nan), 9.0f);
    EXPECT_FLOAT_EQ(table(0.5f), 4.0f);
    // Just below 1 the last segment is read, never past the end.
    EXPECT_NEAR(table(std::nextafter(1.0f, 0.0f)), 9.0f, 1e-5f);
}

TEST(LinearTable, TinyTables)
{
    const ka::LinearTable one{0.7f};
    for (float x : {-1.0f, 0.0f, 0.3f, 1.0f, 5.0f}) EXPECT_EQ(one(x), 0.7f) << x;
    const ka::LinearTable none{};
    EXPECT_EQ(none(0.5f), 0.0f);
    EXPECT_EQ(none.size(), 0);
}

TEST(LinearTable, ManyValuesJustBelowOne)
{
    // With many values, x * (n - 1) can round up to n - 1 for x just below 1.
    ka::LinearTable big{0.0f, 1.0f,  2.0f,  3.0f,  4.0f,  5.0f,  6.0f,  7.0f, 8.0f,
                        9.0f, 10.0f, 11.0f, 12.0f, 13.0f, 14.0f, 15.0f, 16.0f};
    EXPECT_NEAR(big(std::nextafter(1.0f, 0.0f)), 16.0f, 1e-4f);
    EXPECT_FLOAT_EQ(big(0.5f), 8.0f);
}

} // namespace
