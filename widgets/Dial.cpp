// The dial's range and warp, value conversions, gestures, mouse and wheel handling and layout.
// Its drawing lives in DialPainting.cpp.
#include "widgets/Dial.h"
#include "widgets/PrimaryButton.h"

#include "widgets/LookAndFeel.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
// Each symbol accessor here builds its ka::Symbol once, on its first call, and returns the same
// object afterwards; kTwoPi below is the one turn that setRotaryAngles and raiseAngleTo add in
// whole multiples.
constexpr float kPi = 3.14159265358979f;
constexpr float kTwoPi = 2.0f * kPi;

// Movement is counted in whole steps; a delta this large is already far past either end.
constexpr double kMaxSteps = 1.0e6;

const ka::Symbol& highlightSymbol()
{
    static const ka::Symbol s("highlight");
    return s;
}
const ka::Symbol& highlightColorSymbol()
{
    static const ka::Symbol s("highlight_color");
    return s;
}
const ka::Symbol& changePropertySymbol()
{
    static const ka::Symbol s("change_property");
    return s;
}
const ka::Symbol& beginGestureSymbol()
{
    static const ka::Symbol s("begin_gesture");
    return s;
}
const ka::Symbol& endGestureSymbol()
{
    static const ka::Symbol s("end_gesture");
    return s;
}

// NaN counts as the low end, so that no NaN leaves a clamp.
float clamp01(float p)
{
    // The negated test catches NaN as well as negatives, so clamp01(NaN) and clamp01(-0.2) both
    // give 0, while clamp01(1.5) gives 1.
    if (!(p >= 0.0f)) return 0.0f;
    return p > 1.0f ? 1.0f : p;
}

// NaN gives 0, and values at or past either int limit saturate instead of reaching an out-of-range
// cast; anything else truncates toward zero, so 3e9 gives INT_MAX and -2.7 gives -2.
int saturatedInt(double v)
{
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<int>::max();
    if (v <= -2147483648.0) return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

// The angle brought to no less than the start, within one turn above it.
float raiseAngleTo(float angle, float start)
{
    // Only raises, never lowers: an angle already at or above start comes back unchanged. Example:
    // angle -1, start 2 gives ceil(3 / 6.283) = 1 turn, so the angle becomes 5.283.
    if (angle < start) angle += kTwoPi * std::ceil((start - angle) / kTwoPi);
    return angle;
}
} // namespace

const ka::Symbol& KADial::valueSymbol()
{
    static const ka::Symbol s("value");
    return s;
}
const ka::Symbol& KADial::minValueSymbol()
{
    static const ka::Symbol s("min_value");
    return s;
}
const ka::Symbol& KADial::maxValueSymbol()
{
    static const ka::Symbol s("max_value");
    return s;
}

// Keeps an absolute deadline besides starting the timer, so that timerCallback can tell a call
// that came before it; a restart while running moves the deadline later.
void KADial::GestureTimer::restart(int ms)
{
    deadline_ = juce::Time::getMillisecondCounterHiRes() + ms;
    startTimer(ms);
}

void KADial::GestureTimer::timerCallback()
{
    // A call before the deadline re-arms the timer for the rest, rounded up and at least 1 ms (0.3
    // ms left gives 1 ms), so the gesture never ends early.
    const double remaining = deadline_ - juce::Time::getMillisecondCounterHiRes();
    if (remaining > 0.0)
    {
        startTimer(std::max(1, static_cast<int>(std::ceil(remaining))));
        return;
    }
    stopTimer();
    // The timer is stopped before the gesture ends, so it does not fire again for the same
    // deadline.
    dial_.endGesture();
}

KADial::KADial(KAWidgetContainer* parent) : KAWidget(parent), gestureTimer_(*this)
{
    // Traced through setRotaryAngles: the start -0.75π becomes 1.25π and the end 0.5π is raised by
    // one turn to 2.5π, a sweep of 1.25π.
    setRotaryAngles(-0.75f * kPi, 0.5f * kPi);
    setComponent(this);
    setOpaque(false);
    // Not buffered to an image: the dial keeps its own cached images (see DialPainting.cpp), and a
    // fourth picture of the whole dial only cost another image's clearing and copying per paint.
    setFillColor(juce::Colours::grey);
    // Left at its default when no KA look-and-feel is found.
    if (KALookAndFeel* laf = getKALookAndFeel()) lastShowNumbers_ = laf->getShowNumbers();
}

KADial::~KADial()
{
    // A gesture begun and still waiting on its timer sends its end_gesture here, and the timer is
    // stopped before the dial goes.
    endPendingGesture();
}

// Range and warp

void KADial::setRange(float lo, float hi, float interval, float zeroThreshold, int warp)
{
    // Non-finite bounds fall back to 0 and 1, an interval that is not positive or not finite to
    // kFallbackInterval, and a NaN threshold to a fixed negative value; lo above hi marks the
    // range reversed.
    lo_ = std::isfinite(lo) ? lo : 0.0f;
    hi_ = std::isfinite(hi) ? hi : 1.0f;
    interval_ = (interval > 0.0f && std::isfinite(interval)) ? interval : kFallbackInterval;
    zeroThreshold_ = (zeroThreshold == zeroThreshold) ? zeroThreshold : -131072.0f;
    warp_ = warp;
    reversed_ = lo_ > hi_;

    // Entry precision: the decimals the interval has, read off its digits in steps of 1e-7.
    entryPrecision_ = 7;
    // Trace for an interval of 0.01: n is 100000, and five divisions by ten leave 1, so
    // entryPrecision_ ends at 2. An interval of 1 ends at 0, one of 100 at -2, and one with a
    // nonzero last digit, such as 0.1234567, stays at 7.
    const float scaled = interval_ * 10000000.0f;
    long long n = scaled >= 9.0e18f ? 0 : std::llabs((long long)scaled);
    if (n != 0 && n % 10 == 0)
    {
        n /= 10;
        for (;;)
        {
            --entryPrecision_;
            if (n % 10 != 0) break;
            n /= 10;
        }
    }

    // Re-constrains only the stored values this style uses (min and max for two-value styles,
    // "value" otherwise) to the new range and interval. Non-float properties are left as they are,
    // and nothing is sent.
    const bool twoValue = isTwoValue();
    for (const ka::Symbol& key : {minValueSymbol(), maxValueSymbol(), valueSymbol()})
    {
        const bool isMinMax = key != valueSymbol();
        if (isMinMax != twoValue) continue;
        const KAProperty& p = getProperty(key);
        if (p.getType() != KAProperty::kFloat) continue;
        setPropertyImmediate(key, constrainValue(p.getFloatValue()));
    }

    // Example: lo -24, hi 6 gives span 25, so 2 digits, signed. For an interval of 0.01,
    // log10(100) minus 0.0001 rounds up to 2 decimals; the subtraction keeps an exact power of ten
    // from rounding one higher. An interval of 10 gives -1, clamped to 0.
    const double span = std::max(std::fabs(static_cast<double>(hi_)) + 1.0,
                                 std::fabs(static_cast<double>(lo_)) + 1.0);
    displayDigits_ = std::clamp(saturatedInt(std::ceil(std::log10(span))), 0, 15);
    displaySigned_ = hi_ < 0.0f || lo_ < 0.0f;
    displayPrecision_ =
        std::clamp(saturatedInt(std::ceil(std::log10(1.0 / interval_) - 0.0001)), 0, 7);
    markAllDirty();
    repaint();
}

