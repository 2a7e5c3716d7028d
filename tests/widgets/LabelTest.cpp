// Labels: the font size that follows the grid, the width that follows the text, drawings in
// place of text, and what a label paints.
#include "DisplayRig.h"

#include "widgets/Label.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using velko::test::DisplayRig;

namespace
{
const ka::Symbol kText("text");

// The width a resize-to-fit label takes for its laid-out text.
float fittedWidth(const KALabel& label)
{
    juce::TextLayout layout;
    layout.createLayout(label.getLayoutText(), 100000.0f, 10000000.0f);
    return std::max(1.33f * layout.getWidth(), label.getFont().getHeight());
}

// A small square drawing, for labels that show a picture.
std::unique_ptr<juce::Drawable> makeSquare()
{
    auto square = std::make_unique<juce::DrawablePath>();
    juce::Path p;
    p.addRectangle(0.0f, 0.0f, 10.0f, 10.0f);
    square->setPath(p);
    square->setFill(juce::Colours::red);
    return square;
}
} // namespace

TEST(Label, FontFollowsGridUnitTextScaleAndSizeFactor)
{
    struct Case
    {
        float textScale, gridUnit, sizeFactor, height, kerning;
    } cases[] = {
        {1.15f, 24.0f, 1.0f, 6.9f, 0.027f},
        {1.0f, 24.0f, 1.0f, 6.0f, 0.03f},   // 0.05 - 6/300 = 0.03, the upper limit
        {1.0f, 48.0f, 2.0f, 24.0f, -0.03f}, // 0.05 - 24/300 is below the lower limit
        {1.0f, 40.0f, 1.5f, 15.0f, 0.0f},
    };
    DisplayRig rig;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.textScale << " " << c.gridUnit << " " << c.sizeFactor);
        rig.lookAndFeel.setGlobalTextScale(c.textScale);
        rig.lookAndFeel.setGridUnitSize(c.gridUnit);
        KALabel label(&rig.top, "Cutoff");
        label.setSizeFactor(c.sizeFactor);
        rig.place(label, KARect(10, 10, 24, 8), static_cast<int>(c.gridUnit));
        EXPECT_NEAR(label.getTextHeight(), c.height, 1e-4);
        EXPECT_NEAR(label.getFont().getHeight(), c.height, 1e-4);
        EXPECT_NEAR(label.getFont().getExtraKerningFactor(), c.kerning, 1e-5);
    }
}

TEST(Label, StartsWithTheCondensedFaceCentredAndFitting)
{
    DisplayRig rig;
    KALabel label(&rig.top, "Decay");
    EXPECT_EQ(label.getTextProperty(kText), ka::Text("Decay"));
    EXPECT_EQ(label.getFont().getTypefacePtr(), rig.lookAndFeel.getFont(3).getTypefacePtr());
    EXPECT_EQ(label.getJustification(), juce::Justification(juce::Justification::centred));
    EXPECT_TRUE(label.getResizeToFit());
    EXPECT_TRUE(label.isOpaque());
    bool clicks = true, childClicks = true;
    label.getInterceptsMouseClicks(clicks, childClicks);
    EXPECT_FALSE(clicks);
    EXPECT_FALSE(childClicks);
    // Without a text the label holds no "text" attribute at all.
    KALabel empty(&rig.top, nullptr);
    EXPECT_EQ(empty.getProperty(kText).getType(), KAProperty::kUndefined);
}

TEST(Label, FittingLabelTakesItsTextWidthCentredOnTheRectangle)
{
    DisplayRig rig;
    struct Case
    {
        const char* text;
        KARect rect;
    } cases[] = {
        {"Resonance", KARect(100, 20, 24, 6)},
        {"A much longer caption than the rectangle", KARect(200, 40, 10, 6)},
        {"", KARect(50.5f, 5, 40, 6)}, // no text: as wide as the text is high
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        KALabel label(&rig.top, c.text);
        rig.place(label, c.rect);
        const float width = fittedWidth(label);
        if (c.text[0] == '\0')
        {
            EXPECT_FLOAT_EQ(width, label.getTextHeight());
        }
        EXPECT_EQ(label.getWidth(), static_cast<int>(width));
        EXPECT_EQ(label.getX(), static_cast<int>(c.rect.x - 0.5f * (width - c.rect.z)));
        EXPECT_EQ(label.getY(), static_cast<int>(c.rect.y));
        EXPECT_EQ(label.getHeight(), static_cast<int>(c.rect.w));
    }
}

