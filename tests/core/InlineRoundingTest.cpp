// The inline floor and round against the standard library, bit for bit.
#include "core/InlineRounding.h"

#include "core/MathUtils.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <vector>

namespace
{

// Edge values: zeros, halves, neighbours of whole numbers, the 2^23 boundary, extremes.
std::vector<float> edgeValues()
{
    std::vector<float> v = {
        0.0f,       -0.0f,       0.5f,         -0.5f,     1.5f,     -1.5f,      2.5f,
        -2.5f,      0.49999997f, -0.49999997f, 1.0f,      -1.0f,    8388607.5f, -8388607.5f,
        8388608.0f, -8388608.0f, 16777217.0f,  FLT_MAX,   -FLT_MAX, FLT_MIN,    -FLT_MIN,
        1e-40f,     -1e-40f,     INFINITY,     -INFINITY, NAN};
    for (float w : {1.0f, 2.0f, 3.0f, 100.0f, 4194304.0f, 8388607.0f})
        for (float s : {1.0f, -1.0f})
        {
            const float x = s * w;
            v.push_back(std::nextafter(x, 0.0f));
            v.push_back(std::nextafter(x, 2.0f * x));
            v.push_back(x + s * 0.5f);
        }
    return v;
}

void expectSame(float got, float expected, float x)
{
    if (std::isnan(expected))
        EXPECT_TRUE(std::isnan(got)) << x;
    else
        EXPECT_EQ(ka::bitsFromFloat(got), ka::bitsFromFloat(expected)) << x << " gave " << got;
}

TEST(InlineRounding, MatchesTheStandardFunctionsAtTheEdges)
{
    for (const float x : edgeValues())
    {
        expectSame(ka::inlineFloor(x), std::floor(x), x);
        expectSame(ka::inlineRound(x), std::round(x), x);
    }
}

TEST(InlineRounding, MatchesTheStandardFunctionsOverManyBitPatterns)
{
    // Every 4099th bit pattern: all exponents, both signs.
    for (uint64_t bits = 0; bits <= 0xFFFFFFFFu; bits += 4099)
    {
        const float x = ka::floatFromBits(static_cast<uint32_t>(bits));
        const float f = ka::inlineFloor(x), r = ka::inlineRound(x);
        const float ef = std::floor(x), er = std::round(x);
        if (std::isnan(x)) continue;
        if (ka::bitsFromFloat(f) != ka::bitsFromFloat(ef)) FAIL() << "floor of " << x;
        if (ka::bitsFromFloat(r) != ka::bitsFromFloat(er)) FAIL() << "round of " << x;
    }
}

} // namespace
