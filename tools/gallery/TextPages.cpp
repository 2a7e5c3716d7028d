// Gallery pages of text in every script (a label, a menu item and the preset button per text),
// and of JUCE's own components the look-and-feel lays out and draws: the file browser, the file
// name box, a document window's title bar, the toolbar's extras button and the combo box.
#include "tools/gallery/Gallery.h"
#include "tools/gallery/ScriptTable.h"
#include "tools/gallery/Sheet.h"

#include "widgets/Button.h"
#include "widgets/Label.h"

#include <memory>

namespace
{

// The grid unit in pixels, passed to every sheet and to the labels' second resize.
constexpr int kUnit = 48;

const auto& kTexts = velko::gallery::kScriptTexts;

// A sheet whose captions get no extra margin past their widget and whose titles may run 900 pixels
// wide.
class TextSheet : public velko::gallery::Sheet
{
public:
    TextSheet(int width, int height) : velko::gallery::Sheet(width, height, kUnit, 0.0f, 900.0f) {}

    template <typename W, typename... Args>
    W& add(const KARect& bounds, const char* caption, Args&&... args)
    {
        // Each widget is built with the sheet as its parent container, plus any extra constructor
        // arguments; it is added with an empty symbol, then place sizes it and takes ownership, so
        // the returned reference lives as long as the sheet.
        auto widget = std::make_unique<W>(this, std::forward<Args>(args)...);
        addWidget(widget.get(), ka::Symbol());
        return place(std::move(widget), bounds, caption);
    }
};

// Labels and preset buttons are real widgets on the sheet, while the script names and the menu
// items are painted straight into the snapshot afterwards, one row per entry of the script table.
bool scriptsPage(const juce::File& folder)
{
    const int rowH = 44, top = 34;
    const int rows = static_cast<int>(std::size(kTexts));
    // With the ten table entries the page is 34 + 10 * 44 + 10 = 484 pixels tall.
    TextSheet sheet(820, top + rows * rowH + 10);
    sheet.title(8, "Text in every script: label, menu item, preset button");
    for (int i = 0; i < rows; ++i)
    {
        const float y = static_cast<float>(top + i * rowH);
        auto& label = sheet.add<KALabel>(KARect(150, y, 200, 24), "", kTexts[i].text);
        // place has already sized the label, so it is sized again once fitting is off and the
        // justification is set, keeping it in the 200 x 24 box.
        label.setResizeToFit(false);
        label.setJustification(juce::Justification::centredLeft);
        label.resizeWidget(KARect(150, y, 200, 24), kUnit);
        auto& preset = sheet.add<KAMenuButton>(KARect(600, y, 200, 30), "");
        preset.setSizeFactor(0.4f);
        preset.setPropertyImmediate(ka::Symbol("strip"), 1.0f);
        preset.setPropertyImmediate(ka::Symbol("text"), kTexts[i].text);
    }
    // The snapshot comes first; everything drawn on the image after this line lies over the
    // widgets' pictures.
    juce::Image image = sheet.picture();
    juce::Graphics g(image);
    KALookAndFeel& lf = sheet.lookAndFeel;
    for (int i = 0; i < rows; ++i)
    {
        const int y = top + i * rowH;
        g.setColour(juce::Colours::black);
        g.setFont(juce::Font(12.0f));
        g.drawText(kTexts[i].script, 10, y, 130, 24, juce::Justification::centredLeft);
        // Saved after the script name is drawn, so that name uses the page origin while the origin
        // and clip below are undone at the end of each row.
        juce::Graphics::ScopedSaveState state(g);
        g.setOrigin(370, y);
        g.reduceClipRegion(0, 0, 210, 26); // the menu background fills all it may
        lf.drawPopupMenuBackground(g, 210, 26);
        // The item is active on every row, highlighted on odd rows and ticked only on the first,
        // so both states show across the page.
        lf.drawPopupMenuItem(g, {0, 0, 210, 26}, false, true, i % 2 == 1, i == 0, false,
                             juce::String::fromUTF8(kTexts[i].text), {}, nullptr, nullptr);
    }
    return velko::gallery::writePng(image, folder, "text-scripts.png");
}

juce::Image snapshot(juce::Component& c)
{
    return c.createComponentSnapshot(c.getLocalBounds(), true, 1.0f);
}

// The caption sits 2 pixels below the picture, in a 400 pixel wide box, left-aligned.
void place(juce::Graphics& g, const juce::Image& picture, int x, int y, const juce::String& caption)
{
    g.drawImageAt(picture, x, y);
    g.setColour(juce::Colours::black);
    g.setFont(juce::Font(12.0f));
    g.drawText(caption, x, y + picture.getHeight() + 2, 400, 16, juce::Justification::left);
}

// Each component lives in its own block: it takes the look-and-feel, is snapshotted onto the page
// and then lets go of it. The look-and-feel is declared first, so it outlives them all.
bool componentsPage(const juce::File& folder)
{
    KALookAndFeel lf;
    juce::Image page(juce::Image::ARGB, 900, 520, true);
    lf.makeBackgroundImage(KARect(0, 0, 900, 520), KARect(0, 0, 900, 520));
    juce::Graphics g(page);
    lf.drawEntireBackground(g, KARect());

    {
        // A browser on an empty folder: the layout of its rows is what the picture shows.
        const juce::File empty =
            juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("velko-gallery");
        // The browser is given a folder that exists, created in the temporary directory if needed.
        empty.createDirectory();
        juce::FileBrowserComponent browser(juce::FileBrowserComponent::openMode |
                                               juce::FileBrowserComponent::canSelectFiles,
                                           empty, nullptr, nullptr);
        browser.setLookAndFeel(&lf);
        browser.setSize(420, 260);
        browser.setFileName("Deep Bass.kapreset");
        place(g, snapshot(browser), 10, 10, "file browser: path row 18, list, name row 20");
        browser.setLookAndFeel(nullptr);
    }
    {
        juce::FilenameComponent name("file", {}, true, false, false, "*", {}, "(choose a file)");
        name.setLookAndFeel(&lf);
        name.setSize(360, 24);
        name.setCurrentFile(juce::File("/tmp/Deep Bass.kapreset"), false,
                            juce::dontSendNotification);
        place(g, snapshot(name), 10, 300, "file name box with its browse button at the right");
        name.setLookAndFeel(nullptr);
    }
    {
        juce::DocumentWindow window(juce::String::fromUTF8("Velko \xe2\x80\x94 \xc5\x81\xc3\xb3"
                                                           "d\xc5\xba Pad"),
                                    lf.findColour(KALookAndFeel::backgroundColourId),
                                    juce::DocumentWindow::allButtons, false);
        window.setLookAndFeel(&lf);
        window.setSize(420, 120);
        place(g, snapshot(window), 460, 10, "document window: title bar, buttons at the right");
        window.setLookAndFeel(nullptr);
    }
    {
        juce::Toolbar toolbar;
        // The look-and-feel creates the button and the unique_ptr owns it. The same button is then
        // pictured twice, the second time with its state set to under the mouse.
        std::unique_ptr<juce::Button> extras(lf.createToolbarMissingItemsButton(toolbar));
        extras->setSize(24, 24);
        place(g, snapshot(*extras), 460, 170, "");
        extras->setState(juce::Button::buttonOver);
        place(g, snapshot(*extras), 500, 170, "");
        g.setColour(juce::Colours::black);
        g.drawText("toolbar extras button: normal, under the mouse", 540, 174, 340, 16,
                   juce::Justification::left);
    }
    {
        juce::ComboBox box;
        box.setLookAndFeel(&lf);
        box.addItem("Init", 1);
        box.addItem("Deep Bass", 2);
        box.setSelectedId(2, juce::dontSendNotification);
        box.setSize(200, 24);
        place(g, snapshot(box), 460, 220, "combo box: \"Go to...\" whatever is selected");
        box.setLookAndFeel(nullptr);
    }
    return velko::gallery::writePng(page, folder, "lookandfeel-components.png");
}

// Each registration pairs a page name with the function that writes that page's files into the
// given folder.
velko::gallery::Registration scripts{"text-scripts", scriptsPage};
velko::gallery::Registration components{"lookandfeel-components", componentsPage};

} // namespace
