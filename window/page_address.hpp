// Where a window's first page comes from.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "base/url.hpp"

namespace ambrel::window {

// An absolute `entry_url` is used as it is. A relative one is taken against `base`, except
// "index.html", which means `base` itself: the hosted application's address is loaded with
// nothing appended to its path. Fails when `entry_url` is neither an absolute URL nor a
// relative reference, or when `base` cannot serve as a base.
std::expected<base::Url, std::string> resolve_page_address(std::string_view entry_url, const base::Url& base);

}  // namespace ambrel::window
