/*
 * Translates between HTTP messages on the "ipc" scheme and the channel-neutral PageCall and
 * CallReply. A failing step hands back a finished error response as the unexpected value, so the
 * caller can return it unchanged. All responses built here end in with_cors, errors included.
 * Nothing in this code compares the invoke key or dispatches: it only copies the key into the
 * call, and the caller must check it before acting on the call.
 */
#include "bridge/scheme_channel.hpp"

#include <boost/url/parse.hpp>

#include "base/text.hpp"
#include "base/url.hpp"
#include "bridge/bounded_json.hpp"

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
    // Browsers hide response headers outside a small default list from cross-origin script, so
    // without this the page could not tell "ok" from "error".
    response.headers.set("Access-Control-Expose-Headers", "Veyra-Response");
    return response;
}

// Errors also pass through with_cors; otherwise a cross-origin page would see a bare network
// failure instead of the message.
base::HttpResponse text_response(int status, std::string message) {
    base::HttpResponse response;
    response.status = status;
    response.headers.set("Content-Type", std::string(text_plain));
    response.body = std::move(message);
    return with_cors(std::move(response));
}

// --- Request parts --------------------------------------------------------------------------

std::expected<std::string_view, base::HttpResponse> header_text(const base::Headers& headers, std::string_view name,
                                                                std::string_view missing,
                                                                std::string_view not_a_string) {
    // Absent and unprintable values get separate messages. The result is a view, so
    // parse_scheme_call copies the key out before it moves the headers.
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
    // The label, not the header name, goes into these messages: for "Veyra-Callback" the page
    // reads "Veyra callback header value must be a numeric string".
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
    // The path is kept in a named string because the view below points into it. One leading slash
    // is dropped before decoding, so "/a%2Fb" gives "a/b" and "//a" gives "/a".
    const std::string encoded = base::url_reference_parts(url).path;
    std::string_view path = encoded;
    if (path.starts_with('/')) path.remove_prefix(1);
    return base::percent_decode_lossy(path);
}

std::optional<base::HttpResponse> scheme_method_response(const base::HttpRequest& request) {
    if (request.method == "POST") return std::nullopt;
    // The custom Veyra headers make browsers send a preflight before a cross-origin POST; without
    // the allowed headers in this answer the POST would never follow.
    if (request.method == "OPTIONS") {
        base::HttpResponse response;
        response.status = 200;
        response.headers.set("Access-Control-Allow-Headers", "*");
        return with_cors(std::move(response));
    }
    return text_response(405, "only POST and OPTIONS are allowed");
}

std::expected<PageCall, base::HttpResponse> parse_scheme_call(base::HttpRequest request) {
    // The first failing step decides the message, in this order: content type, key, origin,
    // callback id, error id, body. The body comes last so that header errors win over body errors.
    try {
        PageCall call;
        call.command = command_from_scheme_url(request.url);

        // A missing or unprintable Content-Type counts as raw bytes, while a printable one that
        // cannot be parsed is an error. Parameters are dropped, so "application/json;
        // charset=utf-8" is compared as "application/json".
        std::string content_type(octet_stream_type);
        if (const auto value = request.headers.get("Content-Type");
            value && base::is_visible_ascii_header_value(*value)) {
            auto essence = base::media_type_essence(*value);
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
        // An absolute URI needs a scheme, so the "null" that browsers send for an opaque origin
        // ends in the 500 below.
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
            // An empty body becomes {} instead of a decoder error. This also lets a call whose
            // body was left unread get through the parse, so the caller can still reject its key
            // or report the unreadable body.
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

        // Moved last because the header steps above still read from the request.
        call.headers = std::move(request.headers);
        return call;
    } catch (const std::exception& error) {
        // Standard exceptions thrown by the steps above become a 500 too, so they do not escape
        // into the caller.
        return std::unexpected(text_response(500, error.what()));
    }
}

base::HttpResponse webview_missing_response() { return text_response(500, "failed to acquire webview reference"); }

base::HttpResponse unreadable_body_response() { return text_response(500, "the request body could not be read"); }

base::HttpResponse encode_scheme_reply(const CallReply& reply) {
    base::HttpResponse response;
    // A failed command is still a 200, since the exchange itself worked; the page learns the
    // outcome from Veyra-Response. Status 500 is left to requests that never produced a reply.
    response.status = 200;
    switch (reply.kind) {
        case CallReply::Kind::json:
            response.headers.set("Content-Type", std::string(json_type));
            // The data is already JSON text, so it is sent as it stands; encoding it again would
            // turn it into a quoted string.
            response.body = reply.data;
            break;
        case CallReply::Kind::raw:
            response.headers.set("Content-Type", std::string(octet_stream_type));
            response.body = reply.data;
            break;
        case CallReply::Kind::failure:
            response.headers.set("Content-Type", std::string(json_type));
            // The library's plain dump throws on strings that are not valid UTF-8, and a failure
            // message may carry such bytes.
            response.body = base::dump_json_replacing_invalid(reply.failure);
            break;
    }
    response.headers.set("Veyra-Response", reply.kind == CallReply::Kind::failure ? "error" : "ok");
    return with_cors(std::move(response));
}

}  // namespace ambrel::bridge
