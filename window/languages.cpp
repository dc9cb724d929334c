#include "window/languages.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/text.hpp"

namespace ambrel::window {

LanguageTag split_locale(std::string_view name) {
    const std::string lower = base::ascii_lower(name.substr(0, name.find_first_of(".@")));
    const auto cut = lower.find_first_of("_-");
    if (cut == std::string::npos) return {.language = lower, .territory = {}};
    const std::string rest = lower.substr(cut + 1);
    return {.language = lower.substr(0, cut), .territory = rest.substr(0, rest.find_first_of("_-"))};
}

namespace {

// The territory a language is spelt for when nothing else says: the language's own code
// ("es_ES", "fr_FR", "de_DE", "pt_PT"), except for these.
std::string usual_territory(const std::string& language) {
    static constexpr std::pair<std::string_view, std::string_view> exceptions[] = {
        {"ca", "es"}, {"cs", "cz"}, {"da", "dk"}, {"el", "gr"}, {"en", "us"}, {"et", "ee"}, {"ga", "ie"},
        {"he", "il"}, {"ko", "kr"}, {"nb", "no"}, {"nn", "no"}, {"sl", "si"}, {"sv", "se"}, {"uk", "ua"},
    };
    for (const auto& [code, territory] : exceptions)
        if (code == language) return std::string(territory);
    return language;
}

}  // namespace

std::vector<std::string> page_languages(const std::vector<std::string>& locale_names) {
    std::vector<std::string> tags;
    for (const auto& name : locale_names) {
        const LanguageTag tag = split_locale(name);
        if (tag.language.empty() || tag.language == "c" || tag.language == "posix") continue;
        std::string text = tag.language;
        if (!tag.territory.empty()) {
            text += '-';
            for (char c : tag.territory) text += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        }
        if (std::ranges::find(tags, text) == tags.end()) tags.push_back(std::move(text));
    }
    return tags;
}

std::vector<std::string> spell_checking_languages(const std::vector<std::string>& locale_names, std::string_view locale,
                                                  const std::vector<std::string>& dictionaries) {
    std::vector<std::string> names;  // whole, in lower case with "_"
    std::vector<LanguageTag> tags;
    for (const auto& dictionary : dictionaries) {
        std::string name = base::ascii_lower(dictionary);
        std::ranges::replace(name, '-', '_');
        names.push_back(std::move(name));
        tags.push_back(split_locale(dictionary));
    }
    // The first in name order of those that match.
    auto first = [&](auto&& matches) -> std::optional<std::size_t> {
        std::optional<std::size_t> found;
        for (std::size_t i = 0; i < names.size(); ++i)
            if (matches(i) && (!found || names[i] < names[*found])) found = i;
        return found;
    };
    // The dictionary of that name; for a territory, failing that, a variant of it ("de_DE_frami").
    auto named = [&](const std::string& language, const std::string& territory) -> std::optional<std::size_t> {
        const std::string wanted = territory.empty() ? language : language + "_" + territory;
        if (auto at = std::ranges::find(names, wanted); at != names.end())
            return static_cast<std::size_t>(at - names.begin());
        if (territory.empty()) return std::nullopt;
        return first([&](std::size_t i) { return tags[i].language == language && tags[i].territory == territory; });
    };
    const std::string locale_territory = split_locale(locale).territory;

    std::vector<std::string> chosen;
    std::vector<std::string> languages_chosen;
    for (const auto& locale_name : locale_names) {
        const LanguageTag tag = split_locale(locale_name);
        if (tag.language.empty() || tag.language == "c" || tag.language == "posix") continue;
        std::optional<std::size_t> found;
        if (!tag.territory.empty()) {
            found = named(tag.language, tag.territory);
        } else if (std::ranges::find(languages_chosen, tag.language) != languages_chosen.end()) {
            continue;
        }
        if (!found && !locale_territory.empty()) found = named(tag.language, locale_territory);
        if (!found) found = named(tag.language, "");
        if (!found) found = named(tag.language, usual_territory(tag.language));
        if (!found) found = first([&](std::size_t i) { return tags[i].language == tag.language; });
        if (!found) continue;
        if (std::ranges::find(chosen, dictionaries[*found]) == chosen.end()) chosen.push_back(dictionaries[*found]);
        languages_chosen.push_back(tag.language);
    }
    return chosen;
}

}  // namespace ambrel::window