// The number width estimated from the mode is recomputed only in resizeWidget.
void KADial::setNumberMode(int mode)
{
    numberMode_ = mode;
    markAllDirty();
    repaint();
}

// Relies on the two-value styles forming one unbroken run in the style enum, from
// kTwoValueHorizontal to kTwoValueVertical2.
bool KADial::isTwoValue() const
{
    return style_ >= kTwoValueHorizontal && style_ <= kTwoValueVertical2;
}

bool KADial::isVerticalStyle() const
{
    return style_ == kVertical || style_ == kVertical2 || style_ == kTwoValueVertical ||
           style_ == kTwoValueVertical2;
}

bool KADial::isHorizontalStyle() const
{
    return style_ == kHorizontal || style_ == kHorizontal2 || style_ == kHorizontal3 ||
           style_ == kTwoValueHorizontal || style_ == kTwoValueHorizontal2;
}

void KADial::setDialStyle(int style)
{
    // Setting the same style again skips the image invalidation and repaint.
    if (style == style_) return;
    style_ = style;
    markAllDirty();
    repaint();
}

// The darker fill lays 5% black over the colour; the track takes the look-and-feel's slightly dark
// colour, or a fixed light grey with the same 5% black when there is none. Every cached image is
// marked for redrawing.
void KADial::setFillColor(juce::Colour c)
{
    fill_ = c;
    fillDark_ = c.overlaidWith(juce::Colours::black.withAlpha(0.05f));
    indicator_ = ka::saturationLimitedColour(c);
    if (KALookAndFeel* laf = getKALookAndFeel())
        track_ = laf->findColour(KALookAndFeel::slightlyDarkColourId);
    else
        track_ = juce::Colour::fromHSV(0.5f, 0.0f, 0.7f, 1.0f)
                     .overlaidWith(juce::Colours::black.withAlpha(0.05f));
    markAllDirty();
    repaint();
}

// A non-finite value is ignored and a non-finite width becomes 0. Detents are kept in the order
// added, and getNextValue steps by index in that order.
void KADial::addDetent(float value, float width)
{
    if (!std::isfinite(value)) return;
    detents_.push_back({value, std::isfinite(width) ? width : 0.0f});
    markAllDirty();
}

void KADial::setRotaryAngles(float start, float end)
{
    if (!std::isfinite(start) || !std::isfinite(end)) return;
    // Whole turns at once, so that no angle keeps a loop going.
    if (start < 0.0f)
    {
        // fmod of a negative angle lies between -2π and 0, so adding one turn brings it into 0 ..
        // 2π; a result of -0 would give exactly 2π, which the next line turns into 0. Example: -2π
        // gives 0.
        start = std::fmod(start, kTwoPi) + kTwoPi;
        if (start >= kTwoPi) start -= kTwoPi;
    }
    if (start > end) end += kTwoPi * std::ceil((start - end) / kTwoPi);
    startAngle_ = start;
    endAngle_ = end;
    markAllDirty();
    repaint();
}

void KADial::setDefault(float value)
{
    // Only a finite default is taken; hasDefault_ enables the ctrl-press and double-click resets.
    if (!std::isfinite(value)) return;
    defaultValue_ = value;
    hasDefault_ = true;
}

void KADial::setTickCount(int count)
{
    // A negative count is stored as 0.
    tickCount_ = std::max(0, count);
    markAllDirty();
}

void KADial::setTickAngleOffset(float offset)
{
    tickAngleOffset_ = std::isfinite(offset) ? offset : 0.0f;
    markAllDirty();
}

void KADial::setBipolar(bool bipolar)
{
    bipolar_ = bipolar;
    markAllDirty();
}

void KADial::setHideNumberAtZero(bool hide)
{
    hideNumberAtZero_ = hide;
    repaint();
}

void KADial::setCentreNumber(bool centre)
{
    centreNumber_ = centre;
    repaint();
}

void KADial::setShowNumbers(bool show)
{
    showNumbers_ = show;
    markAllDirty();
}

void KADial::setTextSizeFactor(float factor)
{
    // A NaN, infinite or negative factor becomes 1, and any factor is capped at 100.
    textSizeFactor_ = (factor >= 0.0f && std::isfinite(factor)) ? std::min(factor, 100.0f) : 1.0f;
}

void KADial::setGridOffset(const Vec2& offset)
{
    // Non-finite parts become 0; resizeWidget multiplies the offset by the grid unit to get
    // pixels.
    gridOffset_ =
        Vec2(std::isfinite(offset.x) ? offset.x : 0.0f, std::isfinite(offset.y) ? offset.y : 0.0f);
}

void KADial::setAlternateSide(bool alternate)
{
    alternateSide_ = alternate;
    markAllDirty();
}

// Edits

ka::Symbol KADial::attributeForPart(int part) const
{
    // The thumbs map to min and max only on two-value styles; every other part, the track
    // included, maps to "value".
    if (isTwoValue())
    {
        if (part == kPartMinThumb) return minValueSymbol();
        if (part == kPartMaxThumb) return maxValueSymbol();
    }
    return valueSymbol();
}

