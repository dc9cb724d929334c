/*
 * Turns locale names into language tags in one pass that keeps the order of preference.
 */
#include "window/languages.hpp"

#include <algorithm>

namespace ambrel {

std::vector<std::string> preferred_languages(const std::vector<std::string>& locale_names) {
    std::vector<std::string> tags;
    for (const auto& name : locale_names) {
        std::string tag = name.substr(0, name.find_first_of(".@"));
        // Tested after the cut, so "C.UTF-8" is skipped just like "C".
        if (tag.empty() || tag == "C" || tag == "POSIX") continue;
        std::ranges::replace(tag, '_', '-');
        if (std::ranges::find(tags, tag) == tags.end()) tags.push_back(std::move(tag));
    }
    return tags;
}

}  // namespace ambrel
