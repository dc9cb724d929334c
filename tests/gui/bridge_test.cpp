// The page bridge in a real engine: the globals, both channels, refusals and hostile input.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "tests/gui/harness.hpp"

namespace ambrel::testing {
namespace {

// Loads the bridge's test page in a running shell, sends calls from its script and compares the
// replies as JSON. Calls go over the ipc scheme or, where that is blocked or the test chooses so,
// through the script message handler. No call here is expected to succeed: the text of the refusal
// tells how far it got, and a familiar refusal at the end of a test shows that the shell still
// answers. The page records console lines and posted messages in its window, so those records
// start anew with each document and the expected counts depend on the calls made before.
constexpr const char* page = "bridge/page.html";
// The same page with a policy that keeps fetch on its own origin, so the ipc scheme is blocked.
constexpr const char* blocked_page = "bridge/blocked.html";

// Several tests use this refusal as a sign of life, since getting exactly this text means that a
// call went through the bridge and its answer came back.
const std::string refused_title = "Command plugin:window|title not allowed by ACL";

// Reads in binary mode so that the bytes stay as they are. A file that cannot be opened gives an
// empty string, not an error.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Counts lines, not occurrences: a line that holds the needle twice counts once, and a last line
// without a line feed counts too.
std::size_t count_lines_with(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(needle) != std::string::npos) ++count;
    }
    return count;
}

// Adds helpers that lean on script of the test page (settle, captureKey, consoleLines), so they
// work only once that page or its blocked copy has loaded.
class Bridge : public ShellTest {
protected:
    // Serves the text of the ordinary page at the blocked address, with a header that limits
    // connections to the page's own origin. That stops a fetch of the ipc scheme while the page's
    // script stays the same. It has to be called before the blocked page is requested, and the
    // handler keeps its own copy of the text because it outlives this function.
    void serve_blocked_page() {
        std::string body = read_file(site_root() + "/bridge/page.html");
        server().set_handler([body](const ServedRequest& request) -> std::optional<ServedResponse> {
            // An empty result passes the request on, so the server still delivers its other files;
            // the round trip test needs the ordinary page from the same server.
            if (request.target != "/bridge/blocked.html") return std::nullopt;
            return ServedResponse{.status = 200,
                                  .headers = {{"Content-Type", "text/html; charset=utf-8"},
                                              {"Content-Security-Policy", "connect-src 'self'"}},
                                  .body = body};
        });
    }

    // Awaits `expression` (a promise) in the page and returns {ok: value} or {error: reason}.
    nlohmann::json settle(const std::string& expression, std::chrono::milliseconds timeout = 10s) {
        auto outcome = eval_async("return await window.settle(" + expression + ");", timeout);
        // The ASSERT macros return without a value and cannot stand in a function that returns
        // JSON. A failed evaluation is recorded here and gives null, which then also differs from
        // the reply the caller expects. The error is read only when the check fails.
        EXPECT_TRUE(outcome) << expression << ": " << outcome.error();
        return outcome ? *outcome : nlohmann::json();
    }

    // Asks the page for the key that its requests carry. A failure gives an empty string, which
    // the tests that go on to check for 20 characters stop at.
    std::string process_key() {
        auto key = eval_async("return await window.captureKey();");
        EXPECT_TRUE(key && key->is_string()) << (key ? key->dump() : key.error());
        return key && key->is_string() ? key->get<std::string>() : std::string();
    }

    // Gives null when the evaluation fails. Null has size 0, so a wait for one or two lines simply
    // goes on.
    nlohmann::json console_lines() {
        auto lines = eval("window.consoleLines");
        return lines ? *lines : nlohmann::json();
    }
};

// The form in which settle reports a rejected promise. The inner pair starts with a string, so the
// JSON library builds an object from it, not an array. The message is compared whole.
nlohmann::json rejected(const std::string& message) { return {{"error", message}}; }

