// The inline floor and round, bit for bit: against exact values at the edges and against the
// standard library over many bit patterns.
#include "core/InlineRounding.h"

#include "core/MathUtils.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <vector>

namespace
{

// Edge values with their floor and their round (halves away from zero), written out rather than
// taken from the C library, which is not right at every edge on every system (MinGW-w64's roundf
// rounds 0.49999997f up to 1): zeros, halves, neighbours of whole numbers, the 2^23 boundary,
// extremes.
struct Edge
{
    float x;
    float floor;
    float round;
};

std::vector<Edge> edges()
{
    const float below1 = std::nextafter(1.0f, 0.0f); // 1 - 2^-24
    const float above1 = std::nextafter(1.0f, 2.0f); // 1 + 2^-23
    return {
        {0.0f, 0.0f, 0.0f},
        {-0.0f, -0.0f, -0.0f},
        {0.5f, 0.0f, 1.0f},
        {-0.5f, -1.0f, -1.0f},
        {1.5f, 1.0f, 2.0f},
        {-1.5f, -2.0f, -2.0f},
        {2.5f, 2.0f, 3.0f},
        {-2.5f, -3.0f, -3.0f},
        {0.49999997f, 0.0f, 0.0f},
        {-0.49999997f, -1.0f, -0.0f},
        {1.0f, 1.0f, 1.0f},
        {-1.0f, -1.0f, -1.0f},
        {below1, 0.0f, 1.0f},
        {-below1, -1.0f, -1.0f},
        {above1, 1.0f, 1.0f},
        {-above1, -2.0f, -1.0f},
        {std::nextafter(2.0f, 0.0f), 1.0f, 2.0f},
        {std::nextafter(-2.0f, 0.0f), -2.0f, -2.0f},
        {std::nextafter(2.0f, 4.0f), 2.0f, 2.0f},
        {std::nextafter(-2.0f, -4.0f), -3.0f, -2.0f},
        {std::nextafter(3.0f, 0.0f), 2.0f, 3.0f},
        {std::nextafter(-3.0f, 0.0f), -3.0f, -3.0f},
        {std::nextafter(3.0f, 6.0f), 3.0f, 3.0f},
        {std::nextafter(-3.0f, -6.0f), -4.0f, -3.0f},
        {3.5f, 3.0f, 4.0f},
        {-3.5f, -4.0f, -4.0f},
        {std::nextafter(100.0f, 0.0f), 99.0f, 100.0f},
        {std::nextafter(-100.0f, 0.0f), -100.0f, -100.0f},
        {std::nextafter(100.0f, 200.0f), 100.0f, 100.0f},
        {std::nextafter(-100.0f, -200.0f), -101.0f, -100.0f},
        {100.5f, 100.0f, 101.0f},
        {-100.5f, -101.0f, -101.0f},
        {4194303.75f, 4194303.0f, 4194304.0f}, // the neighbours of 2^22
        {-4194303.75f, -4194304.0f, -4194304.0f},
        {4194304.5f, 4194304.0f, 4194305.0f},
        {-4194304.5f, -4194305.0f, -4194305.0f},
        {8388606.5f, 8388606.0f, 8388607.0f}, // the neighbours of 2^23 - 1
        {-8388606.5f, -8388607.0f, -8388607.0f},
        {8388607.5f, 8388607.0f, 8388608.0f},
        {-8388607.5f, -8388608.0f, -8388608.0f},
        {8388608.0f, 8388608.0f, 8388608.0f}, // 2^23 and above: whole numbers only
        {-8388608.0f, -8388608.0f, -8388608.0f},
        {16777216.0f, 16777216.0f, 16777216.0f},
        {FLT_MAX, FLT_MAX, FLT_MAX},
        {-FLT_MAX, -FLT_MAX, -FLT_MAX},
        {FLT_MIN, 0.0f, 0.0f},
        {-FLT_MIN, -1.0f, -0.0f},
        {1e-40f, 0.0f, 0.0f}, // subnormal
        {-1e-40f, -1.0f, -0.0f},
        {INFINITY, INFINITY, INFINITY},
        {-INFINITY, -INFINITY, -INFINITY},
        {NAN, NAN, NAN},
    };
}

void expectSame(float got, float expected, float x)
{
    if (std::isnan(expected))
        EXPECT_TRUE(std::isnan(got)) << x;
    else
        EXPECT_EQ(ka::bitsFromFloat(got), ka::bitsFromFloat(expected)) << x << " gave " << got;
}

TEST(InlineRounding, GivesTheExactFloorAndRoundAtTheEdges)
{
    for (const Edge& e : edges())
    {
        expectSame(ka::inlineFloor(e.x), e.floor, e.x);
        expectSame(ka::inlineRound(e.x), e.round, e.x);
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
