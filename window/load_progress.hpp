// When the web view shows its thin progress line, and what it shows.
#pragma once

#include <chrono>
#include <optional>

namespace ambrel::window {

// What the line shows: how far the load has come, or, while the engine's estimate has not
// moved from where every load starts (no answer from the server yet), a moving line that says
// only that the load goes on.
struct LoadLine {
    bool indeterminate = false;
    double fraction = 0;  // 0 to 1, when not indeterminate
    bool operator==(const LoadLine&) const = default;
};

// A main-frame load that has run longer than `show_after` shows a line following the engine's
// estimate; a fast load never shows one, and the line goes as soon as the load ends or fails.
// Pure: the caller hands in the time and asks again when `started` says.
class ProgressLine {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds show_after{500};

    // A main-frame navigation started with the engine's estimate at `fraction` (what it
    // reports before anything has been received): ask `line_at` again after `show_after`.
    void started(Clock::time_point now, double fraction);
    // The engine's estimate of the current load, 0 to 1.
    void progress(double fraction);
    // The load ended, failed or was replaced by nothing.
    void finished();

    // What to draw at `now`, or nothing.
    [[nodiscard]] std::optional<LoadLine> line_at(Clock::time_point now) const;

private:
    std::optional<Clock::time_point> m_started;
    double m_start_fraction = 0;
    double m_fraction = 0;
};

}  // namespace ambrel::window
