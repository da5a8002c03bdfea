// The kit through its in-process entry: routes, static documents, legacy
// handlers, bodies, uploads, time-outs and the Digest helpers.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "ipc_md5.h"
#include "test_support.h"
#include "webs.h"
#include "webs_sim.h"

namespace {

// Sends raw HTTP text through websSimRequest and checks the answer bytes, the call log and what
// the handlers saw. The Kit fixture builds a small document tree, opens the kit on it and
// registers handlers, which leave their findings in globals for the test to read after the request
// has ended. Those globals, the faults and the temporary-name counter outlive a single test, so
// tests clear what they depend on. The last test works without the fixture because opening and
// loading are themselves under test.
std::string g_seenPath, g_seenBody, g_seenFiles;

// Copies everything it needs into globals, since the request and its upload records are gone by
// the time the test looks. Returning 1 tells the kit that the request is taken.
int IsapiHandler(Webs *wp) {
    g_seenPath = wp->path;
    g_seenBody = wp->input.servp != nullptr ? wp->input.servp : "";
    g_seenFiles.clear();
    for (WebsUpload *f = wp->files; f != nullptr; f = f->next)
        g_seenFiles +=
            std::string(f->clientFilename) + "=" + f->filename + "(" + std::to_string(f->size) + ");";
    // Returns without websDone, which leaves the request pending until the kit's time-out.
    if (strcmp(wp->path, "/ISAPI/Silent") == 0)
        return 1;  // taken, never answered
    websSetStatus(wp, 200);
    // With length -1 the answer goes out chunked, as the legacy handler test checks. The extra
    // header has to come before websWriteEndHeaders, and the body after it.
    websWriteHeaders(wp, -1, nullptr);
    websWriteHeader(wp, "Content-Type", "%s", "application/xml");
    websWriteEndHeaders(wp);
    websWrite(wp, "<ok>%s</ok>", wp->method);
    websDone(wp);
    return 1;
}

// The non-zero result refuses the request, and the text placed in challenge comes back in the
// WWW-Authenticate header.
int DenyAll(Webs *, char *challenge, size_t cap) {
    snprintf(challenge, cap, "Digest realm=\"test\"");
    return 1;
}

int g_lookups;
// The index selects among entries with the same name, so the kit can try each password in turn; -1
// says there are no more.
int Lookup(const char *user, int index, char *password, size_t cap, void *) {
    ++g_lookups;
    // Two users share the name "dup": the second password also counts.
    static const char *const kUsers[][2] = {{"admin", "qelto"}, {"dup", "one"}, {"dup", "two"}};
    int seen = 0;
    for (const auto &u : kUsers) {
        // seen advances only on a name match. For "dup" with index 1, "one" is met at seen 0 and
        // skipped, then "two" matches at seen 1.
        if (strcmp(u[0], user) == 0 && seen++ == index) {
            snprintf(password, cap, "%s", u[1]);
            return 0;
        }
    }
    return -1;
}

int g_digest = -1;
// The realm must equal the one DigestHeader hashes, or no response would ever match.
int DigestHandler(Webs *wp) {
    char user[64];
    g_digest = websDigestCheck(wp, "test", Lookup, nullptr, user, sizeof user);
    websSetStatus(wp, g_digest == WEBS_AUTH_OK ? 200 : 401);
    websWriteHeaders(wp, 0, nullptr);
    websDone(wp);
    return 1;
}

class Kit : public ::testing::Test {
protected:
    // The tree and the route file must exist before websOpen, which is given both paths. Handlers
    // and hooks are installed on the open kit, and the call log is emptied last so that a test
    // sees only its own calls.
    void SetUp() override {
        docs_ = root_("/www");
        ipctest::MakeDirs(docs_ + "/sub");
        ipctest::MakeDirs(root_("/tmp"));
        ipctest::MakeDirs(root_("/outside"));
        ipctest::WriteFile(docs_ + "/index.html", "<html>home</html>");
        ipctest::WriteFile(docs_ + "/sub/index.html", "<html>sub</html>");
        ipctest::WriteFile(docs_ + "/app.js", "var a;");
        ipctest::WriteFile(docs_ + "/style.css", "p{}");
        ipctest::WriteFile(docs_ + "/ISAPI.html", "named like the api");
        ipctest::WriteFile(docs_ + "/priv/index.html", "<html>private</html>");
        ipctest::WriteFile(root_("/outside/secret.txt"), "secret");
        // The link leads out of the document tree, so StaticPaths can tell a followed link from a
        // path that climbs out with dots.
        ASSERT_EQ(symlink(root_("/outside").c_str(), (docs_ + "/card").c_str()), 0);
        ipctest::WriteFile(
            root_("/route.txt"),
            "# test routes\nroute uri=/priv/ handler=file protected\nroute uri=/ handler=file\n");
        ASSERT_EQ(websOpen(docs_.c_str(), root_("/route.txt").c_str()), 0);
        websUrlHandlerDefine("/ISAPI", nullptr, 0, IsapiHandler, 0);
        websUrlHandlerDefine("/digest", nullptr, 0, DigestHandler, 0);
        websSetRouteCheck(DenyAll);
        // Short, so the test of an unanswered request ends quickly.
        websSimSetRequestTimeout(300);
        tmpDir_ = root_("/tmp");
        // The lambda captures nothing, so it can serve as a plain function pointer; that is why
        // tmpDir_ is static. The name is made with strdup because the kit releases it with free.
        websSetTempNameProc([](const char *, const char *prefix) -> char * {
            // Counts over the whole process, not per test. UploadsInARowAndTheirRemoval expects
            // tmp-0 and tmp-1, so no test that runs before it in the same process may upload a
            // file.
            static int n = 0;
            return strdup((tmpDir_ + "/" + prefix + "-" + std::to_string(n++) + ".tmp").c_str());
        });
        websSimResetCalls();
    }
    // Faults are process-wide and survive websClose, so one left over would break the next test.
    void TearDown() override {
        websSimClearFaults();
        websClose();
    }
    static std::string Send(const std::string &req) {
        char *ans = nullptr;
        size_t len = 0;
        EXPECT_EQ(websSimRequest(req.data(), req.size(), &ans, &len), 0);
        // Built with the returned length, so zero bytes in an answer are kept. An empty answer
        // gives an empty string.
        std::string s(ans != nullptr ? ans : "", len);
        free(ans);
        return s;
    }
    // Extra headers must each end in CRLF, because the blank line that ends the request is added
    // straight after them.
    static std::string Get(const std::string &path, const std::string &headers = "") {
        return Send("GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + headers + "\r\n");
    }
    static std::string Status(const std::string &ans) { return ans.substr(0, ans.find("\r\n")); }
    // Returns the raw bytes after the blank line; chunk framing is not removed, so chunked answers
    // are searched with find instead.
    static std::string Body(const std::string &ans) {
        size_t p = ans.find("\r\n\r\n");
        return p == std::string::npos ? "" : ans.substr(p + 4);
    }
    // Content-Length is taken from the finished body, so content of any size gives a well-formed
    // request.
    static std::string Multipart(const std::string &content, const std::string &name = "a") {
        std::string body = "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + name +
                           "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content +
                           "\r\n--XyZ--\r\n";
        return "POST /ISAPI/System/Update HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
               "Content-Type: multipart/form-data; boundary=XyZ\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    // An empty string means that the directory holds no files.
    std::string TmpFiles() { return ipctest::Shell("ls " + root_("/tmp")); }
    ipctest::TempRoot root_;
    std::string docs_;
    static std::string tmpDir_;
};
std::string Kit::tmpDir_;

// Each row is one GET. The rows with dots or doubled slashes must give 404, while "/%70riv"
// decodes to "/priv" and must meet the same 401 as the plain spelling.
TEST_F(Kit, StaticPaths) {
    struct Case {
        const char *path;
        const char *status;
        const char *type;  // nullptr: not checked
        const char *body;  // nullptr: not checked
    } cases[] = {
        {"/", "HTTP/1.1 200 OK", "text/html", "<html>home</html>"},
        {"/sub/", "HTTP/1.1 200 OK", "text/html", "<html>sub</html>"},
        {"/sub", "HTTP/1.1 200 OK", "text/html", "<html>sub</html>"},
        {"/app.js", "HTTP/1.1 200 OK", "application/javascript", "var a;"},
        {"/style.css", "HTTP/1.1 200 OK", "text/css", "p{}"},
        {"/card/secret.txt", "HTTP/1.1 200 OK", "text/plain", "secret"},  // a link is followed
        {"/missing.html", "HTTP/1.1 404 Not Found", "text/html", nullptr},
        {"/../outside/secret.txt", "HTTP/1.1 404 Not Found", nullptr, nullptr},
        {"/%2e%2e/outside/secret.txt", "HTTP/1.1 404 Not Found", nullptr, nullptr},
        {"/sub/%2E%2E/%2e%2e/outside/secret.txt", "HTTP/1.1 404 Not Found", nullptr, nullptr},
        {"/./index.html", "HTTP/1.1 404 Not Found", nullptr, nullptr},
        {"/priv/index.html", "HTTP/1.1 401 Unauthorized", nullptr, nullptr},
        // Other spellings of the protected route's path do not pass by its check.
        {"//priv/index.html", "HTTP/1.1 404 Not Found", nullptr, nullptr},
        {"/sub//index.html", "HTTP/1.1 404 Not Found", nullptr, nullptr},
        {"/%70riv/index.html", "HTTP/1.1 401 Unauthorized", nullptr, nullptr},
        {"/priv", "HTTP/1.1 401 Unauthorized", nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        std::string ans = Get(c.path);
        EXPECT_EQ(Status(ans), c.status);
        if (c.type != nullptr) {
            EXPECT_NE(ans.find(std::string("Content-Type: ") + c.type), std::string::npos) << ans;
        }
        if (c.body != nullptr) {
            EXPECT_EQ(Body(ans), c.body);
        }
        // Whatever the refusal, its page must not carry the text of the file outside the tree.
        if (strstr(c.status, "200") == nullptr) {
            EXPECT_EQ(ans.find("secret"), std::string::npos);
        }
    }
    EXPECT_NE(Get("/priv/index.html").find("WWW-Authenticate: Digest realm=\"test\""), std::string::npos);
}

TEST_F(Kit, LegacyHandlerComesBeforeTheCatchAllRoute) {
    // The body is nine bytes with its line feed, matching Content-Length. The query "?x=1" must
    // not show up in the path the handler sees.
    std::string ans = Send(
        "POST /ISAPI/System/ping?x=1 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
        "Content-Type: application/xml\r\nContent-Length: 9\r\n\r\n<a>b</a>\n");
    EXPECT_EQ(Status(ans), "HTTP/1.1 200 OK");
    EXPECT_NE(ans.find("Transfer-Encoding: chunked"), std::string::npos) << ans;
    EXPECT_NE(ans.find("<ok>POST</ok>"), std::string::npos);
    EXPECT_EQ(g_seenPath, "/ISAPI/System/ping");
    EXPECT_EQ(g_seenBody, "<a>b</a>\n");
}

// The message holds all of <, >, & and a double quote, so each must come back as an entity.
TEST_F(Kit, ErrorPageEscapesTheMessage) {
    websUrlHandlerDefine(
        "/err", nullptr, 0,
        [](Webs *wp) {
            websError(wp, 501, "not <built> & \"gone\"");
            return 1;
        },
        0);
    std::string ans = Get("/err");
    EXPECT_EQ(Status(ans), "HTTP/1.1 501 Not Implemented");
    EXPECT_NE(ans.find("not &lt;built&gt; &amp; &quot;gone&quot;"), std::string::npos) << ans;
}

TEST_F(Kit, BodyLimitAndMalformedRequests) {
    // One byte over the limit must be refused and, below, a body of exactly the limit accepted,
    // which pins the comparison on both sides.
    std::string big(WEBS_MAX_BODY + 1, 'x');
    EXPECT_EQ(Status(Send("POST /ISAPI/a HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                          std::to_string(big.size()) + "\r\n\r\n" + big)),
              "HTTP/1.1 413 Content Too Large");
    std::string exact(WEBS_MAX_BODY, 'y');
    EXPECT_EQ(Status(Send("POST /ISAPI/a HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: " +
                          std::to_string(exact.size()) + "\r\n\r\n" + exact)),
              "HTTP/1.1 200 OK");
    EXPECT_EQ(g_seenBody.size(), exact.size());
    // Twelve characters cover "HTTP/1.1 400", leaving the reason phrase out of the comparison.
    EXPECT_EQ(Status(Send("GET / HTTP/1.1\r\nHost: x\r\nno colon here\r\n\r\n")).substr(0, 12),
              "HTTP/1.1 400");
    // No status is checked here; Send itself still requires websSimRequest to return 0.
    Send("GARBAGE\r\n\r\n");
    EXPECT_EQ(Status(Send("GET / HTTP/1.1\r\n\r\n")).substr(0, 12), "HTTP/1.1 400");  // no Host
}

// Silent never answers, so the kit has to end the connection after the 300 ms set in SetUp. The
// bound of 290 leaves 10 ms for timer rounding, and it also shows that the client did not cut the
// wait short by closing early.
TEST_F(Kit, UnansweredRequestClosesAtTheTimeOut) {
    auto start = std::chrono::steady_clock::now();
    std::string ans = Get("/ISAPI/Silent");
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(ans, "");
    EXPECT_GE(took, std::chrono::milliseconds(290));
    // The kit still serves afterwards.
    EXPECT_EQ(Status(Get("/")), "HTTP/1.1 200 OK");
}

TEST_F(Kit, UploadsInARowAndTheirRemoval) {
    // "first" is 5 bytes and "second!" is 7, the sizes expected in parentheses. The handler saw
    // each file under its temporary name, yet the directory must be empty afterwards.
    EXPECT_EQ(Status(Send(Multipart("first"))), "HTTP/1.1 200 OK");
    EXPECT_EQ(g_seenFiles, "a=" + root_("/tmp/tmp-0.tmp") + "(5);");
    EXPECT_EQ(Status(Send(Multipart("second!", "b.bin"))), "HTTP/1.1 200 OK");
    EXPECT_EQ(g_seenFiles, "b.bin=" + root_("/tmp/tmp-1.tmp") + "(7);");
    EXPECT_EQ(TmpFiles(), "");  // not moved by the handler: removed
    char log[4096];
    websSimCallLog(log, sizeof log);
    EXPECT_NE(strstr(log, ("websTempFile tmp tmp -> " + root_("/tmp/tmp-1.tmp")).c_str()), nullptr) << log;
}

TEST_F(Kit, RefusedUploadsLeaveNoFile) {
    // Cleared first because an earlier test may have left a path here, and the test must prove
    // that no handler ran.
    g_seenPath.clear();
    // A count of 1 fails the first write only, so the 500 shows that one failure is enough to
    // refuse the whole upload.
    websSimSetFault("upload-write", 1);
    std::string ans = Send(Multipart(std::string(100000, 'z')));
    EXPECT_EQ(Status(ans), "HTTP/1.1 500 Internal Server Error");
    EXPECT_EQ(g_seenPath, "");  // no handler ran
    EXPECT_EQ(TmpFiles(), "");
}

TEST_F(Kit, OversizedUploadIsRefused) {
    // Streamed through a pipe: the kit answers 413 as soon as the file passes
    // the limit, so only part of it is ever read.
    std::string head = "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a\"\r\n\r\n";
    std::string tail = "\r\n--XyZ--\r\n";
    // The file is one byte over the limit, and the declared length covers the part header and
    // closing boundary too, so the refusal comes from the file size and not from a malformed body.
    size_t total = head.size() + WEBS_MAX_UPLOAD + 1 + tail.size();
    std::string req =
        "POST /ISAPI/System/Update HTTP/1.1\r\nHost: x\r\n"
        "Content-Type: multipart/form-data; boundary=XyZ\r\nContent-Length: " +
        std::to_string(total) + "\r\n\r\n" + head;
    req.append(WEBS_MAX_UPLOAD + 1, 'u');
    req += tail;
    g_seenPath.clear();
    // The kit may close before reading everything. websSimRequest then stops writing and still
    // collects the answer.
    std::string ans = Send(req);
    EXPECT_EQ(Status(ans), "HTTP/1.1 413 Content Too Large");
    EXPECT_NE(ans.find("Uploaded file exceeds maximum 204800000"), std::string::npos);
    EXPECT_EQ(g_seenPath, "");
    EXPECT_EQ(TmpFiles(), "");
}

std::string Md5(const std::string &s) {
    unsigned char d[IPC_MD5_DIGEST_LEN];
    char hex[IPC_MD5_HEX_LEN];
    IPC_MD5_Digest(s.data(), s.size(), d);
    IPC_MD5_HexString(d, hex);
    return hex;
}

// Skips the seven characters of nonce=" and reads to the next quote. The challenge must contain a
// nonce, as the result of find is not checked.
std::string NonceOf(const std::string &challenge) {
    size_t p = challenge.find("nonce=\"") + 7;
    return challenge.substr(p, challenge.find('"', p) - p);
}

// Computes the response as a Digest client does for qop=auth: MD5 over the hash of user, realm and
// password, then nonce, count, cnonce and qop, then the hash of method and path. The method is
// fixed as GET, so the header fits only requests sent with Get.
std::string DigestHeader(const std::string &user, const std::string &pass, const std::string &nonce,
                         const std::string &uri, const std::string &nc) {
    std::string ha1 = Md5(user + ":test:" + pass), ha2 = Md5("GET:" + uri);
    std::string resp = Md5(ha1 + ":" + nonce + ":" + nc + ":cn:auth:" + ha2);
    return "Authorization: Digest username=\"" + user + "\", realm=\"test\", nonce=\"" + nonce +
           "\", uri=\"" + uri + "\", qop=auth, nc=" + nc + ", cnonce=\"cn\", response=\"" + resp +
           "\", algorithm=MD5\r\n";
}

// All rows but one share a single nonce, so their order matters: count 1 and then 2 are accepted,
// and 2 sent again is refused. The "dup" row passes only if the kit also tries the second
// password, and a nonce the kit never issued must come back as stale, not as a failed login.
TEST_F(Kit, DigestNoncesAcrossRequests) {
    char ch[256];
    websDigestChallenge("test", 0, ch, sizeof ch);
    EXPECT_NE(strstr(ch, "qop=\"auth\""), nullptr);
    EXPECT_EQ(strstr(ch, "stale"), nullptr);
    std::string nonce = NonceOf(ch);
    EXPECT_EQ(nonce.size(), 32u);
    struct Case {
        std::string header;
        int result;
    } cases[] = {
        {DigestHeader("admin", "qelto", nonce, "/digest/a", "00000001"), WEBS_AUTH_OK},
        {DigestHeader("admin", "qelto", nonce, "/digest/b", "00000002"), WEBS_AUTH_OK},    // reused nonce
        {DigestHeader("admin", "qelto", nonce, "/digest/b", "00000002"), WEBS_AUTH_FAIL},  // replayed count
        {DigestHeader("admin", "wrong", nonce, "/digest/c", "00000003"), WEBS_AUTH_FAIL},
        {DigestHeader("dup", "two", nonce, "/digest/c", "00000004"), WEBS_AUTH_OK},
        {DigestHeader("admin", "qelto", std::string(32, 'a'), "/digest/c", "00000001"), WEBS_AUTH_STALE},
        {DigestHeader("admin", "qelto", nonce, "/other", "00000005"), WEBS_AUTH_BAD},  // not this path
        {"Authorization: Digest username=\"admin\r\n", WEBS_AUTH_BAD},
        {"Authorization: Basic YWRtaW46cWVsdG8=\r\n", WEBS_AUTH_NONE},
        {"", WEBS_AUTH_NONE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.header);
        // The request path is cut from the header so the two agree: uri="/digest/a" is requested
        // as /digest/a. Rows without a uri use /digest/c.
        size_t q = c.header.find("uri=\"");
        std::string path =
            q == std::string::npos ? "/digest/c" : c.header.substr(q + 5, c.header.find('"', q + 5) - q - 5);
        // Requests a path that reaches DigestHandler while the header still names /other, which
        // creates the mismatch this row tests.
        if (path == "/other")
            path = "/digest/x";
        // Reset for each row, so a request that never reaches the handler cannot pass on the
        // previous row's result.
        g_digest = -1;
        Get(path, c.header);
        EXPECT_EQ(g_digest, c.result);
    }
    // The password is right and count 9 has not been used, so only the age of the nonce can make
    // this request stale.
    websSimSetNonceLifetime(1);
    usleep(5000);
    Get("/digest/a", DigestHeader("admin", "qelto", nonce, "/digest/a", "00000009"));
    EXPECT_EQ(g_digest, WEBS_AUTH_STALE);
    // Put back by hand, because TearDown does not restore the lifetime and later tests share the
    // process.
    websSimSetNonceLifetime(600 * 1000);
}

TEST_F(Kit, BasicParsing) {
    // Static, because a lambda passed as a plain handler function cannot capture locals.
    static int result;
    static std::string got;
    websUrlHandlerDefine(
        "/basic", nullptr, 0,
        [](Webs *wp) {
            char u[32], p[32];
            result = websBasicParse(wp, u, sizeof u, p, sizeof p);
            got = result == WEBS_AUTH_OK ? std::string(u) + "|" + p : "";
            websError(wp, 401, "no");
            return 1;
        },
        0);
    Get("/basic", "Authorization: Basic YWRtaW46cWVsdG8=\r\n");
    EXPECT_EQ(result, WEBS_AUTH_OK);
    EXPECT_EQ(got, "admin|qelto");
    // These characters are outside the base64 alphabet. A damaged header must be told apart from a
    // missing one, which the next request covers.
    Get("/basic", "Authorization: Basic !!!\r\n");
    EXPECT_EQ(result, WEBS_AUTH_BAD);
    Get("/basic");
    EXPECT_EQ(result, WEBS_AUTH_NONE);
}

// The first row is valid in both files and shows that the failures below come from the line that
// was changed.
TEST(KitFiles, BadRouteAndUserFilesFail) {
    ipctest::TempRoot root;
    struct Case {
        const char *routes;
        const char *users;
        // Expected results of websOpen and websLoad. The second is compared only when opening
        // succeeds, so it has no effect in rows where open is -1.
        int open, load;
    } cases[] = {
        {"route uri=/ handler=file\n", "role name=admin abilities=view\nuser name=a roles=admin\n", 0, 0},
        {"route uri=/ handler=nosuch\n", "", -1, 0},
        {"route uri=nopath handler=file\n", "", -1, 0},
        {"route uri=/ handler=file secret\n", "", -1, 0},
        {"path /\n", "", -1, 0},
        {"route uri=/ handler=file\n", "user name=a password=x\n", 0, -1},
        {"route uri=/ handler=file\n", "group x\n", 0, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.routes) + c.users);
        ipctest::WriteFile(root("/route.txt"), c.routes);
        ipctest::WriteFile(root("/auth.txt"), c.users);
        EXPECT_EQ(websOpen(root.path().c_str(), root("/route.txt").c_str()), c.open);
        if (c.open == 0) {
            EXPECT_EQ(websLoad(root("/auth.txt").c_str()), c.load);
        }
        // Called after failed opens too, so each row starts from a closed kit.
        websClose();
    }
    EXPECT_EQ(websOpen(root.path().c_str(), root("/none.txt").c_str()), -1);
    // One failure only: the first open below must fail and the second, with the same arguments,
    // succeed, which shows that a failed open leaves nothing in the way.
    websSimSetFault("open", 1);
    ipctest::WriteFile(root("/route.txt"), "route uri=/ handler=file\n");
    EXPECT_EQ(websOpen(root.path().c_str(), root("/route.txt").c_str()), -1);
    EXPECT_EQ(websOpen(root.path().c_str(), root("/route.txt").c_str()), 0);
    // This address is well formed, so the failure comes from the fault. It is cleared before the
    // next two calls, which must fail because of their scheme and port text.
    websSimSetFault("listen", -1);
    EXPECT_EQ(websListen("http://127.0.0.1:0"), -1);
    websSimClearFaults();
    EXPECT_EQ(websListen("ftp://*:21"), -1);
    EXPECT_EQ(websListen("http://*:notaport"), -1);
    websClose();
}

}  // namespace