// Goes from the outside in: the names present before the page's first script, how each property is
// protected, what tampering achieves, and lastly whether the key shows in a function's source or
// the globals show in a frame.
TEST_F(Bridge, GlobalsAreTheShellsOwnAndStayOutOfFrames) {
    run_shell(page, [&](Application&) {
        // An ASSERT in here returns from the lambda only, so the rest of the steps is skipped and
        // run_shell gets control back as usual.
        ASSERT_TRUE(wait_for_load("/bridge/page.html"));
        // Defined before the page's first script ran.
        auto seen = eval("window.seenAtStart");
        ASSERT_TRUE(seen);
        EXPECT_EQ((*seen)["isVeyra"], true);
        // Arrays are compared in order, so the names are expected sorted, with '_' ahead of the
        // lower-case letters. A new member of the internals has to be entered at its sorted place.
        EXPECT_EQ((*seen)["internals"],
                  nlohmann::json({"__VEYRA_PATTERN__", "callbacks", "convertFileSrc", "invoke", "ipc", "metadata",
                                  "plugins", "postMessage", "runCallback", "transformCallback", "unregisterCallback"}));

        // Each entry is [writable, enumerable, configurable], or 'missing' when there is no such
        // property. An accessor has no writable attribute, and the comparison with true turns that
        // into false instead of dropping it from the JSON.
        auto attributes = eval(R"((() => {
            const i = window.__VEYRA_INTERNALS__;
            const of = (object, name) => {
                const d = Object.getOwnPropertyDescriptor(object, name);
                return d ? [d.writable === true, d.enumerable, d.configurable] : 'missing';
            };
            const out = {};
            for (const name of ['ipc', 'isVeyra', '__VEYRA_INTERNALS__', '__internal_unstable_listeners_function_id__',
                                '__VEYRA_EVENT_PLUGIN_INTERNALS__', 'print']) out['window.' + name] = of(window, name);
            for (const name of Object.getOwnPropertyNames(i)) out['internals.' + name] = of(i, name);
            out['plugins.path'] = of(i.plugins, 'path');
            out['unregisterListener'] = of(window.__VEYRA_EVENT_PLUGIN_INTERNALS__, 'unregisterListener');
            return out;
        })())");
        ASSERT_TRUE(attributes) << attributes.error();
        // A fixed property can be neither assigned, redefined nor deleted by the page. An ordinary
        // one has the attributes that plain assignment gives.
        const nlohmann::json fixed = {false, false, false};
        const nlohmann::json ordinary = {true, true, true};
        const std::vector<std::pair<std::string, nlohmann::json>> expected = {
            {"window.ipc", fixed},
            {"window.isVeyra", fixed},
            {"window.__VEYRA_INTERNALS__", fixed},
            {"window.__internal_unstable_listeners_function_id__", fixed},
            {"window.__VEYRA_EVENT_PLUGIN_INTERNALS__", fixed},
            {"window.print", ordinary},
            {"internals.plugins", ordinary},
            {"internals.postMessage", fixed},
            {"internals.metadata", fixed},
            {"internals.__VEYRA_PATTERN__", fixed},
            {"internals.ipc", fixed},
            {"internals.convertFileSrc", fixed},
            {"internals.transformCallback", fixed},
            {"internals.unregisterCallback", fixed},
            {"internals.runCallback", fixed},
            {"internals.callbacks", fixed},
            {"internals.invoke", fixed},
            {"plugins.path", fixed},
            {"unregisterListener", ordinary},
        };
        // The loop looks only at names it knows, so the size is what catches a new property. It
        // comes to 6 on window, 11 on the internals and 2 nested ones, 19 in all.
        EXPECT_EQ(attributes->size(), expected.size()) << attributes->dump();
        for (const auto& [name, attrs] : expected) {
            EXPECT_EQ((*attributes)[name], attrs) << name;
        }

        // Strict mode is needed for the assignment to throw; otherwise it would be ignored in
        // silence. The Reflect calls report false instead of throwing, so every attempt can be
        // recorded in one object.
        auto values = eval(R"((() => {
            'use strict';
            const i = window.__VEYRA_INTERNALS__;
            const pattern = i.__VEYRA_PATTERN__;
            let strictAssignment = 'no throw';
            try { window.isVeyra = false; } catch (e) { strictAssignment = e.constructor.name; }
            return {
                isVeyra: window.isVeyra,
                deleted: Reflect.deleteProperty(window, '__VEYRA_INTERNALS__'),
                replaced: Reflect.set(i, 'invoke', () => 0),
                strictAssignment,
                pattern: pattern.pattern,
                patternFrozen: Object.isFrozen(pattern),
                patternValuesFrozen: Object.values(pattern).every((v) => typeof v !== 'object' || Object.isFrozen(v)),
                windowIpcFrozen: Object.isFrozen(window.ipc),
                internalsIpcFrozen: Object.isFrozen(i.ipc),
                metadata: i.metadata,
                path: [i.plugins.path.sep, i.plugins.path.delimiter],
                callbacksIsMap: i.callbacks instanceof Map,
            };
        })())");
        ASSERT_TRUE(values) << values.error();
        EXPECT_EQ(*values, nlohmann::json::parse(R"({
            "isVeyra": true, "deleted": false, "replaced": false, "strictAssignment": "TypeError",
            "pattern": "brownfield", "patternFrozen": true, "patternValuesFrozen": true,
            "windowIpcFrozen": true, "internalsIpcFrozen": true,
            "metadata": {"currentWindow": {"label": "main"}, "currentWebview": {"label": "main"}},
            "path": ["/", ":"], "callbacksIsMap": true})"));

        // The key reaches the page's requests but no function's source text.
        const std::string key = process_key();
        // An empty key would be found at position 0 of any text and fail the search below for the
        // wrong reason.
        ASSERT_EQ(key.size(), 20u);
        // Function.prototype.toString is called directly, so a function with a toString of its own
        // cannot answer for itself.
        auto sources = eval(R"((() => {
            const i = window.__VEYRA_INTERNALS__;
            const functions = [window.ipc.postMessage, window.print, window.__internal_unstable_listeners_function_id__,
                               window.__VEYRA_EVENT_PLUGIN_INTERNALS__.unregisterListener];
            for (const name of Object.getOwnPropertyNames(i)) {
                if (typeof i[name] === 'function') functions.push(i[name]);
            }
            return functions.map((f) => Function.prototype.toString.call(f));
        })())");
        ASSERT_TRUE(sources) << sources.error();
        // Four functions are named in the script and seven are found among the internals. Another
        // count means that one was added or removed and that the list should be looked at again.
        EXPECT_EQ(sources->size(), 11u);
        for (const auto& source : *sources) {
            EXPECT_EQ(source.get<std::string>().find(key), std::string::npos) << source;
        }

        // The ready state is read along with the names, so that their absence cannot be put down
        // to a frame that has not loaded yet.
        auto frame = eval(R"((() => {
            const w = document.getElementById('frame').contentWindow;
            return [w.document.readyState, 'isVeyra' in w, '__VEYRA_INTERNALS__' in w, 'ipc' in w,
                    '__VEYRA_EVENT_PLUGIN_INTERNALS__' in w];
        })())");
        ASSERT_TRUE(frame) << frame.error();
        EXPECT_EQ(*frame, nlohmann::json({"complete", false, false, false, false}));
    });
}

