// Helpers of the product tests: renders through the render session and measurements of the
// rendered audio.
#pragma once

#include "tools/Performance.h"
#include "tools/RenderSession.h"

#include <string>
#include <utility>
#include <vector>

namespace velko::test
{

// Renders the performance with the default patch and the parameters given (alias, value) at the
// rate in host blocks of blockSize. Reports a test failure when the session cannot be opened.
render::StereoAudio
renderProduct(const render::Performance& performance, double sampleRate, int blockSize = 64,
              const std::vector<std::pair<std::string, std::string>>& params = {});

// The frequency of the signal over [start, end): whole periods between its first and last upward
// crossings of its mean, each crossing placed by linear interpolation. 0 when there are fewer
// than two crossings.
double measureFrequency(const std::vector<float>& x, double sampleRate, std::size_t start,
                        std::size_t end);

// The largest magnitude in [start, end).
float peak(const std::vector<float>& x, std::size_t start, std::size_t end);

// The folder of the source tree (from VELKO_SOURCE_DIR), with a trailing slash.
std::string sourceDir();

// The demo song of the examples folder read at the rate, with the tail given.
render::Performance demoPerformance(double sampleRate, double tailSeconds);

} // namespace velko::test
