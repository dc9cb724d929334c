// Serves a folder on loopback for the development variant, the package check and the
// benchmarks. Prints one line per request; a POST to /__report prints its body.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "tools/http_server.hpp"

int main(int argc, char** argv) {
    int port = 4001;
    std::string root = ".";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--port") == 0)
            port = std::stoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--root") == 0)
            root = argv[i + 1];
    }
    ambrel::tools::HttpServer server(root, port);
    server.set_handler([](const ambrel::tools::ServedRequest& request) -> std::optional<ambrel::tools::ServedResponse> {
        if (request.method == "POST" && request.target == "/__report") {
            std::printf("report %s\n", request.body.c_str());
            std::fflush(stdout);
            return ambrel::tools::ServedResponse{
                .status = 204, .headers = {{"Access-Control-Allow-Origin", "*"}}, .body = ""};
        }
        return std::nullopt;
    });
    server.set_observer([](const ambrel::tools::ServedRequest& request) {
        std::printf("%s %s\n", request.method.c_str(), request.target.c_str());
        std::fflush(stdout);
    });
    // Block the stop signals in every thread, so that the main thread takes them with sigwait.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    if (!server.start()) {
        std::fprintf(stderr, "ambrel-devserver: cannot listen on 127.0.0.1:%d\n", port);
        return 1;
    }
    std::printf("serving %s on %s\n", root.c_str(), server.url().c_str());
    std::fflush(stdout);
    int sig = 0;
    sigwait(&set, &sig);
    server.stop();
    return 0;
}