TEST_F(Bridge, PageHelpersBehaveAsDocumented) {
    run_shell(page, [&](Application&) {
        ASSERT_TRUE(wait_for_load("/bridge/page.html"));
        // The path is encoded as a single component: '/' becomes %2F, a blank %20, ':' %3A and '|'
        // %7C. Without a second argument the scheme is asset.
        auto converted = eval(R"([
            window.__VEYRA_INTERNALS__.convertFileSrc('/a b/c.png'),
            window.__VEYRA_INTERNALS__.convertFileSrc('plugin:window|title', 'ipc'),
            window.__VEYRA_EVENT_PLUGIN_INTERNALS__.unregisterListener('any', 7) === undefined,
        ])");
        ASSERT_TRUE(converted) << converted.error();
        EXPECT_EQ(*converted, nlohmann::json({"asset://localhost/%2Fa%20b%2Fc.png",
                                              "ipc://localhost/plugin%3Awindow%7Ctitle", true}));

        // print is the shell's call, refused like any other; no dialog opens.
        EXPECT_EQ(settle("window.print()"), rejected("Command plugin:webview|print not allowed by ACL"));

        // The comma expression runs the callback and reads the console in one evaluation. Finding
        // a single line also shows that the refused print call above wrote nothing there.
        auto unknown = eval("window.__VEYRA_INTERNALS__.runCallback(4242, 'late'), window.consoleLines");
        ASSERT_TRUE(unknown) << unknown.error();
        ASSERT_EQ(unknown->size(), 1u) << unknown->dump();
        EXPECT_EQ((*unknown)[0]["level"], "warn");
        EXPECT_TRUE((*unknown)[0]["text"].get<std::string>().starts_with(
            "[VEYRA] Couldn't find callback id 4242. This can happen when the app is reloaded"))
            << (*unknown)[0]["text"];

        // A callback of the previous document, answered after a reload, only warns.
        auto id = eval("window.__VEYRA_INTERNALS__.transformCallback(() => { window.ran = true; }, true)");
        // The id must be a plain number, because its text is pasted into script and into the
        // expected warning below.
        ASSERT_TRUE(id && id->is_number_unsigned());
        // Marks the present document. The mark goes with the document, so its absence later shows
        // that the new one is in place.
        ASSERT_TRUE(eval("window.oldDocument = true"));
        // The timer puts the reload off until this evaluation has returned its value; the document
        // it runs in is about to go away.
        ASSERT_TRUE(eval("setTimeout(() => location.reload(), 0), true"));
        ASSERT_TRUE(pump_until([&] {
            // An evaluation may fail while the documents change over. The result is then empty and
            // the wait goes on.
            auto fresh = eval("window.oldDocument === undefined && document.readyState === 'complete'");
            return fresh && *fresh == true;
        }));
        // The id was given out by the old document, so the new one does not know it. An unset
        // window.ran shows that nothing ran under that number, and the single console line is the
        // warning, as the record began anew with the reload.
        auto late = eval("window.__VEYRA_INTERNALS__.runCallback(" + id->dump() +
                         ", 1), [window.ran === undefined, window.consoleLines]");
        ASSERT_TRUE(late) << late.error();
        EXPECT_EQ((*late)[0], true);
        ASSERT_EQ((*late)[1].size(), 1u);
        EXPECT_TRUE(
            (*late)[1][0]["text"].get<std::string>().starts_with("[VEYRA] Couldn't find callback id " + id->dump()));
    });
}

