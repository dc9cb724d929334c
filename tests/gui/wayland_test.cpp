// What differs under Wayland, with real input from the compositor: the window's state and the
// application id the desktop matches to the installed desktop entry (and so its icon), keys and
// the clipboard, the file chooser, and drag regions. Input comes from GNOME's compositor itself
// (its remote-desktop interface on the session bus, a virtual keyboard and pointer); what the
// shell asks of the compositor is read from the client library's own protocol log
// (WAYLAND_DEBUG), so the test sees the requests that leave the process.
#include <gdk/wayland/gdkwayland.h>
#include <linux/input-event-codes.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/gtk/gtk_backend.hpp"
#include "tests/gui/harness.hpp"

namespace ambrel::testing {
namespace {

using platform::gtk::GtkRuntime;
using platform::gtk::GtkWindowImpl;

const std::string start_dragging_refused = "Command plugin:window|start_dragging not allowed by ACL";

// A virtual keyboard and pointer of the compositor (GNOME's remote-desktop session). The
// session lives as long as this object's bus connection asks for it.
class VirtualInput {
public:
    VirtualInput() {
        m_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (!m_bus) return;
        g_autoptr(GVariant) created =
            call_on("/org/gnome/Mutter/RemoteDesktop", "org.gnome.Mutter.RemoteDesktop", "CreateSession", nullptr);
        if (!created) return;
        const char* path = nullptr;
        g_variant_get(created, "(&o)", &path);
        m_session = path;
        g_autoptr(GVariant) started = call("Start", nullptr);
        m_ready = started != nullptr;
    }
    ~VirtualInput() {
        if (m_ready) g_autoptr(GVariant) stopped = call("Stop", nullptr);
        if (m_bus) g_object_unref(m_bus);
    }
    VirtualInput(const VirtualInput&) = delete;
    VirtualInput& operator=(const VirtualInput&) = delete;

    [[nodiscard]] bool ready() const { return m_ready; }

    // Presses the keys in order and releases them in reverse: {Control_L, c} is Ctrl+C.
    bool keys(const std::vector<guint>& keysyms) {
        for (guint k : keysyms)
            if (!key(k, true)) return false;
        for (auto k = keysyms.rbegin(); k != keysyms.rend(); ++k)
            if (!key(*k, false)) return false;
        return true;
    }
    bool button(bool pressed) {
        g_autoptr(GVariant) done = call("NotifyPointerButton", g_variant_new("(ib)", BTN_LEFT, pressed));
        return done != nullptr;
    }
    // In steps of at most 10 pixels: one large motion past the monitor's edge is not stopped at
    // the edge by mutter 48 as by earlier versions (the pointer ended off the page).
    bool move_by(double dx, double dy) {
        const int steps = std::max(1, int(std::ceil(std::max(std::abs(dx), std::abs(dy)) / 10)));
        for (int i = 0; i < steps; ++i) {
            g_autoptr(GVariant) done =
                call("NotifyPointerMotionRelative", g_variant_new("(dd)", dx / steps, dy / steps));
            if (!done) return false;
        }
        return true;
    }

private:
    bool key(guint keysym, bool pressed) {
        g_autoptr(GVariant) done = call("NotifyKeyboardKeysym", g_variant_new("(ub)", keysym, pressed));
        return done != nullptr;
    }
    GVariant* call(const char* method, GVariant* arguments) {
        return call_on(m_session.c_str(), "org.gnome.Mutter.RemoteDesktop.Session", method, arguments);
    }
    GVariant* call_on(const char* path, const char* interface, const char* method, GVariant* arguments) {
        g_autoptr(GError) error = nullptr;
        GVariant* reply =
            g_dbus_connection_call_sync(m_bus, "org.gnome.Mutter.RemoteDesktop", path, interface, method, arguments,
                                        nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        if (!reply) ADD_FAILURE() << method << ": " << error->message;
        return reply;
    }

    GDBusConnection* m_bus = nullptr;
    std::string m_session;
    bool m_ready = false;
};

class Wayland : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        // Read by the client library when the display is opened (in run_shell): every request
        // this process sends the compositor is printed on standard error.
        setenv("WAYLAND_DEBUG", "client", 1);
    }

