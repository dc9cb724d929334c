// A page call from arrival to answer, for both channels side by side: the steps (parse, key
// check, dispatch, answer) run here in their fixed order, and the application only hands over
// what the backend received and applies what comes back.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/http.hpp"
#include "bridge/dispatch.hpp"

namespace ambrel::bridge {

// The web view a call came from, with its window: the labels dispatch checks grants against.
struct CallSource {
    std::string_view window_label;
    std::string_view webview_label;
};

// Looks the requesting web view up; nullopt when it is gone.
using FindSource = std::function<std::optional<CallSource>()>;

// Writes one line to standard error: the diagnostic of a call whose key did not match.
void write_diagnostic_line(std::string_view line);

class PageCalls {
public:
    // `invoke_key` and `dispatcher` are the application's and outlive this object. `report`
    // receives the one line of a call with a wrong key (standard error by default).
    PageCalls(std::string_view invoke_key, const Dispatcher& dispatcher,
              std::function<void(std::string_view)> report = write_diagnostic_line);

    // "ipc" scheme: the method answer (OPTIONS, 405), then the web view (gone: 500), the key
    // check before the body is read, the parse (500 with the first failing step's message; a
    // body the engine could not read is a 500 after the header steps), then the dispatched reply. A call with a wrong
    // key gets no answer at all (nullopt: the request stays pending in the page) and one reported line.
    std::optional<base::HttpResponse> answer_request(base::HttpRequest request, const FindSource& find_source) const;

    // "ipc" script message from the frame at `frame_url`: the script to evaluate in the page,
    // the reply's "runCallback", or "console.error" with the decoder's message for a message
    // that does not parse. A call with a wrong key gets nothing (nullopt) and one reported line.
    std::optional<std::string> answer_message(std::string_view message, std::string_view frame_url,
                                              const CallSource& source) const;

private:
    std::string_view m_invoke_key;
    const Dispatcher& m_dispatcher;
    std::function<void(std::string_view)> m_report;
};

}  // namespace ambrel::bridge
