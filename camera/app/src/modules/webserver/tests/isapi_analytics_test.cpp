// The analytics operations in-process: the face and plate libraries and the
// result stores over link-time doubles, the face picture upload, and the
// parameter records of the analytics (group 10) and the scene checks (group
// 9) over a store in a test root whose refresh callbacks the test owns.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "analytics_doubles.h"
#include "ipc_cfg.h"
#include "ipc_webserver.h"
#include "isapi_camera.h"
#include "isapi_client.h"
#include "test_support.h"
#include "webs_sim.h"

namespace {

using analytics::D;
using isapitest::Answer;

// Directory where TempName places uploads. SetUp points it at the root's /tmp, and
// FailedPictureMoveIsNotAnUpload points it elsewhere, so it must be read anew on every call.
std::string g_tempDir;
// The name comes from strdup, so whoever receives it owns heap memory that free releases. The
// static counter runs on across tests, so two uploads in one process do not share a name.
// FaceAddTakesTheUploadedPictureOnce searches for the "up-" prefix, so the two must change
// together.
char *TempName(const char *, const char *) {
    static int n = 0;
    return strdup((g_tempDir + "/up-" + std::to_string(n++) + ".tmp").c_str());
}

int g_s32Refused = 0;  // result of the test's refresh callbacks
// Both arguments are ignored, so one function can own every sub-id of groups 9 and 10. A result of
// 0 lets a write through, and the tests set -1 to have it refused.
int TestRefresh(int, const void *) {
    return g_s32Refused;
}

// Fixture that runs the web server and the parameter store inside the test process. gtest builds a
// new object for each test, so the root directory, the store and the server start afresh, while
// the doubles and the two globals above outlive a test and are reset in SetUp. Requests go in
// through Op or Upload, and results are read from the answer, from the calls recorded in D(), or
// from the store through Get.
class IsapiAnalytics : public ::testing::Test {
protected:
    // The order matters: the route file has to exist before websOpen is given its path, and the
    // handler and the temp name callback are set on the opened server. The global state is reset
    // first, so a refusal left at -1 by an earlier test cannot reach this one.
    void SetUp() override {
        D() = analytics::Doubles();
        g_s32Refused = 0;
        ASSERT_EQ(IPC_CFG_Init(), 0);
        ipctest::MakeDirs(root_("/tmp"));
        g_tempDir = root_("/tmp");
        ipctest::WriteFile(root_("/route.txt"), "route uri=/ handler=file\n");
        ASSERT_EQ(websOpen(root_.path().c_str(), root_("/route.txt").c_str()), 0);
        websUrlHandlerDefine("/ISAPI", nullptr, 0, app_webs_trans, 0);
        websSetTempNameProc(TempName);
        // Several tests send requests that the handler leaves unanswered, which is why the time
        // limit of a request matters here.
        websSimSetRequestTimeout(50);
    }
    // Reverse order of SetUp: the server goes first, so no request handler can run against a store
    // that is already closed.
    void TearDown() override {
        websClose();
        IPC_CFG_UnInit();
    }
    // The owners of group 10's records are the test's: they store what they get.
    static void OwnAnalytics() {
        // The loop includes both ends and relies on the sub-ids being consecutive. A sub-id added
        // after IPC_CFG_ORVU_THROW would get no callback from here.
        for (int sub = IPC_CFG_ORVU_FACE; sub <= IPC_CFG_ORVU_THROW; sub++)
            IPC_CFG_RegisterRefreshCallback(IPC_CFG_PARAM_ORVU, sub, TestRefresh);
    }
    // Restarts the store with scene checks (a capability whose CvaEnable
    // limit admits 8) and the test owning their records.
    void WithSceneChecks() {
        // The capability file is edited while the store is down, so that the next IPC_CFG_Init
        // starts from the new limits. The callbacks are registered after that Init, on the store
        // the test goes on to use.
        IPC_CFG_UnInit();
        std::string cap = root_("/opt/config/capability.json");
        // jq prints the edited document, which is kept in memory and written back afterwards.
        // Redirecting jq straight onto its own input would empty the file before jq had read it.
        std::string edited =
            ipctest::Shell("jq '.Capability.CvaEnableProperty.Max = 255 | .Capability.CvaEnable = 8' " + cap);
        // No output means that jq failed. Stopping here keeps the capability file from being
        // overwritten with nothing.
        ASSERT_FALSE(edited.empty());
        ipctest::WriteFile(cap, edited);
        ASSERT_EQ(IPC_CFG_Init(), 0);
        for (int sub = IPC_CFG_CVA_COVER_MOVE; sub <= IPC_CFG_CVA_INTRUSION; sub++)
            IPC_CFG_RegisterRefreshCallback(IPC_CFG_PARAM_CVA, sub, TestRefresh);
    }
    // The path is given without the leading "/ISAPI/", so "CVA/TofParam" becomes
    // "/ISAPI/CVA/TofParam". Every request made this way is sent as the admin user.
    static Answer Op(const std::string &method, const std::string &path, const std::string &body = "") {
        return isapitest::As("admin", "qelto", method, "/ISAPI/" + path, body);
    }
    // A request carrying files as multipart parts.
    static Answer Upload(const std::string &method, const std::vector<std::string> &files) {
        // The multipart body is put together by hand: one "--BnD" part per file and a closing
        // "--BnD--". With an empty list there are no parts, no closing boundary and no multipart
        // Content-Type, so the request goes out with "Content-Length: 0". That is the "no file"
        // case.
        std::string body;
        // Every part uses the same field name "file", and the index makes the file names differ:
        // f0.jpg, f1.jpg and so on.
        for (size_t i = 0; i < files.size(); i++)
            body += "--BnD\r\nContent-Disposition: form-data; name=\"file\"; filename=\"f" +
                    std::to_string(i) + ".jpg\"\r\nContent-Type: image/jpeg\r\n\r\n" + files[i] + "\r\n";
        if (!files.empty())
            body += "--BnD--\r\n";
        const std::string path = "/ISAPI/FaceRecognition/FaceLibraryaimageupload";
        // Builds the same request with or without credentials. The auth text is followed directly
        // by "Content-Length", so a non-empty one has to bring its own line end.
        auto request = [&](const std::string &auth) {
            return method + " " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" +
                   (files.empty() ? "" : "Content-Type: multipart/form-data; boundary=BnD\r\n") + auth +
                   "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        };
        // Digest login takes two requests. The first has no credentials and serves to obtain the
        // nonce from the server's challenge. The second is signed with that nonce, and since the
        // digest covers the method and the path, both must be the ones actually sent.
        std::string nonce = isapitest::Nonce(isapitest::SendRaw(request("")));
        return isapitest::SendRaw(request(isapitest::DigestAuth("admin", "qelto", method, path, nonce)));
    }
    // xmllint's view of a document: well-formed or not.
    bool WellFormed(const std::string &doc) {
        // The document goes through a file in the test root, which XPath overwrites as well, so
        // neither helper may count on an earlier document still being there.
        ipctest::WriteFile(root_("/doc.xml"), doc);
        int st = 0;
        // The verdict is xmllint's exit status. Its messages are captured with the output and
        // dropped.
        ipctest::Shell("xmllint --noout " + root_("/doc.xml") + " 2>&1", &st);
        return st == 0;
    }
    // Evaluates an expression over a document and returns the trimmed text. The expression stands
    // in single quotes on the shell line, so it must use double quotes inside, as in
    // starts-with(name(), "faceno"). Errors are merged into the output, so a broken document gives
    // a message that fails the comparison. A missing node under string() gives an empty text.
    std::string XPath(const std::string &doc, const std::string &expr) {
        ipctest::WriteFile(root_("/doc.xml"), doc);
        return isapitest::Trim(
            ipctest::Shell("xmllint --xpath '" + expr + "' " + root_("/doc.xml") + " 2>&1"));
    }
    // Returns the text between the RequestURL tags, or an empty string if either tag is missing.
    // The 12 is the length of "<RequestURL>": with the opening tag at 40 and the closing one at
    // 60, the text starts at 52 and is 8 characters long.
    static std::string Url(const Answer &a) {
        const std::string b = a.body();
        size_t p = b.find("<RequestURL>"), e = b.find("</RequestURL>");
        return p == std::string::npos || e == std::string::npos ? "" : b.substr(p + 12, e - p - 12);
    }
    // Reads a stored record directly, past the web layer. T must be a plain structure that matches
    // the group and sub-id, because the store gets nothing but an address to fill.
    template <typename T>
    static T Get(int group, int sub) {
        T v;
        // A failed read leaves zeros to compare instead of indeterminate bytes. The check below is
        // an EXPECT because gtest's ASSERT macros need a function that returns void.
        memset(&v, 0, sizeof v);
        EXPECT_EQ(IPC_CFG_GetParam(0, group, sub, &v), 0);
        return v;
    }
    // As a member it is built before SetUp runs and destroyed after TearDown, so its files outlive
    // both the server and the store. /dev/shm keeps them in memory on Linux.
    ipctest::TempRoot root_{"/dev/shm"};
};

// The inner text is inserted as it is, without escaping, so it has to be valid XML already.
std::string Management(const std::string &top, const std::string &inner) {
    return "<" + top + ">" + inner + "</" + top + ">";
}

/* ---- libraries and results ---- */

TEST_F(IsapiAnalytics, FaceLibraryPages) {
    // Each row gives the library size, the count and pos sent, and then the entries and the total
    // expected back. Asking for 100 of 25 faces shows 20, the limit of a page. Starting at 20
    // leaves 5, and the total is then 0, because a page that starts further on does not report it.
    const struct {
        size_t faces;
        const char *count, *pos;
        unsigned shown, total;
    } cases[] = {
        {0, "20", "0", 0, 0}, {1, "20", "0", 1, 1}, {25, "100", "0", 20, 25}, {25, "20", "20", 5, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.faces) + " faces, pos " + c.pos);
        D().faces.clear();
        // Starting at 10000 keeps every identity number the same length, and the gender alternates
        // with the index, so a returned entry shows which face it came from.
        for (size_t i = 0; i < c.faces; i++)
            D().faces.push_back(analytics::Face("id" + std::to_string(10000 + i), "n" + std::to_string(i),
                                                static_cast<int>(i % 2), 19900101, "/data/facedb/x.jpg"));
        Answer a = Op("POST", "FaceRecognition/FaceLibrary",
                      Management("FaceManagement",
                                 std::string("<count>") + c.count + "</count><pos>" + c.pos + "</pos>"));
        ASSERT_EQ(a.code(), 200) << a.raw;
        EXPECT_TRUE(WellFormed(a.body())) << a.body();
        // The position sent by the client reaches the library query unchanged as its start id.
        EXPECT_EQ(D().faceDbQuery.u32StartId, static_cast<unsigned>(atoi(c.pos)));
        // The entries are named faceno0, faceno1 and so on, not by one repeated tag, so they are
        // counted by the start of their name.
        EXPECT_EQ(XPath(a.body(), "count(/Facedb/*[starts-with(name(), \"faceno\")])"),
                  std::to_string(c.shown));
        EXPECT_EQ(XPath(a.body(), "string(/Facedb/count)"), std::to_string(c.shown));
        EXPECT_EQ(XPath(a.body(), "string(/Facedb/total)"), std::to_string(c.total));
        // An empty page has no last entry, and subtracting 1 from an unsigned 0 would wrap round.
        if (c.shown > 0) {
            // Entry numbers begin at 0 on each page, while the library index goes on from pos. For
            // pos 20 with 5 shown, the last entry is faceno4, its index is 24, its identity number
            // is id10024, its gender is 0 and newpos is 25.
            std::string last = "/Facedb/faceno" + std::to_string(c.shown - 1);
            size_t index = static_cast<size_t>(atoi(c.pos)) + c.shown - 1;
            EXPECT_EQ(XPath(a.body(), "string(" + last + "/idnum)"), "id" + std::to_string(10000 + index));
            EXPECT_EQ(XPath(a.body(), "string(" + last + "/gender)"), std::to_string(index % 2));
            EXPECT_EQ(XPath(a.body(), "string(/Facedb/newpos)"), std::to_string(index + 1));
        }
    }
    // The library is not started: 500 with the operation's document.
    D().started = false;
    Answer a = Op("POST", "FaceRecognition/FaceLibrary", Management("FaceManagement", "<count>5</count>"));
    EXPECT_EQ(a.code(), 500);
    EXPECT_EQ(Url(a), "/ISAPI/FaceRecognition/FaceLibrary");
}

// Texts of the stores are escaped and end at their field even without a NUL.
TEST_F(IsapiAnalytics, StoreTextsAreEscapedAndBounded) {
    // Twenty digits fill the identity number with no room left for a NUL, and the 32 letters below
    // do the same for a plate. An unbounded read would run on into the bytes that follow and
    // lengthen the text. The name and the path carry characters that XML has to escape.
    ORVU_FACEDB_ITEM_S f = analytics::Face(std::string(20, '7'), "A&B <i>", 1, 2, "/p/\"q\".jpg");
    D().faces = {f};
    D().plates = {std::string(32, 'P'), "<&>"};
    Answer a = Op("POST", "FaceRecognition/FaceLibrary", Management("FaceManagement", "<count>1</count>"));
    ASSERT_TRUE(WellFormed(a.body())) << a.body();
    EXPECT_EQ(XPath(a.body(), "string(/Facedb/faceno0/idnum)"), std::string(20, '7'));
    // xmllint undoes the escaping, so the comparison is with the text as stored. Without escaping,
    // the check for a well-formed document would already have failed.
    EXPECT_EQ(XPath(a.body(), "string(/Facedb/faceno0/name)"), "A&B <i>");
    EXPECT_EQ(XPath(a.body(), "string(/Facedb/faceno0/path)"), "/p/\"q\".jpg");
    a = Op("POST", "PlantRecognition/CarLibrary", Management("CarManagement", "<count>5</count>"));
    ASSERT_TRUE(WellFormed(a.body())) << a.body();
    EXPECT_EQ(XPath(a.body(), "string(/Cardb/carno0/plate)"), std::string(32, 'P'));
    EXPECT_EQ(XPath(a.body(), "string(/Cardb/carno1/plate)"), "<&>");
    EXPECT_EQ(XPath(a.body(), "string(/Cardb/total)"), "2");
}

// Library and result operations without a usable body are not answered and call nothing.
TEST_F(IsapiAnalytics, BodyErrorsAnswerNothing) {
    const char *ops[] = {"FaceRecognition/FaceLibrary",       "FaceRecognition/FaceLibraryadd",
                         "FaceRecognition/FaceLibrarydel",    "FaceRecognition/FaceLibrarymodify",
                         "FaceRecognition/FaceLibraryresult", "PlantRecognition/CarLibrary",
                         "PlantRecognition/Carresult",        "PlantRecognition/CarLibraryadd",
                         "PlantRecognition/CarLibrarydel"};
    for (const char *op : ops) {
        // Chooses the third body below: well-formed XML whose root belongs to the other library,
        // so a face operation gets CarManagement and a car operation gets FaceManagement.
        bool face = strstr(op, "Face") != nullptr;
        for (const std::string &body :
             {std::string(""), std::string("<<not xml"),
              std::string(face ? "<CarManagement><count>1</count></CarManagement>"
                               : "<FaceManagement><count>1</count></FaceManagement>")}) {
            SCOPED_TRACE(std::string(op) + " " + body);
            EXPECT_FALSE(Op("POST", op, body).has("HTTP/1.1 200"));
        }
    }
    // The doubles record each call, so empty lists show that none of these requests got as far as
    // a library change or a result query.
    EXPECT_TRUE(D().faceAdds.empty() && D().faceDels.empty() && D().faceMods.empty() &&
                D().plateAdds.empty() && D().plateDels.empty() && D().faceQueries.empty() &&
                D().carQueries.empty());
}

// Follows one piece of state across requests: an upload leaves a picture waiting, and the next add
// without a path takes it and clears it. The adds are checked together at the end against a table
// in the order they were sent.
TEST_F(IsapiAnalytics, FaceAddTakesTheUploadedPictureOnce) {
    const std::string jpeg = std::string("\xff\xd8\xff\xe0", 4) + "picture" + std::string("\xff\xd9", 2);
    Answer a = Upload("POST", {jpeg});
    EXPECT_EQ(a.code(), 200) << a.raw;
    EXPECT_EQ(Url(a), "/ISAPI/FaceRecognition/FaceLibraryaimageupload");
    EXPECT_EQ(ipctest::ReadFile(root_("/tmp/face.jpg")), jpeg);
    // grep -c prints 0 when nothing matches. A copy would have left the "up-" temporary file
    // beside face.jpg.
    EXPECT_EQ(ipctest::Shell("ls " + root_("/tmp") + " | grep -c '^up-'"), "0\n");  // moved, not copied
    const std::string add = Management("FaceManagement", "<idnumber>12345</idnumber><name>Ann Lee</name>");
    // The first add takes the waiting picture. The second is identical but finds none, so it is
    // recorded with an empty path.
    EXPECT_EQ(Op("PUT", "FaceRecognition/FaceLibraryadd", add).code(), 200);
    EXPECT_EQ(Op("PUT", "FaceRecognition/FaceLibraryadd", add).code(), 200);
    // A path in the body is used as it is and leaves the picture for a later add.
    Upload("POST", {jpeg});
    // This add brings its own path, so the waiting picture stays for the add after it, which is
    // the fourth row of the table.
    Op("PUT", "FaceRecognition/FaceLibraryadd",
       Management("FaceManagement",
                  "<idnumber>5</idnumber><path>/data/own.jpg</path><gender>1</gender>"
                  "<birthday>20000101</birthday>"));
    Op("PUT", "FaceRecognition/FaceLibraryadd", add);
    // An upload with another method, or without a file, takes the picture back.
    Upload("POST", {jpeg});
    // The refusal comes with status 200 and is told apart by its text alone. The add that follows
    // shows that the picture from the earlier POST is gone too.
    a = Upload("PUT", {jpeg});
    EXPECT_EQ(a.code(), 200);
    EXPECT_TRUE(a.has("not support method")) << a.raw;
    Op("PUT", "FaceRecognition/FaceLibraryadd", add);
    Upload("POST", {jpeg});
    a = Upload("POST", {});
    EXPECT_TRUE(a.has("file is null")) << a.raw;
    Op("PUT", "FaceRecognition/FaceLibraryadd", add);

    // One row for each add above, in order. Name, path, gender and birthday that were not sent
    // arrive as empty texts and zeros.
    const struct {
        const char *id, *name, *path;
        int gender, birthday;
    } expected[] = {{"12345", "Ann Lee", "/tmp/face.jpg", 0, 0},
                    {"12345", "Ann Lee", "", 0, 0},
                    {"5", "", "/data/own.jpg", 1, 20000101},
                    {"12345", "Ann Lee", "/tmp/face.jpg", 0, 0},
                    {"12345", "Ann Lee", "", 0, 0},
                    {"12345", "Ann Lee", "", 0, 0}};
    // This has to stop the test on a mismatch, because the loop indexes the table by the number of
    // recorded calls and extra calls would read past its end.
    ASSERT_EQ(D().faceAdds.size(), sizeof expected / sizeof expected[0]);
    for (size_t i = 0; i < D().faceAdds.size(); i++) {
        SCOPED_TRACE(i);
        const analytics::Call &c = D().faceAdds[i];
        EXPECT_EQ(c.id, expected[i].id);
        EXPECT_EQ(c.name, expected[i].name);
        EXPECT_EQ(c.path, expected[i].path);
        EXPECT_EQ(c.gender, expected[i].gender);
        EXPECT_EQ(c.birthday, expected[i].birthday);
    }
}

// A picture that cannot be moved into place is reported and not used.
TEST_F(IsapiAnalytics, FailedPictureMoveIsNotAnUpload) {
    // Temporary files go to a directory of their own, so the upload can still be received once the
    // root's /tmp, where face.jpg belongs, is removed. What fails is then the move and not the
    // receiving.
    ipctest::MakeDirs(root_("/uploads"));
    g_tempDir = root_("/uploads");
    ipctest::Shell("rm -rf " + root_("/tmp"));
    Answer a = Upload("POST", {"jpeg"});
    EXPECT_EQ(a.code(), 500) << a.raw;
    EXPECT_EQ(Url(a), "/ISAPI/FaceRecognition/FaceLibraryaimageupload");
    Op("PUT", "FaceRecognition/FaceLibraryadd", Management("FaceManagement", "<idnumber>12345</idnumber>"));
    // The add still reaches the library, and its empty path shows that the failed upload left no
    // picture waiting.
    ASSERT_EQ(D().faceAdds.size(), 1u);
    EXPECT_EQ(D().faceAdds[0].path, "");
}

// Each case sets the result the library double returns, then checks the status and the URL of the
// answer. The calls recorded along the way are compared afterwards, followed by the length limits.
TEST_F(IsapiAnalytics, LibraryChangesHandTheStoreWhatWasSent) {
    const std::string long30(30, 'x'), path80 = "/" + std::string(79, 'p');
    struct Case {
        const char *op, *body;
        int result;
        int code;
        const char *url;
    } cases[] = {
        {"FaceRecognition/FaceLibrarymodify", "<idnumber>12345</idnumber>", 0, 200,
         "/ISAPI/FaceRecognition/FaceLibrarymodify"},
        {"FaceRecognition/FaceLibrarymodify",
         "<idnumber>12345</idnumber><name>B</name><gender>0</gender>"
         "<birthday>7</birthday>",
         -1, 500, "/ISAPI/FaceRecognition/FaceLibrarymodify"},
        {"FaceRecognition/FaceLibrarydel", "<idnumber>12345</idnumber>", 0, 200,
         "/ISAPI/FaceRecognition/FaceLibrarydel"},
        {"FaceRecognition/FaceLibraryadd", "<idnumber>12345</idnumber>", -3, 500,
         "/ISAPI/FaceRecognition/FaceLibraryadd"},
        {"PlantRecognition/CarLibraryadd", "<platenum>B-AB 123</platenum>", 0, 200,
         "/ISAPI/PlantRecognition/CarLibraryadd"},
        {"PlantRecognition/CarLibraryadd", "<platenum>B-AB 123</platenum>", -2, 500,
         "/ISAPI/PlantRecognition/CarLibraryadd"},
        {"PlantRecognition/CarLibrarydel", "<platenum>B-AB 123</platenum>", 0, 200,
         "/ISAPI/PlantRecognition/CarLibrarydel"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.op) + " " + c.body);
        // Sets what the double returns for the change about to be sent. Zero must give 200, and
        // each negative value used here must give 500.
        D().changeResult = c.result;
        bool face = strstr(c.op, "Face") != nullptr;
        Answer a = Op("PUT", c.op, Management(face ? "FaceManagement" : "CarManagement", c.body));
        EXPECT_EQ(a.code(), c.code) << a.raw;
        EXPECT_EQ(Url(a), c.url);
        EXPECT_TRUE(WellFormed(a.body()));
    }
    // The second modify was refused with -1 and is recorded all the same, so the list shows what
    // was handed over and not what succeeded.
    ASSERT_EQ(D().faceMods.size(), 2u);
    EXPECT_EQ(D().faceMods[0].name, "(null)");  // absent: kept
    // A modify needs a mark for "not sent" that differs from a real value. Gender 0 is a real
    // value, as the second modify shows by sending 0 and expecting 0, so a missing gender is
    // passed as -1. An add passes 0 instead.
    EXPECT_EQ(D().faceMods[0].gender, -1);
    EXPECT_EQ(D().faceMods[0].birthday, 0);
    EXPECT_EQ(D().faceMods[0].path, "(null)");
    EXPECT_EQ(D().faceMods[1].name, "B");
    EXPECT_EQ(D().faceMods[1].gender, 0);
    EXPECT_EQ(D().faceMods[1].birthday, 7);
    EXPECT_EQ(D().faceDels.at(0).id, "12345");
    EXPECT_EQ(D().plateAdds.at(0).id, "B-AB 123");
    EXPECT_EQ(D().plateDels.at(0).id, "B-AB 123");

