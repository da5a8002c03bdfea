// ipcamd's ONVIF server in a fresh namespace against curl, xmllint and a
// python3 client: the gate, the wire as clients expect it, request bounds and
// the state image written at the first start.
#include "../onvif_test_util.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <string>
#include <thread>

using namespace std::chrono_literals;
using onviftest::Envelopes;
using onviftest::Gate;
using ipctest::Shell;

namespace {

// One ipcamd process serves the whole suite: it is started on a temporary root, awaited on port
// 8005 and stopped after the last test. Curl posts stored or generated envelopes and XPath picks
// values out of the saved answers, while Gate runs the python3 client and yields a short result
// such as "200 -" or "400 ter:NotAuthorized". Because the daemon is shared, a nonce it has seen in
// one row or test is still in its past for the next.
const std::string kUrl = "http://127.0.0.1:8005/onvif/device_service";
const std::string kSoap = " -H 'Content-Type: application/soap+xml' ";

class OnvifIpcamd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root_ = new ipctest::TempRoot("/dev/shm");
        daemon_ = new ipctest::Daemon;
        // IPCAM_ROOT points the daemon at the temporary root, which is why its files turn up under
        // root_ in FirstStartWritesTheImage.
        ASSERT_TRUE(daemon_->Start({ipctest::IpcamdPath()}, {{"IPCAM_ROOT", root_->path()}}));
        ASSERT_TRUE(ipctest::WaitForTcpPort(8005, 30s)) << daemon_->Output();
    }
    static void TearDownTestSuite() {
        // The process has to be gone before its root is deleted, so the exit is awaited first and
        // root_ is released last.
        daemon_->Signal(SIGTERM);
        EXPECT_NE(daemon_->WaitExit(20s), -1) << "ipcamd did not stop";
        delete daemon_;
        delete root_;
    }
    // Body of a curl request, with -w text after it.
    static std::string Curl(const std::string &args) { return Shell("curl -s -m 20" + kSoap + args + " 2>&1"); }
    // The expression is put between single quotes for the shell, so it may contain double quotes
    // but no single ones. Errors from xmllint come back as the value and show up in the failed
    // comparison.
    static std::string XPath(const std::string &file, const std::string &expr) {
        std::string v = Shell("xmllint --xpath '" + expr + "' " + file + " 2>&1");
        while (!v.empty() && v.back() == '\n')
            v.pop_back();
        return v;
    }
    std::string Tmp(const std::string &name) { return root_->path() + "/" + name; }
    // Static, since the suite's set-up and tear-down run without a fixture object.
    static ipctest::TempRoot *root_;
    static ipctest::Daemon *daemon_;
};

ipctest::TempRoot *OnvifIpcamd::root_ = nullptr;
ipctest::Daemon *OnvifIpcamd::daemon_ = nullptr;

// Steps match by local-name() because xmllint has no prefixes bound here. The path goes down to
// the second Subcode, where the ter: code sits, and string() gives an empty text when a fault has
// none.
const char kSubcode[] = "string(//*[local-name()=\"Code\"]/*[local-name()=\"Subcode\"]/*[local-name()=\"Subcode\"]/"
                        "*[local-name()=\"Value\"])";
const char kReason[] = "string(//*[local-name()=\"Reason\"]/*[local-name()=\"Text\"])";

TEST_F(OnvifIpcamd, OpenOperationAndTheDigestChallenge) {
    std::string out = Tmp("gsdt.out");
    // With the body sent to a file by -o, the text printed by -w is all that is left, so Curl
    // returns the bare status.
    std::string code = Curl("-o " + out + " -w '%{http_code}' --data @" + Envelopes() + "/gsdt.xml " + kUrl);
    EXPECT_NE(code, "401");
    EXPECT_EQ(XPath(out, "namespace-uri(/*)"), "http://www.w3.org/2003/05/soap-envelope");

    // Here the body is dropped and -D - prints the response headers instead.
    std::string head = Curl("-o /dev/null -D - --data @" + Envelopes() + "/gdi.xml " + kUrl);
    EXPECT_NE(head.find("HTTP/1.1 401"), std::string::npos) << head;
    EXPECT_NE(head.find("WWW-Authenticate: Digest "), std::string::npos) << head;
    EXPECT_NE(head.find("realm=\"corvane\""), std::string::npos) << head;

    // curl asks without a body first, then answers the challenge.
    std::string body = Curl("--digest -u admin:qelto --data @" + Envelopes() + "/gdi.xml " + kUrl);
    EXPECT_NE(body.find("GetDeviceInformationResponse"), std::string::npos) << "passed the gate: " << body;
    EXPECT_EQ(Gate("--mode digest --user admin --password qelto"), "200 -");
}

