// Tests of the patch-cord editor on the product's panel geometry: matrix to cords and back, the
// editing gestures with the matrices they send, selection, deletion, the message overlay and
// the teardown of ports and dials.
#include "app/Patcher.h"

#include "support/DebugCapture.h"
#include "support/MessageThread.h"
#include "tools/gallery/PatcherPanel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <utility>
#include <vector>

namespace
{

using ka::Symbol;
using Pair = std::pair<int, int>;
using Pairs = std::set<Pair>;

// The connections a matrix holds (input, output), 1-based.
Pairs connections(const KASignal& m)
{
    // Any element that is not zero counts, so -1 and NaN would count here as well. Width indexes
    // inputs and height indexes outputs, and pairs are 1-based to match port and dial numbers.
    Pairs out;
    for (int o = 0; o < m.getHeight(); ++o)
        for (int i = 0; i < m.getWidth(); ++i)
            if (m(i, o) != 0.0f) out.insert({i + 1, o + 1});
    return out;
}

KASignal matrixOf(const Pairs& pairs)
{
    // 14 inputs by 31 outputs at depth 1; pair (1, 1) sets element (0, 0), so pairs must lie
    // within 1..14 and 1..31.
    KASignal m(14, 31, 1);
    for (const Pair& p : pairs) m(p.first - 1, p.second - 1) = 1.0f;
    return m;
}

// Records the matrices the patcher sends.
struct Recorder : KAWidget::Listener
{
    // Each action must change patcher_matrix; its connections are stored in order, and onSend, if
    // set, runs after the matrix is stored.
    void onWidgetAction(KAWidget*, Symbol action, Symbol target, const KAProperty& value) override
    {
        EXPECT_EQ(action, Symbol("change_property"));
        EXPECT_EQ(target, Symbol("patcher_matrix"));
        sent.push_back(connections(value.getSignalValue()));
        if (onSend) onSend();
    }
    std::vector<Pairs> sent;
    std::function<void()> onSend;
};

class PatcherRig : public ::testing::Test
{
public:
    static constexpr int kUnit = 48;

    void SetUp() override
    {
        panel.layout(kUnit);
        // The recorder is attached after layout, so only matrices sent during the tests' own steps
        // are recorded.
        patcher().addListener(&recorder);
    }

    KAPatcher& patcher() { return *panel.patcher; }
    // Ports are numbered from 1, so port(1) is outlets[0].
    KAOutlet& port(int i) { return *panel.outlets[static_cast<size_t>(i - 1)]; }

    // The cords as (input, output) pairs, and the selected ones.
    Pairs cords()
    {
        Pairs out;
        for (const auto& c : patcher().getCords()) out.insert({c->inputIndex, c->outputIndex});
        return out;
    }
    Pairs selected()
    {
        Pairs out;
        for (const auto& c : patcher().getCords())
            if (c->selected) out.insert({c->inputIndex, c->outputIndex});
        return out;
    }
    // Sets the matrix as the model would; the first test checks that such a matrix is not sent
    // back.
    void setMatrix(const Pairs& pairs)
    {
        patcher().setPropertyImmediate(Symbol("matrix"), matrixOf(pairs));
    }

