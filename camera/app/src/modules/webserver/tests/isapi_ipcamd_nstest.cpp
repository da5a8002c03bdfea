// ipcamd's web API seen by curl (Digest, cookies), xmllint and jq.
#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

using namespace std::chrono_literals;

namespace {

// These curl arguments log in as the administrator. With --digest curl first asks without
// credentials, gets a 401 with the challenge and then asks again, so the output of one call holds
// two header blocks.
const char kAdmin[] = "--digest -u admin:qelto";

// One ipcamd serves the whole suite, so the tests share its users.json and run in the order
// written. Login removes the users it adds and ends with a count of 1, which UserManagement counts
// on from; UserManagement leaves the list full, so a test that adds users has to come before it.
// Each check compares curl's answer with the file on disk or with the daemon's output.
class IsapiIpcamd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root_ = new ipctest::TempRoot("/dev/shm");
        daemon_ = new ipctest::Daemon;
        // The script has to run before the start, so that ipcamd finds its root already filled.
        ipctest::Shell(ipctest::SourceDir() + "/scripts/seed-root.sh " + root_->path());
        ASSERT_TRUE(daemon_->Start({ipctest::IpcamdPath()},
                                   {{"IPCAM_ROOT", root_->path()}, {"IPCAM_WEBS_TIMEOUT_MS", "1000"}}));
        // The log line is awaited first and the port after it; without both waits the first curl
        // could meet a closed port.
        ASSERT_TRUE(daemon_->WaitForOutput("][FactoryTestStart", 30s)) << daemon_->Output();
        ASSERT_TRUE(ipctest::WaitForTcpPort(80, 10s));
    }
    static void TearDownTestSuite() {
        // ipcamd has to end by itself within 30 s of SIGTERM. The root goes last, since the daemon
        // works in it until it exits.
        daemon_->Signal(SIGTERM);
        EXPECT_NE(daemon_->WaitExit(30s), -1);
        delete daemon_;
        delete root_;
    }
    // Headers and body of curl -i.
    static std::string Curl(const std::string &args) {
        // The time limit keeps a hanging answer from blocking the suite, and curl's own error text
        // lands in the result because stderr is merged.
        return ipctest::Shell("curl -s -i --max-time 20 " + args + " 2>&1");
    }
    // Cuts after the last blank line, so the 401 block of a Digest exchange is skipped: "401
    // headers, blank line, 200 headers, blank line, <x/>" gives "<x/>". Text without a blank line
    // comes back whole. A body that itself held CR LF CR LF would be cut short.
    static std::string Body(const std::string &ans) {
        size_t p = ans.rfind("\r\n\r\n");
        return p == std::string::npos ? ans : ans.substr(p + 4);
    }
    // The last status line (curl --digest shows the 401 before the answer).
    static std::string Status(const std::string &ans) {
        // "HTTP/1.1 " is 9 characters long, so the three digits after it are the code. With no
        // status line, as when the connection fails, the result is empty and matches no expected
        // code.
        size_t p = ans.rfind("HTTP/1.1 ");
        return p == std::string::npos ? "" : ans.substr(p + 9, 3);
    }
    // True when xmllint exits with 0. Without an XPath it only parses; with one it also evaluates
    // it. The expression stands in single quotes on the command line, so it must not contain any
    // itself. Each call overwrites the same doc.xml.
    static bool WellFormed(const std::string &xml, const std::string &xpath = "",
                           std::string *value = nullptr) {
        ipctest::WriteFile(root_->path() + "/doc.xml", xml);
        int st = 0;
        std::string cmd = xpath.empty() ? "xmllint --noout " + root_->path() + "/doc.xml"
                                        : "xmllint --xpath '" + xpath + "' " + root_->path() + "/doc.xml";
        std::string out = ipctest::Shell(cmd + " 2>&1", &st);
        if (!out.empty() && out.back() == '\n')
            out.pop_back();
        // The output is handed over on failure too, and then holds xmllint's message instead of a
        // value.
        if (value != nullptr)
            *value = out;
        return st == 0;
    }
    // Reads the stored file and not the daemon's answer, so it shows that a change was really
    // written. With -r strings come without JSON quotes and compare directly with plain text.
    static std::string Jq(const std::string &expr) {
        std::string out = ipctest::Shell("jq -r '" + expr + "' " + root_->path() + "/opt/config/users.json");
        if (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }
    // The body goes through a file because --data-binary @file sends its bytes unchanged; quotes,
    // & and line breaks never pass through the shell.
    static std::string Put(const std::string &auth, const std::string &body) {
        ipctest::WriteFile(root_->path() + "/body.xml", body);
        return Curl(auth + " -X PUT --data-binary @" + root_->path() + "/body.xml" +
                    " http://127.0.0.1/ISAPI/UserManagement/UsrConfig");
    }
    static ipctest::TempRoot *root_;
    static ipctest::Daemon *daemon_;
};
ipctest::TempRoot *IsapiIpcamd::root_;
ipctest::Daemon *IsapiIpcamd::daemon_;

