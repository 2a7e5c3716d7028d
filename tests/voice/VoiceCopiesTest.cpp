// The voice copies of a multiple, run side by side, against the same voices built as separate
// containers and run one after another: every voice's samples the same bit for bit, including
// the dither each proc draws from the shared noise, through nested containers, with all copies
// running and with fewer.
#include "core/Noise.h"
#include "core/Simd.h"
#include "dsp/GraphReader.h"
#include "dsp/MultiContainer.h"
#include "dsp/ProcContainer.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace
{

// One voice: the oscillator (its followers draw dither), a nested gate container (vactrol into
// low-pass gate, both drawing dither) on noise, the filter and the pan.
const std::string kVoice = R"(
    <proc class="velko_oscillator" name="osc" index_knob_to_sig="1" timbre_knob_to_sig="0.5"/>
    <proc class="noise" name="src" gain="0.5"/>
    <proc class="container" name="gate">
        <proc class="vactrol" name="v"/>
        <proc class="lopass_gate" name="lpg" mode="1"/>
        <connect from="v" output="out" to="lpg" input="level"/>
        <input proc="v" input="in" alias="level"/>
        <input proc="lpg" input="in" alias="in"/>
        <output proc="lpg" output="out" alias="out"/>
    </proc>
    <proc class="constant" name="f" in="1500"/>
    <proc class="velko_filter" name="filter"/>
    <proc class="pan" name="pan"/>
    <connect from="src" output="out" to="gate" input="in"/>
    <connect from="gate" output="out" to="filter" input="in"/>
    <connect from="f" output="out" to="filter" input="frequency"/>
    <connect from="filter" output="out" to="pan" input="in"/>
    <input proc="gate" input="level" alias="level"/>
    <output proc="pan" output="out_l" alias="out"/>
)";

// Four voices, matching the copies="4" that sideBySide writes into the multiple; each voice gets
// its own level from kLevels, so a mixed-up pairing of copy and voice would show as differing
// samples.
constexpr int kVoices = 4;
const char* const kLevels[kVoices] = {"0.05", "0.3", "0.6", "1.2"};

// Builds constant procs l1 to lN, where lk emits kLevels[k-1]; for example, voices = 2 gives l1 at
// 0.05 and l2 at 0.3. Both layouts use these names, so voice k gets the same level in each.
std::string constants(int voices)
{
    std::string s;
    for (int k = 1; k <= voices; ++k)
        s += "<proc class=\"constant\" name=\"l" + std::to_string(k) + "\" in=\"" + kLevels[k - 1] +
             "\"/>";
    return s;
}

// Four copies, the first `running` of them running.
std::string sideBySide(int running)
{
    // The multiple always holds four copies, and enable sets how many of them run; all four level
    // constants are built even when fewer copies run.
    std::string s = constants(kVoices) +
                    "<proc class=\"multiple\" name=\"voices\" copies=\"4\" enable=\"" +
                    std::to_string(running) + "\">" + "<proc class=\"container\" name=\"voice\">" +
                    kVoice + "</proc>";
    // Each copy's level input gets its own alias, level1 to level4, using the 1-based copy
    // attribute.
    for (int k = 1; k <= kVoices; ++k)
        s += "<input proc=\"voice\" input=\"level\" alias=\"level" + std::to_string(k) +
             "\" copy=\"" + std::to_string(k) + "\"/>";
    s += "<output proc=\"voice\" output=\"out\" alias=\"out\"/></proc>";
    for (int k = 1; k <= kVoices; ++k)
        s += "<connect from=\"l" + std::to_string(k) +
             "\" output=\"out\" to=\"voices\" input=\"level" + std::to_string(k) + "\"/>";
    return s + "<output proc=\"voices\" output=\"out\" alias=\"out1\"/>";
}

