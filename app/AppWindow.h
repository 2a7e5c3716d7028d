// KAAppWindow: a stand-alone application window around a main application view, dragged by any
// point of its body. KAPageView: an application view that shows one of several pages and slides
// between them. The plug-in makes neither; a stand-alone editor would.
#pragma once

#include "app/AppView.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

class KAAppWindow : public juce::DocumentWindow
{
public:
    // The view is not owned; the window draws with its look-and-feel.
    KAAppWindow(const juce::String& name, KAAppView* mainView, int requiredButtons);
    // Clears the content component before the window goes.
    ~KAAppWindow() override;

    // Each first stores the view's window bounds, then lays the window out.
    void resized() override;
    void moved() override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    // Asks the running application to quit.
    void closeButtonPressed() override;

    KAAppView* getMainView() const { return mainView_; }

private:
    KAAppView* mainView_;
    juce::ComponentDragger dragger_;
};

class KAPageView : public KAAppView, public juce::ChangeListener
{
public:
    static constexpr int kSlideMs = 500;

    KAPageView(KAWidget::Listener* responder, KAReporter* reporter);
    // Deletes the pages, then the animator.
    ~KAPageView() override;

    // Appends a page (owned); only the current page is visible.
    void addPage(juce::Component* page);
    int getNumPages() const { return static_cast<int>(pages_.size()); }
    int getCurrentPage() const { return currentPage_; }
    juce::Component* getPage(int index) const;

    // The pages side by side, one grid unit apart, the current one in view.
    void resized() override;
    // Shows the page (limited to the pages there are), sliding there when asked. The buttons
    // (either may be null) fade in while a page lies before or after the target.
    void goToPage(int page, bool animate, juce::Component* previousButton,
                  juce::Component* nextButton);
    void changeListenerCallback(juce::ChangeBroadcaster* source) override;

private:
    // Page i's bounds while page `current` is in view.
    juce::Rectangle<int> pageBounds(int index, int current) const;
    void placePages();

    std::vector<std::unique_ptr<juce::Component>> pages_;
    int currentPage_ = 0;
    std::unique_ptr<juce::ComponentAnimator> animator_;
};
