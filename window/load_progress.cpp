#include "window/load_progress.hpp"

#include <algorithm>
#include <cmath>

namespace ambrel::window {

void ProgressLine::started(Clock::time_point now) {
    m_started = now;
    m_fraction = 0;
}

void ProgressLine::progress(double fraction) {
    if (!std::isfinite(fraction)) return;
    // The engine's estimate can step back when a redirect starts a new request; a line that
    // runs backwards looks like a fault.
    m_fraction = std::max(m_fraction, std::clamp(fraction, 0.0, 1.0));
}

void ProgressLine::finished() {
    m_started.reset();
    m_fraction = 0;
}

std::optional<double> ProgressLine::line_at(Clock::time_point now) const {
    if (!m_started || now - *m_started < show_after) return std::nullopt;
    return m_fraction;
}

}  // namespace ambrel::window
