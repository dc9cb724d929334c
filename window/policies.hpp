// What the web view does with responses, new-window requests and script dialogs: decided here,
// carried out by each backend alike.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ambrel::window {

// A navigation or response a web view asks about once nobody answers for it (its window is
// going): it does not go ahead.
inline constexpr bool allow_without_owner = false;

// A response about to be shown in a frame, as the engine reports it.
struct ResponseInfo {
    std::string url;
    std::optional<std::string> content_disposition;  // the header's raw value, when sent
    bool main_frame = true;
};

// Nothing is ever downloaded or saved. A response sent as an attachment is refused: it neither
// becomes a download nor replaces the hosted page. Everything else is shown, a type the engine
// has no viewer for included (it is not turned into a download).
bool allow_response(const ResponseInfo& response);

// Whether a Content-Disposition value asks for an attachment (its type, any case).
bool is_attachment(std::string_view content_disposition);

// Downloads the engine starts by itself: none is allowed, nothing is saved.
bool allow_download(std::string_view url);

// Requests for a new window (window.open, links to a new window that no script took) are
// refused: nothing opens and window.open returns null.
bool allow_new_window(std::string_view url);

enum class ScriptDialogKind { alert, confirm, prompt, before_unload };

struct ScriptDialogAnswer {
    bool confirmed = false;           // confirm and before-unload
    std::optional<std::string> text;  // prompt: nullopt answers null
    bool operator==(const ScriptDialogAnswer&) const = default;
};

// No script dialog is shown: alert returns at once, confirm answers false, prompt null, and a
// page that asks before it is left is left.
ScriptDialogAnswer answer_script_dialog(ScriptDialogKind kind);

}  // namespace ambrel::window