void KADial::sendValue(ka::Symbol attribute, float value)
{
    // Stored before it is sent, so the next drag or wheel step compares against the new value.
    setPropertyImmediate(attribute, value);
    if (attribute == valueSymbol())
        sendAction(changePropertySymbol(), getTargetProperty(), KAProperty(value));
    else
    {
        // A two-value dial reports each end under the target with the attribute's name
        // appended ("range" -> "range_min_value"), so that both ends reach the model.
        const juce::String target = juce::String(getTargetProperty().getText().getText()) + "_" +
                                    juce::String(attribute.getText().getText());
        sendAction(changePropertySymbol(), ka::Symbol(target.toRawUTF8()), KAProperty(value));
    }
}

void KADial::setSelectedValue(float value)
{
    // Non-finite input is ignored; anything else is constrained to the range and interval first,
    // so two inputs rounding to the same step send once.
    if (!std::isfinite(value)) return;
    const float v = constrainValue(value);
    if (getFloatProperty(valueSymbol()) == v) return; // a missing value counts as 0
    sendValue(valueSymbol(), v);
}

void KADial::setPartValue(int part, float value)
{
    const ka::Symbol attribute = attributeForPart(part);
    if (attribute == valueSymbol())
    {
        setSelectedValue(value);
        return;
    }
    // Example: with max_value 0.6, dragging min_value to 0.8 sends 0.6. The other end limits only
    // when it is stored as a float.
    if (!std::isfinite(value)) return;
    float v = constrainValue(value);
    // The moving end stops at the other end, so that min never passes max.
    const bool isMin = attribute == minValueSymbol();
    const KAProperty& other = getProperty(isMin ? maxValueSymbol() : minValueSymbol());
    if (other.getType() == KAProperty::kFloat)
    {
        const float o = other.getFloatValue();
        if (isMin && v > o) v = o;
        if (!isMin && v < o) v = o;
    }
    if (getFloatProperty(attribute) == v) return;
    sendValue(attribute, v);
}

void KADial::beginGesture()
{
    // A begin while a gesture is still open (a double-click or press right after a release, or a
    // press during wheel turning) first closes the old one with its timer stopped, so begin and
    // end gestures stay paired and the old timer cannot end the new gesture.
    if (inGesture_)
    {
        gestureTimer_.stopTimer();
        endGesture();
    }
    inGesture_ = true;
    sendAction(beginGestureSymbol(), getTargetProperty(), KAProperty::getNullProperty());
}

void KADial::endGesture()
{
    // Without an open gesture this does nothing, so the timer, the destructor and
    // enablementChanged may all call it.
    if (!inGesture_) return;
    wheelGesture_ = false;
    pressedPart_ = kPartNone;
    inGesture_ = false;
    sendAction(endGestureSymbol(), getTargetProperty(), KAProperty::getNullProperty());
}

void KADial::endPendingGesture()
{
    gestureTimer_.stopTimer();
    endGesture();
}

// Conversions

float KADial::valueToProportion(float v) const
{
    // Values at or below the threshold, and equal or NaN bounds, give 0. The log warp is used only
    // when both bounds are positive, with the value clamped first so the log never sees zero or
    // less: lo 20, hi 20000, v 632.5 gives 0.5. The linear result is not clamped: lo 0, hi 10, v
    // 12 gives 1.2, and a reversed lo 10, hi 0, v 2 gives 0.8.
    if (v <= zeroThreshold_) return 0.0f;
    if (!(hi_ != lo_)) return 0.0f;
    float p;
    if (warp_ == kLogarithmic && lo_ > 0.0f && hi_ > 0.0f)
    {
        const float c = std::clamp(v, std::min(lo_, hi_), std::max(lo_, hi_));
        p = std::log(c / lo_) / std::log(hi_ / lo_);
    }
    else
        p = (v - lo_) / (hi_ - lo_);
    return p == p ? p : 0.0f;
}

float KADial::proportionToValue(float p) const
{
    // A NaN proportion counts as 0. Example of the log warp: lo 20, hi 20000, p 0.5 gives 20 ×
    // 1000^0.5, about 632.5; results below the threshold become 0. The linear result is not
    // clamped.
    if (!(p == p)) p = 0.0f;
    if (warp_ == kLogarithmic && lo_ > 0.0f && hi_ > 0.0f)
    {
        const float v = lo_ * std::pow(hi_ / lo_, p);
        return v < zeroThreshold_ ? 0.0f : v;
    }
    return lo_ + (hi_ - lo_) * p;
}

float KADial::valueToPosition(float v) const
{
    // Values beyond either end sit at that end.
    const float p = clamp01(valueToProportion(v));
    // Vertical tracks put proportion 1 at the top. Example: track top 10, height 101: p 0 sits at
    // 111 and p 1 at 11.
    if (isVerticalStyle())
        return trackRect_.top() + 1.0f + (trackRect_.height() - 1.0f) * (1.0f - p);
    return trackRect_.left() + 1.0f + (trackRect_.width() - 1.0f) * p;
}

float KADial::constrainValue(float v) const
{
    // NaN becomes lo. Only without detents is the value snapped to lo plus whole intervals; a
    // reversed range counts its steps with a negative interval. Example: lo 0, interval 0.01, v
    // 0.8049 gives floor(80.49 + 0.5) = 80 steps. A negative entry precision rounds the offset to
    // tens or hundreds: for an interval of 100 the scale is 0.01.
    if (!(v == v)) v = lo_;
    if (detents_.empty())
    {
        const double a =
            reversed_ ? -static_cast<double>(interval_) : static_cast<double>(interval_);
        const double steps = std::floor((static_cast<double>(v) - lo_) / a + 0.5);
        if (std::isfinite(steps))
        {
            // Rounded to the interval's own decimals, so that 80 steps of 0.01 give the float
            // nearest 0.8, as typed or stored by a preset, and not a neighbour of it.
            double offset = steps * a;
            const double scale = std::pow(10.0, std::clamp(entryPrecision_, -20, 7));
            const double rounded = std::round(offset * scale) / scale;
            if (std::isfinite(rounded)) offset = rounded;
            v = static_cast<float>(offset + lo_);
        }
    }
    // The clamp comes before the threshold test, so any result at or below the threshold is stored
    // as 0.
    v = std::clamp(v, std::min(lo_, hi_), std::max(lo_, hi_));
    if (v <= zeroThreshold_) v = 0.0f;
    return v;
}

