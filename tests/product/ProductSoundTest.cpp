// Whole-voice renders of the product with its default patch: silence, pitch, onset time, the
// centre of the stereo image, number hygiene and polyphony.
#include "ProductRender.h"

#include "core/Signal.h"
#include "dsp/DSPEngine.h"
#include "tools/RenderSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace
{

using velko::render::controller;
using velko::render::noteOff;
using velko::render::noteOn;
using velko::render::Performance;
using velko::test::measureFrequency;
using velko::test::peak;
using velko::test::renderProduct;

constexpr double kSoundRate = 44100.0;

// Below this the output counts as silent: it holds only the dither that the gate, the waveguide
// and the reverb's allpass sections add to keep their states out of the denormal range.
constexpr float kSilence = 1e-4f;

// One note held from the sample to the end.
Performance heldNote(int key, int64_t at, double seconds)
{
    Performance p;
    p.length = static_cast<int64_t>(seconds * kSoundRate);
    p.events.push_back(noteOn(at, key, 100));
    return p;
}

TEST(ProductSound, IsSilentBeforeTheFirstNoteAndSoundsAfterIt)
{
    const int64_t at = 22050;
    const auto audio = renderProduct(heldNote(69, at, 1.5), kSoundRate);
    for (const auto* channel : {&audio.left, &audio.right})
    {
        EXPECT_LT(peak(*channel, 0, at + 128), kSilence);
        EXPECT_GT(peak(*channel, at + 128, channel->size()), 0.1f);
    }
}

TEST(ProductSound, PlaysANoteAtTheVeryStartLikeALaterOne)
{
    // The engine has settled before a render starts (its parameter ramps and output fade-in), so
    // the first note keeps its level and sustain.
    const auto first = renderProduct(heldNote(69, 0, 1.0), kSoundRate);
    const auto later = renderProduct(heldNote(69, 22050, 1.5), kSoundRate);
    const auto rms = [](const std::vector<float>& x, std::size_t from, std::size_t n)
    {
        double sum = 0.0;
        for (std::size_t i = from; i < from + n; ++i) sum += static_cast<double>(x[i]) * x[i];
        return std::sqrt(sum / static_cast<double>(n));
    };
    for (std::size_t window = 0; window < 44100; window += 4410)
    {
        SCOPED_TRACE(window);
        const double a = rms(first.left, window, 4410);
        const double b = rms(later.left, 22050 + window, 4410);
        EXPECT_GT(b, 0.05);
        EXPECT_NEAR(a / b, 1.0, 0.01);
    }
}

// The reference pitch 220 Hz sits on key 69; the pitch input of the oscillator is in octaves.
struct PitchCase
{
    int key;
    double hertz;
};

class ProductPitch : public testing::TestWithParam<PitchCase>
{
};

TEST_P(ProductPitch, SoundsTheKeysFrequencyWithinHalfACent)
{
    const auto audio = renderProduct(heldNote(GetParam().key, 4410, 2.5), kSoundRate);
    // A steady stretch after the attack and the start of the decay.
    const double f = measureFrequency(audio.left, kSoundRate, 44100, 44100 + 44100);
    ASSERT_GT(f, 0.0);
    EXPECT_NEAR(1200.0 * std::log2(f / GetParam().hertz), 0.0, 0.5) << f << " Hz";
}

INSTANTIATE_TEST_SUITE_P(Keys, ProductPitch,
                         testing::Values(PitchCase{69, 220.0}, PitchCase{57, 110.0},
                                         PitchCase{81, 440.0},
                                         PitchCase{60, 220.0 * std::pow(2.0, -9.0 / 12.0)},
                                         PitchCase{76, 220.0 * std::pow(2.0, 7.0 / 12.0)}),
                         [](const testing::TestParamInfo<PitchCase>& info)
                         { return "key" + std::to_string(info.param.key); });

// Where a note first changes the output: 64 samples of engine latency, 64 of the patcher (the
// envelope reaches the gate through the modulation matrix, one block late), and the envelope's
// shortest delay stage, 0.2 ms, which ends on the sample after its counter passes 1: 10 samples
// at 44.1 kHz and 11 at 48 kHz.
struct OnsetCase
{
    double rate;
    int64_t at;
    int64_t onset;
};

class ProductOnset : public testing::TestWithParam<OnsetCase>
{
};

TEST_P(ProductOnset, FirstChangesTheOutputAfterLatencyPatcherAndEnvelopeDelay)
{
    const OnsetCase c = GetParam();
    Performance withNote, without;
    withNote.length = without.length = c.at + 1024;
    withNote.events.push_back(noteOn(c.at, 69, 100));
    const auto a = renderProduct(withNote, c.rate, 64);
    const auto b = renderProduct(without, c.rate, 64);
    // The dither is the same in both renders, so everything before the onset is identical.
    int64_t first = -1;
    for (int64_t i = 0; i < withNote.length && first < 0; ++i)
        if (a.left[static_cast<std::size_t>(i)] != b.left[static_cast<std::size_t>(i)]) first = i;
    EXPECT_EQ(first - c.at, c.onset);
}

INSTANTIATE_TEST_SUITE_P(Events, ProductOnset,
                         testing::Values(OnsetCase{44100.0, 22050, 138},
                                         OnsetCase{44100.0, 22528, 138},
                                         OnsetCase{44100.0, 22591, 138},
                                         OnsetCase{48000.0, 24000, 139},
                                         OnsetCase{48000.0, 24063, 139}),
                         [](const testing::TestParamInfo<OnsetCase>& info)
                         {
                             return std::to_string(static_cast<int>(info.param.rate)) + "Hz_at" +
                                    std::to_string(info.param.at);
                         });

// Left and right of a held note at three pan positions: the voice is exactly centred, or wholly on
// one side; only the reverb's dither (independent on the two sides) is left elsewhere.
struct PanCase
{
    const char* pan;
    bool leftSounds;
    bool rightSounds;
};

class ProductPan : public testing::TestWithParam<PanCase>
{
};

TEST_P(ProductPan, PutsTheVoiceWhereThePanSays)
{
    const PanCase c = GetParam();
    const auto audio = renderProduct(heldNote(69, 4410, 1.0), kSoundRate, 64, {{"output_pan", c.pan}});
    const std::size_t n = audio.left.size();
    EXPECT_EQ(peak(audio.left, 0, n) > 0.1f, c.leftSounds);
    EXPECT_EQ(peak(audio.right, 0, n) > 0.1f, c.rightSounds);
    if (c.leftSounds && c.rightSounds)
    {
        float difference = 0.0f;
        for (std::size_t i = 0; i < n; ++i)
            difference = std::max(difference, std::abs(audio.left[i] - audio.right[i]));
        EXPECT_LT(difference, 1e-5f);
    }
    if (!c.leftSounds)
    {
        EXPECT_LT(peak(audio.left, 0, n), kSilence);
    }
    if (!c.rightSounds)
    {
        EXPECT_LT(peak(audio.right, 0, n), kSilence);
    }
}

INSTANTIATE_TEST_SUITE_P(Positions, ProductPan,
                         testing::Values(PanCase{"0", true, true}, PanCase{"-1", true, false},
                                         PanCase{"1", false, true}),
                         [](const testing::TestParamInfo<PanCase>& info) {
                             return std::string(info.index == 0   ? "centre"
                                                : info.index == 1 ? "left"
                                                                  : "right");
                         });

bool isClean(float x)
{
    return std::isfinite(x) && (x == 0.0f || std::abs(x) >= FLT_MIN);
}

// Renders with the default patch at 44.1 kHz in blocks of 64 after the parameters, reading the
// published signals' newest frames after every block (the taps keep what they hold until read, as
// the editor drains them).
class WatchedRender
{
public:
    WatchedRender(const std::vector<std::pair<std::string, std::string>>& params,
                  std::vector<std::string> aliases)
        : aliases_(std::move(aliases))
    {
        velko::render::RenderSettings settings;
        settings.sampleRate = kSoundRate;
        settings.blockSize = 64;
        settings.parameters = params;
        std::string error;
        opened_ = velko::render::openSession(session_, settings, error);
        EXPECT_TRUE(opened_) << error;
        KADSPEngine& engine = session_.getEngine();
        for (const std::string& alias : aliases_)
        {
            const ka::Symbol name(alias.c_str());
            signals_.emplace_back(64, 1, std::max(1, engine.getPublishedSignalVoices(name)));
            scratch_.push_back(signals_.back());
        }
    }

    // Renders; each output sample and each signal frame read goes to the check.
    void render(const Performance& p, const std::function<void(float)>& check)
    {
        if (!opened_) return;
        KADSPEngine& engine = session_.getEngine();
        session_.render(p,
                        [&](const float* l, const float* r, int n)
                        {
                            for (int i = 0; i < n; ++i)
                            {
                                check(l[i]);
                                check(r[i]);
                            }
                            for (std::size_t k = 0; k < aliases_.size(); ++k)
                            {
                                const ka::Symbol name(aliases_[k].c_str());
                                // A short last block leaves too few frames: nothing is read.
                                if (engine.readPublishedSignal(name, scratch_[k]) != 64) continue;
                                signals_[k] = scratch_[k];
                                for (int i = 0; i < signals_[k].getSize(); ++i)
                                    check(signals_[k](i));
                            }
                            return true;
                        });
    }

    // The frames of the alias's voices last read whole.
    const KASignal& signal(std::size_t k) const { return signals_[k]; }
    KADSPEngine& engine() { return session_.getEngine(); }

private:
    velko::render::RenderSession session_;
    std::vector<std::string> aliases_;
    std::vector<KASignal> signals_;
    std::vector<KASignal> scratch_;
    bool opened_ = false;
};

TEST(ProductSound, WritesNoNaNInfinityOrDenormal)
{
    // The demo, then a note released into a long silence where every state decays; the output and
    // the published signals of every voice are checked after every block.
    const Performance demo = velko::test::demoPerformance(kSoundRate, 1.0);
    Performance decay = heldNote(64, 0, 4.0);
    decay.events.push_back(noteOff(22050, 64));
    for (const Performance* p : std::vector<const Performance*>{&demo, &decay})
    {
        WatchedRender render({}, {"key_pitch_out*", "key_gate_out*", "env1_out", "env2_out",
                                  "osc_pitch_out", "osc_index_out", "osc_timbre_out",
                                  "gate_level_out", "delay_freq_out", "delay_feedback_out",
                                  "filter_cutoff_out", "filter_q_out", "output_pan_out",
                                  "seq_value_out", "seq_pulse_out", "out_to_scope"});
        int64_t bad = 0, total = 0;
        render.render(*p,
                      [&](float x)
                      {
                          bad += !isClean(x);
                          ++total;
                      });
        EXPECT_GT(total, 2 * p->length);
        EXPECT_EQ(bad, 0);
    }
}

TEST(ProductSound, ANoteEndsAmongMoreControllerMessagesThanTheEngineQueues)
{
    // A dense controller stream in large host blocks: every block hands the processor more
    // messages than the engine's event queue holds, and the note-off among them still ends the
    // note, exactly as without the stream (controller 20 moves nothing in the default patch).
    const int blockSize = 8192;
    Performance plain;
    plain.length = static_cast<int64_t>(2.0 * kSoundRate);
    plain.events.push_back(noteOn(100, 69, 100));
    plain.events.push_back(noteOff(4000, 69));
    for (int count : {1100, 3000})
    {
        SCOPED_TRACE(count);
        Performance dense;
        dense.length = plain.length;
        dense.events.push_back(noteOn(100, 69, 100));
        for (int i = 0; i < count; ++i)
            dense.events.push_back(controller(200 + i % 3000, 20, i & 127));
        dense.events.push_back(noteOff(4000, 69));
        std::stable_sort(dense.events.begin(), dense.events.end(),
                         [](const auto& a, const auto& b) { return a.sample < b.sample; });
        const auto expected = renderProduct(plain, kSoundRate, blockSize);
        const auto heard = renderProduct(dense, kSoundRate, blockSize);
        EXPECT_EQ(heard.left, expected.left);
        EXPECT_EQ(heard.right, expected.right);
    }
}

TEST(ProductSound, PlaysFourNotesOnFourVoicesAndNoMore)
{
    const int keys[4] = {57, 60, 64, 69};
    for (const char* voices : {"4", "1"})
    {
        SCOPED_TRACE(voices);
        Performance p;
        p.length = 22050;
        for (int key : keys) p.events.push_back(noteOn(4410, key, 100));
        WatchedRender render({{"key_voices", voices}},
                             {"key_gate_out*", "env1_out", "key_pitch_out*"});
        render.render(p, [](float) {});

        const int count = std::string(voices) == "4" ? 4 : 1;
        EXPECT_EQ(render.engine().getPublishedSignalVoicesEnabled(ka::Symbol("env1_out")), count);
        std::vector<float> heard;
        for (int v = 0; v < count; ++v)
        {
            SCOPED_TRACE(v);
            EXPECT_EQ(render.signal(0)(63, 0, v), 1.0f);
            EXPECT_GT(render.signal(1)(63, 0, v), 0.1f);
            heard.push_back(render.signal(2)(63, 0, v));
        }
        for (int v = count; v < render.signal(1).getDepth(); ++v)
            EXPECT_EQ(render.signal(1)(63, 0, v), 0.0f) << "voice " << v << " is off";
        // Pitches in octaves from 440 Hz: each key on its own voice, or the last one alone.
        std::vector<float> expected;
        for (int v = 4 - count; v < 4; ++v)
            expected.push_back(static_cast<float>(keys[v] - 69) / 12.0f);
        std::sort(heard.begin(), heard.end());
        ASSERT_EQ(heard.size(), expected.size());
        for (std::size_t i = 0; i < heard.size(); ++i) EXPECT_NEAR(heard[i], expected[i], 1e-6f);
    }
}

} // namespace