    // The arguments of each request `interface.method` sent so far, as the client library
    // prints them: "-> xdg_toplevel@25.set_min_size(900, 600)" (libwayland 1.23 and later write
    // "xdg_toplevel#25").
    std::vector<std::string> requests(const std::string& name) {
        const auto dot = name.find('.');
        const std::string interface = "-> " + name.substr(0, dot);
        const std::string method = name.substr(dot) + "(";
        std::vector<std::string> found;
        std::istringstream lines(m_log.text());
        for (std::string line; std::getline(lines, line);) {
            for (auto at = line.find(interface); at != std::string::npos; at = line.find(interface, at + 1)) {
                const auto id = at + interface.size();
                if (id >= line.size() || (line[id] != '@' && line[id] != '#')) continue;
                auto call = line.find(method, id);
                if (call == std::string::npos || !line.ends_with(")")) break;
                found.push_back(line.substr(call + method.size(), line.size() - 1 - call - method.size()));
                break;
            }
        }
        return found;
    }

    static GdkToplevelState window_state(Application& app) {
        return gdk_toplevel_get_state(GDK_TOPLEVEL(gtk_native_get_surface(GTK_NATIVE(native_window(app).native()))));
    }

    // A window that the launch gave no activation token (none here: no launcher) is not focused
    // when it maps; the compositor focuses it on the user's first click, as this one. The
    // compositor's virtual keyboard only joins the seat with its first key (Shift, which no
    // one acts on); until then no window can have the keyboard.
    ::testing::AssertionResult click_to_focus(Application& app, double x, double y) {
        if (!m_input.keys({GDK_KEY_Shift_L})) return ::testing::AssertionFailure() << "no virtual keyboard";
        if (auto at = pointer_to_page(app, x, y); !at) return at;
        // Once the page has the whole click, nothing of it can move the page's focus later.
        if (!eval("window.clicked = false, addEventListener('click', () => { window.clicked = true }, "
                  "{once: true, capture: true}), true") ||
            !click())
            return ::testing::AssertionFailure() << "no virtual pointer";
        if (!pump_until([&] { return eval("window.clicked") == true; }))
            return ::testing::AssertionFailure() << "the page saw no click";
        return wait_until_active(app);
    }

