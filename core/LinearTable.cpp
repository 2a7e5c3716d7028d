// Reading of the linear interpolation table.
#include "core/LinearTable.h"

namespace ka
{

LinearTable::LinearTable(std::initializer_list<float> values) : values_(values) {}

float LinearTable::operator()(float x) const
{
    const int n = static_cast<int>(values_.size());
    if (n == 0) return 0.0f;
    const int m = n - 1;
    if (m == 0) return values_[0];
    if (x < 1.0f)
    {
        if (x < 0.0f) x = 0.0f;
        const float p = x * static_cast<float>(m);
        int i = static_cast<int>(p);
        if (i > m - 1) i = m - 1; // x just below 1 may round p up to m
        return values_[i] + (values_[i + 1] - values_[i]) * (p - static_cast<float>(i));
    }
    return values_[m];
}

} // namespace ka
