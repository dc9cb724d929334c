#include "platform/gtk/instance.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <expected>
#include <thread>
#include <utility>

#include "platform/gtk/instance_system.hpp"

namespace ambrel::platform {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view launch_word = "launch";
constexpr char lock_name[] = "instance.lock";
constexpr char socket_name[] = "instance.socket";
// How long a launch waits before it tries the running shell again (not listening yet, ending,
// or too busy to take another connection).
constexpr auto retry_pause = std::chrono::milliseconds(50);

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    Descriptor(Descriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Descriptor& operator=(Descriptor&&) = delete;
    ~Descriptor() {
        if (m_fd >= 0) ::close(m_fd);
    }
    explicit operator bool() const { return m_fd >= 0; }
    [[nodiscard]] int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

std::string system_error(std::string_view what, int error = errno) {
    return std::string(what) + ": " + std::strerror(error);
}

// Missing parents are made private to the user too. The first parent that could not be made
// says why, where the directory itself would only say that it has no parent.
std::optional<std::string> make_parents(const std::string& directory) {
    for (std::size_t slash = directory.find('/', 1); slash != std::string::npos;
         slash = directory.find('/', slash + 1)) {
        const std::string parent = directory.substr(0, slash);
        if (::mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST) return system_error(parent);
    }
    return std::nullopt;
}

std::string mode_text(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

struct LockDirectory {
    std::string path;
    Descriptor directory;
    Descriptor lock;
};

// The directory at `path`, made when missing, trusted only when it is this user's and nobody
// else's (see make_private_directory). Checked on the opened directory, not by its path again.
std::expected<Descriptor, std::string> open_private_directory(const std::string& path) {
    auto parent_error = make_parents(path);
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        return std::unexpected(parent_error ? *parent_error : system_error(path));
    }
    Descriptor directory(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!directory) return std::unexpected(system_error(path));
    struct stat info{};
    if (::fstat(directory.get(), &info) != 0) return std::unexpected(system_error(path));
    if (info.st_uid != ::geteuid()) return std::unexpected(path + ": owned by another user");
    if ((info.st_mode & 077) != 0)
        return std::unexpected(path + ": open to other users (mode " + mode_text(info.st_mode) + ")");
    return directory;
}

// Takes group and other rights off everything under the directory `fd` (which it closes),
// without following links. A file that cannot be changed is left as it is: the directory's own
// mode keeps others out of it.
void close_entries_to_others(int fd) {
    DIR* entries = ::fdopendir(fd);
    if (!entries) {
        ::close(fd);
        return;
    }
    while (const dirent* entry = ::readdir(entries)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat info{};
        if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(info.st_mode)) continue;
        if ((info.st_mode & 077) != 0) (void)::fchmodat(fd, entry->d_name, info.st_mode & 07700, 0);
        if (S_ISDIR(info.st_mode)) {
            int child = ::openat(fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0) close_entries_to_others(child);
        }
    }
    ::closedir(entries);
}

// The lock directory, trusted only when it is this user's and nobody else's: anyone else who can
// write there could stand in for the running shell, or swap the lock file for a link to one of
// the user's files. The lock file is opened in the directory that was checked, not by its path.
std::expected<LockDirectory, std::string> open_lock_directory(const std::string& path) {
    auto directory = open_private_directory(path);
    if (!directory) return std::unexpected(directory.error());
    Descriptor lock(::openat(directory->get(), lock_name, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!lock) return std::unexpected(system_error(path + "/" + lock_name));
    return LockDirectory{path, std::move(*directory), std::move(lock)};
}

// The holder's process id, for a later launch to name it when it does not answer.
void write_holder(int lock_fd) {
    const std::string text = std::to_string(::getpid()) + "\n";
    // Written over the previous holder's and then cut to length: a reader never sees it empty.
    if (::pwrite(lock_fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()))
        (void)!::ftruncate(lock_fd, static_cast<off_t>(text.size()));
}

std::optional<long> read_holder(int lock_fd) {
    char buffer[24];
    ssize_t n = ::pread(lock_fd, buffer, sizeof buffer, 0);
    if (n <= 0) return std::nullopt;
    std::string_view text(buffer, static_cast<std::size_t>(n));
    if (text.ends_with('\n')) text.remove_suffix(1);
    long pid = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
    if (error != std::errc() || end != text.data() + text.size() || pid <= 0) return std::nullopt;
    return pid;
}

void set_cloexec_nonblocking(int fd) {
    ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

Descriptor unix_socket() {
    Descriptor fd(::socket(AF_UNIX, SOCK_STREAM, 0));
    if (fd) set_cloexec_nonblocking(fd.get());
    return fd;
}

enum class SocketCall { bind, connect };

bool socket_done(int socket_fd, SocketCall call) {
    sockaddr_un address{};
    socklen_t size = sizeof address;
    auto* name = reinterpret_cast<sockaddr*>(&address);
    if (call == SocketCall::connect) return ::getpeername(socket_fd, name, &size) == 0;
    return ::getsockname(socket_fd, name, &size) == 0 && size > offsetof(sockaddr_un, sun_path) &&
           address.sun_path[0] != '\0';
}

int call_socket(int socket_fd, const sockaddr_un& address, SocketCall call) {
    const auto* name = reinterpret_cast<const sockaddr*>(&address);
    return call == SocketCall::bind ? ::bind(socket_fd, name, sizeof address)
                                    : ::connect(socket_fd, name, sizeof address);
}

// Binds or connects `socket_fd` to the socket in the lock directory. A socket address holds
// little more than 100 bytes, and a home directory's path alone can be longer: a path that does
// not fit is named relative to the directory instead. Neither Linux nor macOS has bindat or
// connectat, and the working directory belongs to the whole process (other threads resolve
// paths against it), so a child that exists only for this call takes the directory as its own
// and binds or connects the socket it shares with this process; it runs only async-signal-safe
// calls, as a child of a threaded process must. The child costs a millisecond or more (this
// process waits until it has been scheduled and has ended), so a path that fits is used as it
// is. Returns 0 or the error.
int at_lock_directory(const LockDirectory& directory, int socket_fd, SocketCall call) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = directory.path + "/" + socket_name;
    if (path.size() < sizeof address.sun_path) {
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        return call_socket(socket_fd, address, call) == 0 ? 0 : errno;
    }
    std::memcpy(address.sun_path, socket_name, sizeof socket_name);
    const int directory_fd = directory.directory.get();
    const pid_t child = ::fork();
    if (child == 0) {
        int result = ::fchdir(directory_fd);
        if (result == 0) result = call_socket(socket_fd, address, call);
        ::_exit(result == 0 ? 0 : errno);
    }
    if (child < 0) return errno;
    int status = 0;
    pid_t waited = 0;
    do waited = ::waitpid(child, &status, 0);
    while (waited < 0 && errno == EINTR);
    // The socket says whether it worked; the exit status only says why not. (A parent that
    // ignores SIGCHLD has its children reaped for it, and then there is no status at all.)
    if (socket_done(socket_fd, call)) return 0;
    return waited == child && WIFEXITED(status) && WEXITSTATUS(status) != 0 ? WEXITSTATUS(status) : EIO;
}

// Waits until `fd` is ready for `events` or the deadline passes.
bool wait_for(int fd, short events, Clock::time_point deadline) {
    while (true) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        pollfd wait{.fd = fd, .events = events, .revents = 0};
        int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
    }
}

enum class Delivery { answered, no_listener, dropped };

// Sends the launch to the shell listening in the lock directory and waits for its answer; every
// step, the connection included, ends at `deadline`. The socket is non-blocking, so a shell that
// stopped accepting (its backlog full) refuses the connection instead of holding it.
Delivery deliver(const LockDirectory& directory, std::string_view message, Clock::time_point deadline) {
    Descriptor fd = unix_socket();
    if (!fd || at_lock_directory(directory, fd.get(), SocketCall::connect) != 0) return Delivery::no_listener;
    std::size_t sent = 0;
    while (sent < message.size()) {
        if (!wait_for(fd.get(), POLLOUT, deadline)) return Delivery::dropped;
        ssize_t n = system::send_quietly(fd.get(), message.data() + sent, message.size() - sent);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) return Delivery::dropped;
        sent += static_cast<std::size_t>(n);
    }
    // The shell answers from its event loop, which may still be starting.
    std::string answer;
    while (answer.size() < launch_acknowledgement.size() && wait_for(fd.get(), POLLIN, deadline)) {
        char buffer[16];
        ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) break;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    return answer == launch_acknowledgement ? Delivery::answered : Delivery::dropped;
}

