// The app border's layout and background, and the sizes the corner handle allows.
#include "app/AppBorder.h"

#include "app/AppView.h"
#include "widgets/LookAndFeel.h"

#include <cstdint>

KABoundsConstrainer::KABoundsConstrainer()
{
    setSizeLimits(kMinimumWidth, kMinimumHeight, kMaximumSize, kMaximumSize);
    setMinimumOnscreenAmounts(0, 0, 0, 0);
}

void KABoundsConstrainer::setGridUnits(int width, int height)
{
    if (width < 1 || height < 1)
    {
        gridWidth_ = gridHeight_ = 0;
        setFixedAspectRatio(0.0);
        return;
    }
    gridWidth_ = width;
    gridHeight_ = height;
    // Kept for JUCE's own queries; checkBounds works from the two integers.
    setFixedAspectRatio(
        static_cast<double>(static_cast<float>(width) / static_cast<float>(height)));
}

juce::Point<int> KABoundsConstrainer::constrainSize(int width, int height) const
{
    std::int64_t w = juce::jlimit(getMinimumWidth(), getMaximumWidth(), width);
    std::int64_t h = juce::jlimit(getMinimumHeight(), getMaximumHeight(), height);
    if (gridWidth_ > 0 && gridHeight_ > 0)
    {
        const std::int64_t gw = gridWidth_, gh = gridHeight_;
        bool done = false;
        if (zoomable_)
        {
            const std::int64_t zoomWidth = gw * kZoomHeight / gh;
            if (w >= zoomWidth)
            {
                h = std::max<std::int64_t>(h, kZoomHeight);
                done = true;
            }
            else if (h >= kZoomHeight)
            {
                w = zoomWidth;
                done = true;
            }
        }
        if (!done)
        {
            // At the largest width the height is the largest whose width, worked out from the
            // height as below, stays within it: the size the height drives there. Rounded down
            // from the width instead, it may be a pixel less, and a drag along the screen's edge
            // would then switch between the two.
            const std::int64_t maxWidth = getMaximumWidth();
            const auto heightForWidth = [&](std::int64_t width)
            { return width >= maxWidth ? ((maxWidth + 1) * gh - 1) / gw : width * gh / gw; };
            // Wider than the grid: the height follows the width; else the width the height.
            if (gw * h < w * gh)
                h = heightForWidth(w);
            else
                w = h * gw / gh;
            // Proportions kept within the largest size too.
            if (w > maxWidth)
            {
                w = maxWidth;
                h = heightForWidth(w);
            }
            if (h > getMaximumHeight())
            {
                h = getMaximumHeight();
                w = h * gw / gh;
            }
        }
    }
    return {static_cast<int>(juce::jmin<std::int64_t>(w, kMaximumSize)),
            static_cast<int>(juce::jmin<std::int64_t>(h, kMaximumSize))};
}

void KABoundsConstrainer::checkBounds(juce::Rectangle<int>& bounds, const juce::Rectangle<int>&,
                                      const juce::Rectangle<int>&, bool, bool, bool, bool)
{
    const auto size = constrainSize(bounds.getWidth(), bounds.getHeight());
    bounds.setSize(size.x, size.y);
}

void KABoundsConstrainer::resizeStart()
{
    if (onResizeStart) onResizeStart();
}

KAAppBorder::KAAppBorder(KAAppView* view) : view_(view)
{
    constrainer_.setGridUnits(gridWidth_, gridHeight_);
    setOpaque(true);
}

KAAppBorder::~KAAppBorder() = default;

void KAAppBorder::setGridUnits(int width, int height)
{
    if (width < 1 || height < 1) return;
    gridWidth_ = width;
    gridHeight_ = height;
    constrainer_.setGridUnits(width, height);
}

void KAAppBorder::makeResizer(juce::Component* target)
{
    if (target == nullptr) return;
    resizer_ = std::make_unique<juce::ResizableCornerComponent>(target, &constrainer_);
    addAndMakeVisible(resizer_.get());
    resizer_->setAlwaysOnTop(true);
    resized();
}

int KAAppBorder::getGridUnitSize() const
{
    return getHeight() / gridHeight_;
}

KARect KAAppBorder::getContentRect(int proposedUnit)
{
    const std::int64_t w = getWidth(), h = getHeight();
    std::int64_t u = proposedUnit;
    const KARect tooSmall(0.0f, 0.0f, 64.0f, 64.0f);
    if (w <= 0 || h <= 0 || u <= 0) return tooSmall;

    const std::int64_t gw = gridWidth_, gh = gridHeight_;
    std::int64_t cw = 0, ch = 0;
    // (w + 1) / h > gw / gh, exactly: the border is wider than the grid.
    if ((w + 1) * gh > gw * h)
    {
        cw = h * gw / gh;
        ch = h;
    }
    else
    {
        ch = w * gh / gw;
        cw = w;
        u = w / gw;
    }
    if (cw <= 0 || ch <= 0 || u <= 0) return tooSmall;
    if (view_ != nullptr) view_->getRootLookAndFeel().setGridUnitSize(static_cast<float>(u));

    const std::int64_t width = cw - cw % u;
    const std::int64_t height = ch - ch % u;
    return KARect(static_cast<float>((w - width) / 2), static_cast<float>((h - height) / 2),
                  static_cast<float>(width), static_cast<float>(height));
}

void KAAppBorder::resized()
{
    const int unit = getGridUnitSize();
    contentRect_ = getContentRect(unit);
    if (view_ != nullptr)
    {
        const int viewUnit = static_cast<int>(view_->getRootLookAndFeel().getGridUnitSize());
        view_->resizeWidget(contentRect_, viewUnit);
    }
    if (resizer_ != nullptr)
        resizer_->setBounds(getWidth() - kResizerSize, getHeight() - kResizerSize, kResizerSize,
                            kResizerSize);

    const KARect bounds(static_cast<float>(getX()), static_cast<float>(getY()),
                        static_cast<float>(getWidth()), static_cast<float>(getHeight()));
    if (bounds != backgroundBounds_ && view_ != nullptr && !bounds.isEmpty())
    {
        view_->getRootLookAndFeel().makeBackgroundImage(bounds, contentRect_);
        backgroundBounds_ = bounds;
        ++backgroundImageCount_;
    }
}

void KAAppBorder::paint(juce::Graphics& g)
{
    if (view_ == nullptr)
    {
        g.fillAll(juce::Colours::black);
        return;
    }
    view_->getRootLookAndFeel().drawEntireBackground(g, contentRect_);
}
