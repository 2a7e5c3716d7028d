// Gallery pages of the editor frame and menus: a 19 x 13 checkerboard view inside the app border
// at several window sizes, and the three controller menus as text, built from a temporary user
// folder with factory folders, MIDI programs (one in a sub-folder), samples and a loose file.
#include "tools/gallery/Gallery.h"

#include "app/AppBorder.h"
#include "app/AppView.h"
#include "app/PluginController.h"
#include "core/Menu.h"
#include "plugin/VelkoProcessor.h"
#include "tools/gallery/CheckerboardView.h"

#include <cstdlib>
#include <memory>
#include <string>

namespace
{

// The editor as the product assembles it: the border behind, the view in front, both at the
// editor's origin.
juce::Image paintFramedCheckerboard(int width, int height)
{
    // The border is added before the view, so it paints behind it. Both sit at the editor's
    // origin, and the border is sized to the whole editor only after the editor has its size and
    // the border has its resizer.
    juce::Component editor;
    velko::gallery::CheckerboardView view;
    KAAppBorder border(&view);
    border.setZoomable(false);
    editor.addAndMakeVisible(border);
    editor.addAndMakeVisible(view);
    editor.setSize(width, height);
    border.makeResizer(&editor);
    border.setBounds(0, 0, width, height);
    // The image starts cleared to transparent, so any pixel that neither component paints stays
    // empty in the PNG.
    juce::Image image(juce::Image::ARGB, width, height, true);
    {
        juce::Graphics g(image);
        editor.paintEntireComponent(g, true);
    }
    // The border's look and feel is cleared and both children are detached before the locals go
    // out of scope. The editor is destroyed last, so by then it no longer lists them.
    border.setLookAndFeel(nullptr);
    editor.removeAllChildren();
    return image;
}

bool writeFramePage(const juce::File& folder)
{
    // Each size gives its own file: 912 x 624, for example, is written as view-border-912x624.png.
    // The first write that fails ends the page with false, and files already written stay.
    const int sizes[][2] = {{912, 624}, {800, 600}, {1000, 500}, {1300, 800}};
    for (const auto& size : sizes)
    {
        const juce::String name =
            "view-border-" + juce::String(size[0]) + "x" + juce::String(size[1]) + ".png";
        if (!velko::gallery::writePng(paintFramedCheckerboard(size[0], size[1]), folder, name))
            return false;
    }
    return true;
}

// Walks the menu depth first, indenting each sub-menu level by four more spaces. Separators become
// a dashed line, and sub-menus become their title with " >". Items become their ID right-aligned
// in three characters, then the text and tick or disabled marks: item 7, ticked, reads "  7  Name
// [ticked]".
void describe(const juce::PopupMenu& menu, juce::String& out, int depth)
{
    const juce::String indent = juce::String::repeatedString("    ", depth);
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
    {
        const juce::PopupMenu::Item& item = it.getItem();
        if (item.isSeparator)
            out << indent << "----------\n";
        else if (item.subMenu != nullptr)
        {
            out << indent << item.text << " >\n";
            describe(*item.subMenu, out, depth + 1);
        }
        else
            out << indent << juce::String(item.itemID).paddedLeft(' ', 3) << "  " << item.text
                << (item.isTicked ? "  [ticked]" : "") << (item.isEnabled ? "" : "  [disabled]")
                << "\n";
    }
}

// HOME points at a temporary folder while the page is made, so the real user's folders are
// never read or written.
class TemporaryHome
{
public:
    // An unset HOME leaves previous_ empty, and the destructor then unsets HOME again instead of
    // restoring it.
    TemporaryHome()
    {
        if (const char* home = std::getenv("HOME")) previous_ = home;
        home_ = juce::File::getSpecialLocation(juce::File::tempDirectory)
                    .getNonexistentChildFile("velko-gallery-home", "", false);
        home_.createDirectory();
        setenv("HOME", home_.getFullPathName().toRawUTF8(), 1);
    }
    ~TemporaryHome()
    {
        if (previous_.empty())
            unsetenv("HOME");
        else
            setenv("HOME", previous_.c_str(), 1);
        // Removes every folder and file the menu page created under the temporary home.
        home_.deleteRecursively();
    }
    juce::File vendor() const { return home_.getChildFile(".config/Kestrow Audio"); }

private:
    juce::File home_;
    std::string previous_;
};

bool writeMenuPage(const juce::File& folder)
{
    // HOME is switched for this whole function, so everything below, including the controller's
    // menus, sees only the folders made here.
    TemporaryHome home;
    const juce::File presets = home.vendor().getChildFile("Velko");
    const juce::File scales = home.vendor().getChildFile("Scales");
    for (const char* path : {"Velko Factory/Bass One.kapreset", "Velko Factory/Glass Pad.kapreset",
                             "Velko Factory/Leads/Saw Lead.kapreset", "Velko Extras/Bells.kapreset",
                             "MIDI Programs/Alpha.kapreset", "MIDI Programs/Beta.kapreset",
                             "MIDI Programs/Strings/Gamma.kapreset", "MIDI Programs/Zeta.kapreset",
                             "Samples/Kick.kapreset", "My Loose Patch.kapreset"})
    {
        // Each file's parent folders are made first, so nested paths such as Leads/Saw
        // Lead.kapreset get their sub-folder before the file is written.
        const juce::File f = presets.getChildFile(path);
        f.getParentDirectory().createDirectory();
        f.replaceWithText("{}");
    }
    for (const char* path : {"just.scl", "Historical/pythagorean.scl", "Historical/meantone.scl"})
    {
        const juce::File f = scales.getChildFile(path);
        f.getParentDirectory().createDirectory();
        f.replaceWithText("! scale\n");
    }

    // The unique_ptr owns the processor. If it is not a KAPluginProcessor, the page fails before
    // any menu is built.
    std::unique_ptr<juce::AudioProcessor> made(createPluginFilter());
    auto* processor = dynamic_cast<KAPluginProcessor*>(made.get());
    if (processor == nullptr) return false;
    // Both properties are set before the controller exists, so the settings menu is built with
    // them. The footer below records them, along with editor_anim, which is left at whatever the
    // processor holds.
    processor->getEnvironmentModel().setPropertyImmediate(ka::Symbol("editor_num"), 1.0f);
    processor->getEnvironmentModel().setPropertyImmediate(ka::Symbol("protocol"), 1.0f);
    KAPluginController controller(processor);
    juce::String text;
    for (const char* name : {"preset", "key_scale", "settings"})
    {
        // Each menu is rebuilt before it is looked up. A missing menu ends the page with false and
        // writes no text file.
        controller.rebuildMenu(ka::Symbol(name));
        KAMenu* menu = controller.findMenuByName(ka::Symbol(name));
        if (menu == nullptr) return false;
        text << "=== menu \"" << name << "\" ===\n";
        describe(*menu->getJuceMenu(), text, 0);
        text << "\n";
    }
    auto& environment = processor->getEnvironmentModel();
    text << "(settings built with editor_num "
         << environment.getFloatProperty(ka::Symbol("editor_num")) << ", editor_anim "
         << environment.getFloatProperty(ka::Symbol("editor_anim")) << ", protocol "
         << environment.getFloatProperty(ka::Symbol("protocol")) << ")\n";
    return velko::gallery::writeText(text, folder, "controller-menus.txt");
}

// Registers both pages by name when the program's statics are initialised.
const velko::gallery::Registration framePage{"view-border", writeFramePage};
const velko::gallery::Registration menuPage{"controller-menus", writeMenuPage};

} // namespace
