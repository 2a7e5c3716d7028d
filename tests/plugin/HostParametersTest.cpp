// Host parameters and the model bridge: names, texts, defaults, positions, the parameters the
// host may not write, where values travel between host, engine and patch model (and where they
// must not echo back), and writes from other threads.
#include "PluginTestSupport.h"

#include "dsp/ProcInputToSignals.h"
#include "dsp/PublishedParam.h"
#include "plugin/HostParameter.h"
#include "support/DebugCapture.h"
#include "support/MessageThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

namespace
{
using velko::test::makeProcessor;

constexpr double kHostRate = 44100.0;

// Indices of the product's parameters used below.
constexpr int kKeyVoices = 0;
// Indices 127 to 129 are the three parameters the automatable test below expects the host may not
// automate; 127 and 128 hold a signal and a text rather than a float.
constexpr int kEnv1TrigSelect = 66;
constexpr int kOscPitch = 86;
constexpr int kFilterCutoff = 116;
constexpr int kFilterQ = 117;
constexpr int kFilterMix = 118;
constexpr int kOutputInputGain = 122;
constexpr int kPatcherMatrix = 127;
constexpr int kKeyScale = 128;
constexpr int kMasterTune = 129;

// The property names under which the patch model holds filter Q and filter mix. Tests use them to
// read or write the model directly, without going through an index.
const ka::Symbol kFilterQAlias("filter_q");
const ka::Symbol kFilterMixAlias("filter_mix");

// The host's side: parameter changes the processor reports to its listeners (the VST wrapper
// turns them into automation messages).
class HostListener : public juce::AudioProcessorListener
{
public:
    // One callback as the listener received it: the parameter index and the value passed. The
    // model-write test compares that value with a position inside the VST wrapper and with a plain
    // value elsewhere.
    struct Change
    {
        int index;
        float value;
    };
    // Records every callback in arrival order. Tests check both the count and emptiness, the
    // latter to prove that a write coming from the host is not reported back to it.
    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float value) override
    {
        changes.push_back({index, value});
    }
    // Whole-processor changes are ignored; only per-parameter reports matter to these tests.
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    std::vector<Change> changes;
};

// An editor's side: the patch-model changes it is told of.
class ModelWatcher : public KAPropertyListener
{
public:
    // The KAPropertyListener base is given the model, so the watcher hears of that model's changes
    // for as long as it exists.
    explicit ModelWatcher(KAPropertySet* model) : KAPropertyListener(model) {}
    // Appends each change in order. An editor that is told twice of one write would show up here
    // as an extra entry.
    void handlePropertyChange(ka::Symbol property, const KAProperty& value) override
    {
        changes.push_back({property, value});
    }
    struct Change
    {
        ka::Symbol property;
        KAProperty value;
    };
    std::vector<Change> changes;
};

// Reads the value the engine's published parameter holds, bypassing both the host position and the
// patch model, so a test can tell which side a write reached. The index must be valid: the pointer
// is not checked.
float engineValue(KAPluginProcessor& p, int index)
{
    return p.getParameterPtr(index)->getValue();
}

TEST(HostParametersTest, OneHostParameterPerParamElementNamedByItsAlias)
{
    auto p = makeProcessor();
    // Both the processor's count and the host parameter list must show all 130 parameters.
    EXPECT_EQ(p->getNumParameters(), 130);
    ASSERT_EQ(p->getParameters().size(), 130);
    const struct
    {
        int index;
        const char* name;
        const char* hostName; // what a VST 2.4 host is shown: at most 16 bytes
    } cases[] = {
        {0, "key_voices", "key_voices"},
        {23, "seq_value0", "seq_value0"},
        {54, "seq_pulse15", "seq_pulse15"},
        {kOutputInputGain, "output_input_gain", "output_input_gai"},
        {kPatcherMatrix, "patcher_matrix", "patcher_matrix"},
        {kKeyScale, "key_scale", "key_scale"},
        {kMasterTune, "master_tune", "master_tune"},
        {-1, "", ""},
        {130, "", ""},
    };
    // The cases -1 and 130 lie just outside the range and expect an empty name and an empty alias.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(p->getParameterName(c.index), c.name);
        EXPECT_EQ(p->getParameterAlias(c.index), ka::Symbol(c.name));
        // Only in-range indices have a host parameter object, so the out-of-range cases must skip
        // indexing getParameters().
        if (c.index >= 0 && c.index < 130)
        {
            // Even with a limit of 1024 the host name is cut to 16 bytes: output_input_gain, 17
            // characters, is shown as output_input_gai.
            EXPECT_EQ(p->getParameters()[c.index]->getName(1024), c.hostName);
            EXPECT_EQ(p->getParameterIndex(ka::Symbol(c.name)), c.index);
            EXPECT_EQ(p->getParameters()[c.index]->getLabel(), "");
        }
    }
    // A smaller limit cuts further still: a limit of 4 gives outp.
    EXPECT_EQ(p->getParameters()[kOutputInputGain]->getName(4), "outp");
    EXPECT_EQ(p->getParameterIndex(ka::Symbol("no_such_parameter")), -1);
}