    // Identity numbers, names and plates keep 19 characters, paths 63.
    Op("PUT", "FaceRecognition/FaceLibraryadd",
       Management("FaceManagement", "<idnumber>" + long30 + "</idnumber><name>" + long30 + "</name><path>" +
                                        path80 + "</path>"));
    Op("PUT", "PlantRecognition/CarLibraryadd",
       Management("CarManagement", "<platenum>" + long30 + "</platenum>"));
    // The cases above have already recorded an add, so the new one is the last. Of the 30 letters
    // 19 remain, and of the 80 character path the slash and 62 letters remain.
    EXPECT_EQ(D().faceAdds.back().id, long30.substr(0, 19));
    EXPECT_EQ(D().faceAdds.back().name, long30.substr(0, 19));
    EXPECT_EQ(D().faceAdds.back().path, path80.substr(0, 63));
    EXPECT_EQ(D().plateAdds.back().id, long30.substr(0, 19));
}

// Builds a face result. A known person gets a full library entry. A stranger gets a picture path
// alone, with the other face fields left at zero. The 17 bytes copied are the 16 characters of the
// path and its NUL.
FACE_RESULT_ITEM_S FaceSeen(bool stranger, uint32_t time, uint32_t id) {
    FACE_RESULT_ITEM_S r = {};
    if (!stranger)
        r.stFace = analytics::Face("44556", "Bo", 1, 19800202, "/data/face/a.jpg");
    else
        memcpy(r.stFace.szPath, "/data/face/s.jpg", 17);
    r.u32Time = time;
    r.u32Stranger = stranger ? 1 : 0;
    r.u32Id = id;
    return r;
}

