// Answers: handlers write status, headers and body into the request; websDone
// turns them into one libmicrohttpd response (chunked when no length was
// given).
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "webs_core.h"

namespace webs {
namespace {

// The body of a chunked answer: served from a copy that the response owns.
ssize_t ReadBody(void *cls, uint64_t pos, char *buf, size_t max) {
    const std::string *body = static_cast<const std::string *>(cls);
    if (pos >= body->size())
        return MHD_CONTENT_READER_END_OF_STREAM;
    size_t n = std::min(max, body->size() - static_cast<size_t>(pos));
    memcpy(buf, body->data() + pos, n);
    return static_cast<ssize_t>(n);
}

void FreeBody(void *cls) {
    delete static_cast<std::string *>(cls);
}

std::string VFormat(const char *fmt, va_list ap) {
    va_list copy;
    va_copy(copy, ap);
    int n = vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    if (n <= 0)
        return std::string();
    std::string s(static_cast<size_t>(n), '\0');
    vsnprintf(&s[0], s.size() + 1, fmt, ap);
    return s;
}

// Headers that libmicrohttpd writes itself from the response.
bool OwnHeader(const std::string &key) {
    return strcasecmp(key.c_str(), "Content-Length") == 0 ||
           strcasecmp(key.c_str(), "Transfer-Encoding") == 0;
}

}  // namespace

std::string HtmlEscape(const std::string &s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

void Fail(Request *r, int code, const std::string &msg) {
    if (r->failCode != 0)
        return;
    r->failCode = code;
    r->failMsg = msg;
}

void ErrorPage(Request *r, int code, const std::string &msg, const char *challenge) {
    if (r->done)
        return;
    const char *reason = MHD_get_reason_phrase_for(static_cast<unsigned>(code));
    r->status = code;
    r->headers.clear();
    r->out.clear();
    r->headers.emplace_back("Content-Type", "text/html");
    r->headers.emplace_back("Cache-Control", "no-cache");
    if (challenge != nullptr)
        r->headers.emplace_back("WWW-Authenticate", challenge);
    r->out = "<html><head><title>Document Error: " + std::string(reason) +
             "</title></head>\r\n<body><h2>Access Error: " + std::string(reason) + "</h2>\r\n<p>" +
             HtmlEscape(msg) + "</p></body></html>\r\n";
    r->length = static_cast<long>(r->out.size());
    websDone(&r->wp);
}

MHD_Result Queue(Request *r) {
    MHD_Response *resp = r->response;
    r->response = nullptr;
    MHD_Result rc = MHD_queue_response(r->conn, static_cast<unsigned>(r->status), resp);
    MHD_destroy_response(resp);
    return rc;
}

}  // namespace webs

using namespace webs;

extern "C" void websSetStatus(Webs *wp, int code) {
    if (wp != nullptr)
        Req(wp)->status = code;
}

extern "C" void websWriteHeaders(Webs *wp, long length, const char *location) {
    if (wp == nullptr)
        return;
    Request *r = Req(wp);
    r->length = length;
    if (location != nullptr)
        r->headers.emplace_back("Location", location);
}

extern "C" void websWriteHeader(Webs *wp, const char *key, const char *fmt, ...) {
    if (wp == nullptr || key == nullptr || fmt == nullptr)
        return;
    va_list ap;
    va_start(ap, fmt);
    std::string value = VFormat(fmt, ap);
    va_end(ap);
    Req(wp)->headers.emplace_back(key, value);
}

extern "C" void websWriteEndHeaders(Webs *) {}

extern "C" int websWriteBlock(Webs *wp, const char *buf, size_t len) {
    if (wp == nullptr || buf == nullptr || Req(wp)->done)
        return -1;
    Req(wp)->out.append(buf, len);
    return static_cast<int>(len);
}

extern "C" int websWrite(Webs *wp, const char *fmt, ...) {
    if (wp == nullptr || fmt == nullptr)
        return -1;
    va_list ap;
    va_start(ap, fmt);
    std::string s = VFormat(fmt, ap);
    va_end(ap);
    return websWriteBlock(wp, s.data(), s.size());
}

extern "C" void websDone(Webs *wp) {
    if (wp == nullptr || Req(wp)->done)
        return;
    Request *r = Req(wp);
    r->done = true;
    MHD_Response *resp;
    if (r->length >= 0) {
        r->out.resize(std::min(r->out.size(), static_cast<size_t>(r->length)));
        resp = MHD_create_response_from_buffer(r->out.size(), &r->out[0], MHD_RESPMEM_MUST_COPY);
    } else {
        resp = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 32 * 1024, ReadBody,
                                                 new std::string(r->out), FreeBody);
    }
    if (resp == nullptr)
        return;
    for (const auto &h : r->headers)
        if (!OwnHeader(h.first))
            MHD_add_response_header(resp, h.first.c_str(), h.second.c_str());
    r->out.clear();
    if (r->response != nullptr)
        MHD_destroy_response(r->response);
    r->response = resp;
    // Answered after the wait began: back into the loop to be sent.
    if (r->suspended) {
        K().suspended.remove(r);
        r->suspended = false;
        MHD_resume_connection(r->conn);
    }
}

extern "C" void websError(Webs *wp, int code, const char *fmt, ...) {
    if (wp == nullptr)
        return;
    std::string msg;
    if (fmt != nullptr) {
        va_list ap;
        va_start(ap, fmt);
        msg = VFormat(fmt, ap);
        va_end(ap);
    }
    ErrorPage(Req(wp), code, msg, nullptr);
}
