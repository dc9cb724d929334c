// The application menu and the page's interaction with the desktop, in a real engine and with
// real input from the virtual display (xdotool sends it through XTEST, as a device would).
#include <dlfcn.h>
#include <glib.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/gtk/gtk_backend.hpp"
#include "tests/gui/harness.hpp"

// Last: Xlib's macros (None, Bool) clash with GoogleTest's names.
#include <gdk/x11/gdkx.h>
#undef None
#undef Bool

namespace ambrel::testing {
namespace {

using platform::gtk::GtkRuntime;
using platform::gtk::GtkWindowImpl;

bool xdotool(const std::string& arguments) {
    std::string command = "xdotool " + arguments;
    int status = 0;
    if (!g_spawn_command_line_sync(command.c_str(), nullptr, nullptr, &status, nullptr)) return false;
    return g_spawn_check_wait_status(status, nullptr);
}

GtkRuntime& native_runtime(Application& app) { return dynamic_cast<GtkRuntime&>(app.runtime()); }

std::string x11_id(GtkWindow* window) {
    return std::to_string(gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(window))));
}

// Moves the pointer through XTEST (as a device does) to (x, y) of `window`'s surface.
bool move_pointer_in(GtkWindow* window, double x, double y) {
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
    Display* display = gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface));
    int root_x = 0;
    int root_y = 0;
    ::Window child = 0;
    XTranslateCoordinates(display, gdk_x11_surface_get_xid(surface), DefaultRootWindow(display), static_cast<int>(x),
                          static_cast<int>(y), &root_x, &root_y, &child);
    return xdotool("mousemove --sync " + std::to_string(root_x) + " " + std::to_string(root_y));
}

// The menu bar as text: "Label: item, item <accelerator>, ---, Submenu >", one line a submenu.
std::string describe_items(GMenuModel* model) {
    std::string text;
    for (int i = 0; i < g_menu_model_get_n_items(model); ++i) {
        if (g_autoptr(GMenuModel) section = g_menu_model_get_item_link(model, i, G_MENU_LINK_SECTION)) {
            if (i > 0) text += ", ---";
            std::string inner = describe_items(section);
            if (!inner.empty()) text += (text.empty() ? "" : ", ") + inner;
            continue;
        }
        g_autofree char* label = nullptr;
        g_menu_model_get_item_attribute(model, i, G_MENU_ATTRIBUTE_LABEL, "s", &label);
        if (!text.empty()) text += ", ";
        text += label ? label : "?";
        g_autofree char* accel = nullptr;
        if (g_menu_model_get_item_attribute(model, i, "accel", "s", &accel)) text += std::string(" <") + accel + ">";
        if (g_autoptr(GMenuModel) sub = g_menu_model_get_item_link(model, i, G_MENU_LINK_SUBMENU)) text += " >";
    }
    return text;
}

// Top-level sections are looked through: a window may wrap the application's bar in one.
std::vector<std::string> describe_menu_bar(GMenuModel* bar) {
    std::vector<std::string> lines;
    for (int i = 0; i < g_menu_model_get_n_items(bar); ++i) {
        if (g_autoptr(GMenuModel) section = g_menu_model_get_item_link(bar, i, G_MENU_LINK_SECTION)) {
            auto inner = describe_menu_bar(section);
            lines.insert(lines.end(), inner.begin(), inner.end());
            continue;
        }
        g_autofree char* label = nullptr;
        g_menu_model_get_item_attribute(bar, i, G_MENU_ATTRIBUTE_LABEL, "s", &label);
        g_autoptr(GMenuModel) sub = g_menu_model_get_item_link(bar, i, G_MENU_LINK_SUBMENU);
        lines.push_back(std::string(label ? label : "?") + ": " + (sub ? describe_items(sub) : "(no submenu)"));
    }
    return lines;
}

// Repeats `action` every `period` of main-loop time until `condition` holds or 10 s pass.
bool repeat_until(const std::function<bool()>& action, const std::function<bool()>& condition,
                  std::chrono::milliseconds period = 100ms) {
    auto deadline = std::chrono::steady_clock::now() + 10s * wait_scale;
    while (!condition() && std::chrono::steady_clock::now() < deadline) {
        if (!action()) return false;
        pump_until(condition, period);
    }
    return condition();
}

class Desktop : public ShellTest {
protected:
    // Chooses the menu item labelled `label`, as a click on it does.
    void choose(Application& app, const std::string& label) {
        GtkApplication* application = native_runtime(app).application();
        std::string action = menu_action_for(gtk_application_get_menubar(application), label);
        ASSERT_FALSE(action.empty()) << "no menu item " << label;
        g_action_group_activate_action(G_ACTION_GROUP(application), action.c_str(), nullptr);
    }

    // Until the window has the display's keyboard focus and the page knows it has it.
    ::testing::AssertionResult wait_until_active(Application& app) {
        auto active = [&] { return app.window("main") && gtk_window_is_active(native_window(app).native()); };
        if (pump_until([&] { return active() && eval("document.hasFocus()") == true; }))
            return ::testing::AssertionSuccess();
        GtkWidget* focus = app.window("main") ? gtk_window_get_focus(native_window(app).native()) : nullptr;
        return ::testing::AssertionFailure()
               << "window active " << active() << ", focus on " << (focus ? G_OBJECT_TYPE_NAME(focus) : "nothing")
               << ", document.hasFocus() " << eval("document.hasFocus()").value_or("?");
    }

    GdkToplevelState window_state(Application& app) {
        return gdk_toplevel_get_state(GDK_TOPLEVEL(gtk_native_get_surface(GTK_NATIVE(native_window(app).native()))));
    }

    // Moves the pointer to (x, y) of `widget`'s own coordinates; `widget` is in the main window.
    bool move_pointer(Application& app, GtkWidget* widget, double x, double y) {
        GtkWindow* window = native_window(app).native();
        graphene_point_t in{static_cast<float>(x), static_cast<float>(y)};
        graphene_point_t out;
        if (!gtk_widget_compute_point(widget, GTK_WIDGET(window), &in, &out)) return false;
        double dx = 0;
        double dy = 0;
        gtk_native_get_surface_transform(GTK_NATIVE(window), &dx, &dy);
        return move_pointer_in(window, out.x + dx, out.y + dy);
    }

    bool move_pointer_to_page(Application& app, double x, double y) {
        return move_pointer(app, GTK_WIDGET(platform::gtk::webview_in(native_window(app).native())), x, y);
    }

    static GtkWidget* menu_bar(Application& app) {
        for (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(native_window(app).native())); child;
             child = gtk_widget_get_next_sibling(child)) {
            if (GTK_IS_POPOVER_MENU_BAR(child)) return child;
        }
        return nullptr;
    }

    static bool popover_mapped(GtkWidget* widget) {
        if (GTK_IS_POPOVER(widget) && gtk_widget_get_mapped(widget)) return true;
        for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
            if (popover_mapped(child)) return true;
        }
        return false;
    }

    bool menu_popover_open(Application& app) { return menu_bar(app) && popover_mapped(menu_bar(app)); }

    // The items of the menu bar's open submenu, as describe_items writes them; empty when none is open.
    static std::string open_menu_items(GtkWidget* widget) {
        if (GTK_IS_POPOVER_MENU(widget) && gtk_widget_get_mapped(widget)) {
            GMenuModel* model = gtk_popover_menu_get_menu_model(GTK_POPOVER_MENU(widget));
            return model ? describe_items(model) : std::string();
        }
        for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
            if (auto items = open_menu_items(child); !items.empty()) return items;
        }
        return {};
    }
    std::string open_menu(Application& app) { return menu_bar(app) ? open_menu_items(menu_bar(app)) : std::string(); }

    // Moves the pointer over the menu bar's entry labelled `label`.
    bool move_pointer_to_menu(Application& app, const std::string& label) {
        GtkWidget* bar = menu_bar(app);
        for (GtkWidget* item = bar ? gtk_widget_get_first_child(bar) : nullptr; item;
             item = gtk_widget_get_next_sibling(item)) {
            GtkWidget* text = gtk_widget_get_first_child(item);
            if (GTK_IS_LABEL(text) && label == gtk_label_get_text(GTK_LABEL(text))) {
                return move_pointer(app, item, gtk_widget_get_width(item) / 2.0, gtk_widget_get_height(item) / 2.0);
            }
        }
        return false;
    }

    nlohmann::json recorded(const std::string& key) {
        auto value = eval("JSON.parse(sessionStorage.getItem('" + key + "') || '[]')");
        return value ? *value : nlohmann::json();
    }
};

// --- The menu bar ---

TEST_F(Desktop, MenuBarHoldsTheDefaultMenuWithCtrlForCommand) {
    run_shell("desktop/page.html", [&](Application& app) {
        GtkApplication* application = native_runtime(app).application();
        GMenuModel* bar = gtk_application_get_menubar(application);
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(describe_menu_bar(bar),
                  (std::vector<std::string>{
                      // No Services or Hide Others: Linux has no action for them.
                      "_Ambrel: About Ambrel, ---, Hide Ambrel <<Control>h>, ---, Quit Ambrel <<Control>q>",
                      "_File: Close Window <<Control>w>",
                      "_Edit: Undo <<Control>z>, Redo <<Shift><Control>z>, ---, Cut <<Control>x>, Copy <<Control>c>, "
                      "Paste <<Control>v>, Select All <<Control>a>",
                      "_View: Toggle Full Screen <F11>",
                      "_Window: Minimize <<Control>m>, Zoom, ---, Close Window <<Control>w>",
                      // No Help: nothing would fill it.
                  }));
        // What the user reads next to the items.
        for (auto [accel, shown] :
             {std::pair{"<Shift><Control>z", "Shift+Ctrl+Z"}, {"F11", "F11"}, {"<Control>w", "Ctrl+W"}}) {
            guint key = 0;
            GdkModifierType modifiers{};
            ASSERT_TRUE(gtk_accelerator_parse(accel, &key, &modifiers)) << accel;
            g_autofree char* label = gtk_accelerator_get_label(key, modifiers);
            EXPECT_STREQ(label, shown);
        }
        // The window shows that bar.
        auto* window = GTK_APPLICATION_WINDOW(native_window(app).native());
        EXPECT_TRUE(gtk_application_window_get_show_menubar(window));
        GtkWidget* shown_bar = menu_bar(app);
        ASSERT_NE(shown_bar, nullptr);
        EXPECT_EQ(describe_menu_bar(gtk_popover_menu_bar_get_menu_model(GTK_POPOVER_MENU_BAR(shown_bar))),
                  describe_menu_bar(bar));
    });
}

