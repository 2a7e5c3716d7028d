// The patch-cord editor: matrix to cords and back, the mouse and key gestures, painting and the
// fading message overlay.
#include "app/Patcher.h"

#include "core/TextStream.h"
#include "widgets/LookAndFeel.h"
#include "widgets/PrimaryButton.h"

#include <algorithm>
#include <cmath>

namespace
{
// Interns by the pointer value of the text, not by its characters, so each literal address gets
// its own entry. The returned reference stays valid because inserting into a std::map never moves
// existing nodes.
const ka::Symbol& sym(const char* text)
{
    // The few names used here, interned once.
    static std::map<const char*, ka::Symbol> names;
    auto found = names.find(text);
    if (found == names.end()) found = names.emplace(text, ka::Symbol(text)).first;
    return found->second;
}

const juce::Colour kGreyDark(0xFF808080);  // hue 0, saturation 0, brightness 0.5
const juce::Colour kGreyLight(0xFFB2B2B2); // brightness 0.7

// A matrix element is a connection when it is a finite number of magnitude 1 or more (the
// same answers as truncation toward zero for sane values, and defined for any float).
bool isConnection(float v)
{
    // For example, 0.9 and -0.5 are no connection, while 1.0, -1.0 and 3.7 are connections. NaN
    // and infinities are never connections.
    return std::isfinite(v) && std::fabs(v) >= 1.0f;
}

// Packs the colour's red, green, blue and alpha, each 0 to 1, into a four-element signal, the form
// the dials take as their "highlight_color".
KASignal colourSignal(juce::Colour c)
{
    return KASignal{c.getFloatRed(), c.getFloatGreen(), c.getFloatBlue(), c.getFloatAlpha()};
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Cords and handles

void KAPatcher::KAPatchCord::draw(juce::Graphics& g, float gridUnit, juce::Colour background) const
{
    // A cord that repeats a join already made by another cord is not drawn at all. Unselected
    // cords are blended 15% toward the background so that selected ones stand out.
    if (!distinct) return;
    const juce::Colour colour =
        selected ? cordColour : cordColour.overlaidWith(background.withAlpha(0.15f));
    // The stroke is a sixteenth of the grid unit. For example, a grid unit of 32 gives a 2 px
    // stroke, and 4 px when selected.
    const float u = gridUnit * 0.0625f;
    g.setColour(colour);
    g.strokePath(path, juce::PathStrokeType(selected ? u + 2.0f : u, juce::PathStrokeType::mitered,
                                            juce::PathStrokeType::butt));
    // The arrowhead is built pointing up, with its tip at (0, -s) and a base 4s wide at y = s. It
    // is then turned to the direction of the last segment.
    if (points.size() >= 3 && triggerFlag != 0)
    {
        const Vec2& last = points[points.size() - 1];
        const Vec2& previous = points[points.size() - 2];
        const float s = u + 1.0f;
        juce::Path arrow;
        arrow.startNewSubPath(0.0f, s);
        arrow.lineTo(2.0f * s, s);
        arrow.lineTo(0.0f, -s);
        arrow.lineTo(-2.0f * s, s);
        arrow.closeSubPath();
        // atan2(dx, -dy) is 0 for a last segment running up the screen and pi for one running
        // down, so the tip follows the cord. The loop keeps the angle in [0, 2pi).
        float a = std::atan2(last.x - previous.x, -(last.y - previous.y));
        while (a < 0.0f) a += juce::MathConstants<float>::twoPi;
        // The half-pixel shift matches the half-pixel offset the cord's path is built with in
        // updateCordGeometry.
        arrow.applyTransform(
            juce::AffineTransform::rotation(a).translated(last.x + 0.5f, last.y + 0.5f));
        g.fillPath(arrow);
    }
}

void KAPatcher::KAPatchCord::drawGlow(juce::Graphics& g, float gridUnit, juce::Colour colour) const
{
    if (!selected || !distinct) return;
    g.setColour(colour.withAlpha(0.15f));
    // Ten strokes, widening from the cord's own width up to 18 px more, each at 15% alpha. Where
    // they overlap near the line the alpha builds up, so the glow is densest at the cord and fades
    // outward.
    for (int n = 18; n >= 0; n -= 2)
        g.strokePath(path, juce::PathStrokeType(static_cast<float>(n) + gridUnit * 0.0625f,
                                                juce::PathStrokeType::mitered,
                                                juce::PathStrokeType::butt));
}

namespace
{
// The band around one segment in which a click picks the cord.
KARect segmentBand(const Vec2& a, const Vec2& b)
{
    // The band is 10 px across the segment's longer axis. For example, a=(100,20) and b=(100,80)
    // give the rect (95,20,10,60). A zero-length segment takes the horizontal branch with zero
    // width and can never be hit.
    const float dx = std::fabs(a.x - b.x);
    const float dy = std::fabs(a.y - b.y);
    if (dy > dx) return KARect(std::min(a.x, b.x) - 5.0f, std::min(a.y, b.y), 10.0f, dy);
    return KARect(std::min(a.x, b.x), std::min(a.y, b.y) - 5.0f, dx, 10.0f);
}
} // namespace

// Uses a half-open test on each consecutive pair of points. A cord with fewer than two points is
// never hit.
bool KAPatcher::KAPatchCord::hitTest(const Vec2& p) const
{
    for (size_t i = 1; i < points.size(); ++i)
    {
        const KARect band = segmentBand(points[i - 1], points[i]);
        if (band.left() <= p.x && p.x < band.right() && band.top() <= p.y && p.y < band.bottom())
            return true;
    }
    return false;
}

// The overlap must have positive width and height, so merely touching a band edge does not count.
bool KAPatcher::KAPatchCord::intersects(const KARect& r) const
{
    for (size_t i = 1; i < points.size(); ++i)
    {
        const KARect overlap = r.intersect(segmentBand(points[i - 1], points[i]));
        if (overlap.width() > 0.0f && overlap.height() > 0.0f) return true;
    }
    return false;
}

// r is an eighth of the unit, truncated, and the side 2r+1 is odd so the square centres on the end
// pixel. For example, unit 32 gives r=4 and side 9.
void KAPatcher::KAPatchCord::updateHandleRects(float unit)
{
    if (points.size() < 2) return;
    const int r = static_cast<int>(unit * 0.25f * 0.5f);
    const float side = static_cast<float>(2 * r + 1);
    const auto squareAtEnd = [&](const Vec2& end, const Vec2& next)
    {
        const float x = std::trunc(end.x);
        const float y = std::trunc(end.y);
        const float ny = std::trunc(next.y);
        // The square hangs toward the cord. If the next point is lower, it starts at the end's y
        // and extends down. Otherwise it ends at the end's y.
        return KARect(x - static_cast<float>(r), y < ny ? y : y - side, side, side);
    };
    inputSquare = squareAtEnd(points[0], points[1]);
    outputSquare = squareAtEnd(points[points.size() - 1], points[points.size() - 2]);
}

// A cross marks an end that is joined to nothing. Its lines reach an eighth of a grid unit past
// the square on each side. A joined end is drawn as a filled circle with a darker rim.
void KAPatcher::KAHandle::draw(juce::Graphics& g, float gridUnit) const
{
    const float x = std::trunc(square.left());
    const float y = std::trunc(square.top());
    const float w = std::trunc(square.width());
    const float h = std::trunc(square.height());
    if (cross)
    {
        const float e = gridUnit * 0.125f;
        juce::Path lines;
        lines.addLineSegment(juce::Line<float>(x - e, y - e, x + w + e, y + h + e), 2.0f);
        lines.addLineSegment(juce::Line<float>(x - e, y + h + e, x + w + e, y - e), 2.0f);
        g.setColour(fillColour.withAlpha(0.5f));
        g.strokePath(lines, juce::PathStrokeType(gridUnit * 0.0625f));
    }
    else
    {
        g.setColour(outlineColour.withMultipliedBrightness(0.5f));
        g.drawEllipse(x, y, w, h, 1.0f);
        g.setColour(fillColour);
        g.fillEllipse(x, y, w, h);
    }
}

void KAPatcher::KAHandle::updateRect()
{
    // The cord is held weakly, so a handle whose cord has gone keeps its last square.
    if (const CordPtr c = cord.lock()) square = c->squareAt(end);
}

bool KAPatcher::KAHandle::contains(const Vec2& p) const
{
    // Edges are truncated to whole pixels and the test is half-open. For example, square (10.4,
    // 20, 9, 9) accepts x in [10, 19).
    const int left = static_cast<int>(square.left());
    const int top = static_cast<int>(square.top());
    const int right = static_cast<int>(square.left() + square.width());
    const int bottom = static_cast<int>(square.top() + square.height());
    return static_cast<float>(left) <= p.x && p.x < static_cast<float>(right) &&
           static_cast<float>(top) <= p.y && p.y < static_cast<float>(bottom);
}

namespace
{
// The same whole-pixel test for a cord's end square.
bool squareContains(const KARect& square, const Vec2& p)
{
    // A default handle serves as a probe, so cord end squares and handles share one hit rule.
    KAPatcher::KAHandle probe;
    probe.square = square;
    return probe.contains(p);
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Construction and registration

KAPatcher::KAPatcher(KAWidgetContainer* parent) : KAWidget(parent)
{
    // The patcher is its own component.
    setComponent(this);
    setBufferedToImage(true);
    // A press inside the patcher takes the keyboard, so that the delete keys reach it.
    setWantsKeyboardFocus(true);
    if (KALookAndFeel* laf = getKALookAndFeel())
        setColour(backgroundColourId, laf->findColour(0x10A000F));
    lookAndFeelChanged();
    // The timer drives the fade of the message overlay in timerCallback.
    startTimer(kTimerIntervalMs);
}

void KAPatcher::lookAndFeelChanged()
{
    // The paint fills the whole patcher with its background first. With that colour opaque,
    // nothing behind needs painting and the buffered picture of the cords goes without alpha:
    // drawing it is then a copy, not a blend of a screen-wide strip of pixels.
    setOpaque(findColour(backgroundColourId).isOpaque());
}

KAPatcher::~KAPatcher()
{
    // Stopped first so that no fade tick runs while members are being torn down.
    stopTimer();
    // Ports that outlive the patcher must not call it any more.
    for (auto& outlet : outlets_)
        if (KAOutlet* o = outlet.getComponent(); o != nullptr && o->getListener() == this)
            o->clearListener(this);
}

void KAPatcher::addOutlet(KAOutlet* outlet, int index)
{
    // Indices run from 1 to kMaxIndex, and slot 0 is never filled, so index 0 means "no outlet" in
    // every lookup. For example, adding 3 and then 1 gives five slots and an inputCount_ of 3,
    // because the count only changes when the vector grows.
    if (index <= 0 || index > kMaxIndex) return;
    if (index >= static_cast<int>(outlets_.size()))
    {
        outlets_.resize(static_cast<size_t>(index) + 1);
        inputCount_ = index;
    }
    outlets_[static_cast<size_t>(index)] = outlet;
    // The reverse map lets handleOutletMouseDown turn the pressed port back into its index.
    if (outlet != nullptr) outletIndices_[outlet] = index;
}

void KAPatcher::addOutputDial(KAWidget* dial, int index)
{
    // Same index rule and growth as addOutlet. The dial is also marked with an "output" property
    // of 1.
    if (index <= 0 || index > kMaxIndex) return;
    if (index >= static_cast<int>(dials_.size()))
    {
        dials_.resize(static_cast<size_t>(index) + 1);
        outputCount_ = index;
    }
    DialSlot& slot = dials_[static_cast<size_t>(index)];
    slot.widget = dial;
    slot.component = dial != nullptr ? dial->getComponent() : nullptr;
    if (dial != nullptr) dial->setProperty(sym("output"), 1.0f);
}

KAOutlet* KAPatcher::getOutlet(int index) const
{
    // Returns null for 0, a negative index, an index past the end, or a port component that has
    // been deleted.
    if (index <= 0 || index >= static_cast<int>(outlets_.size())) return nullptr;
    return outlets_[static_cast<size_t>(index)].getComponent();
}

KAWidget* KAPatcher::getOutputDial(int index) const
{
    // The slot keeps a raw widget pointer next to a watched component.
    if (index <= 0 || index >= static_cast<int>(dials_.size())) return nullptr;
    const DialSlot& slot = dials_[static_cast<size_t>(index)];
    // A dial whose component is gone is missing.
    return slot.component != nullptr ? slot.widget : nullptr;
}

int KAPatcher::rootGridUnit() const
{
    // The look-and-feel's grid unit wins over the patcher's own when both exist.
    if (KALookAndFeel* laf = getKALookAndFeel()) return static_cast<int>(laf->getGridUnitSize());
    return getGridUnit();
}

int KAPatcher::arrowFlagFor(const KAWidget* dial)
{
    // The arrowhead marks a cord that fires its dial (a dial whose "is_trigger" is below 0) and
    // an end still looking for a dial; an ordinary modulation cord is drawn plain.
    if (dial == nullptr) return 1;
    return dial->getFloatProperty(sym("is_trigger")) < 0.0f ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------
// Matrix and cords

KAPatcher::CordPtr KAPatcher::addPatchCord(int in, int out)
{
    // Every new cord first clears all selection, port and dial highlights and handles.
    resetHighlights();
    // Only an input past the known count is refused. An input of 0 or an empty slot still yields a
    // cord, just without a start.
    if (in > inputCount_)
    {
        debug() << "KAPatcher::addPatchCord: couldn't find input! (" << in << ")\n";
        return nullptr;
    }
    auto cord = std::make_shared<KAPatchCord>();
    // The front of cords_ is painted last, so a new cord lies on top.
    cords_.push_front(cord);
    KAOutlet* port = getOutlet(in);
    if (port != nullptr)
    {
        cord->cordColour = port->findColour(KAOutlet::cordColourId);
        cord->secondColour = port->findColour(KAOutlet::ringColourId);
        cord->inputIndex = in;
        if (in != 0) cord->lastInputIndex = in;
        cord->startPoint = getConnectionPoint(port);
    }
    KAWidget* dial = out <= outputCount_ ? getOutputDial(out) : nullptr;
    if (dial != nullptr)
    {
        cord->outputIndex = out;
        cord->endPoint = getConnectionPoint(dial);
        cord->triggerFlag = arrowFlagFor(dial);
    }
    // Points and path are built only when both ends were found. Otherwise the cord has no points
    // and cannot be drawn or hit.
    if (port != nullptr && dial != nullptr) updateCordGeometry(*cord);
    return cord;
}

// Element (i-1, o-1) joins input i to output o, and elements beyond the registered counts are
// ignored. For example, a 2x3 matrix whose element (1,2) is 1 yields one cord from input 2 to
// output 3.
void KAPatcher::setCordsFromMatrix(const KASignal& m)
{
    cords_.clear();
    const int inputs = std::min(inputCount_, m.getWidth());
    const int outputs = std::min(outputCount_, m.getHeight());
    if (m.getSize() == 0) return;
    for (int i = 1; i <= inputs; ++i)
        for (int o = 1; o <= outputs; ++o)
            if (isConnection(m(i - 1, o - 1))) addPatchCord(i, o);
}

void KAPatcher::getMatrixFromCords(KASignal& m) const
{
    // The matrix is inputCount_ by outputCount_ by 1. With either count 0 it has no elements and
    // stays empty.
    m.setDims(inputCount_, outputCount_, 1);
    m.fill(0.0f);
    if (m.getSize() == 0) return;
    for (const CordPtr& cord : cords_)
    {
        const int i = cord->inputIndex;
        const int o = cord->outputIndex;
        // Cords with a loose end (index 0) add nothing. Two cords with the same join simply write
        // the same 1.
        if (i >= 1 && i <= inputCount_ && o >= 1 && o <= outputCount_) m(i - 1, o - 1) = 1.0f;
    }
}

void KAPatcher::sendMatrixChange(const KASignal& m)
{
    // Stored with an immediate change, so that the patcher's own record of the last matrix it
    // handled is this one: a later matrix from the model equal to the one before the edit (a
    // change the model did not take, a preset) then still rebuilds the cords. The patcher's own
    // reaction to it does nothing, since the cords already show it.
    setPropertyImmediate(sym("matrix"), m);
    // Reads the stored value back, so the action carries the property as stored.
    const KAProperty value = getProperty(sym("matrix"));
    sendAction(sym("change_property"), getTargetProperty(), value);
}

bool KAPatcher::setCordEndpoints(const CordPtr& cord, int in, int out)
{
    // A cord's own fields still hold the old index at each check, so it never counts itself.
    // distinct becomes false only when another cord already makes the join in to out. When neither
    // end changes, distinct keeps its previous value.
    const auto noOtherJoins = [&](int a, int b)
    {
        return std::none_of(cords_.begin(), cords_.end(),
                            [&](const CordPtr& c)
                            { return c->inputIndex == a && c->outputIndex == b; });
    };
    bool changed = false;
    if (in != cord->inputIndex)
    {
        cord->distinct = noOtherJoins(in, out);
        cord->inputIndex = in;
        if (in != 0) cord->lastInputIndex = in;
        changed = true;
    }
    if (out != cord->outputIndex)
    {
        cord->distinct = noOtherJoins(in, out);
        cord->outputIndex = out;
        changed = true;
    }
    // With no port, the start keeps whatever the caller set, usually the mouse position, and the
    // cord turns grey.
    KAOutlet* port = in != 0 ? getOutlet(in) : nullptr;
    if (port != nullptr)
    {
        cord->startPoint = ka::pixelCentre(getConnectionPoint(port));
        cord->cordColour = port->findColour(KAOutlet::cordColourId);
        cord->secondColour = port->findColour(KAOutlet::ringColourId);
    }
    else
    {
        cord->cordColour = kGreyDark;
        cord->secondColour = kGreyLight;
    }
    KAWidget* dial = out != 0 && out <= outputCount_ ? getOutputDial(out) : nullptr;
    if (dial != nullptr)
    {
        cord->endPoint = ka::pixelCentre(getConnectionPoint(dial));
        cord->triggerFlag = arrowFlagFor(dial);
    }
    // The matrix is rebuilt and sent only when an index changed, so repeated drag events over the
    // same target send nothing.
    if (changed)
    {
        // Hold the cord: a listener may replace every cord while it hears the change.
        const CordPtr keep = cord;
        getMatrixFromCords(matrix_);
        sendMatrixChange(matrix_);
    }
    updateCordGeometry(*cord);
    // True only for a join with both ends set that no other cord already makes.
    return cord->inputIndex != 0 && cord->outputIndex != 0 && cord->distinct;
}

// ---------------------------------------------------------------------------------------------
// Geometry

juce::Rectangle<int> KAPatcher::boundsInParent(const juce::Component* c) const
{
    // Converts a component's bounds into this patcher's parent coordinates, the space that getX
    // and getY of the patcher are in.
    juce::Rectangle<int> b = c->getBounds();
    const juce::Component* from = c->getParentComponent();
    const juce::Component* to = getParentComponent();
    if (from != nullptr && to != nullptr && from != to) b = to->getLocalArea(from, b);
    return b;
}

// The point lies on the widget's edge facing the patcher's middle. A widget whose top is below the
// middle attaches at its top edge minus 1; any other attaches at its bottom edge. A widget with a
// nonzero "is_trigger" and no "output" component property attaches at its centre. For example, a
// patcher at y 0 and height 400 with a dial at (100,300,40,40) gives (120, 299). A port at
// (50,20,20,20) gives (60, 40). A missing widget gives (0, 0).
Vec2 KAPatcher::getConnectionPoint(const KAWidget* widget) const
{
    if (widget == nullptr || widget->getComponent() == nullptr) return Vec2(0.0f, 0.0f);
    const juce::Component* c = widget->getComponent();
    const juce::Rectangle<int> b = boundsInParent(c);
    const int x = b.getX(), y = b.getY(), w = b.getWidth(), h = b.getHeight();
    const int px = getX(), py = getY(), ph = getHeight();
    const float cx = static_cast<float>(x + w / 2) - static_cast<float>(px);
    const float cy = static_cast<float>(y + h / 2) - static_cast<float>(py);
    float offset = static_cast<float>(h / 2);
    const KAProperty& trigger = widget->getProperty(sym("is_trigger"));
    const bool outputFlag = static_cast<bool>(c->getProperties().getWithDefault("output", false));
    if (trigger.getType() == KAProperty::kFloat && trigger.getFloatValue() != 0.0f && !outputFlag)
        offset = 0.0f;
    if (y > static_cast<int>(static_cast<float>(ph / 2) + static_cast<float>(py)))
        return Vec2(cx, cy - offset - 1.0f);
    return Vec2(cx, cy + offset);
}

void KAPatcher::updateCordGeometry(KAPatchCord& cord)
{
    const int u = rootGridUnit();
    const int half = u / 2;
    const int H = getHeight();
    const float span = static_cast<float>(H - half) - static_cast<float>(half);
    const float base = static_cast<float>(half);
    // Each input gets its own horizontal lane, spaced evenly across the height inside half a grid
    // unit of margin. It uses lastInputIndex, so a cord whose input end is loose keeps the lane of
    // the last port it had. For example, H=400, u=40 and three inputs give, for input 1,
    // floor(360*1/4 + 20) + 0.5 = 110.5.
    float lane = std::floor(span * static_cast<float>(cord.lastInputIndex) /
                                static_cast<float>(inputCount_ + 1) +
                            base) +
                 0.5f;

    if (cord.inputIndex != 0)
        if (KAOutlet* port = getOutlet(cord.inputIndex)) cord.startPoint = getConnectionPoint(port);
    if (cord.outputIndex != 0 && cord.outputIndex <= outputCount_)
        if (KAWidget* dial = getOutputDial(cord.outputIndex))
        {
            cord.endPoint = getConnectionPoint(dial);
            cord.triggerFlag = arrowFlagFor(dial);
        }

    const Vec2 start = cord.startPoint;
    const Vec2 end = cord.endPoint;
    const float middle = span * 0.5f + base;
    const float d = std::fabs(end.x - start.x) + std::fabs(end.y - start.y);
    // When both ends lie above the middle, the lane is pulled up to at most the ends' Manhattan
    // distance. When both lie below, it is pushed down to at least H minus that distance. For
    // example, ends (60,40) and (120,80) give d=100, so lane 110.5 becomes 100. Ends on opposite
    // sides keep the spaced lane.
    if (middle > start.y && middle > end.y)
        lane = std::min(d, lane);
    else if (start.y > middle && end.y > middle)
        lane = std::max(static_cast<float>(H) - d, lane);

    // Every cord is four points: down or up from the start, across on the lane, then to the end.
    cord.points = {Vec2(start.x, start.y), Vec2(start.x, lane), Vec2(end.x, lane),
                   Vec2(end.x, end.y)};
    juce::Path corners;
    // Half-pixel offsets put the strokes on pixel centres. The corners are rounded by an eighth of
    // the grid unit.
    corners.startNewSubPath(cord.points[0].x + 0.5f, cord.points[0].y + 0.5f);
    for (size_t i = 1; i < cord.points.size(); ++i)
        corners.lineTo(cord.points[i].x + 0.5f, cord.points[i].y + 0.5f);
    cord.path = corners.createPathWithRoundedCorners(static_cast<float>(u) * 0.125f);
    cord.updateHandleRects(static_cast<float>(u));
}

void KAPatcher::updateAllCordGeometry()
{
    for (const CordPtr& cord : cords_) updateCordGeometry(*cord);
}

int KAPatcher::outletAt(const Vec2& p) const
{
    // p must be in parent coordinates. Slot 0 is never filled, so a result of 0 always means no
    // port.
    for (size_t i = 0; i < outlets_.size(); ++i)
    {
        const KAOutlet* port = outlets_[i].getComponent();
        if (port == nullptr) continue;
        if (boundsInParent(port).contains(static_cast<int>(std::floor(p.x)),
                                          static_cast<int>(std::floor(p.y))))
            return static_cast<int>(i);
    }
    return 0;
}

int KAPatcher::outputDialAt(const Vec2& p) const
{
    // Same rule as outletAt, with disabled dials skipped so that they cannot take a cord.
    for (size_t i = 0; i < dials_.size(); ++i)
    {
        const juce::Component* c = dials_[i].component.getComponent();
        // isEnabled answers for the component and all its parents.
        if (c == nullptr || !c->isEnabled()) continue;
        if (boundsInParent(c).contains(static_cast<int>(std::floor(p.x)),
                                       static_cast<int>(std::floor(p.y))))
            return static_cast<int>(i);
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Selection and handles

void KAPatcher::setDialHighlight(int index, bool on, const juce::Colour* colour)
{
    KAWidget* dial = getOutputDial(index);
    if (dial == nullptr) return;
    // Without a colour, only the on/off state changes and the dial keeps its last highlight
    // colour.
    if (colour != nullptr)
        dial->setPropertyImmediate(sym("highlight_color"), colourSignal(*colour));
    dial->setPropertyImmediate(sym("highlight"), on ? 1.0f : 0.0f);
}

void KAPatcher::resetHighlights()
{
    // Clears selection and every highlight and removes all handles. It does not repaint.
    for (const CordPtr& cord : cords_) cord->selected = false;
    for (size_t i = 1; i < outlets_.size(); ++i)
        if (KAOutlet* port = outlets_[i].getComponent()) port->setHighlight(false);
    for (int i = 1; i < static_cast<int>(dials_.size()); ++i) setDialHighlight(i, false, nullptr);
    handles_.clear();
}

void KAPatcher::setCordSelected(const CordPtr& cord, bool selected)
{
    // Does nothing when the state is unchanged, so handles are added or removed only on a real
    // change.
    if (cord == nullptr || cord->selected == selected) return;
    cord->selected = selected;
    if (KAOutlet* port = getOutlet(cord->inputIndex); port != nullptr && port->isHighlighted())
        port->setHighlight(false);
    updateHandles(cord);
}

void KAPatcher::updateHandles(const CordPtr& cord)
{
    // After the cord's own flag is set, j counts the selected cords sharing its input and i those
    // sharing its output. The output handle takes the colours of the first such cord, or grey when
    // their cord colours differ.
    int j = 0;
    int i = 0;
    juce::Colour outline, fill;
    for (const CordPtr& c : cords_)
    {
        if (!c->selected) continue;
        if (c->inputIndex == cord->inputIndex) ++j;
        if (c->outputIndex == cord->outputIndex)
        {
            if (i == 0)
            {
                outline = c->cordColour;
                fill = c->secondColour;
            }
            else if (c->cordColour != outline)
            {
                outline = kGreyDark;
                fill = kGreyLight;
            }
            ++i;
        }
    }
    // On selection, the first selected cord at an input or output adds that end's handle. For
    // example, selecting A (1 to 1) and then B (1 to 2) gives one input handle for input 1 and
    // output handles for 1 and 2. A second cord at an input reuses the existing handle.
    if (cord->selected)
    {
        if (j == 1) addHandle(cord, 0);
        if (i == 1)
        {
            addHandle(cord, 1);
            return;
        }
    }
    else
    {
        // On deselection, an end's handle goes only when no selected cord is left there.
        if (j == 0) removeHandles(cord, 0);
        if (i == 0)
        {
            removeHandles(cord, 1);
            return;
        }
    }
    // With two or more selected cords at one output, the shared handle is found or made and
    // recoloured.
    if (i >= 2)
    {
        const HandlePtr h = findOrAddHandle(cord, 1);
        h->outlineColour = outline;
        h->fillColour = fill;
    }
}

// A handle is identified by its end (0 input, 1 output) and the index at that end. This adds
// without checking, while findOrAddHandle reuses an existing one.
KAPatcher::HandlePtr KAPatcher::addHandle(const CordPtr& cord, int end)
{
    auto h = std::make_shared<KAHandle>();
    h->outlineColour = cord->cordColour;
    h->fillColour = cord->secondColour;
    h->index = cord->indexAt(end);
    h->end = end;
    h->cord = cord;
    h->square = cord->squareAt(end);
    handles_.push_back(h);
    return h;
}

KAPatcher::HandlePtr KAPatcher::findOrAddHandle(const CordPtr& cord, int end)
{
    const int index = cord->indexAt(end);
    for (const HandlePtr& h : handles_)
        if (h->end == end && h->index == index) return h;
    return addHandle(cord, end);
}

void KAPatcher::removeHandles(const CordPtr& cord, int end)
{
    const int index = cord->indexAt(end);
    // Removes every handle at that end and index, whichever cord created it.
    handles_.remove_if([&](const HandlePtr& h) { return h->end == end && h->index == index; });
}

void KAPatcher::removeCord(const CordPtr& cord)
{
    cords_.remove(cord);
}

void KAPatcher::moveToFront(const CordPtr& cord)
{
    cords_.remove(cord);
    // The front is drawn on top, and hit lists in mouseDown are collected front first.
    cords_.push_front(cord);
}

void KAPatcher::deleteSelectedCords()
{
    const size_t before = cords_.size();
    // The matrix is rebuilt and sent only when something was actually removed.
    cords_.remove_if([](const CordPtr& c) { return c->selected; });
    const bool removed = cords_.size() != before;
    resetHighlights();
    repaint();
    if (removed)
    {
        getMatrixFromCords(matrix_);
        sendMatrixChange(matrix_);
    }
}

void KAPatcher::cancelDrags()
{
    // Drag loops compare this counter around each setCordEndpoints call. That call sends a matrix
    // change, and a matrix that comes back through handlePropertyChange ends the drag mid-loop.
    ++dragGeneration_;
    // Marks a port drag as cancelled so that its mouse-up is not logged as missing a cord.
    if (newCord_ != nullptr) outletDragCancelled_ = true;
    mouseMode_ = 0;
    grabbedHandle_.reset();
    draggedCords_.clear();
    newCord_.reset();
    outputUnderMouse_ = 0;
}

// ---------------------------------------------------------------------------------------------
// Properties

void KAPatcher::handlePropertyChange(ka::Symbol property, const KAProperty& value)
{
    if (property != sym("matrix") || value.getType() != KAProperty::kSignal) return;
    const KASignal& m = value.getSignalValue();
    // A matrix of the same dimensions that is empty or equal to the stored one is ignored. This is
    // what makes the echo of the patcher's own sendMatrixChange do nothing.
    if (m.getWidth() == matrix_.getWidth() && m.getHeight() == matrix_.getHeight() &&
        m.getDepth() == matrix_.getDepth() && (m.getSize() == 0 || m == matrix_))
        return;
    // A new patch (a program change, a paste, a preset) replaces the cords under a drag: the
    // drag ends here and its release does nothing.
    cancelDrags();
    matrix_ = m;
    setCordsFromMatrix(matrix_);
    resetHighlights();
    repaint();
}

// ---------------------------------------------------------------------------------------------
// Mouse and keys

void KAPatcher::mouseDown(const juce::MouseEvent& e)
{
    // A press is handled in this order: a handle under the mouse without shift, then cords under
    // the mouse, then empty space, which starts a band selection.
    if (!isEnabled() || !ka::isPrimaryButton(e)) return;
    if (isShowing()) grabKeyboardFocus();
    const Vec2 p(static_cast<float>(e.x), static_cast<float>(e.y));
    const bool shift = e.mods.isShiftDown();

    std::vector<CordPtr> hits;
    for (const CordPtr& cord : cords_)
        if (cord->hitTest(p)) hits.push_back(cord);
    const int selectedHits = static_cast<int>(
        std::count_if(hits.begin(), hits.end(), [](const CordPtr& c) { return c->selected; }));

    HandlePtr handle;
    for (const HandlePtr& h : handles_)
        if (h->contains(p))
        {
            handle = h;
            break;
        }

    // Grabbing a handle drags every selected cord sharing that end's index and deselects all
    // others, which also updates their handles.
    if (handle != nullptr && !shift)
    {
        mouseMode_ = 2;
        grabbedHandle_ = handle;
        grabbedEnd_ = handle->end;
        draggedCords_.clear();
        std::vector<CordPtr> others;
        for (const CordPtr& cord : cords_)
        {
            if (cord->selected && cord->indexAt(grabbedEnd_) == handle->index)
                draggedCords_.push_back(cord);
            else
                others.push_back(cord);
        }
        for (const CordPtr& cord : others) setCordSelected(cord, false);
    }
    else if (!hits.empty())
    {
        // By default the frontmost cord under the mouse is taken.
        CordPtr pick = hits.front();
        int endGrab = -1;
        if (!shift)
        {
            // With one selected cord under the mouse, the rearmost unselected one is taken.
            // Repeated clicks then cycle the stack. For example, hits [A,B,C] with A selected
            // picks C, which moves to the front as [C,A,B]. The next click picks B, then A.
            if (selectedHits == 1)
            {
                for (auto it = hits.rbegin(); it != hits.rend(); ++it)
                    if (!(*it)->selected)
                    {
                        pick = *it;
                        break;
                    }
            }
            else if (selectedHits >= 2)
            {
                for (const CordPtr& c : hits)
                    if (c->selected)
                    {
                        pick = c;
                        break;
                    }
            }
            else
            {
                // With nothing under the mouse selected, a press on a cord's end square, searched
                // from the rearmost cord, grabs that end at once and starts dragging it.
                for (auto it = hits.rbegin(); it != hits.rend() && endGrab < 0; ++it)
                {
                    if (squareContains((*it)->inputSquare, p))
                        endGrab = 0;
                    else if (squareContains((*it)->outputSquare, p))
                        endGrab = 1;
                    if (endGrab >= 0) pick = *it;
                }
            }
        }
        moveToFront(pick);
        // Shift only toggles the picked cord, keeps the rest of the selection and never starts a
        // drag.
        if (shift)
            setCordSelected(pick, !pick->selected);
        else
        {
            resetHighlights();
            setCordSelected(pick, true);
            if (endGrab >= 0)
            {
                mouseMode_ = 2;
                grabbedHandle_ = findOrAddHandle(pick, endGrab);
                grabbedEnd_ = endGrab;
                draggedCords_.assign(1, pick);
            }
        }
    }
    else
    {
        // Shift keeps the existing selection so that the band adds to it.
        if (!shift) resetHighlights();
        mouseMode_ = 1;
        mouseDownPosition_ = p;
        mousePosition_ = p;
    }
    repaint();
}

void KAPatcher::mouseDrag(const juce::MouseEvent& e)
{
    if (!isEnabled() || !ka::isPrimaryButton(e)) return;
    mousePosition_ = Vec2(static_cast<float>(e.x), static_cast<float>(e.y));
    // outletAt and outputDialAt need parent coordinates.
    const Vec2 q(mousePosition_.x + static_cast<float>(getX()),
                 mousePosition_.y + static_cast<float>(getY()));
    const bool shift = e.mods.isShiftDown();

    if (mouseMode_ == 1)
    {
        KARect r(mouseDownPosition_, mousePosition_);
        // Grown by half a pixel on each side, so even a drag that has not moved is a 1x1 area that
        // can touch a cord.
        r = KARect(r.left() - 0.5f, r.top() - 0.5f, r.width() + 1.0f, r.height() + 1.0f);
        if (!shift) resetHighlights();
        // A copy: selecting never changes the list, but the copy keeps that obvious.
        const std::vector<CordPtr> stack(cords_.rbegin(), cords_.rend());
        // Without shift, each cord's selection becomes whether it touches the band. With shift,
        // touched cords are only added.
        for (const CordPtr& cord : stack)
        {
            const bool hit = cord->intersects(r);
            if (shift)
            {
                if (hit) setCordSelected(cord, true);
            }
            else
                setCordSelected(cord, hit);
        }
    }
    else if (mouseMode_ == 2 && !draggedCords_.empty())
    {
        // The local copy keeps the dragged cords alive if a matrix arriving during
        // setCordEndpoints clears the lists.
        const int generation = dragGeneration_;
        const std::vector<CordPtr> dragged(draggedCords_.begin(), draggedCords_.end());
        if (grabbedEnd_ == 1)
        {
            const int o = outputDialAt(q);
            bool connected = false;
            for (const CordPtr& cord : dragged)
            {
                // The end follows the mouse, then setCordEndpoints moves it to the dial's
                // connection point when one is under the mouse.
                cord->endPoint = ka::pixelCentre(mousePosition_);
                connected = setCordEndpoints(cord, cord->inputIndex, o) || connected;
                if (generation != dragGeneration_) return; // a new matrix ended the drag
            }
            // A loose end shows the arrowhead. When joined, the dial's own trigger rule decides.
            // The dial under the mouse is lit in the handle's fill colour only when at least one
            // cord made a new join.
            int trigger = 1;
            KAWidget* dial = getOutputDial(o);
            if (connected && dial != nullptr)
            {
                const juce::Colour fill = grabbedHandle_->fillColour;
                setDialHighlight(o, true, &fill);
                trigger = arrowFlagFor(dial);
            }
            for (const CordPtr& cord : dragged) cord->triggerFlag = trigger;
            for (int i = 1; i < static_cast<int>(dials_.size()); ++i)
                if (i != o || !connected) setDialHighlight(i, false, nullptr);
            // The handle follows the front dragged cord and shows a cross while that cord's output
            // is loose.
            grabbedHandle_->square = dragged.front()->outputSquare;
            grabbedHandle_->cross = dragged.front()->outputIndex == 0;
        }
        else
        {
            const int in = outletAt(q);
            bool connected = false;
            for (const CordPtr& cord : dragged)
            {
                cord->startPoint = ka::pixelCentre(mousePosition_);
                connected = setCordEndpoints(cord, in, cord->outputIndex) || connected;
                if (generation != dragGeneration_) return;
                // Each cord's output handle takes the colours of its new port, or grey while the
                // input is loose.
                const HandlePtr h = findOrAddHandle(cord, 1);
                h->outlineColour = cord->cordColour;
                h->fillColour = cord->secondColour;
            }
            // Only the port under the mouse is lit, and only when a new join was made.
            for (size_t i = 1; i < outlets_.size(); ++i)
                if (KAOutlet* port = outlets_[i].getComponent())
                    port->setHighlight(connected && static_cast<int>(i) == in);
            const CordPtr& first = dragged.front();
            grabbedHandle_->square = first->inputSquare;
            grabbedHandle_->outlineColour = first->cordColour;
            grabbedHandle_->fillColour = first->secondColour;
            grabbedHandle_->cross = first->inputIndex == 0;
        }
    }
    repaint();
}

void KAPatcher::mouseUp(const juce::MouseEvent& e)
{
    if (!isEnabled() || !ka::isPrimaryButton(e)) return;
    if (mouseMode_ == 2 && !draggedCords_.empty())
    {
        resetHighlights();
        const std::vector<CordPtr> dragged(draggedCords_.begin(), draggedCords_.end());
        // All dragged cords share the grabbed end's index, so the first one stands for all.
        // resetHighlights above removes every handle, and reselecting the kept cords builds them
        // again.
        const int k = dragged.front()->indexAt(grabbedEnd_);
        for (const CordPtr& cord : dragged)
        {
            // A cord dropped on nothing, or repeating a connection that another cord makes,
            // goes; the matrix already followed the drag.
            if (k != 0 && cord->distinct)
                setCordSelected(cord, true);
            else
                removeCord(cord);
        }
    }
    // Runs for every kind of press, so a band selection also ends here and paint stops drawing the
    // band.
    mouseMode_ = 0;
    grabbedHandle_.reset();
    draggedCords_.clear();
    repaint();
}

bool KAPatcher::keyStateChanged(bool isKeyDown)
{
    // Reads the keys' current state on any key-down change rather than a key event. Returning
    // false leaves the change unconsumed.
    if (isKeyDown && isEnabled() &&
        (juce::KeyPress::isKeyCurrentlyDown(juce::KeyPress::backspaceKey) ||
         juce::KeyPress::isKeyCurrentlyDown(juce::KeyPress::deleteKey)))
        deleteSelectedCords();
    return false;
}

// ---------------------------------------------------------------------------------------------
// Cords drawn out of a port

void KAPatcher::handleOutletMouseDown(KAOutlet* port, int, int)
{
    // Clears any cord left from an earlier port drag.
    newCord_.reset();
    outletDragCancelled_ = false;
    const auto found = outletIndices_.find(port);
    // Also checks that the slot still holds this port, since the reverse map can keep an entry for
    // a port that has since been replaced.
    if (found == outletIndices_.end() || getOutlet(found->second) != port) return;
    // The new cord starts with output 0, a loose end, so it is not in the matrix yet.
    newCord_ = addPatchCord(found->second, 0);
    outputUnderMouse_ = 0;
    resetHighlights();
    setCordSelected(newCord_, true);
}

void KAPatcher::handleOutletMouseDrag(KAOutlet* port, int x, int y)
{
    if (newCord_ == nullptr || port == nullptr) return;
    const juce::Rectangle<int> pb = boundsInParent(port);
    // The drag position comes in port coordinates. It is moved to parent space for the dial search
    // and to patcher space for the cord's end.
    const Vec2 mouse(static_cast<float>(x + pb.getX()), static_cast<float>(y + pb.getY()));
    const int o = outputDialAt(mouse);
    outputUnderMouse_ = o;
    const CordPtr cord = newCord_;
    cord->endPoint = ka::pixelCentre(
        Vec2(mouse.x - static_cast<float>(getX()), mouse.y - static_cast<float>(getY())));
    KAWidget* dial = getOutputDial(o);
    cord->triggerFlag = arrowFlagFor(dial);
    const int generation = dragGeneration_;
    // Sends a matrix change whenever the output under the mouse changes. The generation check
    // catches a new matrix that ended the drag meanwhile.
    const bool connected = setCordEndpoints(cord, cord->inputIndex, o);
    if (generation != dragGeneration_) return; // a new matrix ended the drag
    if (connected && dial != nullptr)
    {
        const juce::Colour fill = cord->secondColour;
        setDialHighlight(o, true, &fill);
    }
    // Does nothing when the cord is still selected.
    setCordSelected(cord, true);
    for (int i = 1; i < static_cast<int>(dials_.size()); ++i)
        if (i != o || !connected) setDialHighlight(i, false, nullptr);
    repaint();
}

void KAPatcher::handleOutletMouseUp(KAOutlet*, int, int)
{
    if (newCord_ != nullptr)
    {
        const CordPtr cord = newCord_;
        setCordSelected(cord, false);
        // The cord stays only when it was dropped on a dial with a new join. Otherwise it goes,
        // and the matrix already excludes it, since its output is 0 or its join is a repeat.
        if (outputUnderMouse_ != 0 && cord->distinct)
            setDialHighlight(outputUnderMouse_, false, nullptr);
        else
            removeCord(cord);
        if (KAOutlet* port = getOutlet(cord->inputIndex)) port->setHighlight(false);
    }
    else if (!outletDragCancelled_)
        debug() << "no cord!\n";
    outletDragCancelled_ = false;
    newCord_.reset();
    outputUnderMouse_ = 0;
    repaint();
}

// ---------------------------------------------------------------------------------------------
// Painting, layout and the message

void KAPatcher::paint(juce::Graphics& g)
{
    // Paints back to front: background, unselected cords, the glows of selected cords, selected
    // cords on top, the band, handles, then the message. Within each pass the list is walked from
    // its back, so the front cord is painted last.
    const float unit = static_cast<float>(rootGridUnit());
    const juce::Colour background = findColour(backgroundColourId);
    g.fillAll(background);

    juce::Colour cordBackground = background;
    // The colour unselected cords blend toward is the patcher's own, if set, then the
    // look-and-feel's, then the background.
    if (isColourSpecified(0x10A000F))
        cordBackground = findColour(0x10A000F);
    else if (KALookAndFeel* laf = getKALookAndFeel())
        cordBackground = laf->findColour(0x10A000F);

    for (auto it = cords_.rbegin(); it != cords_.rend(); ++it)
        if (!(*it)->selected) (*it)->draw(g, unit, cordBackground);
    for (auto it = cords_.rbegin(); it != cords_.rend(); ++it)
        if ((*it)->selected) (*it)->drawGlow(g, unit, background);
    for (auto it = cords_.rbegin(); it != cords_.rend(); ++it)
        if ((*it)->selected) (*it)->draw(g, unit, cordBackground);

    if (mouseMode_ == 1)
    {
        // The band is drawn between pixel centres of the press point and the current point.
        const Vec2 a = ka::pixelCentre(mouseDownPosition_);
        const Vec2 b = ka::pixelCentre(mousePosition_);
        const juce::Rectangle<float> band(std::min(a.x, b.x), std::min(a.y, b.y),
                                          std::fabs(a.x - b.x), std::fabs(a.y - b.y));
        g.setColour(juce::Colours::white.withAlpha(0.1f));
        g.fillRect(band);
        g.setColour(juce::Colours::white);
        g.drawRect(band, 0.5f);
    }

    for (auto it = handles_.rbegin(); it != handles_.rend(); ++it) (*it)->draw(g, unit);

    if (messageImage_.isValid() && messageText_.isNotEmpty())
    {
        const int mw = messageImage_.getWidth();
        const int mh = messageImage_.getHeight();
        // The message is centred over a black backing at half its current alpha.
        const int x = (getWidth() - mw) / 2;
        const int y = (getHeight() - mh) / 2;
        g.setColour(juce::Colours::black.withAlpha(messageAlpha_ * 0.5f));
        g.fillRect(x, y, mw, mh);
        g.setOpacity(messageAlpha_);
        g.drawImageAt(messageImage_, x, y);
        g.setOpacity(1.0f);
    }
}

// A new layout also moves ports and dials, so every cord's geometry is rebuilt and each handle
// re-reads its square.
void KAPatcher::resizeWidget(const KARect& bounds, int gridUnit)
{
    setGridUnit(gridUnit);
    setBounds(static_cast<int>(bounds.left()), static_cast<int>(bounds.top()),
              static_cast<int>(bounds.width()), static_cast<int>(bounds.height()));
    updateAllCordGeometry();
    for (const HandlePtr& h : handles_) h->updateRect();
    // The message image is half the patcher's size and is remade only when that size changes. A
    // zero size leaves no image, and rendering then does nothing.
    const int mw = getWidth() / 2;
    const int mh = getHeight() / 2;
    if (!messageImage_.isValid() || mw != messageImage_.getWidth() ||
        mh != messageImage_.getHeight())
    {
        messageImage_ =
            mw > 0 && mh > 0 ? juce::Image(juce::Image::ARGB, mw, mh, true) : juce::Image();
        renderMessageImage();
    }
}

void KAPatcher::showMessage(const juce::String& text, const juce::Colour& colour, float fadeSeconds)
{
    messageText_ = text;
    messageColour_ = colour;
    messageAlpha_ = 1.0f;
    fadeTotal_ = fadeSeconds;
    // A fade of 0 or less keeps the message on screen, because timerCallback only runs a fade when
    // the total is positive.
    if (fadeSeconds > 0.0f) fadeTimeLeft_ = fadeSeconds;
    renderMessageImage();
    repaint();
}

void KAPatcher::renderMessageImage()
{
    // Until the first layout there is no image; the layout renders the text then.
    if (!messageImage_.isValid()) return;
    ka::clearToTransparent(messageImage_);
    if (messageText_.isEmpty()) return;
    juce::Graphics g(messageImage_);
    juce::Font font;
    if (KALookAndFeel* laf = getKALookAndFeel()) font = laf->getFont(5);
    // Font height is half the grid unit, truncated. For example, 25 gives 12.
    font.setHeight(static_cast<float>(static_cast<int>(static_cast<float>(getGridUnit()) * 0.5f)));
    g.setFont(font);
    // The backing is the text colour at half alpha. The text may wrap to three lines and is never
    // squeezed horizontally.
    const juce::Colour c = messageColour_.withBrightness(0.75f);
    g.setColour(c.withMultipliedAlpha(0.5f));
    g.fillAll();
    g.setColour(c);
    g.drawFittedText(messageText_, messageImage_.getBounds(), juce::Justification::centred, 3,
                     1.0f);
}

void KAPatcher::timerCallback()
{
    // The negated test also stops on a NaN total.
    if (!(fadeTotal_ > 0.0f)) return;
    // Each tick counts as 0.1 s.
    fadeTimeLeft_ -= 0.1f;
    if (fadeTimeLeft_ < 0.0f)
    {
        messageText_.clear();
        messageAlpha_ = 0.0f;
        fadeTotal_ = 0.0f;
    }
    else
        messageAlpha_ = std::sqrt(fadeTimeLeft_ / fadeTotal_);
    repaint();
}
