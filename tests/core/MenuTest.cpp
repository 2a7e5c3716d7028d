// Tests of the menu tree: numbering in display order, full names, shared sub-menus, separators,
// repeated names and the text each entry shows.
#include "core/Menu.h"

#include "support/DebugCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

using ka::Symbol;

// Collects the full names of item numbers 0 through upTo inclusive, so number 0 and one past the
// last item are included.
std::vector<std::string> allFullNames(KAMenu& menu, int upTo)
{
    std::vector<std::string> names;
    for (int i = 0; i <= upTo; ++i) names.push_back(menu.getItemFullName(i));
    return names;
}

TEST(Menu, NumbersItemsInDisplayOrderThroughSubMenus)
{
    auto menu = std::make_shared<KAMenu>(Symbol("key_scale"));
    auto sub = std::make_shared<KAMenu>(Symbol("sub"));
    sub->addItem("x.scl");
    sub->addItem("y.scl");
    menu->addItem("alpha");
    menu->addSeparator();
    menu->addSubMenu(sub);
    menu->addItem("beta");
    EXPECT_FALSE(menu->isIndexBuilt());
    // Items are numbered 1 to 4 in display order, and the separator takes no number. Numbers 0 and
    // 5 both give the null item. Sub-menu items are named with the sub-menu's name and a slash.
    EXPECT_EQ(allFullNames(*menu, 5), (std::vector<std::string>{"<null>", "alpha", "sub/x.scl",
                                                                "sub/y.scl", "beta", "<null>"}));
    // The first name lookup builds the index on demand.
    EXPECT_TRUE(menu->isIndexBuilt());
    EXPECT_EQ(menu->getItem("alpha")->itemNumber, 1);
    EXPECT_EQ(sub->getItem("y.scl")->itemNumber, 3);
    EXPECT_EQ(menu->getItem("beta")->itemNumber, 4);
    EXPECT_EQ(menu->getItem(KAMenu::kSeparator)->itemNumber, 0);
    EXPECT_EQ(menu->getItemFullName(-3), KAMenu::kNullItem);
    // countItems counts the four named items but not the separator.
    EXPECT_EQ(menu->getRoot()->countItems(0), 4);
}

TEST(Menu, SubMenusAreSharedNotCopied)
{
    auto menu = std::make_shared<KAMenu>(Symbol("preset"));
    auto sub = std::make_shared<KAMenu>(Symbol("Basses"));
    menu->addSubMenu(sub);
    // The menu holds the sub-menu itself, not a copy, so items added later show through it.
    sub->addItem("Deep"); // added after: the menu sees it
    EXPECT_EQ(menu->getItemFullName(1), "Basses/Deep");
    auto renamed = std::make_shared<KAMenu>();
    // The second argument names the entry, so the same sub-menu appears here as "Low". getItem
    // returns the very node that is the sub-menu's root.
    renamed->addSubMenu(sub, "Low");
    EXPECT_EQ(renamed->getItemFullName(1), "Low/Deep");
    EXPECT_EQ(renamed->getItem("Low"), sub->getRoot());
}

TEST(Menu, RepeatedSeparatorsAndNamesAllShow)
{
    KAMenu menu(Symbol("settings"));
    menu.addSeparator();
    menu.addSeparator();
    menu.addSeparator();
    // The three separators share one child, but each keeps its own place in the display order.
    EXPECT_EQ(menu.getRoot()->children.size(), 1u);
    EXPECT_EQ(menu.getRoot()->order.size(), 3u);

    KAMenu twice(Symbol("settings"));
    twice.addItem("same");
    twice.addItem("same");
    // The two adds share one node. Numbering gives that node 1 and then 2, so it keeps 2.
    twice.buildIndex();
    EXPECT_EQ(twice.getItem("same")->itemNumber, 2) << "both entries carry the second number";
    EXPECT_EQ(twice.getItemFullName(1), "") << "the first number belongs to no entry";
    EXPECT_EQ(twice.getItemFullName(2), "same");
    EXPECT_EQ(twice.getRoot()->countItems(0), 1) << "each distinct name counts once";
}

