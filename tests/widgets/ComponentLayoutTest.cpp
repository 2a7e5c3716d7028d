// Where the look-and-feel puts the parts of JUCE's own components: the file browser's rows, the
// file name box's browse button, a window's title bar buttons, and the combo box's text label.
#include "WidgetFixture.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
using velko::test::WidgetFixture;

// Returns the first direct child that passes the test, or nullptr; grandchildren are not searched.
juce::Component* childOfType(juce::Component& parent,
                             const std::function<bool(juce::Component*)>& is)
{
    for (juce::Component* c : parent.getChildren())
        if (is(c)) return c;
    return nullptr;
}
} // namespace

TEST(ComponentLayout, FileBrowserFilenameBoxWindowButtonsAndComboText)
{
    WidgetFixture f;
    KALookAndFeel& lf = f.root.lookAndFeel;

    {
        juce::FileBrowserComponent browser(
            juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
            juce::File::getSpecialLocation(juce::File::tempDirectory), nullptr, nullptr);
        browser.setLookAndFeel(&lf);
        // Sizing after the look-and-feel is set lays out the children with KALookAndFeel.
        browser.setSize(400, 300);
        auto* path = childOfType(browser, [](juce::Component* c)
                                 { return dynamic_cast<juce::ComboBox*>(c) != nullptr; });
        auto* name = childOfType(browser, [](juce::Component* c)
                                 { return dynamic_cast<juce::TextEditor*>(c) != nullptr; });
        auto* list = childOfType(
            browser, [](juce::Component* c)
            { return dynamic_cast<juce::DirectoryContentsDisplayComponent*>(c) != nullptr; });
        ASSERT_TRUE(path != nullptr && name != nullptr && list != nullptr);
        EXPECT_EQ(path->getBounds().getHeight(), 18);
        EXPECT_EQ(path->getY(), 4);
        // 400 x 300 browser: name row 4 in from each side and the bottom (x 4, width 400 - 8 =
        // 392, y 300 - 4 - 20 = 276).
        EXPECT_EQ(name->getBounds(), juce::Rectangle<int>(4, 276, 392, 20));
        // The path row ends at 4 + 18 = 22; the list starts 4 below it at 26 and ends 4 above the
        // name row at 276 - 4 = 272.
        EXPECT_EQ(list->getY(), 26) << "below the path row";
        EXPECT_EQ(list->getBottom(), 272) << "above the name row";
        browser.setLookAndFeel(nullptr);
    }
    {
        // A file picker whose name can be edited, for opening a file, any wildcard, no forced
        // suffix, showing "none" while empty.
        juce::FilenameComponent file("file", {}, true, false, false, "*", {}, "none");
        file.setLookAndFeel(&lf);
        file.setSize(300, 24);
        auto* box = childOfType(file, [](juce::Component* c)
                                { return dynamic_cast<juce::ComboBox*>(c) != nullptr; });
        auto* browse = childOfType(file, [](juce::Component* c)
                                   { return dynamic_cast<juce::Button*>(c) != nullptr; });
        ASSERT_TRUE(box != nullptr && browse != nullptr);
        EXPECT_EQ(browse->getRight(), 300);
        EXPECT_EQ(browse->getHeight(), 24);
        EXPECT_EQ(box->getX(), 0);
        EXPECT_LT(box->getRight(), browse->getX()) << "the box ends before the button";
        EXPECT_EQ(static_cast<juce::Button*>(browse)->getTooltip(),
                  "click to browse for a different file");
        file.setLookAndFeel(nullptr);
    }
    {
        juce::TextButton close, maximise, minimise;
        juce::DocumentWindow window("w", juce::Colours::grey, 0, false);
        // The last argument asks for the buttons on the left of the title bar.
        lf.positionDocumentWindowButtons(window, 0, 0, 300, 24, &minimise, &maximise, &close, true);
        EXPECT_EQ(close.getRight(), 298) << "at the right even when asked for the left";
        EXPECT_LT(maximise.getRight(), close.getX());
        EXPECT_LT(minimise.getRight(), maximise.getX());
        // Order from the right: close, maximise, minimise, with close square and 2 pixels in from
        // the 300-pixel edge.
        EXPECT_EQ(close.getWidth(), close.getHeight());
    }
    {
        juce::ComboBox box;
        box.setLookAndFeel(&lf);
        box.setSize(160, 24);
        auto* label = childOfType(box, [](juce::Component* c)
                                  { return dynamic_cast<juce::Label*>(c) != nullptr; });
        ASSERT_NE(label, nullptr);
        // The text label is squeezed to zero width inside the 160 x 24 box.
        EXPECT_EQ(label->getWidth(), 0) << "the whole box shows \"Go to...\"";
        EXPECT_EQ(label->getHeight(), 22);
        box.setLookAndFeel(nullptr);
    }
}
