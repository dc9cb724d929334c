// What a web view reports that the window layer decides on, as plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ambrel::window {

struct NavigationAction {
    std::string url;
    bool is_download = false;  // the engine marks the action as a download
    // Whether the main frame (rather than a frame inside the page) navigates; nullopt when the
    // engine does not say (WebKitGTK does not).
    std::optional<bool> main_frame = true;
};

// A press or release of the back (3) or forward (4) mouse button over the web view.
struct ExtraMouseButtonEvent {
    bool press = true;
    int button = 3;
    double x = 0;  // web view coordinates, origin top-left
    double y = 0;
    std::uint32_t buttons = 0;  // mask of pressed buttons as the platform reports it
    int click_count = 1;
    bool ctrl = false;
    bool meta = false;
    bool shift = false;
    bool alt = false;
};

// The main frame's loading, as the engine reports it. A load that fails reports `failed` and
// then `finished`; when the engine shows an error page of its own for it, that page arrives as
// a load of its own, committed at the failed address.
enum class LoadPhase { started, committed, progress, failed, finished };

struct LoadEvent {
    LoadPhase phase = LoadPhase::started;
    double fraction = 0;              // the engine's estimate, 0 to 1 (started and progress)
    std::string url{};                // committed and failed: the address
    bool error_page_follows = false;  // failed: the engine shows its error page for it
};

}  // namespace ambrel::window
