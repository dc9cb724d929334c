// The ordered registry of command families.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/dispatch.hpp"

namespace ambrel::app {

struct Family {
    std::string name;
    // The family's page script by its file name (empty when it brings none); see
    // `family_page_scripts`.
    std::string page_script_name{};
    bool initialized = false;
    nlohmann::json settings{};
};

class FamilyRegistry {
public:
    // Removes a family of the same name, then appends: the order is registration order.
    void add(Family family);
    [[nodiscard]] const Family* find(std::string_view name) const;
    [[nodiscard]] std::vector<std::string> names() const;
    [[nodiscard]] const std::vector<Family>& families() const { return m_families; }
    // Initialises every family that is not yet initialised, in registry order.
    template <typename Init>
    void initialize_all(Init&& init) {
        for (auto& family : m_families) {
            if (!family.initialized) {
                init(family);
                family.initialized = true;
            }
        }
    }
    void clear() { m_families.clear(); }

private:
    std::vector<Family> m_families;
};

// The families this shell registers, in their final order, with their page scripts.
struct BuiltinFamily {
    std::string_view name;
    std::string_view page_script_name;
};
inline constexpr BuiltinFamily builtin_families[] = {
    {"path", "path.js"},     {"event", "event.js"}, {"window", "drag-region.js"},
    {"webview", "print.js"}, {"app", ""},           {"resources", ""},
    {"image", ""},           {"menu", ""},
};
inline constexpr std::string_view opener_family_name = "opener";
// The opener's script: link clicks meant for a new window, intercepted in the page.
inline constexpr std::string_view link_click_script_name = "link-click.js";

// Registers the built-in families and then the channel family, as assembly does after the opener.
void register_builtin_families(FamilyRegistry& families);

// The registered families' page scripts in registry order, each rendered by the layer it
// belongs to, for the page scripts' `family_scripts`. `os_name` is the system they are
// rendered for.
std::vector<std::string> family_page_scripts(const FamilyRegistry& families, std::string_view os_name);
inline constexpr std::string_view channel_family_name = bridge::channel_family_name;

}  // namespace ambrel::app