// Time and stranger flag are derived from the id: id 5 gives time 1700000005 and stranger 1, id 4
// gives stranger 0. Texts too long for their field are cut, with the NUL kept.
CAR_RESULT_ITEM_S PlateSeen(const char *plate, const char *path, uint32_t id) {
    CAR_RESULT_ITEM_S r = {};
    snprintf(r.szPlate, sizeof r.szPlate, "%s", plate);
    snprintf(r.szPath, sizeof r.szPath, "%s", path);
    r.u32Time = 1700000000 + id;
    r.u32Stranger = id % 2;
    r.u32Id = id;
    return r;
}

// Covers the result pages queried by time span, then the live strips, which need no body, and last
// the answers when the stores are not started. The queries are recorded in order, so at(0) belongs
// to the page and at(1) to the strip.
TEST_F(IsapiAnalytics, ResultPages) {
    D().faceResults = {FaceSeen(false, 1700000100, 9), FaceSeen(true, 1700000050, 8)};
    // The three plates differ in their path to cover the three cases below: a real picture, an
    // empty path and a single character.
    D().carResults = {PlateSeen("B-AB 123", "/data/car/1.jpg", 5), PlateSeen("M-X 1", "", 4),
                      PlateSeen("K-Y 2", "/", 3)};
    D().resultTotal = 12;
    D().resultNextId = ORVU_RESULT_END_ID;  // no older results
    const std::string query =
        "<starttime>1700000000</starttime><stoptime>1700003600</stoptime><count>20</count>"
        "<pos>0</pos>";
    Answer a = Op("POST", "FaceRecognition/FaceLibraryresult", Management("FaceManagement", query));
    ASSERT_EQ(a.code(), 200);
    ASSERT_TRUE(WellFormed(a.body())) << a.body();
    // Refers into the recorded list, so it is used up before the next face query adds an entry.
    const ORVU_RESULT_QUERY_S &q = D().faceQueries.at(0);
    EXPECT_EQ(q.u32StartTime, 1700000000u);
    EXPECT_EQ(q.u32StopTime, 1700003600u);
    EXPECT_EQ(q.u32Count, 20u);
    // The end mark has all 32 bits set and has to be printed as an unsigned number. Printed as
    // signed it would read -1.
    EXPECT_EQ(XPath(a.body(), "string(/FaceResult/newpos)"), "4294967295");
    EXPECT_EQ(XPath(a.body(), "string(/FaceResult/total)"), "12");
    EXPECT_EQ(XPath(a.body(), "string(/FaceResult/faceno0/name)"), "Bo");
    EXPECT_EQ(XPath(a.body(), "string(/FaceResult/faceno0/time)"), "1700000100");
    EXPECT_EQ(XPath(a.body(), "string(/FaceResult/faceno1/stranger)"), "1");
    EXPECT_EQ(XPath(a.body(), "string(/FaceResult/faceno1/path)"), "/data/face/s.jpg");

    a = Op("POST", "PlantRecognition/Carresult", Management("CarManagement", query));
    ASSERT_TRUE(WellFormed(a.body())) << a.body();
    EXPECT_EQ(XPath(a.body(), "string(/CarResult/newpos)"), "4294967295");
    EXPECT_EQ(XPath(a.body(), "string(/CarResult/carno0/path)"), "/data/car/1.jpg");
    EXPECT_EQ(XPath(a.body(), "string(/CarResult/carno1/path)"), "0");  // no picture
    EXPECT_EQ(XPath(a.body(), "string(/CarResult/carno2/path)"), "0");  // one character is none either
    EXPECT_EQ(XPath(a.body(), "string(/CarResult/carno0/stranger)"), "1");

    // The live strips ask for the last seconds, at most seven, newest first.
    time_t before = time(nullptr);
    // The clock is read before and after both requests, so the checks hold even if a second passes
    // while they run.
    a = Op("POST", "FaceRecognition/FaceLibraryshowpage");
    Answer cars = Op("GET", "PlantRecognition/Carshowpage");
    time_t after = time(nullptr);
    ASSERT_TRUE(WellFormed(a.body())) << a.body();
    ASSERT_TRUE(WellFormed(cars.body())) << cars.body();
    // start and stop are seconds before now. The face strip asks from 4 to 2 seconds ago and the
    // car strip from 3 to 1, so each covers 2 seconds.
    const struct {
        const ORVU_RESULT_QUERY_S &q;
        int start, stop;
    } spans[] = {{D().faceQueries.at(1), 4, 2}, {D().carQueries.at(1), 3, 1}};
    for (const auto &s : spans) {
        EXPECT_EQ(s.q.u32StopTime - s.q.u32StartTime, static_cast<uint32_t>(s.start - s.stop));
        // The start has to lie between the two clock readings less the offset. With readings of
        // 1000 and 1001, the face strip may start at 996 or 997.
        EXPECT_GE(s.q.u32StartTime, static_cast<uint32_t>(before - s.start));
        EXPECT_LE(s.q.u32StartTime, static_cast<uint32_t>(after - s.start));
        EXPECT_EQ(s.q.u32Count, 7u);
        EXPECT_EQ(s.q.u32StartId, 0u);
    }
    EXPECT_EQ(XPath(a.body(), "string(/FaceResult/faceno0/idnum)"), "44556");
    EXPECT_EQ(XPath(a.body(), "string(/FaceResult/faceno0/pos)"), "9");
    EXPECT_EQ(XPath(a.body(), "count(/FaceResult/faceno1/idnum)"), "0");  // a stranger has no library lines
    EXPECT_EQ(XPath(a.body(), "string(/FaceResult/faceno1/path)"), "/data/face/s.jpg");
    EXPECT_EQ(XPath(cars.body(), "string(/CarResult/carno1/plate)"), "M-X 1");
    EXPECT_EQ(XPath(cars.body(), "string(/CarResult/carno1/path)"), "0");
    EXPECT_EQ(XPath(cars.body(), "string(/CarResult/carno2/pos)"), "3");

    D().started = false;
    // An empty root element counts as a usable body, so these requests get as far as the stores
    // and are answered with 500 instead of silence. The URL expected is listed per case because it
    // is not always the path requested: FaceLibraryshowpage answers with that of
    // FaceLibraryresult.
    const struct {
        const char *op, *body, *url;
    } failures[] = {
        {"FaceRecognition/FaceLibraryresult", "<FaceManagement/>",
         "/ISAPI/FaceRecognition/FaceLibraryresult"},
        {"FaceRecognition/FaceLibraryshowpage", "", "/ISAPI/FaceRecognition/FaceLibraryresult"},
        {"PlantRecognition/Carresult", "<CarManagement/>", "/ISAPI/PlantRecognition/Carresult"},
        {"PlantRecognition/Carshowpage", "", "/ISAPI/PlantRecognition/Carshowpage"},
        {"PlantRecognition/CarLibrary", "<CarManagement/>", "/ISAPI/PlantRecognition/CarLibrary"},
    };
    for (const auto &f : failures) {
        SCOPED_TRACE(f.op);
        a = Op("POST", f.op, f.body);
        EXPECT_EQ(a.code(), 500);
        EXPECT_EQ(Url(a), f.url);
    }
}

