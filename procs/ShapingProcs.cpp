// The shaping, quantize and debug procs and their registration.
#include "procs/ShapingProcs.h"

#include "core/MathUtils.h"
#include "core/SignalBlock.h"
#include "core/TextStream.h"

#include <juce_core/juce_core.h>

#include <cmath>
#include <cstdio>
#include <iomanip>
#include <type_traits>

namespace
{
using ka::SignalBlock;

KAProcRegistryEntry<KAProcCubicDistort> cubicDistortEntry("cubic_distort");
KAProcInput<KAProcCubicDistort> cubicDistortIn("in");
KAProcInput<KAProcCubicDistort> cubicDistortDistort("distort");
KAProcOutput<KAProcCubicDistort> cubicDistortOut("out");

KAProcRegistryEntry<KAProcQuantize> quantizeEntry("quantize");
KAProcParam<KAProcQuantize> quantizeOn("on");
KAProcParam<KAProcQuantize> quantizeScale("scale");
KAProcParam<KAProcQuantize> quantizeMode("mode");
KAProcInput<KAProcQuantize> quantizeIn("in");
KAProcOutput<KAProcQuantize> quantizeOut("out");

KAProcRegistryEntry<KAProcDebug> debugEntry("debug");
KAProcParam<KAProcDebug> debugVerbose("verbose");
KAProcInput<KAProcDebug> debugIn("in");

const ka::Symbol kOn("on");
const ka::Symbol kScale("scale");
const ka::Symbol kMode("mode");
const ka::Symbol kVerbose("verbose");

constexpr float kGlideHz = 100.0f;
constexpr int kSamplePeriod = 256; // the quantizer takes one input sample in this many
constexpr int kVectorSize = SignalBlock::kSize;

SignalBlock load(const KASignal& s)
{
    return SignalBlock::load(s.getData());
}
} // namespace

// ---------------------------------------------------------------------------------------------

void KAProcCubicDistort::process()
{
    const SignalBlock x = load(in(1));
    const SignalBlock d = load(in(2));
    SignalBlock r;
    for (int n = 0; n < SignalBlock::kSize; ++n)
        r[n] = ((3.0f - x[n] * x[n]) * (x[n] * 0.5f) - x[n]) * d[n] + x[n];
    r.store(out(1).getData());
}

// ---------------------------------------------------------------------------------------------

KAProcQuantize::KAProcQuantize()
{
    glide_.b0 = glide_.b1 = glide_.b2 = glide_.c1 = glide_.c2 = 0.0f;
    glide_.clear();
    glide_.inverseSampleRate = 1.0f;
    info_.setParamProperty(kOn, KAProperty(1.0f));
    info_.setParamProperty(kMode, KAProperty(0.0f));
}

void KAProcQuantize::setParam(ka::Symbol name, const KAProperty& value)
{
    if (name == kScale)
    {
        const ka::Text text = value.getTextValue();
        std::lock_guard<std::mutex> guard(loadLock_);
        if (text != scaleName_)
        {
            // The writer's slot is the loaders' own; only a scale rebuilt whole is handed over.
            if (scales_.writerSlot().loadFromRelativePath(text)) scales_.publishWriterSlot();
            // A name that failed is still the current one, so it is not read again.
            scaleName_ = text;
        }
    }
    KAProc::setParam(name, value);
}

void KAProcQuantize::takeNewScale()
{
    scales_.take();
}

void KAProcQuantize::doParams()
{
    mode_ = getIntParam(kMode);
}

