/*
 * Asks the kernel for a socket peer's user and sends without SIGPIPE, the Linux way.
 */
#include <sys/socket.h>

#include "platform/gtk/instance_system.hpp"

namespace ambrel::platform::system {

std::optional<uid_t> peer_user(int socket_fd) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    // An answer of another size fails too, so no half-filled uid gets out.
    if (::getsockopt(socket_fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof credentials)
        return std::nullopt;
    return credentials.uid;
}

// Linux turns the signal off per call.
ssize_t send_quietly(int socket_fd, const char* data, std::size_t size) {
    // A partial count goes back unretried; a gone peer gives -1 with EPIPE.
    return ::send(socket_fd, data, size, MSG_NOSIGNAL);
}

}  // namespace ambrel::platform::system
