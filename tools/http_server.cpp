/*
 * Answers HTTP/1.1 requests on the loopback address, from a handler if it gives a response and
 * otherwise from files below a root folder. start() opens the port and launches one accept thread,
 * which starts a worker thread per connection; the worker runs serve() and takes requests in turn
 * until the peer leaves, a receive times out or m_running turns false. m_mutex guards the handler,
 * the observer, the request log and the worker list, which several threads use. stop() clears
 * m_running and joins all threads.
 */
#include "tools/http_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

namespace ambrel::tools {

namespace {

std::string lower(std::string s) {
    // The parameter is unsigned char because std::tolower is undefined for the negative values a
    // plain char can have.
    std::ranges::transform(s, s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// A peer that hung up must not end the process with SIGPIPE: macOS turns the signal off per
// socket (SO_NOSIGPIPE), Linux per call.
#if defined(SO_NOSIGPIPE)
constexpr int send_flags = 0;
void keep_sigpipe_away(int fd) {
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
}
#else
constexpr int send_flags = MSG_NOSIGNAL;
void keep_sigpipe_away(int) {}
#endif

// Descriptors are not inherited by the programs the tests start (the shell under test).
// SOCK_CLOEXEC and accept4 would do it atomically, but macOS has neither.
void close_on_exec(int fd) { ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC); }

// send() may take only part of the data, so the loop goes on from where it stopped. On false the
// peer may have got an incomplete response, and the connection cannot be used further.
bool send_all(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, send_flags);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

const char* reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 204: return "No Content";
        case 302: return "Found";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        default: return "Status";
    }
}

}  // namespace

std::string content_type_for(const std::string& path) {
    auto ends = [&](const char* ext) {
        std::string e(ext);
        // The length is compared first, since the subtraction would wrap round for a path shorter
        // than the extension. The match is case-sensitive: "a.PNG" is served as octet-stream.
        return path.size() >= e.size() && path.compare(path.size() - e.size(), e.size(), e) == 0;
    };
    if (ends(".html")) return "text/html; charset=utf-8";
    if (ends(".js")) return "text/javascript; charset=utf-8";
    if (ends(".css")) return "text/css; charset=utf-8";
    if (ends(".json")) return "application/json";
    if (ends(".png")) return "image/png";
    if (ends(".svg")) return "image/svg+xml";
    return "application/octet-stream";
}

HttpServer::HttpServer(std::string root, int port) : m_root(std::move(root)), m_port(port) {}

HttpServer::~HttpServer() { stop(); }

bool HttpServer::start() {
    m_listen_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (m_listen_fd < 0) return false;
    close_on_exec(m_listen_fd);
    // Lets a restarted server bind its port again while old connections are still in TIME_WAIT.
    int one = 1;
    ::setsockopt(m_listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(m_port));
    if (::bind(m_listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_listen_fd, 128) != 0) {
        ::close(m_listen_fd);
        m_listen_fd = -1;
        return false;
    }
    // With port 0 the system picks a free port, so the real one is read back into m_port.
    socklen_t len = sizeof addr;
    ::getsockname(m_listen_fd, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    // Must be set before the thread starts, or accept_loop could see false and return at once.
    m_running = true;
    m_thread = std::thread([this] { accept_loop(); });
    return true;
}

void HttpServer::stop() {
    // The exchange lets only the first call do the work, so an explicit stop() followed by the
    // destructor is fine.
    if (!m_running.exchange(false)) return;
    ::shutdown(m_listen_fd, SHUT_RDWR);
    ::close(m_listen_fd);
    // The accept thread goes first; after that no new worker can be added to the list.
    if (m_thread.joinable()) m_thread.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(m_mutex);
        // The workers are moved out under the lock but joined without it: serve() takes the same
        // mutex to log a request, so joining while holding it could deadlock.
        workers.swap(m_workers);
    }
    for (auto& w : workers) {
        if (w.joinable()) w.join();
    }
}

void HttpServer::set_handler(Handler handler) {
    std::lock_guard lock(m_mutex);
    m_handler = std::move(handler);
}

void HttpServer::set_observer(std::function<void(const ServedRequest&)> observer) {
    std::lock_guard lock(m_mutex);
    m_observer = std::move(observer);
}

