// Links meant for a new window, drag regions and closing the window, in a real engine with
// dispatched and real pointer input.
#include <glib.h>

#include <algorithm>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/gtk/gtk_backend.hpp"
#include "tests/gui/harness.hpp"

// Last: Xlib defines plain macros (None, Bool, ...) that break the test framework's headers.
#include <gdk/x11/gdkx.h>

namespace ambrel::testing {
namespace {

using platform::gtk::GtkWindowImpl;

const std::string open_url_refused = "Command plugin:opener|open_url not allowed by ACL";
const std::string start_dragging_refused = "Command plugin:window|start_dragging not allowed by ACL";
const std::string toggle_maximize_refused = "Command plugin:window|internal_toggle_maximize not allowed by ACL";

// Runs a command line; its standard output when it exits with status 0.
std::optional<std::string> run_command(const std::string& command) {
    gchar* out = nullptr;
    int status = 0;
    GError* error = nullptr;
    if (!g_spawn_command_line_sync(command.c_str(), &out, nullptr, &status, &error)) {
        g_clear_error(&error);
        return std::nullopt;
    }
    std::string text = out ? out : "";
    g_free(out);
    if (!g_spawn_check_wait_status(status, nullptr)) return std::nullopt;
    return text;
}

// The JSON body of a call the page sent, or null when it sent none.
nlohmann::json body_of(const nlohmann::json& call) {
    const auto& body = call["body"];
    return body.is_string() ? nlohmann::json::parse(body.get<std::string>(), nullptr, false) : nlohmann::json();
}

class PageInput : public ShellTest {
protected:
    nlohmann::json js(const std::string& expression) {
        auto result = eval(expression);
        EXPECT_TRUE(result) << expression << ": " << result.error();
        return result ? *result : nlohmann::json();
    }

    // Waits until the page has seen `count` unhandled rejections, then as long again as they
    // took (at least 300 ms) to catch any extra one, which would come as soon; returns their
    // reasons.
    std::vector<std::string> rejections(std::size_t count) {
        const auto started = std::chrono::steady_clock::now();
        pump_until([&] {
            auto seen = js("window.rejections.length");
            return seen.is_number() && seen.get<std::size_t>() >= count;
        });
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        pump_until([&] { return js("window.rejections.length") != count; }, std::max(300ms, took / wait_scale));
        auto reasons = js("window.rejections");
        return reasons.is_array() ? reasons.get<std::vector<std::string>>() : std::vector<std::string>{};
    }

    bool wait_until_active(Application& app) {
        return pump_until([&] { return gtk_window_is_active(native_window(app).native()); });
    }

    std::string xid(Application& app) {
        GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(native_window(app).native()));
        return std::to_string(gdk_x11_surface_get_xid(surface));
    }

    // Puts the real pointer (XTEST) on the centre of the element that `selector` finds, moved
    // by `dx` pixels to the right.
    bool move_to(Application& app, const std::string& selector, int dx = 0) {
        auto centre = js("window.centreOf('" + selector + "')");
        if (!centre.is_array()) return false;
        GtkWindowImpl& window = native_window(app);
        graphene_point_t zero = GRAPHENE_POINT_INIT(0, 0);
        graphene_point_t origin;
        if (!gtk_widget_compute_point(GTK_WIDGET(window.webview()), GTK_WIDGET(window.native()), &zero, &origin)) {
            return false;
        }
        double surface_x = 0;
        double surface_y = 0;
        gtk_native_get_surface_transform(GTK_NATIVE(window.native()), &surface_x, &surface_y);
        const int x = static_cast<int>(origin.x + surface_x) + centre[0].get<int>() + dx;
        const int y = static_cast<int>(origin.y + surface_y) + centre[1].get<int>();
        return run_command("xdotool mousemove --sync --window " + xid(app) + " " + std::to_string(x) + " " +
                           std::to_string(y))
            .has_value();
    }

