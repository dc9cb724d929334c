/*
 * Finds who is behind a unix socket and writes to it without SIGPIPE, by the means macOS offers.
 */
#include <sys/socket.h>
#include <unistd.h>

#include "platform/instance_system.hpp"

namespace ambrel::platform::system {

std::optional<uid_t> peer_user(int socket_fd) {
    uid_t user = 0;
    gid_t group = 0;
    if (::getpeereid(socket_fd, &user, &group) != 0) return std::nullopt;
    return user;
}

// macOS turns the signal off per socket.
ssize_t send_quietly(int socket_fd, const char* data, std::size_t size) {
    // Set before each send, so callers need not prepare the socket.
    int one = 1;
    ::setsockopt(socket_fd, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
    return ::send(socket_fd, data, size, 0);
}

}  // namespace ambrel::platform::system