    // The point is in c's own coordinates; shift adds the shift modifier to the left button.
    static juce::MouseEvent event(juce::Component& c, juce::Point<float> p, bool shift = false)
    {
        const juce::Time now = juce::Time::getCurrentTime();
        const juce::ModifierKeys mods(juce::ModifierKeys::leftButtonModifier |
                                      (shift ? juce::ModifierKeys::shiftModifier : 0));
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), p, mods,
                                juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &c,
                                &c, now, p, now, 1, false);
    }

    // Gestures, with points in page pixels.
    void portDown(int i)
    {
        KAOutlet& o = port(i);
        // The press lands on the port's own centre, so no conversion from page coordinates is
        // needed.
        o.mouseDown(event(o, o.getLocalBounds().toFloat().getCentre()));
    }
    void portDrag(int i, juce::Point<float> page)
    {
        KAOutlet& o = port(i);
        // The port's position is subtracted because a drag's event stays relative to the port even
        // after the mouse has left it.
        o.mouseDrag(event(o, page - o.getPosition().toFloat()));
    }
    void portUp(int i, juce::Point<float> page)
    {
        KAOutlet& o = port(i);
        o.mouseUp(event(o, page - o.getPosition().toFloat()));
    }
    void patcherDown(juce::Point<float> page, bool shift = false)
    {
        // toPatcher converts page pixels into the patcher's own coordinates.
        patcher().mouseDown(event(patcher(), panel.toPatcher(page), shift));
    }
    void patcherDrag(juce::Point<float> page, bool shift = false)
    {
        patcher().mouseDrag(event(patcher(), panel.toPatcher(page), shift));
    }
    void patcherUp(juce::Point<float> page)
    {
        patcher().mouseUp(event(patcher(), panel.toPatcher(page)));
    }
    // A point on the horizontal run of a cord, in page pixels.
    juce::Point<float> onLane(const Pair& cord, float along = 0.5f)
    {
        for (const auto& c : patcher().getCords())
            if (c->inputIndex == cord.first && c->outputIndex == cord.second)
            {
                // Points 1 and 2 bound the horizontal run and share one y; along = 0.5 gives the
                // middle, and adding the patcher's position turns the point into page pixels.
                const Vec2& a = c->points[1];
                const Vec2& b = c->points[2];
                return juce::Point<float>(a.x + (b.x - a.x) * along, a.y) +
                       patcher().getPosition().toFloat();
            }
        // When no cord matches, the test is marked failed but keeps running, with the point (0,
        // 0).
        ADD_FAILURE() << "no cord " << cord.first << "-" << cord.second;
        return {};
    }
    // The centre of a cord's end square (0 input, 1 output), in page pixels.
    juce::Point<float> endOf(const Pair& cord, int end)
    {
        for (const auto& c : patcher().getCords())
            if (c->inputIndex == cord.first && c->outputIndex == cord.second)
            {
                const KARect& s = c->squareAt(end);
                return juce::Point<float>(s.left() + s.width() * 0.5f,
                                          s.top() + s.height() * 0.5f) +
                       patcher().getPosition().toFloat();
            }
        ADD_FAILURE() << "no cord " << cord.first << "-" << cord.second;
        return {};
    }
    // A page point the tests use as free of ports, dials and cords.
    juce::Point<float> emptySpot() { return {570.0f, 300.0f}; }

    velko::test::ScopedMessageThread messageThread;
    velko::gallery::PatcherPanel panel;
    Recorder recorder;
};