TEST_F(Bridge, PrimaryChannelCarriesRefusalsAndChannelFetchErrors) {
    run_shell(page, [&](Application&) {
        ASSERT_TRUE(wait_for_load("/bridge/page.html"));
        const std::string invoke = "window.__VEYRA_INTERNALS__.invoke";
        // The replies tell the stages apart. A family command is refused by permission, a plain
        // name from the page's own origin gets as far as the lookup and is not found, and the
        // channel fetch runs and fails on its own header. With "|x" added, the name no longer
        // means that fetch and is refused like the others.
        const std::vector<std::pair<std::string, std::string>> cases = {
            {invoke + "('plugin:window|title')", refused_title},
            {invoke + "('plugin:tray|set_icon', {icon: [1, 2]})", "Command plugin:tray|set_icon not allowed by ACL"},
            {invoke + "('do_it')", "Command do_it not found"},
            {invoke + "('plugin:__VEYRA_CHANNEL__|fetch')", "missing channel id header"},
            {invoke + "('plugin:__VEYRA_CHANNEL__|fetch', {}, {headers: {'Veyra-Channel-Id': '5'}})", "data not found"},
            {invoke + "('plugin:__VEYRA_CHANNEL__|fetch|x')",
             "Command plugin:__VEYRA_CHANNEL__|fetch|x not allowed by ACL"},
        };
        for (const auto& [call, message] : cases) {
            EXPECT_EQ(settle(call), rejected(message)) << call;
        }
        // All of it went over the scheme: no fallback, nothing posted, nothing on the console.
        auto quiet = eval("[window.postedMessages.length, window.consoleLines.length]");
        ASSERT_TRUE(quiet);
        EXPECT_EQ(*quiet, nlohmann::json({0, 0}));

        // The responses themselves, as the page's script reads them across origins.
        const std::string key = process_key();
        // These requests go around invoke, so one header at a time can be wrong: Object.assign
        // copies the good set and replaces a single entry. The callback id '+7' belongs to the
        // good set, since a leading plus sign is accepted.
        auto raw = eval_async(R"(
            const read = async (method, headers) => {
                const r = await fetch('ipc://localhost/plugin%3Awindow%7Ctitle', {method, headers});
                return [r.status, r.headers.get('Content-Type'), r.headers.get('Veyra-Response'), await r.text()];
            };
            const call = {'Content-Type': 'application/json', 'Veyra-Callback': '+7', 'Veyra-Error': '8',
                          'Veyra-Invoke-Key': )" +
                              nlohmann::json(key).dump() + R"(};
            return {
                refused: await read('POST', call),
                noCallback: await read('POST', {'Veyra-Invoke-Key': 'k', 'Veyra-Error': '8'}),
                badCallback: await read('POST', Object.assign({}, call, {'Veyra-Callback': '4294967296'})),
                textPlain: await read('POST', Object.assign({}, call, {'Content-Type': 'text/plain'})),
                get: await read('GET', {}),
                options: await read('OPTIONS', {}),
            };)");
        ASSERT_TRUE(raw) << raw.error();
        // A refused command is still a complete exchange: status 200, with Veyra-Response saying
        // error and the message as a JSON string, hence the quotes around it.
        EXPECT_EQ((*raw)["refused"], nlohmann::json({200, "application/json", "error", "\"" + refused_title + "\""}));
        // The key sent here is just 'k', yet an answer comes. The missing header ends the request
        // before the key is compared; only a complete call with a wrong key goes unanswered. The
        // null is how the page sees a header that is not there.
        EXPECT_EQ((*raw)["noCallback"], nlohmann::json({500, "text/plain", nullptr, "missing Veyra-Callback header"}));
        // 4294967296 is one more than the largest 32-bit number, so it is refused with the same
        // text as something that is not a number.
        EXPECT_EQ((*raw)["badCallback"],
                  nlohmann::json({500, "text/plain", nullptr, "Veyra callback header value must be a numeric string"}));
        EXPECT_EQ((*raw)["textPlain"],
                  nlohmann::json({500, "text/plain", nullptr, "content type text/plain is not implemented"}));
        EXPECT_EQ((*raw)["get"], nlohmann::json({405, "text/plain", nullptr, "only POST and OPTIONS are allowed"}));
        // Only the status and the empty body are held to for OPTIONS; its other headers are left
        // open.
        EXPECT_EQ((*raw)["options"][0], 200);
        EXPECT_EQ((*raw)["options"][3], "");
    });
}

TEST_F(Bridge, ApplicationCommandsFromAnotherOriginAreRefused) {
    // Serves the same files from a second origin, so the foreign page has the same script helpers.
    // It is declared outside the lambda because it has to live for the whole run of the shell.
    HttpServer other(site_root());
    ASSERT_TRUE(other.start());
    run_shell(page, [&](Application&) {
        ASSERT_TRUE(wait_for_load("/bridge/page.html"));
        // The server's address ends in a slash and the page path starts without one, so the two
        // can be joined as they are.
        ASSERT_TRUE(eval("location.href = '" + other.url() + page + "', true"));
        ASSERT_TRUE(pump_until(
            [&] {
                // location.origin has no slash at its end, so the last character of the server's
                // address is cut off before the comparison. The ready state is needed too, because
                // the helpers exist only after the page's script has run.
                auto here = eval("location.origin === '" + other.url().substr(0, other.url().size() - 1) +
                                 "' && document.readyState === 'complete'");
                return here && *here == true;
            },
            15s));
        const std::string invoke = "window.__VEYRA_INTERNALS__.invoke";
        // For a page of the shell's own origin the answer to do_it is "not found". The permission
        // refusal here shows that the page was judged remote before any lookup.
        EXPECT_EQ(settle(invoke + "('do_it')"), rejected("Command do_it not allowed by ACL"));
        EXPECT_EQ(settle(invoke + "('plugin:window|title')"), rejected(refused_title));
        // The channel-data fetch runs for every page.
        EXPECT_EQ(settle(invoke + "('plugin:__VEYRA_CHANNEL__|fetch', {}, {headers: {'Veyra-Channel-Id': '5'}})"),
                  rejected("data not found"));
    });
}