    ::testing::AssertionResult wait_until_active(Application& app) {
        if (pump_until([&] {
                return gtk_window_is_active(native_window(app).native()) && eval("document.hasFocus()") == true;
            }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "the window never had the keyboard: active " << gtk_window_is_active(native_window(app).native())
               << ", document.hasFocus() " << eval("document.hasFocus()").value_or("?");
    }

    // Puts the compositor's pointer on (x, y) of the page. The window is maximized on the only
    // monitor, so its surface starts at the monitor's corner; the page's own report of where
    // the pointer is corrects what is left.
    ::testing::AssertionResult pointer_to_page(Application& app, double x, double y) {
        if (!eval("window.pointerAt === undefined && document.addEventListener('mousemove', "
                  "(e) => { window.pointerAt = [e.clientX, e.clientY]; }, true), window.pointerAt = null, true"))
            return ::testing::AssertionFailure() << "no page";
        GtkWindowImpl& window = native_window(app);
        graphene_point_t zero = GRAPHENE_POINT_INIT(0, 0);
        graphene_point_t origin;
        if (!gtk_widget_compute_point(GTK_WIDGET(window.webview()), GTK_WIDGET(window.native()), &zero, &origin))
            return ::testing::AssertionFailure() << "no web view";
        double surface_x = 0;
        double surface_y = 0;
        gtk_native_get_surface_transform(GTK_NATIVE(window.native()), &surface_x, &surface_y);
        // To the monitor's corner (motion stops at its edges; the monitor is 1600x1000), then to
        // the point.
        if (!m_input.move_by(-2000, -2000) || !m_input.move_by(origin.x + surface_x + x, origin.y + surface_y + y))
            return ::testing::AssertionFailure() << "no virtual pointer";
        std::string trace;  // where the page saw the pointer
        for (int attempt = 0; attempt < 3; ++attempt) {
            nlohmann::json at;
            pump_until([&] {
                at = eval("window.pointerAt || null").value_or(nullptr);
                return at.is_array();
            });
            if (!at.is_array())
                return ::testing::AssertionFailure() << "the page saw no pointer (after" << trace << ")";
            // The first move the page reports may be on the way: read on until it stays.
            for (nlohmann::json last; at != last;) {
                last = at;
                pump_for(100ms);
                at = eval("window.pointerAt || null").value_or(nullptr);
            }
            if (!at.is_array()) return ::testing::AssertionFailure() << "no page";
            trace += " " + at.dump();
            const double dx = x - at[0].get<double>();
            const double dy = y - at[1].get<double>();
            if (std::abs(dx) < 1 && std::abs(dy) < 1) return ::testing::AssertionSuccess();
            if (!eval("window.pointerAt = null, true") || !m_input.move_by(dx, dy))
                return ::testing::AssertionFailure() << "no page";
        }
        return ::testing::AssertionFailure() << "the pointer never reached " << x << ", " << y << ": "
                                             << eval("window.pointerAt").value_or("?") << " (after" << trace << ")";
    }

    ::testing::AssertionResult pointer_to_element(Application& app, const std::string& id, double dx = 0) {
        auto centre = eval("(r => [r.x + r.width / 2, r.y + r.height / 2])(document.getElementById('" + id +
                           "').getBoundingClientRect())");
        if (!centre || !centre->is_array()) return ::testing::AssertionFailure() << "no element " << id;
        return pointer_to_page(app, (*centre)[0].get<double>() + dx, (*centre)[1].get<double>());
    }

    bool click() { return m_input.button(true) && m_input.button(false); }

    // Chooses the menu item with the given action, as a click on it does.
    static void choose(Application& app, const std::string& label) {
        GtkApplication* application = dynamic_cast<GtkRuntime&>(app.runtime()).application();
        std::string action = menu_action_for(gtk_application_get_menubar(application), label);
        ASSERT_FALSE(action.empty()) << "no menu item " << label;
        g_action_group_activate_action(G_ACTION_GROUP(application), action.c_str(), nullptr);
    }

    StderrCapture m_log;
    VirtualInput m_input;
};

TEST_F(Wayland, WindowIsMaximizedAndCarriesTheDesktopEntrysAppId) {
    run_shell("desktop/page.html", [&](Application& app) {
        ASSERT_TRUE(GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default())) << "not a Wayland session";
        ASSERT_TRUE(wait_for_load());
        GtkWindow* window = native_window(app).native();
        ASSERT_TRUE(pump_until([&] { return window_state(app) & GDK_TOPLEVEL_STATE_MAXIMIZED; }));
        // The compositor's size for a maximized window: the whole 1600x1000 monitor.
        EXPECT_TRUE(pump_until([&] {
            return gtk_widget_get_width(GTK_WIDGET(window)) == 1600 &&
                   gtk_widget_get_height(GTK_WIDGET(window)) == 1000;
        })) << gtk_widget_get_width(GTK_WIDGET(window))
            << "x" << gtk_widget_get_height(GTK_WIDGET(window));
        EXPECT_FALSE(requests("xdg_toplevel.set_maximized").empty());

        // The desktop finds the window's entry, and so its icon, by the application id.
        std::string entry_name;
        for (const auto& entry :
             std::filesystem::directory_iterator(std::filesystem::path(site_root()) / "../../packaging/linux")) {
            if (entry.path().extension() == ".desktop") entry_name = entry.path().stem().string();
        }
        ASSERT_FALSE(entry_name.empty());
        auto app_ids = requests("xdg_toplevel.set_app_id");
        ASSERT_FALSE(app_ids.empty());
        for (const auto& id : app_ids) EXPECT_EQ(id, "\"" + entry_name + "\"");
        std::ifstream entry(std::filesystem::path(site_root()) / "../../packaging/linux" / (entry_name + ".desktop"));
        std::string line;
        std::string icon;
        while (std::getline(entry, line))
            if (line.starts_with("Icon=")) icon = line.substr(5);
        EXPECT_EQ(icon, entry_name);
        EXPECT_STREQ(gtk_window_get_icon_name(window), icon.c_str());
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(site_root()) /
                                            ("../../resources/icons/hicolor/48x48/apps/" + icon + ".png")));
    });
}