TEST_F(PatcherRig, MatrixElementsBecomeCordsWhenFiniteAndAtLeastOne)
{
    struct Case
    {
        float value;
        bool cord;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // A value becomes a cord when it is finite and at least 1 in magnitude, whatever its sign;
    // element (4, 6) is the pair (5, 7).
    const Case cases[] = {{0.99f, false}, {-0.5f, false}, {1.0f, true},
                          {2.7f, true},   {-1.0f, true},  {1e30f, true},
                          {inf, false},   {-inf, false},  {std::nanf(""), false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.value);
        // Cleared first so each case starts with no cords.
        setMatrix({});
        KASignal m(14, 31, 1);
        m(4, 6) = c.value;
        patcher().setPropertyImmediate(Symbol("matrix"), m);
        EXPECT_EQ(cords(), (c.cord ? Pairs{{5, 7}} : Pairs{}));
    }
    EXPECT_TRUE(recorder.sent.empty()) << "a matrix from the model is not sent back";
}

TEST_F(PatcherRig, OneConnectionRoundTripsAndEqualMatricesKeepTheSelection)
{
    KASignal m(14, 31, 1);
    // Element (2, 30) is input 3 to output 31, the last output.
    m(2, 30) = 1.0f;
    patcher().setPropertyImmediate(Symbol("matrix"), m);
    ASSERT_EQ(cords(), (Pairs{{3, 31}}));
    KASignal back;
    patcher().getMatrixFromCords(back);
    EXPECT_EQ(back, m);

    // The cord meets the port below it and the dial above it, on its lane.
    const auto& cord = *patcher().getCords().front();
    ASSERT_EQ(cord.points.size(), 4u);
    // The cord starts half a pixel left of port 3's centre and ends on the x of dial 31's centre.
    EXPECT_EQ(cord.points[0].x, panel.portCentre(3).x - 0.5f);
    EXPECT_EQ(cord.points[3].x, panel.dialCentre(31).x);
    // The lane for input 3: floor(96 * 3 / 15 + 24) + 0.5 = floor(43.2) + 0.5 = 43.5.
    const float lane = std::floor(96.0f * 3.0f / 15.0f + 24.0f) + 0.5f;
    EXPECT_EQ(cord.points[1].y, lane);
    EXPECT_EQ(cord.triggerFlag, 0) << "a cord into an ordinary dial has no arrowhead";
    // Geometry is rebuilt after each change before the flag is read; only the negative is_trigger
    // sets it to 1, while 1.0 gives 0 just as 0 does.
    for (const float isTrigger : {-1.0f, 1.0f})
    {
        panel.dials[30]->setProperty(Symbol("is_trigger"), isTrigger);
        patcher().updateAllCordGeometry();
        EXPECT_EQ(patcher().getCords().front()->triggerFlag, isTrigger < 0.0f ? 1 : 0)
            << "is_trigger " << isTrigger;
    }
    panel.dials[30]->setProperty(Symbol("is_trigger"), 0.0f);
    patcher().updateAllCordGeometry();

    patcherDown(onLane({3, 31}));
    patcherUp(onLane({3, 31}));
    ASSERT_EQ(selected(), (Pairs{{3, 31}}));
    // A copy with equal elements keeps the cords and the selection.
    patcher().setPropertyImmediate(Symbol("matrix"), KASignal(m));
    EXPECT_EQ(selected(), (Pairs{{3, 31}})) << "an equal matrix changes nothing";
    // Adding (1, 1) changes the matrix, so the cords are rebuilt and the selection is lost.
    m(0, 0) = 1.0f;
    patcher().setPropertyImmediate(Symbol("matrix"), m);
    EXPECT_EQ(cords(), (Pairs{{1, 1}, {3, 31}}));
    EXPECT_TRUE(selected().empty());
    KASignal other(14, 31, 2); // same elements, another depth
    other(0, 0) = 1.0f;
    // The press is left without a release; the depth-2 matrix still replaces the cords, and since
    // its element (2, 30) is 0, only (1, 1) remains.
    patcherDown(onLane({3, 31}));
    patcher().setPropertyImmediate(Symbol("matrix"), other);
    EXPECT_EQ(cords(), (Pairs{{1, 1}}));
}

TEST_F(PatcherRig, EditingGesturesAndTheMatricesTheySend)
{
    // One row per gesture: the matrix before, the gesture, the cords after it and every matrix
    // sent during it, in order.
    struct Row
    {
        const char* name;
        Pairs before;
        std::function<void(PatcherRig&)> gesture;
        Pairs after;
        std::vector<Pairs> sent;
    };
    const Row rows[] = {
        {"a cord from a port released over empty space",
         {},
         [](PatcherRig& r)
         {
             r.portDown(3);
             r.portDrag(3, r.emptySpot());
             // Released over empty space, so no cord is made and nothing is sent.
             r.portUp(3, r.emptySpot());
         },
         {},
         {}},
        {"a cord from a port onto a dial",
         {},
         [](PatcherRig& r)
         {
             r.portDown(3);
             r.portDrag(3, r.emptySpot());
             // The matrix is sent as soon as the drag reaches dial 31; the release at the same
             // point sends nothing more.
             r.portDrag(3, r.panel.dialCentre(31));
             r.portUp(3, r.panel.dialCentre(31));
         },
         {{3, 31}},
         {{{3, 31}}}},
        {"a cord moved from one dial to another before release",
         {},
         [](PatcherRig& r)
         {
             r.portDown(3);
             r.portDrag(3, r.panel.dialCentre(31));
             // Moving on to dial 30 before release sends a second matrix.
             r.portDrag(3, r.panel.dialCentre(30));
             r.portUp(3, r.panel.dialCentre(30));
         },
         {{3, 30}},
         {{{3, 31}}, {{3, 30}}}},
        {"a cord taken off its dial again",
         {},
         [](PatcherRig& r)
         {
             r.portDown(3);
             r.portDrag(3, r.panel.dialCentre(31));
             // Dragging off the dial again sends an empty matrix.
             r.portDrag(3, r.emptySpot());
             r.portUp(3, r.emptySpot());
         },
         {},
         {{{3, 31}}, {}}},
        {"a disabled dial takes no cord",
         {},
         [](PatcherRig& r)
         {
             // Dial 31 is disabled for this row only and enabled again, so later rows find it
             // enabled.
             r.panel.dials[30]->setEnabled(false);
             r.portDown(3);
             r.portDrag(3, r.panel.dialCentre(31));
             r.portUp(3, r.panel.dialCentre(31));
             r.panel.dials[30]->setEnabled(true);
         },
         {},
         {}},
        {"a cord repeating a connection",
         {{3, 31}},
         [](PatcherRig& r)
         {
             r.portDown(3);
             r.portDrag(3, r.panel.dialCentre(31));
             // Repeating an existing connection still sends once but leaves a single cord.
             r.portUp(3, r.panel.dialCentre(31));
         },
         {{3, 31}},
         {{{3, 31}}}},
        {"the output handle of a selected cord moved to another dial",
         {{1, 12}},
         [](PatcherRig& r)
         {
             // A click on the lane selects the cord first; then its output end square is dragged
             // to dial 13, and only the final matrix is sent.
             r.patcherDown(r.onLane({1, 12}));
             r.patcherUp(r.onLane({1, 12}));
             const auto end = r.endOf({1, 12}, 1);
             r.patcherDown(end);
             r.patcherDrag(r.panel.dialCentre(13));
             r.patcherUp(r.panel.dialCentre(13));
         },
         {{1, 13}},
         {{{1, 13}}}},
        {"an unselected cord's input end dropped on empty space",
         {{1, 12}},
         [](PatcherRig& r)
         {
             // An unselected cord's end can be grabbed directly; dropping it on empty space
             // removes the cord and sends an empty matrix.
             r.patcherDown(r.endOf({1, 12}, 0));
             r.patcherDrag(r.emptySpot());
             r.patcherUp(r.emptySpot());
         },
         {},
         {{}}},
        {"an input end moved to another port",
         {{1, 12}},
         [](PatcherRig& r)
         {
             r.patcherDown(r.endOf({1, 12}, 0));
             r.patcherDrag(r.panel.portCentre(8));
             r.patcherUp(r.panel.portCentre(8));
         },
         {{8, 12}},
         {{{8, 12}}}},
        {"an end dropped where another cord already connects",
         {{1, 12}, {1, 13}},
         [](PatcherRig& r)
         {
             // The click at 0.9 along picks (1, 13); its output end is then dropped on dial 12,
             // where (1, 12) already connects, and the two become one cord.
             r.patcherDown(r.onLane({1, 13}, 0.9f));
             r.patcherUp(r.onLane({1, 13}, 0.9f));
             const auto end = r.endOf({1, 13}, 1);
             r.patcherDown(end);
             r.patcherDrag(r.panel.dialCentre(12));
             r.patcherUp(r.panel.dialCentre(12));
         },
         {{1, 12}},
         {{{1, 12}}}},
        {"a new matrix during a cord drawn from a port",
         {},
         [](PatcherRig& r)
         {
             r.portDown(3);
             r.portDrag(3, r.panel.dialCentre(31));
             // The model's matrix arrives mid-drag: it replaces the cords, and the later drag and
             // the release send nothing further.
             r.setMatrix({{5, 20}});
             r.portDrag(3, r.panel.dialCentre(30));
             r.portUp(3, r.panel.dialCentre(30));
         },
         {{5, 20}},
         {{{3, 31}}}},
        {"a new matrix during a handle drag",
         {{1, 12}},
         [](PatcherRig& r)
         {
             r.patcherDown(r.endOf({1, 12}, 1));
             r.patcherDrag(r.panel.dialCentre(13));
             // The same holds for a handle drag: after the new matrix only (2, 14) stands, and
             // only the earlier send of (1, 13) is recorded.
             r.setMatrix({{2, 14}});
             r.patcherDrag(r.panel.dialCentre(15));
             r.patcherUp(r.panel.dialCentre(15));
         },
         {{2, 14}},
         {{{1, 13}}}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        setMatrix(row.before);
        recorder.sent.clear();
        // Any debug text written during the gesture is captured, and it must stay empty.
        const velko::test::DebugCapture capture;
        row.gesture(*this);
        EXPECT_EQ(cords(), row.after);
        EXPECT_EQ(recorder.sent, row.sent);
        EXPECT_TRUE(selected().size() <= 1);
        // After each gesture the patcher must be at rest, in mouse mode 0 with no dragged cords
        // and no new cord, and the matrix read back from its cords must match them.
        EXPECT_EQ(patcher().getMouseMode(), 0);
        EXPECT_TRUE(patcher().getDraggedCords().empty());
        EXPECT_EQ(patcher().getNewCord(), nullptr);
        EXPECT_EQ(capture.text(), "");
        KASignal m;
        patcher().getMatrixFromCords(m);
        EXPECT_EQ(connections(m), row.after);
    }
}

TEST_F(PatcherRig, ClicksCycleThroughStackedCordsAndShiftToggles)
{
    setMatrix({{1, 12}, {1, 13}, {1, 14}});
    const auto spot = onLane({1, 12}, 0.5f); // all three run here
    std::set<Pair> seen;
    // Each click on the same spot selects exactly one cord and moves on to another, so three
    // clicks visit all three.
    for (int click = 0; click < 3; ++click)
    {
        patcherDown(spot);
        patcherUp(spot);
        const Pairs now = selected();
        ASSERT_EQ(now.size(), 1u);
        seen.insert(*now.begin());
    }
    EXPECT_EQ(seen.size(), 3u) << "three clicks visit the three cords";

    setMatrix({{1, 12}, {8, 20}});
    patcherDown(onLane({1, 12}));
    patcherUp(onLane({1, 12}));
    // Shift-clicking adds a cord to the selection; shift-clicking a selected cord removes it.
    patcherDown(onLane({8, 20}), true);
    patcherUp(onLane({8, 20}));
    EXPECT_EQ(selected(), (Pairs{{1, 12}, {8, 20}}));
    patcherDown(onLane({1, 12}), true);
    patcherUp(onLane({1, 12}));
    EXPECT_EQ(selected(), (Pairs{{8, 20}}));
    // Selecting never sends a matrix.
    EXPECT_TRUE(recorder.sent.empty());
}

TEST_F(PatcherRig, RubberBandSelectsAndShiftOnlyAdds)
{
    setMatrix({{1, 12}, {14, 31}});
    // A band around the left cord's lane only.
    const auto left = onLane({1, 12});
    // A band 40 pixels wide and 16 high around the middle of the left cord's lane.
    patcherDown(left + juce::Point<float>(-20.0f, -8.0f));
    patcherDrag(left + juce::Point<float>(20.0f, 8.0f));
    // Mouse mode 1 while the band is dragged; at rest it is 0.
    EXPECT_EQ(patcher().getMouseMode(), 1);
    EXPECT_EQ(selected(), (Pairs{{1, 12}}));
    patcherUp(left);
    // Shift and a band around the right cord: both selected.
    const auto right = onLane({14, 31}, 0.5f);
    patcherDown(right + juce::Point<float>(-5.0f, -8.0f), true);
    patcherDrag(right + juce::Point<float>(5.0f, 8.0f), true);
    patcherUp(right);
    EXPECT_EQ(selected(), (Pairs{{1, 12}, {14, 31}}));
    // Without shift, a band over nothing clears the selection.
    patcherDown(emptySpot());
    patcherDrag(emptySpot() + juce::Point<float>(3.0f, 3.0f));
    patcherUp(emptySpot());
    EXPECT_TRUE(selected().empty());
    EXPECT_TRUE(recorder.sent.empty());
}

TEST_F(PatcherRig, DeletingSelectedCordsSendsTheMatrixOnlyWhenSomethingWent)
{
    setMatrix({{1, 12}, {8, 20}, {14, 31}});
    // With nothing selected, deleting removes nothing and sends nothing.
    patcher().deleteSelectedCords();
    EXPECT_EQ(cords().size(), 3u);
    EXPECT_TRUE(recorder.sent.empty());

    patcherDown(onLane({1, 12}));
    patcherUp(onLane({1, 12}));
    patcherDown(onLane({14, 31}), true);
    patcherUp(onLane({14, 31}));
    patcher().deleteSelectedCords();
    EXPECT_EQ(cords(), (Pairs{{8, 20}}));
    // One matrix is sent, holding the cords that remain.
    EXPECT_EQ(recorder.sent, (std::vector<Pairs>{{{8, 20}}}));
    // The handles of the deleted cords go with them.
    EXPECT_TRUE(patcher().getHandles().empty());
}

TEST_F(PatcherRig, SelectedCordsShareHandlesAndHighlightTheirDial)
{
    setMatrix({{1, 12}, {2, 12}});
    // Points where only one of the two cords runs.
    patcherDown(onLane({1, 12}, 0.2f));
    patcherUp(onLane({1, 12}, 0.2f));
    // A single selected cord shows two handles, one at each end.
    EXPECT_EQ(patcher().getHandles().size(), 2u);
    patcherDown(onLane({2, 12}, 0.15f), true);
    patcherUp(onLane({2, 12}, 0.15f));
    ASSERT_EQ(selected(), (Pairs{{1, 12}, {2, 12}}));
    // Two input handles and one output handle where both cords meet the dial.
    int inputs = 0, outputs = 0;
    // End 0 marks an input handle; the two cords share one output handle on dial 12.
    for (const auto& h : patcher().getHandles()) (h->end == 0 ? inputs : outputs) += 1;
    EXPECT_EQ(inputs, 2);
    EXPECT_EQ(outputs, 1);

    // Dragging the shared output handle moves both cords and lights the dial under it.
    patcherDown(endOf({1, 12}, 1));
    patcherDrag(panel.dialCentre(13));
    // dials[12] is dial 13, now under the dragged handle; dials[11], dial 12, is no longer lit.
    EXPECT_EQ(panel.dials[12]->getFloatProperty(Symbol("highlight")), 1.0f);
    EXPECT_EQ(panel.dials[11]->getFloatProperty(Symbol("highlight")), 0.0f);
    patcherUp(panel.dialCentre(13));
    EXPECT_EQ(cords(), (Pairs{{1, 13}, {2, 13}}));
    EXPECT_EQ(selected(), (Pairs{{1, 13}, {2, 13}}));
    // The highlight is cleared on release.
    EXPECT_EQ(panel.dials[12]->getFloatProperty(Symbol("highlight")), 0.0f);
    EXPECT_EQ(recorder.sent.back(), (Pairs{{1, 13}, {2, 13}}));
}

TEST_F(PatcherRig, RegistrationIgnoresIndicesOutOfRange)
{
    KAPatcher lone(&panel.page);
    velko::gallery::StandInDial dial(&panel.page);
    // 0, a negative index, one past kMaxIndex and 2^30 are all rejected for dials and for ports.
    for (int index : {0, -3, KAPatcher::kMaxIndex + 1, 1 << 30})
    {
        lone.addOutputDial(&dial, index);
        lone.addOutlet(&port(1), index);
    }
    EXPECT_EQ(lone.getInputCount(), 0);
    EXPECT_EQ(lone.getOutputCount(), 0);
    lone.addOutputDial(&dial, 4);
    // A single dial registered at index 4 gives an output count of 4.
    EXPECT_EQ(lone.getOutputCount(), 4);
    EXPECT_EQ(dial.getFloatProperty(Symbol("output")), 1.0f);
    {
        const velko::test::DebugCapture capture;
        // No port has been registered as input 2, so no cord is made and one debug line names the
        // index.
        EXPECT_EQ(lone.addPatchCord(2, 4), nullptr);
        EXPECT_EQ(capture.text(), "KAPatcher::addPatchCord: couldn't find input! (2)\n");
    }
}

// The patcher covers itself with its background: opaque when that colour is, so that what lies
// behind is neither painted nor blended; a see-through background must let it show.
TEST_F(PatcherRig, OpaqueExactlyWhenItsBackgroundIs)
{
    KAPatcher lone(&panel.page);
    lone.resizeWidget(KARect(0, 0, 200, 100), kUnit);
    // The panel's patcher, with its default background, is opaque.
    EXPECT_TRUE(patcher().isOpaque());
    const struct
    {
        juce::Colour background;
        bool opaque;
    } cases[] = {
        {juce::Colour(0xff102030), true},
        {juce::Colour(0x80102030), false},
        {juce::Colour(0xff405060), true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.background.toString());
        lone.setColour(KAPatcher::backgroundColourId, c.background);
        EXPECT_EQ(lone.isOpaque(), c.opaque);
        juce::Image image(juce::Image::ARGB, 200, 100, false);
        // The image is filled red first, so a see-through background shows red beneath it.
        image.clear(image.getBounds(), juce::Colours::red);
        {
            juce::Graphics g(image);
            lone.paintEntireComponent(g, false);
        }
        const juce::Colour shown(image.getPixelAt(100, 50));
        if (c.opaque)
            EXPECT_EQ(shown, c.background);
        else
            EXPECT_GT(shown.getRed(), 0x80) << "the red beneath shows through";
    }
}

TEST_F(PatcherRig, MessageOverlayFadesAndStays)
{
    KAPatcher lone(&panel.page);
    lone.showMessage("early", juce::Colours::red, 0.0f);
    EXPECT_FALSE(lone.getMessageImage().isValid()) << "no image before the first layout";
    lone.resizeWidget(KARect(0, 0, 200, 100), kUnit);
    ASSERT_TRUE(lone.getMessageImage().isValid());
    // Laid out at 200 by 100, the message image is half as wide and half as high.
    EXPECT_EQ(lone.getMessageImage().getWidth(), 100);
    EXPECT_EQ(lone.getMessageImage().getHeight(), 50);
    EXPECT_GT(lone.getMessageImage().getPixelAt(50, 25).getAlpha(), 0);

    lone.showMessage("fading", juce::Colours::white, 1.0f);
    lone.timerCallback();
    // sqrt(0.9) after one tick and 0 after the tenth fit a level that falls by 0.1 each tick, with
    // the alpha as its square root.
    EXPECT_FLOAT_EQ(lone.getMessageAlpha(), std::sqrt(0.9f));
    int ticks = 1;
    // The cap of 50 keeps the loop finite if the text never clears; ticks includes the first tick
    // made above.
    while (lone.getMessageText().isNotEmpty() && ticks < 50)
    {
        lone.timerCallback();
        ++ticks;
    }
    EXPECT_EQ(ticks, 10);
    EXPECT_EQ(lone.getMessageAlpha(), 0.0f);

    // With the text gone nothing is drawn over the patcher's background.
    const auto centre = [&lone]
    {
        juce::Image image(juce::Image::ARGB, 200, 100, true);
        juce::Graphics g(image);
        lone.paint(g);
        return image.getPixelAt(100, 50);
    };
    const juce::Colour background = lone.findColour(KAPatcher::backgroundColourId);
    EXPECT_EQ(centre(), background);

    // A fade of 0 keeps the message: after 30 ticks the text and full alpha remain.
    lone.showMessage("stays", juce::Colours::red, 0.0f);
    for (int i = 0; i < 30; ++i) lone.timerCallback();
    EXPECT_EQ(lone.getMessageText(), "stays");
    EXPECT_EQ(lone.getMessageAlpha(), 1.0f);
    EXPECT_NE(centre(), background);
}

TEST_F(PatcherRig, PortsAndDialsTornDownFirstLeaveNothingDangling)
{
    setMatrix({{1, 12}, {3, 31}});
    patcherDown(onLane({3, 31}));
    patcherUp(onLane({3, 31}));
    // Port 3 and dial 31 are destroyed while cord (3, 31) is selected; the layout and paint that
    // follow must not reach them.
    panel.outlets[2].reset();
    panel.dials[30].reset();
    panel.layout(kUnit);
    juce::Image image(juce::Image::ARGB, patcher().getWidth(), patcher().getHeight(), true);
    juce::Graphics g(image);
    patcher().paint(g);
    // Port 3 and dial 31 are gone, so (3, 31) becomes a cord with free ends.
    setMatrix({{3, 31}, {2, 5}});
    // The missing port and dial make free ends, so that connection cannot be drawn or sent.
    KASignal m;
    patcher().getMatrixFromCords(m);
    EXPECT_EQ(connections(m), (Pairs{{2, 5}}));
    portDown(2);
    portDrag(2, panel.dialCentre(6));
    portUp(2, panel.dialCentre(6));
    // The matrix sent after the new cord holds (2, 5) and (2, 6), and (3, 31) is not in it.
    EXPECT_EQ(recorder.sent.back(), (Pairs{{2, 5}, {2, 6}}));
}

} // namespace
