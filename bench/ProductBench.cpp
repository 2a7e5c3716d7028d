// Throughput of the whole product and of its heavy procs, in audio seconds rendered per CPU second
// (one thread) at 48 kHz.
#include "core/ScopedNoDenormals.h"
#include "dsp/DSPEngine.h"
#include "dsp/EngineDriver.h"
#include "resources/Resources.h"
#include "tools/RenderSession.h"

#include <benchmark/benchmark.h>
#include <juce_core/juce_core.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

constexpr double kSampleRate = 48000.0;
constexpr int kBlockSize = 512;

void countAudio(benchmark::State& state, double audioSecondsPerIteration)
{
    state.counters["audio_s_per_cpu_s"] =
        benchmark::Counter(audioSecondsPerIteration, benchmark::Counter::kIsIterationInvariantRate);
}

// Four voices that always sound: each plays a note of a chord for 0.5 s and is struck again at
// once, the voices' strikes staggered by an eighth of a second.
velko::render::Performance fourRetriggeredVoices(double seconds)
{
    velko::render::Performance p;
    p.length = static_cast<int64_t>(seconds * kSampleRate);
    const int keys[4] = {57, 60, 64, 69};
    const auto period = static_cast<int64_t>(0.5 * kSampleRate);
    const auto stagger = period / 4;
    for (int64_t t = 0; t < p.length; t += stagger)
    {
        const int key = keys[(t / stagger) % 4];
        if (t >= period) p.events.push_back(velko::render::noteOff(t, key));
        p.events.push_back(velko::render::noteOn(t, key, 100));
    }
    return p;
}

// 30 s of the whole product: four voices and the reverb, with the default patch, through the
// plug-in's processor in the render session, exactly as the renderer plays it.
void BM_ProductFourVoices(benchmark::State& state)
{
    const velko::render::Performance performance = fourRetriggeredVoices(30.0);
    velko::render::RenderSession session;
    velko::render::RenderSettings settings;
    settings.sampleRate = kSampleRate;
    settings.blockSize = kBlockSize;
    std::string error;
    if (!velko::render::openSession(session, settings, error))
    {
        state.SkipWithError(error.c_str());
        return;
    }
    float sum = 0.0f;
    for (auto _ : state)
    {
        session.render(performance,
                       [&sum](const float* left, const float*, int)
                       {
                           sum += left[0];
                           return true;
                       });
        benchmark::DoNotOptimize(sum);
    }
    countAudio(state, static_cast<double>(performance.length) / kSampleRate);
}
BENCHMARK(BM_ProductFourVoices)->Unit(benchmark::kMillisecond);

// One proc (or container) of the product in an engine of its own, fed noise and constants; one
// iteration is one second of audio in blocks of kBlockSize.
class ProcGraph
{
public:
    explicit ProcGraph(const std::string& body)
    {
        const std::string description = "<rootproc max_voices=\"1\">" + body + "</rootproc>";
        ok_ = engine_.buildGraphAndInputs(juce::String(description), false) == 0;
        engine_.compileEngine();
        ok_ = ok_ && driver_.prepare(kSampleRate, kBlockSize, 0, 2) == 0;
        left_.assign(kBlockSize, 0.0f);
        right_.assign(kBlockSize, 0.0f);
    }
    bool ok() const { return ok_; }

    void runOneSecond()
    {
        float* outputs[2] = {left_.data(), right_.data()};
        for (int done = 0; done < static_cast<int>(kSampleRate); done += kBlockSize)
            driver_.processBlock(nullptr, 0, outputs, 2, kBlockSize);
        benchmark::DoNotOptimize(left_.data());
        benchmark::DoNotOptimize(right_.data());
    }

private:
    KADSPEngine engine_;
    KAEngineDriver driver_{engine_};
    std::vector<float> left_, right_;
    bool ok_ = false;
};

void runProcGraph(benchmark::State& state, const std::string& body)
{
    ProcGraph graph(body);
    if (!graph.ok())
    {
        state.SkipWithError("the graph does not build");
        return;
    }
    for (auto _ : state) graph.runOneSecond();
    countAudio(state, 1.0);
}

