// ka::SquareShaperTable and its reader ka::SquareShaper: transfer curves that turn a sine into a
// band-limited square, chosen by how much bandwidth is left below a rate limit.
#pragma once

#include "core/SignalBlock.h"

#include <memory>

namespace ka
{

// The process-wide table: 23 odd transfer curves over inputs -1 ... +1 (64 points each), from the
// straight line (row 0) to ever closer approximations of a square step. Row n is the partial
// series x - T3(x)/3 + T5(x)/5 - ... up to order 2n + 2 in Chebyshev polynomials, normalised to
// peaks of +-1; applied to a sine it adds odd harmonics up to that order. Rows 23 (a copy of 22)
// and 24 (zeros) only serve as upper neighbours in interpolation.
class SquareShaperTable
{
public:
    static constexpr int kChebyshevOrders = 49;
    static constexpr int kRows = 25;
    static constexpr int kPoints = 64;
    static constexpr int kLastCurve = 22;

    // The table, built on first use (thread-safe) and freed at exit; null when its storage could
    // not be allocated.
    static const SquareShaperTable* instance();

    // The curve row (0 ... kRows - 1): kPoints floats.
    const float* getRow(int row) const { return curves_.get() + row * kPoints; }
    // The differences of the row's neighbouring points, row[i + 1] - row[i] (the last one 0),
    // made once so that reading a curve needs one load less.
    const float* getSlopes(int row) const { return slopes_.get() + row * kPoints; }
    // Rows row and row + 1 (row 0 ... kRows - 2) point by point, four floats for each point i:
    // getRow(row)[i], getSlopes(row)[i], getRow(row + 1)[i], getSlopes(row + 1)[i], so that one
    // 16-byte load reads all that blending two neighbouring curves needs at one point.
    const float* getRowPair(int row) const { return pairs_.get() + row * kPoints * 4; }
    // Coefficient of x^power in the Chebyshev polynomial T_order (both 0 ... 48).
    double getChebyshev(int order, int power) const
    {
        return chebyshev_[static_cast<std::size_t>(order * kChebyshevOrders + power)];
    }

    SquareShaperTable();
    SquareShaperTable(const SquareShaperTable&) = delete;
    SquareShaperTable& operator=(const SquareShaperTable&) = delete;

    bool isValid() const
    {
        return chebyshev_ != nullptr && curves_ != nullptr && slopes_ != nullptr &&
               pairs_ != nullptr;
    }

private:
    void build();

    std::unique_ptr<double[]> chebyshev_;
    std::unique_ptr<float[]> curves_;
    std::unique_ptr<float[]> slopes_;
    std::unique_ptr<float[]> pairs_;
};

// Shapes a block through the table. The bandwidth (the highest frequency the input holds) picks
// the curve: the more room between it and the rate limit, the squarer the curve, so the
// harmonics it adds stay below the limit. Each curve is applied twice, and the two rows around
// the chosen position are blended.
class SquareShaper
{
public:
    SquareShaper();

    void setRateLimit(float rateLimit) { rateLimit_ = rateLimit; }
    float getRateLimit() const { return rateLimit_; }

    // The curve position for a bandwidth: 0 (the straight line) for a bandwidth at or above a
    // ninth of the rate limit, up to 22. A bandwidth below 1, and NaN, counts as 1.
    float curvePosition(float bandwidth) const;

    // Shapes in (clamped to -1 ... +1; NaN counts as -1) with the curve that the first sample of
    // bandwidth selects. Without a table the clamped input passes unchanged.
    SignalBlock operator()(const SignalBlock& in, const SignalBlock& bandwidth) const
    {
        SignalBlock out;
        shape(in, bandwidth, out);
        return out;
    }
    // The same into out (which may be in), for a caller that keeps the block.
    void shape(const SignalBlock& in, const SignalBlock& bandwidth, SignalBlock& out) const
    {
        shape(in, bandwidth[0], out);
    }
    // The same with the curve that bandwidth selects.
    void shape(const SignalBlock& in, float bandwidth, SignalBlock& out) const;

private:
    float rateLimit_ = 0.0f;
    const SquareShaperTable* table_;
};

} // namespace ka
