// Server life cycle, the event loop over libmicrohttpd in external-select mode
// and the dispatch of a complete request: legacy handlers first, then the
// routes of the route file.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "webs_core.h"

namespace webs {

Kit &K() {
    static Kit *k = new Kit;  // outlives static destructors of callers
    return *k;
}

// Valid for a Webs set up by Access, which stores the owning Request in priv.
Request *Req(Webs *wp) {
    return static_cast<Request *>(wp->priv);
}

namespace {

constexpr size_t kHeaderMemory = 64 * 1024;  // a request's header block and buffers
constexpr unsigned kConnections = 64;
constexpr size_t kMaxDiscard = 16 * 1024 * 1024;  // bytes read after a refusal

// A handler returns nonzero once it has taken the request. It may have set the answer by then or
// not; in the second case Access suspends the connection. When nobody takes the request and no
// answer exists, the result is 404.
void Dispatch(Request *r) {
    Kit &k = K();
    Webs *wp = &r->wp;
    // The list is newest first. A legacy handler that takes the request ends the dispatch here,
    // before the routes and their access check.
    for (const Legacy &l : k.legacy)
        if (r->path.compare(0, l.prefix.size(), l.prefix) == 0 && l.fn(wp) != 0)
            return;
    for (const Route &route : k.routes) {
        // A folder's route also takes the folder's own name, which the file
        // handler serves as the folder's index.
        const std::string &p = route.prefix;
        // For the prefix "/sd/" the path "/sd" matches as well, while "/sdx" does not. The size
        // test leaves out "/", which without its slash would be an empty name.
        bool folder = p.size() > 1 && p.back() == '/' && r->path == p.substr(0, p.size() - 1);
        if (!folder && r->path.compare(0, p.size(), p) != 0)
            continue;
        if (route.isProtected && k.check != nullptr) {
            char challenge[512] = "";
            // Nonzero refuses the request. The check may have written its own answer, seen in
            // r->done; otherwise a 401 goes out, with the challenge if one was filled in.
            if (k.check(wp, challenge, sizeof challenge) != 0) {
                if (!r->done)
                    ErrorPage(r, 401, "Access denied", challenge[0] != '\0' ? challenge : nullptr);
                return;
            }
        }
        auto svc = k.services.find(route.handler);
        if (svc != k.services.end() && svc->second(wp) != 0)
            return;
        // Only the first matching route is tried. If its handler declines, the request ends as 404
        // and does not fall through to a later, broader route.
        break;
    }
    if (!r->done)
        ErrorPage(r, 404, "Cannot find document", nullptr);
}

// Parks a request whose handler will answer later. libmicrohttpd leaves the connection alone until
// it is resumed; the list lets RunEvents limit its wait and ExpireSuspended find the overdue ones.
void Suspend(Request *r) {
    MHD_suspend_connection(r->conn);
    r->suspended = true;
    r->deadline = Clock::now() + std::chrono::milliseconds(K().timeoutMs);
    K().suspended.push_back(r);
}

// libmicrohttpd calls this repeatedly for one request: once after the headers with *cls null, once
// for each piece of body, once with *size 0 at the end of the body, and again after a suspended
// connection is resumed. The state between calls is in the Request kept in *cls.
MHD_Result Access(void *, MHD_Connection *conn, const char *url, const char *method, const char *,
                  const char *data, size_t *size, void **cls) {
    Request *r = static_cast<Request *>(*cls);
    if (r == nullptr) {
        r = new Request;
        *cls = r;
        r->conn = conn;
        r->path = url != nullptr ? url : "";
        r->method = method != nullptr ? method : "";
        r->wp.path = &r->path[0];
        r->wp.method = &r->method[0];
        r->wp.query = const_cast<char *>("");
        r->wp.priv = r;
        MHD_get_connection_values(
            conn, MHD_GET_ARGUMENT_KIND,
            [](void *c, MHD_ValueKind, const char *key, const char *value) {
                // emplace keeps the first value of a repeated name, and an argument without a
                // value is stored as an empty string.
                static_cast<Request *>(c)->vars.emplace(key, value != nullptr ? value : "");
                return MHD_YES;
            },
            r);
        const char *type = MHD_lookup_connection_value(conn, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_TYPE);
        const char *len = MHD_lookup_connection_value(conn, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
        // 19 is the length of "multipart/form-data"; comparing only that much lets the boundary
        // parameter follow.
        if (type != nullptr && strncasecmp(type, "multipart/form-data", 19) == 0) {
            // Unlike the 413 below, this refusal is only noted here. The body is then read and
            // thrown away, and the error page is sent at its end.
            if (!StartUploads(r))
                Fail(r, 400, "Bad multipart request");
        } else if (len != nullptr && strtoull(len, nullptr, 10) > WEBS_MAX_BODY) {
            // Refused before the body is read: the connection closes after the answer.
            Fail(r, 413, "Request body exceeds maximum " + std::to_string(WEBS_MAX_BODY));
            r->dispatched = true;
            ErrorPage(r, r->failCode, r->failMsg, nullptr);
            return Queue(r);
        }
        return MHD_YES;
    }
    // Setting *size to 0 tells libmicrohttpd that the whole piece was consumed; otherwise it would
    // offer the rest again.
    if (*size != 0) {
        if (r->failCode == 0) {
            if (r->post != nullptr) {
                // Form uploads are parsed as they arrive and are not gathered in r->body.
                FeedUploads(r, data, *size);
            } else if (r->body.size() + *size > WEBS_MAX_BODY) {
                // Catches bodies that the header test could not, such as a chunked one without
                // Content-Length.
                Fail(r, 413, "Request body exceeds maximum " + std::to_string(WEBS_MAX_BODY));
            } else {
                r->body.append(data, *size);
            }
        } else {
            // The answer waits for the end of the body (libmicrohttpd answers
            // only then); a client that goes on too long is cut off.
            r->discarded += *size;
            if (r->discarded > kMaxDiscard)
                return MHD_NO;
        }
        *size = 0;
        return MHD_YES;
    }
    // ExpireSuspended and websClose set this before resuming; MHD_NO makes libmicrohttpd close the
    // connection.
    if (r->timedOut)
        return MHD_NO;
    // A suspended request comes back through here once its answer has been prepared.
    if (r->response != nullptr)
        return Queue(r);
    if (r->dispatched)
        return MHD_NO;  // resumed without an answer
    r->dispatched = true;
    // failCode is read only after this call, so a refusal noted while finishing the uploads is
    // still answered.
    if (r->post != nullptr && r->failCode == 0)
        FinishUploads(r);
    if (r->failCode != 0) {
        ErrorPage(r, r->failCode, r->failMsg, nullptr);
        return Queue(r);
    }
    // With an empty body this points at the string's terminator, so servp is not null and buflen
    // is 0.
    r->wp.input.servp = &r->body[0];
    r->wp.input.buflen = r->body.size();
    Dispatch(r);
    if (r->response != nullptr)
        return Queue(r);
    // Reached when a handler took the request but left no answer yet.
    Suspend(r);
    return MHD_YES;
}

// Called by libmicrohttpd when a request ends, whether answered, timed out or cut off. The request
// must leave the suspended list before it is deleted, or the next RunEvents would read freed
// memory.
void Completed(void *, MHD_Connection *, void **cls, MHD_RequestTerminationCode) {
    Request *r = static_cast<Request *>(*cls);
    if (r == nullptr)
        return;
    K().suspended.remove(r);
    RemoveUploads(r);
    if (r->response != nullptr)
        MHD_destroy_response(r->response);
    delete r;
    *cls = nullptr;
}

// Messages longer than 511 characters are cut. The early return saves the formatting when level 4
// is not being traced.
void MhdLog(void *, const char *fmt, va_list ap) {
    if (websGetLogLevel() < 4)
        return;
    char line[512];
    vsnprintf(line, sizeof line, fmt, ap);
    websTrace(4, "%s", line);
}

// Ends the wait of requests whose time-out has come: resumed, they are
// closed on their next pass.
void ExpireSuspended() {
    auto now = Clock::now();
    for (auto it = K().suspended.begin(); it != K().suspended.end();) {
        Request *r = *it;
        if (r->deadline <= now) {
            // erase returns the next element, so only the other branch advances the iterator.
            it = K().suspended.erase(it);
            r->timedOut = true;
            r->suspended = false;
            MHD_resume_connection(r->conn);
        } else {
            ++it;
        }
    }
}

// Returns a copy that also includes the in-process daemon, so callers treat all daemons alike.
std::vector<MHD_Daemon *> AllDaemons() {
    std::vector<MHD_Daemon *> all = K().daemons;
    if (K().local != nullptr)
        all.push_back(K().local);
    return all;
}

}  // namespace

// With an address the daemon listens on it; with null it has no listening socket and serves only
// connections handed to it. No threading flag is added here, so with flags 0, as websListen
// passes, the daemon makes progress only through RunEvents.
MHD_Daemon *StartDaemon(unsigned flags, const struct sockaddr *addr) {
    // Whole seconds, at least 1: 60000 ms gives 60, and 500 ms would give 0, which libmicrohttpd
    // takes as no time-out at all.
    unsigned idle = static_cast<unsigned>(std::max(1, K().timeoutMs / 1000));
    uint16_t port = addr != nullptr ? ntohs(reinterpret_cast<const sockaddr_in *>(addr)->sin_port) : 0;
    // MHD_suspend_connection, used by Suspend, requires the suspend flag on the daemon.
    flags |= MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG;
    if (addr != nullptr)
        return MHD_start_daemon(flags, port, nullptr, nullptr, Access, nullptr, MHD_OPTION_SOCK_ADDR, addr,
                                MHD_OPTION_NOTIFY_COMPLETED, Completed, nullptr,
                                MHD_OPTION_CONNECTION_TIMEOUT, idle, MHD_OPTION_CONNECTION_MEMORY_LIMIT,
                                kHeaderMemory, MHD_OPTION_CONNECTION_LIMIT, kConnections,
                                MHD_OPTION_LISTENING_ADDRESS_REUSE, 1u, MHD_OPTION_STRICT_FOR_CLIENT, 1,
                                MHD_OPTION_EXTERNAL_LOGGER, MhdLog, nullptr, MHD_OPTION_END);
    return MHD_start_daemon(flags | MHD_USE_NO_LISTEN_SOCKET, 0, nullptr, nullptr, Access, nullptr,
                            MHD_OPTION_NOTIFY_COMPLETED, Completed, nullptr, MHD_OPTION_CONNECTION_TIMEOUT,
                            idle, MHD_OPTION_CONNECTION_MEMORY_LIMIT, kHeaderMemory,
                            MHD_OPTION_CONNECTION_LIMIT, kConnections, MHD_OPTION_STRICT_FOR_CLIENT, 1,
                            MHD_OPTION_EXTERNAL_LOGGER, MhdLog, nullptr, MHD_OPTION_END);
}

// One pass of the event loop: gather the sockets of all daemons, wait in a single select, expire
// overdue requests, then let each daemon do its work. Handlers run inside this call, on the
// caller's thread.
void RunEvents(int maxWaitMs) {
    fd_set rs, ws, es;
    FD_ZERO(&rs);
    FD_ZERO(&ws);
    FD_ZERO(&es);
    MHD_socket maxFd = -1;
    long long wait = maxWaitMs;
    std::vector<MHD_Daemon *> all = AllDaemons();
    for (MHD_Daemon *d : all) {
        MHD_get_fdset2(d, &rs, &ws, &es, &maxFd, FD_SETSIZE);
        MHD_UNSIGNED_LONG_LONG t;
        // A daemon reports a time-out only if it has one pending; the shortest wait wins.
        if (MHD_get_timeout(d, &t) == MHD_YES)
            wait = std::min<long long>(wait, static_cast<long long>(t));
    }
    auto now = Clock::now();
    for (Request *r : K().suspended) {
        // The cast drops fractions, so 1 ms is added to wake after the deadline and not just
        // before it: 4.7 ms left becomes 4, then 5. A deadline already past gives 0.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(r->deadline - now).count();
        wait = std::min<long long>(wait, std::max<long long>(0, left + 1));
    }
    struct timeval tv = {static_cast<time_t>(wait / 1000), static_cast<suseconds_t>((wait % 1000) * 1000)};
    // After a failed select the sets cannot be relied on, so they are emptied before the daemons
    // see them. EINTR merely means that a signal arrived and is not logged.
    if (select(maxFd + 1, &rs, &ws, &es, &tv) < 0) {
        if (errno != EINTR)
            websErrorLog("select: %s", strerror(errno));
        FD_ZERO(&rs);
        FD_ZERO(&ws);
        FD_ZERO(&es);
    }
    // Runs before the daemons so that they can pick up the resumed connections in this same pass.
    ExpireSuspended();
    for (MHD_Daemon *d : all)
        MHD_run_from_select(d, &rs, &ws, &es);
}

}  // namespace webs

using namespace webs;

// Fails if the kit is already open. When the route file is refused, the kit stays closed and the
// earlier routes are kept.
extern "C" int websOpen(const char *documents, const char *routeFile) {
    ReadSimEnv();
    Kit &k = K();
    int rc = -1;
    if (Faulted("open") || documents == nullptr || k.open) {
        Record("websOpen %s %s -> -1", documents ? documents : "(null)", routeFile ? routeFile : "(null)");
        return -1;
    }
    // Must come before LoadRoutes, which looks handler names up in this table. emplace leaves a
    // handler already defined as "file" or "action" in place.
    k.services.emplace("file", FileService);
    k.services.emplace("action", ActionService);
    std::vector<Route> routes;
    if (routeFile == nullptr || LoadRoutes(routeFile, &routes)) {
        // Without a route file everything is served as unprotected documents.
        if (routeFile == nullptr)
            routes.push_back(Route{"/", "file", false});
        k.routes = routes;
        k.documents = documents;
        // Request paths begin with "/", so "/www/" becomes "/www" to avoid a double slash when the
        // two are joined. A lone "/" is kept.
        while (k.documents.size() > 1 && k.documents.back() == '/')
            k.documents.pop_back();
        k.open = true;
        rc = 0;
    }
    Record("websOpen %s %s -> %d", documents, routeFile ? routeFile : "(null)", rc);
    return rc;
}

// The tables are cleared only after the daemons have stopped, as requests may use them until then.
// Handlers, actions, template functions and the route check are forgotten and must be defined
// again before reopening; the temporary name hook and the time-out stay.
extern "C" void websClose(void) {
    Kit &k = K();
    Record("websClose -> 0");
    // A suspended connection must be resumed before its daemon stops.
    for (Request *r : k.suspended) {
        r->timedOut = true;
        MHD_resume_connection(r->conn);
    }
    k.suspended.clear();
    for (MHD_Daemon *d : AllDaemons())
        MHD_stop_daemon(d);
    k.daemons.clear();
    k.local = nullptr;
    k.routes.clear();
    k.legacy.clear();
    k.jst.clear();
    k.actions.clear();
    k.services.clear();
    k.roles.clear();
    k.users.clear();
    k.check = nullptr;
    k.open = false;
}

// Roles and users are replaced only when the whole file is accepted; after a failure the earlier
// ones remain.
extern "C" int websLoad(const char *authFile) {
    int rc = authFile != nullptr && !Faulted("load") && LoadAuth(authFile) ? 0 : -1;
    Record("websLoad %s -> %d", authFile ? authFile : "(null)", rc);
    return rc;
}

extern "C" int websListen(const char *endpoint) {
    int rc = -1;
    std::string ep = endpoint != nullptr ? endpoint : "";
    size_t sep = ep.find("://");
    std::string scheme = ep.substr(0, sep == std::string::npos ? 0 : sep);
    size_t colon = ep.rfind(':');
    if (K().open && !Faulted("listen") && (scheme == "http" || scheme == "https") && colon > sep + 2) {
        std::string host = ep.substr(sep + 3, colon - sep - 3);
        char *end = nullptr;
        long port = strtol(ep.c_str() + colon + 1, &end, 10);
        sockaddr_in sa = {};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(port));
        // "*" or an empty host leaves the address zero, which means all interfaces. Anything else
        // must be a numeric IPv4 address, as names are not resolved.
        bool hostOk = host == "*" || host.empty() || inet_pton(AF_INET, host.c_str(), &sa.sin_addr) == 1;
        // The range is tested on the long value: 70000 has already wrapped to 4464 in sin_port,
        // but is refused here before use.
        if (hostOk && end != nullptr && *end == '\0' && port > 0 && port < 65536) {
            // The kit is built without TLS: "https" endpoints serve plain HTTP.
            if (MHD_Daemon *d = StartDaemon(0, reinterpret_cast<sockaddr *>(&sa))) {
                K().daemons.push_back(d);
                rc = 0;
            } else {
                websErrorLog("Cannot listen on %s: %s", ep.c_str(), strerror(errno));
            }
        }
    }
    Record("websListen %s -> %d", ep.c_str(), rc);
    return rc;
}

