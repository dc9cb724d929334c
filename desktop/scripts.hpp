// The desktop's page scripts: link clicks meant for a new window (the opener family's) and drag
// regions (the window family's), rendered from the .js templates built into the program.
#pragma once

#include <string>
#include <string_view>

namespace ambrel::desktop {

// Embedded template texts by file name (e.g. "link-click.js"); empty view when absent.
std::string_view embedded_script(std::string_view name);

std::string link_click_script();
// `os_name` is the operating system the page scripts are rendered for ("linux", "macos").
std::string drag_region_script(std::string_view os_name);

}  // namespace ambrel::desktop
