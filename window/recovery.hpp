// What a web view shows and loads around a dead page process and a slow load: the bar with its
// countdown, the fresh load that brings the page back, and the thin progress line.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "window/events.hpp"
#include "window/load_progress.hpp"
#include "window/navigation.hpp"
#include "window/texts.hpp"

namespace ambrel::window {

// Show the bar over the page, or change what it says.
struct ShowCrashNotice {
    CrashNotice notice;
    bool operator==(const ShowCrashNotice&) const = default;
};
struct HideCrashNotice {
    bool operator==(const HideCrashNotice&) const = default;
};
// Draw the progress line as given, or remove it (nullopt).
struct ShowLoadLine {
    std::optional<LoadLine> line;
    bool operator==(const ShowLoadLine&) const = default;
};
// Load this address afresh (never a reload: that would send a form that led to the page again).
struct LoadAddress {
    std::string url;
    bool operator==(const LoadAddress&) const = default;
};
// Call `PageRecovery::on_check` at this time; it replaces any check asked for before.
struct CheckAt {
    std::chrono::steady_clock::time_point at;
    bool operator==(const CheckAt&) const = default;
};
// The check asked for before is no longer wanted.
struct NoCheck {
    bool operator==(const NoCheck&) const = default;
};

using RecoveryAction = std::variant<ShowCrashNotice, HideCrashNotice, ShowLoadLine, LoadAddress, CheckAt, NoCheck>;
using RecoveryActions = std::vector<RecoveryAction>;

// One per web view. Pure: the caller hands in what the engine reported and the time, and carries
// out the actions it gets back, in order.
//
// A page whose process died is loaded again at the address it showed (`address_after_crash`):
// at once the first time; while it keeps dying, after a wait that grows (`ReloadBackoff`), with
// the bar counting the seconds down and offering to reload at once. The bar then says the page
// is loading until the reload's own load has ended. A slow main-frame load shows the line
// (`ProgressLine`).
class PageRecovery {
public:
    using Clock = std::chrono::steady_clock;

    PageRecovery(std::string first_page, std::vector<std::string> own_schemes, const ShellTexts& texts,
                 ReloadBackoff::Policy policy = {});

    // The page's process died while the web view showed `shown_url`.
    RecoveryActions on_crash(Clock::time_point now, std::string_view shown_url);
    // The user pressed the bar's button.
    RecoveryActions on_reload_now(Clock::time_point now);
    // A main-frame load event.
    RecoveryActions on_load(Clock::time_point now, const LoadEvent& event);
    // The time asked for by the last `CheckAt` has come.
    RecoveryActions on_check(Clock::time_point now);

    void set_policy(ReloadBackoff::Policy policy) { m_backoff = ReloadBackoff(policy); }

private:
    enum class Bar { hidden, counting_down, reloading, reload_started };

    void count_down(Clock::time_point now, RecoveryActions& out);
    void reload(RecoveryActions& out);
    // Appends what changed in the line and in the check wanted.
    void settle(Clock::time_point now, RecoveryActions& out);

    std::string m_first_page;
    std::vector<std::string> m_own_schemes;
    const ShellTexts* m_texts;
    ReloadBackoff m_backoff;
    ProgressLine m_progress;
    Bar m_bar = Bar::hidden;
    std::optional<Clock::time_point> m_reload_due;
    std::string m_reload_address;                   // taken when the process died: the dead view soon forgets it
    std::optional<Clock::time_point> m_next_count;  // when the countdown shows its next number
    std::optional<Clock::time_point> m_line_due;    // when a load that still runs shows the line
    std::optional<LoadLine> m_line;                 // what is drawn
    std::optional<Clock::time_point> m_check;       // what the caller was asked for
    std::optional<std::string> m_failed_address;    // a failed load whose error page is to come
    bool m_error_page = false;                      // the page on show is the engine's error page
};

}  // namespace ambrel::window