extern "C" void websServiceEvents(int *finished) {
    // Bounded waits: the finished flag is set by a signal or another thread.
    while (*static_cast<volatile int *>(finished) == 0)
        RunEvents(100);
}

// The pointer stays valid until websOpen next sets the folder.
extern "C" const char *websGetDocuments(void) {
    return K().documents.c_str();
}

// Defining a name again replaces its function. Template pages look the name up each time they are
// served, so definitions may also be added while the kit is open.
extern "C" int websDefineJst(const char *name, WebsJstProc fn) {
    if (name == nullptr || fn == nullptr)
        return -1;
    K().jst[name] = fn;
    return 0;
}

// The action answers at "/action/" plus its name, provided a route leads there with the handler
// "action".
extern "C" int websDefineAction(const char *name, WebsActionProc fn) {
    if (name == nullptr || fn == nullptr)
        return -1;
    K().actions[name] = fn;
    return 0;
}

extern "C" int websUrlHandlerDefine(const char *prefix, const char *, int, WebsLegacyHandlerProc fn, int) {
    if (prefix == nullptr || fn == nullptr)
        return -1;
    // Added at the front, so the newest prefix is tried first: define "/" before "/cgi/", or "/"
    // sees those requests first.
    K().legacy.push_front(Legacy{prefix, fn});
    return 0;
}

