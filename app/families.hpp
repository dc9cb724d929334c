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
    // Page script slot filled by the family (empty when it brings none).
    std::string page_script_name;
    bool initialized = false;
    nlohmann::json settings;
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

// The families this shell registers, in their final order.
inline constexpr std::string_view builtin_family_names[] = {"path", "event",     "window", "webview",
                                                            "app",  "resources", "image",  "menu"};
inline constexpr std::string_view opener_family_name = "opener";
inline constexpr std::string_view channel_family_name = bridge::channel_family_name;

}  // namespace ambrel::app
