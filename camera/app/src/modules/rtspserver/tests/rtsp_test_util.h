// A session on one end of a socket pair: the test reads the server's replies
// from the other end.
#pragma once

#include "rtsp_session.h"

#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace rtsptest {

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
        return out;
    }
    int peer() const { return fds_[1]; }

private:
    int fds_[2] = {-1, -1};
    RTSP_SESSION_S *sess_ = nullptr;
};

}  // namespace rtsptest
