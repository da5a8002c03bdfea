// Server state shared by the listener, the session list and the request layer.
#pragma once

#include <atomic>
#include <mutex>
#include <pthread.h>

struct RtspServerState {
    std::atomic<bool> started{false};
    std::atomic<bool> stop{false};
    std::atomic<int> keepalive{0};  // seconds; 0 disables the keep-alive check
    std::atomic<int> authMode{0};
    int reportInterval = 5;
    int listenSock = -1;
    int wakePipe[2] = {-1, -1};  // a byte on it ends the listener's wait at a stop
    unsigned short port = 554;
    pthread_t listener{};
    bool hasListener = false;
    std::atomic<int> connThreads{0};  // "RtspConn" threads still running
};

RtspServerState &RtspServer();
// Lock order: processing, then list, then a session's own mutex.
std::mutex &RtspAcceptMutex();
std::recursive_mutex &RtspProcessMutex();
std::mutex &RtspListMutex();
