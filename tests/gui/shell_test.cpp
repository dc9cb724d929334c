// The main window, its first page and the web view's policies in a real engine.
#include <algorithm>
#include <filesystem>
#include <string_view>

#include "platform/gtk/gtk_backend.hpp"
#include "tests/gui/harness.hpp"

namespace ambrel::testing {
namespace {

// Adds nothing to ShellTest; it only gives the tests below a suite name of their own.
class MainWindow : public ShellTest {};

TEST_F(MainWindow, FirstRequestIsTheProductionAddressItself) {
    // An ASSERT that fails inside the lambda returns from the lambda only, so the status check
    // after run_shell still runs.
    int status = run_shell("", [&](Application& app) {
        ASSERT_TRUE(wait_for_load());
        auto requests = server().requests();
        // Must stop here on an empty list, because front() of an empty container is undefined.
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests.front().method, "GET");
        EXPECT_EQ(requests.front().target, "/");
        EXPECT_EQ(std::string(gtk_window_get_title(native_window(app).native())), "Ambrel");
        // The page sets its own title; the window keeps "Ambrel", also once the engine has told
        // this process of the new title (the control: within the same wait).
        constexpr auto told_within = 1s;
        ASSERT_TRUE(eval("document.title = 'Changed by the page'"));
        EXPECT_TRUE(pump_until(
            [&] {
                // WebKit may hand back a null title, and a string_view made from null is
                // undefined, so the pointer is tested first.
                const char* told = webkit_web_view_get_title(native_window(app).webview());
                return told && std::string_view(told) == "Changed by the page";
            },
            told_within));
        // Passes only when the whole wait runs out with the title unchanged, so this check costs
        // the full second.
        EXPECT_FALSE(pump_until(
            [&] { return std::string(gtk_window_get_title(native_window(app).native())) != "Ambrel"; }, told_within));
    });
    EXPECT_EQ(status, 0);
}

// The entry `app/` becomes `/app/`, and a later window's `other.html` becomes `/app/other.html`:
// further windows are resolved against the entry's directory, not the server's root.
TEST_F(MainWindow, RelativeEntryUrlIsJoinedToTheBase) {
    run_shell("app/", [&](Application& app) {
        ASSERT_TRUE(wait_for_load());
        EXPECT_EQ(server().requests().front().target, "/app/");
        config::WindowEntry second;
        second.label = "second";
        second.url = "other.html";
        ASSERT_TRUE(app.create_window(second));
        // Searches the whole list, since the first window's requests are in it too and the new one
        // need not be at a fixed place.
        ASSERT_TRUE(pump_until([&] {
            for (const auto& r : server().requests())
                if (r.target == "/app/other.html") return true;
            return false;
        }));
        // The same entry once more: its label is taken by now, so the call must fail and name that
        // label.
        auto again = app.create_window(second);
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error(), "a window with label `second` already exists");
        config::WindowEntry bad;
        // Both the space and the exclamation mark lie outside the permitted characters.
        bad.label = "bad label!";
        EXPECT_EQ(app.create_window(bad).error(),
                  "Window labels must only include alphanumeric characters, `-`, `/`, `:` and `_`.");
    });
}