TEST(Label, LabelThatDoesNotFitOrShowsADrawingTakesTheRectangle)
{
    DisplayRig rig;
    KALabel fixed(&rig.top, "A long caption that would be wider");
    fixed.setResizeToFit(false);
    rig.place(fixed, KARect(10.9f, 20.5f, 30.99f, 40.0f));
    EXPECT_EQ(fixed.getBounds(), juce::Rectangle<int>(10, 20, 30, 40));

    KALabel pictured(&rig.top, "A long caption that would be wider");
    auto square = makeSquare();
    pictured.setDrawable(square.get());
    ASSERT_NE(pictured.getDrawable(), nullptr);
    EXPECT_NE(pictured.getDrawable(), square.get()); // its own copy
    rig.place(pictured, KARect(10, 20, 40, 20));
    EXPECT_EQ(pictured.getBounds(), juce::Rectangle<int>(10, 20, 40, 20));
    // The drawing is fitted, centred, into the label: a 20 x 20 square in the middle.
    const juce::Rectangle<float> fitted = pictured.getDrawable()->getDrawableBounds().transformedBy(
        pictured.getDrawable()->getTransform());
    EXPECT_NEAR(fitted.getX(), 10.0f, 1e-3);
    EXPECT_NEAR(fitted.getWidth(), 20.0f, 1e-3);

    // A missing picture (null) removes the drawing; the label then fits its text again.
    pictured.setDrawable(nullptr);
    EXPECT_EQ(pictured.getDrawable(), nullptr);
    rig.place(pictured, KARect(10, 20, 40, 20));
    EXPECT_EQ(pictured.getWidth(), static_cast<int>(fittedWidth(pictured)));
}

TEST(Label, NewTextIsLaidOutInTheLastRectangle)
{
    DisplayRig rig;
    KALabel label(&rig.top, "Hi");
    rig.place(label, KARect(100, 20, 24, 6));
    const int narrow = label.getWidth();
    label.setPropertyImmediate(kText, "A caption several times longer");
    EXPECT_GT(label.getWidth(), 3 * narrow);
    EXPECT_EQ(label.getWidth(), static_cast<int>(fittedWidth(label)));
    EXPECT_EQ(label.getX(), static_cast<int>(100.0f - 0.5f * (fittedWidth(label) - 24.0f)));
}

TEST(Label, PaintsBackgroundThenTextDimmedWhenDisabled)
{
    DisplayRig rig;
    rig.lookAndFeel.setGridUnitSize(48.0f); // 12-pixel text
    const juce::Colour textColour(0xff102030);
    auto darkPixels = [&](const juce::Image& image, int minAlpha)
    {
        int count = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
            {
                const juce::Colour c = image.getPixelAt(x, y);
                if (c.getBrightness() < 0.4f && c.getAlpha() >= minAlpha) ++count;
            }
        return count;
    };

    KALabel empty(&rig.top, "");
    empty.setResizeToFit(false);
    rig.place(empty, KARect(60, 30, 80, 16));
    const juce::Image background = DisplayRig::paintToImage(empty);
    // Only the background piece behind the label: opaque, the gradient's colour at that place.
    for (auto [x, y] : {std::pair{0, 0}, std::pair{79, 15}, std::pair{40, 8}})
        EXPECT_EQ(background.getPixelAt(x, y),
                  rig.lookAndFeel.getBackgroundImage().getPixelAt(60 + x, 30 + y));
    EXPECT_EQ(darkPixels(background, 0), 0);

    KALabel label(&rig.top, "Attack");
    label.setColour(KALabel::textColourId, textColour);
    label.setResizeToFit(false);
    rig.place(label, KARect(60, 30, 80, 16));
    EXPECT_GT(darkPixels(DisplayRig::paintToImage(label), 255), 10);

    // Disabled, the text is drawn at a quarter opacity over the light background: no dark
    // pixels remain.
    label.setEnabled(false);
    EXPECT_EQ(darkPixels(DisplayRig::paintToImage(label), 0), 0);
    label.setEnabled(true);
    rig.top.setEnabled(false);
    EXPECT_EQ(darkPixels(DisplayRig::paintToImage(label), 0), 0);
    rig.top.setEnabled(true);

    // Padding larger than half the label leaves no room for the text.
    label.setPropertyImmediate(ka::Symbol("padding"), 20.0f);
    EXPECT_EQ(darkPixels(DisplayRig::paintToImage(label), 0), 0);
}
