// The stand-alone window and the paged view.
#include "app/AppWindow.h"

KAAppWindow::KAAppWindow(const juce::String& name, KAAppView* mainView, int requiredButtons)
    : juce::DocumentWindow(name, juce::Colours::black, requiredButtons), mainView_(mainView)
{
    // The window's title bar and buttons draw with the view's root look-and-feel; with a null view
    // the window keeps the default one.
    if (mainView_ != nullptr) setLookAndFeel(&mainView_->getRootLookAndFeel());
}

KAAppWindow::~KAAppWindow()
{
    // The content goes first, then the look-and-feel pointer, which points into a view this window
    // does not own.
    clearContentComponent();
    setLookAndFeel(nullptr);
}

void KAAppWindow::resized()
{
    // The bounds are stored before the base class lays out the content, so the view's
    // "view_bounds" property follows every resize.
    if (mainView_ != nullptr) mainView_->storeViewBounds();
    juce::DocumentWindow::resized();
}

void KAAppWindow::moved()
{
    if (mainView_ != nullptr) mainView_->storeViewBounds();
    juce::DocumentWindow::moved();
}

void KAAppWindow::mouseDown(const juce::MouseEvent& e)
{
    // Any mouse-down on the window body starts a drag of the whole window; mouseDrag passes a null
    // constrainer, so nothing limits where it goes.
    dragger_.startDraggingComponent(this, e);
}

void KAAppWindow::mouseDrag(const juce::MouseEvent& e)
{
    dragger_.dragComponent(this, e, nullptr);
}

void KAAppWindow::closeButtonPressed()
{
    // In a process without a JUCE application instance, such as a plug-in host, the close button
    // does nothing.
    if (auto* app = juce::JUCEApplicationBase::getInstance()) app->systemRequestedQuit();
}

KAPageView::KAPageView(KAWidget::Listener* responder, KAReporter* reporter)
    : KAAppView(responder, reporter), animator_(std::make_unique<juce::ComponentAnimator>())
{
    // The view hears the animator's change broadcasts so that it can hide the off-screen pages
    // once a slide ends.
    animator_->addChangeListener(this);
}

KAPageView::~KAPageView()
{
    // Running slides stop where they are, and the listener is removed, so no callback reaches a
    // view whose pages are being deleted.
    animator_->cancelAllAnimations(false);
    animator_->removeChangeListener(this);
    for (auto& page : pages_) removeChildComponent(page.get());
    pages_.clear();
    animator_.reset();
}

void KAPageView::addPage(juce::Component* page)
{
    if (page == nullptr) return;
    // The vector takes ownership. addChildComponent adds the page hidden, and placePages then
    // decides which page is shown.
    pages_.emplace_back(page);
    addChildComponent(page);
    placePages();
}

juce::Component* KAPageView::getPage(int index) const
{
    return index >= 0 && index < getNumPages() ? pages_[static_cast<size_t>(index)].get() : nullptr;
}

juce::Rectangle<int> KAPageView::pageBounds(int index, int current) const
{
    const int unit =
        static_cast<int>(const_cast<KAPageView*>(this)->getRootLookAndFeel().getGridUnitSize());
    // For example, with width 400 and unit 10, page 2 sits 820 pixels right of the view while page
    // 0 is current; page 0 sits 820 left while page 2 is current.
    return getLocalBounds().translated((getWidth() + unit) * (index - current), 0);
}

void KAPageView::placePages()
{
    for (int i = 0; i < getNumPages(); ++i)
    {
        juce::Component* page = pages_[static_cast<size_t>(i)].get();
        page->setBounds(pageBounds(i, currentPage_));
        page->setVisible(i == currentPage_);
        // Resetting alpha undoes any fade left by a slide that was cut short.
        page->setAlpha(1.0f);
    }
}

void KAPageView::resized()
{
    // The registered widgets are laid out first; the pages then fill the whole view.
    KAAppView::resized();
    placePages();
}

void KAPageView::goToPage(int page, bool animate, juce::Component* previousButton,
                          juce::Component* nextButton)
{
    if (pages_.empty()) return;
    // With three pages, 7 becomes 2 and -1 becomes 0.
    const int target = juce::jlimit(0, getNumPages() - 1, page);
    if (!animate || target == currentPage_)
    {
        currentPage_ = target;
        placePages();
    }
    else
    {
        // The proxy image is sized for the display the page is on; without any display (a
        // headless run) the pages slide themselves.
        const bool proxy =
            juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
        const int low = juce::jmin(currentPage_, target);
        const int high = juce::jmax(currentPage_, target);
        // Only the pages from the old index to the new one, inclusive, slide. Each starts at its
        // place relative to the old page and ends at its place relative to the target. The
        // outgoing page fades to 0, and speeds 4.0 then 0.25 ease the slide out.
        for (int i = low; i <= high; ++i)
        {
            juce::Component* p = pages_[static_cast<size_t>(i)].get();
            p->setBounds(pageBounds(i, currentPage_));
            p->setVisible(true);
            animator_->animateComponent(p, pageBounds(i, target), i == currentPage_ ? 0.0f : 1.0f,
                                        kSlideMs, proxy, 4.0, 0.25);
        }
        // The index changes at once while the slide runs on; changeListenerCallback waits on this
        // page.
        currentPage_ = target;
    }
    // The buttons keep their bounds and only fade; the previous button shows only when target > 0.
    if (previousButton != nullptr)
        animator_->animateComponent(previousButton, previousButton->getBounds(),
                                    target > 0 ? 1.0f : 0.0f, kSlideMs, false, 1.0, 1.0);
    if (nextButton != nullptr)
        animator_->animateComponent(nextButton, nextButton->getBounds(),
                                    target < getNumPages() - 1 ? 1.0f : 0.0f, kSlideMs, false, 1.0,
                                    1.0);
}

void KAPageView::changeListenerCallback(juce::ChangeBroadcaster* source)
{
    if (source != animator_.get() || pages_.empty()) return;
    juce::Component* current = pages_[static_cast<size_t>(currentPage_)].get();
    // The animator broadcasts while pages still move; the other pages are hidden and alpha
    // restored only after the current page stops.
    if (animator_->isAnimating(current)) return;
    for (int i = 0; i < getNumPages(); ++i)
    {
        juce::Component* page = pages_[static_cast<size_t>(i)].get();
        page->setVisible(i == currentPage_);
        page->setAlpha(1.0f);
    }
}
