// Display widgets of the other products of the family.
#include "app/DisplayViews.h"

#include "widgets/LookAndFeel.h"

#include <algorithm>
#include <cmath>

namespace
{

constexpr int kOutlineColourId = 0x10A0004;
constexpr int kSlightlyDarkColourId = 0x10A000D;
constexpr int kTextColourId = 0x10A0009;

// A NaN fails the lower test and returns lo, so clampf(NaN, 0, 1) is 0.
float clampf(float v, float lo, float hi)
{
    if (!(v >= lo)) return lo; // NaN too
    return v > hi ? hi : v;
}

// t from 0 to 1 maps u onto -1 to 1. The value peaks at 1 for t = 0.5 and falls to 2^-10 at the
// ends; at t = 0.25 it is 2^-2.5, about 0.18.
float bell(float t)
{
    const float u = 2.0f * t - 1.0f;
    return std::pow(2.0f, -10.0f * u * u);
}

// Clamping to ±1e6 before the cast keeps the conversion within int range; NaN and infinities give
// 0.
int toInt(float v)
{
    if (!std::isfinite(v)) return 0;
    return static_cast<int>(clampf(v, -1.0e6f, 1.0e6f));
}

} // namespace

// --- KADisplayViewBase ---

KADisplayViewBase::KADisplayViewBase(KAWidgetContainer* parent) : KAWidget(parent)
{
    // The widget is its own component and only displays, so clicks pass through it and its
    // children to whatever lies beneath.
    setComponent(this);
    setInterceptsMouseClicks(false, false);
}

void KADisplayViewBase::resizeWidget(const KARect& bounds, int gridUnit)
{
    KAWidget::resizeWidget(bounds, gridUnit);
    // Line widths scale with the grid unit: a unit of 48 gives lineUnit_ 0.5.
    lineUnit_ = static_cast<float>(gridUnit) / 96.0f;
}

void KADisplayViewBase::lookAndFeelChanged()
{
    setInterceptsMouseClicks(false, false);
}

void KADisplayViewBase::paintBackgroundIfOpaque(juce::Graphics& g)
{
    // A transparent view leaves its background to the parent.
    if (!isOpaque()) return;
    if (KALookAndFeel* laf = getKALookAndFeel()) laf->drawBackground(g, this);
}

// --- KAGranulatorView ---

KAGranulatorView::KAGranulatorView(KAWidgetContainer* parent) : KADisplayViewBase(parent) {}

void KAGranulatorView::setSampleSet(const std::vector<Sample>* samples)
{
    // Only the pointer is kept, so the caller's vector must stay alive while this view paints. The
    // waveforms are redrawn on the next paint.
    samples_ = samples;
    waveformDirty_ = true;
    repaint();
}

void KAGranulatorView::resizeWidget(const KARect& bounds, int gridUnit)
{
    KADisplayViewBase::resizeWidget(bounds, gridUnit);
    const int w = getWidth(), h = getHeight();
    // A zero-sized widget keeps its old images. Otherwise both images match the widget in pixels,
    // and the new waveform image is redrawn on the next paint.
    if (w <= 0 || h <= 0) return;
    waveformImage_ = juce::Image(juce::Image::ARGB, w, h, true);
    grainImage_ = juce::Image(juce::Image::ARGB, w, h, true);
    waveformDirty_ = true;
}

// Lanes count from the bottom: with height 400 and four lanes, lane 0 centres at 350 and lane 3 at
// 50.
float KAGranulatorView::laneCentre(int lane, int laneCount) const
{
    return static_cast<float>(getHeight()) *
           (static_cast<float>(laneCount) - 0.5f - static_cast<float>(lane)) /
           static_cast<float>(laneCount);
}