TEST_F(IsapiIpcamd, DispatchAndTheAccessCheck) {
    // Neither this request nor the next carries credentials, yet both get a 200 with a message: a
    // missing or unknown command type is answered before the access check.
    std::string a = Curl("http://127.0.0.1/ISAPI");
    EXPECT_EQ(Status(a), "200");
    EXPECT_NE(a.find("Missing undefine command type"), std::string::npos);
    a = Curl("http://127.0.0.1/ISAPI/Foo/Bar");
    EXPECT_EQ(Status(a), "200");
    EXPECT_NE(a.find("Missing command type"), std::string::npos);
    a = Curl(std::string(kAdmin) + " http://127.0.0.1/ISAPI/System");
    EXPECT_EQ(Status(a), "200");
    EXPECT_NE(a.find("Missing undefine command operate"), std::string::npos);
    // The answers are ignored here, as the proof is in the log: Preview must show up there as type
    // ISP. The newline in the awaited text makes the type name end its line.
    Curl(std::string(kAdmin) + " -X POST http://127.0.0.1/ISAPI/Preview/ImageConfig");
    Curl(std::string(kAdmin) + " -X POST http://127.0.0.1/ISAPI/HumanRecognition/HumanParam");
    EXPECT_TRUE(daemon_->WaitForOutput("cmd_type: ISP\n", 5s));
    EXPECT_TRUE(daemon_->WaitForOutput("cmd_type: HumanRecognition\n", 5s));

    // Covers no credentials, a bad password, and the right password sent with Basic. The last must
    // fail as well, because Digest is the one scheme offered in the challenge.
    for (const char *auth : {"", "--digest -u admin:wrong", "--basic -u admin:qelto"}) {
        SCOPED_TRACE(auth);
        a = Curl(std::string(auth) + " http://127.0.0.1/ISAPI/System/ping");
        EXPECT_EQ(Status(a), "401");
        EXPECT_NE(a.find("Content-Type: application/xml"), std::string::npos);
        EXPECT_NE(a.find("WWW-Authenticate: Digest realm=\"corvane\", qop=\"auth\""), std::string::npos) << a;
        EXPECT_EQ(Body(a), "");
    }
    // Login takes its credentials from the body, so it has to work without a Digest header. The -d
    // option turns the request into a POST.
    a = Curl(
        "-d '<UserCheck><username>admin</username><password>qelto</password></UserCheck>' "
        "http://127.0.0.1/ISAPI/Security/Login");
    EXPECT_EQ(Status(a), "200");
}

TEST_F(IsapiIpcamd, Login) {
    const std::string login = " http://127.0.0.1/ISAPI/Security/Login";
    std::string a =
        Curl("-d '<UserCheck><username>admin</username><password>qelto</password></UserCheck>'" + login);
    EXPECT_EQ(Status(a), "200");
    EXPECT_NE(a.find("Transfer-Encoding: chunked"), std::string::npos);
    std::string code;
    // curl undoes the chunking before printing, so Body() gets plain XML.
    EXPECT_TRUE(WellFormed(Body(a), "string(/ResponseStatus/StatusCode)", &code));
    EXPECT_EQ(code, "200");
    size_t p = a.find("Set-Cookie: ipcam_live=");
    ASSERT_NE(p, std::string::npos);
    // The cookie prefix is 23 characters long and the 32 after it are compared. A second login
    // with the same account must give a different value.
    std::string first = a.substr(p + 23, 32);
    a = Curl("-d '<UserCheck><username>admin</username><password>qelto</password></UserCheck>'" + login);
    p = a.find("Set-Cookie: ipcam_live=");
    ASSERT_NE(p, std::string::npos);
    EXPECT_NE(a.substr(p + 23, 32), first);

    a = Curl("-d '<UserCheck><username>admin</username><password>nope1</password></UserCheck>'" + login);
    EXPECT_EQ(Status(a), "401");
    EXPECT_EQ(Body(a), "");
    // A refused login must not hand out a session.
    EXPECT_EQ(a.find("Set-Cookie"), std::string::npos);

    // Two users of one name: the second one's password logs in.
    for (const char *pw : {"twin-one", "twin-two"})
        Put(kAdmin, std::string("<AddUsr><UserName>twin</UserName><PassWord>") + pw +
                        "</PassWord><Privilege>2</Privilege></AddUsr>");
    // The password belongs to the second entry, so the lookup must not stop at the first matching
    // name.
    a = Curl("-d '<UserCheck><username>twin</username><password>twin-two</password></UserCheck>'" + login);
    EXPECT_EQ(Status(a), "200");
    // Two entries were added, so two deletes are sent to bring the count back for the next test.
    for (int i = 0; i < 2; i++)
        Put(kAdmin, "<DelUsr><UserName>twin</UserName></DelUsr>");
    EXPECT_EQ(Jq(".Users.UserNum"), "1");
}