    bool xdotool(const std::string& arguments) { return run_command("xdotool " + arguments).has_value(); }
};

// ---------------------------------------------------------------------------------------------
// Links

class LinkClicks : public PageInput {};

TEST_F(LinkClicks, DispatchedClicksAreInterceptedByTheRule) {
    struct Case {
        std::string selector;
        std::string init;        // MouseEvent fields on top of a plain primary click
        std::string url;         // sent as the call's "url" when intercepted, else empty
        bool prevented = false;  // when left alone: whether the page itself cancelled it
    };
    const std::string target = url("links/target.html");
    const std::vector<Case> cases = {
        {"#https", "{}", "https://example.invalid/a/c"},
        {"#relative", "{}", url("links/target.html?q=a%20b#part")},
        {"#https", "{metaKey: true}", ""},
        {"#https", "{altKey: true}", ""},
        {"#https", "{button: 1}", ""},
        {"#https", "{button: 2}", ""},
        {"#same", "{}", ""},
        {"#same", "{ctrlKey: true}", target},
        {"#same", "{shiftKey: true}", target},
        {"#same", "{ctrlKey: true, metaKey: true}", ""},
        {"#mailto", "{}", "mailto:ventas@example.invalid"},
        {"#tel", "{}", "tel:+34-900-000-000"},
        {"#javascript", "{}", ""},
        {"#file", "{}", ""},
        {"#data", "{}", ""},
        {"#nohref", "{}", ""},
        {"#bad", "{}", ""},
        {"#inner", "{}", target},
        {"#host >> #shadow-inner", "{}", target},
        {"#cancelled", "{}", "", true},
        {"#outside", "{}", ""},
    };
    int status = run_shell("links/links.html", [&](Application& app) {
        ASSERT_TRUE(wait_for_load("/links/links.html"));
        std::size_t intercepted = 0;
        for (const auto& c : cases) {
            SCOPED_TRACE(c.selector + " " + c.init);
            auto outcome = js("window.clickOn('" + c.selector + "', " + c.init + ")");
            ASSERT_TRUE(outcome.is_object());
            EXPECT_EQ(outcome["reachedWindow"], true);
            if (c.url.empty()) {
                EXPECT_EQ(outcome["prevented"], c.prevented);
                EXPECT_EQ(outcome["sent"], nlohmann::json::array());
                continue;
            }
            ++intercepted;
            EXPECT_EQ(outcome["prevented"], true);
            ASSERT_EQ(outcome["sent"].size(), 1u);
            EXPECT_EQ(outcome["sent"][0]["command"], "plugin:opener|open_url");
            EXPECT_EQ(body_of(outcome["sent"][0]), (nlohmann::json{{"url", c.url}}));
        }
        EXPECT_EQ(rejections(intercepted), std::vector<std::string>(intercepted, open_url_refused));

        // The address the parser rejects threw out of the shell's listener before cancelling (the
        // engine reports an injected script's exception to the page only as "Script error.").
        EXPECT_EQ(js("window.errors.length"), 1);

        // A frame's document has no shell script: its clicks reach its window untouched.
        EXPECT_EQ(js("document.getElementById('frame').contentWindow.__VEYRA_INTERNALS__ === undefined"), true);
        auto framed = js("window.clickOn('#frame |> #link', {})");
        EXPECT_EQ(framed["reachedWindow"], true);
        EXPECT_EQ(framed["prevented"], false);
        EXPECT_EQ(framed["sent"], nlohmann::json::array());

        EXPECT_EQ(app.window_count(), 1u);
        EXPECT_EQ(js("location.pathname"), "/links/links.html");
        for (const auto& r : server().requests()) EXPECT_EQ(r.target.find("/links/target.html"), std::string::npos);

        // Not held back by the page, a plain click on a link for this window is followed.
        ASSERT_TRUE(eval("window.hold = false"));
        EXPECT_EQ(js("window.clickOn('#same', {})")["prevented"], false);
        EXPECT_TRUE(wait_for_load("/links/target.html"));
    });
    EXPECT_EQ(status, 0);
}

TEST_F(LinkClicks, RealClickOnANewWindowLinkOpensNothing) {
    constexpr auto loads_within = 2s;
    int status = run_shell("links/links.html", [&](Application& app) {
        auto target_requests = [&] {
            return std::ranges::count_if(server().requests(), [](const auto& r) {
                return r.target.find("/links/target.html") != std::string::npos;
            });
        };
        ASSERT_TRUE(wait_for_load("/links/links.html"));
        ASSERT_TRUE(wait_until_active(app));
        ASSERT_TRUE(eval("window.hold = false"));

        // Control: the same input on a link for this window is the web view's, and its page is
        // requested within the wait.
        ASSERT_TRUE(move_to(app, "#same"));
        ASSERT_TRUE(xdotool("click 1"));
        EXPECT_TRUE(pump_until([&] { return target_requests() == 1; }, loads_within));
        EXPECT_TRUE(wait_for_load("/links/target.html"));
        ASSERT_TRUE(eval("location.href = 'links.html', true"));
        ASSERT_TRUE(wait_for_load("/links/links.html"));
        ASSERT_TRUE(eval("window.hold = false"));

        ASSERT_TRUE(move_to(app, "#relative"));
        ASSERT_TRUE(xdotool("click 1"));
        EXPECT_EQ(rejections(1), std::vector<std::string>{open_url_refused});
        EXPECT_EQ(js("window.seen"), nlohmann::json::array({true}));
        auto sent = js("window.sent");
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0]["command"], "plugin:opener|open_url");
        EXPECT_EQ(body_of(sent[0]), (nlohmann::json{{"url", url("links/target.html?q=a%20b#part")}}));
        EXPECT_FALSE(pump_until(
            [&] {
                return app.window_count() != 1 || target_requests() != 1 ||
                       eval("location.pathname") != "/links/links.html";
            },
            loads_within));
    });
    EXPECT_EQ(status, 0);
}