// The lock is ours: record who holds it and listen for later launches.
InstanceClaim become_first(LockDirectory opened, std::vector<std::string> notes) {
    write_holder(opened.lock.get());
    // A socket file left by a shell that ended is stale.
    ::unlinkat(opened.directory.get(), socket_name, 0);
    Descriptor listener = unix_socket();
    int error = listener ? at_lock_directory(opened, listener.get(), SocketCall::bind) : errno;
    if (error == 0 && ::listen(listener.get(), 16) != 0) error = errno;
    if (error != 0) {
        // Still the one that runs: the lock keeps the website data to this process.
        notes.push_back(system_error(
            "later launches cannot reach this shell, its socket failed: " + opened.path + "/" + socket_name, error));
    }
    return InstanceClaim{.outcome = HandOver::Outcome::run,
                         .listener = InstanceListener(opened.lock.release(), error == 0 ? listener.release() : -1),
                         .running_process = std::nullopt,
                         .notes = std::move(notes)};
}

}  // namespace

std::string encode_launch_message(std::string_view activation_token) {
    std::string line(launch_word);
    std::string token;
    // Tokens are printable text; anything else would break the one-line message.
    for (char c : activation_token) {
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
    if (line.front() != ' ') return std::nullopt;
    line.remove_prefix(1);
    for (char c : line) {
        if (c <= ' ' || c >= 0x7f) return std::nullopt;
    }
    return std::string(line);
}

bool acknowledge_launch(int fd) {
    return system::send_quietly(fd, launch_acknowledgement.data(), launch_acknowledgement.size()) ==
           static_cast<ssize_t>(launch_acknowledgement.size());
}

InstanceListener::InstanceListener(InstanceListener&& other) noexcept
    : m_lock_fd(std::exchange(other.m_lock_fd, -1)), m_listen_fd(std::exchange(other.m_listen_fd, -1)) {}

InstanceListener::~InstanceListener() {
    if (m_listen_fd >= 0) ::close(m_listen_fd);
    if (m_lock_fd >= 0) ::close(m_lock_fd);  // releases the lock
}

std::expected<int, int> InstanceListener::accept() const {
    if (m_listen_fd < 0) return std::unexpected(EBADF);
    while (true) {
        int fd = ::accept(m_listen_fd, nullptr, nullptr);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return std::unexpected(errno == EWOULDBLOCK ? EAGAIN : errno);
        }
        set_cloexec_nonblocking(fd);
        // Only this user's launches: the directory keeps others out, and this holds even when
        // someone with the rights of the directory's owner let them in.
        if (system::peer_user(fd) == ::geteuid()) return fd;
        ::close(fd);
    }
}