TEST_F(IsapiIpcamd, UserManagement) {
    std::string a = Put(kAdmin,
                        "<AddUsr><UserName>viewer</UserName><PassWord>look-2</PassWord>"
                        "<Privilege>2</Privilege></AddUsr>");
    EXPECT_EQ(Status(a), "200");
    EXPECT_TRUE(WellFormed(Body(a)));
    EXPECT_EQ(Jq(".Users.UserNum"), "2");
    // An entry is one comma-joined string with the name first, the password second and the
    // privilege last. The first added user is at index 0 although the count is already 2.
    EXPECT_EQ(Jq(".Users.CustomUser[0]"), "viewer,look-2,4294967295,2");
    a = Curl("--digest -u viewer:look-2 -X POST http://127.0.0.1/ISAPI/System/x");
    EXPECT_EQ(Status(a), "200");
    EXPECT_NE(a.find("none command operate"), std::string::npos);
    a = Curl("--digest -u viewer:look-2 -X POST http://127.0.0.1/ISAPI/UserManagement/UsrConfig");
    EXPECT_EQ(Status(a), "401");
    EXPECT_EQ(Body(a), "");
    // Equal first and last positions mean one single challenge. The refusal for lack of privilege
    // therefore carries none, unlike the refusal of bad credentials.
    EXPECT_EQ(a.rfind("WWW-Authenticate"), a.find("WWW-Authenticate"));  // only curl's first 401

    // The name has to be decoded when read, and escaped again in the list, or the list would not
    // parse.
    Put(kAdmin, "<AddUsr><UserName>A&amp;B</UserName><PassWord>amp-pass</PassWord></AddUsr>");
    a = Curl(std::string(kAdmin) + " -X POST http://127.0.0.1/ISAPI/UserManagement/UsrConfig");
    std::string list = Body(a);
    EXPECT_TRUE(WellFormed(list)) << list;
    std::string name, pws;
    EXPECT_TRUE(WellFormed(list, "string(/UserManagement/User_2/UserName)", &name));
    EXPECT_EQ(name, "A&B");
    // string() of the root element joins the text of all its descendants, so a password in any
    // element would be found.
    EXPECT_TRUE(WellFormed(list, "string(/UserManagement)", &pws));
    EXPECT_EQ(pws.find("amp-pass"), std::string::npos);
    EXPECT_EQ(list.find("look-2"), std::string::npos);
    EXPECT_NE(list.find("<PassWord></PassWord>"), std::string::npos);

    a = Put(kAdmin, "<DelUsr><UserName>ghost</UserName></DelUsr>");
    EXPECT_NE(a.find("<RequestURL>ISAPI/UserManagement/DelUsr</RequestURL>"), std::string::npos);
    // Deleting an unknown name leaves the administrator, viewer and A&B in place: 3.
    EXPECT_EQ(Jq(".Users.UserNum"), "3");
    std::string before = ipctest::ReadFile(root_->path() + "/opt/config/users.json");
    a = Put(kAdmin, "");
    EXPECT_NE(a.find("<RequestURL>ISAPI/UserManagement</RequestURL>"), std::string::npos);
    // An empty body must leave the file the same byte for byte.
    EXPECT_EQ(ipctest::ReadFile(root_->path() + "/opt/config/users.json"), before);

    // Three users exist, so i is also the count after each step: 13 more, from 4 to 16, fill the
    // list.
    for (int i = 4; i <= 16; i++)
        Put(kAdmin, "<AddUsr><UserName>u" + std::to_string(i) + "</UserName><PassWord>pw-" +
                        std::to_string(i) + "</PassWord><Privilege>2</Privilege></AddUsr>");
    EXPECT_EQ(Jq(".Users.UserNum"), "16");
    a = Put(kAdmin, "<AddUsr><UserName>u17</UserName><PassWord>pw-17</PassWord></AddUsr>");
    EXPECT_EQ(Status(a), "500");
    EXPECT_NE(a.find("<RequestURL>ISAPI/UserManagement/AddUsr</RequestURL>"), std::string::npos);
    EXPECT_EQ(Jq(".Users.UserNum"), "16");

    // Both the console output and the log file are searched, also for passwords that were refused.
    // The last entry is an ordinary word, so a log message that merely contains it fails the test
    // too. Run alone, this test proves nothing about passwords that only the earlier tests send.
    std::string out = daemon_->Output() + ipctest::ReadFile(root_->path() + "/opt/log/dbglog.txt");
    for (const char *pw : {"qelto", "look-2", "amp-pass", "pw-17", "twin-two", "nope1", "wrong"})
        EXPECT_EQ(out.find(pw), std::string::npos) << pw;
}

}  // namespace
