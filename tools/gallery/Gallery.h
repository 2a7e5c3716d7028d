// The widget gallery's pages: each source file of the gallery registers the pictures and texts it
// writes, and the program writes every registered page into one folder.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <string>
#include <vector>

namespace velko::gallery
{

struct Page
{
    std::string name;
    // Writes the page's files into the folder; returns false (after saying why on stderr) when
    // a file could not be written.
    std::function<bool(const juce::File& folder)> write;
};

std::vector<Page>& pages();

// Registers a page from a static object: `static velko::gallery::Registration r{"dials", fn};`
struct Registration
{
    Registration(std::string name, std::function<bool(const juce::File&)> write);
};

// Writes an image as PNG into folder/name; false (with a message) when it cannot.
bool writePng(const juce::Image& image, const juce::File& folder, const juce::String& name);

// Writes a text file with "\n" line endings into folder/name; false (with a message) when it cannot.
bool writeText(const juce::String& text, const juce::File& folder, const juce::String& name);

} // namespace velko::gallery
