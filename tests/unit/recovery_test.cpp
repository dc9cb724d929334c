// A page whose process died, and a slow load, as the web view shows them: the bar and its
// countdown, what is loaded again and when, and the progress line.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "window/recovery.hpp"

namespace ambrel::window {
namespace {

using namespace std::chrono_literals;
using Clock = PageRecovery::Clock;

const std::string first_page = "https://app.ambrel.example/";
const std::vector<std::string> own_schemes = {"veyra", "ipc"};
const ShellTexts& english = texts_for(Language::english);

// A web view as the recovery leaves it: carries out every action and keeps the one timer.
struct View {
    PageRecovery recovery{first_page, own_schemes, english};
    Clock::time_point now{};
    std::optional<CrashNotice> bar{};
    std::optional<LoadLine> line{};
    std::optional<Clock::time_point> check{};
    std::vector<std::string> loads{};  // every address loaded, in order

    void apply(const RecoveryActions& actions) {
        for (const auto& action : actions) {
            if (const auto* show = std::get_if<ShowCrashNotice>(&action)) bar = show->notice;
            if (std::holds_alternative<HideCrashNotice>(action)) bar.reset();
            if (const auto* drawn = std::get_if<ShowLoadLine>(&action)) line = drawn->line;
            if (const auto* load = std::get_if<LoadAddress>(&action)) loads.push_back(load->url);
            if (const auto* at = std::get_if<CheckAt>(&action)) check = at->at;
            if (std::holds_alternative<NoCheck>(action)) check.reset();
        }
    }
    void crash(std::string_view shown) { apply(recovery.on_crash(now, shown)); }
    void load(LoadPhase phase, std::string url = {}, double fraction = 0.1, bool error_page_follows = false) {
        apply(recovery.on_load(now, LoadEvent{.phase = phase,
                                              .fraction = fraction,
                                              .url = std::move(url),
                                              .error_page_follows = error_page_follows}));
    }
    // The page loads and shows at `url`.
    void page_loads(const std::string& url) {
        load(LoadPhase::started);
        load(LoadPhase::committed, url);
        load(LoadPhase::finished);
    }
    // Runs the timer when it is due; false when none is set.
    bool run_timer() {
        if (!check) return false;
        now = std::max(now, *check);
        check.reset();
        apply(recovery.on_check(now));
        return true;
    }
};

TEST(PageRecovery, FirstCrashLoadsTheAddressShownAtOnceWithNoBar) {
    struct Case {
        const char* shown;
        const char* loaded;  // nullptr: the first page
    };
    const Case cases[] = {
        // The page the user was on, even one a form led to: loaded afresh, so nothing is sent again.
        {"https://app.ambrel.example/erp/facturas?id=7#linea-3",
         "https://app.ambrel.example/erp/facturas?id=7#linea-3"},
        {"https://app.ambrel.example/erp/guardar", "https://app.ambrel.example/erp/guardar"},
        {"http://127.0.0.1:8080/otra", "http://127.0.0.1:8080/otra"},
        // Nothing a request can bring back.
        {"", nullptr},
        {"about:blank", nullptr},
        {"data:text/html,<p>hola</p>", nullptr},
        {"blob:https://app.ambrel.example/0d9c", nullptr},
        {"veyra://localhost/index.html", nullptr},
        {"IPC://localhost/plugin%3Awebview%7Cprint", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        View view;
        view.page_loads(c.shown);
        view.crash(c.shown);
        EXPECT_EQ(view.loads, std::vector<std::string>{c.loaded ? c.loaded : first_page});
        EXPECT_EQ(view.bar, std::nullopt);
        EXPECT_EQ(view.check, std::nullopt);
    }
}

TEST(PageRecovery, ACrashOnTheEngineErrorPageLoadsTheFirstPage) {
    const std::string failed = "https://app.ambrel.example/erp/sin-red";
    View view;
    view.page_loads(first_page);
    // The load fails; the engine's error page comes as a load of its own at the failed address.
    view.load(LoadPhase::started);
    view.load(LoadPhase::failed, failed, 0.1, /*error_page_follows=*/true);
    view.load(LoadPhase::finished);
    view.page_loads(failed);
    view.crash(failed);
    EXPECT_EQ(view.loads, std::vector<std::string>{first_page});

    // A failure the engine shows no page for leaves a later commit at that address the page itself.
    View replaced;
    replaced.load(LoadPhase::failed, failed, 0.1, /*error_page_follows=*/false);
    replaced.page_loads(failed);
    replaced.crash(failed);
    EXPECT_EQ(replaced.loads, std::vector<std::string>{failed});

    // The next page that commits is no error page any more.
    View moved_on;
    moved_on.load(LoadPhase::failed, failed, 0.1, true);
    moved_on.page_loads(failed);
    moved_on.page_loads(failed + "?otra");
    moved_on.crash(failed + "?otra");
    EXPECT_EQ(moved_on.loads, std::vector<std::string>{failed + "?otra"});
}

TEST(PageRecovery, APageThatKeepsDyingWaitsLongerEachTimeWithACountdown) {
    const std::string page = "https://app.ambrel.example/erp/pedidos";
    View view;
    view.page_loads(page);
    view.crash(page);
    ASSERT_EQ(view.loads.size(), 1u);
    view.page_loads(page);

    // Each next crash, soon after the reload before it, waits twice as long: 1 s, 2 s, 4 s...
    std::vector<std::vector<std::string>> countdowns;
    for (int round = 0; round < 3; ++round) {
        view.now += 5s;
        const std::string shown = page + "?vuelta=" + std::to_string(round);
        view.crash(shown);
        ASSERT_EQ(view.loads.size(), 1u + round) << "the reload waits";
        std::vector<std::string> texts;
        while (view.bar && !view.bar->reload_now.empty()) {
            texts.push_back(view.bar->message);
            const auto before = view.now;
            ASSERT_TRUE(view.run_timer());
            EXPECT_EQ(view.now - before, 1s) << "the count steps once a second";
        }
        countdowns.push_back(texts);
        // Loaded at the address shown when the process died, with the bar saying so until that load has ended.
        EXPECT_EQ(view.loads.back(), shown);
        EXPECT_EQ(view.bar, (CrashNotice{"The page stopped unexpectedly. Reloading…", ""}));
        EXPECT_EQ(view.check, std::nullopt);
        view.load(LoadPhase::finished);  // the dead page's load ending is not the reload's
        EXPECT_TRUE(view.bar);
        view.page_loads(shown);
        EXPECT_EQ(view.bar, std::nullopt);
    }
    const std::string in = "The page stopped unexpectedly. It will be reloaded in ";
    EXPECT_EQ(countdowns, (std::vector<std::vector<std::string>>{
                              {in + "1 second."},
                              {in + "2 seconds.", in + "1 second."},
                              {in + "4 seconds.", in + "3 seconds.", in + "2 seconds.", in + "1 second."}}));

    // A page that stayed up a minute starts the count again: at once, and no bar.
    view.now += 61s;
    view.crash(page);
    EXPECT_EQ(view.loads.back(), page);
    EXPECT_EQ(view.bar, std::nullopt);
}

TEST(PageRecovery, ReloadNowLoadsAtOnceAndTheCountdownStops) {
    const std::string page = "https://app.ambrel.example/erp/stock";
    View view({.recovery = PageRecovery(first_page, own_schemes, texts_for(Language::spanish),
                                        {.first_wait = 30s, .longest_wait = 60s, .steady_after = 60s})});
    view.crash(page);
    view.page_loads(page);
    view.now += 1s;
    view.crash(page);
    ASSERT_EQ(view.bar, (CrashNotice{"La página se ha detenido inesperadamente. Se volverá a cargar en 30 segundos.",
                                     "Recargar ahora"}));
    // The dead view forgets its address; a second report of the same death changes nothing.
    view.crash("about:blank");
    EXPECT_EQ(view.loads.size(), 1u);

    view.now += 2500ms;
    EXPECT_TRUE(view.check);
    view.apply(view.recovery.on_reload_now(view.now));
    EXPECT_EQ(view.loads, (std::vector<std::string>{page, page}));
    EXPECT_EQ(view.bar, (CrashNotice{"La página se ha detenido inesperadamente. Volviendo a cargar…", ""}));
    EXPECT_EQ(view.check, std::nullopt) << "the countdown's timer is cancelled";
    // A timer that ran anyway, and a second press, load nothing more.
    view.apply(view.recovery.on_check(view.now + 30s));
    view.apply(view.recovery.on_reload_now(view.now));
    EXPECT_EQ(view.loads.size(), 2u);
    view.page_loads(page);
    EXPECT_EQ(view.bar, std::nullopt);
}

TEST(PageRecovery, SlowLoadsShowTheLineAndFastOnesNever) {
    View view;
    view.load(LoadPhase::started);
    ASSERT_EQ(view.check, Clock::time_point{} + ProgressLine::show_after);
    view.now += 300ms;
    view.load(LoadPhase::progress, {}, 0.6);
    view.load(LoadPhase::finished);
    EXPECT_EQ(view.line, std::nullopt);
    EXPECT_EQ(view.check, std::nullopt) << "a load that ended needs no check";

    view.load(LoadPhase::started);
    ASSERT_TRUE(view.run_timer());
    EXPECT_EQ(view.line, (LoadLine{.indeterminate = true, .fraction = 0}));
    view.load(LoadPhase::progress, {}, 0.4);
    EXPECT_EQ(view.line, (LoadLine{.fraction = 0.4}));
    view.load(LoadPhase::finished);
    EXPECT_EQ(view.line, std::nullopt);

    // A process that dies mid-load takes the line with it.
    view.load(LoadPhase::started);
    ASSERT_TRUE(view.run_timer());
    ASSERT_TRUE(view.line);
    view.crash(first_page);
    EXPECT_EQ(view.line, std::nullopt);
    EXPECT_EQ(view.check, std::nullopt);
}

TEST(PageRecovery, ATimerThatRunsEarlyIsAskedForAgain) {
    View view;
    view.load(LoadPhase::started);
    const auto due = *view.check;
    view.apply(view.recovery.on_check(due - 1ms));
    EXPECT_EQ(view.line, std::nullopt);
    EXPECT_EQ(view.check, due);
    EXPECT_TRUE(view.run_timer());
    EXPECT_TRUE(view.line);
}

}  // namespace
}  // namespace ambrel::window
