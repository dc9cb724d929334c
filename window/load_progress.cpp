#include "window/load_progress.hpp"

#include <algorithm>
#include <cmath>

namespace ambrel::window {

namespace {

double clamped(double fraction) { return std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0; }

}  // namespace

void ProgressLine::started(Clock::time_point now, double fraction) {
    m_started = now;
    m_start_fraction = clamped(fraction);
    m_fraction = m_start_fraction;
}

void ProgressLine::progress(double fraction) {
    if (!std::isfinite(fraction)) return;
    // The engine's estimate can step back when a redirect starts a new request; a line that
    // runs backwards looks like a fault.
    m_fraction = std::max(m_fraction, clamped(fraction));
}

void ProgressLine::finished() {
    m_started.reset();
    m_start_fraction = 0;
    m_fraction = 0;
}

std::optional<LoadLine> ProgressLine::line_at(Clock::time_point now) const {
    if (!m_started || now - *m_started < show_after) return std::nullopt;
    // The engine starts every load at a small estimate of its own and moves it only once the
    // server answers: a line drawn at that estimate (or at nothing) says nothing is happening
    // exactly while the user waits.
    if (m_fraction <= m_start_fraction) return LoadLine{.indeterminate = true, .fraction = 0};
    return LoadLine{.indeterminate = false, .fraction = m_fraction};
}

}  // namespace ambrel::window
