// What the window system knows of a stroke of the mouse in the editor's window that JUCE does not
// pass on: that the window can no longer be seen, or that the stroke's button came up over
// another window.
#pragma once

namespace juce
{
class ComponentPeer;
}

namespace ka::native
{

// Whether a stroke in the peer's window was cut short where JUCE cannot see it: the window is not
// viewable (a host may hide it, or the window that holds it, without telling the editor; the
// stroke's pointer grab goes with it), or every button is up while no release of one waits among
// the program's events (the release went to another window, and JUCE, which keeps a button down
// until it sees its release, never hears of it). Asks on JUCE's own connection to the window
// system, and sees to it that JUCE still reads every event the question brought in. Call on the
// message thread while JUCE holds a stroke in the window. False where the window system is not
// asked: elsewhere JUCE hears of a lost capture and ends the stroke itself.
bool strokeWasCutShort(const juce::ComponentPeer& peer);

} // namespace ka::native
