// The square-shaper proc: the shared table, the rate limit and one block per vector.
#include "voice/ProcSquareShaper.h"

#include "core/SignalBlock.h"

namespace
{
KAProcRegistryEntry<KAProcSquareShaper> entry("square_shaper");
KAProcInput<KAProcSquareShaper> inName("in");
KAProcInput<KAProcSquareShaper> fmaxName("fmax");
KAProcOutput<KAProcSquareShaper> outName("out");
} // namespace

// The table pointer is taken only to check it; the rate limit is set whether or not the table
// exists.
int KAProcSquareShaper::resize()
{
    const ka::SquareShaperTable* table = ka::SquareShaperTable::instance();
    shaper_.setRateLimit(getContextSampleRate());
    return table != nullptr && table->isValid() ? OK : kNoTableErr;
}

void KAProcSquareShaper::process()
{
    // Clears the changed flag, since there are no parameters to apply.
    takeParamsChanged();
    // Reads one block from each input's data.
    const ka::SignalBlock x = ka::SignalBlock::load(in(1).getData());
    const ka::SignalBlock fmax = ka::SignalBlock::load(in(2).getData());
    shaper_(x, fmax).store(out(1).getData());
}
