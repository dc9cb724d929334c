// The names the shell and its pages speak by: the scheme that serves the built-in files, with its
// one host, and the scheme that page calls come over, which is also the name of the script-message
// handler they fall back to (bridge/scripts/message-handler.js posts to it).
#pragma once

#include <string_view>

namespace ambrel::base {

inline constexpr std::string_view asset_scheme = "veyra";
inline constexpr std::string_view asset_host = "localhost";
inline constexpr std::string_view ipc_scheme = "ipc";

}  // namespace ambrel::base