// ---------------------------------------------------------------------------------------------
// Drag regions

class DragRegions : public PageInput {};

TEST_F(DragRegions, DispatchedPressesAreTakenByTheRule) {
    struct Case {
        std::string selector;
        std::string init;  // MouseEvent fields on top of a single primary press
        bool taken;
    };
    const std::vector<Case> cases = {
        {"#deep", "{}", true},
        {"#deep-child", "{}", true},
        {"#deep-button", "{}", false},
        {"#marked-button", "{}", true},
        {"#false-child", "{}", false},
        {"#deep-false", "{}", false},
        {"#other-child", "{}", true},
        {"#deep-role", "{}", false},
        {"#deep-editable", "{}", false},
        {"#deep-not-editable", "{}", true},
        {"#deep-focusable", "{}", false},
        {"#deep-unfocusable", "{}", true},
        {"#empty", "{}", true},
        {"#empty-child", "{}", false},
        {"#true", "{}", true},
        {"#true-child", "{}", false},
        {"#plain", "{}", false},
        {"#shadow-host >> #shadow-child", "{}", true},
        {"#deep", "{button: 1}", false},
        {"#deep", "{button: 2}", false},
        {"#deep", "{detail: 2}", false},
        {"#deep", "{detail: 3}", false},
        {"#deep", "{detail: 0}", false},
    };
    int status = run_shell("links/drag.html", [&](Application&) {
        ASSERT_TRUE(wait_for_load("/links/drag.html"));
        std::size_t taken = 0;
        for (const auto& c : cases) {
            SCOPED_TRACE(c.selector + " " + c.init);
            auto outcome = js("window.mouse('mousedown', '" + c.selector + "', " + c.init + ")");
            ASSERT_TRUE(outcome.is_object());
            EXPECT_EQ(outcome["prevented"], c.taken);
            EXPECT_EQ(outcome["windowSaw"], !c.taken);
            EXPECT_EQ(outcome["documentSaw"], !c.taken);
            if (!c.taken) {
                EXPECT_EQ(outcome["sent"], nlohmann::json::array());
                continue;
            }
            ++taken;
            ASSERT_EQ(outcome["sent"].size(), 1u);
            EXPECT_EQ(outcome["sent"][0]["command"], "plugin:window|start_dragging");
            EXPECT_EQ(outcome["sent"][0]["body"], "{}");
        }
        EXPECT_EQ(rejections(taken), std::vector<std::string>(taken, start_dragging_refused));
    });
    EXPECT_EQ(status, 0);
}

