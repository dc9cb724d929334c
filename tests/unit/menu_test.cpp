/*
 * Checks the application menu as plain data, without a window or a desktop toolkit. The default
 * menu is built from package details, a configuration and a display name, then read back through
 * small accessors and flattened to label lists. Further tests take that menu, or small hand-made
 * ones, through the filter for other platforms and the searches for special submenus and about
 * details. Those searches return pointers into the menu they are given, so the menu has to outlive
 * the result. Generated ids come from one shared source, which is why tests compare their order
 * and uniqueness rather than exact values.
 */
#include "desktop/menu.hpp"

#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace ambrel::desktop {
namespace {

// Only the minor version is set; the about details are later expected to read "0.1.0". The name
// and the package name differ so that a test can tell which of them reached a label.
config::PackageInfo ambrel_package() {
    config::PackageInfo package;
    package.name = "Ambrel";
    package.version.minor = 1;
    package.package_name = "ambrel-desktop";
    return package;
}

// Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
// After a failed build the caller gets an empty menu, and the checked accessors below then throw
// instead of reading past the end. Keep the result in a variable, as those accessors return
// references into it.
Menu default_menu(std::string_view display_name, const config::Config& config = {}) {
    auto menu = build_default_menu(ambrel_package(), config, display_name);
    EXPECT_TRUE(menu.has_value());
    return menu ? *menu : Menu{};
}

// Throws if the index is out of range or the entry is an item, which gtest reports as a failure.
// Returning a reference rather than a copy lets tests compare addresses with the pointers the
// searches return.
const Submenu& submenu_at(const Menu& menu, std::size_t index) {
    return std::get<Submenu>(menu.entries.at(index).value);
}

const Item& item_at(const Submenu& submenu, std::size_t index) {
    return std::get<Item>(submenu.entries.at(index).value);
}

// Labels of a submenu with "-" for separators, so order and separators read as one line.
std::vector<std::string> outline(const Submenu& submenu) {
    std::vector<std::string> lines;
    for (const auto& entry : submenu.entries) {
        // Throws on a nested submenu, so this works for flat submenus only. That also makes it a
        // check: outlining a submenu whose nested one should have been removed fails if it is
        // still there.
        const auto& item = std::get<Item>(entry.value);
        lines.push_back(item.kind == ItemKind::separator ? "-" : item.label);
    }
    return lines;
}

using Lines = std::vector<std::string>;

Submenu make_submenu(std::string_view id, std::string label) {
    Submenu submenu;
    submenu.id = std::string(id);
    submenu.label = std::move(label);
    return submenu;
}

AboutDetails about_details(std::string name, std::optional<std::string> version = std::nullopt,
                           std::optional<std::string> copyright = std::nullopt) {
    AboutDetails details;
    details.name = std::move(name);
    details.version = std::move(version);
    details.copyright = std::move(copyright);
    return details;
}

TEST(StripMnemonic, RemovesSingleAmpersandsAndUnescapesDoubleOnes) {
    const struct {
        std::string_view label;
        std::string_view shown;
    } cases[] = {
        {"&Copy", "Copy"},
        {"Cu&t", "Cut"},
        {"Select &All", "Select All"},
        {"C&lose Window", "Close Window"},
        {"Save && Quit", "Save & Quit"},
        {"&&&Both", "&Both"},
        {"&&&&", "&&"},
        {"Trailing&", "Trailing"},
        {"&", ""},
        {"", ""},
        {"Plain", "Plain"},
    };
    // Reading goes from left to right and pairs come first: in "&&&Both" the first two ampersands
    // give one literal '&' and the third is dropped as a marker. A lone ampersand at the end
    // vanishes as well.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(strip_mnemonic(c.label), c.shown);
    }
}