// Builds only the containers voice1 to voiceN for the running count, each fed by its own lk, so
// this layout has no idle voices to compare against.
std::string oneAfterAnother(int voices)
{
    std::string s = constants(voices);
    for (int k = 1; k <= voices; ++k)
        s += "<proc class=\"container\" name=\"voice" + std::to_string(k) + "\">" + kVoice +
             "</proc><connect from=\"l" + std::to_string(k) + "\" output=\"out\" to=\"voice" +
             std::to_string(k) + "\" input=\"level\"/>";
    return s;
}

struct Root
{
    // The sample rate and the vector size are set before the graph is built and compiled. ok stays
    // false if parsing fails or prepareToProcess returns nonzero, and the tests assert it before
    // running.
    explicit Root(const std::string& body)
    {
        root.makeRoot(ka::Symbol("root"));
        root.setSampleRate(48000.0f);
        root.setVectorSize(64);
        element = ka::parseGraphDescription(juce::String("<rootproc>" + body + "</rootproc>"));
        if (element != nullptr) root.buildGraph(element.get());
        root.compile();
        ok = element != nullptr && root.prepareToProcess() == 0;
        root.setEnabled(true);
    }
    // The copy number is narrowed to uint8; the default 0 is used for paths outside the multiple.
    KAProc* proc(const char* path, int copy = 0)
    {
        ka::Path p(path);
        p.setCopyNumber(static_cast<std::uint8_t>(copy));
        return root.getProc(p);
    }

    KAProcContainer root;
    std::unique_ptr<juce::XmlElement> element;
    bool ok = false;
};

// Compares 64 floats, the vector size set in Root, byte for byte; values that compare equal but
// differ in bits, such as 0 and -0, count as different.
bool sameBits(const KASignal& a, const KASignal& b)
{
    return std::memcmp(a.getData(), b.getData(), 64 * sizeof(float)) == 0;
}

TEST(VoiceCopies, SideBySideSoundAsOneAfterAnother)
{
    // Covers every running count from one copy up to all four.
    for (int running = 1; running <= kVoices; ++running)
    {
        SCOPED_TRACE("running copies: " + std::to_string(running));
        Root lanes(sideBySide(running));
        Root alone(oneAfterAnother(running));
        ASSERT_TRUE(lanes.ok);
        ASSERT_TRUE(alone.ok);
        auto* wrapper = dynamic_cast<KAMultiContainer*>(lanes.proc("voices/voice"));
        ASSERT_NE(wrapper, nullptr);
#if VELKO_SSE2
        // Only SSE2 builds are required to take the side-by-side path.
        EXPECT_TRUE(wrapper->runsCopiesSideBySide());
#endif
        // Both graphs start from seed 99. Before each process call, that graph's own saved seed is
        // swapped into the global noise, so each graph continues its own sequence and neither
        // consumes the other's draws.
        std::uint32_t lanesNoise = 99u;
        std::uint32_t aloneNoise = 99u;
        for (int vector = 0; vector < 150; ++vector)
        {
            ka::globalNoise().seed = lanesNoise;
            lanes.root.process();
            lanesNoise = ka::globalNoise().seed;
            ka::globalNoise().seed = aloneNoise;
            alone.root.process();
            aloneNoise = ka::globalNoise().seed;

            // The noise is left where the voices one after another leave it.
            ASSERT_EQ(lanesNoise, aloneNoise) << "vector " << vector;
            ASSERT_EQ(wrapper->getEnabledCopies(), running);
            for (int k = 1; k <= running; ++k)
            {
                const std::string name = "voice" + std::to_string(k);
                // Copies are indexed from 0, while the separate containers are named from 1.
                const KASignal* copy = wrapper->getCopy(k - 1)->getOutput(1);
                const KASignal* twin = alone.proc(name.c_str())->getOutput(1);
                ASSERT_NE(copy, nullptr);
                ASSERT_NE(twin, nullptr);
                ASSERT_TRUE(sameBits(*copy, *twin)) << "voice " << k << " vector " << vector;
            }
        }
        // And the voices made sound.
        EXPECT_NE(wrapper->getCopy(0)->getOutput(1)->getData()[10], 0.0f);
    }
}

} // namespace