// Noise at a tenth of full scale into the proc "p", whose first output is the left channel.
std::string noiseInto(const std::string& proc, const std::string& input = "in")
{
    return "<proc class=\"noise\" name=\"src\" gain=\"0.1\"/>" + proc +
           "<connect from=\"src\" output=\"out\" to=\"p\" input=\"" + input +
           "\"/><output proc=\"p\" output=\"out\" alias=\"out1\"/>";
}

void BM_Oscillator(benchmark::State& state)
{
    // FM with folding and a blend of the shapes, so that every stage runs.
    runProcGraph(state, "<proc class=\"velko_oscillator\" name=\"p\" index_knob_to_sig=\"2\" "
                        "timbre_knob_to_sig=\"0.5\" waveshape_knob_to_sig=\"0.3\" "
                        "noise_knob_to_sig=\"0.2\" mod_out_knob_to_sig=\"0.5\"/>"
                        "<output proc=\"p\" output=\"out\" alias=\"out1\"/>");
}
BENCHMARK(BM_Oscillator);

void BM_Waveguide(benchmark::State& state)
{
    runProcGraph(state, noiseInto("<proc class=\"velko_delay\" name=\"p\" "
                                  "input_knob_to_sig=\"0.5\" feedback_knob_to_sig=\"0.9\" "
                                  "peakres_knob_to_sig=\"3\" drive_knob_to_sig=\"0.7\"/>"));
}
BENCHMARK(BM_Waveguide);

void BM_Filter(benchmark::State& state)
{
    runProcGraph(state,
                 noiseInto("<proc class=\"constant\" name=\"f\" in=\"1200\"/>"
                           "<proc class=\"constant\" name=\"q\" in=\"0.6\"/>"
                           "<proc class=\"constant\" name=\"mix\" in=\"-0.5\"/>"
                           "<proc class=\"velko_filter\" name=\"p\"/>"
                           "<connect from=\"f\" output=\"out\" to=\"p\" input=\"frequency\"/>"
                           "<connect from=\"q\" output=\"out\" to=\"p\" input=\"q\"/>"
                           "<connect from=\"mix\" output=\"out\" to=\"p\" input=\"mix\"/>"));
}
BENCHMARK(BM_Filter);

void BM_Gate(benchmark::State& state)
{
    runProcGraph(state,
                 noiseInto("<proc class=\"constant\" name=\"level\" in=\"0.5\"/>"
                           "<proc class=\"lopass_gate\" name=\"p\" mode=\"0\"/>"
                           "<connect from=\"level\" output=\"out\" to=\"p\" input=\"level\"/>"));
}
BENCHMARK(BM_Gate);

// The product's reverb container, taken from the embedded description, fed noise.
void BM_Reverb(benchmark::State& state)
{
    const std::unique_ptr<juce::XmlElement> root = juce::parseXML(juce::String::fromUTF8(
        velko::resources::graphDescription, velko::resources::graphDescriptionSize));
    const juce::XmlElement* reverb = nullptr;
    if (root != nullptr)
        for (const juce::XmlElement* e : root->getChildWithTagNameIterator("proc"))
            if (e->getStringAttribute("name") == "reverb") reverb = e;
    if (reverb == nullptr)
    {
        state.SkipWithError("no reverb in the description");
        return;
    }
    runProcGraph(
        state, "<proc class=\"noise\" name=\"src\" gain=\"0.1\"/>" +
                   reverb->toString(juce::XmlElement::TextFormat().withoutHeader()).toStdString() +
                   "<connect from=\"src\" output=\"out\" to=\"reverb\" input=\"in\"/>"
                   "<output proc=\"reverb\" output=\"out_l\" alias=\"out1\"/>"
                   "<output proc=\"reverb\" output=\"out_r\" alias=\"out2\"/>");
}
BENCHMARK(BM_Reverb);

} // namespace

// Flush-to-zero for the whole run, as the engine sets it around every block.
int main(int argc, char** argv)
{
    ka::ScopedNoDenormals noDenormals;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
