// Tests of menus as JUCE pop-up menus: result numbers, shown texts, separators, sub-menus and the
// flags of each entry.
#include "core/Menu.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

using ka::Symbol;

// One entry of a pop-up menu, sub-menus written as "name>" followed by their entries and "<".
std::vector<std::string> describe(const juce::PopupMenu& menu)
{
    std::vector<std::string> out;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
    {
        const juce::PopupMenu::Item& item = it.getItem();
        if (item.isSeparator)
            out.push_back("---");
        else if (item.subMenu != nullptr)
        {
            out.push_back(item.text.toStdString() + ">");
            for (const std::string& inner : describe(*item.subMenu)) out.push_back(inner);
            out.push_back("<");
        }
        else
            out.push_back(std::to_string(item.itemID) + " " + item.text.toStdString() +
                          (item.isEnabled ? "" : " off") + (item.isTicked ? " ticked" : ""));
    }
    return out;
}

TEST(MenuPopup, ShowsTheTreeWithItsNumbers)
{
    auto menu = std::make_shared<KAMenu>(Symbol("key_scale"));
    auto sub = std::make_shared<KAMenu>(Symbol("sub"));
    sub->addItem("x.scl");
    sub->addItem("y.scl", false, true);
    menu->addItem("alpha");
    menu->addSeparator();
    menu->addSubMenu(sub);
    menu->addItem("Save as...");
    const auto popup = menu->getJuceMenu();
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(describe(*popup), (std::vector<std::string>{"1 alpha", "---", "sub>", "2 x",
                                                          "3 y off ticked", "<", "4 Save as..."}));
    EXPECT_EQ(menu->getItemFullName(3), "sub/y.scl");
    EXPECT_NE(sub->getRoot()->popup, nullptr) << "the sub-menu keeps the pop-up made for it";
}

TEST(MenuPopup, RepeatsShowEveryTime)
{
    KAMenu menu(Symbol("settings"));
    menu.addItem("same");
    menu.addSeparator();
    menu.addSeparator();
    menu.addItem("same");
    EXPECT_EQ(describe(*menu.getJuceMenu()),
              (std::vector<std::string>{"2 same", "---", "---", "2 same"}));
}

TEST(MenuPopup, AnEmptyMenuShowsItsOwnName)
{
    KAMenu menu(Symbol("Pads/Warm.old"));
    EXPECT_EQ(describe(*menu.getJuceMenu()), (std::vector<std::string>{"1 Warm"}));
}

TEST(MenuPopup, ShowsDisplayTextBeforeTheName)
{
    KAMenu menu(Symbol("preset"));
    menu.addItem("Deep 1.5");
    menu.getItem("Deep 1.5")->displayText = ka::Text("[0] ");
    menu.getItem("Deep 1.5")->stripsExtension = false;
    EXPECT_EQ(describe(*menu.getJuceMenu()), (std::vector<std::string>{"1 [0] Deep 1.5"}));
}

} // namespace
