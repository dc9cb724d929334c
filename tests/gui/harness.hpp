// Runs the real shell (core + GTK backend) in the test process against a loopback server.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/application.hpp"
#include "app/startup.hpp"
#include "tools/http_server.hpp"

using GMenuModel = struct _GMenuModel;
using GtkWindow = struct _GtkWindow;
using GtkFileChooser = struct _GtkFileChooser;

namespace ambrel::platform::gtk {
class GtkWindowImpl;
}

namespace ambrel::testing {

using tools::HttpServer;
using tools::ServedRequest;
using tools::ServedResponse;
using namespace ambrel::app;

using namespace std::chrono_literals;

// Every wait below stretches by this factor in a build that runs the shell several times
// slower (the sanitizers), so that a window long enough here is long enough there.
extern const int wait_scale;

// Iterates the main loop until `condition` holds or `timeout` (scaled) passes; returns the
// condition. With EXPECT_FALSE it shows that something does NOT happen within the window; a test
// doing so first shows, with the same window, that it does happen when it should (a control).
bool pump_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s);
// Iterates the main loop for `duration` (scaled), letting what is under way settle.
void pump_for(std::chrono::milliseconds duration);
// The text on the display's clipboard; empty when there is none within 2 s.
std::string clipboard_text();
// The action name ("item-7") of the first menu item labelled `label` in `model`, searched depth
// first; empty when there is none.
std::string menu_action_for(GMenuModel* model, const std::string& label);
// The GTK side of the main window.
platform::gtk::GtkWindowImpl& native_window(Application& app);
// Visible windows of the process besides the main window (dialogs, panels).
std::vector<GtkWindow*> other_windows(Application& app);
// The engine's page processes below this one (the sandbox puts launchers in between).
std::vector<pid_t> web_processes();
// The first window besides the main one to show (a dialog, a panel); null when none comes.
GtkWindow* wait_for_other_window(Application& app);
// The window that a click on a file input opened, once it shows, if it is a file chooser; null
// when no window came or the one that came is something else.
GtkFileChooser* wait_for_file_chooser(Application& app);

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the shell on `path` of the loopback server; runs `body` once the window exists,
    // then quits unless the body ended the loop itself. Returns the loop's exit status.
    int run_shell(const std::string& path, const std::function<void(Application&)>& body,
                  const std::function<void(config::BuildSettings&)>& adjust = {});

    // Evaluates an expression in the main frame and returns its JSON value.
    std::expected<nlohmann::json, std::string> eval(const std::string& expression);
    // Runs an async function body (may use await) and returns its value or "throw: <reason>".
    std::expected<nlohmann::json, std::string> eval_async(const std::string& body,
                                                          std::chrono::milliseconds timeout = 10s);
    // The names of the files the file input `input_id` holds, as a JSON array ("?" when the
    // page cannot be read).
    nlohmann::json chosen_file_names(const std::string& input_id);
    // Waits until the document at the given path has finished loading.
    bool wait_for_load(const std::string& path_suffix = "", std::chrono::milliseconds timeout = 15s);

    std::string url(const std::string& path = "") const { return m_server->url() + path; }
    HttpServer& server() { return *m_server; }
    Application& app() { return *m_app; }
    platform::WebView& webview();
    const std::filesystem::path& home() const { return m_home; }

    static std::string site_root();

private:
    std::unique_ptr<HttpServer> m_server;
    Application* m_app = nullptr;
    std::filesystem::path m_home;
};

// Captures what the process writes to standard error while it lives.
class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    std::string text();

private:
    int m_saved = -1;
    std::filesystem::path m_path;
};

}  // namespace ambrel::testing
