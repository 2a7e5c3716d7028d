// Which presses edit: the primary (left) button only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace ka
{

// Whether the event comes from a press of the primary button. A right or middle press changes no
// value in the editor (a habit of hosts and other editors: it may mean a menu there); in a
// mouse-up the released button still counts as down.
inline bool isPrimaryButton(const juce::MouseEvent& e)
{
    return e.mods.isLeftButtonDown();
}

} // namespace ka
