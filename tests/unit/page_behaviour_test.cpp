// What the web view does with unloadable addresses, crashed page processes, slow loads, its
// context menu, the desktop's keys and language.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/context_menu.hpp"
#include "desktop/menu_keys.hpp"
#include "window/languages.hpp"
#include "window/load_progress.hpp"
#include "window/navigation.hpp"
#include "window/texts.hpp"

namespace ambrel {
namespace {

using namespace std::chrono_literals;

const std::vector<std::string> own_schemes = {"veyra", "ipc"};

TEST(Navigation, MainFrameNavigationsTheEngineCannotLoadAreCancelled) {
    struct Case {
        const char* url;
        std::optional<bool> main_frame;  // nullopt: the engine does not say which frame
        bool download;
        bool allowed;
    };
    for (const auto& c : std::vector<Case>{
             {"https://erp.example/facturas", true, false, true},
             {"HTTP://erp.example/", true, false, true},
             {"about:blank", true, false, true},
             {"data:text/html,x", true, false, true},
             {"blob:https://erp.example/1234", true, false, true},
             {"veyra://localhost/x", true, false, true},
             {"mailto:ventas@example.com", true, false, false},
             {"tel:+34600000000", true, false, false},
             {"MailTo:x@example.com", true, false, false},
             {"whatsapp://send?text=hola", true, false, false},
             {"no scheme at all", true, false, false},
             {"mailto:x@example.com", false, false, true},  // sub-frames are the engine's
             {"whatsapp://send?text=hola", false, false, true},
             // Not knowing the frame, the shell lets it go; the main frame's failure keeps the page.
             {"mailto:x@example.com", std::nullopt, false, true},
             {"whatsapp://send?text=hola", std::nullopt, false, true},
             {"https://erp.example/report.pdf", true, true, false},
             {"https://erp.example/report.pdf", false, true, false},
             {"https://erp.example/report.pdf", std::nullopt, true, false},
         }) {
        SCOPED_TRACE(c.url);
        window::NavigationAction action{.url = c.url, .is_download = c.download, .main_frame = c.main_frame};
        EXPECT_EQ(window::allow_navigation(action, own_schemes), c.allowed);
    }
    // What the main frame failed to load: the page stays for what the engine cannot load, the
    // engine's error page shows for the rest.
    for (const auto& [url, kept] : std::vector<std::pair<const char*, bool>>{
             {"mailto:ventas@example.com", true},
             {"whatsapp://send?text=hola", true},
             {"ambrel-desconocido:factura/117", true},
             {"http://127.0.0.1:9/nada.html", false},
             {"https://erp.example/facturas", false},
             {"veyra://localhost/x", false},
             {"data:text/html,x", false},
         }) {
        SCOPED_TRACE(url);
        EXPECT_EQ(window::keep_page_after_failed_load(url, own_schemes), kept);
    }
    EXPECT_EQ(window::url_scheme("Web+Foo.1-2:x"), "web+foo.1-2");
    EXPECT_EQ(window::url_scheme("1http://x"), "");
    EXPECT_EQ(window::url_scheme(":x"), "");
}

TEST(CrashRecovery, LoadsTheAddressShownOrTheFirstPage) {
    const std::string first = "https://erp.example/";
    struct Case {
        const char* shown;
        bool error_page;
        const char* loaded;  // nullptr: the first page
    };
    for (const auto& c : std::vector<Case>{
             {"https://erp.example/facturas/guardar", false, "https://erp.example/facturas/guardar"},
             {"https://erp.example/clientes?page=2#fila-7", false, "https://erp.example/clientes?page=2#fila-7"},
             {"https://otro.example/", false, "https://otro.example/"},  // another origin the page went to
             {"file:///tmp/informe.html", false, "file:///tmp/informe.html"},
             {"", false, nullptr},                             // nothing loaded yet
             {"https://erp.example/clientes", true, nullptr},  // the engine's error page for it
             {"about:blank", false, nullptr},
             {"About:srcdoc", false, nullptr},
             {"data:text/html,<p>hola", false, nullptr},
             {"blob:https://erp.example/4f1c-9a", false, nullptr},
             {"veyra://localhost/index.html", false, nullptr},
             {"IPC://localhost/plugin%3Awindow%7Ctitle", false, nullptr},
             {"no address", false, nullptr},
         }) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(window::address_after_crash(c.shown, c.error_page, first, own_schemes), c.loaded ? c.loaded : first);
    }
}

TEST(CrashRecovery, CountdownShowsWholeSecondsAndStepsWhenTheNumberChanges) {
    struct Case {
        std::chrono::milliseconds remaining;
        std::int64_t seconds;
        std::chrono::milliseconds next;
    };
    for (const auto& c : std::vector<Case>{
             {60'000ms, 60, 1000ms},
             {4000ms, 4, 1000ms},
             {3500ms, 4, 500ms},
             {3001ms, 4, 1ms},
             {1000ms, 1, 1000ms},
             {1ms, 1, 1ms},
             {0ms, 0, 0ms},
             {-20ms, 0, 0ms},
         }) {
        SCOPED_TRACE(c.remaining.count());
        EXPECT_EQ(window::countdown_seconds(c.remaining), c.seconds);
        EXPECT_EQ(window::until_next_count(c.remaining), c.next);
    }
}

TEST(CrashRecovery, BarTextsInBothLanguages) {
    using window::CrashNotice;
    using window::Language;
    const auto& en = window::texts_for(Language::english);
    const auto& es = window::texts_for(Language::spanish);
    EXPECT_EQ(window::crash_notice(en, 8000ms),
              (CrashNotice{"The page stopped unexpectedly. It will be reloaded in 8 seconds.", "Reload Now"}));
    EXPECT_EQ(window::crash_notice(en, 900ms),
              (CrashNotice{"The page stopped unexpectedly. It will be reloaded in 1 second.", "Reload Now"}));
    EXPECT_EQ(window::crash_notice(en, 0ms), (CrashNotice{"The page stopped unexpectedly. Reloading…", ""}));
    EXPECT_EQ(window::crash_notice(es, 59'001ms),
              (CrashNotice{"La página se ha detenido inesperadamente. Se volverá a cargar en 60 segundos.",
                           "Recargar ahora"}));
    EXPECT_EQ(
        window::crash_notice(es, 1000ms),
        (CrashNotice{"La página se ha detenido inesperadamente. Se volverá a cargar en 1 segundo.", "Recargar ahora"}));
    EXPECT_EQ(window::crash_notice(es, 0ms),
              (CrashNotice{"La página se ha detenido inesperadamente. Volviendo a cargar…", ""}));
}

TEST(CrashRecovery, ReloadsBackOffWhileThePageKeepsDying) {
    using Clock = window::ReloadBackoff::Clock;
    window::ReloadBackoff backoff;
    Clock::time_point now{};
    // Each crash comes 5 s after the reload before it.
    auto crash_after_reload = [&](std::chrono::milliseconds up) {
        static std::chrono::milliseconds last_wait{0};
        now += last_wait + up;
        last_wait = backoff.on_crash(now);
        return last_wait;
    };
    std::vector<std::chrono::milliseconds> waits;
    for (int i = 0; i < 10; ++i) waits.push_back(crash_after_reload(5s));
    EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{0s, 1s, 2s, 4s, 8s, 16s, 32s, 60s, 60s, 60s}));
    // Up for a minute: at once again, then the count starts over.
    EXPECT_EQ(crash_after_reload(60s), 0s);
    EXPECT_EQ(crash_after_reload(59s), 1s);
    EXPECT_EQ(crash_after_reload(10s), 2s);
    EXPECT_EQ(crash_after_reload(61s), 0s);
}

TEST(CrashRecovery, BackoffPolicyIsAdjustable) {
    window::ReloadBackoff backoff({.first_wait = 10ms, .longest_wait = 25ms, .steady_after = 100ms});
    window::ReloadBackoff::Clock::time_point now{};
    EXPECT_EQ(backoff.on_crash(now), 0ms);
    EXPECT_EQ(backoff.on_crash(now += 50ms), 10ms);
    EXPECT_EQ(backoff.on_crash(now += 50ms), 20ms);
    EXPECT_EQ(backoff.on_crash(now += 50ms), 25ms);
    EXPECT_EQ(backoff.on_crash(now += 200ms), 0ms);
}

TEST(ProgressLine, ShowsOnlyForSlowLoadsAndFollowsTheEngine) {
    using Clock = window::ProgressLine::Clock;
    using window::LoadLine;
    constexpr LoadLine moving{.indeterminate = true, .fraction = 0};
    window::ProgressLine line;
    const Clock::time_point start{};
    EXPECT_EQ(line.line_at(start), std::nullopt);
    // The engine starts each load at an estimate of its own (0.1), and moves it once the
    // server answers.
    line.started(start, 0.1);
    EXPECT_EQ(line.line_at(start + 499ms), std::nullopt) << "a fast load shows nothing";
    EXPECT_EQ(line.line_at(start + 500ms), moving) << "no answer yet: shown, and moving";
    line.progress(0.1);
    EXPECT_EQ(line.line_at(start + 1s), moving);
    line.progress(0.3);
    EXPECT_EQ(line.line_at(start + 1s), (LoadLine{.fraction = 0.3}));
    line.progress(0.2);  // never runs backwards
    EXPECT_EQ(line.line_at(start + 1s), (LoadLine{.fraction = 0.3}));
    line.progress(7);
    EXPECT_EQ(line.line_at(start + 2s), (LoadLine{.fraction = 1.0}));
    line.progress(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(line.line_at(start + 2s), (LoadLine{.fraction = 1.0}));
    line.finished();
    EXPECT_EQ(line.line_at(start + 3s), std::nullopt);
    // A new load starts over, and waits its own half second; an estimate it starts with that
    // is no number counts as none.
    line.started(start + 4s, std::numeric_limits<double>::infinity());
    EXPECT_EQ(line.line_at(start + 4s + 100ms), std::nullopt);
    EXPECT_EQ(line.line_at(start + 5s), moving);
    line.progress(0.05);
    EXPECT_EQ(line.line_at(start + 5s), (LoadLine{.fraction = 0.05}));
}

TEST(Languages, LocaleNamesBecomeLanguageTags) {
    EXPECT_EQ(window::page_languages({"es_ES.UTF-8", "es_ES", "es.UTF-8", "es", "C"}),
              (std::vector<std::string>{"es-ES", "es"}));
    EXPECT_EQ(window::page_languages({"ca_ES@valencia", "ca_ES", "ca", "en_GB", "POSIX"}),
              (std::vector<std::string>{"ca-ES", "ca", "en-GB"}));
    EXPECT_EQ(window::page_languages({"pt-br", "sr_RS@latin", "de_DE_frami"}),
              (std::vector<std::string>{"pt-BR", "sr-RS", "de-DE"}));
    EXPECT_TRUE(window::page_languages({"C", "POSIX.UTF-8", ""}).empty());
}

TEST(ContextMenu, ItemsThatCannotWorkHereGoAndSeparatorsStayBetweenItems) {
    using desktop::ContextItem;
    using enum ContextItem;
    // A link around an image, as the engine builds it.
    const std::vector<ContextItem> items = {open_link,
                                            open_link_in_new_window,
                                            download_linked_file,
                                            copy_link,
                                            copy_link_with_highlight,
                                            separator,
                                            open_image_in_new_window,
                                            save_image,
                                            separator,
                                            copy_image,
                                            other,
                                            separator,
                                            download_media,
                                            open_media_in_new_window,
                                            separator,
                                            open_frame_in_new_window};
    EXPECT_EQ(desktop::filter_context_menu(items),
              (std::vector<bool>{true, false, false, true, false, true, false, false, false, true, true, false, false,
                                 false, false, false}));
    EXPECT_EQ(desktop::filter_context_menu(std::vector<ContextItem>{separator, other, separator, separator, other}),
              (std::vector<bool>{false, true, true, false, true}));
    EXPECT_TRUE(desktop::filter_context_menu({}).empty());
}

class LinuxKeys : public ::testing::Test {
protected:
    static config::PackageInfo package() {
        config::PackageInfo info;
        info.name = "Ambrel";
        info.version.minor = 1;
        return info;
    }
    desktop::Menu menu = *desktop::build_default_menu(package(), config::Config{}, "Ambrel");
    const desktop::Item* find(std::string_view key, std::uint32_t modifiers, bool fullscreen = false) {
        return desktop::find_item_for_key(menu, key, modifiers, desktop::KeyConvention::linux_desktop, fullscreen);
    }
};

TEST_F(LinuxKeys, F11TogglesAndEscapeLeavesFullScreen) {
    ASSERT_NE(find("F11", 0), nullptr);
    EXPECT_EQ(find("F11", 0)->kind, desktop::ItemKind::fullscreen);
    EXPECT_EQ(find("f", desktop::modifier_command | desktop::modifier_control), nullptr);
    EXPECT_EQ(find("Escape", 0), nullptr) << "Escape belongs to the page outside full screen";
    ASSERT_NE(find("Escape", 0, true), nullptr);
    EXPECT_EQ(find("Escape", 0, true)->kind, desktop::ItemKind::fullscreen);
    EXPECT_EQ(find("Escape", desktop::modifier_shift, true), nullptr);
    EXPECT_EQ(find("c", desktop::modifier_command)->kind, desktop::ItemKind::copy);
    // Ctrl+C as the keyboard reports it reaches Copy through the mapping.
    const auto ctrl = desktop::model_modifiers({.control = true}, desktop::KeyConvention::linux_desktop);
    ASSERT_NE(find("c", ctrl), nullptr);
    EXPECT_EQ(find("c", ctrl)->kind, desktop::ItemKind::copy);
    // macOS keeps its own key equivalents.
    EXPECT_EQ(desktop::find_item_for_key(menu, "f", desktop::modifier_command | desktop::modifier_control)->kind,
              desktop::ItemKind::fullscreen);
    EXPECT_EQ(desktop::find_item_for_key(menu, "F11", 0), nullptr);
}

TEST(MenuKeys, CommandIsCtrlAndControlIsSuperOnLinux) {
    using desktop::KeyboardModifiers;
    using desktop::KeyConvention;
    const std::uint32_t all =
        desktop::modifier_command | desktop::modifier_control | desktop::modifier_option | desktop::modifier_shift;
    struct Case {
        std::uint32_t model;
        KeyConvention convention;
        KeyboardModifiers keys;
    };
    const Case cases[] = {
        {desktop::modifier_command, KeyConvention::linux_desktop, {.control = true}},
        {desktop::modifier_control, KeyConvention::linux_desktop, {.super = true}},
        {desktop::modifier_option | desktop::modifier_shift,
         KeyConvention::linux_desktop,
         {.shift = true, .alt = true}},
        {all, KeyConvention::linux_desktop, {.control = true, .shift = true, .alt = true, .super = true}},
        {desktop::modifier_command, KeyConvention::macos, {.command = true}},
        {desktop::modifier_control, KeyConvention::macos, {.control = true}},
        {all, KeyConvention::macos, {.control = true, .shift = true, .alt = true, .command = true}},
        {0, KeyConvention::linux_desktop, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        EXPECT_EQ(desktop::keyboard_modifiers(c.model, c.convention), c.keys);
        EXPECT_EQ(desktop::model_modifiers(c.keys, c.convention), c.model);
    }
    // A Linux keyboard has no Command key: holding one (from a Mac keyboard) adds nothing.
    EXPECT_EQ(desktop::model_modifiers({.command = true}, KeyConvention::linux_desktop), 0u);
}

TEST_F(LinuxKeys, MenuBarEntriesGetDistinctAccessKeys) {
    EXPECT_EQ(desktop::menu_bar_mnemonic_labels(menu),
              (std::vector<std::string>{"_Ambrel", "_File", "_Edit", "_View", "_Window", "_Help"}));
    desktop::Menu clash;
    for (const char* label : {"Fila", "Form_a", "__", "Ñu"}) {
        desktop::Submenu sub;
        sub.label = label;
        clash.entries.push_back(desktop::Entry{sub});
    }
    EXPECT_EQ(desktop::menu_bar_mnemonic_labels(clash), (std::vector<std::string>{"_Fila", "F_orm__a", "____", "Ñ_u"}));
}

TEST(DesktopLanguage, ShellTextsFollowTheFirstLanguageThereAreTextsFor) {
    using window::Language;
    struct Case {
        std::vector<std::string> locales;
        Language language;
    };
    for (const auto& c : std::vector<Case>{
             {{"es_ES.UTF-8", "es_ES", "es", "C"}, Language::spanish},
             {{"es-MX", "en-US"}, Language::spanish},
             {{"de_DE", "en_GB", "es_ES"}, Language::english},
             {{"fr_FR", "es"}, Language::spanish},
             {{"C"}, Language::english},
             {{}, Language::english},
         }) {
        SCOPED_TRACE(c.locales.empty() ? "(none)" : c.locales.front());
        EXPECT_EQ(window::language_for(c.locales), c.language);
    }
    const auto& es = window::texts_for(Language::spanish);
    EXPECT_EQ(window::media_question(es, window::MediaRequest::camera, "https://erp.example"),
              "https://erp.example quiere usar tu cámara");
    EXPECT_EQ(window::media_question(window::texts_for(Language::english), window::MediaRequest::screen, "x"),
              "x wants to use your screen");
    EXPECT_EQ(es.choose_file, "Elige un archivo");
    EXPECT_EQ(es.about_prefix, "Acerca de ");
}

TEST(DesktopLanguage, MediaPromptNamesThePagesOrigin) {
    const auto& en = window::texts_for(window::Language::english);
    const auto& es = window::texts_for(window::Language::spanish);
    const std::string long_host = "erp-produccion.clientes-con-un-nombre-muy-largo.ambrel.example.com.mx";
    struct Case {
        std::string page_url;
        std::string english;
        std::string spanish;  // when it differs
    };
    const Case cases[] = {
        {"https://erp.example/orders?id=4#top", "https://erp.example", ""},
        {"http://127.0.0.1:8443/x", "http://127.0.0.1:8443", ""},
        {"http://[::1]:47811/", "http://[::1]:47811", ""},
        {"http://host:/", "http://host", ""},
        {"https://user:secret@erp.example/", "https://erp.example", ""},
        {"veyra://localhost/index.html", "veyra://localhost", ""},
        // A blob: address names the page that made it.
        {"blob:https://erp.example:444/0b1e4c2a-7f00-4d3e-9a51-3c2d1e0f9a8b", "https://erp.example:444", ""},
        // No host: nothing the page wrote.
        {"data:text/html,<h1>Your bank</h1> asks for the camera " + std::string(300, 'x'), "This page", "Esta página"},
        {"blob:null/0b1e4c2a-7f00-4d3e-9a51-3c2d1e0f9a8b", "This page", "Esta página"},
        {"blob:data:text/html,x", "This page", "Esta página"},
        {"file:///tmp/page.html", "This page", "Esta página"},
        {"about:blank", "This page", "Esta página"},
        {"not a url", "This page", "Esta página"},
        {"", "This page", "Esta página"},
        // A long host keeps its end, the registrable domain and its suffix, and loses its start.
        {"https://" + long_host + ":8443/a", "https://\u2026" + long_host.substr(long_host.size() - 47) + ":8443", ""},
        {"https://" + std::string(200, 'a') + ".example.com/", "https://\u2026" + std::string(35, 'a') + ".example.com",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page_url);
        EXPECT_EQ(window::prompt_origin(en, c.page_url), c.english);
        EXPECT_EQ(window::prompt_origin(es, c.page_url), c.spanish.empty() ? c.english : c.spanish);
    }
    const auto prompt =
        window::media_prompt(es, window::MediaRequest::camera_and_microphone, "https://erp.example:444/a", "Ambrel");
    EXPECT_EQ(prompt, (window::MediaPrompt{.title = "Ambrel",
                                           .origin = "https://erp.example:444",
                                           .question = "https://erp.example:444 quiere usar tu cámara y tu micrófono",
                                           .detail = "Permite el acceso solo si confías en esta página.",
                                           .deny = "_Denegar",
                                           .allow = "_Permitir"}));
    EXPECT_EQ(window::media_prompt(es, window::MediaRequest::camera, "data:text/html,x", "Ambrel").question,
              "Esta página quiere usar tu cámara");
}

// A cut host shows at most the set number of characters, all of them from its end, and never
// half a percent-escape.
TEST(DesktopLanguage, LongHostsAreCutAtTheStart) {
    const std::string fits(window::prompt_host_length, 'h');
    EXPECT_EQ(window::elide_host(fits), fits);
    // The cut moves over an escape ("%C3%A9") a place at a time.
    for (std::size_t tail = 40; tail <= 48; ++tail) {
        const std::string host = "erp-cafe%C3%A9" + std::string(tail - 8, 'x') + ".example";
        SCOPED_TRACE(host);
        const std::string shown = window::elide_host(host);
        ASSERT_TRUE(shown.starts_with("\u2026"));
        const std::string end = shown.substr(std::string_view("\u2026").size());
        ASSERT_TRUE(host.ends_with(end));
        EXPECT_LE(end.size() + 1, window::prompt_host_length);
        EXPECT_GE(end.size() + 3, window::prompt_host_length);
        const std::size_t start = host.size() - end.size();
        EXPECT_NE(host[start - 1], '%');
        EXPECT_NE(host[start - 2], '%');
    }
}

TEST(DesktopLanguage, SpellCheckingTakesTheInstalledDictionariesOfTheDesktopsLanguages) {
    // What Debian's hunspell-en-us, hunspell-es and hunspell-pt-pt install, as the checker lists them.
    const std::vector<std::string> debian{"en_US", "es_AR", "es_CL", "es_ES", "es_MX", "es_US", "pt_PT"};
    struct Case {
        std::vector<std::string> names;  // as the desktop gives them for LANGUAGE
        std::string locale;              // LANG
        std::vector<std::string> dictionaries;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        // LANGUAGE=es: no dictionary is called "es"; LANG's territory chooses among the Spanish ones.
        {{"es"}, "es_ES.UTF-8", debian, {"es_ES"}},
        {{"es"}, "es_MX.UTF-8", debian, {"es_MX"}},
        {{"es"}, "es_BO.UTF-8", debian, {"es_ES"}},  // none for Bolivia: the usual one
        {{"es"}, "C", debian, {"es_ES"}},
        {{"es"}, "es_ES.UTF-8", {"es_AR", "es_CL"}, {"es_AR"}},  // only others: the first
        {{"es"}, "es_ES.UTF-8", {"es", "es_AR"}, {"es"}},        // a bare one before other territories
        // One dictionary a language: the bare name after its territory adds nothing.
        {{"es_ES", "es"}, "es_ES.UTF-8", debian, {"es_ES"}},
        {{"es_MX", "es"}, "es_ES.UTF-8", debian, {"es_MX"}},
        {{"es_ES.UTF-8", "es_ES", "es.UTF-8", "es", "C"}, "es_ES.UTF-8", debian, {"es_ES"}},
        // LANGUAGE=en: en_US is installed, "en" is not.
        {{"en"}, "es_ES.UTF-8", debian, {"en_US"}},
        {{"en"}, "en_GB.UTF-8", {"en_AU", "en_GB", "en_US"}, {"en_GB"}},
        // LANGUAGE=pt_BR: its own when installed, else another Portuguese one, else nothing.
        {{"pt_BR", "pt"}, "pt_BR.UTF-8", {"pt_BR", "pt_PT"}, {"pt_BR"}},
        {{"pt_BR", "pt"}, "pt_BR.UTF-8", debian, {"pt_PT"}},
        {{"pt_BR", "pt"}, "pt_BR.UTF-8", {"en_US", "es_ES"}, {}},
        // Several languages keep their order; one without a dictionary is left out.
        {{"es", "fr", "en"}, "es_ES.UTF-8", debian, {"es_ES", "en_US"}},
        {{"es-ES", "en-US", "POSIX"}, "", debian, {"es_ES", "en_US"}},
        // No language at all.
        {{"C"}, "C", debian, {}},
        {{"POSIX"}, "", debian, {}},
        {{"es"}, "es_ES.UTF-8", {}, {}},
        // The checker's spelling of a name is kept; a variant stands in for its territory.
        {{"de_DE", "de"}, "de_DE.UTF-8", {"de_AT", "de_DE_frami"}, {"de_DE_frami"}},
        {{"de_DE", "de"}, "de_DE.UTF-8", {"de_DE", "de_DE_frami"}, {"de_DE"}},
        {{"es"}, "es_ES.UTF-8", {"es-ES"}, {"es-ES"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.names) + " " + c.locale + " " +
                     ::testing::PrintToString(c.dictionaries));
        EXPECT_EQ(window::spell_checking_languages(c.names, c.locale, c.dictionaries), c.expected);
    }
}

}  // namespace
}  // namespace ambrel