TEST_F(OnvifIpcamd, UsernameTokenReplayAndAge) {
    std::string sent = Tmp("wsse.xml"), out = Tmp("wsse.out");
    // --save keeps the envelope just accepted. Curl then posts the same file, so nonce and Created
    // are identical and the second use is refused. A bad token gets 400 with a subcode, not the
    // 401 challenge that digest and basic get.
    EXPECT_EQ(Gate("--mode wsse --save " + sent), "200 -");
    std::string code = Curl("-o " + out + " -w '%{http_code}' --data @" + sent + " " + kUrl);
    EXPECT_EQ(code, "400");
    EXPECT_EQ(XPath(out, kSubcode), "ter:NotAuthorized");
    EXPECT_EQ(XPath(out, kReason), "The request requires authorization.");

    // A token created ten minutes ago is refused at its first use, and sending it again does not
    // change that.
    EXPECT_EQ(Gate("--mode wsse --created-offset -600 --save " + sent), "400 ter:NotAuthorized");
    code = Curl("-o " + out + " -w '%{http_code}' --data @" + sent + " " + kUrl);
    EXPECT_EQ(code, "400");
    EXPECT_EQ(XPath(out, kSubcode), "ter:NotAuthorized");
}

TEST_F(OnvifIpcamd, GateTable) {
    // Rows run in order against the one daemon, so the two with the fixed nonce must stay in
    // sequence: the second passes because its Created differs, not because the nonce is new. A "-"
    // stands where the answer has no subcode.
    struct Row {
        const char *args;
        const char *expect;
    } rows[] = {
        {"--mode none --op GetSystemDateAndTime", "200 -"},
        {"--mode none --op GetCapabilities", "200 -"},
        {"--mode none --op trt:GetServiceCapabilities", "200 -"},
        {"--mode none", "401 - challenge"},
        {"--mode digest", "200 -"},
        {"--mode digest --password wrong", "401 - challenge"},
        {"--mode digest --realm other", "401 - challenge"},
        {"--mode digest --repeat", "401 - challenge"},
        {"--mode digest --digest-nonce 0123456789abcdef0123", "401 - challenge"},  // not the camera's nonce
        {"--mode basic", "200 -"},
        {"--mode basic --password wrong", "401 - challenge"},
        {"--mode wsse", "200 -"},
        {"--mode wsse --repeat", "400 ter:NotAuthorized"},
        // libonvif's token twice within a millisecond: another operation,
        // from the same address and soon, passes; nothing else does
        {"--mode wsse --repeat --repeat-op GetScopes", "200 -"},
        {"--mode wsse --repeat --repeat-op GetScopes --repeat-from 127.0.0.2", "400 ter:NotAuthorized"},
        {"--mode wsse --repeat --repeat-op GetScopes --repeat-after 2.5", "400 ter:NotAuthorized"},
        {"--mode wsse --no-nonce --text", "400 ter:NotAuthorized"},
        {"--mode wsse --no-created", "400 ter:NotAuthorized"},
        {"--mode wsse --created-offset 400", "400 ter:NotAuthorized"},
        {"--mode wsse --created-offset -600", "400 ter:NotAuthorized"},
        {"--mode wsse --password wrong", "400 ter:NotAuthorized"},
        {"--mode wsse --user nobody", "400 ter:NotAuthorized"},
        // libonvif's nonce repeats within a second: a new Created passes
        {"--mode wsse --nonce AAECAwQFBgcICQoLDA0ODw==", "200 -"},
        {"--mode wsse --nonce AAECAwQFBgcICQoLDA0ODw== --created-offset -3", "200 -"},
    };
    for (const Row &r : rows)
        EXPECT_EQ(Gate(r.args), r.expect) << r.args;
}

TEST_F(OnvifIpcamd, WireAsClientsExpectIt) {
    // WS-Addressing 2005/08 blocks marked mustUnderstand are served, and the
    // answer echoes no header block.
    std::string out = Tmp("wsa5.out");
    Curl("-o " + out + " --data @" + Envelopes() + "/wsa5.xml " + kUrl);
    EXPECT_NE(ipctest::ReadFile(out).find("GetSystemDateAndTimeResponse"), std::string::npos) << ipctest::ReadFile(out);
    // The request does carry header blocks, so a count of 0 shows that none was copied into the
    // answer.
    EXPECT_EQ(XPath(out, "count(//*[local-name()=\"Header\"]/*)"), "0");

    // Length-delimited, never chunked or compressed, even when gzip is accepted.
    std::string head = Curl("-o /dev/null -D - -H 'Accept-Encoding: gzip, deflate' -H 'TE: chunked' --data @" +
                            Envelopes() + "/gsdt.xml " + kUrl);
    EXPECT_NE(head.find("Content-Length: "), std::string::npos) << head;
    EXPECT_EQ(head.find("Transfer-Encoding"), std::string::npos) << head;
    EXPECT_EQ(head.find("Content-Encoding"), std::string::npos) << head;

    // Expect: 100-continue and chunked request bodies are read.
    std::string body = Curl("-H 'Expect: 100-continue' --data @" + Envelopes() + "/gsdt.xml " + kUrl);
    EXPECT_NE(body.find("GetSystemDateAndTimeResponse"), std::string::npos) << body;
    // The header makes curl send the body in chunks. --data-binary keeps the file's line breaks,
    // which --data would strip.
    body = Curl("-H 'Transfer-Encoding: chunked' --data-binary @" + Envelopes() + "/gsdt.xml " + kUrl);
    EXPECT_NE(body.find("GetSystemDateAndTimeResponse"), std::string::npos) << body;
}

