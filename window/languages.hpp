// The desktop's languages, as the pages and the spell checker are to have them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ambrel::window {

// A locale or dictionary name taken apart, in lower case: "es_ES.UTF-8" and "es-es" are
// {"es", "es"}; "de_DE_frami" is {"de", "de"}; "es" is {"es", ""}.
struct LanguageTag {
    std::string language;
    std::string territory;
};
LanguageTag split_locale(std::string_view name);

// From locale names in preference order ("es_ES.UTF-8", "es_ES", "es", "C") to the language tags
// pages are told (Accept-Language, navigator.language: "es-ES", "es"): encodings and modifiers
// dropped, "C" and "POSIX" skipped, no repeats.
std::vector<std::string> page_languages(const std::vector<std::string>& locale_names);

// The installed spelling dictionaries ("es_ES", "en_US", named as the spell checker lists them)
// that text fields are checked with, one for each of the desktop's languages (locale names in
// preference order, "es", "es_ES.UTF-8", "C"...), most preferred first:
// - a language with a territory ("pt_BR") takes its own dictionary when installed;
// - a bare language ("es"), or one whose own is missing, takes the dictionary of that language
//   for the territory of `locale` (the messages locale, "es_ES.UTF-8", as LANG gives it), else
//   the language's bare dictionary, else that of its usual territory ("es_ES", "en_US"), else
//   the first of that language;
// - a bare language adds nothing once an earlier name chose a dictionary of it, so "es_MX:es"
//   is es_MX alone; "C", "POSIX" and languages without a dictionary add nothing.
std::vector<std::string> spell_checking_languages(const std::vector<std::string>& locale_names, std::string_view locale,
                                                  const std::vector<std::string>& dictionaries);

}  // namespace ambrel::window
