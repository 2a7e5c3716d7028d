// A pop-up menu as lines of text, so that tests compare whole menus at once.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <vector>

namespace velko::test
{

// One line per entry: "n text", with " off" for a disabled and " ticked" for a ticked entry;
// "---" for a separator; a sub-menu as "name>", its entries, then "<".
inline void appendMenuLines(const juce::PopupMenu& menu, std::vector<std::string>& out)
{
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
    {
        const juce::PopupMenu::Item& item = it.getItem();
        if (item.isSeparator)
            out.push_back("---");
        else if (item.subMenu != nullptr)
        {
            out.push_back(item.text.toStdString() + ">");
            appendMenuLines(*item.subMenu, out);
            out.push_back("<");
        }
        else
            out.push_back(std::to_string(item.itemID) + " " + item.text.toStdString() +
                          (item.isEnabled ? "" : " off") + (item.isTicked ? " ticked" : ""));
    }
}

inline std::vector<std::string> menuLines(const juce::PopupMenu& menu)
{
    std::vector<std::string> out;
    appendMenuLines(menu, out);
    return out;
}

} // namespace velko::test
