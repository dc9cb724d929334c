#include "window/asset_scheme.hpp"
#include "base/text.hpp"
#include "base/url.hpp"

#include <array>
#include <utility>

namespace ambrel::window {

namespace {

std::string_view content_type_for(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> types{{
        {".html", "text/html"},
        {".js", "text/javascript"},
        {".css", "text/css"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".htm", "text/html"},
    }};
    for (const auto& [extension, type] : types) {
        if (name.size() >= extension.size() &&
            base::equals_ignore_ascii_case(name.substr(name.size() - extension.size()), extension)) {
            return type;
        }
    }
    return "application/octet-stream";
}

}  // namespace

base::HttpResponse answer_asset_request(const base::HttpRequest& request, const base::Url& first_page,
                                        const AssetLookup& lookup) {
    // The path as requested, still percent-encoded: it names the asset and goes into the answer.
    const std::string path = base::url_reference_parts(request.url).path;
    const std::array<std::string, 4> candidates{path, path + ".html", path + "/index.html", "index.html"};

    base::HttpResponse response;
    response.status = 500;
    response.headers.set("Content-Type", "text/plain");
    response.body = "asset not found: " + path;
    for (const auto& candidate : candidates) {
        if (auto file = lookup(candidate)) {
            response.status = 200;
            response.headers.set("Content-Type", std::string(content_type_for(candidate)));
            response.body = std::move(*file);
            break;
        }
    }
    response.headers.set("Access-Control-Allow-Origin", base::origin_of(first_page));
    return response;
}

std::optional<std::string> no_built_in_assets(std::string_view) { return std::nullopt; }

}  // namespace ambrel::window
