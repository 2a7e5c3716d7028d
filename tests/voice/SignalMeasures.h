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

// The power at a frequency of samples already windowed (Goertzel's recurrence).
inline double powerAt(const std::vector<double>& windowed, double frequency, double rate)
{
    const double coeff = 2.0 * std::cos(6.283185307179586 * frequency / rate);
    double s1 = 0.0, s2 = 0.0;
    for (double x : windowed)
    {
        const double s0 = x + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - coeff * s1 * s2;
}

// The frequency between low and high with the most power in the Hann-windowed samples
// [from, from + count): searched in steps of step Hz, then refined to a twentieth of a step.
inline double strongestFrequency(const std::vector<float>& s, std::size_t from, std::size_t count,
                                 double rate, double low, double high, double step = 1.0)
{
    std::vector<double> windowed(count);
    for (std::size_t i = 0; i < count; ++i)
        windowed[i] = (0.5 - 0.5 * std::cos(6.283185307179586 * double(i) / double(count))) *
                      double(s[from + i]);
    const auto search = [&](double a, double b, double by)
    {
        double best = a, bestPower = -1.0;
        for (double f = a; f <= b; f += by)
        {
            const double p = powerAt(windowed, f, rate);
            if (p > bestPower)
            {
                bestPower = p;
                best = f;
            }
        }
        return best;
    };
    const double coarse = search(low, high, step);
    return search(coarse - step, coarse + step, step / 20.0);
}

inline bool allFinite(const std::vector<float>& s, std::size_t from, std::size_t to)
{
    for (std::size_t i = from; i < to; ++i)
        if (!std::isfinite(s[i])) return false;
    return true;
}

} // namespace velko::test