std::vector<ServedRequest> HttpServer::requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

void HttpServer::clear_requests() {
    std::lock_guard lock(m_mutex);
    m_requests.clear();
}

void HttpServer::accept_loop() {
    while (m_running) {
        int fd = ::accept(m_listen_fd, nullptr, nullptr);
        if (fd < 0) {
            // accept() also fails because stop() shut the socket down; m_running tells that from
            // an error worth another try.
            if (!m_running) return;
            continue;
        }
        close_on_exec(fd);
        keep_sigpipe_away(fd);
        std::lock_guard lock(m_mutex);
        m_workers.emplace_back([this, fd] { serve(fd); });
    }
}

void HttpServer::serve(int fd) {
    // A recv() with no data for 5 seconds fails, which closes idle connections and bounds how long
    // such a worker can hold up stop().
    timeval timeout{.tv_sec = 5, .tv_usec = 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Lives across requests: bytes read beyond the end of one request are the start of the next.
    std::string buffer;
    char chunk[16384];
    while (m_running) {
        std::size_t header_end;
        while ((header_end = buffer.find("\r\n\r\n")) == std::string::npos) {
            ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) {
                ::close(fd);
                return;
            }
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
        ServedRequest request;
        request.received = std::chrono::steady_clock::now();
        std::istringstream head(buffer.substr(0, header_end));
        std::string line;
        std::getline(head, line);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream first(line);
        std::string version;
        first >> request.method >> request.target >> version;
        while (std::getline(head, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            auto colon = line.find(':');
            if (colon == std::string::npos) continue;
            std::string value = line.substr(colon + 1);
            // A value of blanks only gives npos here, which erases all of it.
            value.erase(0, value.find_first_not_of(' '));
            // Names are stored in lower case, so lookups such as "content-length" work however the
            // client wrote them. A repeated header keeps its last value.
            request.headers[lower(line.substr(0, colon))] = value;
        }
        buffer.erase(0, header_end + 4);
        std::size_t length = 0;
        if (auto it = request.headers.find("content-length"); it != request.headers.end())
            length = std::stoul(it->second);
        // Part of the body may have come with the headers, so only the rest is read.
        while (buffer.size() < length) {
            ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
        request.body = buffer.substr(0, length);
        buffer.erase(0, std::min(length, buffer.size()));

        Handler handler;
        std::function<void(const ServedRequest&)> observer;
        {
            // Both functions are copied and then called without the lock, so they may themselves
            // call requests() or set_handler().
            std::lock_guard lock(m_mutex);
            m_requests.push_back(request);
            handler = m_handler;
            observer = m_observer;
        }
        if (observer) observer(request);

        std::optional<ServedResponse> response;
        if (handler) response = handler(request);
        if (!response) {
            // "/docs/?v=2" becomes "/docs/" and then "/docs/index.html".
            std::string path = request.target.substr(0, request.target.find_first_of("?#"));
            if (path.empty() || path.back() == '/') path += "index.html";
            ServedResponse file;
            // Two dots anywhere in the path give 404, even in a name like "a..b". An empty root
            // turns file serving off.
            if (path.find("..") != std::string::npos || m_root.empty()) {
                file.status = 404;
            } else {
                std::ifstream in(m_root + path, std::ios::binary);
                if (!in) {
                    file.status = 404;
                    file.body = "not found";
                } else {
                    file.body.assign(std::istreambuf_iterator<char>(in), {});
                    file.headers.emplace_back("Content-Type", content_type_for(path));
                }
            }
            file.headers.emplace_back("Cache-Control", "no-store");
            response = std::move(file);
        }
        std::string out = "HTTP/1.1 " + std::to_string(response->status) + " " + reason(response->status) + "\r\n";
        for (const auto& [name, value] : response->headers) out += name + ": " + value + "\r\n";
        // On a connection that stays open, this length is how the client knows where the body
        // ends.
        out += "Content-Length: " + std::to_string(response->body.size()) + "\r\n";
        out += "Connection: keep-alive\r\n\r\n";
        out += response->body;
        if (!send_all(fd, out)) break;
    }
    ::close(fd);
}

}  // namespace ambrel::tools