// Returns 0 when there are no detents, so callers check for detents first. Nearness is measured in
// proportions, so a log warp judges it by position on the dial; a detent at or below the threshold
// is taken to sit at proportion 0. On a tie the earlier detent wins.
int KADial::getNearestDetentIndex(float v) const
{
    if (detents_.empty()) return 0;
    const float pv = valueToProportion(v);
    float best = 9999999.0f;
    int index = 0;
    for (size_t i = 0; i < detents_.size(); ++i)
    {
        const float d = detents_[i].value <= zeroThreshold_
                            ? pv
                            : std::fabs(valueToProportion(detents_[i].value) - pv);
        if (d < best)
        {
            best = d;
            index = static_cast<int>(i);
        }
    }
    return index;
}

// Carries the remainder in accumulator, so small moves add up. With divisor 16: deltas 10 then 10
// give 0 steps (remainder 10) then 1 step (remainder 4); a further -30 gives a sum of -26, so -1
// step and remainder -10. The clamp on delta keeps the sum within int.
float KADial::stepsForDelta(double delta, int divisor, int& accumulator) const
{
    const double sum = static_cast<double>(accumulator) + std::clamp(delta, -kMaxSteps, kMaxSteps);
    const double steps = std::trunc(sum / divisor);
    accumulator = static_cast<int>(sum - steps * divisor);
    return static_cast<float>(steps);
}

float KADial::getNextValue(float v, float delta, bool fine)
{
    // A NaN value or delta returns the value unchanged.
    if (!(v == v) || !(delta == delta)) return v;
    // In the interval and fine paths below, this keeps a positive delta moving the value toward
    // hi_ on a reversed range too.
    if (reversed_) delta = -delta;
    float start = v;
    // A value under the threshold going up starts from the threshold itself.
    if (v < zeroThreshold_ && delta > 0.0f) start = zeroThreshold_;

    // Sixteen delta units move one detent, counted from the detent nearest the start and clamped
    // to the first and last; for example nearest index 2, 3 steps and 4 detents give index 3.
    // Shift (fine) ignores the detents.
    if (!detents_.empty() && snapToDetents_ && !fine)
    {
        const float steps = stepsForDelta(delta, 16, detentAccumulator_);
        if (steps == 0.0f) return v;
        const int count = static_cast<int>(detents_.size());
        const double index = static_cast<double>(steps) + getNearestDetentIndex(start);
        currentDetent_ = static_cast<int>(std::clamp(index, 0.0, static_cast<double>(count - 1)));
        return detents_[static_cast<size_t>(currentDetent_)].value;
    }

    // The fine step is one unit of the last decimal shown, with the decimals cut so the whole part
    // of start plus decimals fit the digits shown, then held to 0 .. 3. Example: range -24 .. 6
    // with interval 0.1 has 2 digits and 1 decimal; start -12 has 2 whole digits, so the step is
    // 1, while start 3 gets 0.1.
    int e = displayPrecision_;
    int d = displayDigits_;
    if (e > 0) d = std::max(d, e + 1);
    const int g = saturatedInt(std::ceil(std::log10(std::fabs(static_cast<double>(start)) + 1.0)));
    if (g + e > d) e = d - g;
    e = std::clamp(e, 0, 3);
    const float fineStep = std::pow(10.0f, static_cast<float>(-e));

    // n is the count of intervals across the range, at least 4. Below 128 the delta is divided: 0
    // .. 10 with interval 1 gives n 10, so 12 units per step, or 96 with shift; from 128 intervals
    // on, each whole unit of delta is a step.
    const double n =
        std::max(4.0, std::floor(std::fabs(static_cast<double>(hi_) - lo_) / interval_));
    float steps;
    if (n < 128.0)
    {
        const int divisor = static_cast<int>(128.0 / n) * (fine ? 8 : 1);
        steps = stepsForDelta(delta, divisor, stepAccumulator_);
    }
    else
        steps = static_cast<float>(
            std::trunc(std::clamp(static_cast<double>(delta), -kMaxSteps, kMaxSteps)));
    if (steps == 0.0f) return v;

    // Moves by whole fine steps, clamped to the range through the proportion; not snapped to the
    // interval here. Example: start 3, 2 steps of 0.1 gives about 3.2.
    if (fine) return proportionToValue(clamp01(valueToProportion(start + steps * fineStep)));

    // Each step moves 1% of the proportion but at least one interval. Example: 0 .. 1000, interval
    // 1, start 500, 1 step gives max(501, 510) = 510; 0 .. 10, interval 1, start 5 gives max(6,
    // 5.1) = 6. The result is not clamped here; setPartValue and setSelectedValue constrain it.
    const float q = clamp01(valueToProportion(start) + steps * (reversed_ ? -0.01f : 0.01f));
    const float r = proportionToValue(q);
    if (steps > 0.0f) return std::max(start + interval_, r);
    return std::min(start - interval_, r);
}

float KADial::textToValue(const juce::String& text) const
{
    // Removes the units suffix and leading '+' signs, then keeps only digits, '.', ',' and '-', so
    // with suffix " dB", "+3.0 dB" becomes "3.0" and "1k" becomes "1". A non-finite parse gives 0.
    juce::String t = text;
    if (unitsSuffix_.isNotEmpty() && t.endsWith(unitsSuffix_))
        t = t.dropLastCharacters(unitsSuffix_.length());
    while (t.startsWithChar('+')) t = t.substring(1);
    t = t.retainCharacters("0123456789.,-");
    const float v = t.getFloatValue();
    return std::isfinite(v) ? v : 0.0f;
}

juce::String KADial::valueToText(float v) const
{
    // A precision below 1 shows a rounded whole number; otherwise the interval's decimals are
    // kept, so an interval of 0.01 shows 0.8 as "0.80" plus the suffix.
    juce::String s;
    if (entryPrecision_ < 1)
        s = juce::String(juce::roundToInt(v));
    else
        s = juce::String(v, entryPrecision_);
    return s + unitsSuffix_;
}

// Hit testing

bool KADial::smallThumbs() const
{
    return getFloatProperty(ka::Symbol("small_thumbs")) != 0.0f;
}

