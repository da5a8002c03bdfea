// A plain TCP client for the namespace tests, and helpers to run peers.
#pragma once

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace rtsptest {

class Client {
public:
    explicit Client(int port) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~Client() { Close(); }
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;
    bool ok() const { return fd_ >= 0; }
    void Close() {
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
    }
    bool Send(const std::string &s) {
        return fd_ >= 0 && send(fd_, s.data(), s.size(), MSG_NOSIGNAL) == (ssize_t)s.size();
    }
    // Reads until the text holds `until` (or the peer closes, or the time is up).
    std::string Read(const std::string &until, int timeoutMs = 3000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end && buf_.find(until) == std::string::npos) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            char b[4096];
            ssize_t n = recv(fd_, b, sizeof b, 0);
            if (n <= 0) {
                closed_ = true;
                break;
            }
            buf_.append(b, static_cast<size_t>(n));
        }
        std::string out;
        size_t at = buf_.find(until);
        if (at == std::string::npos) {
            out.swap(buf_);
        } else {
            out = buf_.substr(0, at + until.size());
            buf_.erase(0, at + until.size());
        }
        return out;
    }
    // True when the server closed the connection within the time.
    bool WaitClosed(int timeoutMs) {
        Read(std::string(1, '\0') + "never", timeoutMs);
        return closed_;
    }

private:
    int fd_ = -1;
    std::string buf_;
    bool closed_ = false;
};

inline std::string Peer(const std::string &cmd) {
    std::string out;
    FILE *p = popen((cmd + " 2>&1").c_str(), "r");
    char b[4096];
    size_t n;
    while (p != nullptr && (n = fread(b, 1, sizeof b, p)) > 0)
        out.append(b, n);
    if (p != nullptr)
        pclose(p);
    return out;
}

inline std::string Options(const std::string &url, int cseq) {
    return "OPTIONS " + url + " RTSP/1.0\r\nCSeq: " + std::to_string(cseq) + "\r\n\r\n";
}

}  // namespace rtsptest
