/*
 * Compacts the embedded page scripts; the drag-region one is rendered with `os_name` only
 * afterwards, so the inserted value is not itself compacted.
 */
#include "desktop/scripts.hpp"

#include "base/templates.hpp"

namespace ambrel::desktop {

std::string link_click_script() { return base::compact_script(embedded_script("link-click.js")); }

std::string drag_region_script(std::string_view os_name) {
    return base::render_template(base::compact_script(embedded_script("drag-region.js")),
                                 {.json = {{"os_name", std::string(os_name)}}});
}

}  // namespace ambrel::desktop
