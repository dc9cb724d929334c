// The user's preferred languages as web-engine language tags.
#pragma once

#include <string>
#include <vector>

namespace ambrel {

// From locale names in preference order ("es_ES.UTF-8", "es_ES", "es", "C") to language
// tags ("es-ES", "es"): encodings and modifiers dropped, "C" and "POSIX" skipped, no repeats.
std::vector<std::string> preferred_languages(const std::vector<std::string>& locale_names);

}  // namespace ambrel
