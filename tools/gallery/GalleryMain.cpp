// velko-widget-gallery OUT_DIR (or --help): paints the editor's widgets off screen and writes the
// pictures and texts of every gallery page into OUT_DIR. Needs no display.
#include "tools/gallery/Gallery.h"

#include <cstdio>
#include <string>

namespace velko::gallery
{

std::vector<Page>& pages()
{
    static std::vector<Page> all;
    return all;
}

Registration::Registration(std::string name, std::function<bool(const juce::File&)> write)
{
    pages().push_back({std::move(name), std::move(write)});
}

bool writePng(const juce::Image& image, const juce::File& folder, const juce::String& name)
{
    const juce::File file = folder.getChildFile(name);
    juce::MemoryOutputStream data;
    juce::PNGImageFormat png;
    if (!image.isValid() || !png.writeImageToStream(image, data) || !file.replaceWithData(data.getData(), data.getDataSize()))
    {
        std::fprintf(stderr, "velko-widget-gallery: cannot write %s\n", file.getFullPathName().toRawUTF8());
        return false;
    }
    return true;
}

bool writeText(const juce::String& text, const juce::File& folder, const juce::String& name)
{
    const juce::File file = folder.getChildFile(name);
    if (!file.replaceWithText(text, false, false, "\n"))
    {
        std::fprintf(stderr, "velko-widget-gallery: cannot write %s\n", file.getFullPathName().toRawUTF8());
        return false;
    }
    return true;
}

} // namespace velko::gallery

namespace
{

constexpr const char* kUsage =
    "usage: velko-widget-gallery OUT_DIR\n"
    "\n"
    "Paints the editor's widgets and views off screen (no display needed) and writes the pictures\n"
    "(PNG) and texts of every gallery page into OUT_DIR, which is made when missing.\n";

} // namespace

int main(int argc, char* argv[])
{
    // One folder, and no option but --help: anything else that looks like an option is a mistake,
    // not the name of a folder to fill.
    const char* out = nullptr;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help")
        {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg.size() > 1 && arg[0] == '-')
        {
            std::fprintf(stderr, "velko-widget-gallery: error: unknown option %s\n\n%s", argv[i],
                         kUsage);
            return 2;
        }
        if (out == nullptr)
            out = argv[i];
        else
        {
            std::fprintf(stderr, "velko-widget-gallery: error: one folder only\n\n%s", kUsage);
            return 2;
        }
    }
    if (out == nullptr)
    {
        std::fprintf(stderr, "velko-widget-gallery: error: no folder given\n\n%s", kUsage);
        return 2;
    }
    const juce::File folder =
        juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(out));
    if (!folder.createDirectory())
    {
        std::fprintf(stderr, "velko-widget-gallery: cannot make the folder %s\n", out);
        return 1;
    }
    // Painting uses JUCE's fonts and images, which want a message manager but no display.
    juce::ScopedJuceInitialiser_GUI juce;
    bool ok = true;
    for (const auto& page : velko::gallery::pages())
    {
        const bool written = page.write(folder);
        std::printf("%-24s %s\n", page.name.c_str(), written ? "written" : "FAILED");
        ok = ok && written;
    }
    return ok ? 0 : 1;
}
