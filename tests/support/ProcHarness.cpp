// The single-proc test harness.
#include "support/ProcHarness.h"

#include "core/Symbol.h"
#include "dsp/ProcFactory.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace velko::test
{

TestContext::TestContext(float sampleRate, int vectorSize)
{
    setSampleRate(sampleRate);
    setVectorSize(vectorSize);
    // The context is its own root, because no container stands above the proc under test.
    setRootContext(this);
    enabled_ = true;
}

ProcHarness::ProcHarness(const char* className, float sampleRate, int vectorSize)
    : context_(sampleRate, vectorSize),
      proc_(KAProcFactory::theFactory().createProc(ka::Symbol(className), &context_))
{
    // An unknown class fails the test but leaves the harness standing with a null proc, which ok()
    // reports.
    if (proc_ == nullptr)
    {
        ADD_FAILURE() << "no proc class " << className;
        return;
    }
    proc_->setName(ka::Symbol("proc"));
    KAProcInfoBase& info = proc_->procInfo();
    // A class with variable inputs gets none up front; connect() later grows them one port at a
    // time.
    proc_->ensureInputs(info.hasVariableInputs() ? 0 : info.getInputNames().size());
    const int outputs = info.hasVariableOutputs() ? 0 : info.getOutputNames().size();
    // Outputs only grow here, and prepare() gives each of them a signal.
    if (proc_->getNumOutputs() < outputs) proc_->resizeOutputs(outputs);
}

ProcHarness::~ProcHarness() = default;

void ProcHarness::setParam(const char* name, const KAProperty& value)
{
    proc_->setParam(ka::Symbol(name), value);
}

KASignal& ProcHarness::connect(const char* input, int height)
{
    const int port = proc_->getInputIndex(ka::Symbol(input));
    EXPECT_GT(port, 0) << "no input " << input;
    // Calling again on an input the harness already filled returns the same signal, so feed() and
    // feedConstant() on one input share it. A signal placed there from outside is not in inputs_
    // and gets replaced.
    if (const KASignal* existing = proc_->getInput(port))
        for (auto& s : inputs_)
            if (s.get() == existing) return *s;
    inputs_.push_back(std::make_unique<KASignal>(context_.getVectorSize(), height, 1));
    KASignal& s = *inputs_.back();
    s.setRate(context_.getSampleRate());
    // The proc's inputs must reach the port before setInput, or a variable-input class would have
    // no slot for it.
    proc_->ensureInputs(port);
    EXPECT_EQ(proc_->setInput(port, s), 0) << "input " << input;
    return s;
}

void ProcHarness::feed(const char* input, std::vector<float> samples)
{
    KASignal& s = connect(input);
    // Feeding the same input again replaces its samples and plays them from the start.
    for (auto& f : feeds_)
        if (f.signal == &s)
        {
            f.samples = std::move(samples);
            f.position = 0;
            return;
        }
    feeds_.push_back(Feed{&s, std::move(samples), 0});
}

void ProcHarness::feedConstant(const char* input, float value)
{
    KASignal& s = connect(input);
    // Dropping the feed keeps run() from overwriting the constant; nothing else writes the signal,
    // so one fill lasts.
    feeds_.erase(
        std::remove_if(feeds_.begin(), feeds_.end(), [&](const Feed& f) { return f.signal == &s; }),
        feeds_.end());
    s.fill(value);
}

int ProcHarness::prepare(int minOutputs)
{
    KAProcInfoBase& info = proc_->procInfo();
    const int declared = info.hasVariableOutputs() ? 0 : info.getOutputNames().size();
    // For example, with 2 declared outputs, minOutputs 3 and 1 port already present, ports 1 to 3
    // are set up.
    const int count = std::max({declared, minOutputs, proc_->getNumOutputs()});
    for (int port = 1; port <= count; ++port)
    {
        // A port that already has a signal, such as one set from outside, keeps it.
        if (proc_->hasOutput(port)) continue;
        outputs_.push_back(std::make_unique<KASignal>());
        proc_->setOutput(port, outputs_.back().get());
    }
    // Resets every record to empty, one per port.
    records_.assign(static_cast<std::size_t>(count), {});
    return proc_->prepareToProcess();
}

void ProcHarness::run(int vectors)
{
    const int width = context_.getVectorSize();
    for (int v = 0; v < vectors; ++v)
    {
        for (auto& f : feeds_)
        {
            for (int i = 0; i < width; ++i)
            {
                // For example, with 100 samples and width 64, vector 0 plays samples 0 to 63,
                // vector 1 plays 64 to 99 followed by 28 zeros, and later vectors play only zeros.
                const std::size_t k = f.position + static_cast<std::size_t>(i);
                (*f.signal)(i) = k < f.samples.size() ? f.samples[k] : 0.0f;
            }
            f.position += static_cast<std::size_t>(width);
        }
        proc_->process();
        for (std::size_t port = 0; port < records_.size(); ++port)
        {
            const KASignal* s = proc_->getOutput(static_cast<int>(port + 1));
            // A port without a signal or data adds nothing to its record that vector.
            if (s == nullptr || s->getData() == nullptr) continue;
            // Only the first row is taken, at most the vector size.
            const int n = std::min(width, s->getWidth());
            records_[port].insert(records_[port].end(), s->getData(), s->getData() + n);
        }
    }
}

const std::vector<float>& ProcHarness::output(int port) const
{
    static const std::vector<float> none;
    // Port 0, negative ports, ports past the prepared count and any call before prepare() all
    // return the shared empty record.
    if (port < 1 || port > static_cast<int>(records_.size())) return none;
    return records_[static_cast<std::size_t>(port - 1)];
}

const std::vector<float>& ProcHarness::output(const char* name)
{
    return output(proc_->getOutputIndex(ka::Symbol(name)));
}

KASignal& ProcHarness::outputSignal(int port)
{
    KASignal* s = proc_->getOutput(port);
    // A port with no signal gives KAProc's null output signal instead of a null reference.
    return s != nullptr ? *s : KAProc::getNullOutputSignal();
}

void ProcHarness::clearRecords()
{
    // The number of records stays as prepare() set it.
    for (auto& r : records_) r.clear();
}

} // namespace velko::test
