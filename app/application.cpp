/*
 * Runs the desktop shell between a platform runtime and the pages it shows. After construction,
 * assemble() must come before run(), because windows need the page scripts it renders; run() then
 * hands the runtime this object, and everything else happens in callbacks. Callbacks name a window
 * or web view by label, and find() turns that label into the shared record, so an event for an
 * unknown label mostly has no effect. Page calls arrive as scheme requests or script messages and
 * both go through m_page_calls. Crash, reload and load events feed the record's recovery, whose
 * decisions apply() carries out.
 */
#include "app/application.hpp"

#include <algorithm>
#include <cstdio>

#include "base/page_protocol.hpp"
#include "window/asset_scheme.hpp"
#include "window/labels.hpp"
#include "window/languages.hpp"
#include "window/mouse_button.hpp"
#include "window/page_address.hpp"
#include "window/render_path.hpp"
#include "window/texts.hpp"
#include "window/window_options.hpp"

using namespace ambrel::window;

namespace ambrel::app {

// Members are initialised in the order the header declares them, not the order written here. The
// dispatcher takes the permission table and the channel store, and the page calls take the key and
// the dispatcher, so those must stay declared earlier. The initialisers read m_config and
// m_invoke_key because the parameters have already been moved from.
Application::Application(config::Config config, FamilyRegistry families, std::string invoke_key,
                         std::unique_ptr<platform::Runtime> runtime)
    : m_config(std::move(config)),
      m_families(std::move(families)),
      m_invoke_key(std::move(invoke_key)),
      m_runtime(std::move(runtime)),
      m_permissions(bridge::PermissionTable::from_capabilities(m_config.capability_list)),
      m_dispatcher(m_config.base_address(), m_permissions, m_channels),
      m_page_calls(m_invoke_key, m_dispatcher),
      m_own_schemes{std::string(base::asset_scheme), std::string(base::ipc_scheme)} {}

// Harmless after on_terminate(), which has already emptied the table: the second pass finds no
// records.
Application::~Application() { clear_tables(); }

// Only a menu that cannot be built makes this fail, and then no language, family or script has
// been set up. The language is chosen before the first use of texts_for().
std::expected<void, std::string> Application::assemble() {
    auto built = desktop::build_default_menu(m_config.package, m_config, m_runtime->display_name());
    if (!built) return std::unexpected(built.error());
    // Services and Hide Others are macOS actions; elsewhere they would be items that do nothing.
    m_menu = bridge::os_name() == "macos" ? std::move(*built) : desktop::without_macos_only_items(std::move(*built));
    const auto locales = m_runtime->locale_names();
    m_language = language_for(locales);
    // Points into m_menu, so the menu must not be replaced while `about` is in use. With no About
    // details or no name in them, the title below stays empty.
    const auto* about = desktop::find_about_details(*m_menu);
    m_runtime->set_desktop_language(platform::DesktopLanguage{
        .texts = texts_for(m_language),
        // Titled in the desktop's language: a toolkit titles it in its own only where it has one.
        .about_title = about && about->name ? texts_for(m_language).about_prefix + *about->name : std::string(),
        .page_languages = page_languages(locales),
    });
    m_runtime->install_menu(*m_menu);

    // Families passed to the constructor, such as the opener, are already in the registry, so the
    // built-in ones follow them. That order carries over to the page scripts.
    register_builtin_families(m_families);
    // Families already marked as initialised are skipped and keep the settings they have.
    m_families.initialize_all([&](Family& family) { family.settings = m_config.family_settings_for(family.name); });

    // The families' scripts are injected in registry order, after the bridge's own.
    const std::string os(bridge::os_name());
    // Rendered once from the registry as it is now; a family added later would not get its script
    // into any page.
    m_scripts.emplace(bridge::ScriptOptions{.os_name = os,
                                            .invoke_key = m_invoke_key,
                                            .freeze_prototype = m_config.freeze_object_prototype,
                                            .family_scripts = family_page_scripts(m_families, os)});
    return {};
}

int Application::run() { return m_runtime->run(*this); }

// Repeated calls are ignored, so the configured windows are created once. The first entry that
// fails ends the start: later entries are not tried, the ready hook does not run, and the loop is
// asked to end with status 101.
void Application::on_ready() {
    if (m_ready) return;
    m_ready = true;
    if (m_smoke_log) m_smoke_log->event("ready");
    for (const auto& entry : m_config.windows) {
        if (!entry.create) continue;
        if (auto created = create_window(entry); !created) {
            std::fprintf(stderr, "Failed to setup app: %s\n", created.error().c_str());
            std::fflush(stderr);
            m_runtime->exit(failure_exit_status);
            return;
        }
    }
    if (m_ready_hook) m_ready_hook(*this);
}

// The record joins m_windows only after both the native window and the web view exist. On any
// earlier failure the local record is destroyed along with whatever it holds, so the label stays
// free and the table unchanged.
std::expected<void, std::string> Application::create_window(const config::WindowEntry& entry) {
    if (!is_valid_label(entry.label)) return std::unexpected(std::string(invalid_label_message));
    // A window and its one web view share the label: a taken label names both.
    if (find(entry.label)) return std::unexpected(window_exists_message(entry.label));

    auto first_page = resolve_page_address(entry.url, m_config.base_address());
    if (!first_page) return std::unexpected(first_page.error());

    if (!m_scripts) return std::unexpected(std::string("the application is not assembled"));
    // The first page's address is copied into the options as a string, which lets the parsed
    // address be moved into the record further down.
    auto options =
        entry_options(entry, EntrySurroundings{.icon = m_config.window_icon(),
                                               .first_page = std::string(first_page->buffer()),
                                               .user_scripts = m_scripts->for_webview(bridge::WebViewScriptOptions{
                                                   .window_label = entry.label,
                                                   .webview_label = entry.label,
                                                   .use_https_scheme = entry.use_https_scheme,
                                                   .zoom_hotkeys_enabled = entry.zoom_hotkeys_enabled,
                                               }),
                                               .schemes = m_own_schemes,
                                               .render_path = choose_render_path(m_runtime->graphics())});
    auto native = m_runtime->create_window(options.window);
    if (!native) return std::unexpected(std::string("failed to create window"));

    auto record = std::make_unique<WindowRecord>();
    record->label = entry.label;
    record->first_page = std::move(*first_page);
    record->window = std::move(*native);
    // Set for each record before it enters the table, which is why other methods use `recovery`
    // without testing it. It starts with the current backoff policy, so a policy set before the
    // window exists still counts.
    record->recovery.emplace(options.webview.url, m_own_schemes, texts_for(m_language), m_backoff_policy);

    // The record is not in the table yet, so an event delivered during this call would not find it
    // by label.
    auto webview = record->window->create_webview(options.webview);
    if (!webview) return std::unexpected(webview.error());
    record->webview = std::move(*webview);
    // Stored before the window is shown, so events caused by showing it can find the record.
    m_windows.push_back(std::move(record));
    m_windows.back()->window->show();
    return {};
}

void Application::on_terminate() {
    if (m_smoke_log) m_smoke_log->event("terminate: the exit event is delivered");
    // The exit event: families' run-event hooks (none react), then the resource tables empty.
    clear_tables();
    m_runtime->exit(0);
}

bool Application::on_reopen(bool has_visible_windows) { return has_visible_windows; }

void Application::on_launched_again(std::string activation_token) {
    // A second launch means "show me the application": the window comes to the front as it
    // is, with its page untouched. Before "ready" there is none yet, and the window that is
    // about to open comes to the front by itself.
    if (m_windows.empty()) return;
    // Windows are appended as they are created, so the front one is the oldest still open.
    m_windows.front()->window->present(activation_token);
}

// Only asks the window to close; the record stays in the table until on_window_destroyed() removes
// it.
void Application::on_close_requested(std::string_view window_label) {
    if (m_smoke_log) m_smoke_log->event("close requested: " + std::string(window_label));
    // Nothing can hold a close back: no page may listen for it and the shell adds no handler.
    if (auto* record = find(window_label)) record->window->close();
}

void Application::on_window_destroyed(std::string_view window_label) {
    auto it = std::ranges::find_if(m_windows, [&](const auto& r) { return r->label == window_label; });
    if (it == m_windows.end()) return;
    if (m_smoke_log) m_smoke_log->event("window destroyed: " + std::string(window_label));
    // Taken out of the table before anything is torn down, so a callback raised by the teardown no
    // longer finds this label. The web view goes before its window. With two windows open, the
    // first removal leaves one and the loop goes on; the second leaves none and ends the run with
    // status 0.
    auto record = std::move(*it);
    m_windows.erase(it);
    record->webview.reset();
    record->window.reset();
    if (m_windows.empty()) m_runtime->exit(0);
}

void Application::on_scheme_request(std::string_view webview_label, std::string_view scheme, base::HttpRequest request,
                                    platform::Responder respond) {
    if (m_smoke_log) {
        m_smoke_log->scheme_request(scheme, request);
        // Wrapped before the scheme is examined, so answers on both schemes are logged. The log
        // pointer and a copy of the scheme's name travel with the responder, since the answer may
        // come after this call has returned.
        respond = [log = m_smoke_log, scheme = std::string(scheme),
                   respond = std::move(respond)](base::HttpResponse response) {
            log->scheme_answer(scheme, response);
            respond(std::move(response));
        };
    }
    if (scheme == base::asset_scheme) {
        // Looked up now rather than in the posted task, which then owns all it needs even if the
        // window closes first. An unknown label falls back to the base address.
        auto* record = find(webview_label);
        base::Url first_page = record ? record->first_page : m_config.base_address();
        // Answered on a later loop iteration, like every asset request.
        m_runtime->post(
            [request = std::move(request), first_page = std::move(first_page), respond = std::move(respond)]() mutable {
                respond(answer_asset_request(request, first_page, no_built_in_assets));
            });
        return;
    }
    if (scheme != base::ipc_scheme) return;
    // The source is built from the label the backend reports, not from anything in the request.
    // The lambda captures by reference, so it is valid only until this handler returns.
    auto answer = m_page_calls.answer_request(std::move(request), [&]() -> std::optional<bridge::CallSource> {
        const auto* record = find(webview_label);
        if (!record) return std::nullopt;
        return bridge::CallSource{.window_label = record->label, .webview_label = record->label};
    });
    // No answer means the responder is never called; the request is only noted in the log.
    if (answer) {
        respond(std::move(*answer));
    } else if (m_smoke_log) {
        m_smoke_log->scheme_dropped(scheme);
    }
}

// The answer, if there is one, comes back as a script run in the same web view that sent the
// message.
void Application::on_script_message(std::string_view webview_label, std::string message, std::string frame_url) {
    if (m_smoke_log) m_smoke_log->script_message(frame_url, message.size());
    auto* record = find(webview_label);
    if (!record || !record->webview) return;
    const bridge::CallSource source{.window_label = record->label, .webview_label = record->label};
    if (auto script = m_page_calls.answer_message(message, frame_url, source))
        record->webview->evaluate_script(*script);
}

// The verdict depends on the action and the shell's own schemes, not on which web view asks.
bool Application::allow_navigation(std::string_view, const platform::NavigationAction& action) {
    // No family has a navigation hook.
    return window::allow_navigation(action, m_own_schemes);
}

bool Application::keep_page_after_failed_load(std::string_view, std::string_view url) {
    return window::keep_page_after_failed_load(url, m_own_schemes);
}

bool Application::allow_response(std::string_view, const ResponseInfo& response) {
    return window::allow_response(response);
}

bool Application::allow_new_window(std::string_view, std::string_view url) { return window::allow_new_window(url); }

// The qualifier matters here: a bare allow_download(url) would find this member first and call
// itself without end.
bool Application::allow_download(std::string_view url) { return window::allow_download(url); }

ScriptDialogAnswer Application::answer_script_dialog(std::string_view, ScriptDialogKind kind) {
    return window::answer_script_dialog(kind);
}

// Uses the language chosen in assemble(), so the prompt matches the rest of the shell's texts.
window::MediaPrompt Application::media_prompt(std::string_view, window::MediaRequest request,
                                              std::string_view page_url) {
    return window::media_prompt(texts_for(m_language), request, page_url, m_config.product_name());
}

// The recovery only decides and returns a list of actions; apply() is what touches the view.
// on_reload_now() and on_load_changed() follow the same pattern.
void Application::on_content_process_terminated(std::string_view webview_label) {
    auto* record = find(webview_label);
    if (!record || !record->webview) return;
    apply(*record, record->recovery->on_crash(PageRecovery::Clock::now(), record->webview->current_url()));
}

void Application::on_reload_now(std::string_view webview_label) {
    auto* record = find(webview_label);
    if (!record || !record->webview) return;
    apply(*record, record->recovery->on_reload_now(PageRecovery::Clock::now()));
}

void Application::on_load_changed(std::string_view webview_label, const platform::LoadEvent& event) {
    auto* record = find(webview_label);
    if (!record || !record->webview) return;
    apply(*record, record->recovery->on_load(PageRecovery::Clock::now(), event));
}

// Reaches open windows directly, and later ones through m_backoff_policy.
void Application::set_reload_backoff_policy(window::ReloadBackoff::Policy policy) {
    m_backoff_policy = policy;
    for (auto& record : m_windows) record->recovery->set_policy(policy);
}

// Actions run in the order given. The web view is tested again before each one, and once it is
// gone the rest are skipped.
void Application::apply(WindowRecord& record, const RecoveryActions& actions) {
    for (const auto& action : actions) {
        if (!record.webview) return;
        platform::WebView& view = *record.webview;
        if (const auto* show = std::get_if<ShowCrashNotice>(&action)) {
            view.show_crash_notice(show->notice);
        } else if (std::holds_alternative<HideCrashNotice>(action)) {
            view.show_crash_notice(std::nullopt);
        } else if (const auto* line = std::get_if<ShowLoadLine>(&action)) {
            view.show_progress_line(line->line);
        } else if (const auto* load = std::get_if<LoadAddress>(&action)) {
            view.load_url(load->url);
        } else if (const auto* check = std::get_if<CheckAt>(&action)) {
            // Rounded up so the check does not come before its time: with 1.2 ms left the delay is
            // 2 ms, where a truncating cast would give 1 ms and fire early.
            const auto delay = std::chrono::ceil<std::chrono::milliseconds>(check->at - PageRecovery::Clock::now());
            // The timer goes with the record, so it never runs for a window that is gone.
            record.recovery_check = m_runtime->start_timer(
                delay, [this, &record] { apply(record, record.recovery->on_check(PageRecovery::Clock::now())); });
        } else if (std::holds_alternative<NoCheck>(action)) {
            record.recovery_check.cancel();
        }
    }
}

// Listeners run in the order they were added. They must not add another listener from inside the
// call, since growing the vector would invalidate this loop.
void Application::on_drag(std::string_view webview_label, const platform::DragEvent& event) {
    auto* record = find(webview_label);
    if (!record) return;
    WindowEvent window_event{.window_label = record->label, .drag = event};
    for (const auto& listener : m_window_event_listeners) listener(window_event);
}

// Builds the same event as on_drag(), so listeners cannot tell whether the drag was reported for
// the window or its web view.
void Application::on_window_drag(std::string_view window_label, const platform::DragEvent& event) {
    auto* record = find(window_label);
    if (!record) return;
    WindowEvent window_event{.window_label = record->label, .drag = event};
    for (const auto& listener : m_window_event_listeners) listener(window_event);
}

void Application::on_extra_mouse_button(std::string_view webview_label, const platform::ExtraMouseButtonEvent& event) {
    if (auto* record = find(webview_label); record && record->webview) {
        record->webview->evaluate_script(mouse_button_script(event));
    }
}

// The record keeps ownership: the pointer is good only while the window is open, and is null for
// an unknown label.
platform::WebView* Application::webview(std::string_view label) {
    auto* record = find(label);
    return record ? record->webview.get() : nullptr;
}

platform::Window* Application::window(std::string_view label) {
    auto* record = find(label);
    return record ? record->window.get() : nullptr;
}

// At most one record can match, since create_window() refuses a label in use. The pointer survives
// other windows being added, but not the removal of its own record.
Application::WindowRecord* Application::find(std::string_view label) {
    auto it = std::ranges::find_if(m_windows, [&](const auto& r) { return r->label == label; });
    return it == m_windows.end() ? nullptr : it->get();
}

// The separate loop releases every web view before any window goes; clear() alone would destroy
// the first window while the second still had its view.
void Application::clear_tables() {
    // Web views go before their windows.
    for (auto& record : m_windows) record->webview.reset();
    m_windows.clear();
}

}  // namespace ambrel::app