std::expected<void, std::string> make_private_directory(const std::string& path) {
    auto directory = open_private_directory(path);
    if (!directory) return std::unexpected(directory.error());
    return {};
}

std::expected<void, std::string> keep_directory_private(const std::string& path) {
    auto parent_error = make_parents(path);
    if (::mkdir(path.c_str(), 0700) == 0) return {};
    if (errno != EEXIST) return std::unexpected(parent_error ? *parent_error : system_error(path));
    // A link is followed: the user may keep the data elsewhere.
    Descriptor directory(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory) return std::unexpected(system_error(path));
    struct stat info{};
    if (::fstat(directory.get(), &info) != 0) return std::unexpected(system_error(path));
    if (info.st_uid != ::geteuid()) return std::unexpected(path + ": owned by another user");
    if ((info.st_mode & 077) == 0) return {};
    // Made by a version that left it open, or by hand: closed first, then what is in it.
    if (::fchmod(directory.get(), info.st_mode & 07700) != 0)
        return std::unexpected(
            system_error(path + ": cannot be closed to other users (mode " + mode_text(info.st_mode) + ")"));
    close_entries_to_others(directory.release());
    return {};
}

std::expected<ShortDirectory, std::string> short_private_directory(const std::string& base) {
    const std::string name = "ambrel-" + std::to_string(::geteuid());
    std::string directory = base + "/" + name;
    auto made = make_private_directory(directory);
    if (made) return ShortDirectory{.path = directory, .note = std::nullopt};
    // A name anyone can take first. One of this user's made on an earlier start serves again,
    // so that starts do not pile them up; otherwise a new one is surely this user's.
    if (DIR* entries = ::opendir(base.c_str())) {
        std::optional<std::string> earlier;
        while (const dirent* entry = ::readdir(entries)) {
            const std::string_view entry_name = entry->d_name;
            if (entry_name.size() != name.size() + 7 || !entry_name.starts_with(name + "-")) continue;
            if (make_private_directory(base + "/" + std::string(entry_name))) {
                earlier = base + "/" + std::string(entry_name);
                break;
            }
        }
        ::closedir(entries);
        if (earlier) return ShortDirectory{.path = std::move(*earlier), .note = std::nullopt};
    }
    std::string fresh = directory + "-XXXXXX";
    if (!::mkdtemp(fresh.data())) return std::unexpected(made.error() + "; " + system_error(fresh));
    return ShortDirectory{.path = fresh, .note = "not using " + made.error() + ": using " + fresh + " instead"};
}