TEST(PredefinedItem, LabelsAndKeyEquivalents) {
    // Key equivalents hold a lowercase character and put Shift in the mask, so redo is "z" with
    // Command and Shift while undo is "z" with Command alone.
    const std::uint32_t cmd = modifier_command;
    const struct {
        ItemKind kind;
        std::string_view label;
        std::optional<KeyEquivalent> key;
    } cases[] = {
        {ItemKind::separator, "", std::nullopt},
        {ItemKind::copy, "Copy", KeyEquivalent{"c", cmd}},
        {ItemKind::cut, "Cut", KeyEquivalent{"x", cmd}},
        {ItemKind::paste, "Paste", KeyEquivalent{"v", cmd}},
        {ItemKind::select_all, "Select All", KeyEquivalent{"a", cmd}},
        {ItemKind::undo, "Undo", KeyEquivalent{"z", cmd}},
        {ItemKind::redo, "Redo", KeyEquivalent{"z", cmd | modifier_shift}},
        {ItemKind::minimize, "Minimize", KeyEquivalent{"m", cmd}},
        {ItemKind::maximize, "Zoom", std::nullopt},
        {ItemKind::fullscreen, "Toggle Full Screen", KeyEquivalent{"f", cmd | modifier_control}},
        {ItemKind::hide, "Hide Ambrel", KeyEquivalent{"h", cmd}},
        {ItemKind::hide_others, "Hide Others", KeyEquivalent{"h", cmd | modifier_option}},
        {ItemKind::close_window, "Close Window", KeyEquivalent{"w", cmd}},
        {ItemKind::quit, "Quit Ambrel", KeyEquivalent{"q", cmd}},
        {ItemKind::about, "About Ambrel", std::nullopt},
        {ItemKind::services, "Services", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto item = predefined_item(c.kind, "Ambrel");
        EXPECT_EQ(item.kind, c.kind);
        EXPECT_EQ(item.label, c.label);
        EXPECT_EQ(item.key, c.key);
        EXPECT_TRUE(item.enabled);
        // Holds for separators too: they have an empty label, yet carry an id like the other
        // kinds.
        EXPECT_FALSE(item.id.empty());
    }
}

// The values are those of AppKit's modifier flags, bits 17 to 20. As each is a single bit they can
// be combined with |, for example Command and Shift to 0x120000.
TEST(PredefinedItem, ModifierMaskBitsMatchTheDesktop) {
    EXPECT_EQ(modifier_shift, 0x20000u);
    EXPECT_EQ(modifier_control, 0x40000u);
    EXPECT_EQ(modifier_option, 0x80000u);
    EXPECT_EQ(modifier_command, 0x100000u);
}

// The label is trimmed as a whole, not the name on its own. "  Ambrel  " therefore keeps its two
// leading blanks after the one that follows the verb, giving three, and loses the trailing ones.
// With an empty or blank name just the verb remains. Ampersands in the name are treated as
// mnemonic markers, so "R&D" shows as "RD".
TEST(PredefinedItem, NameBearingLabelsAreTrimmed) {
    const struct {
        std::string_view display_name;
        std::string_view about, hide, quit;
    } cases[] = {
        {"", "About", "Hide", "Quit"},
        {"Ambrel", "About Ambrel", "Hide Ambrel", "Quit Ambrel"},
        {"  Ambrel  ", "About   Ambrel", "Hide   Ambrel", "Quit   Ambrel"},
        {" ", "About", "Hide", "Quit"},
        {"R&D", "About RD", "Hide RD", "Quit RD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("display name '") + std::string(c.display_name) + "'");
        EXPECT_EQ(predefined_item(ItemKind::about, c.display_name).label, c.about);
        EXPECT_EQ(predefined_item(ItemKind::hide, c.display_name).label, c.hide);
        EXPECT_EQ(predefined_item(ItemKind::quit, c.display_name).label, c.quit);
    }
}

TEST(PredefinedItem, OnlyTheAboutItemCarriesAboutDetails) {
    const auto details = about_details("Ambrel");
    EXPECT_EQ(predefined_item(ItemKind::about, "", details).about, details);
    // Details passed along with another kind are discarded, so a caller may hand them over without
    // looking at the kind first.
    EXPECT_FALSE(predefined_item(ItemKind::quit, "", details).about.has_value());
}

TEST(DefaultMenu, SubmenusInOrder) {
    const auto menu = default_menu("Ambrel");
    ASSERT_EQ(menu.entries.size(), 6u);
    const Lines labels{"Ambrel", "File", "Edit", "View", "Window", "Help"};
    for (std::size_t i = 0; i < labels.size(); ++i) {
        SCOPED_TRACE(labels[i]);
        EXPECT_EQ(submenu_at(menu, i).label, labels[i]);
        EXPECT_TRUE(submenu_at(menu, i).enabled);
    }
}

TEST(DefaultMenu, ItemsOfEachSubmenu) {
    const auto menu = default_menu("Ambrel");
    // The last list is empty because Help starts without items of its own. Zoom is the label of
    // the maximize kind, which is why the kinds are checked separately below.
    const Lines expected[] = {
        {"About Ambrel", "-", "Services", "-", "Hide Ambrel", "Hide Others", "-", "Quit Ambrel"},
        {"Close Window"},
        {"Undo", "Redo", "-", "Cut", "Copy", "Paste", "Select All"},
        {"Toggle Full Screen"},
        {"Minimize", "Zoom", "-", "Close Window"},
        {},
    };
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(submenu_at(menu, i).label);
        EXPECT_EQ(outline(submenu_at(menu, i)), expected[i]);
    }
    EXPECT_EQ(item_at(submenu_at(menu, 0), 2).kind, ItemKind::services);
    EXPECT_EQ(item_at(submenu_at(menu, 4), 1).kind, ItemKind::maximize);
    EXPECT_FALSE(item_at(submenu_at(menu, 4), 1).key.has_value());
}

// Elsewhere than macOS the menu loses the items without an action there, and the separators
// around them do not pile up; ids, keys and the other submenus stay as they were. The Help menu,
// which only macOS fills, is left out while it has nothing of its own.
TEST(DefaultMenu, WithoutMacosOnlyItems) {
    const auto menu = default_menu("Ambrel");
    const auto linux = without_macos_only_items(menu);
    const Lines expected[] = {
        {"About Ambrel", "-", "Hide Ambrel", "-", "Quit Ambrel"},
        {"Close Window"},
        {"Undo", "Redo", "-", "Cut", "Copy", "Paste", "Select All"},
        {"Toggle Full Screen"},
        {"Minimize", "Zoom", "-", "Close Window"},
    };
    // One entry fewer than the menu it came from, since the empty Help submenu is dropped.
    ASSERT_EQ(linux.entries.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(submenu_at(linux, i).label);
        EXPECT_EQ(outline(submenu_at(linux, i)), expected[i]);
        EXPECT_EQ(submenu_at(linux, i).id, submenu_at(menu, i).id);
    }
    // Services and one separator before it are gone, which moves Hide from index 4 to index 2. It
    // keeps its id and key, but its kind becomes minimize, so code that acts on the kind sees a
    // different item than on macOS.
    EXPECT_EQ(item_at(submenu_at(linux, 0), 2).id, item_at(submenu_at(menu, 0), 4).id);
    EXPECT_EQ(item_at(submenu_at(menu, 0), 4).kind, ItemKind::hide);
    EXPECT_EQ(item_at(submenu_at(linux, 0), 2).kind, ItemKind::minimize) << "Hide takes the window down";
    EXPECT_EQ(item_at(submenu_at(linux, 0), 2).key, item_at(submenu_at(menu, 0), 4).key);

    // A submenu made only of such items, or starting or ending with them, keeps no stray line.
    Menu edge;
    Submenu sub;
    for (auto kind :
         {ItemKind::services, ItemKind::separator, ItemKind::copy, ItemKind::separator, ItemKind::hide_others,
          ItemKind::separator, ItemKind::separator, ItemKind::paste, ItemKind::separator, ItemKind::services}) {
        sub.entries.push_back(Entry{predefined_item(kind, "Ambrel")});
    }
    edge.entries.push_back(Entry{sub});
    // Dropping Hide Others leaves three separators in a row, which shrink to one; those before
    // Copy and after Paste have nothing to divide and go too.
    EXPECT_EQ(outline(submenu_at(without_macos_only_items(edge), 0)), (Lines{"Copy", "-", "Paste"}));

    // A submenu with nothing left to show would open an empty popup: gone, at any depth, also
    // when only such items filled it. A Help menu with an item of its own stays.
    Menu empties;
    auto help = make_submenu(help_menu_id, "Help");
    help.entries.push_back(Entry{predefined_item(ItemKind::about, "Ambrel")});
    auto holder = make_submenu(next_id(), "Holder");
    // The nested submenu is empty and must disappear, while its holder stays because of the Copy
    // item.
    holder.entries.push_back(Entry{make_submenu(next_id(), "Nested")});
    holder.entries.push_back(Entry{predefined_item(ItemKind::copy, "")});
    auto only_macos = make_submenu(next_id(), "Only macOS");
    only_macos.entries.push_back(Entry{predefined_item(ItemKind::services, "")});
    // A separator does not count as content, so this submenu is dropped although something other
    // than the macOS items was in it.
    only_macos.entries.push_back(Entry{predefined_item(ItemKind::separator, "")});
    only_macos.entries.push_back(Entry{predefined_item(ItemKind::hide_others, "")});
    // Going through pointers avoids an extra copy of each submenu in the braced list; the entry
    // still gets its own copy. The order decides the indices below: Holder, then Help once the
    // middle one is gone.
    for (const auto* sub : {&holder, &only_macos, &help}) empties.entries.push_back(Entry{*sub});
    const auto shown = without_macos_only_items(empties);
    ASSERT_EQ(shown.entries.size(), 2u);
    EXPECT_EQ(submenu_at(shown, 0).label, "Holder");
    EXPECT_EQ(outline(submenu_at(shown, 0)), (Lines{"Copy"}));
    EXPECT_EQ(submenu_at(shown, 1).id, help_menu_id);
    EXPECT_EQ(outline(submenu_at(shown, 1)), (Lines{"About Ambrel"}));
    // The search runs on the filtered menu and must point into that one, not into the menu it was
    // made from.
    EXPECT_EQ(find_special_menus(shown).help, &submenu_at(shown, 1));
}

TEST(DefaultMenu, FirstSubmenuFollowsThePackageNameNotTheDisplayName) {
    // With no display name the first submenu still reads "Ambrel", from the package, while About,
    // Hide and Quit lose their name part.
    const auto menu = default_menu("");
    EXPECT_EQ(submenu_at(menu, 0).label, "Ambrel");
    EXPECT_EQ(outline(submenu_at(menu, 0)), (Lines{"About", "-", "Services", "-", "Hide", "Hide Others", "-", "Quit"}));
}

TEST(DefaultMenu, AboutDetailsCarryNameVersionAndCopyrightOnlyWhenSet) {
    config::Config with_copyright;
    with_copyright.bundle_copyright = "© 2026 Ambrel";
    const struct {
        const char* name;
        config::Config config;
        std::optional<std::string> copyright;
    } cases[] = {
        {"unset", config::Config{}, std::nullopt},
        {"set", with_copyright, "© 2026 Ambrel"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The display name is deliberately unlike the package name: the details must say "Ambrel",
        // so "Whatever" may reach the labels but not the about panel's data.
        const auto menu = default_menu("Whatever", c.config);
        const auto& about = item_at(submenu_at(menu, 0), 0);
        ASSERT_EQ(about.kind, ItemKind::about);
        ASSERT_TRUE(about.about.has_value());
        EXPECT_EQ(*about.about, about_details("Ambrel", "0.1.0", c.copyright));
    }
}

TEST(DefaultMenu, WindowAndHelpHaveFixedIdsAndTheRestGrowingUniqueOnes) {
    const auto menu = default_menu("Ambrel");
    EXPECT_EQ(submenu_at(menu, 4).id, window_menu_id);
    EXPECT_EQ(submenu_at(menu, 5).id, help_menu_id);

    // Generated ids grow in the order the menu is written down, and no two are equal.
    std::vector<std::string> ids{menu.id};
    for (const auto& entry : menu.entries) {
        const auto& sub = std::get<Submenu>(entry.value);
        // The two fixed ids are not drawn from the counter and would break the comparison, but the
        // items inside those submenus are still collected. Each submenu comes before its own
        // items, so it has to draw its id before they draw theirs.
        if (sub.id != window_menu_id && sub.id != help_menu_id) ids.push_back(sub.id);
        for (const auto& child : sub.entries) ids.push_back(std::get<Item>(child.value).id);
    }
    std::uint64_t previous = 0;
    for (const auto& id : ids) {
        SCOPED_TRACE(id);
        const auto value = std::stoull(id);
        // stoull stops at the first character that is not a digit and accepts leading zeros.
        // Turning the number back into text and comparing rules out ids such as "12a" or "007".
        EXPECT_EQ(std::to_string(value), id);
        EXPECT_GT(value, previous);
        previous = value;
    }
    // A second menu goes on counting where the first stopped, so ids do not repeat between menus
    // built in one process.
    EXPECT_GT(std::stoull(default_menu("Ambrel").id), previous);
}

TEST(NextId, StaysUniqueAcrossThreads) {
    constexpr int threads = 4;
    constexpr int per_thread = 2000;
    // Sized before the threads start, so the outer vector does not move while they run. Each
    // worker appends to its own inner vector, and drawing the ids is the one thing they share.
    std::vector<std::vector<std::string>> drawn(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&drawn, t] {
            for (int i = 0; i < per_thread; ++i) drawn[t].push_back(next_id());
        });
    }
    // Joining comes before reading: until then a worker may still be appending to its vector.
    // Afterwards 4 times 2000 ids must leave 8000 distinct ones.
    for (auto& worker : workers) worker.join();
    std::set<std::string> unique;
    for (const auto& ids : drawn) unique.insert(ids.begin(), ids.end());
    EXPECT_EQ(unique.size(), static_cast<std::size_t>(threads * per_thread));
    // Zero is not handed out, which fits the growth test above, where the first id must exceed a
    // starting value of 0.
    EXPECT_FALSE(unique.contains("0"));
}

