#include "window/policies.hpp"

#include "base/text.hpp"

namespace ambrel::window {

bool is_attachment(std::string_view content_disposition) {
    // The disposition type is the first token, before any parameters.
    const auto end = content_disposition.find(';');
    // Without a `;`, `end` is `npos` and the whole value is taken as the type.
    std::string_view type = content_disposition.substr(0, end);
    const auto first = type.find_first_not_of(" \t");
    // A blank type is no attachment, and leaving here keeps `npos` out of the next `substr`.
    if (first == std::string_view::npos) return false;
    type = type.substr(first, type.find_last_not_of(" \t") - first + 1);
    return base::equals_ignore_ascii_case(type, "attachment");
}

bool allow_response(const ResponseInfo& response) {
    return !(response.content_disposition && is_attachment(*response.content_disposition));
}

bool allow_download(std::string_view) { return false; }

bool allow_new_window(std::string_view) { return false; }

ScriptDialogAnswer answer_script_dialog(ScriptDialogKind kind) {
    return ScriptDialogAnswer{.confirmed = kind == ScriptDialogKind::before_unload, .text = std::nullopt};
}

}  // namespace ambrel::window
