// The web API through the kit's in-process entry over a configuration store
// in a test root: dispatch, access check, body reading, log-in and users.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "ipc_cfg.h"
#include "ipc_isapi.h"
#include "ipc_md5.h"
#include "ipc_webserver.h"
#include "isapi_client.h"
#include "test_support.h"
#include "webs_sim.h"

namespace {

using isapitest::Answer;
using isapitest::As;
using isapitest::Send;

// Each test gets its own fixture object, so it starts from a fresh root, a fresh configuration
// store and a running server. The tests count on that store holding one user, admin at level 0, as
// the user counts and name lists below show.
class Isapi : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(IPC_CFG_Init(), 0);
        // Only /card/ is marked protected. ProtectedRoutesTakeDigestOrTheLiveToken fetches the
        // clip stored there to see who gets through.
        ipctest::WriteFile(root_("/route.txt"),
                           "route uri=/card/ handler=file protected\nroute uri=/ handler=file\n");
        ipctest::MakeDirs(root_("/card"));
        ipctest::WriteFile(root_("/card/clip.txt"), "clip");
        ASSERT_EQ(websOpen(root_.path().c_str(), root_("/route.txt").c_str()), 0);
        websUrlHandlerDefine("/ISAPI", nullptr, 0, app_webs_trans, 0);
        websSetRouteCheck(ISAPI_RouteCheck);
        // A short limit keeps OtherMethodsAreAnsweredByNobody quick, as that test has to wait
        // until the server gives up on a request.
        websSimSetRequestTimeout(100);
    }
    // Reverse order of SetUp: the server goes down first, because its requests read the users from
    // the store.
    void TearDown() override {
        websClose();
        IPC_CFG_UnInit();
    }
    // Signs with the password the fresh store starts with. Once a test has changed it, requests
    // must go through As with the new one, as LiveTokenEndsWithThePassword does.
    static Answer Admin(const std::string &method, const std::string &path, const std::string &body = "") {
        return As("admin", "qelto", method, path, body);
    }
    // EXPECT is used because the ASSERT macros return without a value and so compile only in
    // functions returning void.
    static IPC_CFG_USERS_S Users() {
        IPC_CFG_USERS_S u;
        EXPECT_EQ(IPC_CFG_GetParam(0, IPC_CFG_PARAM_USERS, 0, &u), 0);
        return u;
    }
    // Reads the whole user table, fills the next row and writes the table back, without going
    // through the web API. A name may be added twice, which Login uses. The table must have a free
    // row, and a failed ASSERT here leaves only this helper, not the calling test.
    static void AddUser(const char *name, const char *psk, int level) {
        IPC_CFG_USERS_S u = Users();
        IPC_CFG_USER_S &e = u.astUser[u.u32UserNum++];
        snprintf(e.szName, sizeof e.szName, "%s", name);
        snprintf(e.szPsk, sizeof e.szPsk, "%s", psk);
        e.s32Level = level;
        // All 32 bits are set, so what an added user is refused in these tests depends on the
        // level, not on a cleared right.
        e.u32Right = 4294967295u;
        ASSERT_EQ(IPC_CFG_SetParam(0, IPC_CFG_PARAM_USERS, 0, &u), 0);
    }
    ipctest::TempRoot root_{"/dev/shm"};
};

