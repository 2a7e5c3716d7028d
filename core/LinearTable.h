// ka::LinearTable: a short list of values spread evenly over [0, 1], read with linear
// interpolation.
#pragma once

#include <initializer_list>
#include <vector>

namespace ka
{

// Value k of n stands at k / (n - 1). Below 0 reads the first value; at or above 1, and NaN, the
// last; a table of one value returns it everywhere and an empty table returns 0.
class LinearTable
{
public:
    LinearTable(std::initializer_list<float> values);

    float operator()(float x) const;

    int size() const { return static_cast<int>(values_.size()); }

private:
    std::vector<float> values_;
};

} // namespace ka
