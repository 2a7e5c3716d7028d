// KASettledInputs: lets a proc whose output is a pure function of its inputs skip vectors whose
// inputs have not changed.
#pragma once

#include "core/MathUtils.h"
#include "core/Signal.h"

#include <cstdint>

// For a proc that computes every output sample from the same sample of its N inputs alone (and
// from parameters it watches itself). When all inputs are settled (KASignal::isSettled), every
// output sample is the same, so the proc marks its output settled; while the inputs stay settled
// at the same values, the output already holds what computing it again would give, and the
// proc skips the vector. Values are compared bit for bit, so a NaN or a signed zero that stays
// is still "the same".
template <int N>
class KASettledInputs
{
public:
    // Whether out still holds the result for the inputs: out is settled (only its sole writer
    // marks it) and every input is settled at the values of the last record() that marked it.
    bool unchanged(const KASignal& out, const KASignal* const (&inputs)[N]) const
    {
        if (!out.isSettled()) return false;
        for (int i = 0; i < N; ++i)
            if (!inputs[i]->isSettledAt(values_[i])) return false;
        return true;
    }

    // After the proc has written out from the inputs: marks out settled at its first sample when
    // the writer owns it alone and every input is settled, remembering the inputs' values;
    // otherwise clears its mark.
    void record(const void* writer, KASignal& out, const KASignal* const (&inputs)[N])
    {
        bool settled = out.isWrittenOnlyBy(writer) && out.getSize() == kVectorSize;
        for (int i = 0; i < N && settled; ++i) settled = inputs[i]->isSettled();
        if (!settled)
        {
            out.clearSettled();
            return;
        }
        for (int i = 0; i < N; ++i) values_[i] = inputs[i]->getSettledValue();
        out.markSettled(out.getData()[0]);
    }

private:
    static constexpr int kVectorSize = 64;
    float values_[N] = {};
};
