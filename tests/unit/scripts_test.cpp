/*
 * Checks how the scripts injected into a page are rendered, ordered, wrapped and filled with
 * values, first as text and then by running them in Node. The text tests feed tables of cases to
 * the template, compaction and escaping functions, and look for known fragments in the list that
 * for_webview returns, so they depend on the index each script has there. The Node tests write
 * such a list to a temporary directory under numbered names and pass that directory to a
 * JavaScript harness, whose exit status decides the result. One fixed key and one helper that
 * builds the scripts are shared by both halves.
 */
#include "bridge/scripts.hpp"

#include "app/families.hpp"
#include "base/templates.hpp"
#include "base/text.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

namespace {

using ambrel::base::compact_script;
using ambrel::base::escape_for_single_quotes;
using ambrel::base::escape_for_single_quotes_html_safe;
using ambrel::base::render_template;
using ambrel::base::TemplateValues;
using ambrel::bridge::PageScripts;
using ambrel::bridge::ScriptOptions;
using ambrel::bridge::WebViewScriptOptions;
using nlohmann::json;

// The page scripts as the shell renders them: the bridge's, with the families' scripts of the
// shell's registry (the opener first when links are intercepted).
PageScripts shell_scripts(ScriptOptions options, bool link_interception = true) {
    ambrel::app::FamilyRegistry families;
    if (link_interception) {
        // Registered ahead of the built-in families, which puts the link script at index 5 of the
        // injected list and the path script at 6. Without it the path script moves up to 5.
        families.add({.name = std::string(ambrel::app::opener_family_name),
                      .page_script_name = std::string(ambrel::app::link_click_script_name)});
    }
    ambrel::app::register_builtin_families(families);
    // The families' scripts depend on the system name, so they are taken for the same os_name that
    // PageScripts renders with, and must be in the options before it is constructed.
    options.family_scripts = ambrel::app::family_page_scripts(families, options.os_name);
    return PageScripts(options);
}

// Twenty characters of the Z85 alphabet, none of which the escaping changes.
const std::string test_key = "rT3%x&k!Vb9Q{p?Ez*1^";

// Each search resumes one character after the last hit, so overlapping matches count too: "aaa"
// holds "aa" twice.
std::size_t count_of(std::string_view text, std::string_view part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// --- The rendering rule -------------------------------------------------------------------

TEST(RenderTemplate, ReplacesPlaceholdersByTheRule) {
    struct Case {
        const char* name;
        std::string text;
        // JSON values and raw texts are looked up apart. A name given only as raw text is not
        // found for a __TEMPLATE_ placeholder, which then stays in the output as it was.
        TemplateValues values;
        std::string expected;
    };
    // A JSON value is written as compact JSON, then escaped for a single-quoted literal inside
    // JSON.parse, so one backslash in the value becomes two in the JSON and four in the script. A
    // raw text goes in unchanged. In "___RAW_a____RAW_a__" the first underscore is plain text and
    // the four in the middle close one placeholder and open the next, which gives "_AA".
    const std::vector<Case> cases = {
        {"JSON string",
         "const os = __TEMPLATE_os_name__",
         {.json = {{"os_name", "macos"}}},
         R"(const os = JSON.parse('"macos"'))"},
        {"compact object",
         "__TEMPLATE_pattern__",
         {.json = {{"pattern", {{"pattern", "brownfield"}}}}},
         R"(JSON.parse('{"pattern":"brownfield"}'))"},
        {"quote and backslash",
         "__TEMPLATE_v__",
         {.json = {{"v", R"(it's a \ path)"}}},
         R"(JSON.parse('"it\'s a \\\\ path"'))"},
        {"control character escaped by JSON first",
         "__TEMPLATE_v__",
         {.json = {{"v", "a\nb"}}},
         R"(JSON.parse('"a\\nb"'))"},
        {"closing script tag", "__TEMPLATE_v__", {.json = {{"v", "</script>"}}}, R"(JSON.parse('"<\/script>"'))"},
        {"line and paragraph separators",
         "__TEMPLATE_v__",
         {.json = {{"v", "a\u2028b\u2029c"}}},
         R"(JSON.parse('"a\u2028b\u2029c"'))"},
        {"every occurrence",
         "__TEMPLATE_v__ + __RAW_r__ + __TEMPLATE_v__ + __RAW_r__",
         {.json = {{"v", 1}}, .raw = {{"r", "R"}}},
         "JSON.parse('1') + R + JSON.parse('1') + R"},
        {"raw text untouched",
         "f = __RAW_fn__;",
         {.raw = {{"fn", "(x) => '\\' + x + \"</script>\""}}},
         "f = (x) => '\\' + x + \"</script>\";"},
        {"unknown names ignored",
         "__TEMPLATE_other__ __RAW_other__ __TEMPLATE_r__",
         {.raw = {{"r", "R"}}},
         "__TEMPLATE_other__ __RAW_other__ __TEMPLATE_r__"},
        {"raw replacement not scanned again", "__RAW_a__", {.raw = {{"a", "__RAW_b__"}, {"b", "B"}}}, "__RAW_b__"},
        {"JSON replacement not scanned again",
         "__TEMPLATE_a__",
         {.json = {{"a", "__TEMPLATE_a__"}}},
         R"(JSON.parse('"__TEMPLATE_a__"'))"},
        {"names that share a beginning", "__RAW_a_b__ __RAW_a__", {.raw = {{"a", "A"}, {"a_b", "AB"}}}, "AB A"},
        {"adjacent and after extra underscores", "___RAW_a____RAW_a__", {.raw = {{"a", "A"}}}, "_AA"},
        {"empty value", "[__RAW_a__]", {.raw = {{"a", ""}}}, "[]"},
        {"no placeholders", "plain __text__ _", {.raw = {{"text", "x"}}}, "plain __text__ _"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(render_template(c.text, c.values), c.expected);
    }
}

// Compaction goes line by line: leading spaces and tabs and a trailing CR go, a line that is then
// empty or begins with "//" is dropped, and each line kept ends in one line feed, even if the text
// had none at its end.
TEST(CompactScript, DropsCommentLinesBlankLinesAndIndentationOnly) {
    struct Case {
        const char* name;
        std::string_view text;
        std::string_view expected;
    };
    const Case cases[] = {
        {"comment lines and indentation", "// about\nconst a = 1\n  // inner\n  if (a) {\n    f(a)\n  }\n",
         "const a = 1\nif (a) {\nf(a)\n}\n"},
        {"blank lines, tabs and CR LF", "a()\r\n\r\n\t\n\tb()\r\n", "a()\nb()\n"},
        // Only whole comment lines go: a comment after code, "//" inside strings and URLs stay.
        {"comments after code and slashes in strings", "x = 'http://a' // note\ny = '//' + `//${z}`\n",
         "x = 'http://a' // note\ny = '//' + `//${z}`\n"},
        {"a block comment is code to this", "/* kept */\nq()\n", "/* kept */\nq()\n"},
        {"no final line break", "  last()", "last()\n"},
        {"nothing but comments", "// a\n   // b\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(compact_script(c.text), c.expected);
    }
}

TEST(EscapeForSingleQuotes, KeepsTheLiteralValueEqualToTheText) {
    // The text, then as the plain escaper and the HTML-safe one write it.
    struct Case {
        std::string text;
        std::string plain;
        std::string html_safe;
    };
    // Double quotes stay as they are because the literal is delimited by single ones, while the
    // backslash before them is doubled. U+2028 is the bytes E2 80 A8 and U+2027 is E2 80 A7, so
    // only the third byte tells them apart, and a text that stops after E2 80 must not be read
    // past its end.
    const std::vector<Case> cases = {
        {R"({"a":"b"})", R"({"a":"b"})", R"({"a":"b"})"},
        {R"(\)", R"(\\)", R"(\\)"},
        {"'", R"(\')", R"(\')"},
        {R"("it's \"x\"")", R"("it\'s \\"x\\"")", R"("it\'s \\"x\\"")"},
        {"a\nb\rc", R"(a\nb\rc)", R"(a\nb\rc)"},
        // Only the HTML-safe escaper touches the line separators and "</".
        {"\u2028\u2029", "\u2028\u2029", R"(\u2028\u2029)"},
        {"\u2027\u00e9", "\u2027\u00e9", "\u2027\u00e9"},  // neighbours of the separators stay as they are
        {"\xE2\x80", "\xE2\x80", "\xE2\x80"},              // a truncated sequence is copied, not misread
        {"</script><a></", "</script><a></", R"(<\/script><a><\/)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(escape_for_single_quotes(c.text), c.plain);
        // An HTML parser ends an inline script at "</script", even inside a string literal.
        // JavaScript reads "<\/" as "</", so the escaped form keeps the value and hides the tag.
        EXPECT_EQ(escape_for_single_quotes_html_safe(c.text), c.html_safe);
    }
}

// --- Order, wrapping and values of the page scripts ----------------------------------------

constexpr std::string_view wrap_start = "(function () { ";
constexpr std::string_view wrap_end = " })();";

// A wrapped script is a function called on the spot, which keeps its top-level names out of the
// page's global scope. Only the two ends of the text are compared.
bool is_wrapped(std::string_view script) { return script.starts_with(wrap_start) && script.ends_with(wrap_end); }

// Every marker is looked up in every script, so it must be found at its own index and nowhere
// else. Two swapped scripts therefore fail although the list has the right length. A new script in
// the middle needs a marker at the same place and shifts the indexes used in the tests below.
TEST(PageScripts, InjectionOrderAndWrapping) {
    const PageScripts scripts = shell_scripts({.os_name = "macos", .invoke_key = test_key});
    // A text each script alone carries, in injection order.
    const std::vector<std::string_view> markers = {
        "messageHandlers.ipc.postMessage",   // message handler
        "'isVeyra'",                         // marker
        "Veyra-Invoke-Key",                  // invoke protocol
        "currentWebview",                    // metadata
        "transformCallback",                 // core bundle
        "plugin:opener|open_url",            // link click
        "delimiter",                         // path
        "__VEYRA_EVENT_PLUGIN_INTERNALS__",  // event
        "data-veyra-drag-region",            // drag region
        "plugin:webview|print",              // print
        "plugin:webview|set_webview_zoom",   // zoom hotkeys
    };
    // The zoom script is the last one, so switching it off shortens the list from 11 to 10 and
    // leaves the other indexes alone.
    for (const bool zoom : {false, true}) {
        SCOPED_TRACE(zoom ? "zoom hotkeys on" : "zoom hotkeys off");
        const auto list =
            scripts.for_webview({.window_label = "main", .webview_label = "main", .zoom_hotkeys_enabled = zoom});
        ASSERT_EQ(list.size(), zoom ? 11u : 10u);
        for (std::size_t i = 0; i < list.size(); ++i) {
            SCOPED_TRACE("script " + std::to_string(i));
            for (std::size_t m = 0; m < markers.size(); ++m) {
                // Comparing two truth values checks presence and absence at once: the marker is
                // expected when m equals i and must be missing otherwise.
                EXPECT_EQ(list[i].find(markers[m]) != std::string::npos, m == i) << markers[m];
            }
            // The wrapped scripts are those from link click (5) to print (9). The first five and
            // the zoom script do not have this wrapping.
            EXPECT_EQ(is_wrapped(list[i]), i >= 5 && i <= 9);
            // The renderer leaves unknown names in the text, so a leftover prefix means that a
            // template asks for a value it was not given.
            EXPECT_EQ(list[i].find("__TEMPLATE_"), std::string::npos);
            EXPECT_EQ(list[i].find("__RAW_"), std::string::npos);
        }
    }
}

TEST(PageScripts, WithoutLinkInterceptionTheLinkScriptIsLeftOut) {
    const PageScripts scripts = shell_scripts({.os_name = "macos", .invoke_key = test_key}, false);
    const auto list = scripts.for_webview({.window_label = "main", .webview_label = "main"});
    // Ten scripts without the zoom hotkeys, less the link script, make nine. Index 5 now holds the
    // path script.
    ASSERT_EQ(list.size(), 9u);
    EXPECT_NE(list[5].find("delimiter"), std::string::npos);
    for (const auto& script : list) {
        EXPECT_EQ(script.find("plugin:opener|open_url"), std::string::npos);
    }
}

TEST(PageScripts, InvokeKeyIsOnlyInTheInvokeProtocolScript) {
    const PageScripts scripts = shell_scripts({.os_name = "linux", .invoke_key = test_key});
    // Zoom hotkeys are switched on so that the optional script is searched for the key as well.
    const auto list =
        scripts.for_webview({.window_label = "main", .webview_label = "main", .zoom_hotkeys_enabled = true});
    for (std::size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE("script " + std::to_string(i));
        // A plain search finds each copy only because escaping leaves test_key unchanged. With a
        // key that holds a quote or "</" the escaped copies would go unnoticed.
        EXPECT_EQ(count_of(list[i], test_key), i == 2 ? 1u : 0u);
    }
    EXPECT_NE(list[2].find("JSON.parse('\"" + test_key + "\"')"), std::string::npos);
}

TEST(PageScripts, KeyWithScriptTagCharactersIsEscaped) {
    // "<" and "/" belong to the Z85 alphabet, so a key may hold "</".
    const PageScripts scripts = shell_scripts({.os_name = "linux", .invoke_key = "ab</cd'\\efghijklmnop"});
    const auto list = scripts.for_webview({.window_label = "main", .webview_label = "main"});
    // JSON doubles the backslash and the script escaping doubles both again, which makes four. The
    // single quote gets one backslash and "</" becomes "<\/". The quote and the backslash are
    // outside the Z85 alphabet, so this also shows that a key is escaped like other text.
    EXPECT_NE(list[2].find(R"(JSON.parse('"ab<\/cd\'\\\\efghijklmnop"'))"), std::string::npos);
}

TEST(PageScripts, OperatingSystemNameReachesCoreAndDragRegion) {
    for (const std::string os : {"macos", "linux"}) {
        SCOPED_TRACE(os);
        const std::string other = os == "macos" ? "linux" : "macos";
        const PageScripts scripts = shell_scripts({.os_name = os, .invoke_key = test_key});
        const auto list = scripts.for_webview({.window_label = "main", .webview_label = "main"});
        // These are the invoke protocol, the core bundle and the drag region. Looking for the
        // other system's name too catches a name written into a template instead of being filled
        // in.
        for (const std::size_t i : {2u, 4u, 8u}) {
            SCOPED_TRACE("script " + std::to_string(i));
            EXPECT_NE(list[i].find("JSON.parse('\"" + os + "\"')"), std::string::npos);
            EXPECT_EQ(list[i].find("JSON.parse('\"" + other + "\"')"), std::string::npos);
        }
    }
}

TEST(PageScripts, DefaultOperatingSystemIsThisBuilds) {
#ifdef __APPLE__
    EXPECT_EQ(ambrel::bridge::os_name(), "macos");
#else
    EXPECT_EQ(ambrel::bridge::os_name(), "linux");
#endif
    // Options that name no system get the one of the build, so a test that expects a certain
    // system has to set os_name itself.
    EXPECT_EQ(ScriptOptions{}.os_name, ambrel::bridge::os_name());
}

TEST(PageScripts, WebViewSettingsChooseSchemeAndLabels) {
    const PageScripts scripts = shell_scripts({.os_name = "macos", .invoke_key = test_key});
    const auto http = scripts.for_webview({.window_label = "main", .webview_label = "main"});
    const auto https = scripts.for_webview(
        {.window_label = "facturas", .webview_label = "facturas/2024:q1_a-b", .use_https_scheme = true});
    // The closing quote is part of the search text, so "http" is not found inside "https".
    EXPECT_NE(http[4].find(R"(JSON.parse('"http"'))"), std::string::npos);
    EXPECT_EQ(http[4].find(R"(JSON.parse('"https"'))"), std::string::npos);
    EXPECT_NE(https[4].find(R"(JSON.parse('"https"'))"), std::string::npos);

    // Labels are plain string literals, not JSON.parse calls.
    EXPECT_NE(http[3].find(R"(currentWindow: { label: "main" })"), std::string::npos);
    EXPECT_NE(http[3].find(R"(currentWebview: { label: "main" })"), std::string::npos);
    EXPECT_NE(https[3].find(R"(currentWindow: { label: "facturas" })"), std::string::npos);
    EXPECT_NE(https[3].find(R"(currentWebview: { label: "facturas/2024:q1_a-b" })"), std::string::npos);

    // Whatever a label holds, the literal stays one line of ASCII.
    const auto odd = scripts.for_webview({.window_label = "a\"b\u2028ñ", .webview_label = "main"});
    EXPECT_NE(odd[3].find(R"(label: "a\"b\u2028\u00f1")"), std::string::npos);

    // Everything but the labels is shared between web views.
    for (const std::size_t i : {0u, 1u, 2u, 5u, 6u, 7u, 8u, 9u}) {
        EXPECT_EQ(http[i], https[i]) << "script " << i;
    }
}

TEST(PageScripts, FreezePrototypeSettingOpensTheCoreBundle) {
    // The setting belongs to the options of PageScripts, not to those of a web view, so each call
    // renders a whole new set and picks the core bundle, index 4.
    const auto bundle = [](bool freeze) {
        return shell_scripts({.os_name = "macos", .invoke_key = test_key, .freeze_prototype = freeze})
            .for_webview({.window_label = "main", .webview_label = "main"})[4];
    };
    EXPECT_EQ(bundle(false).find("Object.freeze(Object.prototype)"), std::string::npos);
    const auto frozen = bundle(true);
    const auto at = frozen.find("Object.freeze(Object.prototype)");
    ASSERT_NE(at, std::string::npos);
    EXPECT_LT(at, frozen.find("__VEYRA_PATTERN__")) << "runs before the rest of the bundle";
}

// --- The scripts in a JavaScript engine (Node) ---------------------------------------------

struct CommandResult {
    int status = -1;
    std::string output;
};

// Between single quotes the shell gives no character a meaning except the quote that ends them. A
// quote in the text therefore closes the string, adds an escaped quote and opens it again: it's
// becomes 'it'\''s'.
std::string shell_quoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

CommandResult run_command(const std::string& command) {
    CommandResult result;
    // The error stream is joined to the output, so messages from Node or the shell end up in
    // result.output, where the failing expectations print them.
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) {
        return result;
    }
    std::array<char, 4096> buffer{};
    // Reads until fread returns 0. The pipe is emptied before pclose, because a command still
    // writing to a closed pipe could fail for that reason alone. Appending by length keeps zero
    // bytes.
    while (const auto n = std::fread(buffer.data(), 1, buffer.size(), pipe)) {
        result.output.append(buffer.data(), n);
    }
    const int status = pclose(pipe);
    // pclose returns a wait status and not an exit code, so the code has to be extracted, and only
    // a normal exit has one.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

bool node_available() {
    // Asked once per process and then remembered. When the shell cannot find node it exits with a
    // status other than 0, which counts as not available.
    static const bool available = run_command("node --version").status == 0;
    return available;
}

// A script fault can turn into an endless loop (a call that keeps retrying itself), so a run
// gets a deadline where the system offers one, and little memory to grow into.
std::string node_command() {
    // This is the beginning of a command line, to which callers add a space and quoted arguments.
    // A run that timeout cuts off exits with 124, so an endless loop shows as a failed status. The
    // memory limit is in megabytes and applies with or without timeout.
    static const std::string command = std::string(run_command("timeout --version").status == 0 ? "timeout 60 " : "") +
                                       "node --max-old-space-size=128";
    return command;
}

// Owns one directory with a unique name for the life of the object and removes it with its
// contents at the end. It cannot be copied, since two owners would both remove the same path.
class TemporaryDirectory {
public:
    TemporaryDirectory() {
        std::string pattern = (std::filesystem::temp_directory_path() / "ambrel-scripts-XXXXXX").string();
        // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and
        // pattern holds the real name afterwards. On failure m_path stays empty.
        if (mkdtemp(pattern.data())) {
            m_path = pattern;
        }
    }
    ~TemporaryDirectory() {
        // The overload with an error code reports a failed removal there instead of throwing, and
        // an exception that left a destructor would end the whole test program.
        std::error_code ignored;
        if (!m_path.empty()) {
            std::filesystem::remove_all(m_path, ignored);
        }
    }
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }

    std::filesystem::path write(const std::string& name, std::string_view text) const {
        const auto file = m_path / name;
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the file is complete before its path is used. Binary mode keeps line ends as given.
        std::ofstream(file, std::ios::binary) << text;
        return file;
    }

private:
    std::filesystem::path m_path;
};

TEST(PageScriptsInNode, RenderedValuesEvaluateToTheOriginal) {
    if (!node_available()) {
        FAIL() << "node is not installed (scripts/setup installs nodejs)";
    }
    const std::vector<json> values = {
        "macos",
        "it's",
        R"(a\b\\c)",
        "</script>",
        "a\u2028b\u2029c",
        "line\nbreak\r\t",
        json{{"pattern", "brownfield"}},
        json::array({"'", "\\", "\"", "</", 1.5, nullptr}),
        "",
    };
    TemplateValues template_values;
    std::string text;
    // Value i gets the name v followed by i and a line of script that prints it back as JSON, so
    // output line i belongs to values[i].
    for (std::size_t i = 0; i < values.size(); ++i) {
        template_values.json.emplace_back("v" + std::to_string(i), values[i]);
        text += "console.log(JSON.stringify(__TEMPLATE_v" + std::to_string(i) + "__))\n";
    }
    const TemporaryDirectory directory;
    const auto file = directory.write("values.js", render_template(text, template_values));
    const auto result = run_command(node_command() + " " + shell_quoted(file.string()));
    // Stops here on failure, because the output would then hold error text that json::parse throws
    // on.
    ASSERT_EQ(result.status, 0) << result.output;

    std::vector<json> printed;
    std::size_t start = 0;
    // JSON.stringify writes a line feed inside a string as \n, so each value takes exactly one
    // line and splitting at line feeds cannot cut one in two.
    for (auto end = result.output.find('\n'); end != std::string::npos; end = result.output.find('\n', start)) {
        printed.push_back(json::parse(result.output.substr(start, end - start)));
        start = end + 1;
    }
    EXPECT_EQ(printed, values);
}

void write_scripts(const TemporaryDirectory& directory, const std::vector<std::string>& scripts) {
    for (std::size_t i = 0; i < scripts.size(); ++i) {
        // Padding to two digits makes the order by name equal the injection order: 02.js sorts
        // before 10.js, while 2.js would sort after it.
        directory.write((i < 10 ? "0" : "") + std::to_string(i) + ".js", scripts[i]);
    }
}

// The macro has to expand to a string literal, which the compiler joins with the path that
// follows.
const std::string harness = AMBREL_SOURCE_DIR "/tests/unit/page_scripts_check.js";

// The two paths are quoted for the shell but the check's name is not, so it has to be a plain
// word.
CommandResult run_harness(const TemporaryDirectory& directory, std::string_view check) {
    return run_command(node_command() + " " + shell_quoted(harness) + " " + shell_quoted(directory.path().string()) +
                       " " + std::string(check));
}

TEST(PageScriptsInNode, EveryRenderedScriptCompilesAsAClassicScript) {
    if (!node_available()) {
        FAIL() << "node is not installed (scripts/setup installs nodejs)";
    }
    for (const std::string os : {"macos", "linux"}) {
        // Prototype freezing is on here, and HTTPS and the zoom hotkeys below, so that the
        // optional parts are compiled as well.
        const PageScripts scripts = shell_scripts({.os_name = os, .invoke_key = test_key, .freeze_prototype = true});
        const TemporaryDirectory directory;
        write_scripts(directory, scripts.for_webview({.window_label = "main",
                                                      .webview_label = "main",
                                                      .use_https_scheme = true,
                                                      .zoom_hotkeys_enabled = true}));
        const auto result = run_harness(directory, "syntax");
        EXPECT_EQ(result.status, 0) << os << ": " << result.output;
    }
}

// Each case runs the scripts of one web view in a fresh Node process against a stand-in
// page (tests/unit/page_scripts_check.js) and checks one behaviour there.
struct NodeCase {
    const char* check;
    const char* os;
    bool zoom_hotkeys = false;
};

// GoogleTest finds this function by argument-dependent lookup, so it must stay in the namespace of
// NodeCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const NodeCase& c, std::ostream* out) {
    *out << c.check << " (" << c.os << (c.zoom_hotkeys ? ", zoom hotkeys" : "") << ")";
}

class PageScriptBehaviour : public testing::TestWithParam<NodeCase> {};

TEST_P(PageScriptBehaviour, HoldsInNode) {
    if (!node_available()) {
        FAIL() << "node is not installed (scripts/setup installs nodejs)";
    }
    const auto& param = GetParam();
    // The two labels differ, so a script that took one for the other can be noticed.
    const std::string window_label = "facturas/2024:q1_a-b";
    const std::string webview_label = "main";
    const PageScripts scripts = shell_scripts({.os_name = param.os, .invoke_key = test_key});
    const auto list = scripts.for_webview(
        {.window_label = window_label, .webview_label = webview_label, .zoom_hotkeys_enabled = param.zoom_hotkeys});
    const TemporaryDirectory directory;
    write_scripts(directory, list);
    // The key and the labels travel as files beside the numbered scripts, so their quotes, slashes
    // and other shell characters do not pass through a command line.
    directory.write("key.txt", test_key);
    directory.write("window-label.txt", window_label);
    directory.write("webview-label.txt", webview_label);

    const auto result = run_harness(directory, param.check);
    EXPECT_EQ(result.status, 0) << result.output;
}

// The function at the end names each case by its check and system, such as drag_region_linux.
// These names must be unique and may hold only letters, digits and underscores. The zoom flag is
// not part of the name, so two cases that differed only in it would clash.
INSTANTIATE_TEST_SUITE_P(
    Checks, PageScriptBehaviour,
    testing::Values(NodeCase{"globals", "macos"}, NodeCase{"key_hidden", "macos"}, NodeCase{"primary_request", "macos"},
                    NodeCase{"reply_decoding", "macos"}, NodeCase{"payload_encoding", "macos"},
                    NodeCase{"fallback_after_network_error", "macos"},
                    NodeCase{"fallback_after_unreadable_body", "macos"},
                    NodeCase{"throwing_callback_keeps_primary_channel", "macos"}, NodeCase{"callbacks", "macos"},
                    NodeCase{"convert_file_src", "macos"}, NodeCase{"convert_file_src", "linux"},
                    NodeCase{"events", "macos"}, NodeCase{"print", "macos"}, NodeCase{"link_click", "macos"},
                    NodeCase{"drag_region", "macos"}, NodeCase{"drag_region", "linux"},
                    NodeCase{"drag_region_double_click", "macos"}, NodeCase{"drag_region_double_click", "linux"},
                    NodeCase{"zoom_hotkeys", "macos", true}),
    [](const testing::TestParamInfo<NodeCase>& info) { return std::string(info.param.check) + "_" + info.param.os; });

}  // namespace
