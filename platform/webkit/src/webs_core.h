// The kit's shared state: one instance, touched only by the thread that serves
// events (the call record and the faults have their own lock).
#ifndef WEBS_CORE_H
#define WEBS_CORE_H

#include <microhttpd.h>

#include <chrono>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "webs.h"

namespace webs {

using Clock = std::chrono::steady_clock;

// Dispatch tries routes in file order and the first matching prefix decides, so "/sd/" has to
// stand before "/" to have any effect.
struct Route {
    std::string prefix;
    std::string handler;
    bool isProtected = false;
};

struct Legacy {
    std::string prefix;
    WebsLegacyHandlerProc fn;
};

// Lives from the first Access call for a request until Completed deletes it. wp.priv points back
// here, and wp.path and wp.method point into the strings below, which therefore must not be
// reassigned or grown.
struct Request {
    Webs wp{};
    MHD_Connection *conn = nullptr;
    std::string path, method;
    std::string body;
    std::map<std::string, std::string> vars;
    // Uploads.
    MHD_PostProcessor *post = nullptr;
    WebsUpload *current = nullptr;
    int fd = -1;
    int uploads = 0;
    size_t discarded = 0;
    // Refusal found while the request came in (413, 400, 500).
    int failCode = 0;
    std::string failMsg;
    // Answer.
    int status = 200;
    long length = -1;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string out;
    // Non-null means the answer is ready to queue. The request holds its own reference, which
    // Completed releases.
    MHD_Response *response = nullptr;
    // Set before the handlers run, so that a resumed request is not dispatched a second time.
    bool dispatched = false;
    bool done = false;
    bool suspended = false;
    bool timedOut = false;
    // Set by Suspend, and meaningful only while the request waits.
    Clock::time_point deadline;
};

struct Kit {
    bool open = false;
    std::string documents;
    std::vector<Route> routes;
    std::list<Legacy> legacy;  // head first
    std::map<std::string, WebsJstProc> jst;
    std::map<std::string, WebsActionProc> actions;
    // LoadRoutes refuses a route whose handler is not listed here, so custom handlers must be
    // defined before websOpen reads the route file.
    std::map<std::string, WebsHandlerProc> services;
    std::vector<std::string> roles, users;
    WebsCheckProc check = nullptr;
    WebsTempNameProc tempName = nullptr;
    std::vector<MHD_Daemon *> daemons;
    MHD_Daemon *local = nullptr;  // the in-process entry's, no listening socket
    // Does not own its requests; Completed takes a request out before deleting it.
    std::list<Request *> suspended;
    // Sets both the wait of suspended requests and, in whole seconds, the idle time-out given to
    // each daemon at its start.
    int timeoutMs = 60000;
    int tempCounter = 0;
};

Kit &K();
Request *Req(Webs *wp);

// webs_config.cpp
bool LoadRoutes(const char *file, std::vector<Route> *routes);
bool LoadAuth(const char *file);
// webs_server.cpp
MHD_Daemon *StartDaemon(unsigned flags, const struct sockaddr *addr);
void RunEvents(int maxWaitMs);
// webs_answer.cpp
void Fail(Request *r, int code, const std::string &msg);
void ErrorPage(Request *r, int code, const std::string &msg, const char *challenge);
MHD_Result Queue(Request *r);
std::string HtmlEscape(const std::string &s);
// webs_upload.cpp
bool StartUploads(Request *r);
void FeedUploads(Request *r, const char *data, size_t size);
void FinishUploads(Request *r);
void RemoveUploads(Request *r);
// webs_file.cpp
int FileService(Webs *wp);
int ActionService(Webs *wp);
// webs_sim.cpp
void Record(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
bool Faulted(const char *name);
void ReadSimEnv();

}  // namespace webs

#endif