bool KADial::numbersShown() const
{
    KALookAndFeel* laf = getKALookAndFeel();
    // Both the dial's own flag and the look-and-feel's must allow numbers; without a KA
    // look-and-feel only the dial's flag counts.
    return showNumbers_ && (laf == nullptr || laf->getShowNumbers());
}

Vec2 KADial::thumbSize() const
{
    // th is the number height's whole part lowered to an odd number: 12.6 gives 11, 13 gives 13.
    // Small thumbs with ts 6 are 9 × 13 on vertical styles and 13 × 9 otherwise; other thumbs are
    // th plus two margins high.
    const int th = (static_cast<int>(numberHeight_) - 1) | 1;
    const int m = static_cast<int>(margin_);
    const int ts = thumbSize_;
    if (smallThumbs())
    {
        if (isVerticalStyle())
            return Vec2(static_cast<float>(ts + ts / 2), static_cast<float>(2 * ts + 1));
        return Vec2(static_cast<float>(2 * ts + 1), static_cast<float>(ts + ts / 2));
    }
    const float h = static_cast<float>(th + 2 * m);
    if (isVerticalStyle()) return Vec2(static_cast<float>(2 * m + numberWidth_), h);
    if (!numbersShown()) return Vec2(static_cast<float>(2 * ts - 1), h);
    return Vec2(static_cast<float>(2 * m + numberWidth_), h);
}

KARect KADial::thumbRect(int which, float position) const
{
    const Vec2 s = thumbSize();
    // The position is floored to a whole pixel. Thumb 0 sits centred half its size beyond the left
    // or top track edge, thumb 1 beyond the right or bottom, one pixel closer on vertical styles.
    const float p = std::floor(position);
    Vec2 c;
    if (isVerticalStyle())
    {
        if (which == 0)
            c = Vec2(trackRect_.left() - static_cast<float>(static_cast<int>(s.x / 2)) + 1.0f, p);
        else
            c = Vec2(trackRect_.right() + static_cast<float>(static_cast<int>(s.x / 2)) - 1.0f, p);
    }
    else
    {
        if (which == 0)
            c = Vec2(p, trackRect_.top() - static_cast<float>(static_cast<int>(s.y / 2)));
        else
            c = Vec2(p, trackRect_.bottom() + static_cast<float>(static_cast<int>(s.y / 2)));
    }
    return KARect(0, 0, s.x, s.y).withCenter(c);
}

Vec2 KADial::notchTarget(int which, float position) const
{
    // A point thumbSize_ pixels inside the track edge on the thumb's side, at the floored
    // position; horizontal styles shift it one pixel left unless full-size thumbs show numbers.
    const float p = std::floor(position);
    const float ts = static_cast<float>(thumbSize_);
    if (isVerticalStyle())
    {
        if (which == 0) return Vec2(std::trunc(trackRect_.left() + ts), p);
        return Vec2(std::trunc(trackRect_.right() - ts), p);
    }
    if (which == 0) return Vec2(p, std::trunc(trackRect_.top() + ts - 1.0f));
    const float x = numbersShown() && !smallThumbs() ? p : p - 1.0f;
    return Vec2(x, std::trunc(trackRect_.bottom() - ts + 1.0f));
}

KARect KADial::thumbNumberRect(int which, float position, float value) const
{
    const KARect thumb = thumbRect(which, position);
    const int th = (static_cast<int>(numberHeight_) - 1) | 1;
    // The width is twice the look-and-feel's number width times the number height, made odd: 1.5 ×
    // 10 gives 30, then 31. It is centred on the thumb.
    const float w = static_cast<float>(
        (static_cast<int>(2.0f *
                          KALookAndFeel::calcNumberWidth(value, displayDigits_, displayPrecision_,
                                                         displaySigned_) *
                          numberHeight_)) |
        1);
    return KARect(0, 0, w, static_cast<float>(th)).withCenter(thumb.getCenter());
}

bool KADial::showsFirstThumb() const
{
    // A single-value dial shows one thumb: the first when alternateSide_ is set, the second
    // otherwise; a two-value dial shows both.
    return isTwoValue() || alternateSide_;
}

bool KADial::showsSecondThumb() const
{
    return isTwoValue() || !alternateSide_;
}

float KADial::thumbValue(int which) const
{
    if (isTwoValue()) return getFloatProperty(which == 0 ? minValueSymbol() : maxValueSymbol());
    return getFloatProperty(valueSymbol());
}

float KADial::thumbPosition(int which) const
{
    return valueToPosition(thumbValue(which));
}

KARect KADial::getPartBounds(int part) const
{
    // The track rectangle is returned for every style; rotary and other unlisted styles have no
    // thumb rectangle and get an empty one.
    if (part == kPartTrack) return trackRect_;
    if (isRotary() || (!isTwoValue() && !isHorizontalStyle() && !isVerticalStyle())) return {};
    if (part == kPartValue && !isTwoValue())
    {
        const int which = alternateSide_ ? 0 : 1;
        return thumbRect(which, thumbPosition(which));
    }
    if (isTwoValue() && (part == kPartMinThumb || part == kPartMaxThumb))
    {
        const int which = part == kPartMinThumb ? 0 : 1;
        return thumbRect(which, thumbPosition(which));
    }
    return {};
}

Vec2 KADial::getNotchTarget(int part) const
{
    // A single-value dial picks the side from alternateSide_ whatever part is asked for.
    int which = alternateSide_ ? 0 : 1;
    if (isTwoValue()) which = part == kPartMinThumb ? 0 : 1;
    return notchTarget(which, thumbPosition(which));
}

