// Tests of the 2:1 half-band decimator: DC, pass band, stop band and clearing.
#include "core/HalfBandFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{

// RMS of the decimated output of a sine at the given frequency (cycles per input sample).
double decimatedRms(double frequency)
{
    ka::HalfBandFilter f;
    double sum = 0.0;
    int count = 0;
    // Each call takes input samples 2n and 2n+1 and returns one output, so frequency is in cycles
    // per input sample. The first 2000 outputs are skipped so the filter has settled before RMS is
    // measured.
    for (int n = 0; n < 8000; ++n)
    {
        const float x0 = static_cast<float>(std::sin(2.0 * M_PI * frequency * (2 * n)));
        const float x1 = static_cast<float>(std::sin(2.0 * M_PI * frequency * (2 * n + 1)));
        const float y = f.process(x0, x1);
        if (n >= 2000)
        {
            sum += static_cast<double>(y) * y;
            ++count;
        }
    }
    return std::sqrt(sum / count);
}

TEST(HalfBandFilter, ConstantInputSettlesToItself)
{
    ka::HalfBandFilter f;
    float y = 0.0f;
    // 200 pairs of 1.0 must settle to within 1e-6 of 1.
    for (int i = 0; i < 200; ++i) y = f.process(1.0f, 1.0f);
    EXPECT_NEAR(y, 1.0f, 1e-6f);
}

TEST(HalfBandFilter, PassesTheLowerBandAndRejectsTheUpper)
{
    const double sineRms = std::sqrt(0.5);
    const struct
    {
        double frequency, lo, hi;
    } cases[] = {{0.01, 0.99, 1.01}, {0.1, 0.99, 1.01}, {0.2, 0.97, 1.03},
                 {0.3, 0.0, 1e-3},   {0.4, 0.0, 1e-3},  {0.45, 0.0, 1e-3}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.frequency);
        const double gain = decimatedRms(c.frequency) / sineRms;
        EXPECT_GE(gain, c.lo);
        EXPECT_LE(gain, c.hi);
    }
}

TEST(HalfBandFilter, ClearedFilterBehavesLikeANewOne)
{
    std::vector<float> input;
    for (int i = 0; i < 200; ++i) input.push_back(std::sin(0.3f * i) + (i % 5 == 0 ? 1.0f : 0.0f));

    ka::HalfBandFilter fresh, used;
    for (int i = 0; i < 50; ++i) used.process(0.9f, -0.4f);
    // After clearing, a filter that has already processed input must give the same outputs,
    // exactly, as a new one on the same input.
    used.clear();
    for (size_t i = 0; i + 1 < input.size(); i += 2)
        ASSERT_EQ(used.process(input[i], input[i + 1]), fresh.process(input[i], input[i + 1])) << i;
}

} // namespace
