// A factory test tool for the namespace tests: one connection to 6880 of
// 10.68.80.1, packets built and read with the module's own framing.
#pragma once

#include "smtd.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace smtdtest {

using namespace std::chrono_literals;

// Blocking test client that owns one TCP connection for its lifetime. The constructor connects,
// Ask sends one fixed-size packet and collects one of the same size, and Finished repeats Ask
// until the item leaves the running state. Check ok() before the first Ask, since a failed
// connection shows only there.
class Tool {
public:
    Tool() {
        // Retries for up to 30 s, so a tool may be created before the service is listening.
        auto end = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < end) {
            fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(6880);
            inet_pton(AF_INET, "10.68.80.1", &a.sin_addr);
            if (connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0)
                return;
            // Each attempt starts with a fresh socket; -1 is what ok() reports as failure if time
            // runs out.
            close(fd_);
            fd_ = -1;
            std::this_thread::sleep_for(50ms);
        }
    }
    ~Tool() {
        if (fd_ >= 0)
            close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    // Sends one request and waits up to the time for its answer.
    bool Ask(int cmd, int item, CVX_TEST_REQ_S *answer, std::chrono::milliseconds within = 3s, int result = 0) {
        CVX_TEST_REQ_S req;
        memset(&req, 0, sizeof req);
        req.command = cmd;
        req.item = item;
        req.type = 3;
        req.result = result;
        req.timeout = 2;
        unsigned char pkt[SMTD_PACKET_LEN];
        // MSG_NOSIGNAL turns a connection closed by the service into a false return instead of a
        // SIGPIPE that would kill the test process.
        if (CVX_AseemblePacket(&req, pkt, sizeof pkt) != SMTD_PACKET_LEN ||
            send(fd_, pkt, sizeof pkt, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof pkt))
            return false;
        size_t got = 0;
        auto end = std::chrono::steady_clock::now() + within;
        while (got < sizeof pkt && std::chrono::steady_clock::now() < end) {
            // TCP may deliver the answer in pieces, so bytes add up in pkt until it is full. The
            // 20 ms poll keeps the deadline checked while nothing arrives.
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0)
                continue;
            ssize_t n = recv(fd_, pkt + got, sizeof pkt - got, 0);
            // Zero means the peer closed the connection, which ends the wait early.
            if (n <= 0)
                return false;
            got += static_cast<size_t>(n);
        }
        return got == sizeof pkt && CVX_ParsePacket(pkt, sizeof pkt, answer) == 0;
    }
    // Result requests until the test no longer runs; its last answer.
    int Finished(int item, std::chrono::milliseconds within) {
        auto end = std::chrono::steady_clock::now() + within;
        CVX_TEST_REQ_S a;
        int last = -1;
        while (std::chrono::steady_clock::now() < end) {
            // Each request has Ask's own 3 s limit, so a slow answer can carry the call past
            // within.
            if (!Ask(CMD_RESULT, item, &a))
                return -1;
            last = a.result;
            if (last != SMTD_RESULT_RUNNING)
                break;
            std::this_thread::sleep_for(20ms);
        }
        // Still SMTD_RESULT_RUNNING when time ran out, or -1 if no request was made.
        return last;
    }

private:
    int fd_ = -1;
};

}  // namespace smtdtest
