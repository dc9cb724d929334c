/*
 * Decides from an address's scheme whether a navigation runs, what replaces a crashed page and
 * whether a failed load leaves the page alone. The navigation and failure decisions share
 * `engine_can_load`, so they cannot disagree about a scheme. Only the reload backoff keeps state
 * between calls.
 */
#include "window/navigation.hpp"

#include <algorithm>
#include <array>

#include "base/url.hpp"

namespace ambrel::window {

namespace {

// Schemes the engine shows documents of by itself.
constexpr std::array<std::string_view, 6> web_schemes = {"http", "https", "about", "data", "blob", "file"};

}  // namespace

std::string url_scheme(std::string_view url) { return base::url_reference_parts(url).scheme; }

bool engine_can_load(std::string_view url, std::span<const std::string> own_schemes) {
    const std::string scheme = url_scheme(url);
    if (scheme.empty()) return false;
    return std::ranges::find(web_schemes, scheme) != web_schemes.end() ||
           std::ranges::find(own_schemes, scheme) != own_schemes.end();
}

bool allow_navigation(const NavigationAction& action, std::span<const std::string> own_schemes) {
    if (action.is_download) return false;
    if (action.main_frame.value_or(false) && !engine_can_load(action.url, own_schemes)) return false;
    return true;
}

std::string address_after_crash(std::string_view shown_url, bool error_page, std::string_view first_page,
                                std::span<const std::string> own_schemes) {
    // Documents that exist only in the page that made them, and the shell's own answers: asked
    // for afresh they are blank, an error or a request the page never meant to make.
    static constexpr std::array<std::string_view, 3> page_made = {"about", "data", "blob"};
    const std::string scheme = url_scheme(shown_url);
    if (error_page || scheme.empty() || std::ranges::find(page_made, scheme) != page_made.end() ||
        std::ranges::find(own_schemes, scheme) != own_schemes.end()) {
        return std::string(first_page);
    }
    return std::string(shown_url);
}

std::int64_t countdown_seconds(std::chrono::milliseconds remaining) {
    if (remaining.count() <= 0) return 0;
    // Adding 999 rounds up: 1000 ms gives 1, 1001 ms gives 2.
    return (remaining.count() + 999) / 1000;
}

std::chrono::milliseconds until_next_count(std::chrono::milliseconds remaining) {
    if (remaining.count() <= 0) return std::chrono::milliseconds{0};
    // With 2500 ms left the count shows 3, and 2500 - 2000 leaves 500 ms until it shows 2.
    return remaining - std::chrono::seconds(countdown_seconds(remaining) - 1);
}

bool keep_page_after_failed_load(std::string_view url, std::span<const std::string> own_schemes) {
    return !engine_can_load(url, own_schemes);
}

std::chrono::milliseconds ReloadBackoff::on_crash(Clock::time_point now) {
    std::chrono::milliseconds wait{0};
    if (m_last_reload && now - *m_last_reload < m_policy.steady_after) {
        // With the default policy, crashes in quick succession wait 0, 1000, 2000, 4000 ms and so
        // on up to 60000; a last wait of zero marks the first step.
        wait = m_last_wait.count() == 0 ? m_policy.first_wait : std::min(m_last_wait * 2, m_policy.longest_wait);
    }
    m_last_wait = wait;
    // Counted from the planned reload, not the crash, so the wait is not taken for time the page
    // stayed up.
    m_last_reload = now + wait;
    return wait;
}

}  // namespace ambrel::window
