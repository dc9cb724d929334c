// The application object: owns the configuration record, the family registry, the permission
// table and the invoke key for the whole run, and answers every event a backend reports.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/families.hpp"
#include "app/smoke_log.hpp"
#include "bridge/dispatch.hpp"
#include "bridge/page_calls.hpp"
#include "bridge/scripts.hpp"
#include "config/config.hpp"
#include "desktop/menu.hpp"
#include "platform/host.hpp"
#include "window/navigation.hpp"
#include "window/recovery.hpp"

namespace ambrel::app {

// The exit status of a run that failed: start-up, window creation, or an event whose delivery
// threw.
inline constexpr int failure_exit_status = 101;

// What the window's event path receives (no page can listen in this shell).
struct WindowEvent {
    std::string window_label;
    platform::DragEvent drag;
};

class Application final : public platform::HostEvents {
public:
    Application(config::Config config, FamilyRegistry families, std::string invoke_key,
                std::unique_ptr<platform::Runtime> runtime);
    ~Application() override;

    // Assembly: menu, families, channel family. Fails with a description.
    std::expected<void, std::string> assemble();
    // Runs the event loop; returns the exit status.
    int run();

    // --- platform::HostEvents ---
    void on_ready() override;
    void on_terminate() override;
    bool on_reopen(bool has_visible_windows) override;
    void on_launched_again(std::string activation_token) override;
    void on_close_requested(std::string_view window_label) override;
    void on_window_destroyed(std::string_view window_label) override;
    void on_scheme_request(std::string_view webview_label, std::string_view scheme, base::HttpRequest request,
                           platform::Responder respond) override;
    void on_script_message(std::string_view webview_label, std::string message, std::string frame_url) override;
    bool allow_navigation(std::string_view webview_label, const platform::NavigationAction& action) override;
    bool keep_page_after_failed_load(std::string_view webview_label, std::string_view url) override;
    bool allow_response(std::string_view webview_label, const window::ResponseInfo& response) override;
    bool allow_new_window(std::string_view webview_label, std::string_view url) override;
    bool allow_download(std::string_view url) override;
    window::ScriptDialogAnswer answer_script_dialog(std::string_view webview_label,
                                                    window::ScriptDialogKind kind) override;
    window::MediaPrompt media_prompt(std::string_view webview_label, window::MediaRequest request,
                                     std::string_view page_url) override;
    void on_content_process_terminated(std::string_view webview_label) override;
    void on_reload_now(std::string_view webview_label) override;
    void on_load_changed(std::string_view webview_label, const platform::LoadEvent& event) override;
    void on_drag(std::string_view webview_label, const platform::DragEvent& event) override;
    void on_window_drag(std::string_view window_label, const platform::DragEvent& event) override;
    void on_extra_mouse_button(std::string_view webview_label, const platform::ExtraMouseButtonEvent& event) override;

    // Creates a window and its web view from an entry.
    std::expected<void, std::string> create_window(const config::WindowEntry& entry);

    [[nodiscard]] const config::Config& config() const { return m_config; }
    [[nodiscard]] const FamilyRegistry& families() const { return m_families; }
    [[nodiscard]] const desktop::Menu* menu() const { return m_menu ? &*m_menu : nullptr; }
    [[nodiscard]] platform::Runtime& runtime() { return *m_runtime; }
    [[nodiscard]] platform::WebView* webview(std::string_view label);
    [[nodiscard]] platform::Window* window(std::string_view label);
    [[nodiscard]] std::size_t window_count() const { return m_windows.size(); }
    [[nodiscard]] bridge::ChannelStore& channels() { return m_channels; }

    // Runs after the configured windows exist (tests and the development variant use it).
    void set_ready_hook(std::function<void(Application&)> hook) { m_ready_hook = std::move(hook); }
    // The waits between reloads of a page whose process keeps dying; tests shorten them.
    void set_reload_backoff_policy(window::ReloadBackoff::Policy policy);
    // The smoke variant's diagnostic log; none by default.
    void set_smoke_log(std::shared_ptr<SmokeLog> log) { m_smoke_log = std::move(log); }
    void add_window_event_listener(std::function<void(const WindowEvent&)> listener) {
        m_window_event_listeners.push_back(std::move(listener));
    }

private:
    struct WindowRecord {
        std::string label;  // of the window and of its one web view
        base::Url first_page;
        std::unique_ptr<platform::Window> window;
        std::unique_ptr<platform::WebView> webview;
        std::optional<window::PageRecovery> recovery;
        platform::Timer recovery_check;  // the check the recovery asked for
    };

    WindowRecord* find(std::string_view label);
    void clear_tables();
    // Carries out what the page's recovery decided.
    void apply(WindowRecord& record, const window::RecoveryActions& actions);

    config::Config m_config;
    FamilyRegistry m_families;
    std::string m_invoke_key;
    std::unique_ptr<platform::Runtime> m_runtime;
    bridge::PermissionTable m_permissions;
    bridge::ChannelStore m_channels;
    bridge::Dispatcher m_dispatcher;
    bridge::PageCalls m_page_calls;
    std::optional<bridge::PageScripts> m_scripts;  // rendered once the families are registered
    std::optional<desktop::Menu> m_menu;
    std::vector<std::unique_ptr<WindowRecord>> m_windows;
    std::function<void(Application&)> m_ready_hook;
    std::vector<std::function<void(const WindowEvent&)>> m_window_event_listeners;
    std::vector<std::string> m_own_schemes;
    window::ReloadBackoff::Policy m_backoff_policy;
    window::Language m_language = window::Language::english;
    bool m_ready = false;
    std::shared_ptr<SmokeLog> m_smoke_log;
};

}  // namespace ambrel::app