void KAGranulatorView::drawWaveforms()
{
    ka::clearToTransparent(waveformImage_);
    // paint calls this only with a non-null, non-empty set, so n is at least 1.
    const int n = static_cast<int>(samples_->size());
    const int w = getWidth();
    // Half a lane's height less a sixteenth of a grid unit: height 400, four lanes and unit 32
    // give 48 pixels for full scale.
    const float v = static_cast<float>(getHeight()) / static_cast<float>(n) * 0.5f -
                    static_cast<float>(getGridUnit()) / 16.0f;
    juce::Graphics g(waveformImage_);
    g.setColour(findColour(kOutlineColourId).withAlpha(0.5f));
    for (int i = 0; i < n; ++i)
    {
        const Sample& s = (*samples_)[static_cast<std::size_t>(i)];
        // An empty sample keeps its lane and draws nothing.
        if (s.data == nullptr || s.length <= 0) continue;
        const float centre = laneCentre(i, n);
        juce::Path path;
        for (int k = 0; k < w; ++k)
        {
            // Column k covers the samples from (k-0.5)*scale to (k+0.5)*scale, clamped to the
            // sample. With length 1000 and width 100, column 5 reads samples 50 to 55, and column
            // 0 reads samples 0 to 5.
            const double scale = static_cast<double>(s.length) / w;
            const int from = juce::jlimit(0, s.length - 1, static_cast<int>((k - 0.5) * scale));
            const int to = juce::jlimit(0, s.length - 1, static_cast<int>((k + 0.5) * scale));
            // Starting at 0 makes each column's segment cross the lane centre even when all its
            // samples have one sign.
            float lo = 0.0f, hi = 0.0f;
            for (int j = from; j <= to; ++j)
            {
                lo = std::min(lo, s.data[j]);
                hi = std::max(hi, s.data[j]);
            }
            lo = clampf(lo, -1.0f, 1.0f);
            hi = clampf(hi, -1.0f, 1.0f);
            // Screen y grows downward, so hi is subtracted to place it above the centre.
            path.startNewSubPath(static_cast<float>(k), centre - v * hi);
            path.lineTo(static_cast<float>(k), centre - v * lo);
        }
        g.strokePath(path, juce::PathStrokeType(3.0f * lineUnit_));
    }
    waveformDirty_ = false;
}

void KAGranulatorView::paint(juce::Graphics& g)
{
    paintBackgroundIfOpaque(g);
    if (samples_ == nullptr || samples_->empty()) return;
    // Waveforms are redrawn lazily, only after new samples or a resize set the dirty flag.
    if (waveformDirty_ && waveformImage_.isValid()) drawWaveforms();
    g.fillAll(findColour(kSlightlyDarkColourId));
    if (waveformImage_.isValid()) g.drawImageAt(waveformImage_, 0, 0);
    KALookAndFeel* laf = getKALookAndFeel();
    if (laf != nullptr && laf->getAnimate() && grainImage_.isValid())
    {
        g.setColour(grainColour_);
        // With the alpha-fill flag, the grain image serves as a mask filled with grainColour_; the
        // white of its pixels only supplies alpha.
        g.drawImageAt(grainImage_, 0, 0, true);
    }
}

void KAGranulatorView::viewSignal(ka::Symbol viewProperty, const KASignal& signal, int frames,
                                  int voices)
{
    if (viewProperty != ka::Symbol("grains") || samples_ == nullptr || samples_->empty()) return;
    KALookAndFeel* laf = getKALookAndFeel();
    // While animation is off, no grains are drawn and the image keeps its last contents.
    if (laf == nullptr || !laf->getAnimate() || !grainImage_.isValid()) return;
    ka::clearToTransparent(grainImage_);
    const int n = static_cast<int>(samples_->size());
    const float w = static_cast<float>(getWidth());
    const float half = static_cast<float>(getHeight()) / static_cast<float>(n) * 0.5f -
                       static_cast<float>(getGridUnit()) / 64.0f;
    // Only what the signal holds: a delivery may claim more frames or voices than it has.
    const int rows = std::min(voices, signal.getHeight());
    // Each row is a voice, and each grain takes four consecutive columns: position, lane,
    // amplitude, and a fourth that is not read. For example, ten frames give two grains, columns 0
    // to 7.
    const int grains = std::min(frames, signal.getWidth()) / 4;
    juce::Graphics g(grainImage_);
    for (int v = 0; v < rows; ++v)
        for (int k = 0; k < grains; ++k)
        {
            const float position = signal(4 * k, v);
            const float lane = signal(4 * k + 1, v);
            const float amplitude = signal(4 * k + 2, v);
            // Grains with amplitude at or below 0.05 are skipped, and a NaN amplitude fails the
            // test too.
            if (!(amplitude > 0.05f) || !std::isfinite(position) || !std::isfinite(lane)) continue;
            // A position from 0 to 1 maps across the width. toInt truncates the lane toward zero,
            // so 1.7 draws in lane 1.
            const float x = clampf(position * w, 0.0f, w);
            const float centre = laneCentre(toInt(lane), n);
            g.setColour(juce::Colours::white.withAlpha(clampf(amplitude, 0.0f, 1.0f)));
            g.drawLine(x, centre - half, x, centre + half, 4.0f * lineUnit_);
        }
    repaint();
}

