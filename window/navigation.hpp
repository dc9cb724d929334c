// Which navigations the web view carries out, and what a crashed page process loads again.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "window/events.hpp"

namespace ambrel::window {

// The scheme of `url` in lower case ("mailto" for "MAILTO:x"); empty when it has none.
std::string url_scheme(std::string_view url);

// Whether the engine itself can show a document at `url` in a frame: the web schemes and the
// shell's own (`own_schemes`). Anything else (mailto:, tel:, an application's scheme) would
// end in the engine's error page in place of the hosted application.
bool engine_can_load(std::string_view url, std::span<const std::string> own_schemes);

// Downloads are cancelled (nothing is saved). A main-frame navigation the engine cannot load
// is cancelled too, so the page stays as it is; sub-frames are left to the engine, and so is a
// navigation whose frame the engine does not name (the main frame's failure then keeps the
// page: `keep_page_after_failed_load`).
bool allow_navigation(const NavigationAction& action, std::span<const std::string> own_schemes);

// What a web view whose content process died loads: the address it showed when the process
// died (`shown_url`), as a fresh request (never a repeated form submission). The first page
// instead when there is no address yet, when the page was the engine's own error page
// (`error_page`), or when a request cannot bring the page back: about:, data: and blob:
// documents and the shell's own schemes (`own_schemes`).
std::string address_after_crash(std::string_view shown_url, bool error_page, std::string_view first_page,
                                std::span<const std::string> own_schemes);

// The whole seconds a countdown shows with `remaining` left (rounded up; 0 once it is over),
// and how long until it shows the next number (or reaches the end).
std::int64_t countdown_seconds(std::chrono::milliseconds remaining);
std::chrono::milliseconds until_next_count(std::chrono::milliseconds remaining);

// A main-frame load failed before its page was shown. For an address the engine cannot load
// (mailto:, tel:, an application's scheme) the page that was shown stays, with no error page in
// its place, as when the navigation is cancelled up front; any other failure (no network, no
// server) is the engine's to show.
bool keep_page_after_failed_load(std::string_view url, std::span<const std::string> own_schemes);

// How long to wait before reloading after a content process died. The first reload runs at
// once; a process that dies again within `steady_after` of a reload makes each next wait twice
// as long (from `first_wait`, at most `longest_wait`); a page that stayed up that long starts
// the count again. Pure: the caller hands in the time.
class ReloadBackoff {
public:
    using Clock = std::chrono::steady_clock;

    struct Policy {
        std::chrono::milliseconds first_wait{1000};
        std::chrono::milliseconds longest_wait{60'000};
        std::chrono::milliseconds steady_after{60'000};
    };

    ReloadBackoff() = default;
    explicit ReloadBackoff(Policy policy) : m_policy(policy) {}

    // The process died at `now`: the wait before the reload, which is then taken to run at
    // `now` + that wait.
    std::chrono::milliseconds on_crash(Clock::time_point now);

    [[nodiscard]] const Policy& policy() const { return m_policy; }

private:
    Policy m_policy;
    std::optional<Clock::time_point> m_last_reload;
    std::chrono::milliseconds m_last_wait{0};
};

}  // namespace ambrel::window