TEST_F(OnvifIpcamd, RequestsAreBounded) {
    // 70 KiB of padding: the connection ends without an answer to it.
    std::string big = Tmp("big.xml");
    // 70 * 1024 is 71680 spaces inside an otherwise plain Body, so size is the one thing that sets
    // this request apart.
    std::string pad(70 * 1024, ' ');
    ASSERT_TRUE(ipctest::WriteFile(big, "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/"
                                        "soap-envelope\"><s:Body>" + pad + "</s:Body></s:Envelope>"));
    std::string body = Curl("--data-binary @" + big + " " + kUrl);
    EXPECT_EQ(body.find("Response"), std::string::npos) << body.substr(0, 300);
    // Nesting deeper than the limit is refused with gSOAP's fault.
    std::string deep = Tmp("deep.xml"), open, close;
    // Opening and closing tags grow together, which keeps the document well formed. With Envelope
    // and Header around them the 200 elements reach a depth of 202.
    for (int i = 0; i < 200; i++) {
        open += "<a>";
        close += "</a>";
    }
    ASSERT_TRUE(ipctest::WriteFile(deep, "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/"
                                         "soap-envelope\"><s:Header>" + open + close +
                                         "</s:Header><s:Body/></s:Envelope>"));
    body = Curl("--data-binary @" + deep + " " + kUrl);
    EXPECT_NE(body.find("Fault"), std::string::npos) << body.substr(0, 300);
    // The next client is served.
    body = Curl("--data @" + Envelopes() + "/gsdt.xml " + kUrl);
    EXPECT_NE(body.find("GetSystemDateAndTimeResponse"), std::string::npos) << body;
}

// A client trickling one byte every half second holds the one service thread
// for the 10 s a request may take at most, not for as long as it keeps going.
TEST_F(OnvifIpcamd, ATricklingClientIsCutOff) {
    // The request line, Host and "X-Slow: " make 54 bytes and the padding 60 more; 114 bytes at
    // half a second each take about 57 s. The blank line that ends the headers is never sent, so
    // the request stays incomplete throughout.
    std::string trickle = "/usr/bin/python3 -c 'import socket,time\ns=socket.create_connection((\"127.0.0.1\",8005))\n"
                          "for c in b\"POST /onvif/device_service HTTP/1.1\\r\\nHost: x\\r\\nX-Slow: \" + b\"a\"*60:\n"
                          "  s.send(bytes([c])); time.sleep(0.5)' >/dev/null 2>&1 &";
    Shell(trickle);
    // Gives the trickling client time to connect first; otherwise curl could be served before the
    // thread is held.
    std::this_thread::sleep_for(500ms);
    // This -m 25 comes after the -m 20 inside Curl and overrides it. 25 s leaves room for the 10 s
    // cut-off but is well short of the 57 s of trickling.
    std::string body = Curl("-m 25 --data @" + Envelopes() + "/gsdt.xml " + kUrl);
    EXPECT_NE(body.find("GetSystemDateAndTimeResponse"), std::string::npos) << body;
}

TEST_F(OnvifIpcamd, FirstStartWritesTheImage) {
    std::string cfg = root_->path() + "/opt/config/onvif.cfg";
    EXPECT_EQ(Shell("stat -c %s " + cfg), "57176\n");
    // The first four bytes of the image repeat its own size, so they must agree with what stat
    // reports.
    EXPECT_EQ(Shell("od -An -tu4 -N4 " + cfg + " | tr -d ' '"), "57176\n");
    EXPECT_EQ(Shell("od -An -tu1 -j4 -N2 " + cfg + " | tr -s ' '"), " 22 6\n");
    // Reads a little-endian int at offset 8 and a 20-byte text field at 3272 to 3291, cut at its
    // first NUL. The token is spelled "Toekn" in the image and has to be matched that way.
    std::string py = "/usr/bin/python3 -c 'import struct,sys; d=open(sys.argv[1],\"rb\").read(); "
                     "n=struct.unpack_from(\"<i\",d,8)[0]; "
                     "t=d[3244+28:3244+48].split(b\"\\0\")[0].decode(); print(n, t)' " + cfg;
    EXPECT_EQ(Shell(py), "8 PTZ_Cfg_Toekn\n");
}

}  // namespace
