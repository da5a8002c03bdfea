// First contact of a video-management program with the camera: the
// sequence GetSystemDateAndTime, GetCapabilities, GetProfiles, GetStreamUri,
// GetSnapshotUri, each with a WS-Security UsernameToken digest and on a
// connection of its own, as libonvif sends it. It measures the CPU time of
// ipcamd's ONVIF service thread per sequence and the latency of each request,
// against a reference measured in the same run: a bare gSOAP server, built
// from the same interface header with the same plug-ins, context bounds and
// UsernameToken check, whose handlers return the answers captured from ipcamd
// once, read back into their records (no store, no state image, no builders);
// gSOAP's generated routines parse the requests and write the answers.
// The reference serves from a process of its own, as ipcamd does: in the
// client's process every hand-over between client and server would be a
// switch between threads of one address space, cheaper than the switch to
// another process that ipcamd pays. The two are measured in alternating
// rounds, so that both see the same load of a shared machine, and only once
// their answers are found to be the same.
//
// onvif_connect_bench IPCAMD [SEQUENCES]   (run in namespaces: see run.sh)
// ONVIF_BENCH_DUMP=1 prints both answers where they differ.
#include "proc_cpu.h"
#include "test_support.h"

#include "httpda.h"
#include "soapH.h"
#include "wsseapi.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr int kOnvifPort = 8005;
constexpr int kReferencePort = 8006;
constexpr int kRound = 100;  // sequences of one server before the other's turn
const char kPassword[] = "qelto";

struct Op {
    const char *name;   // qualified element
    const char *inner;  // children of the operation element
};

const Op kSequence[] = {
    {"tds:GetSystemDateAndTime", ""},
    {"tds:GetCapabilities", "<tds:Category>All</tds:Category>"},
    {"trt:GetProfiles", ""},
    {"trt:GetStreamUri",
     "<trt:StreamSetup><tt:Stream>RTP-Unicast</tt:Stream><tt:Transport><tt:Protocol>RTSP</tt:Protocol>"
     "</tt:Transport></trt:StreamSetup><trt:ProfileToken>Profile_0</trt:ProfileToken>"},
    {"trt:GetSnapshotUri", "<trt:ProfileToken>Profile_0</trt:ProfileToken>"},
};
constexpr int kOps = sizeof kSequence / sizeof kSequence[0];

std::string Base64(const unsigned char *p, size_t n) {
    std::string out(4 * ((n + 2) / 3) + 1, '\0');
    int len = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(&out[0]), p, static_cast<int>(n));
    out.resize(static_cast<size_t>(len));
    return out;
}

// One whole HTTP request with a fresh nonce and Created.
std::string Request(const Op &op) {
    unsigned char nonce[16];
    if (getrandom(nonce, sizeof nonce, 0) != static_cast<ssize_t>(sizeof nonce))
        memset(nonce, 7, sizeof nonce);
    char created[32];
    time_t now = time(nullptr);
    struct tm tm;
    gmtime_r(&now, &tm);
    strftime(created, sizeof created, "%Y-%m-%dT%H:%M:%SZ", &tm);
    std::string material(reinterpret_cast<char *>(nonce), sizeof nonce);
    material += created;
    material += kPassword;
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char *>(material.data()), material.size(), digest);
    std::string prefix(op.name, strchr(op.name, ':'));
    std::string body =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
        "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\" xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\" "
        "xmlns:tt=\"http://www.onvif.org/ver10/schema\"><s:Header><wsse:Security s:mustUnderstand=\"1\" "
        "xmlns:wsse=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd\" "
        "xmlns:wsu=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd\">"
        "<wsse:UsernameToken><wsse:Username>admin</wsse:Username><wsse:Password Type=\"http://docs.oasis-open.org/"
        "wss/2004/01/oasis-200401-wss-username-token-profile-1.0#PasswordDigest\">" +
        Base64(digest, sizeof digest) +
        "</wsse:Password><wsse:Nonce EncodingType=\"http://docs.oasis-open.org/wss/2004/01/"
        "oasis-200401-wss-soap-message-security-1.0#Base64Binary\">" +
        Base64(nonce, sizeof nonce) + "</wsse:Nonce><wsu:Created>" + created +
        "</wsu:Created></wsse:UsernameToken></wsse:Security></s:Header><s:Body><" + op.name + ">" + op.inner +
        "</" + op.name + "></s:Body></s:Envelope>";
    std::string path = prefix == "tds" ? "/onvif/device_service" : "/onvif/media_service";
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/soap+xml; charset=utf-8\r\n"
           "Connection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Sends one request on a new connection and reads the answer to its end;
