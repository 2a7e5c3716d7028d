// Renders and measurements shared by the product tests.
#include "ProductRender.h"

#include "tools/MIDIFileEvents.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace velko::test
{

render::StereoAudio renderProduct(const render::Performance& performance, double sampleRate,
                                  int blockSize,
                                  const std::vector<std::pair<std::string, std::string>>& params)
{
    render::RenderSettings settings;
    settings.sampleRate = sampleRate;
    settings.blockSize = blockSize;
    settings.parameters = params;
    render::StereoAudio audio;
    std::string error;
    // A failed render is only recorded as a test failure; the audio is still returned, however far
    // it was filled.
    EXPECT_TRUE(render::renderPerformance(settings, performance, audio, error)) << error;
    return audio;
}

double measureFrequency(const std::vector<float>& x, double sampleRate, std::size_t start,
                        std::size_t end)
{
    end = std::min(end, x.size());
    // Fewer than two samples cannot hold a crossing.
    if (end <= start + 1) return 0.0;
    double mean = 0.0;
    for (std::size_t i = start; i < end; ++i) mean += x[i];
    mean /= static_cast<double>(end - start);
    double first = -1.0, last = -1.0;
    int periods = 0;
    for (std::size_t i = start; i + 1 < end; ++i)
    {
        const double a = x[i] - mean, b = x[i + 1] - mean;
        // Counts only upward crossings, from below the mean to at or above it.
        if (!(a < 0.0 && b >= 0.0)) continue;
        // Places the crossing by linear interpolation between the two samples. For example, a =
        // -0.25 and b = 0.75 give i + 0.25.
        const double crossing = static_cast<double>(i) + a / (a - b);
        if (first < 0.0)
            first = crossing;
        else
            ++periods;
        last = crossing;
    }
    if (periods == 0) return 0.0;
    // Whole periods over the span between the first and last crossings. For example, 3 periods
    // over 300 samples at 44100 give 441 Hz.
    return periods * sampleRate / (last - first);
}

float peak(const std::vector<float>& x, std::size_t start, std::size_t end)
{
    float p = 0.0f;
    // An empty or out-of-range span gives 0.
    for (std::size_t i = start; i < std::min(end, x.size()); ++i) p = std::max(p, std::abs(x[i]));
    return p;
}

std::string sourceDir()
{
    const char* dir = std::getenv("VELKO_SOURCE_DIR");
    // When the variable is unset, the prefix is empty, so paths stay relative to the working
    // folder.
    return dir != nullptr ? std::string(dir) + "/" : std::string();
}

render::Performance demoPerformance(double sampleRate, double tailSeconds)
{
    render::Performance p;
    std::string error;
    EXPECT_TRUE(
        render::readMIDIFile(sourceDir() + "examples/demo.mid", sampleRate, tailSeconds, p, error))
        << error;
    return p;
}

} // namespace velko::test