// A frame inside the page can post to the "ipc" handler too, with the key when it once had it. Its
// calls are never taken for the main frame's: a cross-origin frame is remote, and so is any frame
// the engine cannot tell apart from it. Calls of the main frame's document, through the bridge or
// straight to the handler, stay local.
TEST_F(Bridge, ScriptMessagesOfSubFramesAreNotTakenForThePage) {
    HttpServer other(site_root());
    // The poster passes on whatever text it is sent. The page writes the call and the frame only
    // delivers it, so the sender is the one thing that differs between the cases.
    const std::string poster = R"(<!doctype html><meta charset="utf-8"><title>poster</title><script>
        window.addEventListener('message', (event) => window.webkit.messageHandlers.ipc.postMessage(event.data));
        </script><p>poster</p>)";
    // Captures the text by value, since the same handler is given to both servers: one supplies
    // the cross-origin frame, the other the same-origin one.
    const auto serve_poster = [poster](const ServedRequest& request) -> std::optional<ServedResponse> {
        if (request.target != "/bridge/poster.html") return std::nullopt;
        return ServedResponse{.status = 200, .headers = {{"Content-Type", "text/html; charset=utf-8"}}, .body = poster};
    };
    other.set_handler(serve_poster);
    server().set_handler(serve_poster);
    ASSERT_TRUE(other.start());
    run_shell(page, [&](Application&) {
        ASSERT_TRUE(wait_for_load("/bridge/page.html"));
        const std::string key = process_key();
        ASSERT_EQ(key.size(), 20u);
        // The load event is awaited, so the poster is listening before any text is sent to it.
        // Both callbacks are registered in the main frame, which is where the reply arrives even
        // when a frame made the call.
        auto framed = eval_async(R"(
            const load = (src) => new Promise((resolve) => {
              const frame = document.createElement('iframe');
              frame.onload = () => resolve(frame);
              frame.src = src;
              document.body.appendChild(frame);
            });
            window.crossOrigin = await load()" +
                                 nlohmann::json(other.url() + "bridge/poster.html").dump() + R"();
            window.sameOrigin = await load('/bridge/poster.html');
            // Sends do_it from `send` (given the message text) and settles with the reply the page receives.
            window.callFrom = (send) => new Promise((resolve) => {
              const i = window.__VEYRA_INTERNALS__;
              const ok = i.transformCallback((value) => resolve({ok: value}), true);
              const error = i.transformCallback((value) => resolve({error: value}), true);
              send(JSON.stringify({cmd: 'do_it', callback: ok, error, payload: {}, options: {},
                                   __VEYRA_INVOKE_KEY__: )" +
                                 nlohmann::json(key).dump() + R"(}));
            });
            return true;)");
        ASSERT_TRUE(framed) << framed.error();
        // Key and command are the same in each case. "Not found" means the call was taken as the
        // page's own and reached the lookup, while "not allowed by ACL" means it was taken as
        // remote.
        const std::vector<std::pair<std::string, nlohmann::json>> senders = {
            {"(text) => window.ipc.postMessage(text)", rejected("Command do_it not found")},
            {"(text) => window.webkit.messageHandlers.ipc.postMessage(text)", rejected("Command do_it not found")},
            {"(text) => window.crossOrigin.contentWindow.postMessage(text, '*')",
             rejected("Command do_it not allowed by ACL")},
            {"(text) => window.sameOrigin.contentWindow.postMessage(text, '*')",
             rejected("Command do_it not allowed by ACL")},
            // The main frame again, after the frames' calls.
            {"(text) => window.ipc.postMessage(text)", rejected("Command do_it not found")},
        };
        for (const auto& [sender, reply] : senders) {
            SCOPED_TRACE(sender);
            auto answer = eval_async("return await window.callFrom(" + sender + ");");
            ASSERT_TRUE(answer) << answer.error();
            EXPECT_EQ(*answer, reply);
        }
    });
}

TEST_F(Bridge, BlockedSchemeFallsBackToTheScriptMessage) {
    serve_blocked_page();
    run_shell(blocked_page, [&](Application&) {
        ASSERT_TRUE(wait_for_load("/bridge/blocked.html"));
        const std::string invoke = "window.__VEYRA_INTERNALS__.invoke";
        // The first call is the one that meets the blocked scheme. It must still settle with the
        // usual refusal, so the page notices nothing of the change but the warning.
        EXPECT_EQ(settle(invoke + "('plugin:window|title')"), rejected(refused_title));
        auto lines = console_lines();
        // At least one line, not exactly one: other lines are allowed for, and only the warning
        // with the known opening is counted.
        ASSERT_GE(lines.size(), 1u) << lines.dump();
        std::size_t warnings = 0;
        for (const auto& line : lines) {
            if (line["level"] == "warn" &&
                line["text"].get<std::string>().starts_with(
                    "IPC custom protocol failed, Veyra will now use the postMessage interface instead"))
                ++warnings;
        }
        EXPECT_EQ(warnings, 1u) << lines.dump();

        // The same answers come back as evaluated callbacks; the frame's address is the origin.
        const std::vector<std::pair<std::string, std::string>> cases = {
            {invoke + "('do_it')", "Command do_it not found"},
            {invoke + "('plugin:__VEYRA_CHANNEL__|fetch')", "missing channel id header"},
            {invoke + "('plugin:__VEYRA_CHANNEL__|fetch', {}, {headers: {'Veyra-Channel-Id': '5'}})", "data not found"},
            {"window.print()", "Command plugin:webview|print not allowed by ACL"},
        };
        for (const auto& [call, message] : cases) {
            EXPECT_EQ(settle(call), rejected(message)) << call;
        }

        // Every call after the first failure went straight to the message handler, marked.
        auto posted = eval("window.postedMessages.map((m) => JSON.parse(m))");
        ASSERT_TRUE(posted) << posted.error();
        // One message from the first call and one for each of the four cases, 5 in all, in the
        // order of sending. Index 2 is therefore the channel fetch without headers, 3 the one with
        // them and 4 the print call.
        ASSERT_EQ(posted->size(), 1 + cases.size()) << posted->dump();
        for (const auto& message : *posted) {
            EXPECT_EQ(message["options"]["customProtocolIpcBlocked"], true) << message.dump();
            EXPECT_TRUE(message["__VEYRA_INVOKE_KEY__"].is_string());
        }
        // A member that is absent and one that is null read the same here, so either form of "no
        // headers" passes.
        EXPECT_EQ((*posted)[2]["options"]["headers"], nullptr);
        EXPECT_EQ((*posted)[3]["options"]["headers"], nlohmann::json({{"Veyra-Channel-Id", "5"}}));
        EXPECT_EQ((*posted)[4]["cmd"], "plugin:webview|print");
        // The earlier count was taken after the first failure. Another attempt at the scheme would
        // be blocked again and leave further lines.
        EXPECT_EQ(console_lines().size(), lines.size()) << "the scheme was tried again";
    });
}

TEST_F(Bridge, WrongInvokeKeyGetsNoReplyAndOneLine) {
    run_shell(page, [&](Application&) {
        ASSERT_TRUE(wait_for_load("/bridge/page.html"));
        const std::string key = process_key();
        ASSERT_EQ(key.size(), 20u);
        std::string wrong = key;
        // Changes one character and keeps the length, which gives the nearest possible wrong key.
        // A key that starts with 'a' gets a 'b', as writing 'a' again would leave it right.
        wrong[0] = wrong[0] == 'a' ? 'b' : 'a';

        // One call on each channel, the scheme's with `scheme_key` and the message's with
        // `message_key`; each outcome stays "pending" until the call is answered.
        auto call_with = [&](const std::string& scheme_key, const std::string& message_key) {
            return eval(R"((() => {
            window.rawOutcome = 'pending';
            fetch('ipc://localhost/plugin%3Awindow%7Ctitle', {method: 'POST', body: '{}', headers: {
                'Content-Type': 'application/json', 'Veyra-Callback': '1', 'Veyra-Error': '2',
                'Veyra-Invoke-Key': )" +
                        nlohmann::json(scheme_key).dump() + R"(}})
              .then((r) => { window.rawOutcome = 'answered ' + r.status; },
                    (e) => { window.rawOutcome = 'failed ' + e; });
            const i = window.__VEYRA_INTERNALS__;
            window.fallbackOutcome = 'pending';
            const ok = i.transformCallback(() => { window.fallbackOutcome = 'success'; }, true);
            const error = i.transformCallback(() => { window.fallbackOutcome = 'error'; }, true);
            window.ipc.postMessage(JSON.stringify({cmd: 'plugin:window|title', callback: ok, error, payload: {},
                                                   options: {}, __VEYRA_INVOKE_KEY__: )" +
                        nlohmann::json(message_key).dump() + R"(}));
            return true;
        })())")
                .has_value();
        };
        // True as soon as either call has an answer. A failed fetch does not count, since that is
        // how a dropped request is meant to end, and neither does an evaluation that fails.
        auto answered = [&] {
            return eval("window.rawOutcome.startsWith('answered') || window.fallbackOutcome !== 'pending'") == true;
        };
        auto both_answered = [&] {
            return eval("window.rawOutcome !== 'pending' && window.fallbackOutcome !== 'pending'") == true;
        };
        // Both rounds use the same limit. Silence in the second round means something only because
        // the first is answered within that time.
        constexpr auto answered_within = 1500ms;

        // Capturing starts ahead of the control round, so the count of two lines further down also
        // shows that calls with the right key write none.
        StderrCapture captured;
        // Control: with the key, both calls are answered within the wait.
        ASSERT_TRUE(call_with(key, key));
        EXPECT_TRUE(pump_until(both_answered, answered_within))
            << eval("[window.rawOutcome, window.fallbackOutcome]").value_or("?").dump();

        // Without the key, nothing answers; the engine's request is ended (the fetch fails with
        // no response), so that the engine keeps nothing of it.
        ASSERT_TRUE(call_with(wrong, "not the key"));
        // Waits until both calls have been reported as dropped, and only then starts to measure
        // the silence.
        ASSERT_TRUE(pump_until([&] { return count_lines_with(captured.text(), "invoke key") >= 2; }));
        // This wait is meant to run out, so a passing test spends the full 1.5 seconds here.
        EXPECT_FALSE(pump_until(answered, answered_within));
        // Only the first word of the fetch's outcome is kept; what follows is the engine's own
        // error text.
        auto outcome = eval("[window.rawOutcome.split(' ')[0], window.fallbackOutcome, window.consoleLines]");
        ASSERT_TRUE(outcome) << outcome.error();
        EXPECT_EQ(*outcome, nlohmann::json({"failed", "pending", nlohmann::json::array()}));

        const std::string text = captured.text();
        // The wait above was content with two or more lines. This holds the shell to one line for
        // each dropped call.
        EXPECT_EQ(count_lines_with(text, "invoke key"), 2u) << text;
        EXPECT_EQ(text.find(key), std::string::npos) << text;
        // The wrong key shares 19 of its 20 characters with the real one, so printing it would
        // give away nearly as much.
        EXPECT_EQ(text.find(wrong), std::string::npos) << text;

        // The shell goes on answering good calls, also after the document with the request that
        // was never answered has gone.
        EXPECT_EQ(settle("window.__VEYRA_INTERNALS__.invoke('plugin:window|title')"), rejected(refused_title));
        // The query sets this load apart from the first one of the same page. Leaving the document
        // also discards the callbacks that are still pending.
        ASSERT_TRUE(eval("location.href = 'page.html?again', true"));
        ASSERT_TRUE(wait_for_load("/bridge/page.html?again"));
        EXPECT_EQ(settle("window.__VEYRA_INTERNALS__.invoke('plugin:window|title')"), rejected(refused_title));
    });
}

TEST_F(Bridge, HostileInputIsContained) {
    run_shell(page, [&](Application&) {
        ASSERT_TRUE(wait_for_load("/bridge/page.html"));
        // A message that is not JSON is reported on the page's console within the wait (the
        // control); messages that are not strings are ignored by the shell: no further line.
        constexpr auto reported_within = 500ms;
        // Waiting for this report before going on keeps the order of the console lines fixed for
        // the checks by index below.
        ASSERT_TRUE(eval("window.ipc.postMessage('{not json'), true"));
        ASSERT_TRUE(pump_until([&] { return console_lines().size() == 1; }, reported_within));
        ASSERT_TRUE(
            eval("window.ipc.postMessage(42), window.webkit.messageHandlers.ipc.postMessage({cmd: 'x'}), true"));
        // Expected to run out: nothing more may appear in the time within which the first message
        // was reported.
        EXPECT_FALSE(pump_until([&] { return console_lines().size() != 1; }, reported_within))
            << console_lines().dump();
        // This one is valid JSON but has no payload, so it gets past the first check and fails at
        // the next. The key is wrong as well, yet the report comes, which shows that the shape of
        // a message is examined before its key.
        ASSERT_TRUE(eval(R"(window.ipc.postMessage(JSON.stringify({cmd: 'x', callback: 1, error: 2,
                                                                   __VEYRA_INVOKE_KEY__: 'k'})), true)"));
        ASSERT_TRUE(pump_until([&] { return console_lines().size() == 2; }));
        auto lines = console_lines();
        EXPECT_EQ(lines[0]["level"], "error");
        EXPECT_EQ(lines[1]["level"], "error");
        // Only one word of each text is looked for, so that the wording around it may change.
        EXPECT_NE(lines[0]["text"].get<std::string>().find("parse"), std::string::npos) << lines.dump();
        EXPECT_NE(lines[1]["text"].get<std::string>().find("payload"), std::string::npos) << lines.dump();

        // Nesting far past what the decoder takes, over the scheme: a plain 500 answer. The
        // second body puts it behind 8 MB of blanks, so the answer also shows the body was read whole.
        const std::string key = process_key();
        // The nesting is 100000 levels against a limit of 512, in bodies of 200000 and 8200000
        // characters; the longer time limit allows for the second. No callbacks with the ids 1 and
        // 2 are needed, as fetch reads the answer itself.
        auto deep = eval_async(R"(
            const nested = '['.repeat(100000) + ']'.repeat(100000);
            const send = (body) => fetch('ipc://localhost/x', {method: 'POST', body,
                headers: {'Content-Type': 'application/json', 'Veyra-Invoke-Key': )" +
                                   nlohmann::json(key).dump() + R"(,
                          'Veyra-Callback': '1', 'Veyra-Error': '2'}}).then(async (r) => [r.status, await r.text()]);
            return [await send(nested), await send(' '.repeat(8e6) + nested)];)",
                               30s);
        ASSERT_TRUE(deep) << deep.error();
        const nlohmann::json too_deep = {500, "JSON nesting is deeper than 512 levels"};
        EXPECT_EQ(*deep, nlohmann::json({too_deep, too_deep}));
        // The same through invoke: the promise rejects with the text.
        EXPECT_EQ(settle(R"((() => {
            let payload = {};
            for (let n = 0; n < 2000; ++n) payload = {n: payload};
            return window.__VEYRA_INTERNALS__.invoke('plugin:window|title', payload);
        })())"),
                  rejected("JSON nesting is deeper than 512 levels"));
        // The same document must still get ordinary replies after the oversized calls.
        EXPECT_EQ(settle("window.__VEYRA_INTERNALS__.invoke('plugin:window|title')"), rejected(refused_title));
    });
}