// false when the connection fails or nothing comes back.
bool Exchange(int port, const std::string &request, std::string *answer) {
    answer->clear();
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    struct timeval tv = {20, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
              send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
    char buf[16384];
    size_t want = std::string::npos;
    while (ok) {
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        answer->append(buf, static_cast<size_t>(n));
        size_t end = answer->find("\r\n\r\n");
        if (want == std::string::npos && end != std::string::npos) {
            const char *cl = strcasestr(answer->c_str(), "Content-Length:");
            if (cl != nullptr && cl < answer->c_str() + end)
                want = end + 4 + strtoul(cl + 15, nullptr, 10);
        }
        if (want != std::string::npos && answer->size() >= want)
            break;
    }
    close(fd);
    return ok && !answer->empty();
}

// ---- the reference server ----

std::string g_answers[kOps];  // whole HTTP answers captured from ipcamd

// The captured answers read back into their records once, in a context of
// their own that lives as long as the reference serves them.
struct soap *g_capture = nullptr;
_tds__GetSystemDateAndTimeResponse g_dateTime;
_tds__GetCapabilitiesResponse g_capabilities;
_trt__GetProfilesResponse g_profiles;
_trt__GetStreamUriResponse g_streamUri;

template <class T, class Get>
bool ReadAnswer(const std::string &http, T *out, Get get, const char *tag) {
    std::istringstream in(http);
    g_capture->is = &in;
    bool ok = soap_begin_recv(g_capture) == SOAP_OK && soap_envelope_begin_in(g_capture) == SOAP_OK &&
              soap_recv_header(g_capture) == SOAP_OK && soap_body_begin_in(g_capture) == SOAP_OK &&
              get(g_capture, out, tag, nullptr) != nullptr && soap_body_end_in(g_capture) == SOAP_OK &&
              soap_envelope_end_in(g_capture) == SOAP_OK && soap_end_recv(g_capture) == SOAP_OK;
    g_capture->is = nullptr;
    return ok;
}

bool ReadAnswers() {
    g_capture = soap_new1(SOAP_IO_DEFAULT);
    soap_set_namespaces(g_capture, namespaces);
    return ReadAnswer(g_answers[0], &g_dateTime, soap_get__tds__GetSystemDateAndTimeResponse,
                      "tds:GetSystemDateAndTimeResponse") &&
           ReadAnswer(g_answers[1], &g_capabilities, soap_get__tds__GetCapabilitiesResponse,
                      "tds:GetCapabilitiesResponse") &&
           ReadAnswer(g_answers[2], &g_profiles, soap_get__trt__GetProfilesResponse, "trt:GetProfilesResponse") &&
           ReadAnswer(g_answers[3], &g_streamUri, soap_get__trt__GetStreamUriResponse, "trt:GetStreamUriResponse");
}

// ipcamd serves these two without authentication (the Security header is dropped).
bool NoAuth(struct soap *soap) {
    return soap_match_tag(soap, soap->tag, "tds:GetSystemDateAndTime") == SOAP_OK ||
           soap_match_tag(soap, soap->tag, "tds:GetCapabilities") == SOAP_OK;
}

}  // namespace

