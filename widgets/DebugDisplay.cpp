// The debug display's update.
#include "widgets/DebugDisplay.h"

#include "core/MathUtils.h"

#include <cstdio>

KADebugDisplay::KADebugDisplay(KAWidgetContainer* parent)
    : KAWidget(parent), document_(std::make_unique<juce::CodeDocument>()),
      editor_(std::make_unique<juce::CodeEditorComponent>(*document_, nullptr))
{
    setComponent(this);
    addAndMakeVisible(*editor_);
    debug().setListener(this);
    startTimer(kUpdateIntervalMs);
}

KADebugDisplay::~KADebugDisplay()
{
    stopTimer();
    const juce::ScopedLock scope(lock_);
    debug().setListener(nullptr);
    // The editor refers to the document: it goes first.
    editor_.reset();
    document_.reset();
}

void KADebugDisplay::resizeWidget(const KARect& bounds, int)
{
    setBounds(ka::saturatingFloatToInt(bounds.x), ka::saturatingFloatToInt(bounds.y),
              ka::saturatingFloatToInt(bounds.z), ka::saturatingFloatToInt(bounds.w));
    resized();
}

void KADebugDisplay::resized()
{
    if (editor_ != nullptr) editor_->setBounds(0, 0, getWidth(), getHeight());
}

void KADebugDisplay::display()
{
    const juce::ScopedLock scope(lock_);
    // Leave a selection the user is making alone.
    if (editor_->isHighlightActive()) return;

    std::fflush(stdout);
    const std::string text = takeCollectedText();
    if (text.empty()) return;

    if (editor_->getCaretPos().getPosition() > kMaxCharacters)
    {
        editor_->loadContent(juce::String());
        // Shows at the next update, after the text below.
        debug() << "----debug data > " << kMaxCharacters << " bytes, truncated----\n\n";
    }
    const int lineCount = document_->getNumLines();
    const int firstLine = editor_->getFirstLineOnScreen();
    const int visibleLines = editor_->getNumLinesOnScreen();
    editor_->moveCaretToEnd(false);
    editor_->insertTextAtCaret(juce::String::fromUTF8(text.data(), static_cast<int>(text.size())));
    // The user had scrolled away from the end: keep the view where it was.
    if (firstLine + visibleLines + 1 < lineCount) editor_->scrollToLine(firstLine);
}