// Real input through the bar: a click opens the application's submenu, whose first item (About)
// Return chooses.
TEST_F(Desktop, MenuBarWorksWithRealInput) {
    run_shell("desktop/page.html", [&](Application& app) {
        ASSERT_TRUE(wait_for_load());
        ASSERT_TRUE(wait_until_active(app));
        ASSERT_TRUE(move_pointer_to_menu(app, "Ambrel"));
        ASSERT_TRUE(xdotool("click 1"));
        ASSERT_TRUE(pump_until([&] { return menu_popover_open(app); }));
        ASSERT_TRUE(xdotool("key Return"));
        EXPECT_TRUE(pump_until([&] {
            auto others = other_windows(app);
            return others.size() == 1 && GTK_IS_ABOUT_DIALOG(others.front());
        }));
        EXPECT_FALSE(menu_popover_open(app));
    });
}

TEST_F(Desktop, WindowItemsChangeTheWindow) {
    run_shell("desktop/page.html", [&](Application& app) {
        ASSERT_TRUE(wait_for_load());
        ASSERT_TRUE(pump_until([&] { return window_state(app) & GDK_TOPLEVEL_STATE_MAXIMIZED; }));

        choose(app, "Zoom");
        EXPECT_TRUE(pump_until([&] { return !(window_state(app) & GDK_TOPLEVEL_STATE_MAXIMIZED); }));
        choose(app, "Zoom");
        EXPECT_TRUE(pump_until([&] { return window_state(app) & GDK_TOPLEVEL_STATE_MAXIMIZED; }));

        choose(app, "Toggle Full Screen");
        EXPECT_TRUE(pump_until([&] { return window_state(app) & GDK_TOPLEVEL_STATE_FULLSCREEN; }));
        choose(app, "Toggle Full Screen");
        EXPECT_TRUE(pump_until([&] { return !(window_state(app) & GDK_TOPLEVEL_STATE_FULLSCREEN); }));

        for (const char* item : {"Minimize", "Hide Ambrel"}) {
            SCOPED_TRACE(item);
            gtk_window_present(native_window(app).native());
            ASSERT_TRUE(pump_until([&] { return !(window_state(app) & GDK_TOPLEVEL_STATE_MINIMIZED); }));
            choose(app, item);
            EXPECT_TRUE(pump_until([&] { return window_state(app) & GDK_TOPLEVEL_STATE_MINIMIZED; }));
        }
        EXPECT_EQ(app.window_count(), 1u);
    });
}

// The labels of `widget` and its children that hold a selection.
std::vector<std::string> selected_labels(GtkWidget* widget) {
    std::vector<std::string> selected;
    int start = 0, end = 0;
    if (GTK_IS_LABEL(widget) && gtk_label_get_selection_bounds(GTK_LABEL(widget), &start, &end))
        selected.push_back(gtk_label_get_text(GTK_LABEL(widget)));
    for (GtkWidget* c = gtk_widget_get_first_child(widget); c; c = gtk_widget_get_next_sibling(c)) {
        auto inner = selected_labels(c);
        selected.insert(selected.end(), inner.begin(), inner.end());
    }
    return selected;
}

TEST_F(Desktop, AboutShowsNameAndVersionOnly) {
    constexpr auto shown_within = 2s;
    run_shell("desktop/page.html", [&](Application& app) {
        ASSERT_TRUE(wait_for_load());
        // Control: GTK's own panel, left as it comes, shows its name selected within the wait.
        GtkWidget* plain = gtk_about_dialog_new();
        gtk_about_dialog_set_program_name(GTK_ABOUT_DIALOG(plain), "Plain");
        gtk_window_present(GTK_WINDOW(plain));
        EXPECT_TRUE(pump_until([&] { return !selected_labels(plain).empty(); }, shown_within));
        gtk_window_destroy(GTK_WINDOW(plain));
        ASSERT_TRUE(pump_until([&] { return other_windows(app).empty(); }));

        choose(app, "About Ambrel");
        GtkAboutDialog* about = nullptr;
        EXPECT_TRUE(pump_until(
            [&] {
                for (GtkWindow* w : other_windows(app)) {
                    if (GTK_IS_ABOUT_DIALOG(w)) about = GTK_ABOUT_DIALOG(w);
                }
                return about != nullptr;
            },
            shown_within));
        ASSERT_TRUE(about);
        EXPECT_STREQ(gtk_about_dialog_get_program_name(about), "Ambrel");
        EXPECT_STREQ(gtk_about_dialog_get_version(about), "0.1.0");
        EXPECT_EQ(gtk_about_dialog_get_comments(about), nullptr);
        EXPECT_EQ(gtk_about_dialog_get_copyright(about), nullptr);
        EXPECT_EQ(gtk_about_dialog_get_website(about), nullptr);
        EXPECT_EQ(gtk_about_dialog_get_license(about), nullptr);
        EXPECT_EQ(gtk_about_dialog_get_license_type(about), GTK_LICENSE_UNKNOWN);
        EXPECT_EQ(gtk_about_dialog_get_authors(about), nullptr);
        // The application's icon, from the theme when installed, else the built-in picture.
        if (const char* logo = gtk_about_dialog_get_logo_icon_name(about)) {
            EXPECT_TRUE(gtk_icon_theme_has_icon(gtk_icon_theme_get_for_display(gdk_display_get_default()), logo))
                << logo;
        } else {
            GdkPaintable* logo_picture = gtk_about_dialog_get_logo(about);
            ASSERT_NE(logo_picture, nullptr);
            EXPECT_EQ(gdk_paintable_get_intrinsic_width(logo_picture), 128);
        }
        // Nothing selected once it shows: no label with a selection, no label holding the focus.
        ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(about)); }));
        EXPECT_FALSE(pump_until([&] { return !selected_labels(GTK_WIDGET(about)).empty(); }, shown_within))
            << selected_labels(GTK_WIDGET(about)).front();
        GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(about));
        EXPECT_FALSE(focus && GTK_IS_LABEL(focus)) << gtk_label_get_text(GTK_LABEL(focus));
        // Choosing About again brings the same panel forward (the first came within the wait).
        choose(app, "About Ambrel");
        EXPECT_FALSE(pump_until([&] { return other_windows(app).size() != 1; }, shown_within));

        gtk_window_close(GTK_WINDOW(about));
        EXPECT_TRUE(pump_until([&] { return other_windows(app).empty(); }));
        EXPECT_EQ(app.window_count(), 1u);
    });
}

// Close Window (in File and in Window) and Quit, chosen from the menu or by their keys, end the
// run with status 0.
struct EndingCase {
    const char* name;
    const char* item;  // chosen from the menu when set
    const char* keys;  // pressed when set
};

class EndingTheRun : public Desktop, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(EndingTheRun, EndsWithStatusZero) {
    const EndingCase& c = GetParam();
    bool ended = false;
    int status = run_shell("desktop/page.html", [&](Application& app) {
        ASSERT_TRUE(wait_for_load());
        if (c.item) {
            choose(app, c.item);
        } else {
            ASSERT_TRUE(wait_until_active(app));
            ASSERT_TRUE(xdotool(std::string("key ") + c.keys));
        }
        ended = pump_until([&] { return app.window_count() == 0; });
    });
    EXPECT_TRUE(ended);
    EXPECT_EQ(status, 0);
}