// The reference's handlers: the captured answers; no snapshot, as in ipcamd.
SOAP_FMAC5 int SOAP_FMAC6 __tds__GetSystemDateAndTime(struct soap *, struct _tds__GetSystemDateAndTime *,
                                                      struct _tds__GetSystemDateAndTimeResponse &r) {
    r = g_dateTime;
    return SOAP_OK;
}
SOAP_FMAC5 int SOAP_FMAC6 __tds__GetCapabilities(struct soap *, struct _tds__GetCapabilities *,
                                                 struct _tds__GetCapabilitiesResponse &r) {
    r = g_capabilities;
    return SOAP_OK;
}
SOAP_FMAC5 int SOAP_FMAC6 __trt__GetProfiles(struct soap *, struct _trt__GetProfiles *,
                                             struct _trt__GetProfilesResponse &r) {
    r = g_profiles;
    return SOAP_OK;
}
SOAP_FMAC5 int SOAP_FMAC6 __trt__GetStreamUri(struct soap *, struct _trt__GetStreamUri *,
                                              struct _trt__GetStreamUriResponse &r) {
    r = g_streamUri;
    return SOAP_OK;
}
SOAP_FMAC5 int SOAP_FMAC6 __trt__GetSnapshotUri(struct soap *, struct _trt__GetSnapshotUri *,
                                                struct _trt__GetSnapshotUriResponse &) {
    return SOAP_FAULT;
}

// The reference's dispatch: the UsernameToken check where ipcamd makes it,
// then gSOAP's generated serve routine of the operation.
extern "C" int soap_serve_request(struct soap *soap) {
    (void)soap_peek_element(soap);
    if (NoAuth(soap)) {
        soap_wsse_delete_Security(soap);
    } else {
        const char *user = soap_wsse_get_Username(soap);
        if (user == nullptr || strcmp(user, "admin") != 0 || soap_wsse_verify_Password(soap, kPassword) != SOAP_OK)
            return soap->error = SOAP_FAULT;
        soap_wsse_delete_Security(soap);
    }
    soap->header = nullptr;  // as ipcamd: no echo of the request's header in the answer
    const struct {
        const char *tag;
        int (*serve)(struct soap *);
    } ops[] = {{"tds:GetSystemDateAndTime", soap_serve___tds__GetSystemDateAndTime},
               {"tds:GetCapabilities", soap_serve___tds__GetCapabilities},
               {"trt:GetProfiles", soap_serve___trt__GetProfiles},
               {"trt:GetStreamUri", soap_serve___trt__GetStreamUri},
               {"trt:GetSnapshotUri", soap_serve___trt__GetSnapshotUri}};
    for (const auto &op : ops)
        if (soap_match_tag(soap, soap->tag, op.tag) == SOAP_OK)
            return op.serve(soap);
    return soap->error = SOAP_NO_METHOD;
}

