// A small loopback HTTP/1.1 server: the development server's, which the tests use as well.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ambrel::tools {

struct ServedRequest {
    std::string method;
    std::string target;                          // path and query as sent
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
    std::chrono::steady_clock::time_point received;
};

struct ServedResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

class HttpServer {
public:
    using Handler = std::function<std::optional<ServedResponse>(const ServedRequest&)>;

    // Serves files under `root` (may be empty) on 127.0.0.1:`port` (0 picks a free port).
    explicit HttpServer(std::string root, int port = 0);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    bool start();
    void stop();
    [[nodiscard]] int port() const { return m_port; }
    [[nodiscard]] std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/"; }

    // Answers before files are looked up; nullopt falls through.
    void set_handler(Handler handler);
    // Called for every request as it arrives (any thread).
    void set_observer(std::function<void(const ServedRequest&)> observer);

    [[nodiscard]] std::vector<ServedRequest> requests() const;
    void clear_requests();

private:
    void accept_loop();
    void serve(int fd);

    std::string m_root;
    int m_port;
    int m_listen_fd = -1;
    std::atomic<bool> m_running{false};
    std::thread m_thread;
    mutable std::mutex m_mutex;
    Handler m_handler;
    std::function<void(const ServedRequest&)> m_observer;
    std::vector<ServedRequest> m_requests;
    std::vector<std::thread> m_workers;
};

std::string content_type_for(const std::string& path);

}  // namespace ambrel::tools
