// The shell's own texts (prompts, dialog titles) in the desktop's language. The menu's labels are
// fixed and not among them.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ambrel::window {

enum class Language { english, spanish };

struct ShellTexts {
    Language language = Language::english;
    // Camera and microphone prompt: the question, with "{origin}" standing for the page's.
    std::string media_camera;
    std::string media_microphone;
    std::string media_camera_and_microphone;
    std::string media_screen;
    std::string media_detail;
    std::string media_this_page;  // the origin named for an address without a host
    std::string media_deny;       // with the access key marked by "_"
    std::string media_allow;
    // File chooser titles.
    std::string choose_file;
    std::string choose_files;
    std::string choose_folder;
    // About panel: its title, with the application's name appended.
    std::string about_prefix;
    // The bar over a page whose process died while its reload waits ("{seconds}" stands for
    // the seconds left), then while it loads again; and its button.
    std::string crash_reload_in_one_second;
    std::string crash_reload_in_seconds;
    std::string crash_reloading;
    std::string crash_reload_now;
    // A launch that finds the running shell not answering: "{name}" stands for the product's
    // name, "{process}" for the running one's process id.
    std::string not_responding;
    std::string not_responding_detail;
    std::string not_responding_detail_unnamed;  // when its process id is not known
    std::string notice_close;                   // with the access key marked by "_"
    // A launch waiting for the running shell to take it over, while it waits.
    std::string waiting;
    std::string waiting_detail;
    // A shell that cannot keep the website data or start the engine ("{problem}": what failed).
    std::string cannot_start;
    std::string cannot_start_detail;
};

enum class MediaRequest { camera, microphone, camera_and_microphone, screen };

// The prompt's question for `request` from the page of `origin`.
std::string media_question(const ShellTexts& texts, MediaRequest request, std::string_view origin);

// Hosts longer than this many characters are shown cut at the start.
inline constexpr std::size_t prompt_host_length = 48;

// The origin a prompt names for the page at `page_url`: scheme, host and any port, a long host
// cut by `elide_host`; a blob: address names the origin it was made by. An address without a
// host (data:, file:, about:blank, a blob: of such a page, none at all) names nothing the page
// chose: it is "this page" in the desktop's language.
std::string prompt_origin(const ShellTexts& texts, std::string_view page_url);

// `host` as a prompt shows it: whole up to `prompt_host_length` characters, else "…" and as
// much of its end as fits, so that the registrable domain stays in view.
std::string elide_host(std::string_view host);

// The camera, microphone and screen prompt, as shown: the window title, the question naming
// the page's origin, the detail line and the two buttons (access keys marked by "_").
struct MediaPrompt {
    std::string title;
    std::string origin;
    std::string question;
    std::string detail;
    std::string deny;
    std::string allow;
    bool operator==(const MediaPrompt&) const = default;
};

MediaPrompt media_prompt(const ShellTexts& texts, MediaRequest request, std::string_view page_url,
                         std::string_view product_name);

// The bar shown over a page whose process died: the message and the label of the button that
// reloads at once (empty: no button).
struct CrashNotice {
    std::string message;
    std::string reload_now;
    bool operator==(const CrashNotice&) const = default;
};

// The bar while the reload waits `remaining` (a countdown in whole seconds, with the button),
// or, once nothing remains, while the page loads again (no button).
CrashNotice crash_notice(const ShellTexts& texts, std::chrono::milliseconds remaining);
// A dialog of the shell's own that only informs: the window title, the message, the detail line
// and the button that closes it (access key marked by "_").
struct Notice {
    std::string title;
    std::string message;
    std::string detail;
    std::string button;
    // The line for standard error, in English whatever the desktop's language (empty: none).
    std::string line{};
    bool operator==(const Notice&) const = default;
};

// What a launch tells the user when the shell that runs does not take it over: that the product
// already runs but is not responding, naming the running process when its id is known.
Notice not_responding_notice(const ShellTexts& texts, std::string_view product_name, std::optional<long> process);
// What a launch shows while the running shell has not yet taken it over (it is starting, or busy);
// the button ends the launch.
Notice waiting_notice(const ShellTexts& texts, std::string_view product_name);
// What a shell tells the user when it cannot run at all: `problem` says what failed.
Notice cannot_start_notice(const ShellTexts& texts, std::string_view product_name, std::string_view problem);

// The first of the desktop's languages (locale names in preference order, "es_ES.UTF-8",
// "es", "C"...) that the shell has texts for; English when none.
Language language_for(const std::vector<std::string>& locale_names);
const ShellTexts& texts_for(Language language);

}  // namespace ambrel::window