TEST_F(Wayland, RestoredWindowKeepsThePageAtItsSmallestSize) {
    run_shell("desktop/page.html", [&](Application& app) {
        ASSERT_TRUE(wait_for_load());
        GtkWindow* window = native_window(app).native();
        GtkWidget* page = GTK_WIDGET(native_window(app).webview());
        ASSERT_TRUE(pump_until([&] { return window_state(app) & GDK_TOPLEVEL_STATE_MAXIMIZED; }));
        // Restored and asked for less than the smallest size: the page keeps 900x600.
        gtk_window_unmaximize(window);
        ASSERT_TRUE(pump_until([&] { return !(window_state(app) & GDK_TOPLEVEL_STATE_MAXIMIZED); }));
        gtk_window_set_default_size(window, 300, 200);
        pump_for(500ms);
        EXPECT_GE(gtk_widget_get_width(page), 900);
        EXPECT_GE(gtk_widget_get_height(page), 600);
        // And the compositor's hint holds the window's title and menu bars on top of that, so an
        // interactive resize stops there too.
        auto hints = requests("xdg_toplevel.set_min_size");
        ASSERT_FALSE(hints.empty());
        const int chrome = gtk_widget_get_height(GTK_WIDGET(window)) - gtk_widget_get_height(page);
        EXPECT_EQ(hints.back(), "900, " + std::to_string(600 + chrome));
    });
}

TEST_F(Wayland, KeysReachThePageFirstAndTheClipboardWorks) {
    ASSERT_TRUE(m_input.ready());
    bool ended = false;
    int status = run_shell("desktop/page.html", [&](Application& app) {
        ASSERT_TRUE(wait_for_load());
        ASSERT_TRUE(click_to_focus(app, 800, 600));
        // Copy and paste by keys through the compositor's clipboard.
        ASSERT_TRUE(eval("document.getElementById('source').focus(), true"));
        ASSERT_TRUE(m_input.keys({GDK_KEY_Control_L, GDK_KEY_a}));
        ASSERT_TRUE(m_input.keys({GDK_KEY_Control_L, GDK_KEY_c}));
        EXPECT_TRUE(pump_until([&] { return clipboard_text() == "copied text"; })) << clipboard_text();
        ASSERT_TRUE(eval("document.getElementById('target').focus(), true"));
        ASSERT_TRUE(m_input.keys({GDK_KEY_Control_L, GDK_KEY_v}));
        EXPECT_TRUE(pump_until([&] { return eval("document.getElementById('target').value") == "copied text"; }))
            << eval("[window.seen, document.getElementById('target').value]").value_or("?");

        // The menu's Copy and Paste reach the same clipboard.
        ASSERT_TRUE(
            eval("(t => { t.value = 'from the menu'; t.select(); return true; })(document.getElementById('source'))"));
        choose(app, "Copy");
        EXPECT_TRUE(pump_until([&] { return clipboard_text() == "from the menu"; })) << clipboard_text();
        ASSERT_TRUE(eval("(t => { t.value = ''; t.focus(); return true; })(document.getElementById('target'))"));
        choose(app, "Paste");
        EXPECT_TRUE(pump_until([&] { return eval("document.getElementById('target').value") == "from the menu"; }));

        // A menu key the page cancels does nothing more; let through, the menu takes it.
        ASSERT_TRUE(eval("window.seen = [], window.cancel = ['ctrl+w'], true"));
        ASSERT_TRUE(m_input.keys({GDK_KEY_k}));
        ASSERT_TRUE(m_input.keys({GDK_KEY_Control_L, GDK_KEY_w}));
        EXPECT_TRUE(pump_until([&] { return eval("window.seen") == nlohmann::json{"k", "ctrl+w"}; }))
            << eval("window.seen").value_or("?");
        // The control, the key let through, ends the run within the same wait.
        constexpr auto closed_within = 2s;
        ASSERT_FALSE(pump_until([&] { return app.window_count() != 1; }, closed_within));
        ASSERT_TRUE(eval("window.cancel = [], true"));
        ASSERT_TRUE(m_input.keys({GDK_KEY_Control_L, GDK_KEY_w}));
        ended = pump_until([&] { return app.window_count() == 0; }, closed_within);
    });
    EXPECT_TRUE(ended);
    EXPECT_EQ(status, 0);
}

