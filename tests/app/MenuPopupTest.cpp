// Tests of menus as JUCE pop-up menus: result numbers, shown texts, separators, sub-menus and the
// flags of each entry.
#include "core/Menu.h"
#include "support/MenuLines.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

using ka::Symbol;

using velko::test::menuLines;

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
    // Numbers run across the whole tree in the order items are added: alpha 1, the sub-menu's x
    // and y 2 and 3, Save as... 4. Shown text drops the .scl extension, and y shows the flags it
    // was added with, off and ticked.
    EXPECT_EQ(menuLines(*popup), (std::vector<std::string>{"1 alpha", "---", "sub>", "2 x",
                                                           "3 y off ticked", "<", "4 Save as..."}));
    // The full name of item 3 carries the sub-menu path and keeps its extension.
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
    // Both entries with the same text show number 2, and consecutive separators are both kept.
    EXPECT_EQ(menuLines(*menu.getJuceMenu()),
              (std::vector<std::string>{"2 same", "---", "---", "2 same"}));
}

TEST(MenuPopup, AnEmptyMenuShowsItsOwnName)
{
    KAMenu menu(Symbol("Pads/Warm.old"));
    // A menu with no items shows a single entry numbered 1: the last path part of its own name,
    // without the extension.
    EXPECT_EQ(menuLines(*menu.getJuceMenu()), (std::vector<std::string>{"1 Warm"}));
}

TEST(MenuPopup, ShowsDisplayTextBeforeTheName)
{
    KAMenu menu(Symbol("preset"));
    menu.addItem("Deep 1.5");
    menu.getItem("Deep 1.5")->displayText = ka::Text("[0] ");
    // With stripping off, ".5" stays in the shown text, and displayText comes before the name.
    menu.getItem("Deep 1.5")->stripsExtension = false;
    EXPECT_EQ(menuLines(*menu.getJuceMenu()), (std::vector<std::string>{"1 [0] Deep 1.5"}));
}

} // namespace
