#include "window/texts.hpp"

#include <algorithm>

#include <boost/url/parse.hpp>

#include "base/text.hpp"
#include "base/url.hpp"
#include "window/languages.hpp"
#include "window/navigation.hpp"

namespace ambrel::window {

namespace {

ShellTexts english() {
    return ShellTexts{
        .language = Language::english,
        .media_camera = "{origin} wants to use your camera",
        .media_microphone = "{origin} wants to use your microphone",
        .media_camera_and_microphone = "{origin} wants to use your camera and microphone",
        .media_screen = "{origin} wants to use your screen",
        .media_detail = "Allow access only if you trust this page.",
        .media_this_page = "This page",
        .media_deny = "_Deny",
        .media_allow = "_Allow",
        .choose_file = "Choose a file",
        .choose_files = "Choose files",
        .choose_folder = "Choose a folder",
        .about_prefix = "About ",
        .crash_reload_in_one_second = "The page stopped unexpectedly. It will be reloaded in 1 second.",
        .crash_reload_in_seconds = "The page stopped unexpectedly. It will be reloaded in {seconds} seconds.",
        .crash_reloading = "The page stopped unexpectedly. Reloading…",
        .crash_reload_now = "Reload Now",
        .not_responding = "{name} is already running but is not responding",
        .not_responding_detail =
            "{name} (process {process}) did not respond in time. Wait until it responds or close it, then open "
            "{name} again.",
        .not_responding_detail_unnamed =
            "{name} did not respond in time. Wait until it responds or close it, then open {name} again.",
        .notice_close = "_Close",
        .waiting = "{name} is starting…",
        .waiting_detail = "{name} is already open and busy. Its window comes to the front as soon as it responds.",
        .cannot_start = "{name} cannot start",
        .cannot_start_detail = "{name} has no place to keep its data: {problem}",
    };
}

ShellTexts spanish() {
    return ShellTexts{
        .language = Language::spanish,
        .media_camera = "{origin} quiere usar tu cámara",
        .media_microphone = "{origin} quiere usar tu micrófono",
        .media_camera_and_microphone = "{origin} quiere usar tu cámara y tu micrófono",
        .media_screen = "{origin} quiere usar tu pantalla",
        .media_detail = "Permite el acceso solo si confías en esta página.",
        .media_this_page = "Esta página",
        .media_deny = "_Denegar",
        .media_allow = "_Permitir",
        .choose_file = "Elige un archivo",
        .choose_files = "Elige archivos",
        .choose_folder = "Elige una carpeta",
        .about_prefix = "Acerca de ",
        .crash_reload_in_one_second = "La página se ha detenido inesperadamente. Se volverá a cargar en 1 segundo.",
        .crash_reload_in_seconds =
            "La página se ha detenido inesperadamente. Se volverá a cargar en {seconds} segundos.",
        .crash_reloading = "La página se ha detenido inesperadamente. Volviendo a cargar…",
        .crash_reload_now = "Recargar ahora",
        .not_responding = "{name} ya está abierto, pero no responde",
        .not_responding_detail =
            "{name} (proceso {process}) no ha respondido a tiempo. Espera a que responda o ciérralo, y vuelve a "
            "abrir {name}.",
        .not_responding_detail_unnamed =
            "{name} no ha respondido a tiempo. Espera a que responda o ciérralo, y vuelve a abrir {name}.",
        .notice_close = "_Cerrar",
        .waiting = "{name} se está abriendo…",
        .waiting_detail = "{name} ya está abierto y ocupado. Su ventana pasará al frente en cuanto responda.",
        .cannot_start = "{name} no puede abrirse",
        .cannot_start_detail = "{name} no tiene dónde guardar sus datos: {problem}",
    };
}

// `pattern` with every "{slot}" replaced by `value`.
std::string filled(std::string pattern, std::string_view slot, std::string_view value) {
    // The search resumes behind the inserted value, so a value that contains the slot itself is
    // not filled again and the loop ends.
    for (auto at = pattern.find(slot); at != std::string::npos; at = pattern.find(slot, at + value.size()))
        pattern.replace(at, slot.size(), value);
    return pattern;
}

}  // namespace

std::string media_question(const ShellTexts& texts, MediaRequest request, std::string_view origin) {
    const std::string& pattern = request == MediaRequest::camera       ? texts.media_camera
                                 : request == MediaRequest::microphone ? texts.media_microphone
                                 : request == MediaRequest::screen     ? texts.media_screen
                                                                       : texts.media_camera_and_microphone;
    return filled(pattern, "{origin}", origin);
}

// A host of exactly `prompt_host_length` characters is kept whole. A longer one keeps its last
// `prompt_host_length` - 1 characters, or up to two fewer when the cut would land inside an escape
// such as `%C3`. Looking back two places stays in range because the cut is at least 2 for a host
// that long.
std::string elide_host(std::string_view host) {
    if (host.size() <= prompt_host_length) return std::string(host);
    // The end names whom the page belongs to (the registrable domain and its suffix); the start
    // is what a long name can use to push that out of view, so the start goes. "…" takes one
    // place, and the cut never falls inside a percent-escape.
    std::size_t cut = host.size() - (prompt_host_length - 1);
    while (cut < host.size() && (host[cut - 1] == '%' || host[cut - 2] == '%')) ++cut;
    return "\u2026" + std::string(host.substr(cut));
}

std::string prompt_origin(const ShellTexts& texts, std::string_view page_url) {
    auto parsed = boost::urls::parse_uri(page_url);
    if (!parsed) return texts.media_this_page;
    // A blob: address belongs to the page that made it: "blob:https://erp.example/<id>".
    if (base::equals_ignore_ascii_case(parsed->scheme(), "blob")) {
        auto inner = boost::urls::parse_uri(parsed->encoded_path());
        if (!inner || base::equals_ignore_ascii_case(inner->scheme(), "blob")) return texts.media_this_page;
        parsed = inner;
    }
    if (!parsed->has_authority() || parsed->encoded_host().empty()) return texts.media_this_page;
    return base::origin_of(*parsed, elide_host(parsed->encoded_host()));
}

MediaPrompt media_prompt(const ShellTexts& texts, MediaRequest request, std::string_view page_url,
                         std::string_view product_name) {
    std::string origin = prompt_origin(texts, page_url);
    // Built before `origin` is moved into the result.
    std::string question = media_question(texts, request, origin);
    return MediaPrompt{.title = std::string(product_name),
                       .origin = std::move(origin),
                       .question = std::move(question),
                       .detail = texts.media_detail,
                       .deny = texts.media_deny,
                       .allow = texts.media_allow};
}

CrashNotice crash_notice(const ShellTexts& texts, std::chrono::milliseconds remaining) {
    const auto seconds = countdown_seconds(remaining);
    if (seconds == 0) return CrashNotice{.message = texts.crash_reloading, .reload_now = {}};
    std::string message = filled(seconds == 1 ? texts.crash_reload_in_one_second : texts.crash_reload_in_seconds,
                                 "{seconds}", std::to_string(seconds));
    return CrashNotice{.message = std::move(message), .reload_now = texts.crash_reload_now};
}

Notice not_responding_notice(const ShellTexts& texts, std::string_view product_name, std::optional<long> process) {
    std::string detail = process ? filled(texts.not_responding_detail, "{process}", std::to_string(*process))
                                 : texts.not_responding_detail_unnamed;
    const std::string process_named = process ? " (process " + std::to_string(*process) + ")" : "";
    return Notice{.title = std::string(product_name),
                  .message = filled(texts.not_responding, "{name}", product_name),
                  .detail = filled(std::move(detail), "{name}", product_name),
                  .button = texts.notice_close,
                  .line = std::string(product_name) + " is already running" + process_named + " but is not responding"};
}

Notice waiting_notice(const ShellTexts& texts, std::string_view product_name) {
    return Notice{.title = std::string(product_name),
                  .message = filled(texts.waiting, "{name}", product_name),
                  .detail = filled(texts.waiting_detail, "{name}", product_name),
                  .button = texts.notice_close};
}

Notice cannot_start_notice(const ShellTexts& texts, std::string_view product_name, std::string_view problem) {
    // The name first: a path in the problem may hold "{name}".
    std::string detail = filled(texts.cannot_start_detail, "{name}", product_name);
    return Notice{.title = std::string(product_name),
                  .message = filled(texts.cannot_start, "{name}", product_name),
                  .detail = filled(std::move(detail), "{problem}", problem),
                  .button = texts.notice_close,
                  .line = std::string(problem)};
}

Language language_for(const std::vector<std::string>& locale_names) {
    for (const auto& name : locale_names) {
        const std::string language = split_locale(name).language;
        if (language == "es") return Language::spanish;
        if (language == "en") return Language::english;
    }
    return Language::english;
}

const ShellTexts& texts_for(Language language) {
    // Both tables are built on the first call and last until the program ends, so callers may keep
    // the reference.
    static const ShellTexts en = english();
    static const ShellTexts es = spanish();
    return language == Language::spanish ? es : en;
}

}  // namespace ambrel::window