extern "C" int websDefineHandler(const char *name, WebsHandlerProc service) {
    if (name == nullptr || service == nullptr)
        return -1;
    K().services[name] = service;
    return 0;
}

// Consulted only for protected routes; a nonzero return refuses the request.
extern "C" void websSetRouteCheck(WebsCheckProc check) {
    K().check = check;
}

extern "C" void websSetTempNameProc(WebsTempNameProc proc) {
    K().tempName = proc;
}

// Only makes up a name and creates no file. With dir "/tmp" and prefix "up" the default names run
// "/tmp/up-0.tmp", "/tmp/up-1.tmp"; the counter is not reset by websClose. A default name comes
// from strdup and is the caller's to free.
extern "C" char *websTempFile(const char *dir, const char *prefix) {
    char *name = nullptr;
    if (K().tempName != nullptr) {
        name = K().tempName(dir, prefix);
    } else {
        std::string n = std::string(dir ? dir : WEBS_UPLOAD_DIR) + "/" +
                        (prefix ? prefix : WEBS_UPLOAD_PREFIX) + "-" + std::to_string(K().tempCounter++) +
                        ".tmp";
        name = strdup(n.c_str());
    }
    Record("websTempFile %s %s -> %s", dir ? dir : "(null)", prefix ? prefix : "(null)",
           name ? name : "(null)");
    return name;
}

// The text belongs to the connection, so copy it if it must outlive the request.
extern "C" const char *websGetHeader(Webs *wp, const char *name) {
    if (wp == nullptr || name == nullptr)
        return nullptr;
    return MHD_lookup_connection_value(Req(wp)->conn, MHD_HEADER_KIND, name);
}

// def is returned only when the name is absent; a variable sent without a value yields an empty
// string. The pointer into vars ends with the request.
extern "C" const char *websGetVar(Webs *wp, const char *name, const char *def) {
    if (wp == nullptr || name == nullptr)
        return def;
    auto it = Req(wp)->vars.find(name);
    return it == Req(wp)->vars.end() ? def : it->second.c_str();
}