int KADial::getPartAtPoint(float x, float y) const
{
    if (!isHorizontalStyle() && !isVerticalStyle()) return kPartNone;
    // The point is moved one pixel up and left and the rectangles are truncated to whole pixels,
    // then tested half-open. Thumbs are tried before the track, the min thumb before the max, so
    // overlapping thumbs give min; on a single-value dial, points in the gap between thumb and
    // track count as the thumb.
    const float px = x - 1.0f, py = y - 1.0f;
    auto holds = [px, py](const KARect& r)
    {
        return static_cast<float>(static_cast<int>(r.left())) <= px &&
               px < static_cast<float>(static_cast<int>(r.left() + r.width())) &&
               static_cast<float>(static_cast<int>(r.top())) <= py &&
               py < static_cast<float>(static_cast<int>(r.top() + r.height()));
    };
    if (isTwoValue())
    {
        if (holds(getPartBounds(kPartMinThumb))) return kPartMinThumb;
        if (holds(getPartBounds(kPartMaxThumb))) return kPartMaxThumb;
        if (holds(trackRect_)) return kPartTrack;
        return kPartNone;
    }
    const KARect thumb = getPartBounds(kPartValue);
    if (holds(thumb)) return kPartValue;
    if (holds(trackRect_)) return kPartTrack;
    if (holds(thumb.unionWith(trackRect_))) return kPartValue;
    return kPartNone;
}

int KADial::findMouseOverPart(const juce::MouseEvent& e)
{
    // Uses where the press began, so a whole drag stays with the part first pressed.
    const juce::Point<int> p = e.getMouseDownPosition();
    return findMouseOverPartAt(p.x, p.y);
}

int KADial::findMouseOverPartAt(int x, int y)
{
    // A rotary dial is all one part and never counts as over the track.
    if (isRotary())
    {
        overTrack_ = false;
        return kPartValue;
    }
    int part = getPartAtPoint(static_cast<float>(x), static_cast<float>(y));
    if (part == kPartTrack)
    {
        overTrack_ = true;
        if (isTwoValue())
        {
            // Picks the thumb nearer the press, with a 0.1-pixel bias for thumbs in the same
            // place: then a press above them (vertical) or to their right (horizontal) takes the
            // max thumb and the other side the min thumb.
            const bool vertical = isVerticalStyle();
            const float b = vertical ? 0.1f : -0.1f;
            const float p = vertical ? static_cast<float>(y) : static_cast<float>(x);
            const float minPos = thumbPosition(0), maxPos = thumbPosition(1);
            part = std::fabs(minPos + b - p) < std::fabs(maxPos - b - p) ? kPartMinThumb
                                                                         : kPartMaxThumb;
        }
        else
            part = kPartValue;
    }
    else
        overTrack_ = false;
    return part;
}

// Mouse and wheel

void KADial::mouseDown(const juce::MouseEvent& e)
{
    // Images are marked dirty even for presses ignored below.
    trackDirty_ = thumbsDirty_ = true;
    if (!isEnabledAll() || !ka::isPrimaryButton(e)) return;
    const int part = findMouseOverPart(e);
    // A press on no part begins no gesture.
    if (part == kPartNone) return;
    beginGesture();
    pressedPart_ = part;
    lastMouseX_ = e.position.x;
    lastMouseY_ = e.position.y;
    mouseDownTime_ = e.eventTime;
    // Clears the remainder of earlier drags so it cannot add a step to this one.
    stepAccumulator_ = 0;
    workingValue_ = getFloatProperty(attributeForPart(part));
    valueAtMouseDown_ = workingValue_;
    // Handled as a drag at once, so a press on the track or rotary area jumps there without
    // waiting for movement.
    mouseDrag(e);
}

void KADial::mouseDrag(const juce::MouseEvent& e)
{
    if (!isEnabledAll() || dragBlocked_ || !ka::isPrimaryButton(e)) return;
    // Only the press that began a gesture edits; a press that its gesture outlived (the timer
    // of a double-click ran out while the button was held) no longer does.
    if (!inGesture_ || pressedPart_ == kPartNone) return;
    const int part = pressedPart_;
    const ka::Symbol attribute = attributeForPart(part);

    // A ctrl press with a default resets "value" to it when the default lies in the range, then
    // stops; on two-value thumbs it does nothing. Either way the press edits no further.
    if (e.mods.isCtrlDown() && hasDefault_)
    {
        if (defaultValue_ >= std::min(lo_, hi_) && defaultValue_ <= std::max(lo_, hi_) &&
            attribute == valueSymbol())
        {
            if (getFloatProperty(valueSymbol()) != defaultValue_)
                sendValue(valueSymbol(), defaultValue_);
            trackDirty_ = thumbsDirty_ = true;
            repaint();
        }
        return;
    }

    // A rotary dial of half a grid unit or less has no jump-to-press and always uses relative
    // drags.
    const bool smallRotary = isRotary() && getGridBounds().height() <= 0.5f;
    // Before the pointer moves, the press sets an absolute value from where it lies; after any
    // movement, changes are relative.
    if (!e.mouseWasDraggedSinceMouseDown() && !smallRotary)
    {
        if (isRotary())
        {
            // Whole-pixel differences, in double so that no pointer position overflows them.
            const double dx =
                std::trunc(static_cast<double>(e.position.x)) - static_cast<int>(centre_.x);
            const double dy =
                std::trunc(static_cast<double>(e.position.y)) - static_cast<int>(centre_.y);
            if (trackRect_.width() >= 27.0f && dx * dx + dy * dy > 9)
            {
                const float angle = raiseAngleTo(
                    std::atan2(static_cast<float>(dx), static_cast<float>(-dy)), startAngle_);
                if (angle < endAngle_ && endAngle_ > startAngle_)
                    workingValue_ = proportionToValue(
                        clamp01((angle - startAngle_) / (endAngle_ - startAngle_)));
            }
        }
        else if (overTrack_)
        {
            const bool vertical = isVerticalStyle();
            const float length = vertical ? trackRect_.height() : trackRect_.width();
            if (length > 0.0f)
            {
                // Measured along the whole track rectangle, with vertical tracks flipped so the
                // top is the high end.
                float p = vertical ? (e.position.y - trackRect_.top()) / length
                                   : (e.position.x - trackRect_.left()) / length;
                if (vertical) p = 1.0f - p;
                workingValue_ = proportionToValue(clamp01(p));
            }
        }
        // Shift skips the snapping to the nearest detent.
        if (!detents_.empty() && snapToDetents_ && !e.mods.isShiftDown())
        {
            currentDetent_ = getNearestDetentIndex(workingValue_);
            workingValue_ = detents_[static_cast<size_t>(currentDetent_)].value;
        }
    }
    else
    {
        // Unbounded movement is asked for only when the dial is on a desktop window, so drags can
        // go on past the screen edge.
        if (getPeer() != nullptr) e.source.enableUnboundedMouseMovement(true);
        // Horizontal styles read rightward movement; vertical and rotary styles read upward
        // movement. The step starts from the stored value, not from workingValue_.
        const float delta =
            isHorizontalStyle() ? e.position.x - lastMouseX_ : lastMouseY_ - e.position.y;
        lastMouseX_ = e.position.x;
        lastMouseY_ = e.position.y;
        if (delta != 0.0f)
            workingValue_ = getNextValue(getFloatProperty(attribute), delta, e.mods.isShiftDown());
    }

    // A press that moves nothing sends nothing, not even a value one rounding step away.
    if (workingValue_ != getFloatProperty(attribute)) setPartValue(part, workingValue_);
    trackDirty_ = thumbsDirty_ = true;
    repaint();
}