// --- KASolvikNoiseView ---

void KASolvikNoiseView::paint(juce::Graphics& g)
{
    paintBackgroundIfOpaque(g);
    const float W = static_cast<float>(getWidth() - 1);
    const float H = static_cast<float>(getHeight() - 1);
    // W and H are the last pixel coordinates. y puts value 1 at the top, and x maps -1 to 1 onto 0
    // to W.
    const auto y = [H](float v) { return H - H * v; };
    const auto x = [W](float p) { return W / 2 + (W / 2) * p; };
    const juce::Colour outline = findColour(kOutlineColourId);
    const juce::PathStrokeType stroke(lineUnit_);

    juce::Path frame;
    frame.startNewSubPath(0, y(0));
    frame.lineTo(W, y(0));
    frame.startNewSubPath(W / 2, y(0));
    frame.lineTo(W / 2, y(1));
    const float falloff = getFloatProperty(ka::Symbol("falloff"));
    // k = 10^(2*falloff - 1): falloff 0 gives 0.1, 0.5 gives 1 and 1 gives 10. A non-finite
    // falloff counts as 0. With k = 1 the envelope is 0.5 at p = ±1.
    const float k = std::pow(10.0f, 2.0f * (std::isfinite(falloff) ? falloff : 0.0f) - 1.0f);
    juce::Path envelope;
    envelope.startNewSubPath(x(-1), y(0));
    for (int i = 0; i < 128; ++i)
    {
        const float p = -1.0f + 2.0f * static_cast<float>(i) / 127.0f;
        envelope.lineTo(x(p), y(std::pow(2.0f, -k * p * p)));
    }
    envelope.lineTo(x(1), y(0));
    envelope.closeSubPath();
    g.setColour(outline.withAlpha(0.5f));
    g.strokePath(frame, stroke);
    g.strokePath(envelope, stroke);

    const float peaksValue = getFloatProperty(ka::Symbol("peaks"));
    // The peak count is truncated and capped at kMaxPeaks; below one peak, only the frame and
    // envelope are drawn.
    const int c = std::min(kMaxPeaks, toInt(peaksValue));
    if (c < 1) return;
    const float offset = getFloatProperty(ka::Symbol("offset"));
    const float off = std::isfinite(offset) ? offset : 0.0f;
    // The width is shared among the peaks, giving each a half-width r: width 1 with four peaks
    // gives 0.25. A NaN width becomes 0.02.
    const float r =
        clampf(getFloatProperty(ka::Symbol("width")) / static_cast<float>(c), 0.02f, 2.0f);
    // Fewer points per peak as the count grows: four peaks get 32 each.
    const int points = 128 / c;
    for (int m = 1; m <= c; ++m)
    {
        // Peaks sit evenly inside -1 to 1; three peaks give q = -0.5, 0 and 0.5. The offset shifts
        // them, and the envelope at the shifted place sets each height.
        const float q = 2.0f * static_cast<float>(m) / static_cast<float>(c + 1) - 1.0f;
        const float e = std::pow(2.0f, -k * (q + off) * (q + off));
        juce::Path peak;
        bool started = false;
        float lastX = 0;
        for (int s = 0; s < points; ++s)
        {
            const float t = static_cast<float>(s) / static_cast<float>(points - 1);
            const float px = x(q + off + (-r + 2.0f * r * t));
            // u runs from -3 to 3, so each peak is 2^(-u²) scaled by e and nearly zero at its
            // edges.
            const float u = -3.0f + 6.0f * t;
            // Points outside the frame are dropped. The path opens and closes on the baseline at
            // the first and last points kept, and a peak wholly outside draws nothing.
            if (!(px > 0.0f && px < W)) continue;
            const float py = y(e * std::pow(2.0f, -u * u));
            if (!started)
            {
                peak.startNewSubPath(px, y(0));
                started = true;
            }
            peak.lineTo(px, py);
            lastX = px;
        }
        if (!started) continue;
        peak.lineTo(lastX, y(0));
        peak.closeSubPath();
        g.setColour(outline.withAlpha(0.125f));
        g.fillPath(peak);
        g.setColour(outline);
        g.strokePath(peak, stroke);
    }
}

