// A session on one end of a socket pair: the test reads the server's replies
// from the other end.
#pragma once

#include "rtsp_session.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace rtsptest {

// What a standard client's parser demands of the server's output: replies of
// a status line, "Name: value" header lines and an empty line, then a body
// of exactly Content-Length bytes; interleaved frames may come between them.
// Empty when all is well, else what is wrong.
inline std::string CheckReplies(const std::string &text) {
    size_t at = 0;
    while (at < text.size()) {
        if (text[at] == '$') {
            if (text.size() - at < 4)
                return "cut interleaved frame";
            at += 4 + ((static_cast<unsigned char>(text[at + 2]) << 8) | static_cast<unsigned char>(text[at + 3]));
            continue;
        }
        size_t end = text.find("\r\n\r\n", at);
        if (end == std::string::npos)
            return "no empty line after the header at " + std::to_string(at);
        std::string head = text.substr(at, end + 2 - at);
        size_t eol = head.find("\r\n");
        std::string status = head.substr(0, eol);
        if (!(status.rfind("RTSP/1.0 ", 0) == 0 || status.rfind("HTTP/1.0 ", 0) == 0) || status.size() < 13 ||
            !isdigit(static_cast<unsigned char>(status[9])) || status[12] != ' ')
            return "bad status line: " + status;
        long body = 0;
        for (size_t p = eol + 2; p < head.size();) {
            size_t e = head.find("\r\n", p);
            std::string line = head.substr(p, e - p);
            size_t colon = line.find(':');
            if (colon == std::string::npos || colon == 0 || line.find_first_of(" \t") < colon)
                return "not a header line: \"" + line + "\"";
            if (strncasecmp(line.c_str(), "Content-Length:", 15) == 0)
                body = strtol(line.c_str() + 15, nullptr, 10);
            p = e + 2;
        }
        at = end + 4;
        if (text.size() - at < static_cast<size_t>(body))
            return "body shorter than its Content-Length";
        at += static_cast<size_t>(body);
    }
    return "";
}

class PairSession {
public:
    PairSession() {
        RTSP_SessionListReset();
        socketpair(AF_UNIX, SOCK_STREAM, 0, fds_);
        fcntl(fds_[1], F_SETFL, O_NONBLOCK);
        sess_ = RTSP_CreateSession(fds_[0]);
    }
    ~PairSession() {
        if (sess_ != nullptr && Listed())
            RTSP_CloseSession(sess_);
        close(fds_[1]);
        RTSP_SessionListReset();
    }
    RTSP_SESSION_S *get() { return sess_; }
    bool Listed() const {
        for (RTSP_SESSION_S *p = RTSP_SessionFirst(); p != nullptr; p = p->pstNext)
            if (p == sess_)
                return true;
        return false;
    }
    // Puts text in the receive buffer as one read and processes it.
    int Feed(const std::string &text) {
        std::string t = text.substr(0, RTSP_BUF_LEN);
        memcpy(sess_->szRecvBuf, t.data(), t.size());
        sess_->szRecvBuf[t.size()] = '\0';
        sess_->s32RecvLen = static_cast<int>(t.size());
        return RTSP_SessionProcess(sess_);
    }
    // Everything the server sent so far.
    std::string Replies() {
        std::string out;
        char buf[4096];
        ssize_t n;
        while ((n = read(fds_[1], buf, sizeof buf)) > 0)
            out.append(buf, static_cast<size_t>(n));
        EXPECT_EQ(CheckReplies(out), "") << out;
        return out;
    }
    int peer() const { return fds_[1]; }

private:
    int fds_[2] = {-1, -1};
    RTSP_SESSION_S *sess_ = nullptr;
};

}  // namespace rtsptest