TEST(SpecialMenus, FoundInTheDefaultMenu) {
    const auto menu = default_menu("Ambrel");
    const auto special = find_special_menus(menu);
    // Compares addresses, so a copy with equal contents would not pass.
    EXPECT_EQ(special.window, &submenu_at(menu, 4));
    EXPECT_EQ(special.help, &submenu_at(menu, 5));
}

TEST(SpecialMenus, OnlyTopLevelSubmenusCount) {
    const auto window = make_submenu(window_menu_id, "Window");
    const auto help = make_submenu(help_menu_id, "Help");
    Item window_item = predefined_item(ItemKind::minimize, "");
    // Gives an item the id that belongs to the Window submenu, to show that the entry's type is
    // checked as well as its id.
    window_item.id = std::string(window_menu_id);

    auto holder = make_submenu(next_id(), "Holder");
    holder.entries.push_back(Entry{help});  // nested: not a candidate

    Menu menu;
    menu.entries.push_back(Entry{window_item});  // the id on an item: skipped
    menu.entries.push_back(Entry{holder});
    auto special = find_special_menus(menu);
    EXPECT_EQ(special.window, nullptr);
    EXPECT_EQ(special.help, nullptr);

    Menu plain;
    plain.entries.push_back(Entry{make_submenu(next_id(), "Other")});
    // Placed second, behind an unrelated submenu, so it has to be found by id and not by position.
    plain.entries.push_back(Entry{window});
    special = find_special_menus(plain);
    ASSERT_NE(special.window, nullptr);
    EXPECT_EQ(special.window->label, "Window");
    EXPECT_EQ(special.help, nullptr);
}

TEST(AboutDetails, FoundOnTheAboutItemOfATopLevelSubmenu) {
    const auto menu = default_menu("Ambrel");
    const AboutDetails* about = find_about_details(menu);
    ASSERT_NE(about, nullptr);
    // Dereferencing the optional and taking the address gives the details stored inside the menu,
    // which is what the pointer must refer to.
    EXPECT_EQ(about, &*item_at(submenu_at(menu, 0), 0).about);

    Menu none;
    auto holder = make_submenu(next_id(), "Holder");
    auto nested = make_submenu(next_id(), "Nested");
    nested.entries.push_back(Entry{predefined_item(ItemKind::about, "", about_details("Deep"))});
    holder.entries.push_back(Entry{nested});  // deeper than a top-level submenu: not looked at
    // The search has two reasons to pass this menu over: the details it holds are too deep, and
    // the about item at the right depth has none.
    holder.entries.push_back(Entry{predefined_item(ItemKind::about, "")});  // no details
    none.entries.push_back(Entry{holder});
    EXPECT_EQ(find_about_details(none), nullptr);
}

}  // namespace
}  // namespace ambrel::desktop