// --- KAPellisAudioLevels ---

void KAPellisAudioLevels::resized()
{
    // A zero size leaves a null image, and viewSignal then stores levels without drawing.
    if (getWidth() > 0 && getHeight() > 0)
        image_ = juce::Image(juce::Image::ARGB, getWidth(), getHeight(), true);
    else
        image_ = juce::Image();
}

void KAPellisAudioLevels::viewSignal(ka::Symbol viewProperty, const KASignal& signal, int, int)
{
    // The largest cell of any layer wins. An empty signal leaves the minimum, and the result is
    // clamped to the meter's range.
    float largest = kMinDb;
    if (signal.getSize() > 0)
        for (int z = 0; z < signal.getDepth(); ++z)
            for (int y = 0; y < signal.getHeight(); ++y)
                for (int x = 0; x < signal.getWidth(); ++x)
                    largest = std::max(largest, signal(x, y, z));
    const float level = clampf(largest, kMinDb, kMaxDb);
    // The property name picks which level to store; any other name returns at once with no redraw.
    if (viewProperty == ka::Symbol("peak"))
        peak_ = level;
    else if (viewProperty == ka::Symbol("rms"))
        rms_ = level;
    else if (viewProperty == ka::Symbol("comp_peak"))
        compPeak_ = level;
    else if (viewProperty == ka::Symbol("comp_rms"))
        compRms_ = level;
    else
        return;
    if (!image_.isValid()) return;
    drawMeter();
    repaint();
}

void KAPellisAudioLevels::drawMeter()
{
    ka::clearToTransparent(image_);
    juce::Graphics g(image_);
    const juce::Colour c = findColour(kTextColourId);
    const int w = image_.getWidth(), h = image_.getHeight();
    // Meter bands fill the top and bottom quarters, and the middle holds the comp triangle. With h
    // = 40: q = 10, b = 30 and marker = 5.
    const int q = h / 4, b = h - q, marker = h / 8;
    // The scale runs from -60 dB at x = 0 to +6 dB at x = w; w = 660 gives 10 pixels per dB, with
    // 0 dB at 600.
    const auto x = [w](float db)
    { return static_cast<float>(w) / 66.0f * db + 60.0f * static_cast<float>(w) / 66.0f; };
    // The first pass draws faint ticks every 6 dB. The second redraws only the 0 dB tick at full
    // colour over it. The floor plus 0.5 centres each one-pixel line on a pixel.
    for (const bool zeroOnly : {false, true})
    {
        g.setColour(zeroOnly ? c : c.withAlpha(0.25f));
        for (int db = -60; db <= 6; db += 6)
        {
            if (zeroOnly && db != 0) continue;
            const float tx = std::floor(x(static_cast<float>(db))) + 0.5f;
            g.drawLine(tx, 0, tx, static_cast<float>(q), 1.0f);
            g.drawLine(tx, static_cast<float>(b), tx, static_cast<float>(h), 1.0f);
        }
    }
    // Each band has a dim full-width track, a fill from the left up to the RMS level, and a peak
    // marker starting at the peak's x.
    const auto band = [&](int top, float rms, float peak)
    {
        g.setColour(c.withAlpha(0.125f));
        g.fillRect(0, top, w, q);
        g.setColour(c.withAlpha(0.4f));
        g.fillRect(0, top, static_cast<int>(x(rms)), q);
        g.setColour(c);
        g.fillRect(static_cast<int>(x(peak)), top, marker, q);
    };
    band(0, rms_, peak_);
    const float comp = clampf(getFloatProperty(ka::Symbol("comp")), kMinDb, kMaxDb);
    const float L = static_cast<float>(q + 2);
    // The triangle's apex sits at y = q and its base lies L below; with q = 10, L = 12 and the
    // half-width m = 7, because 7.99 is truncated.
    const float m = static_cast<float>(static_cast<int>(L * 0.666f));
    juce::Path triangle;
    triangle.addTriangle(0, 0, m, L, -m, L);
    triangle.applyTransform(
        juce::AffineTransform::translation(std::floor(x(comp)) + 0.5f, static_cast<float>(q)));
    g.setColour(c);
    g.fillPath(triangle);
    band(b, compRms_, compPeak_);
}

