// Shows what the program writes to the debug text stream in a scrolling code editor, updated
// four times a second, for finding out what a patch or a preset did without a console.
#pragma once

#include "core/TextStream.h"
#include "widgets/Widget.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <memory>

class KADebugDisplay : public juce::Component,
                       public KAWidget,
                       public KATextStreamListener,
                       private juce::Timer
{
public:
    // More text than this in the editor is thrown away before new text is added.
    static constexpr int kMaxCharacters = 32768;
    static constexpr int kUpdateIntervalMs = 250;

    // Attaches itself to the debug stream (in place of any other listener) and starts the
    // update timer.
    explicit KADebugDisplay(KAWidgetContainer* parent);
    ~KADebugDisplay() override;

    // The editor fills the component.
    void resizeWidget(const KARect& bounds, int gridUnit) override;
    void resized() override;

    // Appends the text gathered since the last update, unless the user is selecting text.
    void display() override;

    juce::CodeDocument& getDocument() { return *document_; }
    juce::CodeEditorComponent& getEditor() { return *editor_; }

private:
    void timerCallback() override { display(); }

    juce::CriticalSection lock_;
    std::unique_ptr<juce::CodeDocument> document_;
    std::unique_ptr<juce::CodeEditorComponent> editor_;
};