void KADial::mouseUp(const juce::MouseEvent&)
{
    // Even a dial that was disabled during the press ends its gesture.
    if (inGesture_) gestureTimer_.restart(kGestureEndMs);
}

void KADial::mouseDoubleClick(const juce::MouseEvent& e)
{
    // The default must lie in the range; it is still constrained to the interval before sending,
    // and the timer ends the gesture.
    if (!hasDefault_ || !isEnabledAll() || !ka::isPrimaryButton(e)) return;
    if (defaultValue_ < std::min(lo_, hi_) || defaultValue_ > std::max(lo_, hi_)) return;
    beginGesture();
    const float v = constrainValue(defaultValue_);
    if (getFloatProperty(valueSymbol()) != v) sendValue(valueSymbol(), v);
    workingValue_ = v;
    gestureTimer_.restart(kGestureEndMs);
    trackDirty_ = thumbsDirty_ = true;
    repaint();
}

void KADial::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (wheel.deltaX == 0.0f && wheel.deltaY == 0.0f) return;
    if (!(wheelEnabled_ && isEnabledAll()))
    {
        // Disabled dials and those with the wheel off hand the event to JUCE's default handling,
        // which passes it to the parent.
        juce::Component::mouseWheelMove(e, wheel);
        return;
    }
    // No wheel edits while any mouse button is held.
    if (e.mods.isAnyMouseButtonDown()) return;

    // Horizontal styles prefer sideways scrolling, negated; a reversed wheel flips the sign. Each
    // wheel unit counts as 16 steps, at least 1: deltaY 0.1 gives 1 step and 0.5 gives 8.
    float d = (isHorizontalStyle() && wheel.deltaX != 0.0f) ? -wheel.deltaX : wheel.deltaY;
    if (wheel.isReversed) d = -d;
    if (!std::isfinite(d) || d == 0.0f) return;
    const double magnitude = std::min(kMaxSteps, std::fabs(static_cast<double>(d)) * 16.0);
    const float steps =
        (d > 0.0f ? 1.0f : -1.0f) * static_cast<float>(std::max(1.0, std::trunc(magnitude)));

    // The wheel always edits "value", even on two-value styles.
    const float current = getFloatProperty(valueSymbol());
    const float next = getNextValue(current, steps, e.mods.isShiftDown());
    // A turn that changes nothing after constraining starts no gesture and sends nothing.
    if (!std::isfinite(next) || constrainValue(next) == current) return;
    workingValue_ = next;
    // Consecutive wheel events share one gesture, and each pushes its end back.
    if (!wheelGesture_)
    {
        beginGesture();
        wheelGesture_ = true;
    }
    gestureTimer_.restart(kGestureEndMs);
    setSelectedValue(next);
    trackDirty_ = thumbsDirty_ = true;
    repaint();
}

void KADial::modifierKeysChanged(const juce::ModifierKeys&) {}

// Appearance changes

void KADial::markAllDirty()
{
    // Painting redraws the images whose flags are set.
    trackDirty_ = overlayDirty_ = thumbsDirty_ = true;
}

void KADial::markForRedraw()
{
    markAllDirty();
    repaint();
}

void KADial::visibilityChanged()
{
    markForRedraw();
}

void KADial::lookAndFeelChanged()
{
    markForRedraw();
}

void KADial::enablementChanged()
{
    // A dial disabled during an edit ends it now: no mouse-up may ever reach it.
    if (!isEnabledAll() && inGesture_) endPendingGesture();
    markForRedraw();
}

void KADial::moved()
{
    markForRedraw();
}

void KADial::colourChanged()
{
    markForRedraw();
}

void KADial::handlePropertyChange(ka::Symbol property, const KAProperty&)
{
    // Value changes redraw the track and thumbs, highlight changes only the track; every property
    // change repaints.
    if (property == valueSymbol() || property == minValueSymbol() || property == maxValueSymbol())
        trackDirty_ = thumbsDirty_ = true;
    else if (property == highlightSymbol() || property == highlightColorSymbol())
        trackDirty_ = true;
    repaint();
}

// Layout

void KADial::resizeWidget(const KARect& bounds, int u)
{
    // Values far beyond any screen are cut, so that every conversion to int below is defined.
    auto sane = [](float v) { return std::isfinite(v) ? std::clamp(v, -1.0e6f, 1.0e6f) : 0.0f; };
    const KARect r(sane(bounds.x), sane(bounds.y), std::max(0.0f, sane(bounds.z)),
                   std::max(0.0f, sane(bounds.w)));
    // Example with u 48: margin 3, thumbs 6, line unit 0.25 and a number height of 10.8 times text
    // scale and size factor. A width estimate of 2.5 then gives 27 + 2 = 29, rounded down to an
    // even 28.
    u = std::clamp(u, 0, 100000);
    setBounds(ka::toJuceRectInt(r));
    KALookAndFeel* laf = getKALookAndFeel();
    const float unit = static_cast<float>(u);
    pixelOffset_ = Vec2(gridOffset_.x * unit, gridOffset_.y * unit);
    margin_ = unit * 0.0625f;
    thumbSize_ = static_cast<int>(unit * 6.0f / 48.0f);
    lineUnit_ = unit / 192.0f;
    const float textScale = laf != nullptr ? laf->getGlobalTextScale() : 1.0f;
    numberHeight_ = textScale * 0.225f * unit * textSizeFactor_;
    numberWidth_ = 0;
    if (showNumbers_)
    {
        const float estimate = KALookAndFeel::estimateNumberWidth(displayDigits_, displayPrecision_,
                                                                  displaySigned_, numberMode_);
        numberWidth_ = saturatedInt(estimate * numberHeight_ + 2.0f) & ~1;
    }

    if (isRotary())
        layoutRotary(r, u);
    else
        layoutLinear(r, u);

    // The images are made at the new size when next painted, and only those the style draws.
    imageWidth_ = std::max(0, getWidth()) + 1;
    imageHeight_ = std::max(0, getHeight()) + 1;
    trackImage_ = overlayImage_ = thumbsImage_ = juce::Image();
    markAllDirty();
    resized();
    repaint();
}