TEST_F(IsapiAnalytics, PassengerFlowResetAndUnknownOperations) {
    Answer a = Op("GET", "HumanRecognition/HumanPassFlowClr");
    EXPECT_EQ(a.code(), 200);
    EXPECT_TRUE(a.has("success")) << a.raw;
    EXPECT_EQ(D().clears, 1);
    // Near misses of real names: one cut short, one with a letter added, one in another case, one
    // under another category. Together they show that names are matched in full, with case, and
    // within their category.
    for (const char *op : {"HumanRecognition/HumanPassFlow", "FaceRecognition/FaceLibraryx",
                           "PlantRecognition/carlibrary", "CatdogRecognition/FireParam", "CVA/Tof"}) {
        a = Op("POST", op);
        EXPECT_TRUE(a.has("none command operate")) << op << a.raw;
    }
    // HumanPassFlow is the start of HumanPassFlowClr, so a looser match would have cleared the
    // counter a second time.
    EXPECT_EQ(D().clears, 1);
}

/* ---- parameter records ---- */

TEST_F(IsapiAnalytics, FaceHumanAndCarParameters) {
    OwnAnalytics();
    // Taken before the first write, for comparison with the fields that the web does not carry.
    const IPC_CFG_FACE_S before = Get<IPC_CFG_FACE_S>(IPC_CFG_PARAM_ORVU, IPC_CFG_ORVU_FACE);
    // Names can differ by direction: the face and human switch is sent as "enabled" and shown as
    // "enable". "live" is not sent for the face and shows as 0.
    struct Case {
        const char *op, *put, *post;  // PUT body, then what POST shows
        const char *url;
    } cases[] = {
        {"FaceRecognition/FaceParam",
         "<FaceParam><enabled>1</enabled><recognition>1</recognition><attribute>1</attribute><shotmode>1</"
         "shotmode>"
         "<linkrec>1</linkrec></FaceParam>",
         "<FaceParam>\n<enable>1</enable>\n<recognition>1</recognition>\n<live>0</live>\n<attribute>1</"
         "attribute>\n"
         "<shotmode>1</shotmode>\n<linkrec>1</linkrec>\n</FaceParam>",
         "/ISAPI/FaceRecognition/FaceParam"},
        {"HumanRecognition/HumanParam",
         "<HumanParam><enabled>1</enabled><passflow>1</passflow><staydetect>1</staydetect><staytime>20</"
         "staytime>"
         "<linkrec>1</linkrec><enableclrclock>1</enableclrclock><clrclock>3600</clrclock></HumanParam>",
         "<HumanParam>\n<enable>1</enable>\n<passflow>1</passflow>\n<staydetect>1</"
         "staydetect>\n<staytime>20</staytime>\n"
         "<linkrec>1</linkrec>\n<enableclrclock>1</enableclrclock>\n<clrclock>3600</clrclock>\n</HumanParam>",
         "/ISAPI/FaceRecognition/HumanParam"},
        {"PlantRecognition/CarParam",
         "<CarParam><enabled>1</enabled><recognition>1</recognition><shotMode>2</shotMode><linkrec>1</"
         "linkrec>"
         "</CarParam>",
         "<CarParam>\n<enabled>1</enabled>\n<recognition>1</recognition>\n<shotMode>2</"
         "shotMode>\n<linkrec>1</linkrec>\n"
         "</CarParam>",
         "/ISAPI/FaceRecognition/CarParam"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.op);
        // The end of the previous pass leaves refusals switched on, and this pass begins with a
        // write that has to succeed.
        g_s32Refused = 0;
        Answer a = Op("PUT", c.op, c.put);
        EXPECT_EQ(a.code(), 200) << a.raw;
        EXPECT_EQ(Url(a), c.url);
        a = Op("POST", c.op);
        // The whole document is compared, line breaks included, so a change in layout or in the
        // order of elements fails here.
        EXPECT_EQ(a.body(), std::string(ISAPI_XML_HEAD) + c.post);
        EXPECT_TRUE(WellFormed(a.body()));
        g_s32Refused = -1;
        // The refused write has to differ from what is stored, or "unchanged" would prove nothing.
        // Each value of exactly 1 becomes 0, while 20, 3600 and 2 stay. The search resumes at the
        // same place, and it moves on because the replaced text no longer matches.
        std::string zeros = c.put;
        for (size_t p = 0; (p = zeros.find(">1<", p)) != std::string::npos;)
            zeros.replace(p, 3, ">0<");
        a = Op("PUT", c.op, zeros);
        EXPECT_EQ(a.code(), 500);
        EXPECT_EQ(Url(a), c.url);
        EXPECT_EQ(Op("POST", c.op).body(), std::string(ISAPI_XML_HEAD) + c.post);  // unchanged
        EXPECT_FALSE(Op("GET", c.op).has("HTTP/1.1 200"));
    }
    // Fields the web does not name stay as stored.
    IPC_CFG_FACE_S f = Get<IPC_CFG_FACE_S>(IPC_CFG_PARAM_ORVU, IPC_CFG_ORVU_FACE);
    EXPECT_EQ(f.u8DrawRect, before.u8DrawRect);
    EXPECT_EQ(f.u8DetectMethod, before.u8DetectMethod);
    EXPECT_EQ(f.u32RecogFaceMinThresh, before.u32RecogFaceMinThresh);
    IPC_CFG_HUMAN_S h = Get<IPC_CFG_HUMAN_S>(IPC_CFG_PARAM_ORVU, IPC_CFG_ORVU_HUMAN);
    EXPECT_EQ(h.u32ClrClock, 3600u);
}

