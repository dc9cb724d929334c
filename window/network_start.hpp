// What the network side can start before the first window exists: the shell knows the one host
// it will load from the moment its configuration is built.
#pragma once

#include <string>
#include <vector>

#include "config/config.hpp"

namespace ambrel::window {

struct NetworkStart {
    bool persistent_session = false;  // a window will use the persistent website data store
    bool ephemeral_session = false;   // a window will use a private one ("incognito")
    std::vector<std::string> hosts;   // names to resolve now, in window order, each once
    bool operator==(const NetworkStart&) const = default;
};

// From the windows created at start-up: the sessions they will use, and the host names of their
// first pages (http and https only; an address given as a literal IP needs no lookup). A
// configuration whose pages come from the shell's own scheme starts nothing.
NetworkStart network_start(const config::Config& config);

}  // namespace ambrel::window