void KAPellisAudioLevels::paint(juce::Graphics& g)
{
    paintBackgroundIfOpaque(g);
    if (image_.isValid()) g.drawImageAt(image_, 0, 0);
}

// --- KAPellisFormantsView ---

int KAPellisFormantsView::formantCount(const KASignal& s)
{
    // The cell at (0,0,0) states the count. Rows 0 and 1 are header rows, followed by a frequency
    // row and an amplitude row per formant. Height 10 allows four, so a stated 7 gives 4.
    if (s.getWidth() < 1 || s.getHeight() < 1 || s.getDepth() < 1 || s.getSize() == 0) return 0;
    const int stated = toInt(s(0, 0, 0));
    return juce::jlimit(0, std::max(0, (s.getHeight() - 2) / 2), stated);
}

void KAPellisFormantsView::viewSignal(ka::Symbol viewProperty, const KASignal& signal, int, int)
{
    // Analysis and synthesis signals are copied and kept for paint. Shift, stretch and q store
    // their first value as a property. Any other name returns without repainting.
    if (viewProperty == ka::Symbol("analysis"))
        analysis_ = signal;
    else if (viewProperty == ka::Symbol("synthesis"))
        synthesis_ = signal;
    else if (viewProperty == ka::Symbol("shift") || viewProperty == ka::Symbol("stretch") ||
             viewProperty == ka::Symbol("q"))
    {
        if (signal.getSize() == 0) return;
        setPropertyImmediate(viewProperty, signal.getData()[0]);
    }
    else
        return;
    repaint();
}

void KAPellisFormantsView::paint(juce::Graphics& g)
{
    paintBackgroundIfOpaque(g);
    const float W = static_cast<float>(getWidth() - 1);
    const float H = static_cast<float>(getHeight() - 1);
    // With H = 100, f5 = 20: the analysis band rises 40 from y = 40, and the synthesis band rises
    // 40 from y = 100.
    const float f5 = static_cast<float>(static_cast<int>(H / 5));
    const juce::Colour outline = findColour(kOutlineColourId);
    const juce::PathStrokeType stroke(lineUnit_);
    // Log frequency axis from 50 Hz to 8000 Hz, 50 times 160: 400 Hz lands at about 0.41 of the
    // width.
    const auto xOf = [W](float f)
    { return clampf((W - 1) * std::log(f / 50.0f) / std::log(160.0f), 0.0f, W - 1); };
    // Amplitude maps to dB over a 60 dB range: 1 gives 1, 0.1 gives 2/3, and 0.001 or below gives
    // 0.
    const auto levelOf = [](float a)
    { return clampf((20.0f * std::log10(a) + 60.0f) / 60.0f, 0, 1); };
    // Each band's baseline and its height (value 1 lies that far above).
    const float analysisBase = 2 * f5, synthesisBase = H;
    const float analysisHeight = 2 * f5, synthesisHeight = H - 3 * f5;

    juce::Path baselines;
    for (float y : {analysisBase, 3 * f5, synthesisBase})
    {
        baselines.startNewSubPath(0, y);
        baselines.lineTo(W, y);
    }
    g.setColour(outline.withAlpha(0.5f));
    g.strokePath(baselines, stroke);

    // The count and quality of the analysis serve both displays, cut to what each signal holds.
    const int count = formantCount(analysis_);
    // Quality comes from row 1 of the analysis, clamped from 1 to 100; it is 1 when that row is
    // missing.
    const float quality = analysis_.getHeight() > 1 && analysis_.getSize() > 0
                              ? clampf(analysis_(0, 1, 0), 1, 100)
                              : 1.0f;
    const auto forEachFormant = [count](const KASignal& s, const auto& f)
    {
        // At most four depth layers are read, with formant k at rows 2+2k and 3+2k of column 0.
        // Only formants above 0.001 in amplitude and from 50 to 8000 Hz are drawn.
        const int n = std::min(count, std::max(0, (s.getHeight() - 2) / 2));
        if (s.getWidth() < 1 || s.getSize() == 0) return;
        for (int v = 0; v < std::min(4, s.getDepth()); ++v)
            for (int k = 0; k < n; ++k)
            {
                const float freq = s(0, 2 + 2 * k, v);
                const float amp = s(0, 3 + 2 * k, v);
                if (amp > 0.001f && freq >= 50.0f && freq < 8000.0f) f(freq, amp);
            }
    };

    juce::Path lines;
    forEachFormant(analysis_,
                   [&](float f, float a)
                   {
                       lines.startNewSubPath(xOf(f), analysisBase);
                       lines.lineTo(xOf(f), analysisBase - analysisHeight * levelOf(a));
                   });
    g.setColour(outline);
    g.strokePath(lines, stroke);

    juce::Path bells, synthLines;
    // Up to kMaxBells formants draw as filled bells; more draw as plain lines.
    const bool asBells = count <= kMaxBells;
    // Bell half-width shrinks as quality grows: W 500 at quality 10 gives 5 pixels, and quality 1
    // gives 50.
    const float a = 0.05f * W / (quality * 0.5f);
    forEachFormant(synthesis_,
                   [&](float f, float amp)
                   {
                       const float x = xOf(f), level = levelOf(amp);
                       if (!asBells)
                       {
                           synthLines.startNewSubPath(x, synthesisBase);
                           synthLines.lineTo(x, synthesisBase - synthesisHeight * level);
                           return;
                       }
                       // Sixteen points trace the bell from x - a to x + a, closed along the
                       // baseline so it can be filled and then stroked.
                       bells.startNewSubPath(x - a, synthesisBase);
                       for (int i = 0; i < 16; ++i)
                       {
                           const float t = static_cast<float>(i) / 15.0f;
                           bells.lineTo(x - a + 2 * a * t,
                                        synthesisBase - synthesisHeight * level * bell(t));
                       }
                       bells.lineTo(x + a, synthesisBase);
                       bells.closeSubPath();
                   });
    g.setColour(outline.withAlpha(0.125f));
    g.fillPath(bells);
    g.setColour(outline.withAlpha(0.5f));
    g.strokePath(bells, stroke);
    g.setColour(outline);
    g.strokePath(synthLines, stroke);
}