TEST_F(DragRegions, SecondReleaseInPlaceAsksToToggleMaximize) {
    int status = run_shell("links/drag.html", [&](Application&) {
        ASSERT_TRUE(wait_for_load("/links/drag.html"));
        const auto press = [&](const std::string& selector, int x, int y) {
            auto outcome =
                js("window.mouse('mousedown', '" + selector + "', {detail: 2, clientX: " + std::to_string(x) +
                   ", clientY: " + std::to_string(y) + "})");
            // The second press is never cancelled or stopped.
            EXPECT_EQ(outcome["prevented"], false);
            EXPECT_EQ(outcome["windowSaw"], true);
            EXPECT_EQ(outcome["sent"], nlohmann::json::array());
        };
        const auto release = [&](const std::string& selector, int x, int y, const std::string& more = "") {
            auto outcome = js("window.mouse('mouseup', '" + selector + "', {detail: 2, clientX: " + std::to_string(x) +
                              ", clientY: " + std::to_string(y) + more + "})");
            EXPECT_EQ(outcome["prevented"], false);
            return outcome["sent"];
        };
        const nlohmann::json none = nlohmann::json::array();
        const nlohmann::json toggle =
            nlohmann::json::array({{{"command", "plugin:window|internal_toggle_maximize"}, {"body", "{}"}}});

        press("#deep-child", 50, 20);
        EXPECT_EQ(release("#deep-child", 50, 20), toggle);
        // Moved between press and release.
        press("#deep-child", 50, 20);
        EXPECT_EQ(release("#deep-child", 51, 20), none);
        EXPECT_EQ(release("#deep-child", 50, 21), none);
        // Released in place, but outside a region, with another button or another count.
        press("#deep", 60, 30);
        EXPECT_EQ(release("#plain", 60, 30), none);
        EXPECT_EQ(release("#deep", 60, 30, ", button: 1"), none);
        EXPECT_EQ(release("#deep", 60, 30, ", detail: 3"), none);
        EXPECT_EQ(release("#deep", 60, 30, ", detail: 1"), none);
        // A second press outside a region is not remembered.
        press("#plain", 70, 40);
        EXPECT_EQ(release("#deep", 70, 40), none);

        EXPECT_EQ(rejections(1), std::vector<std::string>{toggle_maximize_refused});
    });
    EXPECT_EQ(status, 0);
}

