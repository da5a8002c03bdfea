// In-process web API client for tests: requests through the kit's entry,
// answered with Digest credentials, and the answer de-chunked.
#ifndef ISAPI_CLIENT_H
#define ISAPI_CLIENT_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "ipc_isapi.h"
#include "ipc_md5.h"
#include "webs_sim.h"

namespace isapitest {

inline std::string Md5(const std::string &s) {
    unsigned char d[IPC_MD5_DIGEST_LEN];
    char hex[IPC_MD5_HEX_LEN];
    IPC_MD5_Digest(s.data(), s.size(), d);
    IPC_MD5_HexString(d, hex);
    return hex;
}

struct Answer {
    std::string raw;
    std::string status() const { return raw.substr(0, raw.find("\r\n")); }
    int code() const { return atoi(raw.c_str() + 9); }  // the status line's number
    std::string body() const {
        size_t p = raw.find("\r\n\r\n");
        std::string b = p == std::string::npos ? "" : raw.substr(p + 4);
        if (raw.find("Transfer-Encoding: chunked") == std::string::npos)
            return b;
        std::string out;  // de-chunk
        size_t pos = 0;
        while (pos < b.size()) {
            size_t eol = b.find("\r\n", pos);
            size_t n = strtoul(b.substr(pos, eol - pos).c_str(), nullptr, 16);
            if (n == 0)
                break;
            out += b.substr(eol + 2, n);
            pos = eol + 2 + n + 2;
        }
        return out;
    }
    bool has(const std::string &s) const { return raw.find(s) != std::string::npos; }
};

// One whole request, as written, through the kit's entry.
inline Answer SendRaw(const std::string &req) {
    char *ans = nullptr;
    size_t len = 0;
    EXPECT_EQ(websSimRequest(req.data(), req.size(), &ans, &len), 0);
    Answer a{std::string(ans != nullptr ? ans : "", len)};
    free(ans);
    return a;
}

inline Answer Send(const std::string &method, const std::string &path, const std::string &body,
                   const std::string &headers = "") {
    std::string req = method + " " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + headers;
    if (!body.empty() || method == "PUT" || method == "POST")
        req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    req += "\r\n" + body;
    return SendRaw(req);
}

// The challenge's nonce, or empty when the answer carries none.
inline std::string Nonce(const Answer &challenge) {
    size_t p = challenge.raw.find("nonce=\"");
    return p == std::string::npos ? std::string() : challenge.raw.substr(p + 7, 32);
}

// The Authorization line answering nonce as user; extra goes after the response.
inline std::string DigestAuth(const std::string &user, const std::string &pass, const std::string &method,
                              const std::string &path, const std::string &nonce, const std::string &extra = "") {
    std::string ha1 = Md5(user + ":" ISAPI_REALM ":" + pass), ha2 = Md5(method + ":" + path);
    std::string resp = Md5(ha1 + ":" + nonce + ":00000001:c0ffee:auth:" + ha2);
    return "Authorization: Digest username=\"" + user + "\", realm=\"" ISAPI_REALM "\", nonce=\"" + nonce +
           "\", uri=\"" + path + "\", qop=auth, nc=00000001, cnonce=\"c0ffee\", response=\"" + resp + "\"" + extra +
           "\r\n";
}

// Asks for a challenge, then answers it as user.
inline Answer As(const std::string &user, const std::string &pass, const std::string &method,
                 const std::string &path, const std::string &body = "") {
    Answer first = Send(method, path, body);
    std::string nonce = Nonce(first);
    if (nonce.empty())
        return first;
    return Send(method, path, body, DigestAuth(user, pass, method, path, nonce, ", algorithm=MD5"));
}

}  // namespace isapitest

#endif
