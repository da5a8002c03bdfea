// A plain TCP client for the namespace tests, and helpers to run peers.
#pragma once

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <regex>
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

// Checks with gtest assertions; the includer links GoogleTest.
// Everything a well-behaved client does, each request answered in time.
inline void PlayAndLeave(const std::string &url) {
    using namespace std::chrono_literals;
    Client c(554);
    ASSERT_TRUE(c.ok());
    c.Send(rtsptest::Options(url, 1));
    EXPECT_EQ(c.Read("\r\n\r\n").rfind("RTSP/1.0 200 OK\r\nCSeq: 1\r\n", 0), 0u);
    c.Send("DESCRIBE " + url + " RTSP/1.0\r\nCSeq: 2\r\nAccept: application/sdp\r\n\r\n");
    std::string d = c.Read("a=rtpmap:96 H264/90000\r\n");
    EXPECT_EQ(d.rfind("RTSP/1.0 200 OK\r\nCSeq: 2\r\n", 0), 0u) << d;
    c.Send("SETUP " + url + "/trackID=0 RTSP/1.0\r\nCSeq: 3\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n");
    // The description may go on past the video (audio): what comes before the SETUP reply is its rest.
    std::string su = c.Read("CSeq: 3\r\n");
    su += c.Read("\r\n\r\n");
    EXPECT_NE(su.find("RTSP/1.0 200 OK\r\nCSeq: 3\r\n"), std::string::npos) << su;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(su, m, std::regex("Session: (\\d+);")));
    std::string id = m[1];
    c.Send("PLAY " + url + " RTSP/1.0\r\nCSeq: 4\r\nSession: " + id + "\r\n\r\n");
    std::string p = c.Read("\r\n\r\n");
    EXPECT_EQ(p.rfind("RTSP/1.0 200 OK\r\nCSeq: 4\r\n", 0), 0u) << p;
    c.Send("TEARDOWN " + url + " RTSP/1.0\r\nCSeq: 5\r\nSession: " + id + "\r\n\r\n");
    // Interleaved media come first; the reply follows them.
    std::string t = c.Read("CSeq: 5\r\n");
    EXPECT_NE(t.find("RTSP/1.0 200 OK\r\nCSeq: 5\r\n"), std::string::npos) << t.size();
}

// A session that trickles an interleaved frame, one that stops half-way
// through a request and a connection that sends half its first request hold
// up nobody: another client plays and leaves meanwhile, and each of the
// three is closed by its own time-out.
inline void CheckSlowClients(const std::string &url) {
    using namespace std::chrono_literals;
    // A session that starts an interleaved frame and trickles it a byte at a time.
    Client trickle(554);
    trickle.Send(rtsptest::Options(url, 1));
    ASSERT_NE(trickle.Read("\r\n\r\n").find("200 OK"), std::string::npos);
    trickle.Send(std::string("$\x00\x10\x00", 4));
    std::atomic<bool> stop{false};
    std::thread dripper([&] {
        for (int i = 0; i < 100 && !stop; ++i) {
            trickle.Send("x");
            std::this_thread::sleep_for(200ms);
        }
    });
    // A session that sends half a request, and a connection that sends half its first one.
    Client half(554);
    half.Send(rtsptest::Options(url, 1));
    ASSERT_NE(half.Read("\r\n\r\n").find("200 OK"), std::string::npos);
    half.Send("DESCRIBE " + url + " RTSP/1.0\r\nCSeq: 2\r\n");
    Client first(554);
    first.Send("OPTIONS " + url + " RTSP/1.0\r\nCSe");
    std::this_thread::sleep_for(300ms);

    auto start = std::chrono::steady_clock::now();
    PlayAndLeave(url);
    PlayAndLeave(url);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4500ms) << "answered before any slow client timed out";
    EXPECT_TRUE(trickle.WaitClosed(20000)) << "the trickling session has a time-out of its own";
    stop = true;
    dripper.join();
    EXPECT_TRUE(half.WaitClosed(10000));
    EXPECT_TRUE(first.WaitClosed(20000)) << "an unfinished first request has a time-out too";
}

}  // namespace rtsptest
