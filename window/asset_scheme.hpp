// The answer to a request on the "veyra" scheme, which serves the front-end files built into
// the program.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/http.hpp"
#include "base/url.hpp"

namespace ambrel::window {

// Looks up a built-in file by path; nullopt when there is none.
using AssetLookup = std::function<std::optional<std::string>(std::string_view)>;

// The path is what follows "veyra://localhost" up to the query or fragment. It is tried as
// given, with ".html", with "/index.html", then "index.html" is tried. Every answer carries
// Access-Control-Allow-Origin for the origin of `first_page`; a miss is a 500 whose body names
// the path as the request gave it.
base::HttpResponse answer_asset_request(const base::HttpRequest& request, const base::Url& first_page,
                                        const AssetLookup& lookup);

// The lookup this build uses: no front-end files are built in.
std::optional<std::string> no_built_in_assets(std::string_view path);

}  // namespace ambrel::window