INSTANTIATE_TEST_SUITE_P(Desktop, EndingTheRun,
                         ::testing::Values(EndingCase{"CloseWindowItem", "Close Window", nullptr},
                                           EndingCase{"QuitItem", "Quit Ambrel", nullptr},
                                           EndingCase{"CtrlW", nullptr, "ctrl+w"},
                                           EndingCase{"CtrlQ", nullptr, "ctrl+q"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Desktop, EditItemsActOnThePage) {
    run_shell("desktop/page.html", [&](Application& app) {
        ASSERT_TRUE(wait_for_load());
        ASSERT_TRUE(wait_until_active(app));
        auto value = [&](const char* id) {
            auto v = eval(std::string("document.getElementById('") + id + "').value");
            return v ? v->get<std::string>() : std::string("?");
        };
        ASSERT_TRUE(
            eval("(() => { const s = document.getElementById('source'); s.focus(); s.select(); return true; })()"));
        choose(app, "Copy");
        ASSERT_TRUE(eval("document.getElementById('target').focus(), true"));
        choose(app, "Paste");
        EXPECT_TRUE(pump_until([&] { return value("target") == "copied text"; })) << value("target");

        choose(app, "Undo");
        EXPECT_TRUE(pump_until([&] { return value("target").empty(); })) << value("target");
        choose(app, "Redo");
        EXPECT_TRUE(pump_until([&] { return value("target") == "copied text"; })) << value("target");

        choose(app, "Select All");
        EXPECT_TRUE(pump_until([&] {
            auto range = eval(
                "[document.activeElement.id, document.activeElement.selectionStart, "
                "document.activeElement.selectionEnd]");
            return range && *range == nlohmann::json{"target", 0, 11};
        }));
        choose(app, "Cut");
        EXPECT_TRUE(pump_until([&] { return value("target").empty(); })) << value("target");
        ASSERT_TRUE(eval("document.getElementById('source').focus(), true"));
        choose(app, "Select All");
        choose(app, "Paste");
        EXPECT_TRUE(pump_until([&] { return value("source") == "copied text"; })) << value("source");
    });
}

// --- Keys: the page first, then the menu, then nowhere ---

TEST_F(Desktop, PageSeesKeysFirstAndMayCancelThem) {
    // The window manager's answer can take a while on a loaded machine.
    constexpr auto acted_within = 5s;
    int status = run_shell("desktop/page.html", [&](Application& app) {
        ASSERT_TRUE(wait_for_load());
        ASSERT_TRUE(wait_until_active(app));
        auto minimized = [&] { return (window_state(app) & GDK_TOPLEVEL_STATE_MINIMIZED) != 0; };
        // Control: a menu key the page lets through is taken by the menu within the wait.
        ASSERT_TRUE(xdotool("key ctrl+m"));
        EXPECT_TRUE(pump_until(minimized, acted_within)) << eval("window.seen").value_or("?").dump();
        gtk_window_present(native_window(app).native());
        ASSERT_TRUE(pump_until([&] { return !minimized(); }));
        // The window manager gives the keyboard back only for the user's own request.
        ASSERT_TRUE(xdotool("windowactivate --sync " + x11_id(native_window(app).native())));
        ASSERT_TRUE(wait_until_active(app));

        // Cancelled menu keys and one that no item has: the page sees each, nothing else happens.
        ASSERT_TRUE(eval("window.seen = [], window.cancel = ['ctrl+w', 'ctrl+q', 'ctrl+m', 'ctrl+shift+z'], true"));
        const std::vector<std::string> keys{"ctrl+w", "ctrl+q", "ctrl+m", "ctrl+shift+z", "ctrl+k"};
        for (const auto& key : keys) ASSERT_TRUE(xdotool("key " + key));
        nlohmann::json expected = keys;
        EXPECT_TRUE(pump_until([&] { return eval("window.seen") == expected; })) << eval("window.seen")->dump();
        EXPECT_FALSE(pump_until([&] { return app.window_count() != 1 || minimized(); }, acted_within));
    });
    EXPECT_EQ(status, 0);
}

// GTK's own F10 for the menu bar waits for the page like the menu's keys.
// Passing over the menu bar leaves the keyboard with the page.
TEST_F(Desktop, PointerOverTheMenuBarKeepsTheKeysOnThePage) {
    run_shell("desktop/page.html", [&](Application& app) {
        ASSERT_TRUE(wait_for_load());
        ASSERT_TRUE(wait_until_active(app));
        for (const char* entry : {"Ambrel", "File", "Edit", "Window"}) ASSERT_TRUE(move_pointer_to_menu(app, entry));
        ASSERT_TRUE(move_pointer_to_page(app, 300, 300));
        pump_for(300ms);
        EXPECT_TRUE(wait_until_active(app));
        ASSERT_TRUE(xdotool("key k"));
        EXPECT_TRUE(pump_until([&] { return eval("window.seen") == nlohmann::json{"k"}; }));
        EXPECT_FALSE(menu_popover_open(app));
    });
}

TEST_F(Desktop, F10OpensTheMenuBarWhenThePageLeavesIt) {
    constexpr auto opened_within = 2s;
    run_shell("desktop/page.html", [&](Application& app) {
        ASSERT_TRUE(wait_for_load());
        ASSERT_TRUE(wait_until_active(app));
        // Control: let through, F10 opens the menu bar within the wait.
        ASSERT_TRUE(xdotool("key F10"));
        EXPECT_TRUE(pump_until([&] { return menu_popover_open(app); }, opened_within));
        // The keyboard works the open menu, and gives the page its keys back when it closes.
        ASSERT_TRUE(xdotool("key Right Right"));  // from the application's submenu to Edit
        EXPECT_TRUE(pump_until([&] { return open_menu(app).starts_with("Undo"); })) << open_menu(app);
        ASSERT_TRUE(xdotool("key Escape"));
        EXPECT_TRUE(pump_until([&] { return !menu_popover_open(app); }));
        EXPECT_TRUE(wait_until_active(app));

        // Taken by the page, it opens nothing.
        ASSERT_TRUE(eval("window.seen = [], window.cancel = ['f10'], true"));
        ASSERT_TRUE(xdotool("key F10"));
        EXPECT_TRUE(pump_until([&] { return eval("window.seen") == nlohmann::json{"f10"}; }));
        EXPECT_FALSE(pump_until([&] { return menu_popover_open(app); }, opened_within));
    });
}

TEST_F(Desktop, CopyAndPasteByKeys) {
    run_shell("desktop/page.html", [&](Application& app) {
        ASSERT_TRUE(wait_for_load());
        ASSERT_TRUE(wait_until_active(app));
        ASSERT_TRUE(eval("document.getElementById('source').focus(), true"));
        ASSERT_TRUE(xdotool("key ctrl+a ctrl+c"));
        EXPECT_TRUE(pump_until([&] { return clipboard_text() == "copied text"; })) << clipboard_text();
        ASSERT_TRUE(eval("document.getElementById('target').focus(), true"));
        ASSERT_TRUE(xdotool("key ctrl+v"));
        EXPECT_TRUE(pump_until([&] { return eval("document.getElementById('target').value") == "copied text"; }))
            << eval("[window.seen, document.getElementById('target').value]").value_or("?");
    });
}

// --- Script dialogs ---

TEST_F(Desktop, ScriptDialogsReturnAtOnceAndShowNothing) {
    constexpr auto shown_within = 2s;
    run_shell("desktop/page.html", [&](Application& app) {
        ASSERT_TRUE(wait_for_load());
        // Control: a panel of the shell shows within the wait.
        choose(app, "About Ambrel");
        EXPECT_TRUE(pump_until([&] { return !other_windows(app).empty(); }, shown_within));
        for (GtkWindow* w : other_windows(app)) gtk_window_destroy(w);
        ASSERT_TRUE(pump_until([&] { return other_windows(app).empty(); }));

        auto answers = eval("[alert('x'), confirm('x'), prompt('x', 'default'), (window.close(), 'closed?')]");
        ASSERT_TRUE(answers) << answers.error();
        EXPECT_EQ(*answers, (nlohmann::json{nullptr, false, nullptr, "closed?"}));
        EXPECT_FALSE(pump_until([&] { return !other_windows(app).empty(); }, shown_within));
        EXPECT_EQ(app.window_count(), 1u);
        EXPECT_EQ(std::string(gtk_window_get_title(native_window(app).native())), "Ambrel");
    });
}

// --- Back and forward mouse buttons ---

TEST_F(Desktop, BackAndForwardButtonsMoveThroughTheHistory) {
    constexpr auto moved_within = 2s;
    run_shell("desktop/page.html?first", [&](Application& app) {
        ASSERT_TRUE(wait_for_load("?first"));
        ASSERT_TRUE(wait_until_active(app));
        ASSERT_TRUE(eval("location.href = 'page.html?second', true"));
        ASSERT_TRUE(wait_for_load("?second"));
        ASSERT_TRUE(move_pointer_to_page(app, 40, 200));
        auto moved = [&] { return eval("location.search") != "?second"; };

        // Back within the wait (the control for the releases below that stay).
        ASSERT_TRUE(xdotool("click 8"));
        EXPECT_TRUE(pump_until(moved, moved_within));
        EXPECT_TRUE(wait_for_load("?first"));
        EXPECT_EQ(recorded("mouse"), (nlohmann::json{"mousedown 3 script", "mouseup 3 script"}));

        ASSERT_TRUE(xdotool("click 9"));
        EXPECT_TRUE(wait_for_load("?second"));
        EXPECT_EQ(recorded("mouse"),
                  (nlohmann::json{"mousedown 3 script", "mouseup 3 script", "mousedown 4 script", "mouseup 4 script"}));

        // A cancelled release stays.
        ASSERT_TRUE(eval("sessionStorage.clear(), sessionStorage.setItem('cancelMouseup', '1'), true"));
        ASSERT_TRUE(xdotool("click 8"));
        EXPECT_TRUE(pump_until([&] { return recorded("mouse").size() == 2; }));
        EXPECT_FALSE(pump_until(moved, moved_within)) << eval("location.search").value_or("?");

        // The middle button is the engine's own.
        ASSERT_TRUE(eval("sessionStorage.clear(), true"));
        ASSERT_TRUE(xdotool("click 2"));
        EXPECT_TRUE(pump_until([&] { return recorded("mouse").size() >= 2; }));
        EXPECT_FALSE(pump_until(moved, moved_within)) << eval("location.search").value_or("?");
        auto mouse = recorded("mouse");
        EXPECT_EQ(mouse.front(), "mousedown 1 native");
    });
}

// --- Files dragged onto the page ---

// A real XDND drag under the virtual display: a second window of the test offers two files and
// the pointer carries them onto the page, out again, back, and lets go.
TEST_F(Desktop, DropsReachTheShellAndNotThePage) {
    std::vector<std::filesystem::path> files{home() / "factura.csv", home() / "notas de venta.txt"};
    for (const auto& f : files) std::ofstream(f) << "x";
    std::vector<WindowEvent> events;
    auto phases = [&] {
        std::string text;
        for (const auto& e : events) {
            static constexpr const char* names[] = {"enter", "over", "drop", "leave"};
            if (text.empty() || !text.ends_with(names[static_cast<int>(e.drag.phase)]))
                text += std::string(text.empty() ? "" : " ") + names[static_cast<int>(e.drag.phase)];
        }
        return text;
    };
    run_shell("desktop/page.html", [&](Application& app) {
        app.add_window_event_listener([&](const WindowEvent& e) { events.push_back(e); });
        ASSERT_TRUE(wait_for_load());
        ASSERT_TRUE(wait_until_active(app));

        GtkWidget* source = gtk_window_new();
        gtk_window_set_default_size(GTK_WINDOW(source), 200, 120);
        gtk_window_set_child(GTK_WINDOW(source), gtk_label_new("files"));
        GSList* list = nullptr;
        for (const auto& f : files) list = g_slist_append(list, g_file_new_for_path(f.c_str()));
        GdkFileList* file_list = gdk_file_list_new_from_list(list);
        g_slist_free_full(list, g_object_unref);
        GtkDragSource* drag = gtk_drag_source_new();
        gtk_drag_source_set_actions(drag, GDK_ACTION_COPY);
        g_autoptr(GdkContentProvider) content = gdk_content_provider_new_typed(GDK_TYPE_FILE_LIST, file_list);
        g_boxed_free(GDK_TYPE_FILE_LIST, file_list);
        gtk_drag_source_set_content(drag, content);
        bool began = false;
        g_signal_connect(
            drag, "drag-begin",
            G_CALLBACK(+[](GtkDragSource*, GdkDrag*, gpointer began) { *static_cast<bool*>(began) = true; }), &began);
        gtk_widget_add_controller(source, GTK_EVENT_CONTROLLER(drag));
        // What the source window has seen of the pointer: 1 over it, 2 pressed.
        int pointer = 0;
        GtkEventController* watch = gtk_event_controller_legacy_new();
        g_signal_connect(watch, "event", G_CALLBACK(+[](GtkEventControllerLegacy*, GdkEvent* event, gpointer pointer) {
                             int& seen = *static_cast<int*>(pointer);
                             if (gdk_event_get_event_type(event) == GDK_MOTION_NOTIFY) seen = std::max(seen, 1);
                             if (gdk_event_get_event_type(event) == GDK_BUTTON_PRESS) seen = 2;
                             return FALSE;
                         }),
                         &pointer);
        gtk_widget_add_controller(source, watch);
        gtk_window_present(GTK_WINDOW(source));
        ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(source); }));
        std::string source_id = x11_id(GTK_WINDOW(source));
        ASSERT_TRUE(xdotool("windowmove --sync " + source_id + " 1300 700"));

        // GTK starts a drag, and a drag reaches the window under the pointer, only on some later
        // motion event: keep moving (a pixel to and fro) until the step shows.
        int step = 0;
        auto to_source = [&](int nudge) { return move_pointer_in(GTK_WINDOW(source), 100 + nudge, 60); };
        auto to_page = [&](int nudge) { return move_pointer_to_page(app, 300 + nudge, 250); };
        auto drag_until = [&](const std::function<bool(int)>& move, const std::string& wanted) {
            return repeat_until([&] { return move(++step % 2); }, [&] { return phases() == wanted; });
        };

        ASSERT_TRUE(to_source(0));
        ASSERT_TRUE(pump_until([&] { return pointer == 1; }));
        ASSERT_TRUE(xdotool("mousedown 1"));
        ASSERT_TRUE(pump_until([&] { return pointer == 2; }));
        ASSERT_TRUE(repeat_until([&] { return to_source(20 + ++step % 2); }, [&] { return began; }));
        ASSERT_TRUE(drag_until(to_page, "enter over")) << phases();
        ASSERT_TRUE(drag_until(to_source, "enter over leave")) << phases();
        ASSERT_TRUE(drag_until(to_page, "enter over leave enter over")) << phases();
        ASSERT_TRUE(to_page(0));
        ASSERT_TRUE(xdotool("mouseup 1"));
        ASSERT_TRUE(pump_until([&] { return phases().ends_with("drop"); })) << phases();

        const auto& drop = events.back().drag;
        EXPECT_EQ(events.back().window_label, "main");
        EXPECT_EQ(drop.paths, (std::vector<std::string>{files[0].string(), files[1].string()}));
        // Where the pointer let go, give or take the rounding of placing it.
        EXPECT_NEAR(drop.x, 300, 1);
        EXPECT_NEAR(drop.y, 250, 1);
        pump_for(300ms);
        EXPECT_EQ(recorded("drag"), nlohmann::json::array());
        EXPECT_EQ(eval("location.pathname"), "/desktop/page.html");
        gtk_window_destroy(GTK_WINDOW(source));
    });
}

