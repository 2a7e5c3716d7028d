// Turning a menu tree into JUCE pop-up menus; compiled only where JUCE's GUI modules are linked.
#include "core/Menu.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace
{

juce::String toJuce(const std::string& text)
{
    return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
}

} // namespace

void KAMenu::Node::makeJuceMenu(const std::string& name,
                                const std::shared_ptr<juce::PopupMenu>& target, bool root)
{
    if (target == nullptr) return;
    if (isLeaf())
    {
        if (name == kSeparator)
        {
            // Added as an item: addSeparator would fold repeated separators into one, and every
            // separator of the tree shows.
            juce::PopupMenu::Item separator;
            separator.isSeparator = true;
            target->addItem(std::move(separator));
        }
        else
            target->addItem(itemNumber, toJuce(shownText(*this, name)), enabled, ticked);
        return;
    }
    std::shared_ptr<juce::PopupMenu> entries = target;
    if (!root)
    {
        popup = std::make_shared<juce::PopupMenu>();
        entries = popup;
    }
    for (const std::string& childName : order)
        if (const auto child = getChild(childName)) child->makeJuceMenu(childName, entries, false);
    if (!root) target->addSubMenu(toJuce(name), *popup, true);
}

std::shared_ptr<juce::PopupMenu> KAMenu::getJuceMenu()
{
    buildIndex();
    auto menu = std::make_shared<juce::PopupMenu>();
    const ka::Text& name = name_.getText();
    root_->makeJuceMenu(std::string(name.getText(), static_cast<std::size_t>(name.lengthInBytes())),
                        menu, true);
    return menu;
}