// --- KAPellisLFOView ---

void KAPellisLFOView::paint(juce::Graphics& g)
{
    paintBackgroundIfOpaque(g);
    const ka::Symbol name(getTextProperty(ka::Symbol("shape")).getText());
    const auto it = shapes_.find(name);
    // The shape is looked up by its text property; an unknown name or an empty function draws a
    // flat zero.
    const Shape shape =
        it != shapes_.end() && it->second ? it->second : Shape([](float) { return 0.0f; });
    const std::string text = name.getText().getText() != nullptr ? name.getText().getText() : "";
    // "sine two" and "noise" are drawn around the middle, from -0.5 to 0.5, and the rest from 0 to
    // 1. "noise" also spans wider, from 0.125 to 0.875 of the width.
    const bool centred = text == "sine two" || text == "noise";
    const float lo = centred ? -0.5f : 0.0f, hi = centred ? 0.5f : 1.0f;
    const float start = text == "noise" ? 0.125f : 0.25f;
    const float end = text == "noise" ? 0.875f : 0.75f;

    const float W = static_cast<float>(getWidth() - 1);
    const float H = static_cast<float>(getHeight() - 1);
    // The margin is a truncated 24th of the height, doubled on the right.
    const float m = static_cast<float>(static_cast<int>(H / 24));
    const float left = m, right = W - 2 * m, bottom = H - m, top = m;
    const auto xOf = [&](float u) { return left + (right - left) * u; };
    const auto yOf = [&](float v)
    { return bottom + (top - bottom) * clampf((v - lo) / (hi - lo), -1.0f, 2.0f); };
    const juce::Colour outline = findColour(kOutlineColourId);

    juce::Path base;
    base.startNewSubPath(left, yOf(0));
    base.lineTo(right, yOf(0));
    g.setColour(outline.withAlpha(0.5f));
    g.strokePath(base, juce::PathStrokeType(lineUnit_));

    juce::Path curve;
    for (int i = 0; i < 64; ++i)
    {
        const float t = static_cast<float>(i) / 63.0f;
        float v = shape(t);
        // Non-finite shape values are drawn at 0.
        if (!std::isfinite(v)) v = 0.0f;
        const juce::Point<float> p(xOf(start + t * (end - start)), yOf(v));
        if (i == 0)
            curve.startNewSubPath(p);
        else
            curve.lineTo(p);
    }
    g.strokePath(curve, juce::PathStrokeType(4.0f * lineUnit_));
}