// --- File chooser ---

TEST_F(Desktop, FileInputsOpenTheNativeChooserWithoutFilters) {
    std::filesystem::path chosen = home() / "factura.pdf";
    std::ofstream(chosen) << "x";
    run_shell("desktop/page.html", [&](Application& app) {
        ASSERT_TRUE(wait_for_load());
        ASSERT_TRUE(wait_until_active(app));
        // A real click: the engine opens choosers only for a user's gesture.
        auto open_chooser = [&](const std::string& id) -> GtkFileChooser* {
            auto rect = eval("(r => [r.x + r.width / 2, r.y + r.height / 2])(document.getElementById('" + id +
                             "').getBoundingClientRect())");
            if (!rect || !move_pointer_to_page(app, (*rect)[0].get<double>(), (*rect)[1].get<double>()) ||
                !xdotool("click 1"))
                return nullptr;
            return wait_for_file_chooser(app);
        };

        // Several files where the input allows it.
        GtkFileChooser* chooser = open_chooser("many");
        ASSERT_NE(chooser, nullptr);
        EXPECT_TRUE(gtk_file_chooser_get_select_multiple(chooser));
        EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_OPEN);
        gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
        ASSERT_TRUE(pump_until([&] { return other_windows(app).empty(); }));

        // The accept list ".csv,text/csv" filters nothing: a PDF can be chosen.
        chooser = open_chooser("one");
        ASSERT_NE(chooser, nullptr);
        EXPECT_FALSE(gtk_file_chooser_get_select_multiple(chooser));
        EXPECT_EQ(gtk_file_chooser_get_filter(chooser), nullptr);
        g_autoptr(GListModel) filters = gtk_file_chooser_get_filters(chooser);
        EXPECT_EQ(g_list_model_get_n_items(filters), 0u);
        g_autoptr(GFile) file = g_file_new_for_path(chosen.c_str());
        ASSERT_TRUE(gtk_file_chooser_set_file(chooser, file, nullptr));
        // The chooser selects it once it has listed the folder.
        EXPECT_TRUE(pump_until([&] {
            g_autoptr(GFile) selected = gtk_file_chooser_get_file(chooser);
            return selected && g_file_equal(selected, file);
        }));
        // The chosen file reaches the input within the wait (the control for the cancel below).
        constexpr auto filled_within = 2s;
        gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
        EXPECT_TRUE(
            pump_until([&] { return chosen_file_names("one") == nlohmann::json{"factura.pdf"}; }, filled_within))
            << chosen_file_names("one");

        // Cancelled: the input keeps its file.
        chooser = open_chooser("one");
        ASSERT_NE(chooser, nullptr);
        gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
        ASSERT_TRUE(pump_until([&] { return other_windows(app).empty(); }));
        EXPECT_FALSE(
            pump_until([&] { return chosen_file_names("one") != nlohmann::json{"factura.pdf"}; }, filled_within))
            << chosen_file_names("one");
    });
}

// --- Camera and microphone ---

// The engine's mock devices stand in for a camera; the shell's prompt names the page's origin
// and the user's answer decides. (The engine remembers an answer for the rest of the run, so
// each answer has a run of its own.)
struct MediaCase {
    const char* name;
    GtkResponseType answer;
    const char* outcome;  // the track's state or the error's name
};

class MediaPrompt : public Desktop, public ::testing::WithParamInterface<MediaCase> {};

// The frame controls GTK draws for `window` ("close", "minimize", "maximize"), in its title bar;
// none when the window manager draws the frame instead.
std::vector<std::string> frame_controls(GtkWindow* window) {
    std::vector<std::string> found;
    std::function<void(GtkWidget*)> walk = [&](GtkWidget* widget) {
        if (GTK_IS_BUTTON(widget) && gtk_widget_get_visible(widget)) {
            for (const char* control : {"close", "minimize", "maximize"})
                if (gtk_widget_has_css_class(widget, control)) found.emplace_back(control);
        }
        for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
            walk(child);
    };
    if (GtkWidget* title_bar = gtk_window_get_titlebar(window)) walk(title_bar);
    return found;
}

TEST_P(MediaPrompt, AsksTheUserNamingTheOrigin) {
    run_shell("desktop/page.html", [&](Application& app) {
        webkit_settings_set_enable_mock_capture_devices(
            webkit_web_view_get_settings(platform::gtk::webview_in(native_window(app).native())), TRUE);
        ASSERT_TRUE(wait_for_load());
        ASSERT_TRUE(
            eval("navigator.mediaDevices.getUserMedia({video: true}).then("
                 "s => { window.media = s.getVideoTracks()[0].readyState; }, "
                 "e => { window.media = e.name; }), true"));
        GtkWindow* prompt = wait_for_other_window(app);
        ASSERT_TRUE(prompt && GTK_IS_MESSAGE_DIALOG(prompt));
        g_autofree char* text = nullptr;
        g_object_get(prompt, "text", &text, nullptr);
        EXPECT_EQ(std::string(text), url().substr(0, url().size() - 1) + " wants to use your camera");
        // A dialog's frame, whoever draws frames on this desktop: closing, no minimize or maximize.
        EXPECT_EQ(frame_controls(prompt), std::vector<std::string>{"close"});
        EXPECT_FALSE(gtk_window_get_resizable(prompt));
        // Nothing is decided before the user answers; the answer reaches the page within the same
        // wait (the control, which can only come after).
        constexpr auto decided_within = 2s;
        EXPECT_FALSE(pump_until([&] { return eval("window.media === undefined") != true; }, decided_within))
            << "decided before the user answered";
        gtk_dialog_response(GTK_DIALOG(prompt), GetParam().answer);
        EXPECT_TRUE(pump_until([&] { return eval("window.media") == GetParam().outcome; }, decided_within))
            << eval("window.media").value_or("?");
        EXPECT_TRUE(other_windows(app).empty());
    });
}