TEST(HostParametersTest, TextsHaveTwoDecimals)
{
    auto p = makeProcessor();
    const struct
    {
        int index;
        float value;
        const char* text;
    } cases[] = {
        {kFilterQ, 0.5f, "0.50"},          {kFilterCutoff, 20000.0f, "20000.00"},
        {kFilterMix, -1.0f, "-1.00"},      {kOscPitch, 440.0f, "440.00"},
        {kMasterTune, 432.125f, "432.12"}, {kFilterQ, 0.0f, "0.00"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        // setParamFloat writes a plain value by alias. The processor's text and the host
        // parameter's text must then agree.
        p->setParamFloat(p->getParameterAlias(c.index), c.value);
        EXPECT_EQ(p->getParameterText(c.index), c.text);
        EXPECT_EQ(p->getParameters()[c.index]->getCurrentValueAsText(), c.text);
    }

    // Index 130 does not exist: the text falls back to 0.00 and the container logs its range
    // message, which the capture collects.
    velko::test::DebugCapture capture;
    EXPECT_EQ(p->getParameterText(130), "0.00");
    EXPECT_EQ(capture.take(), "KAProcContainer::getParamByIndex *** param index out of range!\n");
}

TEST(HostParametersTest, DefaultsAndAutomatableFlags)
{
    auto p = makeProcessor();
    // Defaults from the processor are plain values in each parameter's own units.
    EXPECT_EQ(p->getParameterDefaultValue(kOscPitch), 220.0f);
    EXPECT_EQ(p->getParameterDefaultValue(70), 0.4296875f); // env2_repeat
    EXPECT_EQ(p->getParameterDefaultValue(kMasterTune), 440.0f);
    EXPECT_EQ(p->getParameterDefaultValue(kFilterMix), -1.0f);
    // A negative index gives 0 rather than failing.
    EXPECT_EQ(p->getParameterDefaultValue(-3), 0.0f);
    // The host parameter's default is a position.
    EXPECT_EQ(p->getParameters()[kFilterMix]->getDefaultValue(), 0.0f);
    // master_tune's plain default of 440 sits at the middle of its range, position 0.5.
    EXPECT_NEAR(p->getParameters()[kMasterTune]->getDefaultValue(), 0.5f, 1e-6f);

    for (int i = 0; i < 130; ++i)
    {
        SCOPED_TRACE(i);
        // Exactly the matrix, the scale and master_tune are not automatable. Every index is
        // checked through the processor and through the host parameter flag.
        const bool automatable = i != kPatcherMatrix && i != kKeyScale && i != kMasterTune;
        EXPECT_EQ(p->isParameterAutomatable(i), automatable);
        EXPECT_EQ(p->getParameters()[i]->isAutomatable(), automatable);
    }
    // An out-of-range index reports not automatable.
    EXPECT_FALSE(p->isParameterAutomatable(130));
}

TEST(HostParametersTest, PositionsRoundTripThroughEveryFloatParameter)
{
    auto p = makeProcessor();
    for (int i = 0; i < 130; ++i)
    {
        const auto param = p->getParameterPtr(i);
        ASSERT_NE(param, nullptr);
        // The matrix and the scale hold no float, so they have no position to round-trip.
        if (param->getType() != ka::Symbol("float")) continue;
        // A parameter of whole steps (a voice count) lands on the nearest whole value.
        const bool whole = param->getWarp() != KAPublishedParam::kLog &&
                           param->getInterval() == 1.0f &&
                           std::floor(param->getRangeLow()) == param->getRangeLow();
        // For a whole-step range 1 ... 4, position 0.5 gives 2.5, which rounds to 3, so the
        // expected position is (3 - 1) / 3, about 0.667. Other parameters expect the position back
        // unchanged.
        for (const float x : {0.25f, 0.5f, 0.75f, 1.0f})
        {
            SCOPED_TRACE(p->getParameterName(i) + " at " + juce::String(x));
            p->getParameters()[i]->setValue(x);
            const float expected =
                whole ? param->normalizedForValue(std::round(param->valueForNormalized(x))) : x;
            // The host parameter, the processor's normalized getter and, below, the engine's plain
            // value must all agree after one host write.
            EXPECT_NEAR(p->getParameters()[i]->getValue(), expected, 1e-4f);
            EXPECT_NEAR(p->getParameterNormalized(i), expected, 1e-4f);
            if (whole)
            {
                EXPECT_EQ(param->getValue(), std::round(param->getValue()));
            }
            // getParameter answers with the engine's plain value, not the position.
            EXPECT_EQ(p->getParameter(i), param->getValue());
        }
    }
    // Positions beyond the ends are limited to the range.
    p->setParameterNormalized(kFilterQ, 7.0f);
    // filter_q spans 0 ... 1, so a position of 7 lands on the plain value 1 and a position of -3
    // on 0.
    EXPECT_EQ(p->getParameter(kFilterQ), 1.0f);
    p->setParameterNormalized(kFilterQ, -3.0f);
    EXPECT_EQ(p->getParameter(kFilterQ), 0.0f);
    p->setParameterNormalized(kFilterQ, std::nanf(""));
    // A NaN position must not leave a NaN behind. The non-finite test below asks more: that
    // nothing changes at all.
    EXPECT_TRUE(std::isfinite(p->getParameter(kFilterQ)));
}

TEST(HostParametersTest, TheHostCannotWriteTheMatrixOrTheScale)
{
    auto p = makeProcessor();
    // Snapshots of the model's matrix and the engine's matrix, taken before any writes, against
    // which every write path is compared.
    const KAProperty matrix = p->getProperty(ka::Symbol("patcher_matrix"));
    ASSERT_EQ(matrix.getType(), KAProperty::kSignal);
    const KAProperty engineMatrix = p->getParameterPtr(kPatcherMatrix)->getValueProperty();
    for (const float x : {0.0f, 0.5f, 1.0f})
    {
        SCOPED_TRACE(x);
        // Three ways in for the matrix and two for the scale, all at once. handlePendingRequests
        // then flushes any deferred model update, so a write that had been queued would still
        // show.
        p->setParameterNormalized(kPatcherMatrix, x);
        p->setParameter(kPatcherMatrix, x);
        p->getParameters()[kPatcherMatrix]->setValue(x);
        p->setParameterNormalized(kKeyScale, x);
        p->getParameters()[kKeyScale]->setValue(x);
        p->handlePendingRequests();
        EXPECT_EQ(p->getProperty(ka::Symbol("patcher_matrix")), matrix);
        EXPECT_EQ(p->getParameterPtr(kPatcherMatrix)->getValueProperty(), engineMatrix);
        // The scale keeps its default text and its engine value stays a text.
        EXPECT_EQ(p->getTextProperty(ka::Symbol("key_scale")), ka::Text("12-equal"));
        EXPECT_EQ(p->getParameterPtr(kKeyScale)->getValueProperty().getType(), KAProperty::kText);
    }
}

TEST(HostParametersTest, AlsoSetsReachEveryAddressedProc)
{
    auto p = makeProcessor();
    KAProcInputToSignals* input = p->getEngine().getInputProc();
    ASSERT_NE(input, nullptr);
    const ka::Symbol voices("voices");
    for (const float v : {3.0f, 1.0f, 2.0f})
    {
        SCOPED_TRACE(v);
        // key_voices runs 1 ... 4 in a straight line.
        p->setParameterNormalized(kKeyVoices, (v - 1.0f) / 3.0f);
        EXPECT_NEAR(input->getFloatParam(voices), v, 1e-5f);
    }

    // One parameter fans out to two procs at different paths, as well as to its own published
    // value; all three must show 2.
    p->setParamFloat(ka::Symbol("env1_trig_select"), 2.0f);
    KAProc* selector = p->getEngine().getProc(ka::Path("voices/voice/env1/trig_in_selector"));
    KAProc* envelope = p->getEngine().getProc(ka::Path("voices/voice/env1/env"));
    ASSERT_NE(selector, nullptr);
    ASSERT_NE(envelope, nullptr);
    EXPECT_EQ(selector->getFloatParam(ka::Symbol("in")), 2.0f);
    EXPECT_EQ(envelope->getFloatParam(ka::Symbol("trig_select")), 2.0f);
    EXPECT_EQ(engineValue(*p, kEnv1TrigSelect), 2.0f);
}

TEST(HostParametersTest, HostWritesReachEngineAndModelWithoutEcho)
{
    // With a message thread in scope, the model hears of a host write at once. Compare the
    // off-thread test below, where the model waits for handlePendingRequests.
    velko::test::ScopedMessageThread messageThread;
    auto p = makeProcessor();
    HostListener host;
    p->addListener(&host);
    ModelWatcher editor(p.get());

    // The host sets filter_mix (-1 ... 1) to the position 0.75.
    p->getParameters()[kFilterMix]->setValue(0.75f);
    EXPECT_FLOAT_EQ(engineValue(*p, kFilterMix), 0.5f);
    EXPECT_FLOAT_EQ(p->getFloatProperty(kFilterMixAlias), 0.5f);
    ASSERT_EQ(editor.changes.size(), 1u);
    EXPECT_EQ(editor.changes[0].property, kFilterMixAlias);
    EXPECT_TRUE(host.changes.empty()); // nothing goes back to the host

    // A plain write beyond the range: the engine limits it, the model keeps what was written.
    p->setParameter(kFilterMix, 3.0f);
    EXPECT_EQ(engineValue(*p, kFilterMix), 1.0f);
    EXPECT_EQ(p->getFloatProperty(kFilterMixAlias), 3.0f);
    EXPECT_TRUE(host.changes.empty());

    // The editor puts back the value the patch had before the host's writes: the engine follows.
    {
        // An editor writes under the model lock. The value -1 differs from the model's 3.0, so it
        // is a real change; the engine takes it and the host is told exactly once.
        const std::lock_guard<KAPluginProcessor::ModelLock> lock(p->getModelLock());
        p->setPropertyImmediate(kFilterMixAlias, -1.0f);
    }
    EXPECT_EQ(engineValue(*p, kFilterMix), -1.0f);
    ASSERT_EQ(host.changes.size(), 1u);
    EXPECT_EQ(host.changes[0].index, kFilterMix);
    // p outlives host here, so the listener must be removed before host is destroyed at the end of
    // the scope.
    p->removeListener(&host);
}

// A host that writes a value that is not a number, or an infinity, changes nothing by any of the
// three ways in: the engine keeps every value (a NaN used to put output level and cutoff at the
// top of their ranges), the patch model hears nothing, and the default patch still counts as
// untouched.
TEST(HostParametersTest, NonFiniteHostWritesChangeNothing)
{
    using Write = std::function<void(KAPluginProcessor&, int, float)>;
    // The three ways a host can write: a normalized position, the host parameter object, and a
    // plain value.
    const struct
    {
        const char* way;
        Write write;
    } ways[] = {
        {"position", [](KAPluginProcessor& p, int i, float v) { p.setParameterNormalized(i, v); }},
        {"host parameter",
         [](KAPluginProcessor& p, int i, float v) { p.getParameters()[i]->setValue(v); }},
        {"plain value", [](KAPluginProcessor& p, int i, float v) { p.setParameter(i, v); }},
    };
    const float inf = std::numeric_limits<float>::infinity();
    for (const auto& way : ways)
    {
        for (const float value : {std::numeric_limits<float>::quiet_NaN(), inf, -inf})
        {
            SCOPED_TRACE(testing::Message() << way.way << " " << value);
            // A fresh processor for each pair of way and value, so that no earlier write carries
            // over.
            auto p = makeProcessor();
            ModelWatcher editor(p.get());
            std::vector<float> before;
            for (int i = 0; i < p->getNumParameters(); ++i) before.push_back(engineValue(*p, i));
            // Writes the value to every index, including the matrix and the scale.
            for (int i = 0; i < p->getNumParameters(); ++i) way.write(*p, i, value);
            // Flushes deferred model updates, so a write queued for the model would reach the
            // watcher before it is checked.
            p->handlePendingRequests();
            for (int i = 0; i < p->getNumParameters(); ++i)
                EXPECT_EQ(engineValue(*p, i), before[static_cast<std::size_t>(i)]) << i;
            EXPECT_TRUE(editor.changes.empty());
            // The default patch must still count as untouched.
            EXPECT_FALSE(p->haveParametersBeenSet());
        }
    }
}

// The host hears of parameter changes made under the model lock only once the lock is free, in
// the order they were made: a host that calls back into a locked path from another thread, as
// it answers, must find the lock free.
TEST(HostParametersTest, TheHostHearsOfModelChangesAfterTheLockIsReleased)
{
    // Each notification tries the model lock from a second thread. The lock can be taken again by
    // the thread already holding it, as the nested guard below relies on, so a try from the
    // notifying thread itself would prove nothing.
    class LockProbe : public juce::AudioProcessorListener
    {
    public:
        explicit LockProbe(KAPluginProcessor& p) : p_(p) {}
        void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float) override
        {
            indices.push_back(index);
            bool free = false;
            std::thread other(
                [&]
                {
                    free = p_.getModelLock().try_lock();
                    // Released at once, so the probe leaves the lock as it found it.
                    if (free) p_.getModelLock().unlock();
                });
            other.join();
            // Counts notifications that were delivered while someone still held the lock.
            if (!free) ++heldWhileTold;
        }
        void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
        std::vector<int> indices;
        int heldWhileTold = 0;

    private:
        KAPluginProcessor& p_;
    };

    using Change = std::function<void(KAPluginProcessor&, const juce::MemoryBlock&)>;
    const struct
    {
        const char* what;
        Change change;
        // An empty list checks only that notifications came and found the lock free, not their
        // order.
        std::vector<int> firstIndices; // the first notifications, in order
    } cases[] = {
        {"an editor's edits",
         [](KAPluginProcessor& p, const juce::MemoryBlock&)
         {
             const std::lock_guard<KAPluginProcessor::ModelLock> lock(p.getModelLock());
             p.setPropertyImmediate(kFilterMixAlias, 0.5f);
             {
                 // A nested guard on the same thread. Notifications wait until the outermost guard
                 // is released and then arrive in the order of the writes: mix, Q, cutoff.
                 const std::lock_guard<KAPluginProcessor::ModelLock> inner(p.getModelLock());
                 p.setPropertyImmediate(kFilterQAlias, 0.25f);
             }
             p.setPropertyImmediate(ka::Symbol("filter_cutoff"), 300.0f);
         },
         {kFilterMix, kFilterQ, kFilterCutoff}},
        {"a host chunk",
         [](KAPluginProcessor& p, const juce::MemoryBlock& chunk)
         { p.setStateInformation(chunk.getData(), static_cast<int>(chunk.getSize())); },
         {}},
        {"pasted text",
         [](KAPluginProcessor& p, const juce::MemoryBlock&)
         { p.setPatchStateFromText("{\"filter_q\": 0.75, \"filter_mix\": -0.5}"); },
         {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto p = makeProcessor();
        // A chunk that differs from the default patch in two parameters.
        juce::MemoryBlock chunk;
        {
            auto other = makeProcessor();
            other->setParameterNormalized(kFilterQ, 0.9f);
            other->setParameterNormalized(kFilterMix, 0.1f);
            other->handlePendingRequests();
            other->getStateInformation(chunk);
        }
        LockProbe host(*p);
        p->addListener(&host);
        c.change(*p, chunk);
        p->removeListener(&host);
        EXPECT_FALSE(host.indices.empty());
        EXPECT_EQ(host.heldWhileTold, 0);
        // Only a prefix is compared, so further notifications may follow the expected ones.
        ASSERT_GE(host.indices.size(), c.firstIndices.size());
        EXPECT_EQ(std::vector<int>(host.indices.begin(),
                                   host.indices.begin() +
                                       static_cast<std::ptrdiff_t>(c.firstIndices.size())),
                  c.firstIndices);
    }
}

TEST(HostParametersTest, ModelWritesReachEngineAndHost)
{
    const struct
    {
        const char* what;
        juce::AudioProcessor::WrapperType wrapper;
        // Inside the VST wrapper, filter_mix 0.5 on -1 ... 1 is reported as position 0.75;
        // elsewhere the plain 0.5 is passed on.
        float toHost; // for filter_mix set to 0.5: the position inside the VST wrapper
    } cases[] = {
        {"inside the VST wrapper", juce::AudioProcessor::wrapperType_VST, 0.75f},
        {"elsewhere", juce::AudioProcessor::wrapperType_Undefined, 0.5f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        juce::AudioProcessor::setTypeOfNextNewPlugin(c.wrapper);
        auto p = makeProcessor();
        // Reset at once, so that processors created later, in this loop or in other tests, are not
        // made as VST instances.
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
        HostListener host;
        p->addListener(&host);
        ModelWatcher editor(p.get());
        {
            const std::lock_guard<KAPluginProcessor::ModelLock> lock(p->getModelLock());
            p->setPropertyImmediate(kFilterMixAlias, 0.5f);
        }
        EXPECT_FLOAT_EQ(engineValue(*p, kFilterMix), 0.5f);
        ASSERT_EQ(host.changes.size(), 1u);
        EXPECT_EQ(host.changes[0].index, kFilterMix);
        EXPECT_FLOAT_EQ(host.changes[0].value, c.toHost);
        // The editor sees its own write once; the engine's update does not write the model a
        // second time.
        EXPECT_EQ(editor.changes.size(), 1u); // the model is not written again

        // A text goes to the engine; the host hears nothing of it.
        {
            const std::lock_guard<KAPluginProcessor::ModelLock> lock(p->getModelLock());
            // key_scale is a text parameter. preset is a model property without a host parameter.
            p->setPropertyImmediate(ka::Symbol("key_scale"), ka::Text("19-equal"));
            p->setPropertyImmediate(ka::Symbol("preset"), ka::Text("Basses/Deep"));
        }
        EXPECT_EQ(p->getParameterPtr(kKeyScale)->getValueProperty(),
                  KAProperty(ka::Text("19-equal")));
        EXPECT_EQ(host.changes.size(), 1u);
        p->removeListener(&host);
    }
}

TEST(HostParametersTest, HostWritesOffTheMessageThreadReachTheModelLater)
{
    auto p = makeProcessor();
    HostListener host;
    p->addListener(&host);
    ModelWatcher editor(p.get());
    const float before = p->getFloatProperty(kFilterQAlias);

    // A host write from a thread other than the message thread: the engine takes it at once, while
    // the model receives it only when pending requests are handled.
    std::thread hostThread([&] { p->setParameterNormalized(kFilterQ, 0.3f); });
    hostThread.join();
    EXPECT_FLOAT_EQ(engineValue(*p, kFilterQ), 0.3f);      // at once
    EXPECT_EQ(p->getFloatProperty(kFilterQAlias), before); // not yet
    EXPECT_TRUE(editor.changes.empty());

    p->handlePendingRequests();
    EXPECT_FLOAT_EQ(p->getFloatProperty(kFilterQAlias), 0.3f);
    ASSERT_EQ(editor.changes.size(), 1u);
    // The model's catch-up is not reported back to the host.
    EXPECT_TRUE(host.changes.empty());
    // The queue is drained by the first call; a second call must deliver nothing new.
    p->handlePendingRequests(); // nothing left
    EXPECT_EQ(editor.changes.size(), 1u);
    p->removeListener(&host);
}

TEST(HostParametersTest, TheMessageThreadPicksUpHostWritesByItself)
{
    velko::test::ScopedMessageThread messageThread;
    auto p = makeProcessor();
    std::thread hostThread(
        [&]
        {
            // Eleven writes, 0, 0.1, ..., 1.0; 0.1f * 10 rounds to exactly 1.0f.
            for (int i = 0; i <= 10; ++i) p->setParameterNormalized(kFilterQ, 0.1f * i);
        });
    hostThread.join();
    // With a running message thread nobody calls handlePendingRequests, yet the model must catch
    // up with the engine within the given limit.
    EXPECT_TRUE(messageThread.runUntil(
        [&] { return p->getFloatProperty(kFilterQAlias) == engineValue(*p, kFilterQ); }, 5000));
    // The model ends at the last write, not at an earlier one.
    EXPECT_FLOAT_EQ(p->getFloatProperty(kFilterQAlias), 1.0f);
}

TEST(HostParametersTest, TheEnvironmentsProtocolSelectsTheInputProtocol)
{
    auto p = makeProcessor();
    KAProcInputToSignals* input = p->getEngine().getInputProc();
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(p->getInputProtocol(), 0); // from the default environment
    const struct
    {
        float value;
        int protocol;
    } cases[] = {{1.7f, 1}, {2.0f, 2}, {0.2f, 0}, {1.0f, 1}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.value);
        {
            const std::lock_guard<KAPluginProcessor::ModelLock> lock(p->getModelLock());
            // The protocol lives in the environment model, not the patch model, and is written
            // under the same model lock.
            p->getEnvironmentModel().setPropertyImmediate(ka::Symbol("protocol"), c.value);
        }
        EXPECT_EQ(p->getInputProtocol(), c.protocol);
        EXPECT_EQ(input->getFloatParam(ka::Symbol("protocol")), float(c.protocol));
    }
}

TEST(HostParametersTest, OutOfRangeIndicesGiveTheFallbacks)
{
    auto p = makeProcessor();
    velko::test::DebugCapture capture;
    // The normalized getter logs a warning for each missing index and answers 0.
    EXPECT_EQ(p->getParameterNormalized(-1), 0.0f);
    EXPECT_EQ(capture.take(), "WARNING: param -1 does not exist!\n");
    EXPECT_EQ(p->getParameterNormalized(130), 0.0f);
    EXPECT_EQ(capture.take(), "WARNING: param 130 does not exist!\n");
    EXPECT_EQ(p->getParameter(130), 0.0f);
    EXPECT_EQ(p->getParameter(-1), 0.0f);
    EXPECT_EQ(p->getParameterPtr(130), nullptr);
    EXPECT_EQ(p->getParameterAlias(-1), ka::Symbol());
    // Writes to missing indices or to an unknown alias are ignored and do not count as setting a
    // parameter.
    p->setParameter(130, 1.0f);
    p->setParameterNormalized(-1, 1.0f);
    p->setParamFloat(ka::Symbol("no_such_parameter"), 1.0f);
    EXPECT_FALSE(p->haveParametersBeenSet());
}

// A reset puts float parameters back to their defaults (filter_q to 0), keeps the chosen scale,
// and fills the matrix with zeros while keeping its shape.
TEST(HostParametersTest, ResetToDefaultsKeepsTheScaleAndZeroesTheMatrix)
{
    auto p = makeProcessor();
    const ka::Symbol matrixAlias("patcher_matrix");
    {
        const std::lock_guard<KAPluginProcessor::ModelLock> lock(p->getModelLock());
        p->setPropertyImmediate(kFilterQAlias, 0.9f);
        p->setPropertyImmediate(ka::Symbol("key_scale"), ka::Text("19-equal"));
    }
    // The width is checked before the reset, so the check after it shows the shape was kept.
    ASSERT_EQ(p->getSignalProperty(matrixAlias).getWidth(), 14);
    p->resetParametersToDefaults();
    EXPECT_EQ(p->getFloatProperty(kFilterQAlias), 0.0f);
    EXPECT_EQ(engineValue(*p, kFilterQ), 0.0f);
    EXPECT_EQ(p->getTextProperty(ka::Symbol("key_scale")), ka::Text("19-equal"));
    const KASignal& matrix = p->getSignalProperty(matrixAlias);
    EXPECT_EQ(matrix.getWidth(), 14);
    EXPECT_EQ(matrix.getHeight(), 31);
    for (int i = 0; i < matrix.getSize(); ++i) EXPECT_EQ(matrix.getData()[i], 0.0f) << i;
    // The engine's matrix equals the model's zeroed matrix after the reset.
    EXPECT_EQ(p->getParameterPtr(kPatcherMatrix)->getValueProperty(), KAProperty(matrix));
}

TEST(HostParametersTest, TheModelsAfterStartUp)
{
    auto p = makeProcessor();
    // One property per parameter, the preset's name, and the two the processor adds.
    EXPECT_EQ(p->getProperties().size(), 133u);
    EXPECT_EQ(p->getFloatProperty(ka::Symbol("key_voices")), 4.0f);
    EXPECT_EQ(engineValue(*p, kKeyVoices), 4.0f);
    EXPECT_EQ(p->getTextProperty(ka::Symbol("preset")), ka::Text("Velko default"));
    EXPECT_EQ(p->getFloatProperty(ka::Symbol("receiving_t3d")), 0.0f);
    EXPECT_EQ(p->getFloatProperty(ka::Symbol("data_rate")), 1000.0f);
    EXPECT_FALSE(p->haveParametersBeenSet());
    // No new properties any more.
    {
        const std::lock_guard<KAPluginProcessor::ModelLock> lock(p->getModelLock());
        // A write to an unknown name under the lock must not add a property.
        p->setPropertyImmediate(ka::Symbol("not_a_patch_property"), 1.0f);
    }
    EXPECT_EQ(p->getProperties().size(), 133u);

    // The editor size goes into the environment model's editor_bounds, with width and height in
    // elements 2 and 3.
    p->setEditorSize(800, 600);
    const KASignal& bounds =
        p->getEnvironmentModel().getSignalProperty(ka::Symbol("editor_bounds"));
    ASSERT_EQ(bounds.getWidth(), 4);
    EXPECT_EQ(bounds.getData()[2], 800.0f);
    EXPECT_EQ(bounds.getData()[3], 600.0f);
}

TEST(HostParametersTest, AParameterSetBeforeTheFirstPreparationIsKept)
{
    auto p = makeProcessor();
    // A write made before prepareToPlay survives the preparation rather than being reset to a
    // default; this is checked both for a position and for a plain write by alias.
    p->setParameterNormalized(kFilterQ, 0.8f);
    p->prepareToPlay(kHostRate, 256);
    EXPECT_FLOAT_EQ(engineValue(*p, kFilterQ), 0.8f);

    auto q = makeProcessor();
    q->setParamFloat(ka::Symbol("key_voices"), 2.0f);
    q->prepareToPlay(kHostRate, 256);
    EXPECT_EQ(engineValue(*q, kKeyVoices), 2.0f);
}

TEST(HostParametersTest, ParameterWritesFromAnotherThreadWhileRendering)
{
    auto p = makeProcessor();
    p->prepareToPlay(kHostRate, 128);
    std::atomic<bool> done{false};
    std::thread host(
        [&]
        {
            // Cycles every parameter through positions in sevenths, (round + i) % 7 / 6, that is
            // 0, 1/6, ..., 1, until the render loop ends.
            for (int round = 0; !done.load(); ++round)
                for (int i = 0; i < 130; ++i)
                    p->setParameterNormalized(i, static_cast<float>((round + i) % 7) / 6.0f);
        });
    std::thread editor(
        [&]
        {
            for (int round = 0; !done.load(); ++round)
            {
                // The editor thread takes the model lock and alternates a known scale name with
                // one it calls missing-scale, then flushes pending requests while still under the
                // lock.
                const std::lock_guard<KAPluginProcessor::ModelLock> lock(p->getModelLock());
                p->setPropertyImmediate(ka::Symbol("key_scale"),
                                        ka::Text(round % 2 ? "12-equal" : "missing-scale"));
                p->handlePendingRequests();
            }
        });
    bool finite = true;
    // 300 blocks of 128 samples, with a note-on at every 50th block; both channels must stay
    // finite throughout.
    for (int block = 0; block < 300; ++block)
    {
        const auto out = velko::test::processOneBlock(
            *p, 128,
            block % 50 == 0 ? std::vector<velko::test::BlockMIDI>{{{0x90, 60, 100}, 3}}
                            : std::vector<velko::test::BlockMIDI>{});
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 128; ++i) finite = finite && std::isfinite(out.getSample(c, i));
    }
    // Setting done ends both writer loops, and the joins finish them before p is destroyed.
    done = true;
    host.join();
    editor.join();
    EXPECT_TRUE(finite);
}

} // namespace
