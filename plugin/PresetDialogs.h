// KAPresetDialogs: the questions and messages that saving a preset shows, behind an interface so
// that the state works, and is tested, without a window.
#pragma once

#include <juce_core/juce_core.h>

#include <functional>

// Shows preset questions and messages to the user. Answers may come at once or later, on the
// message thread; the caller keeps nothing alive for them.
class KAPresetDialogs
{
public:
    virtual ~KAPresetDialogs() = default;

    // A box without icon or title holding the question and the buttons "OK" and "Cancel";
    // answer(true) for OK, answer(false) for Cancel or a dismissed box.
    virtual void askOkCancel(const juce::String& question, std::function<void(bool)> answer) = 0;
    // A box holding the message and the button "OK".
    virtual void showMessage(const juce::String& message) = 0;
};
