// Test signals and measurements for the effect procs: sines, RMS and the strongest frequency.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

namespace velko::test
{

// count samples of amplitude x sin(2 pi frequency t) at the rate.
inline std::vector<float> makeSine(double frequency, double rate, std::size_t count,
                                   double amplitude = 1.0)
{
    std::vector<float> s(count);
    for (std::size_t i = 0; i < count; ++i)
        s[i] = static_cast<float>(amplitude *
                                  std::sin(6.283185307179586 * frequency * double(i) / rate));
    return s;
}

// The root mean square of samples [from, to).
inline double rms(const std::vector<float>& s, std::size_t from, std::size_t to)
{
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i) sum += double(s[i]) * double(s[i]);
    return to > from ? std::sqrt(sum / double(to - from)) : 0.0;
}

// The power at a frequency of the Hann-windowed samples [from, from + count).
inline double powerAt(const std::vector<float>& s, std::size_t from, std::size_t count,
                      double frequency, double rate)
{
    const double w = 6.283185307179586 * frequency / rate;
    double re = 0.0, im = 0.0;
    for (std::size_t i = 0; i < count; ++i)
    {
        const double hann = 0.5 - 0.5 * std::cos(6.283185307179586 * double(i) / double(count));
        const double x = hann * double(s[from + i]);
        re += x * std::cos(w * double(i));
        im -= x * std::sin(w * double(i));
    }
    return re * re + im * im;
}

// The frequency between low and high (searched in steps of step Hz) with the most power.
inline double strongestFrequency(const std::vector<float>& s, std::size_t from, std::size_t count,
                                 double rate, double low, double high, double step = 1.0)
{
    double best = low, bestPower = -1.0;
    for (double f = low; f <= high; f += step)
    {
        const double p = powerAt(s, from, count, f, rate);
        if (p > bestPower)
        {
            bestPower = p;
            best = f;
        }
    }
    return best;
}

inline bool allFinite(const std::vector<float>& s, std::size_t from, std::size_t to)
{
    for (std::size_t i = from; i < to; ++i)
        if (!std::isfinite(s[i])) return false;
    return true;
}

} // namespace velko::test