// The detector family over the store: sub-ids 4 to 11 and 13 keep no record.
TEST_F(IsapiAnalytics, DetectorFamily) {
    // The callbacks are registered and g_s32Refused is 0, so the failures below come from the
    // missing records and not from a refused write.
    OwnAnalytics();
    const struct {
        const char *cat, *top;
        const char *put;  // elements set by a PUT
        int putCode;      // 0: not answered
        const char *url;
    } cases[] = {
        {"CatdogRecognition", "CatdogParam", "<enable>1</enable><linkrec>1</linkrec>", 500,
         "/ISAPI/CatdogRecognition/CatdogParam"},
        {"FireRecognition", "FireParam", "<enable>1</enable>", 500, "/ISAPI/FireRecognition/FireParam"},
        {"CigaretteDetect", "CigaretteParam", "<enable>1</enable>", 500,
         "/ISAPI/CigaretteDetect/CigaretteParam"},
        {"EbikeDetect", "EbikeParam", "<ebike>1</ebike><bicycle>1</bicycle>", 500,
         "/ISAPI/EbikeDetect/EbikeParam"},
        {"HandDetect", "HandParam", "<swipe>1</swipe><detsize>3</detsize>", 500,
         "/ISAPI/HandDetect/HandParam"},
        {"MouseDetect", "MouseParam", "<enable>1</enable>", 500, "/ISAPI/MouseDetect/MouseParam"},
        {"HeadDetect", "HeadParam", "<detsize>2</detsize>", 500, "/ISAPI/HeadDetect/HeadParam"},
        {"PoseDetect", "PoseParam", "<enable>1</enable>", 500, "/ISAPI/PoseDetect/PoseParam"},
        {"ThrowDetect", "ThrowParam", "<minarea>100</minarea><fps>5</fps>", 0,
         ""},  // stops on the failed read
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.top);
        std::string op = std::string(c.cat) + "/" + c.top;
        EXPECT_FALSE(Op("POST", op).has("HTTP/1.1 200"));
        Answer a = Op("PUT", op, "<" + std::string(c.top) + ">" + c.put + "</" + c.top + ">");
        // An unanswered PUT must show neither a status of 200 nor a response document, which sets
        // it apart from the reported failures of the other detectors.
        if (c.putCode == 0) {
            EXPECT_FALSE(a.has("HTTP/1.1 200")) << a.raw;
            EXPECT_FALSE(a.has("<ResponseStatus>"));
        } else {
            EXPECT_EQ(a.code(), c.putCode) << a.raw;
            EXPECT_EQ(Url(a), c.url);
        }
        // An unknown name in the same category does get an answer, so the silence of the POST
        // above belongs to the operation itself and not to an unreachable category.
        EXPECT_TRUE(Op("POST", std::string(c.cat) + "/Other").has("none command operate"));
    }
}

