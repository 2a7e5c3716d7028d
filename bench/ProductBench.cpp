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

// 30 s of the whole product in each of the instances: four voices and the reverb
// each, with the default patch, through the plug-in's processor in the render session, exactly
// as the renderer plays it. The figure counts the audio of one instance, so two instances at
// half the figure of one scale linearly.
void runProductInstances(benchmark::State& state, std::size_t instances)
{
    const velko::render::Performance performance = fourRetriggeredVoices(30.0);
    std::vector<std::unique_ptr<velko::render::RenderSession>> sessions;
    velko::render::RenderSettings settings;
    settings.sampleRate = kSampleRate;
    settings.blockSize = kBlockSize;
    for (std::size_t i = 0; i < instances; ++i)
    {
        sessions.push_back(std::make_unique<velko::render::RenderSession>());
        std::string error;
        if (!velko::render::openSession(*sessions.back(), settings, error))
        {
            state.SkipWithError(error.c_str());
            return;
        }
    }
    float sum = 0.0f;
    for (auto _ : state)
    {
        for (auto& session : sessions)
            session->render(performance,
                            [&sum](const float* left, const float*, int)
                            {
                                sum += left[0];
                                return true;
                            });
        benchmark::DoNotOptimize(sum);
    }
    countAudio(state, static_cast<double>(performance.length) / kSampleRate);
}

void BM_ProductFourVoices(benchmark::State& state)
{
    runProductInstances(state, 1);
}
BENCHMARK(BM_ProductFourVoices)->Unit(benchmark::kMillisecond);

// Eight voices' worth: two instances of the product, one after the other on one thread.
void BM_ProductEightVoices(benchmark::State& state)
{
    runProductInstances(state, 2);
}
BENCHMARK(BM_ProductEightVoices)->Unit(benchmark::kMillisecond);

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

// The graph of one voice (publishing "out1") as four voices: four copies of it in a
// "multiple", all running, their outputs summed, as the product runs its voices.
std::string fourVoices(const std::string& voice)
{
    return "<proc class=\"multiple\" name=\"voices\" copies=\"4\" enable=\"4\">"
           "<proc class=\"container\" name=\"voice\">" +
           voice +
           "</proc><output proc=\"voice\" output=\"out1\" alias=\"out1\"/></proc>"
           "<output proc=\"voices\" output=\"out1\" alias=\"out1\"/>";
}

// One voice's graph for each heavy voice proc. The one-voice benchmarks show a proc's own cost;
// the four-voice ones the same work with the voices side by side, as in the product.

// FM with folding and a blend of the shapes, so that every stage runs.
const std::string kOscillatorVoice =
    "<proc class=\"velko_oscillator\" name=\"p\" index_knob_to_sig=\"2\" "
    "timbre_knob_to_sig=\"0.5\" waveshape_knob_to_sig=\"0.3\" "
    "noise_knob_to_sig=\"0.2\" mod_out_knob_to_sig=\"0.5\"/>"
    "<output proc=\"p\" output=\"out\" alias=\"out1\"/>";

const std::string kWaveguideVoice =
    noiseInto("<proc class=\"velko_delay\" name=\"p\" "
              "input_knob_to_sig=\"0.5\" feedback_knob_to_sig=\"0.9\" "
              "peakres_knob_to_sig=\"3\" drive_knob_to_sig=\"0.7\"/>");

const std::string kFilterVoice =
    noiseInto("<proc class=\"constant\" name=\"f\" in=\"1200\"/>"
              "<proc class=\"constant\" name=\"q\" in=\"0.6\"/>"
              "<proc class=\"constant\" name=\"mix\" in=\"-0.5\"/>"
              "<proc class=\"velko_filter\" name=\"p\"/>"
              "<connect from=\"f\" output=\"out\" to=\"p\" input=\"frequency\"/>"
              "<connect from=\"q\" output=\"out\" to=\"p\" input=\"q\"/>"
              "<connect from=\"mix\" output=\"out\" to=\"p\" input=\"mix\"/>");

// The gate as the product wires it: a vactrol smoothing the level into a low-pass gate.
const std::string kGateVoice =
    noiseInto("<proc class=\"constant\" name=\"level\" in=\"0.5\"/>"
              "<proc class=\"vactrol\" name=\"v\"/>"
              "<proc class=\"lopass_gate\" name=\"p\" mode=\"1\"/>"
              "<connect from=\"level\" output=\"out\" to=\"v\" input=\"in\"/>"
              "<connect from=\"v\" output=\"out\" to=\"p\" input=\"level\"/>");

void BM_Oscillator(benchmark::State& state)
{
    runProcGraph(state, kOscillatorVoice);
}
BENCHMARK(BM_Oscillator);

void BM_OscillatorFourVoices(benchmark::State& state)
{
    runProcGraph(state, fourVoices(kOscillatorVoice));
}
BENCHMARK(BM_OscillatorFourVoices);

void BM_Waveguide(benchmark::State& state)
{
    runProcGraph(state, kWaveguideVoice);
}
BENCHMARK(BM_Waveguide);

