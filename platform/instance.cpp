/*
 * Decides whether this process becomes the running shell or passes its launch to the one already
 * running. claim_instance tries a file lock: the winner replaces the socket file and gets an
 * InstanceListener owning both descriptors, while a loser connects to that socket, sends one line
 * and waits for the acknowledgement. Both attempts repeat until one succeeds, the lock proves
 * unusable or the deadline passes. The lock settles ownership, not the socket file, which can
 * outlive its process.
 */
#include "platform/instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

namespace ambrel::platform {

namespace {

constexpr std::string_view launch_word = "launch";

// The search starts at 1 to skip a leading slash: /a/b/c makes /a, then /a/b, then the whole path.
// Failures on parents are ignored here, since a missing parent makes the last mkdir fail too.
bool make_private_directory(const std::string& directory) {
    // Parents as needed; the last component private to the user.
    for (std::size_t slash = directory.find('/', 1); slash != std::string::npos;
         slash = directory.find('/', slash + 1)) {
        ::mkdir(directory.substr(0, slash).c_str(), 0700);
    }
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) return false;
    // EEXIST also covers a plain file of that name, so the type is checked separately.
    struct stat info {};
    return ::stat(directory.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

void set_cloexec_nonblocking(int fd) {
    ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

int unix_socket() {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd >= 0) ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
    return fd;
}

// The path must be shorter than sun_path, which claim_instance checks first; the zeroed struct
// then supplies the terminating NUL.
sockaddr_un address_of(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    return address;
}

std::string system_error(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

InstanceClaim ended(InstanceClaim::Outcome outcome, std::string error) {
    return InstanceClaim{outcome, std::nullopt, std::move(error)};
}

// claim_instance stops on answered and, while time is left, retries after either of the others.
enum class Delivery { answered, no_listener, dropped };

// Sends the launch to the shell listening at `path` and waits for its answer until `deadline`.
Delivery deliver(const std::string& path, std::string_view message, std::chrono::steady_clock::time_point deadline) {
    int fd = unix_socket();
    if (fd < 0) return Delivery::no_listener;
    auto address = address_of(path);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return Delivery::no_listener;
    }
    std::size_t sent = 0;
    while (sent < message.size()) {
        ssize_t n = ::send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            ::close(fd);
            return Delivery::dropped;
        }
        sent += static_cast<std::size_t>(n);
    }
    // The shell answers from its event loop, which may still be starting.
    std::string answer;
    while (answer.size() < launch_acknowledgement.size()) {
        auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
        // Checked before the timeout is set, because a zero SO_RCVTIMEO means waiting without
        // limit.
        if (left.count() <= 0) break;
        // 1500000 microseconds left become 1 second plus 500000 microseconds.
        timeval timeout{.tv_sec = static_cast<time_t>(left.count() / 1000000),
                        .tv_usec = static_cast<suseconds_t>(left.count() % 1000000)};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        char buffer[16];
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // The next round recomputes the time left, so interruptions do not extend the wait.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // Extra bytes read along with the acknowledgement also count as dropped.
    return answer == launch_acknowledgement ? Delivery::answered : Delivery::dropped;
}

}  // namespace

std::string encode_launch_message(std::string_view activation_token) {
    std::string line(launch_word);
    std::string token;
    // Tokens are printable text; anything else would break the one-line message.
    for (char c : activation_token) {
        // Bytes from 0x80 up fail whether char is signed or not: as negative values in the first
        // test, as large ones in the second. Spaces go too, so "a b" becomes "ab".
        if (c > ' ' && c < 0x7f) token += c;
    }
    if (!token.empty()) line += ' ' + token;
    line += '\n';
    return line;
}

std::optional<std::string> parse_launch_message(std::string_view line) {
    if (line.ends_with('\n')) line.remove_suffix(1);
    if (!line.starts_with(launch_word)) return std::nullopt;
    line.remove_prefix(launch_word.size());
    if (line.empty()) return std::string();
    // Refuses words that merely begin with the launch word, such as "launcher".
    if (line.front() != ' ') return std::nullopt;
    line.remove_prefix(1);
    // The encoder drops unsuitable bytes; here a single one rejects the whole line.
    for (char c : line) {
        if (c <= ' ' || c >= 0x7f) return std::nullopt;
    }
    return std::string(line);
}

// Leaves -1 behind, so the destructor of the moved-from object closes nothing. claim_instance
// relies on this when it moves the listener into its result.
InstanceListener::InstanceListener(InstanceListener&& other) noexcept
    : m_lock_fd(std::exchange(other.m_lock_fd, -1)), m_listen_fd(std::exchange(other.m_listen_fd, -1)) {}

InstanceListener::~InstanceListener() {
    if (m_listen_fd >= 0) ::close(m_listen_fd);
    if (m_lock_fd >= 0) ::close(m_lock_fd);  // releases the lock
}

std::optional<int> InstanceListener::accept() const {
    int fd = ::accept(m_listen_fd, nullptr, nullptr);
    if (fd < 0) return std::nullopt;
    set_cloexec_nonblocking(fd);
    return fd;
}

InstanceClaim claim_instance(const std::string& directory, std::string_view message,
                             std::chrono::milliseconds patience) {
    using Outcome = InstanceClaim::Outcome;
    const std::string lock_path = directory + "/instance.lock";
    const std::string socket_path = directory + "/instance.socket";
    // Equal length is refused too, which leaves a byte for the terminating NUL.
    if (socket_path.size() >= sizeof(sockaddr_un{}.sun_path)) {
        return ended(Outcome::unavailable, "path too long: " + socket_path);
    }
    if (!make_private_directory(directory)) {
        return ended(Outcome::unavailable, system_error(directory));
    }
    int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_fd < 0) return ended(Outcome::unavailable, system_error(lock_path));

    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (true) {
        if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) {
            // Ours now: a socket file left by a shell that ended is stale.
            ::unlink(socket_path.c_str());
            int listen_fd = unix_socket();
            auto address = address_of(socket_path);
            if (listen_fd < 0 || ::bind(listen_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
                ::listen(listen_fd, 16) != 0) {
                // Built before the closes, which could overwrite errno.
                auto error = system_error(socket_path);
                if (listen_fd >= 0) ::close(listen_fd);
                ::close(lock_fd);
                return ended(Outcome::unavailable, error);
            }
            // accept() relies on this to return empty when no launch is waiting.
            set_cloexec_nonblocking(listen_fd);
            return InstanceClaim{Outcome::first, InstanceListener(lock_fd, listen_fd), {}};
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            auto error = system_error(lock_path);
            ::close(lock_fd);
            return ended(Outcome::unavailable, error);
        }
        // Held: the holder may not listen yet, or may be ending; then the lock comes free.
        if (deliver(socket_path, message, deadline) == Delivery::answered) {
            ::close(lock_fd);
            return ended(Outcome::handed_over, {});
        }
        // Tested after a delivery attempt, so even zero patience tries the lock and the socket
        // once.
        if (std::chrono::steady_clock::now() >= deadline) {
            ::close(lock_fd);
            return ended(Outcome::no_answer, "the running shell did not answer");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace ambrel::platform
