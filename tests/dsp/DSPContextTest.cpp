// Tests of the DSP context: its defaults, rate and size, and the null signals.
#include "dsp/DSPContext.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{

// The smallest concrete context: a plain flag.
class FlagContext : public KADSPContext
{
public:
    // All three enable queries answer from the one enabled_ flag, so isProcEnabled ignores which
    // proc it is asked about; that is why the later test can pass nullptr to it.
    void setEnabled(bool enabled) override { enabled_ = enabled; }
    bool isEnabled() const override { return enabled_; }
    bool isProcEnabled(const KAProc*) const override { return enabled_; }
};

// Before any rate is set, the inverse rate is 1 rather than a division by zero. Both null signals
// have width 0 yet reading index 0 still gives 0.
TEST(DSPContext, NewContextDefaults)
{
    FlagContext c;
    EXPECT_FALSE(c.isEnabled());
    EXPECT_EQ(c.getInputChannels(), 128);
    EXPECT_EQ(c.getOutputChannels(), 128);
    EXPECT_EQ(c.getVectorSize(), 0);
    EXPECT_EQ(c.getMaxVoices(), 1);
    EXPECT_EQ(c.getRootContext(), nullptr);
    EXPECT_EQ(c.getSampleRate(), 0.0f);
    EXPECT_EQ(c.getInverseSampleRate(), 1.0f);
    EXPECT_TRUE(c.getClock().isRunning());
    for (const KASignal* s : {&c.getNullInput(), &c.getNullOutput()})
    {
        EXPECT_EQ(s->getWidth(), 0);
        EXPECT_EQ(s->getHeight(), 1);
        EXPECT_EQ(s->getDepth(), 1);
        EXPECT_EQ((*s)(0), 0.0f);
    }
}

// One size and one rate reshape both null signals at once: 64 samples wide at 48000, and all
// zeros, as max and min both being 0 show.
TEST(DSPContext, RateAndSizeShapeTheNullSignals)
{
    FlagContext c;
    c.setVectorSize(64);
    c.setSampleRate(48000.0f);
    EXPECT_EQ(c.getVectorSize(), 64);
    EXPECT_EQ(c.getSampleRate(), 48000.0f);
    EXPECT_EQ(c.getInverseSampleRate(), 1.0f / 48000.0f);
    for (const KASignal* s : {&c.getNullInput(), &c.getNullOutput()})
    {
        EXPECT_EQ(s->getWidth(), 64);
        EXPECT_EQ(s->getHeight(), 1);
        EXPECT_EQ(s->getDepth(), 1);
        EXPECT_EQ(s->getRate(), 48000.0f);
        EXPECT_EQ(s->getMax(), 0.0f);
        EXPECT_EQ(s->getMin(), 0.0f);
    }
    // Whatever a proc left in the null output, a new size zeroes both again.
    c.getNullOutput().fill(9.0f);
    // The shrink to 32 is what clears the 9s that fill wrote; max being 0 shows that none
    // survived.
    c.setVectorSize(32);
    EXPECT_EQ(c.getNullOutput().getWidth(), 32);
    EXPECT_EQ(c.getNullOutput().getMax(), 0.0f);
}

// Any rate that is zero, negative, NaN or infinite leaves the inverse at the default 1, while a
// usable rate gets its plain reciprocal, e.g. 1/44100.
TEST(DSPContext, BadRatesAndSizesStaySafe)
{
    const struct
    {
        float rate;
        float inverse;
    } cases[] = {
        {44100.0f, 1.0f / 44100.0f},
        {0.0f, 1.0f},
        {-48000.0f, 1.0f},
        {std::numeric_limits<float>::quiet_NaN(), 1.0f},
        {std::numeric_limits<float>::infinity(), 1.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.rate);
        FlagContext context;
        context.setSampleRate(c.rate);
        EXPECT_EQ(context.getInverseSampleRate(), c.inverse);
    }
    FlagContext context;
    // A negative size is clamped to 0, and the null input still has a data pointer afterwards.
    context.setVectorSize(-5);
    EXPECT_EQ(context.getVectorSize(), 0);
    EXPECT_NE(context.getNullInput().getData(), nullptr);
}

TEST(DSPContext, EnableFlagRootAndVoices)
{
    FlagContext root, child;
    // The root link is a plain pointer: the child reads the root's voice count through it, and
    // enabling the child leaves the root disabled.
    child.setRootContext(&root);
    root.setMaxVoices(4);
    EXPECT_EQ(child.getRootContext()->getMaxVoices(), 4);
    child.setEnabled(true);
    EXPECT_TRUE(child.isEnabled());
    EXPECT_TRUE(child.isProcEnabled(nullptr));
    EXPECT_FALSE(root.isEnabled());
}

} // namespace