TEST_F(IsapiAnalytics, MotionParameters) {
    OwnAnalytics();
    // Starts from the stored record and changes chosen fields, so u8DrawRect keeps its stored
    // value and can be compared after the writes.
    IPC_CFG_MOVE_S m = Get<IPC_CFG_MOVE_S>(IPC_CFG_PARAM_ORVU, IPC_CFG_ORVU_MOVE);
    m.u8Enable = 1;
    m.u8LinkRec = 0;
    m.u8Thresh = 30;
    m.u32KernelSize = 5;
    m.stRect = {10, 20, 100, 50};
    ASSERT_EQ(IPC_CFG_SetParam(0, IPC_CFG_PARAM_ORVU, IPC_CFG_ORVU_MOVE, &m), 0);
    Answer a = Op("POST", "MotionDetect/MotionParam");
    EXPECT_EQ(a.body(), std::string(ISAPI_XML_HEAD) +
                            "<MotionParam>\n<enable>1</enable>\n<linkrec>0</linkrec>\n<thresh>30</thresh>\n"
                            "<kernelsize>5</kernelsize>\n<rect>\n<leftx>10</leftx>\n<lefty>20</lefty>\n"
                            "<width>100</width>\n<height>50</height>\n</rect>\n</MotionParam>");
    EXPECT_TRUE(WellFormed(a.body()));

    // The rows build on each other, since the record is not reset between them. Width 320 from the
    // first stays to the end, as does threshold 40 from the second. The width of 7 in the second
    // row stands outside "rect" and changes nothing.
    const struct {
        const char *body;
        IPC_CFG_RECT_S rect;
        unsigned char thresh;
    } cases[] = {
        {"<rect><width>320</width></rect>", {10, 20, 320, 50}, 30},
        {"<thresh>40</thresh><width>7</width>", {10, 20, 320, 50}, 40},  // the rectangle's outside "rect"
        {"<rect><leftx>4</leftx><lefty>8</lefty><height>200</height></rect>", {4, 8, 320, 200}, 40},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.body);
        a = Op("PUT", "MotionDetect/MotionParam", std::string("<MotionParam>") + c.body + "</MotionParam>");
        EXPECT_EQ(a.code(), 200) << a.raw;
        EXPECT_EQ(Url(a), "/ISAPI/HandDetect/HandParam");
        IPC_CFG_MOVE_S now = Get<IPC_CFG_MOVE_S>(IPC_CFG_PARAM_ORVU, IPC_CFG_ORVU_MOVE);
        EXPECT_EQ(now.stRect.s32X, c.rect.s32X);
        EXPECT_EQ(now.stRect.s32Y, c.rect.s32Y);
        EXPECT_EQ(now.stRect.u16Width, c.rect.u16Width);
        EXPECT_EQ(now.stRect.u16Height, c.rect.u16Height);
        EXPECT_EQ(now.u8Thresh, c.thresh);
        // None of the bodies names these fields, so they must still hold the values set at the
        // start.
        EXPECT_EQ(now.u8Enable, 1);
        EXPECT_EQ(now.u32KernelSize, 5u);
        EXPECT_EQ(now.u8DrawRect, m.u8DrawRect);
    }
    // A refused record is not answered.
    g_s32Refused = -1;
    // Sends 0 where the record holds 1, so the final read can tell a kept record from an
    // overwritten one.
    a = Op("PUT", "MotionDetect/MotionParam", "<MotionParam><enable>0</enable></MotionParam>");
    EXPECT_FALSE(a.has("HTTP/1.1 200"));
    EXPECT_FALSE(a.has("<ResponseStatus>"));
    EXPECT_EQ(Get<IPC_CFG_MOVE_S>(IPC_CFG_PARAM_ORVU, IPC_CFG_ORVU_MOVE).u8Enable, 1);
}