// The window options the core builds from an entry are what the GTK window is made with.
TEST_F(MainWindow, WindowOptionsReachTheGtkWindow) {
    run_shell("", [&](Application& app) {
        ASSERT_TRUE(wait_for_load());
        // Each entry below changes only the options it is about, so the others can serve as
        // controls for the defaults.
        config::WindowEntry hidden;
        hidden.label = "hidden";
        hidden.visible = false;
        config::WindowEntry bare;
        bare.label = "bare";
        bare.title = "Bare";
        bare.decorations = false;
        bare.resizable = false;
        bare.closable = false;
        config::WindowEntry full;
        full.label = "full";
        full.fullscreen = true;
        config::WindowEntry sized;
        sized.label = "sized";
        sized.width = 1010;
        sized.height = 707;
        sized.min_width = 930;
        sized.min_height = 640;
        config::WindowEntry zoomed;
        zoomed.label = "zoomed";
        zoomed.maximized = true;
        // The list holds pointers, so the entries are not copied. The label in the failure text
        // tells which of the five could not be made.
        for (const auto* entry : {&hidden, &bare, &full, &sized, &zoomed})
            ASSERT_TRUE(app.create_window(*entry)) << entry->label;
        // The cast is unchecked. It relies on the GTK backend being in use and on the loop above
        // having stopped the test if a label was not created.
        const auto native = [&](const char* label) {
            return static_cast<platform::gtk::GtkWindowImpl*>(app.window(label))->native();
        };

        ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(native("bare"))) != 0; }));
        EXPECT_FALSE(gtk_window_get_decorated(native("bare")));
        EXPECT_FALSE(gtk_window_get_resizable(native("bare")));
        EXPECT_FALSE(gtk_window_get_deletable(native("bare")));
        EXPECT_STREQ(gtk_window_get_title(native("bare")), "Bare");
        // Fullscreen and maximized are requests to the window system, which grants them later, so
        // both states are polled rather than read once.
        EXPECT_TRUE(pump_until([&] { return gtk_window_is_fullscreen(native("full")) != 0; }));
        // Control for `bare`: a window whose entry does not mention decorations keeps them.
        EXPECT_TRUE(gtk_window_get_decorated(native("full")));
        // The entry's size is the window's first size; its smallest size is the page's (the bars
        // come on top of it).
        int width = 0, height = 0;
        gtk_window_get_default_size(native("sized"), &width, &height);
        EXPECT_EQ(width, 1010);
        EXPECT_EQ(height, 707);
        // The smallest size is looked up on the window's child, because a size request on the
        // window itself would count the bars in.
        GtkWidget* content = gtk_window_get_child(native("sized"));
        ASSERT_TRUE(content);
        gtk_widget_get_size_request(content, &width, &height);
        EXPECT_EQ(width, 930);
        EXPECT_EQ(height, 640);
        // GTK reports -1 for a size request that was never set.
        gtk_widget_get_size_request(gtk_window_get_child(native("bare")), &width, &height);
        EXPECT_EQ(width, -1) << "no smallest size where the entry gives none";
        EXPECT_TRUE(pump_until([&] { return gtk_window_is_maximized(native("zoomed")) != 0; }));
        // Controls for `zoomed` and `bare`: an entry that leaves these options alone is neither
        // maximized nor stripped of resizing and closing.
        EXPECT_FALSE(gtk_window_is_maximized(native("sized")));
        EXPECT_TRUE(gtk_window_get_resizable(native("sized")) && gtk_window_get_deletable(native("sized")));
        // Made, and never shown.
        pump_for(300ms);
        EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(native("hidden"))));
        // The main window and the five made above; the hidden one counts although it is never
        // shown.
        EXPECT_EQ(app.window_count(), 6u);
    });
}

TEST_F(MainWindow, NewWindowsAreRefused) {
    run_shell("", [&](Application& app) {
        constexpr auto loads_within = 1500ms;
        // Counts requests instead of looking for one, so that a second request can be told from
        // the control's.
        auto other_requests = [&] {
            return std::ranges::count_if(server().requests(), [](const auto& r) { return r.target == "/other.html"; });
        };
        ASSERT_TRUE(wait_for_load());
        // Control: the same link for this window is requested within the wait.
        ASSERT_TRUE(eval("document.getElementById('other').click(), true"));
        EXPECT_TRUE(pump_until([&] { return other_requests() == 1; }, loads_within));
        ASSERT_TRUE(wait_for_load("/other.html"));
        // Back to the first page, whose `blank` link is needed below.
        ASSERT_TRUE(eval("location.href = '/', true"));
        ASSERT_TRUE(wait_for_load("/"));

        auto opened = eval("window.open('/other.html') === null");
        ASSERT_TRUE(opened);
        EXPECT_EQ(*opened, true);
        ASSERT_TRUE(eval("document.getElementById('blank').click(), true"));
        // The control has left the count at 1, so either a second window or a second request ends
        // the wait and fails the test. The wait is as long as the control's, which gives the
        // silence its meaning.
        EXPECT_FALSE(pump_until([&] { return app.window_count() != 1 || other_requests() != 1; }, loads_within));
    });
}