INSTANTIATE_TEST_SUITE_P(Desktop, MediaPrompt,
                         ::testing::Values(MediaCase{"Allowed", GTK_RESPONSE_ACCEPT, "live"},
                                           MediaCase{"Denied", GTK_RESPONSE_REJECT, "NotAllowedError"},
                                           MediaCase{"Dismissed", GTK_RESPONSE_DELETE_EVENT, "NotAllowedError"}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- The desktop's language ---

TEST_F(Desktop, PagesFollowTheDesktopLanguage) {
    setenv("LANGUAGE", "es_ES", 1);
    setenv("LANG", "es_ES.UTF-8", 1);
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    run_shell("desktop/page.html", [&](Application&) {
        ASSERT_TRUE(wait_for_load());
        auto languages = eval("[navigator.language, navigator.languages]");
        ASSERT_TRUE(languages);
        EXPECT_EQ((*languages)[0], "es-ES");
        auto requests = server().requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_TRUE(requests.front().headers["accept-language"].starts_with("es-ES"))
            << requests.front().headers["accept-language"];
    });
}

// --- A crashed page process ---

TEST_F(Desktop, KilledPageProcessReloadsTheCurrentAddress) {
    run_shell("desktop/page.html?first", [&](Application&) {
        ASSERT_TRUE(wait_for_load("?first"));
        ASSERT_TRUE(eval("location.href = 'page.html?second', true"));
        ASSERT_TRUE(wait_for_load("?second"));
        auto loads = [&] {
            int n = 0;
            for (const auto& r : server().requests()) n += r.target == "/desktop/page.html?second";
            return n;
        };
        ASSERT_EQ(loads(), 1);
        ASSERT_TRUE(eval("window.before = true"));
        auto processes = web_processes();
        ASSERT_FALSE(processes.empty());
        for (pid_t pid : processes) kill(pid, SIGKILL);
        EXPECT_TRUE(pump_until([&] { return loads() == 2; }));
        EXPECT_TRUE(wait_for_load("?second"));
        EXPECT_EQ(eval("window.before === undefined"), true) << "not a new document";
    });
}

}  // namespace
}  // namespace ambrel::testing

namespace ambrel::testing {
namespace {

// --- Pages reached by a form, unloadable links, crash loops ---

std::vector<ServedRequest> requests_for(HttpServer& server, const std::string& target) {
    std::vector<ServedRequest> found;
    for (const auto& r : server.requests())
        if (r.target == target) found.push_back(r);
    return found;
}

TEST_F(Desktop, KilledProcessLoadsAPageReachedByAFormWithoutSendingTheFormAgain) {
    server().set_handler([](const ServedRequest& request) -> std::optional<ServedResponse> {
        if (request.target != "/desktop/save-invoice") return std::nullopt;
        return ServedResponse{.status = 200,
                              .headers = {{"Content-Type", "text/html; charset=utf-8"}},
                              .body = "<!doctype html><p id=saved>" + request.method + "</p>"};
    });
    run_shell("desktop/links.html", [&](Application&) {
        ASSERT_TRUE(wait_for_load());
        ASSERT_TRUE(eval("document.getElementById('invoice').submit(), true"));
        ASSERT_TRUE(wait_for_load("/desktop/save-invoice"));
        ASSERT_TRUE(eval("window.before = true"));
        for (pid_t pid : web_processes()) kill(pid, SIGKILL);
        ASSERT_TRUE(pump_until([&] { return requests_for(server(), "/desktop/save-invoice").size() == 2; }, 15s));
        ASSERT_TRUE(wait_for_load("/desktop/save-invoice"));
        EXPECT_EQ(eval("window.before === undefined"), true) << "not a new document";
        pump_for(500ms);
        auto sent = requests_for(server(), "/desktop/save-invoice");
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[0].method, "POST");
        EXPECT_EQ(sent[0].body, "total=121.00");
        EXPECT_EQ(sent[1].method, "GET");
        EXPECT_EQ(sent[1].body, "");
        EXPECT_EQ(eval("document.getElementById('saved').textContent"), "GET");
    });
}

// The main frame sent where the engine cannot go keeps its page; a load that fails for want of
// a server shows the engine's error page.
TEST_F(Desktop, LinksTheEngineCannotShowLeaveThePageButFailedLoadsShowTheEnginePage) {
    // The engine takes its time over an address it cannot load (about 2 to 3 s here) before
    // its error page replaces the page; the control below shows that this wait sees it do so.
    constexpr auto settle = 5s;
    HttpServer gone(site_root());
    ASSERT_TRUE(gone.start());
    const std::string address = gone.url() + "nada.html";
    gone.stop();
    run_shell("desktop/links.html", [&](Application& app) {
        const std::string page = url("desktop/links.html");
        WebKitWebView* view = platform::gtk::webview_in(native_window(app).native());
        // The page with a note the user wrote, until something takes its place.
        auto write_note = [&] {
            return wait_for_load("/desktop/links.html") &&
                   eval("document.getElementById('notes').value = 'escrito a mano', true").has_value();
        };
        auto page_left = [&] {
            return eval("[location.href, (n => n && n.value)(document.getElementById('notes'))]") !=
                   nlohmann::json{page, "escrito a mano"};
        };
        ASSERT_TRUE(write_note());
        ASSERT_TRUE(eval("location.href = '" + address + "', true"));
        EXPECT_TRUE(pump_until(page_left, settle));
        EXPECT_TRUE(pump_until([&] { return app.webview("main")->current_url() == address; }));

        // Control: with the shell's answer to the main frame's failed loads held back, the
        // engine's error page takes the place of the page within the wait.
        ASSERT_TRUE(eval("location.href = '" + page + "', true"));
        ASSERT_TRUE(write_note());
        const gulong shells =
            g_signal_handler_find(view, G_SIGNAL_MATCH_ID, g_signal_lookup("load-failed", WEBKIT_TYPE_WEB_VIEW), 0,
                                  nullptr, nullptr, nullptr);
        ASSERT_NE(shells, 0u);
        g_signal_handler_block(view, shells);
        ASSERT_TRUE(eval("location.href = 'ambrel-desconocido:control', true"));
        EXPECT_TRUE(pump_until(page_left, settle)) << "the wait is too short to see the page replaced";
        g_signal_handler_unblock(view, shells);

        ASSERT_TRUE(eval("location.href = '" + page + "', true"));
        ASSERT_TRUE(write_note());
        for (const std::string script :
             {"document.getElementById('mail').click()", "document.getElementById('phone').click()",
              "document.getElementById('unknown').click()", "location.href = 'ambrel-desconocido:x'"}) {
            SCOPED_TRACE(script);
            ASSERT_TRUE(eval(script + ", true"));
            EXPECT_FALSE(pump_until(page_left, settle));
            EXPECT_EQ(app.webview("main")->current_url(), page);
        }
    });
}

// The shell's answers to the engine's navigation questions, by address (true: go ahead), caught
// on their way to WebKitGTK, which keeps no trace of a decision once it is made.
std::vector<std::pair<std::string, bool>> navigation_answers;

void record_navigation_answer(WebKitPolicyDecision* decision, bool go_ahead) {
    if (!WEBKIT_IS_NAVIGATION_POLICY_DECISION(decision)) return;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    navigation_answers.emplace_back(uri ? uri : "", go_ahead);
}

std::optional<bool> navigation_answer(const std::string& address) {
    for (const auto& [uri, go_ahead] : navigation_answers) {
        if (uri == address) return go_ahead;
    }
    return std::nullopt;
}

// A frame inside the page that follows a mailto: link or an address of an unknown scheme is
// the engine's business, as on macOS: the shell lets it go ahead, and the engine shows nothing
// in its place (no error page replaces the page).
TEST_F(Desktop, FramesSentWhereTheEngineCannotGoAreLeftToTheEngine) {
    run_shell("desktop/frames.html", [&](Application& app) {
        const std::string page = url("desktop/frames.html");
        ASSERT_TRUE(wait_for_load());
        ASSERT_TRUE(pump_until([&] { return eval("window.frameLoads.length") == 1; }));
        ASSERT_TRUE(eval("document.getElementById('notes').value = 'escrito a mano', true"));
        struct Case {
            const char* name;
            std::string script;
            std::string address;
        };
        const Case cases[] = {
            {"a mailto: link", "frame.contentDocument.getElementById('mail').click()", "mailto:ventas@example.com"},
            {"a link of an unknown scheme", "frame.contentDocument.getElementById('unknown').click()",
             "ambrel-desconocido:factura/117"},
            {"the frame's address set to an unknown scheme", "frame.src = 'ambrel-desconocido:x'",
             "ambrel-desconocido:x"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            ASSERT_TRUE(eval(c.script + ", true"));
            ASSERT_TRUE(pump_until([&] { return navigation_answer(c.address).has_value(); }));
            EXPECT_EQ(navigation_answer(c.address), true) << "cancelled as if the main frame went there";
        }
        EXPECT_EQ(eval("[location.href, document.getElementById('notes').value]"),
                  (nlohmann::json{page, "escrito a mano"}));
        EXPECT_EQ(app.webview("main")->current_url(), page);
    });
}

TEST_F(Desktop, ReloadsAfterRepeatedCrashesWaitLongerEachTime) {
    run_shell("desktop/page.html?crash", [&](Application&) {
        ASSERT_TRUE(wait_for_load("?crash"));
        const std::string page = "/desktop/page.html?crash";
        std::vector<std::chrono::steady_clock::time_point> kills;
        for (int i = 1; i <= 4; ++i) {
            SCOPED_TRACE(i);
            auto pids = web_processes();
            ASSERT_FALSE(pids.empty());
            kills.push_back(std::chrono::steady_clock::now());
            for (pid_t pid : pids) kill(pid, SIGKILL);
            ASSERT_TRUE(pump_until([&] { return requests_for(server(), page).size() == std::size_t(i) + 1; }, 20s));
            ASSERT_TRUE(wait_for_load("?crash"));
        }
        auto loads = requests_for(server(), page);
        ASSERT_EQ(loads.size(), 5u);
        // At once, then at least 1 s, 2 s and 4 s after each kill. (The engine takes a moment to
        // report a dead process and start a new one, more on a busy machine, so the first reload
        // is only compared with the second.)
        std::vector<std::chrono::milliseconds> waited;
        for (std::size_t i = 0; i < 4; ++i) {
            waited.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(loads[i + 1].received - kills[i]));
        }
        EXPECT_LT(waited[0], waited[1]);
        EXPECT_GE(waited[1], 1000ms);
        EXPECT_GE(waited[2], 2000ms);
        EXPECT_GE(waited[3], 4000ms);
    });
}

void kill_web_processes() {
    auto pids = web_processes();
    ASSERT_FALSE(pids.empty()) << "no page process found";
    for (pid_t pid : pids) kill(pid, SIGKILL);
}

TEST_F(Desktop, DelayedReloadAfterRepeatedCrashesLoadsThePageTheUserWasOn) {
    server().set_handler([](const ServedRequest& request) -> std::optional<ServedResponse> {
        if (request.target != "/clientes") return std::nullopt;
        return ServedResponse{.status = 200,
                              .headers = {{"Content-Type", "text/html; charset=utf-8"}},
                              .body = "<!doctype html><title>Clientes</title><p>clientes</p>"};
    });
    run_shell("desktop/page.html", [&](Application&) {
        ASSERT_TRUE(wait_for_load("page.html"));
        ASSERT_TRUE(eval("location.href = '/clientes', true"));
        ASSERT_TRUE(wait_for_load("/clientes"));
        // The first reload comes at once, the second after a wait: both must come back here.
        for (std::size_t loads = 2; loads <= 3; ++loads) {
            SCOPED_TRACE(loads);
            kill_web_processes();
            ASSERT_TRUE(pump_until(
                [&] {
                    return requests_for(server(), "/clientes").size() == loads ||
                           requests_for(server(), "/desktop/page.html").size() > 1;
                },
                20s));
            ASSERT_TRUE(wait_for_load());
            EXPECT_EQ(eval("location.pathname").value_or("?"), "/clientes");
        }
        EXPECT_EQ(requests_for(server(), "/desktop/page.html").size(), 1u) << "the first page was loaded instead";
    });
}

TEST_F(Desktop, CrashOnTheEngineErrorPageLoadsTheFirstPage) {
    run_shell("desktop/page.html", [&](Application& app) {
        ASSERT_TRUE(wait_for_load("page.html"));
        HttpServer gone(site_root());
        ASSERT_TRUE(gone.start());
        const std::string address = gone.url() + "nada.html";
        gone.stop();
        ASSERT_TRUE(eval("location.href = '" + address + "', true"));
        ASSERT_TRUE(pump_until([&] {
            return app.webview("main")->current_url() == address &&
                   eval("document.getElementById('source') === null && document.readyState === 'complete'") == true;
        }));
        kill_web_processes();
        EXPECT_TRUE(pump_until([&] { return requests_for(server(), "/desktop/page.html").size() == 2; }, 20s));
        EXPECT_TRUE(wait_for_load("/desktop/page.html"));
    });
}

// --- The bar shown while a reload waits ---

GtkWidget* overlay_child(Application& app, const std::function<bool(GtkWidget*)>& wanted) {
    GtkWidget* overlay = gtk_widget_get_parent(GTK_WIDGET(platform::gtk::webview_in(native_window(app).native())));
    for (GtkWidget* child = gtk_widget_get_first_child(overlay); child; child = gtk_widget_get_next_sibling(child)) {
        if (wanted(child)) return child;
    }
    return nullptr;
}

GtkWidget* descendant(GtkWidget* widget, GType type) {
    if (G_TYPE_CHECK_INSTANCE_TYPE(widget, type)) return widget;
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
        if (GtkWidget* found = descendant(child, type)) return found;
    }
    return nullptr;
}

