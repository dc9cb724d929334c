/*
 * Writes scheme requests, their answers, script messages and events as text lines through one
 * writer function, which open_smoke_log_from_environment ties to a file.
 */
#include "app/smoke_log.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/text.hpp"

namespace ambrel::app {

namespace {

constexpr std::string_view invoke_key_header = "Veyra-Invoke-Key";

}  // namespace

void SmokeLog::headers(const base::Headers& headers) {
    for (const auto& [name, value] : headers.entries()) {
        // Only the length of the invoke key is written, so the log does not give the key away.
        // HTTP header names ignore case, and so must this test.
        if (base::equals_ignore_ascii_case(name, invoke_key_header)) {
            m_write("  " + name + ": (" + std::to_string(value.size()) + " characters, not shown)");
        } else {
            m_write("  " + name + ": " + value);
        }
    }
}

void SmokeLog::scheme_request(std::string_view scheme, const base::HttpRequest& request) {
    // A body behind a reader is not read just to report its size.
    const std::string body = request.body_reader ? std::string("body read when asked for")
                                                 : std::to_string(request.body.size()) + " body bytes";
    m_write(std::string(scheme) + " request " + request.method + " " + request.url + " (" + body + ")");
    headers(request.headers);
}

void SmokeLog::scheme_answer(std::string_view scheme, const base::HttpResponse& response) {
    m_write(std::string(scheme) + " answer " + std::to_string(response.status) + " (" +
            std::to_string(response.body.size()) + " body bytes)");
    headers(response.headers);
}

void SmokeLog::scheme_dropped(std::string_view scheme) {
    m_write(std::string(scheme) + " answer none: the call was dropped");
}

void SmokeLog::script_message(std::string_view frame_url, std::size_t bytes) {
    m_write("ipc message from " + std::string(frame_url) + " (" + std::to_string(bytes) + " bytes)");
}

void SmokeLog::event(std::string_view text) { m_write(text); }

std::shared_ptr<SmokeLog> open_smoke_log_from_environment() {
    const char* path = std::getenv(smoke_log_variable);
    // An unset or empty variable means no log; Application tests for the null pointer before each
    // use.
    if (!path || !*path) return nullptr;
    // Appends, so lines from earlier runs stay.
    std::FILE* raw = std::fopen(path, "a");
    if (!raw) {
        std::fprintf(stderr, "ambrel-desktop: cannot open the smoke log %s: %s\n", path, std::strerror(errno));
        return nullptr;
    }
    // The writer below shares the file, which closes when the last copy of it goes.
    std::shared_ptr<std::FILE> file(raw, [](std::FILE* f) { std::fclose(f); });
    return std::make_shared<SmokeLog>([file](std::string_view line) {
        std::fwrite(line.data(), 1, line.size(), file.get());
        std::fputc('\n', file.get());
        // Flushed line by line, because main ends with _Exit, which need not flush open streams.
        std::fflush(file.get());
    });
}

}  // namespace ambrel::app
