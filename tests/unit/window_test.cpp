/*
 * Checks a webview window shell: which labels pass, how an entry becomes a page address, how asset
 * requests are answered, how extra mouse buttons become page script, how config entries turn into
 * options, and where the window buttons sit. The table-driven tests loop over local rows and use
 * SCOPED_TRACE so that a failure names its row. The fixture tests go further and run the rendered
 * script in node, then compare the JSON log it prints. Both option tests build their results
 * through one helper with fixed surroundings, so a difference can only come from the entry key
 * that was changed.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>
#include <boost/url/parse.hpp>
#include <nlohmann/json.hpp>

#include "window/asset_scheme.hpp"
#include "window/button_geometry.hpp"
#include "window/labels.hpp"
#include "window/mouse_button.hpp"
#include "window/page_address.hpp"
#include "window/window_options.hpp"

namespace ambrel::window {
namespace {

// Needs a full URI with a scheme: parse_uri refuses relative references, and value() then throws,
// which fails the test that passed the bad literal.
base::Url url(std::string_view text) { return base::Url(boost::urls::parse_uri(text).value()); }

// Keeps the address as raw text and does not parse it, so queries, fragments and percent escapes
// reach the handler exactly as a case spells them.
base::HttpRequest get(std::string_view address) {
    base::HttpRequest request;
    request.method = "GET";
    request.url = std::string(address);
    return request;
}

TEST(Labels, AllowedCharacters) {
    // The row with an embedded NUL gives its length, 3, because building the view from a plain C
    // string would stop at the NUL and leave "a", which is a valid label. The row with `ñ` shows
    // that letters outside ASCII are refused, and the empty label is refused too.
    const struct {
        std::string_view label;
        bool valid;
    } cases[] = {
        {"main", true},
        {"Main-2", true},
        {"a/b:c_d", true},
        {"0", true},
        {"", false},
        {"main window", false},
        {"main.window", false},
        {"ventana-ñ", false},
        {"tab\t", false},
        {std::string_view("a\0b", 3), false},
        {"`main`", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(is_valid_label(c.label), c.valid);
    }
}

TEST(Labels, Messages) {
    // The whole text is compared, so any change of wording, backticks or punctuation in these
    // messages has to be made here as well.
    EXPECT_EQ(invalid_label_message, "Window labels must only include alphanumeric characters, `-`, `/`, `:` and `_`.");
    EXPECT_EQ(window_exists_message("main"), "a window with label `main` already exists");
    EXPECT_EQ(webview_exists_message("main"), "a webview with label `main` already exists");
    EXPECT_EQ(window_exists_message("a/b"), "a window with label `a/b` already exists");
}

TEST(PageAddress, Resolution) {
    const struct {
        std::string_view base;
        std::string_view entry;
        std::string_view expected;
    } cases[] = {
        {"https://app.ambrel.example/", "index.html", "https://app.ambrel.example/"},
        {"https://app.ambrel.example/erp/home?x=1", "index.html", "https://app.ambrel.example/erp/home?x=1"},
        {"veyra://localhost", "index.html", "veyra://localhost"},
        {"https://app.ambrel.example/", "https://other.example/a/../b?q#f", "https://other.example/a/../b?q#f"},
        {"https://app.ambrel.example/", "http://localhost:4001", "http://localhost:4001"},
        {"https://app.ambrel.example/erp/home", "settings.html", "https://app.ambrel.example/erp/settings.html"},
        {"https://app.ambrel.example/erp/home", "./index.html", "https://app.ambrel.example/erp/index.html"},
        {"https://app.ambrel.example/erp/home", "/index.html", "https://app.ambrel.example/index.html"},
        {"https://app.ambrel.example/erp/home", "../up", "https://app.ambrel.example/up"},
        {"https://app.ambrel.example/erp/", "sub/page?x=1#top", "https://app.ambrel.example/erp/sub/page?x=1#top"},
        {"https://app.ambrel.example/erp/home", "//cdn.example/x", "https://cdn.example/x"},
        {"veyra://localhost", "about.html", "veyra://localhost/about.html"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.base) + " + " + std::string(c.entry));
        const auto resolved = resolve_page_address(c.entry, url(c.base));
        // Must be a fatal assertion, since the next line dereferences the result. It ends the
        // whole test, so the rows after a failing one are not tried.
        ASSERT_TRUE(resolved.has_value()) << resolved.error();
        EXPECT_EQ(resolved->buffer(), c.expected);
    }
}

TEST(PageAddress, RejectsWhatIsNoUrl) {
    // Three ways to be malformed: a raw space, a bracketed host that is never closed, and a
    // percent sign without two hex digits after it.
    for (std::string_view entry : {"page one.html", "https://[bad/", "50%"}) {
        SCOPED_TRACE(entry);
        const auto resolved = resolve_page_address(entry, url("https://app.ambrel.example/"));
        ASSERT_FALSE(resolved.has_value());
        // The error has to quote the entry unchanged, so that whoever reads the message can find
        // the value that was refused.
        EXPECT_NE(resolved.error().find(entry), std::string::npos) << resolved.error();
    }
}

TEST(AssetScheme, EveryLookupFailsWithTheRequestedPath) {
    // The path is what remains once the query or fragment is cut off, whichever starts first:
    // "/a#b?c" and "/a?b#c" both give "/a". Percent escapes stay encoded, a missing path stays
    // empty instead of becoming "/", and the host and port of the request play no part.
    const struct {
        std::string_view request_url;
        std::string path;
    } cases[] = {
        {"veyra://localhost/", "/"},
        {"veyra://localhost", ""},
        {"veyra://localhost/app/main.js?v=2", "/app/main.js"},
        {"veyra://localhost/page#top", "/page"},
        {"veyra://localhost/a#b?c", "/a"},
        {"veyra://localhost/a?b#c", "/a"},
        {"veyra://localhost/caf%C3%A9", "/caf%C3%A9"},
        {"veyra://elsewhere:9/x/y?z", "/x/y"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request_url);
        std::vector<std::string> tried;
        // The second argument is the page's address, and only its origin shows up in the response:
        // the port 8443 is kept and the path /erp is dropped. The lambda copies each path into a
        // string before passing it on, because the view may not outlive the call.
        const auto response = answer_asset_request(get(c.request_url), url("https://app.ambrel.example:8443/erp"),
                                                   [&](std::string_view path) {
                                                       tried.emplace_back(path);
                                                       return no_built_in_assets(path);
                                                   });
        // A miss is answered with status 500 and a plain text body that names the path first asked
        // for, not the last candidate tried.
        EXPECT_EQ(response.status, 500);
        EXPECT_EQ(response.headers.get("Content-Type"), "text/plain");
        EXPECT_EQ(response.headers.get("Access-Control-Allow-Origin"), "https://app.ambrel.example:8443");
        EXPECT_EQ(response.body, "asset not found: " + c.path);
        // Both the candidates and their order are fixed. For "/a" they are "/a", "/a.html",
        // "/a/index.html" and finally "index.html", which alone has no leading slash. The suffixes
        // are appended blindly, so "/" also yields "/.html" and "//index.html".
        EXPECT_EQ(tried, (std::vector<std::string>{c.path, c.path + ".html", c.path + "/index.html", "index.html"}));
    }
}

TEST(AssetScheme, FirstHitIsServedWithItsType) {
    // std::less<> lets find() take a string_view without building a temporary string. The keys
    // must match the candidates exactly, so the fallback is stored as "index.html" with no slash.
    // The PNG body gives its length, 5, because it ends in a NUL byte that a C string would lose.
    const std::map<std::string, std::string, std::less<>> files{
        {"/app.html", "<p>app</p>"}, {"/docs/index.html", "<p>docs</p>"},
        {"/main.js", "run()"},       {"/logo.png", std::string("\x89PNG\0", 5)},
        {"/data.bin", "raw"},        {"index.html", "<p>fallback</p>"},
    };
    auto lookup = [&](std::string_view path) -> std::optional<std::string> {
        if (auto it = files.find(path); it != files.end()) return it->second;
        return std::nullopt;
    };
    // "/app" is found at the second candidate and "/docs" at the third, after "/docs" and
    // "/docs.html" miss. "/missing" falls through to the fallback page and still gets status 200.
    // Both "/app" and "/docs" are served as text/html although the request has no extension.
    const struct {
        std::string_view request_url;
        std::string_view type;
        std::string body;
    } cases[] = {
        {"veyra://localhost/app", "text/html", "<p>app</p>"},
        {"veyra://localhost/app.html?x", "text/html", "<p>app</p>"},
        {"veyra://localhost/docs", "text/html", "<p>docs</p>"},
        {"veyra://localhost/main.js", "text/javascript", "run()"},
        {"veyra://localhost/logo.png", "image/png", std::string("\x89PNG\0", 5)},
        {"veyra://localhost/data.bin", "application/octet-stream", "raw"},
        {"veyra://localhost/missing", "text/html", "<p>fallback</p>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request_url);
        const auto response = answer_asset_request(get(c.request_url), url("veyra://localhost"), lookup);
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.headers.get("Content-Type"), c.type);
        // The page here has a custom scheme, and its origin is still written out as scheme and
        // host.
        EXPECT_EQ(response.headers.get("Access-Control-Allow-Origin"), "veyra://localhost");
        EXPECT_EQ(response.body, c.body);
    }
}

TEST(MouseButton, CoordinatesAreCutToUnsignedIntegers) {
    // Fractions are dropped, not rounded: 4294967294.7 gives 4294967294, where rounding would
    // reach the maximum. Negative values and NaN become 0, and values past the 32-bit range stop
    // at 4294967295. The limits matter because C++ leaves the conversion of an out-of-range double
    // to an integer undefined.
    const struct {
        double value;
        std::uint32_t cut;
    } cases[] = {
        {0, 0},
        {12.9, 12},
        {-0.5, 0},
        {-300, 0},
        {std::nan(""), 0},
        {-std::numeric_limits<double>::infinity(), 0},
        {std::numeric_limits<double>::infinity(), 4294967295u},
        {1e12, 4294967295u},
        {4294967294.7, 4294967294u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(script_coordinate(c.value), c.cut);
    }
}

TEST(MouseButton, ScriptCarriesTheEventValues) {
    // The coordinates pass through the same cut as above, so 40.7 is written as 40 and -3 as 0.
    // The flags alternate between true and false so that two swapped modifiers would show.
    window::ExtraMouseButtonEvent event{.press = false,
                                        .button = 4,
                                        .x = 40.7,
                                        .y = -3,
                                        .buttons = 16,
                                        .click_count = 2,
                                        .ctrl = true,
                                        .meta = false,
                                        .shift = true,
                                        .alt = false};
    const auto script = mouse_button_script(event);
    // No double underscore may appear anywhere in the rendered script, so a marker of that form
    // left unfilled would fail here.
    EXPECT_EQ(script.find("__"), std::string::npos) << script;
    for (std::string_view expected :
         {"var x = 40;", "var y = 0;", "var button = 4;", "var type = \"mouseup\";", "buttons: 16,", "detail: 2,",
          "ctrlKey: true,", "metaKey: false,", "shiftKey: true,", "altKey: false"}) {
        EXPECT_NE(script.find(expected), std::string::npos) << expected << "\n" << script;
    }
    // The same event is rendered again with only the direction flipped, which ties the event type
    // to `press` alone.
    event.press = true;
    EXPECT_NE(mouse_button_script(event).find("var type = \"mousedown\";"), std::string::npos);
}

// The rendered script run against a small fake page in node.
class MouseButtonInPage : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so a machine without node reports
    // this one message instead of confusing JSON errors. It fails rather than skips, so the cases
    // cannot drop out unnoticed.
    void SetUp() override {
        if (std::system("node --version > /dev/null 2>&1") != 0)
            FAIL() << "node is not installed (scripts/setup installs nodejs)";
    }

    // Renders the event, has node run the harness on the script and returns the JSON it printed.
    // `listener` and `has_element` are handed to the harness as words, which set up the page the
    // script meets.
    static nlohmann::json run(const window::ExtraMouseButtonEvent& event, std::string_view listener, bool has_element) {
        // One file per process: ctest runs these cases side by side.
        const auto script_file =
            std::filesystem::path(::testing::TempDir()) / ("ambrel-mouse-button-" + std::to_string(getpid()) + ".js");
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before node opens it. A named stream could leave the text in its buffer.
        // Opening also truncates, so later calls in the same process replace the earlier script.
        std::ofstream(script_file) << mouse_button_script(event);
        // The quotes keep a path with spaces as one argument. `listener` goes in bare, so it must
        // be a single plain word such as "none" or "prevent".
        const std::string command = "node '" AMBREL_SOURCE_DIR "/tests/unit/mouse-button-harness.js' '" +
                                    script_file.string() + "' " + std::string(listener) + " " +
                                    (has_element ? "yes" : "no");
        std::string output;
        // If the pipe cannot be opened, the output stays empty and ends up as a parse failure
        // below, so callers have one kind of error to check.
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char buffer[4096];
            for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
            pclose(pipe);
        }
        // Passing false turns off exceptions: bad or empty output gives a discarded value, which
        // is not an object. Callers must therefore assert is_object() before they index into the
        // result.
        return nlohmann::json::parse(output, nullptr, false);
    }
};

TEST_F(MouseButtonInPage, DispatchesThenMovesThroughHistoryOnAnUncancelledRelease) {
    // Button 3 means back and 4 means forward, but only on release and only if the page's listener
    // did not cancel the event. An empty `history` means that nothing may follow the dispatch.
    const struct {
        const char* name;
        bool press;
        int button;
        const char* listener;
        std::vector<std::string> history;
    } cases[] = {
        {"back press", true, 3, "none", {}},
        {"back release", false, 3, "none", {"back"}},
        {"forward release", false, 4, "none", {"forward"}},
        {"back release cancelled", false, 3, "prevent", {}},
        {"forward release cancelled", false, 4, "prevent", {}},
        {"forward press cancelled", true, 4, "prevent", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const window::ExtraMouseButtonEvent event{.press = c.press,
                                                  .button = c.button,
                                                  .x = 10.6,
                                                  .y = 20.2,
                                                  .buttons = 8,
                                                  .click_count = 1,
                                                  .ctrl = false,
                                                  .meta = true,
                                                  .shift = false,
                                                  .alt = true};
        const auto result = run(event, c.listener, true);
        ASSERT_TRUE(result.is_object()) << result.dump();
        EXPECT_FALSE(result["threw"].get<bool>());
        const auto& log = result["log"];
        // Two entries come first in each row, the element lookup and the dispatched event,
        // followed by the history moves. The assertion is fatal because the lines below index the
        // log by position.
        ASSERT_EQ(log.size(), 2 + c.history.size()) << log.dump();
        EXPECT_EQ(log[0], (nlohmann::json{{"elementFromPoint", {10, 20}}}));
        EXPECT_EQ(log[1]["type"], c.press ? "mousedown" : "mouseup");
        EXPECT_TRUE(log[1]["viewIsWindow"].get<bool>());
        // The whole object is compared, so a missing or extra field fails as well. The point 10.6,
        // 20.2 arrives as 10, 20, and the screen values 110 and 70 lie 100 and 50 further on, so
        // mixing up client and screen coordinates cannot pass.
        EXPECT_EQ(log[1]["init"], (nlohmann::json{{"button", c.button},
                                                  {"buttons", 8},
                                                  {"detail", 1},
                                                  {"bubbles", true},
                                                  {"cancelable", true},
                                                  {"composed", true},
                                                  {"clientX", 10},
                                                  {"clientY", 20},
                                                  {"screenX", 110},
                                                  {"screenY", 70},
                                                  {"ctrlKey", false},
                                                  {"metaKey", true},
                                                  {"shiftKey", false},
                                                  {"altKey", true}}));
        for (std::size_t i = 0; i < c.history.size(); ++i) EXPECT_EQ(log[2 + i], c.history[i]);
    }
}

TEST_F(MouseButtonInPage, NoElementAtThePointStopsBeforeDispatching) {
    // A release of button 3 would normally log a dispatch and a "back", so their absence proves
    // that the script stopped at the lookup. The coordinates are left out of the event, and the
    // expected point is 0, 0.
    const auto result = run(window::ExtraMouseButtonEvent{.press = false, .button = 3}, "none", false);
    ASSERT_TRUE(result.is_object()) << result.dump();
    EXPECT_TRUE(result["threw"].get<bool>());
    // json::array makes the outer list an array holding one object, rather than leaving nlohmann
    // to infer the type from the braces.
    EXPECT_EQ(result["log"], (nlohmann::json::array({{{"elementFromPoint", {0, 0}}}})));
}

// Everything beside the entry is constant here, so two results can differ only through the entry.
// The web-view test repeats these literals in its expected value, so change both together.
EntryOptions options_of(const config::WindowEntry& entry) {
    return entry_options(entry, EntrySurroundings{.icon = config::default_window_icon(),
                                                  .first_page = "https://app.ambrel.example/",
                                                  .user_scripts = {"script"},
                                                  .schemes = {"veyra", "ipc"},
                                                  .render_path = RenderPath::without_compositing});
}

// Every window option comes from its entry key through the core, one changed key at a time.
TEST(WindowOptions, EachEntryKeyReachesItsOption) {
    const config::WindowEntry defaults;
    const WindowOptions base = options_of(defaults).window;
    // The defaults are pinned before the table runs, because each row is judged against `base` and
    // a wrong default would otherwise sit on both sides of the comparison.
    EXPECT_EQ(base.label, "main");
    EXPECT_EQ(base.title, "Veyra App");
    EXPECT_EQ(base.width, 800);
    EXPECT_EQ(base.height, 600);
    EXPECT_FALSE(base.min_width || base.min_height || base.max_width || base.max_height || base.button_position);
    EXPECT_TRUE(base.resizable && base.minimizable && base.closable && base.decorations && base.visible && base.focus);
    EXPECT_FALSE(base.maximized || base.fullscreen);
    EXPECT_TRUE(std::ranges::equal(base.icon, config::default_window_icon()));

    // `change` edits a fresh entry, and `expect` makes the matching edit on a copy of `base`;
    // despite its name it asserts nothing itself. `key` serves only as the trace label. A new
    // entry key needs a row here, with an empty `expect` if it should have no effect.
    const struct {
        const char* key;
        std::function<void(config::WindowEntry&)> change;
        std::function<void(WindowOptions&)> expect;
    } cases[] = {
        {"label", [](auto& e) { e.label = "second"; }, [](auto& o) { o.label = "second"; }},
        {"title", [](auto& e) { e.title = "Ambrel"; }, [](auto& o) { o.title = "Ambrel"; }},
        {"width", [](auto& e) { e.width = 1100; }, [](auto& o) { o.width = 1100; }},
        {"height", [](auto& e) { e.height = 720; }, [](auto& o) { o.height = 720; }},
        {"minWidth", [](auto& e) { e.min_width = 900; }, [](auto& o) { o.min_width = 900; }},
        {"minHeight", [](auto& e) { e.min_height = 600; }, [](auto& o) { o.min_height = 600; }},
        {"maxWidth", [](auto& e) { e.max_width = 1920; }, [](auto& o) { o.max_width = 1920; }},
        {"maxHeight", [](auto& e) { e.max_height = 1080; }, [](auto& o) { o.max_height = 1080; }},
        {"resizable", [](auto& e) { e.resizable = false; }, [](auto& o) { o.resizable = false; }},
        {"minimizable", [](auto& e) { e.minimizable = false; }, [](auto& o) { o.minimizable = false; }},
        {"closable", [](auto& e) { e.closable = false; }, [](auto& o) { o.closable = false; }},
        {"decorations", [](auto& e) { e.decorations = false; }, [](auto& o) { o.decorations = false; }},
        {"maximized", [](auto& e) { e.maximized = true; }, [](auto& o) { o.maximized = true; }},
        {"fullscreen", [](auto& e) { e.fullscreen = true; }, [](auto& o) { o.fullscreen = true; }},
        {"visible", [](auto& e) { e.visible = false; }, [](auto& o) { o.visible = false; }},
        {"focus", [](auto& e) { e.focus = false; }, [](auto& o) { o.focus = false; }},
        {"trafficLightPosition", [](auto& e) { e.traffic_light_position = config::LogicalPosition{12, 20}; },
         [](auto& o) { o.button_position = ButtonPosition{.x = 12, .y = 20, .physical = false}; }},
        // Keys this shell carries out nowhere leave the options as they are.
        {"center", [](auto& e) { e.center = true; }, [](auto&) {}},
        {"alwaysOnTop", [](auto& e) { e.always_on_top = true; }, [](auto&) {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        config::WindowEntry entry;
        c.change(entry);
        WindowOptions expected = base;
        c.expect(expected);
        // Comparing whole structs also catches a key that reaches a second option: with width
        // 1100, the height must still be 600 and all else as in `base`.
        EXPECT_EQ(options_of(entry).window, expected);
    }
}

// Every web-view option comes from its entry key, or from what the core hands the builder beside
// the entry, one changed key at a time.
TEST(WebViewOptions, EachEntryKeyReachesItsOption) {
    const WebViewOptions base = options_of(config::WindowEntry{}).webview;
    EXPECT_EQ(base, (WebViewOptions{.label = "main",
                                    .url = "https://app.ambrel.example/",
                                    .user_scripts = {"script"},
                                    .schemes = {"veyra", "ipc"},
                                    .settings = {},
                                    .render_path = RenderPath::without_compositing}));
    // The comparison above uses default-built settings on its expected side, so it would pass
    // whatever those defaults were. These lines state the actual values.
    EXPECT_TRUE(base.settings.javascript_enabled && base.settings.tab_focuses_links &&
                base.settings.fullscreen_enabled);
    EXPECT_FALSE(base.settings.developer_extras || base.settings.scripts_open_windows ||
                 base.settings.back_forward_gestures || base.settings.media_needs_user_gesture ||
                 base.settings.user_agent);
    EXPECT_TRUE(base.drag_drop_enabled);
    EXPECT_FALSE(base.incognito || base.accept_first_mouse || base.zoom_hotkeys_enabled || base.data_store_identifier);

    // Sixteen different bytes, so that a shortened or reordered copy of the identifier cannot
    // compare equal.
    const std::array<std::uint8_t, 16> store{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // Some keys do not map one to one: javascriptDisabled is inverted into `javascript_enabled`,
    // and devtools set to false gives the same options as leaving it unset.
    const struct {
        const char* key;
        std::function<void(config::WindowEntry&)> change;
        std::function<void(WebViewOptions&)> expect;
    } cases[] = {
        {"label", [](auto& e) { e.label = "second"; }, [](auto& o) { o.label = "second"; }},
        {"javascriptDisabled", [](auto& e) { e.javascript_disabled = true; },
         [](auto& o) { o.settings.javascript_enabled = false; }},
        {"devtools", [](auto& e) { e.devtools = true; }, [](auto& o) { o.settings.developer_extras = true; }},
        {"devtools false", [](auto& e) { e.devtools = false; }, [](auto&) {}},
        {"userAgent", [](auto& e) { e.user_agent = "Agent/1"; }, [](auto& o) { o.settings.user_agent = "Agent/1"; }},
        {"incognito", [](auto& e) { e.incognito = true; }, [](auto& o) { o.incognito = true; }},
        {"dataStoreIdentifier", [&](auto& e) { e.data_store_identifier = store; },
         [&](auto& o) { o.data_store_identifier = store; }},
        {"dragDropEnabled", [](auto& e) { e.drag_drop_enabled = false; }, [](auto& o) { o.drag_drop_enabled = false; }},
        {"acceptFirstMouse", [](auto& e) { e.accept_first_mouse = true; },
         [](auto& o) { o.accept_first_mouse = true; }},
        {"zoomHotkeysEnabled", [](auto& e) { e.zoom_hotkeys_enabled = true; },
         [](auto& o) { o.zoom_hotkeys_enabled = true; }},
        // The address and the scripts come resolved and rendered beside the entry.
        {"url", [](auto& e) { e.url = "otra.html"; }, [](auto&) {}},
        {"useHttpsScheme", [](auto& e) { e.use_https_scheme = true; }, [](auto&) {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        config::WindowEntry entry;
        c.change(entry);
        WebViewOptions expected = base;
        c.expect(expected);
        EXPECT_EQ(options_of(entry).webview, expected);
    }
}

TEST(ButtonGeometry, ContainerAndButtonPositions) {
    // The container is the close button's height plus y, measured down from the window's top: 14 +
    // 16 = 30, and 800 - 30 = 770 as its origin. The first button moves to x and the others keep
    // their distance of 20, giving 20, 40, 60. A physical position is divided by the scale first,
    // so 40, 32 at 2x matches the logical row. A scale of 0 leaves it undivided: 14 + 32 = 46 and
    // 800 - 46 = 754.
    const WindowButtons buttons{.window_height = 800, .close_height = 14, .x = {7, 27, 47}};
    const struct {
        const char* name;
        ButtonPosition position;
        double scale;
        WindowButtonLayout layout;
    } cases[] = {
        {"logical", {.x = 20, .y = 16}, 2, {.container_height = 30, .container_y = 770, .x = {20, 40, 60}}},
        {"physical on a 2x screen",
         {.x = 40, .y = 32, .physical = true},
         2,
         {.container_height = 30, .container_y = 770, .x = {20, 40, 60}}},
        {"physical without a scale",
         {.x = 40, .y = 32, .physical = true},
         0,
         {.container_height = 46, .container_y = 754, .x = {40, 60, 80}}},
        {"at the corner", {.x = 0, .y = 0}, 1, {.container_height = 14, .container_y = 786, .x = {0, 20, 40}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto layout = layout_window_buttons(c.position, c.scale, buttons);
        EXPECT_DOUBLE_EQ(layout.container_height, c.layout.container_height);
        EXPECT_DOUBLE_EQ(layout.container_y, c.layout.container_y);
        for (std::size_t i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(layout.x[i], c.layout.x[i]) << "button " << i;
    }
}

TEST(ButtonGeometry, UnevenGapsAreKept) {
    // The gaps are 22 and 19, so moving the first button from 8 to 10 moves each one by 2, to 32
    // and 51. Reusing the first gap for both would put the last button at 54.
    const auto layout =
        layout_window_buttons({.x = 10, .y = 5}, 1, {.window_height = 500, .close_height = 16, .x = {8, 30, 49}});
    EXPECT_DOUBLE_EQ(layout.x[0], 10);
    EXPECT_DOUBLE_EQ(layout.x[1], 32);
    EXPECT_DOUBLE_EQ(layout.x[2], 51);
}

}  // namespace
}  // namespace ambrel::window
