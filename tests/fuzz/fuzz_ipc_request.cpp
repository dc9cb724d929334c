// The "ipc" scheme's request parser: method, URL, headers and body from one input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "base/text.hpp"
#include "bridge/invoke_key.hpp"
#include "bridge/scheme_channel.hpp"
#include "tests/fuzz/fuzz_support.hpp"

using namespace ambrel;
using namespace ambrel::bridge;
using ambrel::fuzz::require;

namespace {

// Runs one fuzz input through the request reader and the scheme parser, then holds the outcome to
// rules rather than to fixed answers. An input ends either in an HTTP answer, whose headers, body
// and status are checked, or in a parsed call, whose fields are compared with the request they
// came from. A parsed call is then used twice more, for the key mismatch line and for an encoded
// refusal, and both results are checked in turn. A broken rule aborts the process through require,
// so that the fuzzer keeps the input.
constexpr std::string_view process_key = "PROCESSKEY0123456789";

// Used for the answers that end a request early and for the encoded refusal, so the statuses it
// takes are those of both; the caller narrows them by method.
void check_response(const base::HttpResponse& response) {
    // The page reads the verdict only when these two are present, whatever the status.
    require(response.headers.get("Access-Control-Allow-Origin") == "*", "response without CORS origin");
    require(response.headers.get("Access-Control-Expose-Headers") == "Veyra-Response",
            "response without exposed header");
    require(response.status == 200 || response.status == 405 || response.status == 500, "unexpected status");
    if (response.status != 200) {
        require(response.headers.get("Content-Type") == "text/plain", "error answer is not text/plain");
        require(!response.body.empty(), "error answer without message");
    }
}

void check_mismatch_line(const PageCall& call) {
    const std::string line = invoke_key_mismatch_line(call, process_key);
    require(line.size() < 200, "mismatch line too long");
    for (unsigned char c : line)
        require(c >= 0x20 && c <= 0x7E, "mismatch line with a control or non-ASCII byte", line);
    require(line.find(process_key) == std::string::npos, "mismatch line shows the process key", line);
    // No run of three or more characters that either key holds is shown in the command (a
    // masked character is a '*'; the "..." of a cut name is the line's own).
    constexpr std::string_view lead = "ambrel-desktop: dropped a call to ";
    constexpr std::string_view tail = " whose invoke key did not match";
    // A line with another opening has no command part to take out, so only the checks above apply
    // to it.
    if (!line.starts_with(lead)) return;
    std::string_view shown(line);
    shown.remove_prefix(lead.size());
    require(shown.ends_with(tail), "mismatch line without its ending", line);
    shown.remove_suffix(tail.size());
    // Past 80 characters a closing "..." is taken as the mark of a cut name. Left in place, it
    // would count as a leaked run for a key that itself holds three dots.
    if (shown.size() > 80 && shown.ends_with("...")) shown.remove_suffix(3);
    const std::string_view keys[] = {process_key, call.invoke_key};
    for (const std::string_view key : keys) {
        // A key of fewer than three characters, the empty one included, holds no run to look for.
        if (key.size() < 3) continue;
        // Written as a sum because size() - 3 would wrap around for a shorter command. With five
        // characters shown, the runs start at 0, 1 and 2.
        for (std::size_t i = 0; i + 3 <= shown.size(); ++i) {
            const std::string_view run = shown.substr(i, 3);
            // Runs with a '*' are passed over, since a key sent by the page may hold stars of its
            // own and would match the mask.
            if (run.find('*') == std::string_view::npos && key.find(run) != std::string_view::npos)
                fuzz::fail("mismatch line shows a run of a key", line);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const base::HttpRequest request = fuzz::read_request(input);

    // The steps of the scheme channel up to dispatch: the method answer, or else the parse.
    std::variant<base::HttpResponse, PageCall> outcome;
    // A method answer comes first and ends the request, so the parser runs only when there is
    // none.
    if (auto answer = scheme_method_response(request)) {
        outcome = std::move(*answer);
    } else if (auto parsed = parse_scheme_call(request)) {
        outcome = std::move(*parsed);
    } else {
        outcome = std::move(parsed.error());
    }
    if (const auto* response = std::get_if<base::HttpResponse>(&outcome)) {
        check_response(*response);
        if (request.method == "OPTIONS")
            require(response->status == 200 && response->body.empty(), "OPTIONS answer");
        else if (request.method != "POST")
            require(response->status == 405, "method answer");
        else
            require(response->status == 500, "a POST rejected with a status other than 500");
        return 0;
    }

    const PageCall& call = std::get<PageCall>(outcome);
    require(request.method == "POST", "a call parsed from a method other than POST");
    require(fuzz::is_valid_utf8(call.command), "command is not valid UTF-8", call.command);
    require(call.command == command_from_scheme_url(request.url), "command differs from the URL helper");
    require(call.headers == request.headers, "call headers differ from the request's");
    require(request.headers.get("Veyra-Invoke-Key") == call.invoke_key, "invoke key differs from its header");
    require(base::is_visible_ascii_header_value(call.invoke_key), "invoke key with a byte outside the visible range");
    // The header is dereferenced without a test, which relies on the parser to refuse a POST that
    // lacks it. The same holds for the two checks below.
    require(base::parse_decimal_u32(*request.headers.get("Veyra-Callback")) == call.success_id, "success id");
    require(base::parse_decimal_u32(*request.headers.get("Veyra-Error")) == call.error_id, "error id");
    require(call.origin.buffer() == *request.headers.get("Origin"), "origin differs from its header");
    if (const auto* raw = std::get_if<RawBytes>(&call.body)) {
        require(raw->bytes == request.body, "raw body changed");
    } else {
        // Whatever the page sent must survive being written out again.
        const std::string text =
            std::get<nlohmann::json>(call.body).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        // The dump replaces invalid UTF-8 instead of throwing; an exception would leave the target
        // and count as a crash of its own.
        require(nlohmann::json::accept(text), "body does not dump to valid JSON", text);
    }

    // Parsing is a function of the request alone.
    const auto again = parse_scheme_call(request);
    require(again.has_value() && again->command == call.command && again->invoke_key == call.invoke_key,
            "a second parse of the same request disagrees");

    check_mismatch_line(call);
    const base::HttpResponse reply =
        encode_scheme_reply(CallReply::error("Command " + call.command + " not allowed by ACL"));
    check_response(reply);
    // Compared after parsing, not as text, because quotes and backslashes in the command are
    // escaped in the JSON body.
    require(nlohmann::json::parse(reply.body) == "Command " + call.command + " not allowed by ACL",
            "refusal body does not read back as the message");
    return 0;
}
