// One running shell per user: an advisory lock decides which process runs, and a unix socket
// next to it carries a later launch over to that process.
//
// Plain POSIX (flock, AF_UNIX), so it works the same with or without a session bus. A backend
// whose system routes a second launch to the running application itself does not use it.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace ambrel::platform {

// What a later launch sends: the desktop's activation token for focusing the window (may be
// empty). One line of text.
std::string encode_launch_message(std::string_view activation_token);
// The token of a received line, or nothing when the line is not a launch message.
std::optional<std::string> parse_launch_message(std::string_view line);

inline constexpr std::string_view launch_acknowledgement = "ok\n";

// Held by the running shell: the lock and the listening socket, both close-on-exec so that the
// engine's child processes never inherit them.
class InstanceListener {
public:
    InstanceListener(int lock_fd, int listen_fd) : m_lock_fd(lock_fd), m_listen_fd(listen_fd) {}
    InstanceListener(InstanceListener&& other) noexcept;
    InstanceListener& operator=(InstanceListener&&) = delete;
    InstanceListener(const InstanceListener&) = delete;
    ~InstanceListener();
    // Non-blocking; accepts one waiting launch, if any (the returned socket is non-blocking).
    [[nodiscard]] int listen_fd() const { return m_listen_fd; }
    [[nodiscard]] std::optional<int> accept() const;

private:
    int m_lock_fd = -1;
    int m_listen_fd = -1;
};

struct InstanceClaim {
    enum class Outcome {
        first,        // this process runs; `listener` takes later launches
        handed_over,  // the running shell took the launch and answered
        no_answer,    // a shell holds the lock but did not answer in time
        unavailable,  // no lock could be set up (directory, path length): run without one
    };
    Outcome outcome = Outcome::unavailable;
    std::optional<InstanceListener> listener;
    std::string error;  // for `unavailable` and `no_answer`
};

// Takes the lock in `directory` (created with mode 0700 when missing) or hands `message` to the
// shell that holds it, waiting at most `patience` for a shell that is still starting. A shell
// answers once its event loop runs, which on a busy machine can be many seconds after its launch
// (two launches from one double click start together), hence the generous default.
InstanceClaim claim_instance(const std::string& directory, std::string_view message,
                             std::chrono::milliseconds patience = std::chrono::seconds(30));

}  // namespace ambrel::platform