// The bar over the page: the overlay's child that holds a button.
GtkWidget* crash_bar(Application& app) {
    return overlay_child(app, [](GtkWidget* child) {
        return !WEBKIT_IS_WEB_VIEW(child) && descendant(child, GTK_TYPE_BUTTON) != nullptr;
    });
}

bool crash_bar_shown(Application& app) {
    GtkWidget* bar = crash_bar(app);
    return bar && gtk_widget_get_mapped(bar);
}

std::string crash_bar_text(Application& app) {
    GtkWidget* bar = crash_bar(app);
    GtkWidget* label = bar ? descendant(bar, GTK_TYPE_LABEL) : nullptr;
    // The button's own label comes after the message.
    return label ? gtk_label_get_text(GTK_LABEL(label)) : "";
}

TEST_F(Desktop, RepeatedCrashesShowACountdownBarWhoseButtonReloadsAtOnce) {
    run_shell("desktop/page.html?bar", [&](Application& app) {
        // A wait long enough that only the button can explain a reload within it.
        app.set_reload_backoff_policy({.first_wait = 60s, .longest_wait = 60s, .steady_after = 120s});
        ASSERT_TRUE(wait_for_load("?bar"));
        const std::string page = "/desktop/page.html?bar";
        const int page_height =
            gtk_widget_get_height(GTK_WIDGET(platform::gtk::webview_in(native_window(app).native())));

        // The first crash reloads at once and shows nothing.
        bool bar_seen = false;
        kill_web_processes();
        ASSERT_TRUE(pump_until(
            [&] {
                bar_seen |= crash_bar_shown(app);
                return requests_for(server(), page).size() == 2;
            },
            20s));
        ASSERT_TRUE(wait_for_load("?bar"));
        EXPECT_FALSE(bar_seen || crash_bar_shown(app));

        // The next one waits, and says so with a countdown over the page.
        const auto killed = std::chrono::steady_clock::now();
        kill_web_processes();
        ASSERT_TRUE(pump_until([&] { return crash_bar_shown(app); }, 20s)) << "no bar while the reload waits";
        std::vector<std::string> texts;
        pump_until(
            [&] {
                const std::string text = crash_bar_text(app);
                if (texts.empty() || texts.back() != text) texts.push_back(text);
                return texts.size() == 3;
            },
            5s);
        ASSERT_EQ(texts.size(), 3u) << "the countdown does not move";
        const std::string prefix = "The page stopped unexpectedly. It will be reloaded in ";
        int previous = 0;
        for (const auto& text : texts) {
            SCOPED_TRACE(text);
            ASSERT_TRUE(text.starts_with(prefix) && text.ends_with(" seconds."));
            const int seconds = std::stoi(text.substr(prefix.size()));
            EXPECT_LE(seconds, 60);
            // Down each time; a main loop held up for over a second by a busy machine may skip a number.
            if (previous != 0) {
                EXPECT_LT(seconds, previous);
            }
            previous = seconds;
        }
        EXPECT_EQ(requests_for(server(), page).size(), 2u) << "reloaded before the wait was over";
        // Over the page, which keeps its size: the bar is the shell's, the page area the engine's.
        GtkWidget* bar = crash_bar(app);
        EXPECT_LT(gtk_widget_get_height(bar), page_height / 4);
        EXPECT_EQ(gtk_widget_get_height(GTK_WIDGET(platform::gtk::webview_in(native_window(app).native()))),
                  page_height);

        // The button reloads now; the bar stays until the page is back.
        GtkWidget* button = descendant(bar, GTK_TYPE_BUTTON);
        ASSERT_TRUE(button);
        g_signal_emit_by_name(button, "clicked");
        ASSERT_TRUE(pump_until([&] { return requests_for(server(), page).size() == 3; }, 30s));
        EXPECT_LT(requests_for(server(), page).back().received - killed, 45s) << "the wait ran out instead";
        ASSERT_TRUE(wait_for_load("?bar"));
        EXPECT_TRUE(pump_until([&] { return !crash_bar_shown(app); })) << crash_bar_text(app);
    });
}