namespace {

// Serves until the bench kills it (or dies itself).
[[noreturn]] void ReferenceServer() {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    prctl(PR_SET_NAME, "OnvifReference");
    // ipcamd's context: the same bounds, the HTTP digest plug-in, answers
    // with Content-Length.
    struct soap *soap = soap_new2(SOAP_IO_DEFAULT, SOAP_IO_BUFFER);
    soap_set_namespaces(soap, namespaces);
    soap->recv_maxlength = 64 * 1024;
    soap->transfer_timeout = 10;
    soap->recv_timeout = 5;
    soap->send_timeout = 5;
    soap->maxlevel = 64;
    soap->maxoccurs = 1024;
    soap->bind_flags = SO_REUSEADDR;
    soap->socket_flags = MSG_NOSIGNAL;
    soap_register_plugin_arg(soap, http_da, http_da_md5());
    soap->accept_timeout = 1;
    if (!soap_valid_socket(soap_bind(soap, "127.0.0.1", kReferencePort, 128))) {
        soap_print_fault(soap, stderr);
        _exit(1);
    }
    for (;;) {
        if (!soap_valid_socket(soap_accept(soap)))
            continue;
        soap_serve(soap);
        soap_destroy(soap);
        soap_end(soap);
        soap_force_closesock(soap);
    }
}

// ---- measuring ----

pid_t ThreadNamed(pid_t pid, const std::string &name) {
    std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR *d = opendir(dir.c_str());
    pid_t found = 0;
    while (struct dirent *e = d != nullptr ? readdir(d) : nullptr) {
        if (e->d_name[0] == '.')
            continue;
        if (ipctest::ReadFile(dir + "/" + e->d_name + "/comm") == name + "\n")
            found = static_cast<pid_t>(atoi(e->d_name));
    }
    if (d != nullptr)
        closedir(d);
    return found;
}

double ThreadCpu(pid_t pid, pid_t tid) {
    return benchcpu::StatCpu(
        ipctest::ReadFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/stat"));
}

// How often the thread lost its processor while it could still run.
unsigned long long ThreadPreempted(pid_t pid, pid_t tid) {
    return ipctest::MatchNumber(
        ipctest::ReadFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/status"),
        "nonvoluntary_ctxt_switches:[ \t]*([0-9]+)");
}

struct Result {
    double cpuPerSequence = 0;  // seconds
    double preemptedPerSequence = 0;
    std::vector<double> latency[kOps + 1];  // ms; the last holds every request
    int failed = 0;
};

double Percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

struct Server {
    const char *name;
    int port;
    pid_t pid, tid;
    Result result;
    double cpu = 0;  // seconds over the measured rounds
    unsigned long long preempted = 0;
};

void Warm(const Server &server) {
    std::string answer;
    for (int s = 0; s < 50; s++)
        for (const Op &op : kSequence)
            Exchange(server.port, Request(op), &answer);
}

// One round of sequences against one server, added to its result.
void Round(Server *server, int sequences) {
    Result &r = server->result;
    const int port = server->port;
    std::string answer;
    double cpu0 = ThreadCpu(server->pid, server->tid);
    unsigned long long preempted0 = ThreadPreempted(server->pid, server->tid);
    for (int s = 0; s < sequences; s++) {
        for (int i = 0; i < kOps; i++) {
            std::string req = Request(kSequence[i]);
            auto t0 = std::chrono::steady_clock::now();
            bool ok = Exchange(port, req, &answer);
            double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            if (!ok || answer.compare(0, 9, "HTTP/1.1 ") != 0 || (i < kOps - 1 && answer.compare(9, 3, "200") != 0)) {
                if (r.failed++ == 0)
                    fprintf(stderr, "first failed answer (%s): %s\n", kSequence[i].name, answer.substr(0, 1500).c_str());
            }
            r.latency[i].push_back(ms);
            r.latency[kOps].push_back(ms);
        }
    }
    server->cpu += ThreadCpu(server->pid, server->tid) - cpu0;
    server->preempted += ThreadPreempted(server->pid, server->tid) - preempted0;
}

// An answer without its digits: the clock's and the length's.
std::string Shape(const std::string &answer) {
    std::string out;
    for (char c : answer)
        if (c < '0' || c > '9')
            out += c;
    return out;
}

// The reference must send what ipcamd sends (but for the time of day), or
// the comparison is not of like with like.
bool SameAnswers(const Server &cam, const Server &ref) {
    bool same = true;
    for (int i = 0; i < kOps; i++) {
        std::string a, b;
        Exchange(cam.port, Request(kSequence[i]), &a);
        Exchange(ref.port, Request(kSequence[i]), &b);
        if (a.compare(0, 12, b, 0, 12) != 0 || Shape(a) != Shape(b)) {
            fprintf(stderr, "answers differ for %s: ipcamd %s (%zu bytes), reference %s (%zu bytes)\n",
                    kSequence[i].name, a.substr(0, 12).c_str(), a.size(), b.substr(0, 12).c_str(), b.size());
            same = false;
            if (getenv("ONVIF_BENCH_DUMP") != nullptr)
                fprintf(stderr, "%s\n----\n%s\n", a.c_str(), b.c_str());
        }
    }
    return same;
}

void Print(const char *who, const Result &r) {
    fprintf(stderr, "%-10s CPU per sequence %.3f ms; latency p50 %.3f ms, p99 %.3f ms; failed %d\n", who,
            r.cpuPerSequence * 1e3, Percentile(r.latency[kOps], 0.5), Percentile(r.latency[kOps], 0.99), r.failed);
    fprintf(stderr, "             preempted %.2f times per sequence\n", r.preemptedPerSequence);
    for (int i = 0; i < kOps; i++)
        fprintf(stderr, "             %-28s p50 %.3f ms, p99 %.3f ms\n", kSequence[i].name,
                Percentile(r.latency[i], 0.5), Percentile(r.latency[i], 0.99));
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: onvif_connect_bench IPCAMD [SEQUENCES]\n");
        return 2;
    }
    int sequences = argc > 2 ? atoi(argv[2]) : 2000;
    ipctest::TempRoot root("/dev/shm");
    // eth0 from a lease, as on a camera; the clients use loopback.
    ipctest::MakeDirs(root.path() + "/var/board/dhcp");
    ipctest::WriteFile(root.path() + "/var/board/dhcp/lease", "ip=192.168.77.5 mask=255.255.255.0 router=192.168.77.1\n");
    ipctest::Daemon daemon;
    if (!daemon.Start({argv[1]}, {{"IPCAM_ROOT", root.path()}}) || !ipctest::WaitForTcpPort(kOnvifPort, 30s)) {
        fprintf(stderr, "ipcamd did not start\n");
        return 1;
    }
    std::string answer;
    bool ready = ipctest::WaitFor(
        [&] { return Exchange(kOnvifPort, Request(kSequence[2]), &answer) && answer.compare(9, 3, "200") == 0; }, 30s);
    pid_t tid = ThreadNamed(daemon.pid(), "OnvifInteracte");
    if (!ready || tid == 0) {
        fprintf(stderr, "ipcamd's ONVIF service does not answer (thread %d): %s\n", tid, answer.substr(answer.size() > 900 ? answer.size() - 900 : 0).c_str());
        return 1;
    }
    for (int i = 0; i < kOps; i++) {
        if (!Exchange(kOnvifPort, Request(kSequence[i]), &g_answers[i])) {
            fprintf(stderr, "no answer to %s\n", kSequence[i].name);
            return 1;
        }
        fprintf(stderr, "captured %-28s %s (%zu bytes)\n", kSequence[i].name,
                g_answers[i].substr(9, 3).c_str(), g_answers[i].size());
    }
    if (!ReadAnswers()) {
        fprintf(stderr, "the captured answers do not read back\n");
        return 1;
    }
    fflush(stderr);
    pid_t refPid = fork();
    if (refPid < 0) {
        fprintf(stderr, "cannot start the reference server\n");
        return 1;
    }
    if (refPid == 0)
        ReferenceServer();
    Server cam{"ipcamd", kOnvifPort, daemon.pid(), tid, {}}, ref{"reference", kReferencePort, refPid, refPid, {}};
    bool measured = false;
    if (!ipctest::WaitForTcpPort(kReferencePort, 10s)) {
        fprintf(stderr, "the reference server did not start\n");
    } else if (SameAnswers(cam, ref)) {
        fprintf(stderr, "%d sequences of %d requests, one connection each, in rounds of %d\n", sequences, kOps,
                kRound);
        Warm(cam);
        Warm(ref);
        for (int done = 0; done < sequences; done += kRound) {
            int n = std::min(kRound, sequences - done);
            Round(&cam, n);
            Round(&ref, n);
        }
        for (Server *s : {&cam, &ref}) {
            s->result.cpuPerSequence = s->cpu / std::max(sequences, 1);
            s->result.preemptedPerSequence = static_cast<double>(s->preempted) / std::max(sequences, 1);
        }
        Print(cam.name, cam.result);
        Print(ref.name, ref.result);
        measured = true;
    }
    kill(refPid, SIGKILL);
    waitpid(refPid, nullptr, 0);
    daemon.Signal(SIGTERM);
    daemon.WaitExit(20s);
    if (!measured)
        return 1;
    const Result &camr = cam.result, &refr = ref.result;
    double cpuRatio = refr.cpuPerSequence > 0 ? camr.cpuPerSequence / refr.cpuPerSequence : 0;
    double p99 = Percentile(camr.latency[kOps], 0.99), refP99 = Percentile(refr.latency[kOps], 0.99);
    double p99Ratio = refP99 > 0 ? p99 / refP99 : 0;
    fprintf(stderr, "ratio CPU per sequence %.2f (target <= 1.25)\n", cpuRatio);
    fprintf(stderr, "ratio p99 latency %.2f (target <= 1.5)\n", p99Ratio);
    return camr.failed == 0 && refr.failed == 0 ? 0 : 1;
}