// A category is found by its name occurring in the command text, and the order of the table
// decides between several. Both /System/Record and /Record/System give Record, /Network/OSD gives
// OSD by its second part, and DebugSystem gives Debug rather than System. The operation is the
// text from the second slash to the end, so /System/NTP/x gives /NTP/x.
TEST(IsapiText, CategoriesAndOperations) {
    struct Case {
        const char *path;
        const char *category;   // nullptr: no command text or no category
        const char *operation;  // nullptr: none
    } cases[] = {
        {"/ISAPI", nullptr, nullptr},
        {"/ISAPI/", nullptr, nullptr},
        {"/ISAPI/Foo/Bar", nullptr, "/Bar"},
        {"/ISAPI/Preview/ImageConfig", "Preview", "/ImageConfig"},
        {"/ISAPI/Capture/Record", "Capture", "/Record"},
        {"/ISAPI/Record/System", "Record", "/System"},
        {"/ISAPI/System/Record", "Record", "/Record"},
        {"/ISAPI/HumanRecognition/HumanParam", "HumanRecognition", "/HumanParam"},
        {"/ISAPI/FaceRecognition/FaceParam", "FaceRecognition", "/FaceParam"},
        {"/ISAPI/System/NTP", "System", "/NTP"},
        {"/ISAPI/System/NTP/x", "System", "/NTP/x"},
        {"/ISAPI/System", "System", nullptr},
        {"/ISAPI/Network/OSD", "OSD", "/OSD"},
        {"/ISAPI/Security/Login", "Security", "/Login"},
        {"/ISAPI/UserManagement/UsrConfig", "UserManagement", "/UsrConfig"},
        {"/ISAPI/DebugSystem/x", "Debug", "/x"},
        {"/ISAPI/PTZ/Move", "PTZ", "/Move"},
        {"/ISAPI/CVA/Area", "CVA", "/Area"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        char cmd[ISAPI_CMD_LEN], op[ISAPI_CMD_LEN];
        bool haveCmd = ISAPI_CommandText(c.path, cmd) == 0;
        int row = haveCmd ? ISAPI_FindCategory(cmd) : -1;
        if (c.category == nullptr) {
            // Covers both ways to have no category: no command text at all, and a text such as
            // /Foo/Bar that matches no row.
            EXPECT_EQ(row, -1);
        } else {
            // Must be fatal, since row is used as an index on the next line.
            ASSERT_GE(row, 0);
            EXPECT_STREQ(g_astIsapiCategory[row].pszName, c.category);
        }
        // Checked apart from the category, because /Foo/Bar has an operation although no category
        // matches.
        if (haveCmd) {
            bool haveOp = ISAPI_OperationText(cmd, op) == 0;
            EXPECT_EQ(haveOp, c.operation != nullptr);
            if (haveOp && c.operation != nullptr) {
                EXPECT_STREQ(op, c.operation);
            }
        }
    }
    // Pins the size of the table, so adding or removing a category means changing this number too.
    EXPECT_EQ(g_s32IsapiCategoryNum, 30);
    // Long paths keep 254 characters.
    std::string longPath = "/ISAPI/System/" + std::string(400, 'x');
    char cmd[ISAPI_CMD_LEN];
    ASSERT_EQ(ISAPI_CommandText(longPath.c_str(), cmd), 0);
    // The path is cut to 254 characters first and then loses the 6 of "/ISAPI", so 248 remain,
    // starting with the slash before System.
    EXPECT_EQ(strlen(cmd), 254u - 6u);
}

// Names are matched with their case, so enabled does not find Enabled. The first match in document
// order wins even when it lies deeper: "deep" comes before "second". An element that holds only
// other elements is found with empty text, and an unclosed one is not found.
TEST(IsapiBody, ReadingElements) {
    struct Case {
        const char *body;
        const char *name;
        int found;
        const char *text;
    } cases[] = {
        // A text of several words is read whole (an OSD line, a Wi-Fi name);
        // the white space around it is layout.
        {"<NTP><ntpserver>a.example b.example</ntpserver></NTP>", "ntpserver", 0, "a.example b.example"},
        {"<O><t>  A&amp;B  &lt;i&gt;x&lt;/i&gt;\n</t></O>", "t", 0, "A&B  <i>x</i>"},
        {"<A>\n  <C>\n    7\n  </C>\n</A>", "C", 0, "7"},
        {"<?xml version=\"1.0\"?><NTP><ntpserver>pool</ntpserver></NTP>", "ntpserver", 0, "pool"},
        {"<NTP><Enabled>1</Enabled></NTP>", "enabled", -1, ""},
        {"<NTP><Enabled>1</Enabled></NTP>", "NTP", 0, ""},
        {"<A><B><C>deep</C></B><C>second</C></A>", "C", 0, "deep"},
        {"<A><C></C></A>", "C", 0, ""},
        {"<A><C>longer than the twenty-four bytes</C></A>", "C", 0, "longer than the twenty-"},
        {"not xml at all", "C", -1, ""},
        {"<A><C>unclosed", "C", -1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        // The loader gets a zeroed request with just the body pointer and length set. The pointer
        // refers to the local string, which therefore has to live as long as the request uses it.
        Webs wp{};
        std::string body = c.body;
        wp.input.servp = &body[0];
        wp.input.buflen = body.size();
        mxml_node_t *tree = ISAPI_LoadBody(&wp);
        // Room for 23 characters and the terminator, which is why the long case ends at "twenty-".
        // It starts empty, so the cases that find nothing also show that no stray text is left in
        // it.
        char text[24] = "";
        EXPECT_EQ(ISAPI_GetText(tree, c.name, text, sizeof text), c.found);
        EXPECT_STREQ(text, c.text);
        // Reached for bodies that did not parse as well; mxmlDelete does nothing when given a null
        // tree.
        mxmlDelete(tree);
    }
    struct Num {
        const char *body;
        long value;
    } nums[] = {{"<a><n>42</n></a>", 42},
                {"<a><n>-7 8</n></a>", -7},
                {"<a><n>x1</n></a>", 0},
                {"<a><n>012</n></a>", 12}};
    for (const Num &n : nums) {
        Webs wp{};
        std::string body = n.body;
        wp.input.servp = &body[0];
        wp.input.buflen = body.size();
        mxml_node_t *tree = ISAPI_LoadBody(&wp);
        // Starts at a value no case expects, so the 0 for "x1" must have been written by the call.
        // Reading stops at the first character that is not part of the number ("-7 8" gives -7),
        // and a leading zero does not mean octal: "012" is 12, not 10.
        long v = 99;
        EXPECT_EQ(ISAPI_GetLong(tree, "n", &v), 0);
        EXPECT_EQ(v, n.value) << n.body;
        mxmlDelete(tree);
    }
}

TEST(IsapiXml, EscapeAndBits) {
    char out[64];
    ISAPI_XmlEscape("A&B<\"c\">'", out, sizeof out);
    EXPECT_STREQ(out, "A&amp;B&lt;&quot;c&quot;&gt;&apos;");
    // With 4 bytes, "a" leaves room for two characters and the terminator, too few for the five of
    // the entity. Output ends there, and the later "b" is not written even though it would fit.
    ISAPI_XmlEscape("a&b", out, 4);  // no half entity
    EXPECT_STREQ(out, "a");
    unsigned v = 0;
    // The value goes 8, 9 and back to 8 as bit 3 is set and bit 0 is set and cleared. The last two
    // calls must change nothing: bit 8 would give 264, and a value of 5 for bit 2 would give 12 if
    // it counted as set.
    SetBitValue(&v, 3, 1);
    SetBitValue(&v, 0, 1);
    SetBitValue(&v, 0, 0);
    SetBitValue(&v, 8, 1);
    SetBitValue(&v, 2, 5);
    EXPECT_EQ(v, 8u);
}

// A path without a known category is answered before credentials are looked at. System is a known
// category, so the two later requests have to be signed to get as far as the operation.
TEST_F(Isapi, MissingAnswersNeedNoCredentials) {
    Answer a = Send("GET", "/ISAPI", "");
    EXPECT_EQ(a.status(), "HTTP/1.1 200 OK");
    EXPECT_TRUE(a.has("Missing undefine command type"));
    a = Send("GET", "/ISAPI/Foo/Bar", "");
    EXPECT_EQ(a.status(), "HTTP/1.1 200 OK");
    EXPECT_TRUE(a.has("Missing command type"));
    EXPECT_TRUE(Admin("GET", "/ISAPI/System").has("Missing undefine command operate"));
    EXPECT_TRUE(Admin("POST", "/ISAPI/System/Nothing").has("none command operate"));
}

TEST_F(Isapi, AccessCheckRefusals) {
    struct Case {
        const char *name;
        std::string headers;
    } cases[] = {
        {"none", ""},
        {"basic", "Authorization: Basic YWRtaW46cWVsdG8=\r\n"},
        {"malformed", "Authorization: Digest username=\"admin\", nonce=\r\n"},
        {"garbage", "Authorization: Digest ,,,===\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Answer a = Send("GET", "/ISAPI/System/ping", "", c.headers);
        EXPECT_EQ(a.status(), "HTTP/1.1 401 Unauthorized");
        EXPECT_TRUE(a.has("Content-Type: application/xml"));
        // The match stops at the opening quote of the nonce, since its value is not fixed.
        EXPECT_TRUE(a.has("WWW-Authenticate: Digest realm=\"corvane\", qop=\"auth\", nonce=\""));
        EXPECT_EQ(a.body(), "");
    }
    // A well-formed digest made with the wrong password gets a challenge too, like a missing or
    // unreadable header.
    Answer wrong = As("admin", "qelt0", "GET", "/ISAPI/System/ping");
    EXPECT_EQ(wrong.status(), "HTTP/1.1 401 Unauthorized");
    EXPECT_TRUE(wrong.has("WWW-Authenticate: Digest"));
    // The counterpart to the refusals: with the right password the same path gets through.
    EXPECT_EQ(Admin("POST", "/ISAPI/System/ping").status(), "HTTP/1.1 200 OK");
}

// Log-in takes name and password from the body, and the root element must be UserCheck. The two
// rows named twin show that a match on the name alone does not end the search: the password of
// either row is accepted.
TEST_F(Isapi, Login) {
    AddUser("twin", "first1", 2);
    AddUser("twin", "second2", 1);
    struct Case {
        const char *body;
        bool ok;
    } cases[] = {
        {"<UserCheck><username>admin</username><password>qelto</password></UserCheck>", true},
        {"<?xml version=\"1.0\"?><UserCheck><username>admin</username><password>qelto</password></UserCheck>",
         true},
        {"<UserCheck><username>admin</username><password>qelt</password></UserCheck>", false},
        {"<UserCheck><username>admin</username></UserCheck>", false},
        {"<Other><username>admin</username><password>qelto</password></Other>", false},
        {"<UserCheck><username>twin</username><password>second2</password></UserCheck>", true},
        {"<UserCheck><username>twin</username><password>first1</password></UserCheck>", true},
        {"", false},
        {"<<<", false},
    };
    std::string lastToken;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        Answer a = Send("POST", "/ISAPI/Security/Login", c.body);
        if (c.ok) {
            EXPECT_EQ(a.status(), "HTTP/1.1 200 OK");
            EXPECT_TRUE(a.has("Transfer-Encoding: chunked"));
            EXPECT_EQ(a.body(),
                      "<?xml version=\"1.0\" encoding=\"utf-8\"?><ResponseStatus><RequestURL>/ISAPI/"
                      "Security/Login</RequestURL><StatusCode>200</StatusCode><StatusString>OK</"
                      "StatusString><SessionId>R00001</SessionId></ResponseStatus>");
            size_t p = a.raw.find("Set-Cookie: ipcam_live=");
            // Must be fatal: npos + 23 would wrap round to 22, and the token would be cut from an
            // unrelated place.
            ASSERT_NE(p, std::string::npos);
            // "Set-Cookie: ipcam_live=" is 23 characters long, and the token after it has 32.
            std::string token = a.raw.substr(p + 23, 32);
            EXPECT_TRUE(a.has("ipcam_live=" + token + "; Path=/; HttpOnly; SameSite=Strict"));
            EXPECT_NE(token, lastToken);
            // The token has to be found behind another cookie as well, since a browser sends its
            // cookies for a site in one header.
            EXPECT_EQ(app_webs_live_token_check(("a=b; ipcam_live=" + token).c_str()), 0);
            lastToken = token;
        } else {
            EXPECT_EQ(a.status(), "HTTP/1.1 401 Unauthorized");
            EXPECT_FALSE(a.has("Set-Cookie"));
            // Unlike the access check, a failed log-in sends no challenge, so a browser has no
            // reason to open its own password prompt.
            EXPECT_FALSE(a.has("WWW-Authenticate"));
            EXPECT_EQ(a.body(), "");
        }
    }
    // Sent without credentials and still answered by the dispatch, so Security requests do not
    // pass through the digest check; otherwise nobody could log in.
    EXPECT_TRUE(Send("POST", "/ISAPI/Security/Other", "").has("none command operate"));
}

TEST_F(Isapi, LiveTokenEndsWithThePassword) {
    Answer a = Send("POST", "/ISAPI/Security/Login",
                    "<UserCheck><username>admin</username><password>qelto</password></UserCheck>");
    size_t p = a.raw.find("ipcam_live=");
    ASSERT_NE(p, std::string::npos);
    // "ipcam_live=" is 11 characters, followed by the 32 of the token.
    std::string cookie = a.raw.substr(p, 11 + 32);
    EXPECT_EQ(app_webs_live_token_check(cookie.c_str()), 0);
    EXPECT_EQ(app_webs_live_token_check("ipcam_live=0123456789abcdef0123456789abcdef"), -1);
    EXPECT_EQ(app_webs_live_token_check(nullptr), -1);
    EXPECT_EQ(app_webs_live_token_check("ipcam_live="), -1);
    // This request is still signed with the old password, which holds until the change is stored.
    Answer put = Admin("PUT", "/ISAPI/UserManagement/UsrConfig",
                       "<UserManagement><ReplacedUserName>admin</ReplacedUserName><UserName>admin</UserName>"
                       "<PassWord>newpass</PassWord><Privilege>0</Privilege></UserManagement>");
    EXPECT_EQ(put.status(), "HTTP/1.1 200 OK");
    // The token was accepted before the change, so only the new password can have ended it.
    EXPECT_EQ(app_webs_live_token_check(cookie.c_str()), -1);
    EXPECT_EQ(As("admin", "newpass", "POST", "/ISAPI/System/x").status(), "HTTP/1.1 200 OK");
}

// The root element of the body picks the action, and the answer's RequestURL names it: AddUsr,
// DelUsr, or the plain path for a replacement. Deleting an unknown name and sending an empty or
// unreadable body give 200 and leave the table as it was. A name of 21 characters is stored cut to
// 15.
TEST_F(Isapi, UserChanges) {
    AddUser("viewer", "see-it", 2);
    struct Case {
        const char *name;
        const char *body;
        const char *url;
        int status;
        unsigned count;
        const char *names;  // in order
    } cases[] = {
        {"add", "<AddUsr><UserName>newbie</UserName><PassWord>pw</PassWord><Privilege>2</Privilege></AddUsr>",
         "ISAPI/UserManagement/AddUsr", 200, 3, "admin,viewer,newbie"},
        {"add long name",
         "<AddUsr><UserName>abcdefghijklmnopqrstu</UserName><PassWord>pw</PassWord></AddUsr>",
         "ISAPI/UserManagement/AddUsr", 200, 3, "admin,viewer,abcdefghijklmno"},
        {"del unknown", "<DelUsr><UserName>ghost</UserName></DelUsr>", "ISAPI/UserManagement/DelUsr", 200, 2,
         "admin,viewer"},
        {"del viewer", "<DelUsr><UserName>viewer</UserName></DelUsr>", "ISAPI/UserManagement/DelUsr", 200, 1,
         "admin"},
        {"replace",
         "<UserManagement><ReplacedUserName>viewer</ReplacedUserName><UserName>watcher</UserName>"
         "</UserManagement>",
         "ISAPI/UserManagement", 200, 2, "admin,watcher"},
        {"empty", "", "ISAPI/UserManagement", 200, 2, "admin,viewer"},
        {"not xml", "&&&", "ISAPI/UserManagement", 200, 2, "admin,viewer"},
        {"bad privilege", "<AddUsr><UserName>x</UserName><Privilege>9</Privilege></AddUsr>",
         "ISAPI/UserManagement/AddUsr", 500, 2, "admin,viewer"},
    };
    IPC_CFG_USERS_S start = Users();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Puts back admin and viewer before each case, so the expected counts do not depend on the
        // order of the cases.
        ASSERT_EQ(IPC_CFG_SetParam(0, IPC_CFG_PARAM_USERS, 0, &start), 0);
        Answer a = Admin("PUT", "/ISAPI/UserManagement/UsrConfig", c.body);
        // "HTTP/1.1 " takes 9 characters, so the three digits of the status start at index 9.
        EXPECT_EQ(a.status().substr(9, 3), std::to_string(c.status));
        // The body is the same for 200 and 500, so success shows only in the status line.
        EXPECT_EQ(a.body(), std::string(ISAPI_XML_HEAD) + "<ResponseStatus><RequestURL>" + c.url +
                                "</RequestURL><StatusCode>1</StatusCode><StatusString>OK</StatusString>"
                                "<SessionId>R00001</SessionId></ResponseStatus>");
        // Reads the store itself, since the answer does not tell what was changed.
        IPC_CFG_USERS_S u = Users();
        EXPECT_EQ(u.u32UserNum, c.count);
        std::string names;
        for (unsigned i = 0; i < u.u32UserNum; i++)
            names += std::string(i ? "," : "") + u.astUser[i].szName;
        EXPECT_EQ(names, c.names);
    }
}

// Fifteen users and admin fill the 16 rows, so one more is refused with 500 and the count stays at
// 16.
TEST_F(Isapi, UserLimitAndLevels) {
    for (int i = 1; i < 16; i++)
        AddUser(("u" + std::to_string(i)).c_str(), "pw", 2);
    Answer a = Admin("PUT", "/ISAPI/UserManagement/UsrConfig", "<AddUsr><UserName>x17</UserName></AddUsr>");
    EXPECT_EQ(a.status(), "HTTP/1.1 500 Internal Server Error");
    EXPECT_TRUE(a.has("<RequestURL>ISAPI/UserManagement/AddUsr</RequestURL>"));
    EXPECT_EQ(Users().u32UserNum, 16u);
    // A user of level 2 passes the access check but not the user list.
    Answer list = As("u3", "pw", "POST", "/ISAPI/UserManagement/UsrConfig");
    EXPECT_EQ(list.status(), "HTTP/1.1 401 Unauthorized");
    // The missing challenge tells this refusal, made because of the level, from the one the access
    // check gives for bad credentials.
    EXPECT_FALSE(list.has("WWW-Authenticate"));
    EXPECT_EQ(list.body(), "");
    // The same user passes elsewhere, which shows that the refusal above did not come from the
    // password.
    EXPECT_EQ(As("u3", "pw", "POST", "/ISAPI/System/x").status(), "HTTP/1.1 200 OK");
}

// The name is stored raw and escaped only when the list is written. PassWord stays in each entry
// as an empty element, and the rows are numbered from 0.
TEST_F(Isapi, UserListHidesPasswordsAndEscapesNames) {
    AddUser("A&B", "secret-pw", 1);
    Answer a = Admin("POST", "/ISAPI/UserManagement/UsrConfig");
    EXPECT_EQ(a.status(), "HTTP/1.1 200 OK");
    EXPECT_EQ(a.body(),
              std::string(ISAPI_XML_HEAD) +
                  "<UserManagement>\n<UserCount>2</UserCount>\n<User_0>\n<UserName>admin</UserName>"
                  "<PassWord></PassWord><Privilege>0</Privilege></User_0>\n<User_1>\n<UserName>A&amp;B"
                  "</UserName><PassWord></PassWord><Privilege>1</Privilege></User_1>\n</UserManagement>");
    // Unlike the comparison of the body, this also covers the headers.
    EXPECT_FALSE(a.has("secret-pw"));
    EXPECT_FALSE(a.has("qelto"));
}

// The digest and the cookie from a log-in are two separate ways in: the request with the cookie
// carries no Authorization header.
TEST_F(Isapi, ProtectedRoutesTakeDigestOrTheLiveToken) {
    Answer none = Send("GET", "/card/clip.txt", "");
    EXPECT_EQ(none.status(), "HTTP/1.1 401 Unauthorized");
    EXPECT_TRUE(none.has("WWW-Authenticate: Digest realm=\"corvane\""));
    EXPECT_FALSE(none.has("clip\r\n") || none.body() == "clip");
    EXPECT_EQ(Admin("GET", "/card/clip.txt").body(), "clip");
    Answer login = Send("POST", "/ISAPI/Security/Login",
                        "<UserCheck><username>admin</username><password>qelto</password></UserCheck>");
    size_t p = login.raw.find("ipcam_live=");
    ASSERT_NE(p, std::string::npos);
    std::string cookie = login.raw.substr(p, 11 + 32);
    EXPECT_EQ(Send("GET", "/card/clip.txt", "", "Cookie: " + cookie + "\r\n").body(), "clip");
    EXPECT_EQ(
        Send("GET", "/card/clip.txt", "", "Cookie: ipcam_live=00000000000000000000000000000000\r\n").status(),
        "HTTP/1.1 401 Unauthorized");
}

TEST_F(Isapi, OtherMethodsAreAnsweredByNobody) {
    Answer a = Admin("DELETE", "/ISAPI/UserManagement/UsrConfig");
    EXPECT_EQ(a.raw, "");  // closed at the time-out
}

}  // namespace