// While a crashed page waits for its reload there is no page to take keys: the menu's and the
// window's keys act at once, and the bar's button is reached and pressed by keyboard.
TEST_F(Desktop, KeysActAtOnceWhileACrashedPageWaitsForItsReload) {
    constexpr auto acted_within = 5s;
    int status = run_shell("desktop/page.html?keys", [&](Application& app) {
        app.set_reload_backoff_policy({.first_wait = 60s, .longest_wait = 60s, .steady_after = 120s});
        ASSERT_TRUE(wait_for_load("?keys"));
        ASSERT_TRUE(wait_until_active(app));
        const std::string page = "/desktop/page.html?keys";
        GtkWindow* window = native_window(app).native();
        GtkWidget* view = GTK_WIDGET(platform::gtk::webview_in(native_window(app).native()));
        // The first crash reloads at once; each later one waits, with the bar shown.
        kill_web_processes();
        ASSERT_TRUE(pump_until([&] { return requests_for(server(), page).size() == 2; }, 20s));
        ASSERT_TRUE(wait_for_load("?keys"));
        auto crash_and_wait = [&] {
            kill_web_processes();
            return pump_until([&] { return crash_bar_shown(app); }, 20s);
        };
        ASSERT_TRUE(crash_and_wait()) << "no bar while the reload waits";
        GtkWidget* button = descendant(crash_bar(app), GTK_TYPE_BUTTON);
        ASSERT_TRUE(button);
        ASSERT_TRUE(gtk_widget_has_focus(view)) << "the page lost the keyboard to the bar";

        // Menu keys: F11 twice, then Control+M.
        auto fullscreen = [&] { return (window_state(app) & GDK_TOPLEVEL_STATE_FULLSCREEN) != 0; };
        ASSERT_TRUE(xdotool("key F11"));
        EXPECT_TRUE(pump_until(fullscreen, acted_within)) << "F11 was lost";
        ASSERT_TRUE(xdotool("key F11"));
        EXPECT_TRUE(pump_until([&] { return !fullscreen(); }, acted_within));
        auto minimized = [&] { return (window_state(app) & GDK_TOPLEVEL_STATE_MINIMIZED) != 0; };
        ASSERT_TRUE(xdotool("key ctrl+m"));
        EXPECT_TRUE(pump_until(minimized, acted_within)) << "Control+M was lost";
        gtk_window_present(window);
        ASSERT_TRUE(pump_until([&] { return !minimized(); }));
        ASSERT_TRUE(xdotool("windowactivate --sync " + x11_id(window)));
        ASSERT_TRUE(pump_until([&] { return gtk_window_is_active(window); }));

        // GTK's own F10 opens the menu bar; Escape closes it and the keyboard is the page's again.
        ASSERT_TRUE(xdotool("key F10"));
        EXPECT_TRUE(pump_until([&] { return menu_popover_open(app); }, acted_within)) << "F10 was lost";
        ASSERT_TRUE(xdotool("key Escape"));
        ASSERT_TRUE(pump_until([&] { return !menu_popover_open(app) && gtk_widget_has_focus(view); }));

        // Tab and F6 reach the button and show where the keyboard is; F6 goes back to the page.
        auto on_button = [&] { return gtk_widget_has_focus(button) && gtk_window_get_focus_visible(window); };
        ASSERT_TRUE(xdotool("key Tab"));
        EXPECT_TRUE(pump_until(on_button, acted_within)) << "Tab does not reach the button";
        ASSERT_TRUE(xdotool("key F6"));
        EXPECT_TRUE(pump_until([&] { return gtk_widget_has_focus(view); }, acted_within));
        ASSERT_TRUE(xdotool("key F6"));
        ASSERT_TRUE(pump_until(on_button, acted_within)) << "F6 does not reach the button";
        // Return presses it: the page comes back long before the wait is over, with the keyboard.
        ASSERT_TRUE(xdotool("key Return"));
        ASSERT_TRUE(pump_until([&] { return requests_for(server(), page).size() == 3; }, 20s)) << "Return was lost";
        ASSERT_TRUE(wait_for_load("?keys"));
        EXPECT_TRUE(pump_until([&] { return !crash_bar_shown(app) && gtk_widget_has_focus(view); }));
        ASSERT_TRUE(eval("window.seen = [], true"));
        ASSERT_TRUE(xdotool("key k"));
        EXPECT_TRUE(pump_until([&] { return eval("window.seen") == nlohmann::json{"k"}; }))
            << eval("window.seen").value_or("?");

        // Space presses the button too.
        ASSERT_TRUE(crash_and_wait());
        ASSERT_TRUE(xdotool("key Tab"));
        ASSERT_TRUE(pump_until(on_button, acted_within));
        ASSERT_TRUE(xdotool("key space"));
        ASSERT_TRUE(pump_until([&] { return requests_for(server(), page).size() == 4; }, 20s)) << "Space was lost";
        ASSERT_TRUE(wait_for_load("?keys"));

        // And Control+Q ends the run while the next reload waits.
        ASSERT_TRUE(crash_and_wait());
        ASSERT_TRUE(xdotool("key ctrl+q"));
        EXPECT_TRUE(pump_until([&] { return app.window_count() == 0; }, acted_within)) << "Control+Q was lost";
    });
    EXPECT_EQ(status, 0);
}

// --- Context menu, full screen and access keys ---

// The popover menu the engine shows in the main window, if one is open.
GtkPopoverMenu* open_popover_menu(GtkWidget* widget) {
    if (GTK_IS_POPOVER_MENU(widget) && gtk_widget_get_mapped(widget)) return GTK_POPOVER_MENU(widget);
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
        if (auto* found = open_popover_menu(child)) return found;
    }
    return nullptr;
}

// What the context menu holds once the shell has filtered it (the engine's actions, -1 for a
// separator), and what the engine then shows. A right click at the centre of `element_id`.
struct ContextMenuSeen {
    std::vector<int> actions;
    std::string shown;  // the open menu's items, as describe_items writes them
};

TEST_F(Desktop, ContextMenuOffersOnlyItemsThatWork) {
    run_shell("desktop/links.html", [&](Application& app) {
        ASSERT_TRUE(wait_for_load());
        ASSERT_TRUE(wait_until_active(app));
        auto right_click = [&](const std::string& element_id) -> std::optional<ContextMenuSeen> {
            ContextMenuSeen seen;
            bool opened = false;
            struct Slots {
                std::vector<int>* actions;
                bool* opened;
            } slots{&seen.actions, &opened};
            // After the shell's own handler: records what is left and lets the engine show it.
            gulong handler = g_signal_connect_data(
                platform::gtk::webview_in(native_window(app).native()), "context-menu",
                G_CALLBACK(
                    +[](WebKitWebView*, WebKitContextMenu* menu, WebKitHitTestResult*, gpointer data) -> gboolean {
                        auto* s = static_cast<Slots*>(data);
                        for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
                            auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
                            s->actions->push_back(webkit_context_menu_item_is_separator(item)
                                                      ? -1
                                                      : webkit_context_menu_item_get_stock_action(item));
                        }
                        *s->opened = true;
                        return FALSE;
                    }),
                &slots, nullptr, G_CONNECT_AFTER);
            auto rect = eval("(r => [r.x + r.width / 2, r.y + r.height / 2])(document.getElementById('" + element_id +
                             "').getBoundingClientRect())");
            GtkPopoverMenu* popover = nullptr;
            const bool shown = rect && move_pointer_to_page(app, (*rect)[0].get<double>(), (*rect)[1].get<double>()) &&
                               xdotool("click 3") && pump_until([&] {
                                   popover = open_popover_menu(GTK_WIDGET(native_window(app).native()));
                                   return opened && popover;
                               });
            g_signal_handler_disconnect(platform::gtk::webview_in(native_window(app).native()), handler);
            if (!shown) return std::nullopt;
            seen.shown = describe_items(gtk_popover_menu_get_menu_model(popover));
            xdotool("key Escape");
            pump_until([&] { return !open_popover_menu(GTK_WIDGET(native_window(app).native())); });
            return seen;
        };

        // Selected text: Copy, and not the engine's Copy Link with Highlight (an address with a
        // text fragment, meaningless outside the shell).
        ASSERT_TRUE(
            eval("(() => { const r = document.createRange(); r.selectNodeContents(document.getElementById('text'));"
                 " getSelection().removeAllRanges(); getSelection().addRange(r); return true; })()"));
        auto text = right_click("text");
        ASSERT_TRUE(text);
        EXPECT_EQ(text->actions, std::vector<int>{WEBKIT_CONTEXT_MENU_ACTION_COPY});
        EXPECT_EQ(std::ranges::count(text->shown, ','), 0) << "one item shown: " << text->shown;
        EXPECT_EQ(text->shown.find("Highlight"), std::string::npos) << text->shown;

        // A linked picture: nothing that opens a window or saves a file.
        auto picture = right_click("picture");
        ASSERT_TRUE(picture);
        auto has = [&](int action) { return std::ranges::find(picture->actions, action) != picture->actions.end(); };
        for (int gone :
             {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW, WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
              WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW, WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK}) {
            EXPECT_FALSE(has(gone)) << gone;
        }
        for (int kept : {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD}) {
            EXPECT_TRUE(has(kept)) << kept;
        }
        ASSERT_FALSE(picture->actions.empty());
        EXPECT_NE(picture->actions.front(), -1);
        EXPECT_NE(picture->actions.back(), -1);
    });
}

TEST_F(Desktop, F11TogglesFullScreenAndEscapeLeavesItUnlessThePageTakesIt) {
    // The window manager's answer can take a while on a loaded machine.
    constexpr auto changed_within = 5s;
    run_shell("desktop/page.html", [&](Application& app) {
        ASSERT_TRUE(wait_for_load());
        ASSERT_TRUE(wait_until_active(app));
        auto fullscreen = [&] { return (window_state(app) & GDK_TOPLEVEL_STATE_FULLSCREEN) != 0; };
        ASSERT_TRUE(xdotool("key F11"));
        ASSERT_TRUE(pump_until(fullscreen));
        // Control: Escape, let through, leaves full screen within the wait.
        ASSERT_TRUE(xdotool("key Escape"));
        EXPECT_TRUE(pump_until([&] { return !fullscreen(); }, changed_within));
        ASSERT_TRUE(xdotool("key F11"));
        ASSERT_TRUE(pump_until(fullscreen));
        ASSERT_TRUE(eval("window.seen = [], window.cancel = ['escape'], true"));
        ASSERT_TRUE(xdotool("key Escape"));
        ASSERT_TRUE(pump_until([&] { return eval("window.seen.includes('escape')") == true; }));
        EXPECT_FALSE(pump_until([&] { return !fullscreen(); }, changed_within)) << "the page took Escape";
        ASSERT_TRUE(xdotool("key F11"));
        EXPECT_TRUE(pump_until([&] { return !fullscreen(); }));
    });
}

