// Prints the scripts the shell injects into the main window's documents, in injection order,
// as one JSON array, so the benchmark page can time their evaluation in a real engine.
#include <cstdio>

#include <nlohmann/json.hpp>

#include "app/families.hpp"
#include "bridge/scripts.hpp"

int main() {
    using namespace ambrel::bridge;
    ambrel::app::FamilyRegistry families;
    families.add({.name = std::string(ambrel::app::opener_family_name),
                  .page_script_name = std::string(ambrel::app::link_click_script_name)});
    ambrel::app::register_builtin_families(families);
    // Any 20-character key renders the same amount of work as the process key.
    const PageScripts scripts(ScriptOptions{.invoke_key = "0123456789abcdefghij",
                                            .family_scripts = ambrel::app::family_page_scripts(families, os_name())});
    const auto list = scripts.for_webview(WebViewScriptOptions{.window_label = "main", .webview_label = "main"});
    std::puts(nlohmann::json(list).dump().c_str());
}
