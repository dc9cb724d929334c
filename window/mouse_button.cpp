/*
 * Fills a script template with one mouse event; the coordinates are brought into range first, then
 * each value is written as JSON.
 */
#include "window/mouse_button.hpp"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "base/templates.hpp"

namespace ambrel::window {

// The range tests come before the cast because converting a NaN or out-of-range double to an
// integer is undefined. 12.9 gives 12, -3.5 gives 0 and 5e9 gives 4294967295.
std::uint32_t script_coordinate(double value) {
    if (std::isnan(value) || value <= 0) return 0;
    constexpr auto top = std::numeric_limits<std::uint32_t>::max();
    if (value >= static_cast<double>(top)) return top;
    return static_cast<std::uint32_t>(value);
}

std::string mouse_button_script(const ExtraMouseButtonEvent& event) {
    // `dump` quotes the event type and leaves numbers and booleans bare, so each result reads as a
    // script literal.
    auto value = [](const nlohmann::json& v) { return v.dump(); };
    base::TemplateValues values;
    values.raw = {
        {"x", value(script_coordinate(event.x))},
        {"y", value(script_coordinate(event.y))},
        {"type", value(event.press ? "mousedown" : "mouseup")},
        {"button", value(event.button)},
        {"buttons", value(event.buttons)},
        {"detail", value(event.click_count)},
        {"ctrl_key", value(event.ctrl)},
        {"meta_key", value(event.meta)},
        {"shift_key", value(event.shift)},
        {"alt_key", value(event.alt)},
    };
    return base::render_template(embedded_script("mouse-button.js"), values);
}

}  // namespace ambrel::window