void KADial::layoutRotary(const KARect& r, int u)
{
    const float w = static_cast<float>(static_cast<int>(r.width())),
                h = static_cast<float>(static_cast<int>(r.height()));
    // At half a grid unit or less, u 48 gives 3 rings, a diameter of the smaller side minus 8, and
    // no ticks. Otherwise u 48 gives 4 rings (4.5 truncated), and a 64 × 64 area gives diameter 48
    // and ticks of 4.8.
    if (getGridBounds().height() <= 0.5f)
    {
        ringCount_ = static_cast<int>(3.0f * static_cast<float>(u) / 48.0f);
        tickLength_ = 0.0f;
        diameter_ = std::max(
            0, static_cast<int>(std::min(w, h) - 2.0f * static_cast<float>(ringCount_) - 2.0f));
    }
    else
    {
        ringCount_ = static_cast<int>(3.0f * static_cast<float>(u) * 0.03125f);
        diameter_ = std::max(0, static_cast<int>(std::min(w, h) * 0.75f));
        tickLength_ = static_cast<float>(diameter_) * 0.1f;
    }
    centre_ = Vec2(static_cast<float>(static_cast<int>(w / 2.0f)),
                   static_cast<float>(static_cast<int>(h / 2.0f)));
    // The number box starts at the centre, moved by the grid offset, and reaches down to one
    // margin above the bottom.
    numberRect_ = KARect(pixelOffset_.x + centre_.x, pixelOffset_.y + centre_.y,
                         static_cast<float>(numberWidth_), h - centre_.y - margin_);

    KARect area(static_cast<float>(static_cast<int>(r.left())),
                static_cast<float>(static_cast<int>(r.top())), w, h);
    if (showNumbers_)
    {
        // The number box may reach beyond the given rectangle: the component grows to hold it,
        // and the centre and the box keep their places on screen.
        const KARect numberInParent = numberRect_.translated(Vec2(area.left(), area.top()));
        const KARect joined = area.unionWith(numberInParent);
        const float left = std::floor(joined.left()), top = std::floor(joined.top());
        const KARect bounds(left, top, std::ceil(joined.right()) - left,
                            std::ceil(joined.bottom()) - top);
        setBounds(ka::toJuceRectInt(bounds));
        const Vec2 shift(area.left() - left, area.top() - top);
        centre_ = Vec2(centre_.x + shift.x, centre_.y + shift.y);
        numberRect_ = numberRect_.translated(shift);
        area = bounds;
    }
    // A rotary dial's track covers the whole component.
    trackRect_ = KARect(0.0f, 0.0f, area.width(), area.height());
}

void KADial::layoutLinear(const KARect&, int u)
{
    // The ring count is made even here.
    ringCount_ = (static_cast<int>(3.0f * static_cast<float>(u) * 0.03125f)) & ~1;
    const int th = (static_cast<int>(numberHeight_) - 1) | 1;
    const int m = static_cast<int>(margin_);
    const int ts = thumbSize_;
    const float cw = static_cast<float>(getWidth()), ch = static_cast<float>(getHeight());
    const int side = ts / 2 + ringCount_;
    if (isVerticalStyle())
    {
        // Example with th 11, margin 3, thumbs 6 and 4 rings: k is 24, so the track starts 12
        // pixels down and is 24 shorter than the component.
        const int k = th + 2 * m + ts / 2 + ringCount_;
        const float top = static_cast<float>(k / 2);
        const float length = ch - static_cast<float>(k);
        float left;
        // Two-value tracks are centred across; single-value tracks sit side pixels from the near
        // edge, or from the far edge with alternateSide_.
        if (isTwoValue())
            left = std::trunc((cw - static_cast<float>(ts)) / 2.0f);
        else
            left = alternateSide_ ? cw - static_cast<float>(side) - static_cast<float>(ts)
                                  : static_cast<float>(side);
        trackRect_ = KARect(left, top, static_cast<float>(ts), std::trunc(length));
    }
    else
    {
        // With th 11 and margin 3 the track starts 34 pixels in and is 68 shorter than the
        // component, thumbSize_ thick.
        const float start = static_cast<float>(2 * (th + 2 * m));
        const float length = cw - static_cast<float>(4 * (th + 2 * m));
        float top;
        if (isTwoValue())
            top = std::trunc((ch - static_cast<float>(ts)) / 2.0f);
        else
            top = alternateSide_ ? ch - static_cast<float>(side) - static_cast<float>(ts)
                                 : static_cast<float>(side);
        trackRect_ = KARect(start, top, std::trunc(length), static_cast<float>(ts));
    }
    centre_ = trackRect_.getCenter();
    diameter_ = 0;
    tickLength_ = 0.0f;
    numberRect_ = KARect();
}

bool KADial::prepareImages()
{
    // A size of zero makes nothing and reports false; rotary dials never get a thumbs image.
    if (imageWidth_ <= 0 || imageHeight_ <= 0) return false;
    // A large editor has dozens of dials: images they never draw into, and clearing a new image
    // that is cleared again before its first drawing, took a good part of its first paint. A new
    // image is marked dirty, so it is cleared and drawn before it is shown.
    const auto make = [this](juce::Image& image, bool& dirty)
    {
        if (image.isValid()) return;
        image = juce::Image(juce::Image::ARGB, imageWidth_, imageHeight_, false);
        dirty = true;
    };
    make(trackImage_, trackDirty_);
    make(overlayImage_, overlayDirty_);
    if (!isRotary()) make(thumbsImage_, thumbsDirty_);
    return true;
}

float KADial::angleForProportion(float p) const
{
    // The proportion is clamped first; with the default angles, 0.5 gives 1.875π.
    return startAngle_ + (endAngle_ - startAngle_) * clamp01(p);
}