TEST_F(DragRegions, RealPressesMoveNothingAndSelectNothing) {
    // The window manager's answer can take a while on a loaded machine.
    constexpr auto moved_within = 3s;
    int status = run_shell("links/drag.html", [&](Application& app) {
        ASSERT_TRUE(wait_for_load("/links/drag.html"));
        ASSERT_TRUE(wait_until_active(app));
        GtkWindow* window = native_window(app).native();
        const auto geometry = [&] {
            return std::make_tuple(gtk_widget_get_width(GTK_WIDGET(window)), gtk_widget_get_height(GTK_WIDGET(window)),
                                   gtk_window_is_maximized(window),
                                   run_command("xdotool getwindowgeometry " + xid(app)).value_or("unknown"),
                                   js("[window.outerWidth, window.outerHeight]").dump());
        };
        const auto before = geometry();
        EXPECT_TRUE(std::get<2>(before)) << "the window starts maximized";
        // Control: a change the window manager does make shows within the wait.
        gtk_window_unmaximize(window);
        EXPECT_TRUE(pump_until([&] { return geometry() != before; }, moved_within));
        gtk_window_maximize(window);
        ASSERT_TRUE(pump_until([&] { return geometry() == before; }));

        // Press in the region and drag across its text.
        ASSERT_TRUE(move_to(app, "#deep-child"));
        ASSERT_TRUE(xdotool("mousedown 1"));
        ASSERT_TRUE(move_to(app, "#deep-child", 200));
        ASSERT_TRUE(xdotool("mouseup 1"));
        EXPECT_EQ(rejections(1), std::vector<std::string>{start_dragging_refused});
        EXPECT_EQ(js("window.getSelection().toString()"), "");
        EXPECT_EQ(js("window.windowSaw"), nlohmann::json::array());
        EXPECT_EQ(js("window.documentSaw"), nlohmann::json::array());

        // The same gesture outside a region selects text: the check above can see a selection.
        pump_for(600ms);
        ASSERT_TRUE(move_to(app, "#plain-text", -100));
        ASSERT_TRUE(xdotool("mousedown 1"));
        ASSERT_TRUE(move_to(app, "#plain-text", 100));
        ASSERT_TRUE(xdotool("mouseup 1"));
        EXPECT_TRUE(pump_until([&] { return js("window.getSelection().toString().length > 0") == true; }));
        EXPECT_EQ(js("window.windowSaw"), nlohmann::json::array({1}));

        // A double click in place: the first press starts a drag, the second release toggles.
        pump_for(600ms);
        ASSERT_TRUE(eval("window.sent.splice(0), window.rejections.splice(0), true"));
        ASSERT_TRUE(move_to(app, "#deep-child"));
        ASSERT_TRUE(xdotool("click --repeat 2 --delay 80 1"));
        EXPECT_EQ(rejections(2), (std::vector<std::string>{start_dragging_refused, toggle_maximize_refused}));
        auto sent = js("window.sent.map((call) => call.command)");
        EXPECT_EQ(sent,
                  nlohmann::json::array({"plugin:window|start_dragging", "plugin:window|internal_toggle_maximize"}));
        EXPECT_EQ(js("window.windowSaw"), nlohmann::json::array({1, 2}));

        EXPECT_FALSE(pump_until([&] { return geometry() != before; }, moved_within));
    });
    EXPECT_EQ(status, 0);
}

// ---------------------------------------------------------------------------------------------
// Closing

enum class CloseRequest { from_core, from_toolkit };

class Closing : public PageInput, public ::testing::WithParamInterface<CloseRequest> {};

TEST_P(Closing, NothingHoldsTheCloseBack) {
    GWeakRef view;
    g_weak_ref_init(&view, nullptr);
    int status = run_shell("links/closing.html", [&](Application& app) {
        ASSERT_TRUE(wait_for_load("/links/closing.html"));
        ASSERT_TRUE(wait_until_active(app));
        // Real input gives the page the user activation its leave prompt needs.
        ASSERT_TRUE(move_to(app, "#draft"));
        ASSERT_TRUE(xdotool("click 1"));
        ASSERT_TRUE(pump_until([&] { return js("window.pressed") == true; }));

        GtkWindowImpl& window = native_window(app);
        g_weak_ref_set(&view, window.webview());
        if (GetParam() == CloseRequest::from_core) {
            app.on_close_requested("main");
        } else {
            // What the window manager's close button does: the toolkit's close request.
            gtk_window_close(window.native());
        }
        // Destroyed within the request, with no round trip through the page.
        EXPECT_EQ(window.native(), nullptr);
        EXPECT_EQ(window.webview(), nullptr);
        EXPECT_TRUE(pump_until([&] { return app.window_count() == 0; }));
    });
    EXPECT_EQ(status, 0);
    GObject* left = static_cast<GObject*>(g_weak_ref_get(&view));
    EXPECT_EQ(left, nullptr) << "the web view outlived its window";
    if (left) g_object_unref(left);
    g_weak_ref_clear(&view);
}

INSTANTIATE_TEST_SUITE_P(Requests, Closing, ::testing::Values(CloseRequest::from_core, CloseRequest::from_toolkit),
                         [](const auto& info) {
                             return info.param == CloseRequest::from_core ? std::string("FromCore")
                                                                          : std::string("FromToolkit");
                         });

}  // namespace
}  // namespace ambrel::testing