TEST_F(Desktop, AltAndALetterOpenTheMenuBarEntries) {
    run_shell("desktop/page.html", [&](Application& app) {
        ASSERT_TRUE(wait_for_load());
        ASSERT_TRUE(wait_until_active(app));
        constexpr auto opened_within = 2s;
        ASSERT_TRUE(xdotool("key alt+e"));
        EXPECT_TRUE(pump_until([&] { return menu_popover_open(app); }, opened_within));
        ASSERT_TRUE(xdotool("key Escape"));
        EXPECT_TRUE(pump_until([&] { return !menu_popover_open(app); }));
        // A page that takes the key keeps it.
        ASSERT_TRUE(eval("window.seen = [], window.cancel = ['alt+e'], true"));
        ASSERT_TRUE(xdotool("key alt+e"));
        ASSERT_TRUE(pump_until([&] { return eval("window.seen.includes('alt+e')") == true; }));
        EXPECT_FALSE(pump_until([&] { return menu_popover_open(app); }, opened_within));
    });
}

// --- The progress line ---

GtkWidget* progress_line(Application& app) {
    GtkWidget* overlay = gtk_widget_get_parent(GTK_WIDGET(platform::gtk::webview_in(native_window(app).native())));
    for (GtkWidget* child = gtk_widget_get_first_child(overlay); child; child = gtk_widget_get_next_sibling(child)) {
        if (GTK_IS_PROGRESS_BAR(child)) return child;
    }
    return nullptr;
}

TEST_F(Desktop, SlowLoadsShowAProgressLineOverThePageAndFastOnesDoNot) {
    server().set_handler([](const ServedRequest& request) -> std::optional<ServedResponse> {
        if (request.target != "/slow") return std::nullopt;
        std::this_thread::sleep_for(2s);  // the server's thread: a slow answer
        return ServedResponse{.status = 200, .headers = {{"Content-Type", "text/html"}}, .body = "<p>late</p>"};
    });
    run_shell("desktop/page.html", [&](Application& app) {
        ASSERT_TRUE(wait_for_load());
        GtkWidget* line = progress_line(app);
        ASSERT_NE(line, nullptr);
        const int page_height =
            gtk_widget_get_height(GTK_WIDGET(platform::gtk::webview_in(native_window(app).native())));
        bool seen = false;
        ASSERT_TRUE(eval("location.href = 'other.html', true"));
        pump_until(
            [&] {
                seen |= gtk_widget_get_visible(line);
                return eval("location.pathname") == "/desktop/other.html";
            },
            5s);
        pump_for(300ms);
        EXPECT_FALSE(seen || gtk_widget_get_visible(line)) << "a fast load showed the line";

        const auto started = std::chrono::steady_clock::now();
        ASSERT_TRUE(eval("location.href = '/slow', true"));
        ASSERT_TRUE(pump_until([&] { return gtk_widget_get_visible(line); }, 3s));
        EXPECT_GE(std::chrono::steady_clock::now() - started, 400ms);
        EXPECT_LT(gtk_widget_get_height(line), 20);
        EXPECT_EQ(gtk_widget_get_height(GTK_WIDGET(platform::gtk::webview_in(native_window(app).native()))),
                  page_height)
            << "layout changed";
        EXPECT_FALSE(gtk_widget_get_can_target(line));
        ASSERT_TRUE(wait_for_load("/slow"));
        EXPECT_TRUE(pump_until([&] { return !gtk_widget_get_visible(line); }));
    });
}

// What `widget` draws now, as BGRA rows; empty when it draws nothing.
std::vector<std::uint8_t> rendered(GtkWidget* widget) {
    const int width = gtk_widget_get_width(widget);
    const int height = gtk_widget_get_height(widget);
    if (width <= 0 || height <= 0) return {};
    g_autoptr(GdkPaintable) paintable = gtk_widget_paintable_new(widget);
    GtkSnapshot* snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable, snapshot, width, height);
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    if (!node) return {};
    const graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
    GdkTexture* texture =
        gsk_renderer_render_texture(gtk_native_get_renderer(gtk_widget_get_native(widget)), node, &bounds);
    gsk_render_node_unref(node);
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
    gdk_texture_download(texture, pixels.data(), static_cast<std::size_t>(width) * 4);
    g_object_unref(texture);
    return pixels;
}

std::size_t lit_pixels(const std::vector<std::uint8_t>& bgra) {
    std::size_t lit = 0;
    for (std::size_t i = 3; i < bgra.size(); i += 4) lit += bgra[i] != 0;
    return lit;
}

TEST_F(Desktop, AnswerHeldBackShowsAMovingLineBeforeItsFirstByte) {
    std::atomic<bool> answered = false;
    server().set_handler([&](const ServedRequest& request) -> std::optional<ServedResponse> {
        if (request.target != "/held") return std::nullopt;
        std::this_thread::sleep_for(3s);  // the server's thread: an answer still being prepared
        answered = true;
        return ServedResponse{.status = 200, .headers = {{"Content-Type", "text/html"}}, .body = "<p>late</p>"};
    });
    StderrCapture errors;
    run_shell("desktop/page.html", [&](Application& app) {
        ASSERT_TRUE(wait_for_load());
        GtkWidget* line = progress_line(app);
        ASSERT_NE(line, nullptr);
        ASSERT_TRUE(eval("location.href = '/held', true"));
        // Two different pictures of a lit line, before the server has sent anything.
        std::vector<std::uint8_t> first;
        const bool moving = pump_until(
            [&] {
                auto now = rendered(line);
                if (lit_pixels(now) == 0) return false;
                if (first.empty()) first = std::move(now);
                return !now.empty() && now != first;
            },
            2500ms);
        const bool early = !answered;
        EXPECT_TRUE(moving && early) << "lit: " << !first.empty() << ", moving: " << moving
                                     << ", before the answer: " << early;
        ASSERT_TRUE(wait_for_load("/held"));
        EXPECT_TRUE(pump_until([&] { return !gtk_widget_get_visible(line); }));
    });
    const std::string printed = errors.text();
    EXPECT_EQ(printed.find("Gtk-"), std::string::npos) << printed;
}

// --- A Spanish desktop ---

TEST_F(Desktop, ShellTextsAndSpellingFollowASpanishDesktop) {
    setenv("LANGUAGE", "es_ES", 1);
    setenv("LANG", "es_ES.UTF-8", 1);
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    run_shell("desktop/page.html", [&](Application& app) {
        ASSERT_TRUE(wait_for_load());
        EXPECT_EQ(native_runtime(app).texts().choose_file, "Elige un archivo");
        // The spelling dictionaries wait for the first key; the key still reaches the page.
        WebKitWebContext* context = webkit_web_view_get_context(platform::gtk::webview_in(native_window(app).native()));
        auto spelling = [&] { return webkit_web_context_get_spell_checking_enabled(context) != FALSE; };
        // Not started on its own; started by the first key within the same wait (the control,
        // which can only come after).
        constexpr auto started_within = 1s;
        EXPECT_FALSE(pump_until(spelling, started_within));
        ASSERT_TRUE(wait_until_active(app));
        ASSERT_TRUE(eval("document.getElementById('target').focus(), true"));
        ASSERT_TRUE(xdotool("key x"));
        EXPECT_TRUE(pump_until(spelling, started_within));
        EXPECT_TRUE(pump_until([&] { return eval("document.getElementById('target').value") == "x"; }));
        choose(app, "About Ambrel");
        GtkWindow* about = wait_for_other_window(app);
        ASSERT_TRUE(about);
        EXPECT_STREQ(gtk_window_get_title(about), "Acerca de Ambrel");
    });
}

// LANGUAGE=es names a language, not a dictionary: Debian's Spanish ones are es_ES, es_MX...
TEST_F(Desktop, SpellingOnASpanishDesktopUsesTheDictionaryOfItsTerritory) {
    if (!std::filesystem::exists("/usr/share/hunspell/es_ES.dic")) GTEST_SKIP() << "hunspell-es is not installed";
    setenv("LANGUAGE", "es", 1);
    setenv("LANG", "es_ES.UTF-8", 1);
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    run_shell("desktop/page.html", [&](Application& app) {
        ASSERT_TRUE(wait_for_load());
        WebKitWebContext* context = webkit_web_view_get_context(platform::gtk::webview_in(native_window(app).native()));
        ASSERT_TRUE(wait_until_active(app));
        ASSERT_TRUE(eval("document.getElementById('target').focus(), true"));
        ASSERT_TRUE(xdotool("key x"));
        ASSERT_TRUE(pump_until([&] { return webkit_web_context_get_spell_checking_enabled(context) != FALSE; }));
        std::vector<std::string> loaded;
        for (const char* const* l = webkit_web_context_get_spell_checking_languages(context); l && *l; ++l)
            loaded.emplace_back(*l);
        EXPECT_EQ(loaded, std::vector<std::string>{"es_ES"});
    });
}

}  // namespace
}  // namespace ambrel::testing

// Every answer the shell gives the engine passes here on its way to WebKitGTK.
extern "C" void webkit_policy_decision_use(WebKitPolicyDecision* decision) {
    ambrel::testing::record_navigation_answer(decision, true);
    static auto* const real =
        reinterpret_cast<void (*)(WebKitPolicyDecision*)>(dlsym(RTLD_NEXT, "webkit_policy_decision_use"));
    real(decision);
}

extern "C" void webkit_policy_decision_ignore(WebKitPolicyDecision* decision) {
    ambrel::testing::record_navigation_answer(decision, false);
    static auto* const real =
        reinterpret_cast<void (*)(WebKitPolicyDecision*)>(dlsym(RTLD_NEXT, "webkit_policy_decision_ignore"));
    real(decision);
}