TEST_F(Wayland, FileInputOpensTheChooserThatAnswersThePage) {
    ASSERT_TRUE(m_input.ready());
    std::filesystem::path chosen = home() / "factura.pdf";
    std::ofstream(chosen) << "x";
    run_shell("desktop/page.html", [&](Application& app) {
        ASSERT_TRUE(wait_for_load());
        ASSERT_TRUE(click_to_focus(app, 800, 600));
        // A real click: the engine opens a chooser only for a user's gesture.
        auto open_chooser = [&](const std::string& id) -> GtkFileChooser* {
            if (!pointer_to_element(app, id) || !click()) return nullptr;
            return wait_for_file_chooser(app);
        };

        GtkFileChooser* chooser = open_chooser("one");
        ASSERT_NE(chooser, nullptr);
        EXPECT_FALSE(gtk_file_chooser_get_select_multiple(chooser));
        g_autoptr(GFile) file = g_file_new_for_path(chosen.c_str());
        ASSERT_TRUE(gtk_file_chooser_set_file(chooser, file, nullptr));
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
        ASSERT_TRUE(pump_until([&] { return other_windows(app).empty(); }));

        // Cancelled: the input keeps its file, and the page has the keyboard again.
        chooser = open_chooser("one");
        ASSERT_NE(chooser, nullptr);
        gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
        ASSERT_TRUE(pump_until([&] { return other_windows(app).empty(); }));
        EXPECT_FALSE(
            pump_until([&] { return chosen_file_names("one") != nlohmann::json{"factura.pdf"}; }, filled_within))
            << chosen_file_names("one");
        EXPECT_TRUE(wait_until_active(app));
    });
}

TEST_F(Wayland, PressOnADragRegionAsksTheCompositorForNoMove) {
    ASSERT_TRUE(m_input.ready());
    run_shell("links/drag.html", [&](Application& app) {
        ASSERT_TRUE(wait_for_load("/links/drag.html"));
        ASSERT_TRUE(click_to_focus(app, 800, 700));
        ASSERT_TRUE(pump_until([&] { return window_state(app) & GDK_TOPLEVEL_STATE_MAXIMIZED; }));

        // Press in the region and drag across its text.
        ASSERT_TRUE(pointer_to_element(app, "deep-child"));
        ASSERT_TRUE(m_input.button(true));
        ASSERT_TRUE(m_input.move_by(150, 0));
        ASSERT_TRUE(m_input.button(false));
        EXPECT_TRUE(pump_until([&] { return eval("window.rejections") == nlohmann::json{start_dragging_refused}; }))
            << eval("window.rejections").value_or("?");
        pump_for(300ms);
        EXPECT_EQ(eval("window.getSelection().toString()"), "");
        EXPECT_EQ(requests("xdg_toplevel.move"), std::vector<std::string>{});
        EXPECT_EQ(requests("xdg_toplevel.unset_maximized"), std::vector<std::string>{});
        EXPECT_TRUE(window_state(app) & GDK_TOPLEVEL_STATE_MAXIMIZED);

        // What a move would look like in the log: the toplevel's move with the press's device
        // and button, from a press handler of the test's own on ordinary text.
        GtkGesture* press = gtk_gesture_click_new();
        gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(press), GTK_PHASE_CAPTURE);
        g_signal_connect(press, "pressed", G_CALLBACK(+[](GtkGestureClick* gesture, int, double x, double y, gpointer) {
                             GtkWidget* widget = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(gesture));
                             gdk_toplevel_begin_move(
                                 GDK_TOPLEVEL(gtk_native_get_surface(gtk_widget_get_native(widget))),
                                 gtk_gesture_get_device(GTK_GESTURE(gesture)),
                                 static_cast<int>(gtk_gesture_single_get_current_button(GTK_GESTURE_SINGLE(gesture))),
                                 x, y, gtk_event_controller_get_current_event_time(GTK_EVENT_CONTROLLER(gesture)));
                         }),
                         nullptr);
        gtk_widget_add_controller(GTK_WIDGET(native_window(app).native()), GTK_EVENT_CONTROLLER(press));
        ASSERT_TRUE(pointer_to_element(app, "plain-text"));
        ASSERT_TRUE(click());
        EXPECT_TRUE(pump_until([&] { return requests("xdg_toplevel.move").size() == 1; }));
    });
}

}  // namespace
}  // namespace ambrel::testing