// Runs without WithSceneChecks, so the store starts without the records of group 9. Reading then
// still gives a complete document with every value at 0, while writing is reported with 500.
TEST_F(IsapiAnalytics, SceneChecksWithoutTheirGroup) {
    const struct {
        const char *op, *zeros, *url;
    } cases[] = {
        {"CadParam",
         "<Enabled>0</Enabled>\n<VideoOutput>0</VideoOutput>\n<Voice>0</Voice>\n<Duration>0</Duration>\n"
         "<MoveThresh>0</MoveThresh>\n<OccurThresh>0</OccurThresh>\n",
         "/ISAPI/CVA/CadParam"},
        {"IntrusionParam",
         "<Enabled>0</Enabled>\n<VideoOutput>0</VideoOutput>\n<Voice>0</Voice>\n"
         "<Duration>0</Duration>\n<InvThresh>0</InvThresh>\n",
         "/ISAPI/CVA/IntrusionParam"},
        {"LightfaceParam", "<Enabled>0</Enabled>\n<Mode>0</Mode>\n<VideoOutput>0</VideoOutput>\n",
         "/ISAPI/CVA/IntrusionParam"},
        {"PackagelossParam",
         "<Enabled>0</Enabled>\n<VideoOutput>0</VideoOutput>\n<MinWidth>0</MinWidth>\n"
         "<MinHeight>0</MinHeight>\n<MaxWidth>0</MaxWidth>\n<MaxHeight>0</MaxHeight>\n"
         "<AllowedOccludedFrames>0</AllowedOccludedFrames>\n"
         "<CandidateAlarmFrames>0</CandidateAlarmFrames>\n<DistRectComb>0</DistRectComb>\n"
         "<MeanDistComb>0</MeanDistComb>\n<AffirmConsecutiveFrames>0</AffirmConsecutiveFrames>\n"
         "<Comparethres>0</Comparethres>\n",
         "/ISAPI/CVA/PackagelossParam"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.op);
        Answer a = Op("POST", std::string("CVA/") + c.op);
        EXPECT_EQ(a.body(), std::string(ISAPI_XML_HEAD) + "<" + c.op + ">\n" + c.zeros + "</" + c.op + ">");
        EXPECT_TRUE(WellFormed(a.body()));
        a = Op("PUT", std::string("CVA/") + c.op,
               std::string("<") + c.op + "><enabled>1</enabled></" + c.op + ">");
        EXPECT_EQ(a.code(), 500);
        EXPECT_EQ(Url(a), c.url);
    }
}

