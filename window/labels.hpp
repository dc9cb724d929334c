// Window and web-view labels: the names under which windows and web views are registered.
#pragma once

#include <string>
#include <string_view>

namespace ambrel::window {

inline constexpr std::string_view invalid_label_message =
    "Window labels must only include alphanumeric characters, `-`, `/`, `:` and `_`.";

// ASCII letters and digits, '-', '/', ':' and '_'. The empty text is refused: a label has to
// name something, and an empty one could not be told apart from "no label" where it is used.
bool is_valid_label(std::string_view label);

// "a window with label `main` already exists"
std::string window_exists_message(std::string_view label);
// "a webview with label `main` already exists"
std::string webview_exists_message(std::string_view label);

}  // namespace ambrel::window