// A body made from a Blob, which WebKitGTK 2.50 cannot read in the shell's process, from a sender
// without the key: it is never read.
TEST_F(Bridge, BlobBodyFromAKeylessSenderIsHarmless) {
    run_shell(page, [&](Application&) {
        ASSERT_TRUE(wait_for_load("/bridge/page.html"));
        // The request has no headers of its own, and the answer names the missing key, not the
        // body: headers are examined before the body is asked for.
        auto answer = eval_async(
            "const r = await fetch('ipc://localhost/x', {method: 'POST', body: new Blob(['{}'])});"
            "return [r.status, await r.text()];");
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(*answer, nlohmann::json({500, "missing Veyra-Invoke-Key header"}));
        // With a wrong key the call is dropped unread, and the shell keeps answering.
        ASSERT_TRUE(
            eval("fetch('ipc://localhost/x', {method: 'POST', body: new Blob(['{}']), headers: {"
                 "'Veyra-Invoke-Key': 'not-the-key', 'Veyra-Callback': '1', 'Veyra-Error': '2',"
                 "'Content-Type': 'application/json'}}), true"));
        // The fetch above is not awaited, as it gets no answer. The reason of the rejection is
        // returned as it stands, so a plain string comes back; a call that went through would give
        // no such text.
        auto after = eval_async(
            "try { await window.__VEYRA_INTERNALS__.invoke('plugin:window|title'); } catch (e) { return e; }");
        ASSERT_TRUE(after) << after.error();
        EXPECT_EQ(*after, "Command plugin:window|title not allowed by ACL");
    });
}

