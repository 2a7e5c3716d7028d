// velko-widget-gallery OUT_DIR: paints the editor's widgets off screen and writes the pictures and
// texts of every gallery page into OUT_DIR. Needs no display.
#include "tools/gallery/Gallery.h"

#include <cstdio>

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

int main(int argc, char* argv[])
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: velko-widget-gallery OUT_DIR\n");
        return 2;
    }
    const juce::File folder = juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(argv[1]));
    if (!folder.createDirectory())
    {
        std::fprintf(stderr, "velko-widget-gallery: cannot make the folder %s\n", argv[1]);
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