void KAProcQuantize::process()
{
    takeNewScale();
    if (takeParamsChanged()) doParams();

    if (getFloatParam(kOn) == 0.0f)
    {
        // The samples only: the output's buffer keeps its own shape.
        out(1).copyFrom(in(1));
        return;
    }

    const float rate = getContextSampleRate();
    if (rate > 0.0f) glide_.inverseSampleRate = 1.0f / rate;
    glide_.setOnePole(kGlideHz);

    const KAScale& scale = scales_.current();
    const SignalBlock x = load(in(1));
    SignalBlock y;
    for (int n = 0; n < SignalBlock::kSize; ++n)
    {
        counter_ = (counter_ + 1) % kSamplePeriod;
        if (counter_ == 0)
            held_ = mode_ != 0 ? scale.quantizePitch(x[n]) : scale.quantizePitchBelow(x[n]);
        y[n] = glide_.processSample(held_);
    }
    // A glide that went non-finite would never come back: start it again from 0.
    if (!std::isfinite(glide_.y1) || !std::isfinite(glide_.x1)) glide_.clear();
    y.store(out(1).getData());
}

// ---------------------------------------------------------------------------------------------

// The debug proc's writer: wakes a few times a second and writes what the audio thread queued.
class KAProcDebug::Writer : public juce::Thread
{
public:
    explicit Writer(KAProcDebug& owner) : juce::Thread("debug proc writer"), owner_(owner) {}

    void run() override
    {
        while (!threadShouldExit())
        {
            wait(kPollMilliseconds);
            owner_.writePendingReports();
        }
    }

private:
    static constexpr int kPollMilliseconds = 100;
    KAProcDebug& owner_;
};

KAProcDebug::KAProcDebug()
{
    static_assert(std::is_trivially_copyable<Snapshot>::value, "snapshots are copied as bytes");
    queue_.initialize(static_cast<int>(sizeof(Snapshot)), kQueuedReports, slots_);
    writer_ = std::make_unique<Writer>(*this);
    // Without a writer thread the reports wait for writePendingReports.
    if (!writer_->startThread()) writer_.reset();
}

KAProcDebug::~KAProcDebug()
{
    if (writer_ != nullptr) writer_->stopThread(2000);
    writer_.reset();
    writePendingReports();
}

void KAProcDebug::doParams()
{
    // A NaN counts as on.
    verbose_ = !(getFloatParam(kVerbose) == 0.0f);
}

void KAProcDebug::process()
{
    const int rate = ka::saturatingFloatToInt(getContextSampleRate(), 0);
    if (takeParamsChanged()) doParams();
    // Without a sample rate there is no second to report once in.
    if (rate < 1) return;

    counter_ += kVectorSize;
    if (counter_ <= rate) return;

    const KASignal& input = in(1);
    Snapshot s;
    s.name = getName();
    s.signal = &input;
    s.first = input.getSize() > 0 ? input(0) : 0.0f;
    s.min = input.getMin();
    s.max = input.getMax();
    s.verbose = verbose_;
    for (int n = 0; n < kVectorSize; ++n) s.samples[n] = n < input.getSize() ? input(n) : 0.0f;
    if (queue_.write(&s, 1) != 1) lost_.fetch_add(1, std::memory_order_relaxed);

    counter_ -= rate;
    // Below one vector per second the counter would otherwise grow without end.
    if (counter_ > rate) counter_ = rate;
}

void KAProcDebug::writePendingReports()
{
    std::lock_guard<std::mutex> guard(readLock_);
    Snapshot s;
    while (queue_.read(&s, 1) == 1) writeReport(s);
}

void KAProcDebug::writeReport(const Snapshot& s)
{
    KATextStream& d = debug();
    d << std::setw(6) << std::setprecision(2) << "sig " << s.name << " (" << s.signal
      << "), n=" << kVectorSize << " = " << std::setprecision(4) << s.first << " min:" << s.min
      << ", max:" << s.max << "\n";
    if (s.verbose)
    {
        d << kVectorSize << " frames\n"
          << "[" << std::setw(6) << std::setprecision(2);
        for (int n = 0; n < kVectorSize; ++n)
        {
            d << s.samples[n] << " ";
            if (n % 8 == 7 && n < kVectorSize - 1) d << "\n";
        }
        d << "]\n\n";
    }

    char line[kMaxLineBytes + 1];
    std::snprintf(line, sizeof line, "sig %s: min %f, max %f\n", s.name.getText().getText(),
                  static_cast<double>(s.min), static_cast<double>(s.max));
    std::fputs(line, stderr);
}
