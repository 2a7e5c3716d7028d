// The debug display: what the debug stream collects reaches the editor, a long log is emptied
// with a note, and a selection the user is making holds the update back.
#include "DisplayRig.h"

#include "core/TextStream.h"
#include "support/DebugCapture.h"
#include "widgets/DebugDisplay.h"

#include <gtest/gtest.h>

#include <string>

using velko::test::DisplayRig;

// Each display() call appends only what the debug stream gained since the last call, so repeated
// calls build the document up in order.
TEST(DebugDisplay, ShowsWhatTheDebugStreamCollects)
{
    DisplayRig rig;
    velko::test::DebugCapture capture; // starts from an empty stream
    KADebugDisplay display(&rig.top);
    rig.place(display, KARect(0, 0, 300, 200));
    EXPECT_EQ(display.getEditor().getBounds(), juce::Rectangle<int>(0, 0, 300, 200));

    debug() << "voice " << 3 << " started\n";
    display.display();
    EXPECT_EQ(display.getDocument().getAllContent(), juce::String("voice 3 started\n"));
    debug() << "second line\n";
    display.display();
    EXPECT_EQ(display.getDocument().getAllContent(),
              juce::String("voice 3 started\nsecond line\n"));
    // Nothing new: nothing changes.
    display.display();
    // The content ends with a newline, so the document counts a third, empty line; text appended
    // twice would raise the count.
    EXPECT_EQ(display.getDocument().getNumLines(), 3);
}

TEST(DebugDisplay, LongLogIsEmptiedBeforeNewTextWithANote)
{
    DisplayRig rig;
    velko::test::DebugCapture capture;
    KADebugDisplay display(&rig.top);
    rig.place(display, KARect(0, 0, 300, 200));
    const std::string line(99, 'x');
    for (int i = 0; i < 331; ++i) debug() << line << "\n"; // 33100 characters
    display.display();
    // 331 lines of 99 characters plus a newline make 33100 characters, which is over
    // kMaxCharacters, so the next update has to truncate.
    ASSERT_GT(display.getDocument().getNumCharacters(), KADebugDisplay::kMaxCharacters);

    debug() << "after\n";
    // The over-long document is emptied before the new text is added, so only "after\n" is left;
    // the truncation note comes with the following call.
    display.display();
    EXPECT_EQ(display.getDocument().getAllContent(), juce::String("after\n"));
    display.display();
    EXPECT_EQ(display.getDocument().getAllContent(),
              juce::String("after\n----debug data > 32768 bytes, truncated----\n\n"));
}

TEST(DebugDisplay, SelectionHoldsTheUpdateBack)
{
    DisplayRig rig;
    velko::test::DebugCapture capture;
    KADebugDisplay display(&rig.top);
    rig.place(display, KARect(0, 0, 300, 200));
    debug() << "first line\n";
    display.display();
    // A non-empty selection (characters 0 to 5) makes display() leave the document alone; the
    // pending text is not lost and appears once the selection is cleared.
    display.getEditor().setHighlightedRegion(juce::Range<int>(0, 5));
    debug() << "waiting\n";
    display.display();
    EXPECT_EQ(display.getDocument().getAllContent(), juce::String("first line\n"));
    display.getEditor().deselectAll();
    display.display();
    EXPECT_EQ(display.getDocument().getAllContent(), juce::String("first line\nwaiting\n"));
}

TEST(DebugDisplay, TimerUpdatesAndDestructionDetachesFromTheStream)
{
    DisplayRig rig;
    velko::test::DebugCapture capture;
    {
        KADebugDisplay display(&rig.top);
        debug() << "from the timer\n";
        // runUntil runs the message loop for up to 5000 ms, so the display's own timer pulls the
        // text without any explicit display() call.
        EXPECT_TRUE(rig.messageThread.runUntil(
            [&] { return display.getDocument().getAllContent().contains("from the timer"); },
            5000));
    }
    // With the display gone the stream collects for itself again.
    debug() << "later\n";
    // The earlier timer line is not in the capture: only what was written after destruction is.
    EXPECT_EQ(capture.text(), "later\n");
}
