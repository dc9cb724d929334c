// One running shell per user: an advisory lock decides which process runs, and a unix socket
// next to it carries a later launch over to that process.
//
// Plain POSIX (flock, AF_UNIX), so it works the same with or without a session bus. A backend
// whose system routes a second launch to the running application itself does not use it.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host.hpp"

namespace ambrel::platform {

// What a later launch sends: the desktop's activation token for focusing the window (may be
// empty). One line of text.
std::string encode_launch_message(std::string_view activation_token);
// The token of a received line, or nothing when the line is not a launch message.
std::optional<std::string> parse_launch_message(std::string_view line);

inline constexpr std::string_view launch_acknowledgement = "ok\n";

// Tells the launch on `fd` that it was taken. False when that launch is gone (it stopped
// waiting): the running shell carries on, no SIGPIPE is raised.
bool acknowledge_launch(int fd);

// Held by the running shell: the lock and the listening socket, both close-on-exec so that the
// engine's child processes never inherit them.
class InstanceListener {
public:
    InstanceListener(int lock_fd, int listen_fd) : m_lock_fd(lock_fd), m_listen_fd(listen_fd) {}
    InstanceListener(InstanceListener&& other) noexcept;
    InstanceListener& operator=(InstanceListener&&) = delete;
    InstanceListener(const InstanceListener&) = delete;
    ~InstanceListener();
    // -1 when the socket could not be set up: the lock still keeps other launches from running,
    // but none can reach this one.
    [[nodiscard]] int listen_fd() const { return m_listen_fd; }
    // Non-blocking; accepts one waiting launch of this user, if any (the returned socket is
    // non-blocking). A connection from another user is closed unread. The error is EAGAIN when
    // none waits, else why none could be taken (EMFILE: this process has no descriptor left).
    [[nodiscard]] std::expected<int, int> accept() const;

private:
    int m_lock_fd = -1;
    int m_listen_fd = -1;
};

struct InstanceClaim {
    // `run`: this process is the shell, holding the lock in `listener` (none when no directory
    // could hold a lock: it runs without one); `handed_over`: the running shell took the launch
    // and answered; `not_responding`: a shell holds the lock but did not take the launch in time.
    HandOver::Outcome outcome = HandOver::Outcome::run;
    std::optional<InstanceListener> listener{};
    // For `not_responding`: the process id the running shell wrote into the lock file, when readable.
    std::optional<long> running_process{};
    // Lines for standard error: each directory not used and why, that no lock could be had at
    // all, or that later launches cannot reach this shell.
    std::vector<std::string> notes{};
};

// Takes the lock in the first of `directories` that can be trusted with it (created with mode
// 0700 when missing; one that exists must belong to this user and be closed to everybody else),
// or hands `message` to the shell that holds it there, waiting at most `patience` for a shell
// that is still starting. A shell answers once its event loop runs, which on a busy machine can
// be many seconds after its launch (two launches from one double click start together), hence
// the generous default. A lock that is held decides: the later directories are not tried.
InstanceClaim claim_instance(const std::vector<std::string>& directories, std::string_view message,
                             std::chrono::milliseconds patience = std::chrono::seconds(30));

// Makes the directory at `path` (mode 0700, and its missing parents) or accepts the one there
// when it is a directory (not a link) of this user's that nobody else can enter. What the error
// says starts with the path. The lock directories above are held to the same.
std::expected<void, std::string> make_private_directory(const std::string& path);

// Makes the directory at `path` (mode 0700, and its missing parents) or, when this user's
// directory is there but open to others, closes it and everything in it to them (a data
// directory an earlier version left open). The error says what could not be done and why.
std::expected<void, std::string> keep_directory_private(const std::string& path);

struct ShortDirectory {
    std::string path;
    // Said when the usual name is taken and a new directory was made in its place; nothing when
    // one made on an earlier start serves again.
    std::optional<std::string> note;
};

// A directory with a short path under `base` that is this user's alone: `base`/ambrel-<uid>, or,
// when that one is someone else's or open to others, one of this user's `base`/ambrel-<uid>-XXXXXX
// (an earlier one, else a new one). The error says why none could be had.
std::expected<ShortDirectory, std::string> short_private_directory(const std::string& base);

}  // namespace ambrel::platform