TEST_F(MainWindow, DownloadsWriteNothing) {
    // Only the two made-up targets are answered here; nullopt leaves all others, such as the first
    // page, to the server's usual answer.
    server().set_handler([](const ServedRequest& request) -> std::optional<ServedResponse> {
        if (request.target == "/attachment")
            return ServedResponse{.status = 200,
                                  .headers = {{"Content-Type", "application/pdf"},
                                              {"Content-Disposition", "attachment; filename=\"factura.pdf\""}},
                                  .body = "%PDF-1.4 not really"};
        if (request.target == "/inline")
            return ServedResponse{.status = 200, .headers = {{"Content-Type", "text/plain"}}, .body = "factura"};
        return std::nullopt;
    });
    // Matches part of a file name, so a partial or renamed file such as `factura.pdf.part` or
    // `factura (1).pdf` counts too.
    auto files_under = [](const std::filesystem::path& root, const std::string& name) {
        int found = 0;
        std::error_code ec;
        // With an error code the iterator does not throw but becomes the end iterator, so a root
        // that cannot be opened gives 0.
        for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (it->path().filename().string().find(name) != std::string::npos) ++found;
        }
        return found;
    };
    run_shell("", [&](Application&) {
        constexpr auto shown_within = 1500ms;
        ASSERT_TRUE(wait_for_load());
        // Control: the same answer without the attachment takes the page's place within the wait.
        ASSERT_TRUE(eval("location.href = '/inline', true"));
        EXPECT_TRUE(pump_until([&] { return eval("location.pathname") == "/inline"; }, shown_within));
        ASSERT_TRUE(eval("location.href = '/', true"));
        ASSERT_TRUE(wait_for_load("/"));

        ASSERT_TRUE(eval("document.getElementById('download').click(), true"));
        ASSERT_TRUE(eval("document.getElementById('attachment').click(), true"));
        // The address is watched only after the server has been asked for the attachment; before
        // that, an unchanged page would prove nothing.
        ASSERT_TRUE(pump_until([&] {
            for (const auto& r : server().requests())
                if (r.target == "/attachment") return true;
            return false;
        }));
        EXPECT_FALSE(pump_until([&] { return eval("location.pathname") != "/"; }, shown_within))
            << eval("location.pathname").value_or("?");
    });
    // Checked after run_shell has returned, so that files written while the shell was ending are
    // found as well.
    EXPECT_EQ(files_under(home(), "report"), 0);
    EXPECT_EQ(files_under(home(), "factura"), 0);
}

TEST_F(MainWindow, LinksToOtherOriginsNavigateTheWindow) {
    // A second server listens on a port of its own, which makes it another origin although it
    // serves the same files. Declared outside run_shell, it outlives the run.
    HttpServer other(site_root());
    ASSERT_TRUE(other.start());
    run_shell("", [&](Application&) {
        ASSERT_TRUE(wait_for_load());
        ASSERT_TRUE(eval("location.href = '" + other.url() + "other.html', true"));
        ASSERT_TRUE(wait_for_load("/other.html"));
        // The page of the other origin gets the bridge too.
        auto marker = eval("window.isVeyra === true");
        ASSERT_TRUE(marker);
        EXPECT_EQ(*marker, true);
    });
}

TEST_F(MainWindow, AssetSchemeAnswersNotFound) {
    run_shell("", [&](Application&) {
        ASSERT_TRUE(wait_for_load());
        // The query `?v=1` must be missing from the path in the answer. That the page can read the
        // status and body at all shows that the cross-origin check passed.
        auto answer = eval_async(
            "const r = await fetch('veyra://localhost/app/main.js?v=1');"
            "return {status: r.status, type: r.headers.get('Content-Type'), body: await r.text()};");
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ((*answer)["status"], 500);
        EXPECT_EQ((*answer)["type"], "text/plain");
        EXPECT_EQ((*answer)["body"], "asset not found: /app/main.js");

        // The page cannot read the CORS header of a cross-origin answer: ask the core itself.
        std::optional<base::HttpResponse> direct;
        // The callback writes to `direct` by reference, so the test has to stay in this scope
        // until the answer is there. The fragment `#y` must not show up in the path.
        app().on_scheme_request("main", "veyra", base::HttpRequest{.method = "GET", .url = "veyra://localhost/x#y"},
                                [&](base::HttpResponse r) { direct = std::move(r); });
        EXPECT_FALSE(direct) << "answered synchronously";
        ASSERT_TRUE(pump_until([&] { return direct.has_value(); }));
        EXPECT_EQ(direct->status, 500);
        // An origin has no trailing slash, so the last character of url() is cut off before
        // comparing.
        EXPECT_EQ(direct->headers.get("Access-Control-Allow-Origin"), url().substr(0, url().size() - 1));
        EXPECT_EQ(direct->body, "asset not found: /x");
    });
}

TEST_F(MainWindow, ClosingTheWindowEndsTheRunWithStatusZero) {
    int status = run_shell("", [&](Application& app) {
        ASSERT_TRUE(wait_for_load());
        // Calls the core's close handler directly, in place of a user closing the window.
        app.on_close_requested("main");
        ASSERT_TRUE(pump_until([&] { return app.window_count() == 0; }));
    });
    // Nothing in the test asks the shell to quit: closing its last window has to be enough.
    EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace ambrel::testing