TEST(Menu, AnEmptyMenuIsOneItemNamedAfterItself)
{
    KAMenu menu(Symbol("Pads/Warm.old"));
    menu.buildIndex();
    // With no items, the root itself takes number 1.
    EXPECT_EQ(menu.getRoot()->itemNumber, 1);
    EXPECT_EQ(menu.getItemFullName(1), "");
    EXPECT_EQ(KAMenu::shownText(*menu.getRoot(), "Pads/Warm.old"), "Warm");
}

TEST(Menu, AppendsAnotherMenusItemsInCollatedOrder)
{
    auto other = std::make_shared<KAMenu>();
    other->addItem("b");
    other->addItem("a");
    other->addSeparator();
    other->addSeparator();
    KAMenu menu(Symbol("preset"));
    menu.addItem("first");
    menu.appendMenu(other);
    // The appended names come sorted, a before b, after a single separator entry, even though the
    // other menu held two separators.
    EXPECT_EQ(menu.getRoot()->order, (std::vector<std::string>{"first", "---", "a", "b"}));
    // Appending a null menu changes nothing.
    menu.appendMenu(std::shared_ptr<KAMenu>());
    EXPECT_EQ(menu.getRoot()->order.size(), 4u);
}

TEST(Menu, ShowsNamesWithoutFolderAndExtension)
{
    KAMenu::Node item;
    // A default node drops the folder and the extension. Names with no dot are shown whole, and
    // "Save as..." keeps its trailing dots.
    const struct
    {
        const char* name;
        const char* shown;
    } cases[] = {
        {"Pads/Warm.old", "Warm"},
        {"x.scl", "x"},
        {"alpha", "alpha"},
        {"Save as...", "Save as..."},
        {"Revert to saved", "Revert to saved"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(KAMenu::shownText(item, c.name), c.shown);
    }
    KAMenu::Node file;
    // With extension stripping off and display text set, the display text goes before the whole
    // name, dot included.
    file.stripsExtension = false;
    file.displayText = ka::Text("[0] ");
    EXPECT_EQ(KAMenu::shownText(file, "Deep 1.5"), "[0] Deep 1.5");
}

TEST(Menu, ClearingEmptiesTheTreeButKeepsTheIndexFlag)
{
    KAMenu menu(Symbol("preset"));
    menu.addItem("a");
    menu.buildIndex();
    menu.clear();
    EXPECT_TRUE(menu.getRoot()->order.empty());
    EXPECT_TRUE(menu.getRoot()->children.empty());
    // Clearing empties the tree but leaves the index flag set, so number 1 now finds nothing.
    EXPECT_TRUE(menu.isIndexBuilt());
    EXPECT_EQ(menu.getItemFullName(1), KAMenu::kNullItem);
}

TEST(Menu, RefusesToHoldItself)
{
    velko::test::DebugCapture capture;
    auto menu = std::make_shared<KAMenu>(Symbol("a"));
    auto sub = std::make_shared<KAMenu>(Symbol("b"));
    menu->addSubMenu(sub);
    // Menu already holds sub, so adding menu under sub would close a loop, and adding menu to
    // itself is the same. Both are refused with one message each, which leaves sub empty and menu
    // holding only sub.
    sub->addSubMenu(menu);
    menu->addSubMenu(menu);
    EXPECT_EQ(sub->getRoot()->order.size(), 0u);
    EXPECT_EQ(menu->getRoot()->order.size(), 1u);
    EXPECT_EQ(capture.text(), "KAMenu::addSubMenu: a menu cannot hold itself!\n"
                              "KAMenu::addSubMenu: a menu cannot hold itself!\n");
    menu->buildIndex(); // finishes: no cycle
}

} // namespace