InstanceClaim claim_instance(const std::vector<std::string>& directories, std::string_view message,
                             std::chrono::milliseconds patience) {
    using Outcome = HandOver::Outcome;
    std::vector<std::string> notes;
    const auto deadline = Clock::now() + patience;
    for (const auto& path : directories) {
        auto opened = open_lock_directory(path);
        if (!opened) {
            notes.push_back("not keeping the single-instance lock in " + opened.error());
            continue;
        }
        while (true) {
            if (::flock(opened->lock.get(), LOCK_EX | LOCK_NB) == 0) {
                return become_first(std::move(*opened), std::move(notes));
            }
            if (errno == EINTR) continue;
            if (errno != EWOULDBLOCK) {
                notes.push_back("not keeping the single-instance lock in " + system_error(path + "/" + lock_name));
                break;
            }
            // Held: the holder may not listen yet, or may be ending; then the lock comes free.
            if (deliver(*opened, message, deadline) == Delivery::answered) {
                return InstanceClaim{.outcome = Outcome::handed_over, .notes = std::move(notes)};
            }
            if (Clock::now() >= deadline) {
                return InstanceClaim{.outcome = Outcome::not_responding,
                                     .listener = std::nullopt,
                                     .running_process = read_holder(opened->lock.get()),
                                     .notes = std::move(notes)};
            }
            std::this_thread::sleep_for(retry_pause);
        }
    }
    notes.emplace_back(
        "no single-instance lock could be had: this shell runs without one, and a later launch will run beside it");
    return InstanceClaim{.outcome = Outcome::run, .notes = std::move(notes)};
}

}  // namespace ambrel::platform