// The same bodies with the key: each is answered, a Blob's with a plain refusal that the shell
// could not read it (before, the engine ended the shell at the first), and the shell goes on.
TEST_F(Bridge, BlobBodiesWithTheKeyAreAnsweredAndTheShellGoesOn) {
    run_shell(page, [&](Application&) {
        ASSERT_TRUE(wait_for_load("/bridge/page.html"));
        const std::string key = process_key();
        ASSERT_EQ(key.size(), 20u);
        // Without a type the spread adds no header, and the engine uses the type that belongs to
        // the body, if it has one. FormData and URLSearchParams have types of their own, so they
        // are sent as application/octet-stream instead. A failed fetch becomes a string and does
        // not throw, so one lost answer does not hide the others.
        auto answers = eval_async(R"(
            const send = (body, type) => fetch('ipc://localhost/plugin%3Awindow%7Ctitle', {method: 'POST', body,
                headers: {'Veyra-Invoke-Key': )" +
                                  nlohmann::json(key).dump() + R"(, 'Veyra-Callback': '11', 'Veyra-Error': '12',
                          ...(type ? {'Content-Type': type} : {})}})
              .then(async (r) => [r.status, await r.text()], (e) => 'failed ' + e);
            const withBlob = new FormData();
            withBlob.append('part', new Blob(['{}']));
            const plain = new FormData();
            plain.append('part', 'text');
            return {
              blob: await send(new Blob(['{}'])),
              typedBlob: await send(new Blob(['{}'], {type: 'application/json'})),
              file: await send(new File(['{}'], 'call.json'), 'application/json'),
              formDataWithBlob: await send(withBlob, 'application/octet-stream'),
              arrayBuffer: await send(new Uint8Array([1, 2]).buffer),
              json: await send('{"a": 1}', 'application/json'),
              plainFormData: await send(plain, 'application/octet-stream'),
              searchParams: await send(new URLSearchParams('a=b'), 'application/octet-stream'),
            };)");
        ASSERT_TRUE(answers) << answers.error();
        // The status tells the two apart: 500 means that no call was made, 200 that the body was
        // read and the call got as far as the permission check. The dump adds the quotes that the
        // JSON reply has around its text.
        const nlohmann::json unreadable = {500, "the request body could not be read"};
        const nlohmann::json refused = {200, nlohmann::json(refused_title).dump()};
        // What matters is a Blob anywhere in the body: a File is one, and a form is unreadable
        // only when one of its parts is. The array buffer is taken without any content type.
        EXPECT_EQ(*answers, nlohmann::json({{"blob", unreadable},
                                            {"typedBlob", unreadable},
                                            {"file", unreadable},
                                            {"formDataWithBlob", unreadable},
                                            {"arrayBuffer", refused},
                                            {"json", refused},
                                            {"plainFormData", refused},
                                            {"searchParams", refused}}));
        EXPECT_EQ(settle("window.__VEYRA_INTERNALS__.invoke('plugin:window|title')"), rejected(refused_title));
    });
}

