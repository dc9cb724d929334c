#include "bridge/scheme_channel.hpp"

#include <boost/url/parse.hpp>

#include "base/text.hpp"
#include "bridge/bounded_json.hpp"
#include "bridge/invoke_key.hpp"

namespace ambrel::bridge {

namespace {

using nlohmann::json;

constexpr std::string_view json_type = "application/json";
constexpr std::string_view octet_stream_type = "application/octet-stream";
constexpr std::string_view text_plain = "text/plain";

// --- Responses ------------------------------------------------------------------------------

base::HttpResponse with_cors(base::HttpResponse response) {
    // Pages of any origin call the scheme, and their script must be able to read the verdict.
    response.headers.set("Access-Control-Allow-Origin", "*");
    response.headers.set("Access-Control-Expose-Headers", "Veyra-Response");
    return response;
}

base::HttpResponse text_response(int status, std::string message) {
    base::HttpResponse response;
    response.status = status;
    response.headers.set("Content-Type", std::string(text_plain));
    response.body = std::move(message);
    return with_cors(std::move(response));
}

// --- Request parts --------------------------------------------------------------------------

bool is_ows(char c) { return c == ' ' || c == '\t'; }

// The path of a URL reference as written, without query or fragment.
std::string_view raw_url_path(std::string_view url) {
    std::size_t pos = 0;
    const std::size_t colon = url.find(':');
    const std::size_t delimiter = url.find_first_of("/?#");
    if (colon != std::string_view::npos && colon > 0 && (delimiter == std::string_view::npos || colon < delimiter)) {
        pos = colon + 1;
    }
    if (url.substr(pos).starts_with("//")) {
        const std::size_t authority_end = url.find_first_of("/?#", pos + 2);
        pos = authority_end == std::string_view::npos ? url.size() : authority_end;
    }
    const std::size_t path_end = url.find_first_of("?#", pos);
    return url.substr(pos, path_end == std::string_view::npos ? std::string_view::npos : path_end - pos);
}

// type "/" subtype *( OWS ";" OWS [ token "=" ( token / quoted-string ) ] ), surrounding OWS
// allowed. Returns the essence in lowercase, or nullopt when the text is no media type.
std::optional<std::string> media_type_essence(std::string_view text) {
    while (!text.empty() && is_ows(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_ows(text.back())) text.remove_suffix(1);

    std::size_t i = 0;
    auto take_token = [&]() {
        const std::size_t start = i;
        while (i < text.size() && base::is_http_token_char(text[i])) ++i;
        return text.substr(start, i - start);
    };
    auto skip_ows = [&]() {
        while (i < text.size() && is_ows(text[i])) ++i;
    };

    const std::string_view type = take_token();
    if (type.empty() || i >= text.size() || text[i] != '/') return std::nullopt;
    ++i;
    const std::string_view subtype = take_token();
    if (subtype.empty()) return std::nullopt;

    skip_ows();
    while (i < text.size()) {
        if (text[i] != ';') return std::nullopt;
        ++i;
        skip_ows();
        if (i >= text.size()) break;
        if (text[i] == ';') continue;
        if (take_token().empty() || i >= text.size() || text[i] != '=') return std::nullopt;
        ++i;
        if (i < text.size() && text[i] == '"') {
            ++i;
            bool closed = false;
            while (i < text.size()) {
                if (text[i] == '\\') {
                    i += 2;
                } else if (text[i] == '"') {
                    ++i;
                    closed = true;
                    break;
                } else {
                    ++i;
                }
            }
            if (!closed) return std::nullopt;
        } else if (take_token().empty()) {
            return std::nullopt;
        }
        skip_ows();
    }
    return base::ascii_lower(type) + "/" + base::ascii_lower(subtype);
}

std::expected<std::string_view, base::HttpResponse> header_text(const base::Headers& headers, std::string_view name,
                                                                std::string_view missing,
                                                                std::string_view not_a_string) {
    const auto value = headers.get(name);
    if (!value) return std::unexpected(text_response(500, std::string(missing)));
    if (!base::is_visible_ascii_header_value(*value))
        return std::unexpected(text_response(500, std::string(not_a_string)));
    return *value;
}

std::expected<std::uint32_t, base::HttpResponse> id_header(const base::Headers& headers, std::string_view name,
                                                           std::string_view label) {
    // The messages are built only for a failing call: every call runs this twice.
    const auto value = headers.get(name);
    if (!value) return std::unexpected(text_response(500, "missing " + std::string(name) + " header"));
    const auto failure = [&](std::string_view what) {
        return std::unexpected(
            text_response(500, "Veyra " + std::string(label) + " header value must be " + std::string(what)));
    };
    if (!base::is_visible_ascii_header_value(*value)) return failure("a string");
    const auto id = base::parse_decimal_u32(*value);
    if (!id) return failure("a numeric string");
    return *id;
}

}  // namespace

std::string command_from_scheme_url(std::string_view url) {
    std::string_view path = raw_url_path(url);
    if (path.starts_with('/')) path.remove_prefix(1);
    return base::percent_decode_lossy(path);
}

std::optional<base::HttpResponse> scheme_method_response(const base::HttpRequest& request) {
    if (request.method == "POST") return std::nullopt;
    if (request.method == "OPTIONS") {
        base::HttpResponse response;
        response.status = 200;
        response.headers.set("Access-Control-Allow-Headers", "*");
        return with_cors(std::move(response));
    }
    return text_response(405, "only POST and OPTIONS are allowed");
}

std::expected<PageCall, base::HttpResponse> parse_scheme_call(base::HttpRequest request) {
    try {
        PageCall call;
        call.command = command_from_scheme_url(request.url);

        std::string content_type(octet_stream_type);
        if (const auto value = request.headers.get("Content-Type");
            value && base::is_visible_ascii_header_value(*value)) {
            auto essence = media_type_essence(*value);
            if (!essence) return std::unexpected(text_response(500, "unknown content type"));
            content_type = std::move(*essence);
        }

        auto key = header_text(request.headers, "Veyra-Invoke-Key", "missing Veyra-Invoke-Key header",
                               "Veyra invoke key header value must be a string");
        if (!key) return std::unexpected(std::move(key.error()));
        call.invoke_key = std::string(*key);

        auto origin =
            header_text(request.headers, "Origin", "missing Origin header", "Origin header value must be a string");
        if (!origin) return std::unexpected(std::move(origin.error()));
        const auto origin_url = boost::urls::parse_absolute_uri(*origin);
        if (!origin_url) return std::unexpected(text_response(500, "Origin header is not a valid URL"));
        call.origin = base::Url(*origin_url);

        auto success_id = id_header(request.headers, "Veyra-Callback", "callback");
        if (!success_id) return std::unexpected(std::move(success_id.error()));
        call.success_id = *success_id;

        auto error_id = id_header(request.headers, "Veyra-Error", "error");
        if (!error_id) return std::unexpected(std::move(error_id.error()));
        call.error_id = *error_id;

        if (content_type == octet_stream_type) {
            call.body = RawBytes{std::move(request.body)};
        } else if (content_type == json_type) {
            if (request.body.empty()) {
                call.body = json::object();
            } else {
                auto body = parse_json_bounded(request.body);
                if (!body) return std::unexpected(text_response(500, std::move(body.error())));
                call.body = std::move(*body);
            }
        } else {
            return std::unexpected(text_response(500, "content type " + content_type + " is not implemented"));
        }

        call.headers = std::move(request.headers);
        return call;
    } catch (const std::exception& error) {
        return std::unexpected(text_response(500, error.what()));
    }
}

SchemeRequestOutcome handle_scheme_request(const base::HttpRequest& request) {
    if (auto answer = scheme_method_response(request)) return std::move(*answer);
    auto call = parse_scheme_call(request);
    if (!call) return std::move(call.error());
    return std::move(*call);
}

base::HttpResponse webview_missing_response() { return text_response(500, "failed to acquire webview reference"); }

base::HttpResponse encode_scheme_reply(const CallReply& reply) {
    base::HttpResponse response;
    response.status = 200;
    switch (reply.kind) {
        case CallReply::Kind::json:
            response.headers.set("Content-Type", std::string(json_type));
            response.body = reply.data;
            break;
        case CallReply::Kind::raw:
            response.headers.set("Content-Type", std::string(octet_stream_type));
            response.body = reply.data;
            break;
        case CallReply::Kind::failure:
            response.headers.set("Content-Type", std::string(json_type));
            response.body = base::dump_json_replacing_invalid(reply.failure);
            break;
    }
    response.headers.set("Veyra-Response", reply.kind == CallReply::Kind::failure ? "error" : "ok");
    return with_cors(std::move(response));
}

std::optional<base::HttpResponse> answer_scheme_request(base::HttpRequest request,
                                                        const SchemeRequestContext& context) {
    if (auto answer = scheme_method_response(request)) return answer;
    if (!context.webview_exists()) return webview_missing_response();
    // The body is read only for a call that carries the process key: a sender without it gets
    // its header errors, or is dropped, without the shell touching what it sent.
    if (invoke_key_matches(request.headers.get("Veyra-Invoke-Key").value_or(""), context.invoke_key)) {
        request.take_body();
    }
    auto call = parse_scheme_call(std::move(request));
    if (!call) return std::move(call.error());
    if (!invoke_key_matches(call->invoke_key, context.invoke_key)) {
        context.report(invoke_key_mismatch_line(*call, context.invoke_key));
        return std::nullopt;
    }
    return encode_scheme_reply(context.dispatch(*call));
}

}  // namespace ambrel::bridge
