/*
 * Checks label text against a fixed ASCII set and words the clash messages; both messages come
 * from one helper, so they differ only in the noun.
 */
#include "window/labels.hpp"

#include <algorithm>

namespace ambrel::window {

namespace {

bool is_label_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_';
}

std::string exists_message(std::string_view what, std::string_view label) {
    std::string message = "a ";
    message += what;
    message += " with label `";
    message += label;
    message += "` already exists";
    return message;
}

}  // namespace

// The emptiness test has to be explicit, because `all_of` answers true for an empty range.
bool is_valid_label(std::string_view label) { return !label.empty() && std::ranges::all_of(label, is_label_char); }

std::string window_exists_message(std::string_view label) { return exists_message("window", label); }

std::string webview_exists_message(std::string_view label) { return exists_message("webview", label); }

}  // namespace ambrel::window