// A rough figure of sequential round trips per second over each channel (printed, not judged).
TEST_F(Bridge, RoundTripsPerSecond) {
    // Set up before the shell runs although the first half uses the ordinary page, which the
    // handler leaves to the server.
    serve_blocked_page();
    // Each call is awaited before the next, so the figure reflects the full way there and back of
    // a single call. Only the exact refusal is counted; any other error would leave the total
    // below 2000.
    const std::string loop = R"(
        const calls = 2000;
        let refused = 0;
        const start = performance.now();
        for (let n = 0; n < calls; ++n) {
            try { await window.__VEYRA_INTERNALS__.invoke('plugin:window|title', {n}); }
            catch (e) { if (e === 'Command plugin:window|title not allowed by ACL') ++refused; }
        }
        return {refused, seconds: (performance.now() - start) / 1000};)";
    // Takes the time from the page's own clock, so the start and end of the evaluation are not in
    // it. The 120 seconds are only a limit against hanging.
    auto measure = [&](const char* channel) {
        auto result = eval_async(loop, 120s);
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ((*result)["refused"], 2000);
        double seconds = (*result)["seconds"].get<double>();
        // For example, 2000 calls in 4 seconds are printed as 500 calls/s.
        std::printf("round trips over %s: %.0f calls/s (2000 calls in %.2f s)\n", channel, 2000 / seconds, seconds);
    };
    run_shell(page, [&](Application&) {
        ASSERT_TRUE(wait_for_load("/bridge/page.html"));
        measure("the ipc scheme");
        ASSERT_TRUE(eval("location.href = '/bridge/blocked.html', true"));
        ASSERT_TRUE(wait_for_load("/bridge/blocked.html"));
        // This call is not timed. It takes the one failed attempt at the scheme, so that the loop
        // after it goes straight to the message handler.
        EXPECT_EQ(settle("window.__VEYRA_INTERNALS__.invoke('plugin:window|title')"), rejected(refused_title));
        measure("the script message");
        auto posted = eval("window.postedMessages.length");
        ASSERT_TRUE(posted);
        // The 2000 calls of the loop and the one before it. Those made over the scheme are not
        // among them, because the list began empty with the new document.
        EXPECT_EQ(*posted, 2001);
    });
}

}  // namespace
}  // namespace ambrel::testing