// The counterpart with the group present: each PUT must be accepted and show up in the next POST.
// Elements are sent in lower case and shown with capitals.
TEST_F(IsapiAnalytics, SceneChecksWithTheirGroup) {
    WithSceneChecks();
    const struct {
        const char *op, *put;
        // A part of the document, not the whole. For PackagelossParam it covers just the minimum
        // width, and two other fields that were sent are read from the store further down.
        const char *shown;  // lines POST shows afterwards
    } cases[] = {
        {"CadParam",
         "<enabled>1</enabled><videooutput>1</videooutput><voice>1</voice><duration>30</duration>"
         "<movethresh>90</movethresh><occurthresh>-55</occurthresh>",
         "<Enabled>1</Enabled>\n<VideoOutput>1</VideoOutput>\n<Voice>1</Voice>\n<Duration>30</Duration>\n"
         "<MoveThresh>90</MoveThresh>\n<OccurThresh>-55</OccurThresh>\n"},
        {"IntrusionParam", "<duration>12</duration><invthresh>77</invthresh>",
         "<Enabled>0</Enabled>\n<VideoOutput>0</VideoOutput>\n<Voice>0</Voice>\n<Duration>12</Duration>\n"
         "<InvThresh>77</InvThresh>\n"},
        {"LightfaceParam", "<enabled>1</enabled><mode>2</mode>",
         "<Enabled>1</Enabled>\n<Mode>2</Mode>\n<VideoOutput>0</VideoOutput>\n"},
        {"PackagelossParam",
         "<minwidth>30</minwidth><maxheight>400</maxheight><comparethres>9</comparethres>",
         "<MinWidth>30</MinWidth>\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.op);
        Answer a =
            Op("PUT", std::string("CVA/") + c.op, std::string("<") + c.op + ">" + c.put + "</" + c.op + ">");
        EXPECT_EQ(a.code(), 200) << a.raw;
        a = Op("POST", std::string("CVA/") + c.op);
        EXPECT_TRUE(WellFormed(a.body()));
        EXPECT_NE(a.body().find(c.shown), std::string::npos) << a.body();
    }
    IPC_CFG_PACKAGE_LOSS_S p = Get<IPC_CFG_PACKAGE_LOSS_S>(IPC_CFG_PARAM_CVA, IPC_CFG_CVA_PACKAGE_LOSS);
    EXPECT_EQ(p.u16MaxHeight, 400);
    EXPECT_EQ(p.s32CompareThres, 9);
    IPC_CFG_COVER_MOVE_S cm = Get<IPC_CFG_COVER_MOVE_S>(IPC_CFG_PARAM_CVA, IPC_CFG_CVA_COVER_MOVE);
    // A negative threshold has to survive the way there and back through a signed 8-bit field.
    // Taken as unsigned, -55 would read as 201.
    EXPECT_EQ(cm.s8OccurThresh, -55);
    EXPECT_EQ(cm.s8MoveThresh, 90);
    // A refused write keeps the record and says so.
    g_s32Refused = -1;
    // The first case stored a duration of 30, which the record keeps as u8HoldTime. Sending 40
    // makes a wrongly accepted write visible.
    Answer a = Op("PUT", "CVA/CadParam", "<CadParam><duration>40</duration></CadParam>");
    EXPECT_EQ(a.code(), 500);
    EXPECT_EQ(Get<IPC_CFG_COVER_MOVE_S>(IPC_CFG_PARAM_CVA, IPC_CFG_CVA_COVER_MOVE).u8HoldTime, 30);
}

// The expected depth is a quarter of what the double holds: 4000 becomes 1000. The double is set
// up for the point 10,10, and the other points expect 0.
TEST_F(IsapiAnalytics, DepthAtAPoint) {
    D().depth = 4000;
    D().depthX = 10;
    D().depthY = 10;
    // "asked" separates two kinds of 0. The points 11,10 and 319,239 are looked up and yield 0. An
    // x of 0, 320 or -5, a y of 240 or a missing y is turned away without a lookup. So 319 and 239
    // are the highest coordinates accepted.
    const struct {
        const char *body;
        const char *depth;
        bool asked;
    } cases[] = {
        {"<pointx>10</pointx><pointy>10</pointy>", "1000", true},
        {"<pointx>11</pointx><pointy>10</pointy>", "0", true},
        {"<pointx>319</pointx><pointy>239</pointy>", "0", true},
        {"<pointx>320</pointx><pointy>10</pointy>", "0", false},
        {"<pointx>0</pointx><pointy>10</pointy>", "0", false},
        {"<pointx>10</pointx><pointy>240</pointy>", "0", false},
        {"<pointx>10</pointx>", "0", false},
        {"<pointx>-5</pointx><pointy>10</pointy>", "0", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.body);
        // Cleared for every case, so that the check for a lookup sees this request alone.
        D().depthCalls.clear();
        Answer a = Op("POST", "CVA/TofParam", std::string("<TofParam>") + c.body + "</TofParam>");
        EXPECT_EQ(a.body(), std::string(ISAPI_XML_HEAD) + "<TofParam>\n<tofdepth>" + c.depth +
                                "</tofdepth>\n</TofParam>");
        EXPECT_EQ(!D().depthCalls.empty(), c.asked);
    }
    // The unit's full range: 65535 / 4.
    D().depth = 65535;
    // The division drops the remainder: 65535 / 4 is 16383.75 and is shown as 16383. A raw value
    // taken as signed 16 bits would have been -1 instead.
    EXPECT_TRUE(Op("POST", "CVA/TofParam", "<TofParam><pointx>10</pointx><pointy>10</pointy></TofParam>")
                    .has("<tofdepth>16383</tofdepth>"));
    // The same body that POST answers gets no 200 as a PUT, since a depth can be read but not set.
    EXPECT_FALSE(Op("PUT", "CVA/TofParam", "<TofParam><pointx>10</pointx><pointy>10</pointy></TofParam>")
                     .has("HTTP/1.1 200"));
}

}  // namespace