void BM_WaveguideFourVoices(benchmark::State& state)
{
    runProcGraph(state, fourVoices(kWaveguideVoice));
}
BENCHMARK(BM_WaveguideFourVoices);

void BM_Filter(benchmark::State& state)
{
    runProcGraph(state, kFilterVoice);
}
BENCHMARK(BM_Filter);

void BM_FilterFourVoices(benchmark::State& state)
{
    runProcGraph(state, fourVoices(kFilterVoice));
}
BENCHMARK(BM_FilterFourVoices);

void BM_Gate(benchmark::State& state)
{
    runProcGraph(state, kGateVoice);
}
BENCHMARK(BM_Gate);

void BM_GateFourVoices(benchmark::State& state)
{
    runProcGraph(state, fourVoices(kGateVoice));
}
BENCHMARK(BM_GateFourVoices);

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

namespace
{

// An envelope on a gate that opens and closes three times a second, through the delay, attack,
// decay, sustain and release, as the product's voices run it.
const std::string kEnvelopeVoice =
    "<proc class=\"constant\" name=\"f\" in=\"3\"/>"
    "<proc class=\"sine_osc\" name=\"gate\"/>"
    "<proc class=\"constant\" name=\"attack\" in=\"0.01\"/>"
    "<proc class=\"constant\" name=\"decay\" in=\"0.1\"/>"
    "<proc class=\"constant\" name=\"sustain\" in=\"0.5\"/>"
    "<proc class=\"constant\" name=\"release\" in=\"0.2\"/>"
    "<proc class=\"constant\" name=\"vel\" in=\"0.8\"/>"
    "<proc class=\"envelope\" name=\"p\" xvel=\"1\" trig_select=\"1\"/>"
    "<connect from=\"f\" output=\"out\" to=\"gate\" input=\"frequency\"/>"
    "<connect from=\"gate\" output=\"out\" to=\"p\" input=\"in\"/>"
    "<connect from=\"attack\" output=\"out\" to=\"p\" input=\"attack\"/>"
    "<connect from=\"decay\" output=\"out\" to=\"p\" input=\"decay\"/>"
    "<connect from=\"sustain\" output=\"out\" to=\"p\" input=\"sustain\"/>"
    "<connect from=\"release\" output=\"out\" to=\"p\" input=\"release\"/>"
    "<connect from=\"vel\" output=\"out\" to=\"p\" input=\"vel\"/>"
    "<output proc=\"p\" output=\"out\" alias=\"out1\"/>";

// A sequencer locked to a host phasor at 120 beats per minute, ratio 1, as the product's
// default patch runs it.
const std::string kSequencerVoice =
    "<proc class=\"constant\" name=\"tempo\" in=\"2\"/>"
    "<proc class=\"phasor\" name=\"host\"/>"
    "<proc class=\"sequencer\" name=\"p\" sync=\"1\" ratio_dial_to_sig=\"1\" loop=\"1\" "
    "rate_knob_to_sig=\"0.25\" steps_knob_to_sig=\"16\" value1=\"0.5\" value2=\"0.25\" "
    "pulse0=\"1\" pulse2=\"1\"/>"
    "<connect from=\"tempo\" output=\"out\" to=\"host\" input=\"frequency\"/>"
    "<connect from=\"host\" output=\"out\" to=\"p\" input=\"sync\"/>"
    "<output proc=\"p\" output=\"value\" alias=\"out1\"/>";

void BM_Envelope(benchmark::State& state)
{
    runProcGraph(state, kEnvelopeVoice);
}
BENCHMARK(BM_Envelope);

void BM_EnvelopeFourVoices(benchmark::State& state)
{
    runProcGraph(state, fourVoices(kEnvelopeVoice));
}
BENCHMARK(BM_EnvelopeFourVoices);

void BM_Sequencer(benchmark::State& state)
{
    runProcGraph(state, kSequencerVoice);
}
BENCHMARK(BM_Sequencer);

void BM_SequencerFourVoices(benchmark::State& state)
{
    runProcGraph(state, fourVoices(kSequencerVoice));
}
BENCHMARK(BM_SequencerFourVoices);

// The peak meter of an envelope, on noise that rises above it and falls away.
const std::string kPeakVoice = noiseInto("<proc class=\"peak\" name=\"p\"/>");

void BM_PeakFourVoices(benchmark::State& state)
{
    runProcGraph(state, fourVoices(kPeakVoice));
}
BENCHMARK(BM_PeakFourVoices);

// The knobs of a voice as the product wires them: for each control a knob and its patch depth
// as signals, times a modulation that holds still, plus the knob. Everything stays settled, so
// this is the cost of finding that out, vector after vector.
std::string knobChains(int controls)
{
    const auto proc = [](const char* className, const std::string& name, const std::string& extra) {
        return "<proc class=\"" + std::string(className) + "\" name=\"" + name + "\"" + extra +
               "/>";
    };
    const auto connect = [](const std::string& from, const std::string& to, const char* input)
    {
        return "<connect from=\"" + from + "\" output=\"out\" to=\"" + to + "\" input=\"" + input +
               "\"/>";
    };
    std::string graph = proc("constant", "mod", " in=\"0.25\"");
    for (int c = 0; c < controls; ++c)
    {
        const std::string n = std::to_string(c);
        graph += proc("param_to_sig", "depth" + n, " in=\"0.5\"") +
                 proc("param_to_sig", "knob" + n, " in=\"" + n + "\"") +
                 proc("multiply_add", "ma" + n, "") + connect("mod", "ma" + n, "m1") +
                 connect("depth" + n, "ma" + n, "m2") + connect("knob" + n, "ma" + n, "a1");
    }
    return graph + proc("sum", "p", "") + connect("ma0", "p", "in1") +
           "<output proc=\"p\" output=\"out\" alias=\"out1\"/>";
}

void BM_KnobChainsFourVoices(benchmark::State& state)
{
    runProcGraph(state, fourVoices(knobChains(12)));
}
BENCHMARK(BM_KnobChainsFourVoices);

// The resonator into the filter, as a voice chains them: the filter's recursion runs inside the
// resonator's sample loop.
const std::string kWaveguideFilterVoice =
    noiseInto("<proc class=\"velko_delay\" name=\"p\" "
              "input_knob_to_sig=\"0.5\" feedback_knob_to_sig=\"0.9\" "
              "peakres_knob_to_sig=\"3\" drive_knob_to_sig=\"0.7\"/>"
              "<proc class=\"constant\" name=\"f\" in=\"1200\"/>"
              "<proc class=\"constant\" name=\"q\" in=\"0.6\"/>"
              "<proc class=\"constant\" name=\"mix\" in=\"-0.5\"/>"
              "<proc class=\"velko_filter\" name=\"vf\"/>"
              "<connect from=\"p\" output=\"out\" to=\"vf\" input=\"in\"/>"
              "<connect from=\"f\" output=\"out\" to=\"vf\" input=\"frequency\"/>"
              "<connect from=\"q\" output=\"out\" to=\"vf\" input=\"q\"/>"
              "<connect from=\"mix\" output=\"out\" to=\"vf\" input=\"mix\"/>");

void BM_WaveguideFilterFourVoices(benchmark::State& state)
{
    runProcGraph(state, fourVoices(kWaveguideFilterVoice));
}
BENCHMARK(BM_WaveguideFilterFourVoices);

// The peak meter of an envelope that has ended: nothing rises above it, it only falls.
const std::string kFallingPeakVoice = "<proc class=\"constant\" name=\"src\" in=\"0\"/>"
                                      "<proc class=\"peak\" name=\"p\"/>"
                                      "<connect from=\"src\" output=\"out\" to=\"p\" input=\"in\"/>"
                                      "<output proc=\"p\" output=\"out\" alias=\"out1\"/>";

void BM_PeakFallingFourVoices(benchmark::State& state)
{
    runProcGraph(state, fourVoices(kFallingPeakVoice));
}
BENCHMARK(BM_PeakFallingFourVoices);

// The peak meter on an envelope opened and closed by a slow gate, as the product wires its
// envelopes: a peak that rises with the attack and follows the slower decay, the sustain and
// the release.
void BM_EnvelopePeakFourVoices(benchmark::State& state)
{
    std::string voice = kEnvelopeVoice;
    for (const char* name : {"decay", "release"})
    {
        const std::string time = "name=\"" + std::string(name) + "\" in=\"";
        const std::size_t at = voice.find(time) + time.size();
        voice.replace(at, voice.find('"', at) - at, "1");
    }
    const std::string output = "<output proc=\"p\" output=\"out\" alias=\"out1\"/>";
    voice.replace(voice.find(output), output.size(),
                  "<proc class=\"peak\" name=\"meter\"/>"
                  "<connect from=\"p\" output=\"out\" to=\"meter\" input=\"in\"/>"
                  "<output proc=\"meter\" output=\"out\" alias=\"out1\"/>");
    runProcGraph(state, fourVoices(voice));
}
BENCHMARK(BM_EnvelopePeakFourVoices);

// The gate as the default patch runs it: the plain amplifier, on a level its vactrol has
// reached and holds (fully open).
const std::string kOpenAmplifierGateVoice =
    noiseInto("<proc class=\"constant\" name=\"level\" in=\"1\"/>"
              "<proc class=\"vactrol\" name=\"v\"/>"
              "<proc class=\"lopass_gate\" name=\"p\" mode=\"0\"/>"
              "<connect from=\"level\" output=\"out\" to=\"v\" input=\"in\"/>"
              "<connect from=\"v\" output=\"out\" to=\"p\" input=\"level\"/>");

void BM_OpenAmplifierGateFourVoices(benchmark::State& state)
{
    runProcGraph(state, fourVoices(kOpenAmplifierGateVoice));
}
BENCHMARK(BM_OpenAmplifierGateFourVoices);

} // namespace
