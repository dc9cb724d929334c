// The smoke variant's diagnostic log. The release workflow runs a variant of the shell against a
// loopback server on every supported macOS; when a page's call does not arrive over the "ipc"
// scheme, this log tells a change in WebKit from a fault of ours: the requests the scheme handler
// was handed (or none), each answer with its CORS headers, the script messages, and the run
// events of a normal quit. Only an executable built as the smoke variant writes it, and only when
// AMBREL_SMOKE_LOG names a file; the shipped shell has no such log.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/http.hpp"

namespace ambrel::app {

// The variable naming the log file.
inline constexpr const char* smoke_log_variable = "AMBREL_SMOKE_LOG";

class SmokeLog {
public:
    // `write` takes one line, without its line break.
    explicit SmokeLog(std::function<void(std::string_view)> write) : m_write(std::move(write)) {}

    // The request as the backend handed it over; the invoke key's value is never written.
    void scheme_request(std::string_view scheme, const base::HttpRequest& request);
    void scheme_answer(std::string_view scheme, const base::HttpResponse& response);
    // A request the shell leaves unanswered (a call with a wrong invoke key).
    void scheme_dropped(std::string_view scheme);
    // A script message: only where it came from and its size (it holds the invoke key).
    void script_message(std::string_view frame_url, std::size_t bytes);
    void event(std::string_view text);

private:
    void headers(const base::Headers& headers);

    std::function<void(std::string_view)> m_write;
};

// Opens the log named by AMBREL_SMOKE_LOG for appending, one flushed line at a time; null when
// the variable is unset or empty. A file that cannot be opened is reported on standard error.
std::shared_ptr<SmokeLog> open_smoke_log_from_environment();

}  // namespace ambrel::app
