#include "window/recovery.hpp"

#include <algorithm>

namespace ambrel::window {

PageRecovery::PageRecovery(std::string first_page, std::vector<std::string> own_schemes, const ShellTexts& texts,
                           ReloadBackoff::Policy policy)
    : m_first_page(std::move(first_page)), m_own_schemes(std::move(own_schemes)), m_texts(&texts), m_backoff(policy) {}

RecoveryActions PageRecovery::on_crash(Clock::time_point now, std::string_view shown_url) {
    RecoveryActions out;
    // A view that waits for its reload has no process to lose.
    if (m_reload_due) return out;
    // A dead process ends its load without telling.
    m_progress.finished();
    m_line_due.reset();
    std::string address = address_after_crash(shown_url, m_error_page, m_first_page, m_own_schemes);
    const auto wait = m_backoff.on_crash(now);
    if (wait.count() == 0) {
        // A bar still up from an earlier crash stays until this reload has loaded.
        if (m_bar != Bar::hidden) m_bar = Bar::reloading;
        settle(now, out);
        out.emplace_back(LoadAddress{std::move(address)});
        return out;
    }
    m_reload_address = std::move(address);
    m_reload_due = now + wait;
    m_bar = Bar::counting_down;
    count_down(now, out);
    settle(now, out);
    return out;
}

RecoveryActions PageRecovery::on_reload_now(Clock::time_point now) {
    RecoveryActions out;
    if (!m_reload_due) return out;
    reload(out);
    settle(now, out);
    return out;
}

RecoveryActions PageRecovery::on_load(Clock::time_point now, const LoadEvent& event) {
    RecoveryActions out;
    switch (event.phase) {
        case LoadPhase::started:
            if (m_bar == Bar::reloading) m_bar = Bar::reload_started;
            m_progress.started(now, event.fraction);
            m_line_due = now + ProgressLine::show_after;
            break;
        case LoadPhase::committed:
            // The address alone cannot tell the error page from the page itself.
            m_error_page = m_failed_address && *m_failed_address == event.url;
            m_failed_address.reset();
            break;
        case LoadPhase::progress: m_progress.progress(event.fraction); break;
        case LoadPhase::failed:
            if (event.error_page_follows) m_failed_address = event.url;
            break;
        case LoadPhase::finished:
            m_progress.finished();
            m_line_due.reset();
            // Only the reload's own load ends the bar: not one that ended as the process died.
            if (m_bar == Bar::reload_started) {
                m_bar = Bar::hidden;
                out.emplace_back(HideCrashNotice{});
            }
            break;
    }
    settle(now, out);
    return out;
}

RecoveryActions PageRecovery::on_check(Clock::time_point now) {
    RecoveryActions out;
    m_check.reset();  // the caller's timer has run
    if (m_next_count && now >= *m_next_count) {
        m_next_count.reset();
        count_down(now, out);
    }
    if (m_line_due && now >= *m_line_due) m_line_due.reset();
    settle(now, out);
    return out;
}

void PageRecovery::count_down(Clock::time_point now, RecoveryActions& out) {
    const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(*m_reload_due - now);
    if (remaining.count() <= 0) {
        reload(out);
        return;
    }
    out.emplace_back(ShowCrashNotice{crash_notice(*m_texts, remaining)});
    m_next_count = now + until_next_count(remaining);
}

void PageRecovery::reload(RecoveryActions& out) {
    m_reload_due.reset();
    m_next_count.reset();
    m_bar = Bar::reloading;
    out.emplace_back(ShowCrashNotice{crash_notice(*m_texts, std::chrono::milliseconds{0})});
    out.emplace_back(LoadAddress{m_reload_address});
}

void PageRecovery::settle(Clock::time_point now, RecoveryActions& out) {
    if (auto line = m_progress.line_at(now); line != m_line) {
        m_line = line;
        out.emplace_back(ShowLoadLine{line});
    }
    std::optional<Clock::time_point> check = m_next_count;
    if (m_line_due && (!check || *m_line_due < *check)) check = m_line_due;
    if (check != m_check) {
        m_check = check;
        if (check)
            out.emplace_back(CheckAt{*check});
        else
            out.emplace_back(NoCheck{});
    }
}

}  // namespace ambrel::window
