// When the web view shows its thin progress line, and how far along it is.
#pragma once

#include <chrono>
#include <optional>

namespace ambrel::window {

// A main-frame load that has run longer than `show_after` shows a line following the engine's
// estimate; a fast load never shows one, and the line goes as soon as the load ends or fails.
// Pure: the caller hands in the time and asks again when `started` says.
class ProgressLine {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds show_after{500};

    // A main-frame navigation started: ask `update` again after `show_after`.
    void started(Clock::time_point now);
    // The engine's estimate of the current load, 0 to 1.
    void progress(double fraction);
    // The load ended, failed or was replaced by nothing.
    void finished();

    // What to draw at `now`: the fraction, or nothing.
    [[nodiscard]] std::optional<double> line_at(Clock::time_point now) const;

private:
    std::optional<Clock::time_point> m_started;
    double m_fraction = 0;
};

}  // namespace ambrel::window
