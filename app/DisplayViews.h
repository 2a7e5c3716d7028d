// Display widgets of the other products of the family: a granular engine's grains over its
// sample waveforms, a resonant noise source's spectrum shape, level meters with compressor
// markers, analysed and synthesised formants, and one cycle of a named modulation shape. This
// panel places none of them; they are library widgets that another product's view may make.
#pragma once

#include "core/Signal.h"
#include "widgets/Widget.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <vector>

// What the five views share: bounds from the grid, a line unit of gridUnit / 96, and no mouse.
class KADisplayViewBase : public juce::Component, public KAWidget
{
public:
    explicit KADisplayViewBase(KAWidgetContainer* parent);
    void resizeWidget(const KARect& bounds, int gridUnit) override;
    void lookAndFeelChanged() override;
    void colourChanged() override { lookAndFeelChanged(); }
    void visibilityChanged() override {}
    float getLineUnit() const { return lineUnit_; }

protected:
    // The look-and-feel background behind an opaque view.
    void paintBackgroundIfOpaque(juce::Graphics& g);
    float lineUnit_ = 1.0f / 96.0f;
};

class KAGranulatorView : public KADisplayViewBase
{
public:
    // One sample of the owner's set: its frames, not owned.
    struct Sample
    {
        const float* data = nullptr;
        int length = 0;
    };
    explicit KAGranulatorView(KAWidgetContainer* parent);

    // The owner's samples (not owned; null for none). The waveforms are drawn again.
    void setSampleSet(const std::vector<Sample>* samples);
    void setGrainColour(juce::Colour colour) { grainColour_ = colour; }

    void resizeWidget(const KARect& bounds, int gridUnit) override;
    void paint(juce::Graphics& g) override;
    // "grains": per voice row, four values a grain (position, lane, amplitude, unused).
    void viewSignal(ka::Symbol viewProperty, const KASignal& signal, int frames,
                    int voices) override;

    const juce::Image& getGrainImage() const { return grainImage_; }

private:
    void drawWaveforms();
    float laneCentre(int lane, int laneCount) const;

    const std::vector<Sample>* samples_ = nullptr;
    juce::Image waveformImage_;
    juce::Image grainImage_;
    bool waveformDirty_ = false;
    juce::Colour grainColour_{0xFFFFFFFF};
};

// Draws from its float properties "peaks", "width", "falloff" and "offset".
class KASolvikNoiseView : public KADisplayViewBase
{
public:
    // More peaks than this are drawn as this many: each needs at least two points.
    static constexpr int kMaxPeaks = 64;
    using KADisplayViewBase::KADisplayViewBase;
    void paint(juce::Graphics& g) override;
};

class KAPellisAudioLevels : public KADisplayViewBase
{
public:
    static constexpr float kMinDb = -60.0f;
    static constexpr float kMaxDb = 6.0f;
    using KADisplayViewBase::KADisplayViewBase;

    void resized() override;
    void lookAndFeelChanged() override {}
    void paint(juce::Graphics& g) override;
    // "peak", "rms", "comp_peak", "comp_rms": the signal's largest value in dB.
    void viewSignal(ka::Symbol viewProperty, const KASignal& signal, int frames,
                    int voices) override;

    float getPeak() const { return peak_; }
    float getRms() const { return rms_; }
    float getCompPeak() const { return compPeak_; }
    float getCompRms() const { return compRms_; }
    const juce::Image& getImage() const { return image_; }

private:
    void drawMeter();
    float peak_ = kMinDb, rms_ = kMinDb, compPeak_ = kMinDb, compRms_ = kMinDb;
    juce::Image image_;
};

class KAPellisFormantsView : public KADisplayViewBase
{
public:
    // Above this count synthesis formants are drawn as lines, not bells.
    static constexpr int kMaxBells = 32;
    using KADisplayViewBase::KADisplayViewBase;
    void paint(juce::Graphics& g) override;
    // "analysis", "synthesis" (formant signals), "shift", "stretch", "q" (first value).
    void viewSignal(ka::Symbol viewProperty, const KASignal& signal, int frames,
                    int voices) override;

    // The formants a signal holds: its stated count, cut to the rows it has.
    static int formantCount(const KASignal& s);

private:
    KASignal analysis_;
    KASignal synthesis_;
};

// Draws the shape its text property "shape" names in its table; nothing fills the table here.
class KAPellisLFOView : public KADisplayViewBase
{
public:
    using Shape = std::function<float(float)>;
    using KADisplayViewBase::KADisplayViewBase;
    void addShape(ka::Symbol name, Shape shape) { shapes_[name] = std::move(shape); }
    void paint(juce::Graphics& g) override;

private:
    std::map<ka::Symbol, Shape> shapes_;
};
