// The analytics operations as curl --digest sees them, from the web server
// task in this process on port 80 with the web API's table, over link-time
// doubles of the analytics stores and the depth query; documents are read
// back with xmllint and the store's files with jq.
#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <set>
#include <memory>
#include <string>
#include <thread>

#include "analytics_doubles.h"
#include "ipc_cfg.h"
#include "ipc_protocol.h"
#include "ipc_webserver.h"
#include "isapi_camera.h"
#include "test_support.h"
#include "webs_sim.h"

using namespace std::chrono_literals;

namespace {

using analytics::D;

// One prefix entry sends every operation under /ISAPI to app_webs_trans. The count 1 passed to
// IPC_WEBSERVER_Run must match the number of entries.
const WEBS_HANDLER_S kTable[] = {
    {WEBS_HANDLER_LEGACY, "/ISAPI", nullptr, nullptr, app_webs_trans},
};

// SetUp does not reset this, so another test that registers StoreMove would have to count from the
// value it finds.
int g_s32MoveStored = 0;
// Takes the place of the module that owns the motion record: it looks at neither argument, counts
// the call and returns 0 to accept the change.
int StoreMove(int, const void *) {
    g_s32MoveStored++;
    return 0;
}

// Runs the real server on a thread of the test process, so a test can set up the doubles through
// D() and look at what the handlers passed to them. What the server calls /tmp/face.jpg is
// root_("/tmp/face.jpg") for curl, cmp and jq.
class IsapiAnalyticsNs : public ::testing::Test {
protected:
    void SetUp() override {
        // The doubles are shared by all tests of the process, so they are emptied first, before a
        // server thread exists that could use them.
        D() = analytics::Doubles();
        ipctest::MakeDirs(root_("/web/var/www"));
        ipctest::MakeDirs(root_("/tmp"));
        // The route and auth files are named in the call to IPC_WEBSERVER_Run and so have to be
        // there before the thread starts.
        ipctest::WriteFile(root_("/web/route.txt"), "route uri=/ handler=file\n");
        ipctest::WriteFile(root_("/web/auth.txt"), "role name=administrator abilities=view\n");
        ASSERT_EQ(IPC_CFG_Init(), 0);
        IPC_WEBSERVER_ResetState();
        websSimSetRequestTimeout(1000);
        thread_ = std::thread([this] {
            // result_ is written by the server thread and read only after the join in TearDown, so
            // it needs no lock.
            result_ = IPC_WEBSERVER_Run("/web", "/web/var/www", "/web/route.txt", "/web/auth.txt", kTable, 1);
        });
        // The thread may not have opened its port yet; without this wait the first curl could be
        // refused.
        ASSERT_TRUE(ipctest::WaitForTcpPort(80, 10s));
    }
    void TearDown() override {
        // The order matters: Uninit makes the server's run end, without which join would block,
        // and the configuration is closed only when no handler can use it any more.
        IPC_WEBSERVER_Uninit();
        thread_.join();
        EXPECT_EQ(result_, 0);
        IPC_CFG_UnInit();
    }
    // curl -i as the first user; a body goes from a file.
    std::string Curl(const std::string &method, const std::string &op, const std::string &body = "",
                     const std::string &extra = "") {
        std::string data;
        // Going through a file spares the XML from shell quoting, and --data-binary keeps its line
        // breaks. With an empty body no data option is passed at all.
        if (!body.empty()) {
            ipctest::WriteFile(root_("/body.xml"), body);
            data = " --data-binary @" + root_("/body.xml");
        }
        return ipctest::Shell("curl -s -i --max-time 20 --digest -u admin:qelto -X " + method + data + extra +
                              " http://127.0.0.1/ISAPI/" + op + " 2>&1");
    }
    static std::string Body(const std::string &ans) {
        // A digest login leaves two sets of headers in the output, the 401 and the final answer,
        // so the last blank line is the one before the body. Without any blank line the whole text
        // is returned.
        size_t p = ans.rfind("\r\n\r\n");
        return p == std::string::npos ? ans : ans.substr(p + 4);
    }
    static std::string Status(const std::string &ans) {
        // Takes the last status line for the same reason: a 401 followed by a 200 gives "200". The
        // 9 skips "HTTP/1.1 ", and output without a status line gives an empty string, which
        // matches no expected code.
        size_t p = ans.rfind("HTTP/1.1 ");
        return p == std::string::npos ? "" : ans.substr(p + 9, 3);
    }
    // Judges by xmllint's exit status alone; its messages are dropped.
    bool WellFormed(const std::string &ans) {
        ipctest::WriteFile(root_("/doc.xml"), Body(ans));
        int st = 0;
        ipctest::Shell("xmllint --noout " + root_("/doc.xml") + " 2>&1", &st);
        return st == 0;
    }
    // expr is put between single quotes for the shell, so strings inside it need double quotes. An
    // xmllint error comes back as the result text and makes the comparison fail.
    std::string XPath(const std::string &ans, const std::string &expr) {
        ipctest::WriteFile(root_("/doc.xml"), Body(ans));
        return isapitest::Trim(
            ipctest::Shell("xmllint --xpath '" + expr + "' " + root_("/doc.xml") + " 2>&1"));
    }
    ipctest::TempRoot root_{"/dev/shm"};
    std::thread thread_;
    // Starts at a value other than 0, so the check in TearDown passes only if IPC_WEBSERVER_Run
    // returned 0.
    int result_ = -2;
};

TEST_F(IsapiAnalyticsNs, FaceLibraryListsAtMostTwentyOfTwentyFive) {
    // The ids run from F10000 to F10024, so an entry's position can be read from its id.
    for (int i = 0; i < 25; i++)
        D().faces.push_back(analytics::Face("F" + std::to_string(10000 + i), "Name " + std::to_string(i),
                                            i % 2, 19700101 + i,
                                            "/data/facedb/F" + std::to_string(10000 + i) + ".jpg"));
    std::string a = Curl("POST", "FaceRecognition/FaceLibrary",
                         "<FaceManagement><count>100</count><pos>0</pos></FaceManagement>");
    EXPECT_EQ(Status(a), "200") << a;
    EXPECT_TRUE(WellFormed(a)) << a;
    EXPECT_EQ(XPath(a, "count(/Facedb/*[starts-with(name(), \"faceno\")])"), "20");
    EXPECT_EQ(XPath(a, "string(/Facedb/total)"), "25");
    EXPECT_EQ(XPath(a, "string(/Facedb/faceno19/name)"), "Name 19");
    EXPECT_EQ(D().faceDbQuery.u32Count, 100u);  // handed over as asked; the library cuts it
    // The second page starts at the position that the first answer gave, as a client would do it.
    std::string next = Curl("POST", "FaceRecognition/FaceLibrary",
                            "<FaceManagement><count>20</count><pos>" + XPath(a, "string(/Facedb/newpos)") +
                                "</pos></FaceManagement>");
    EXPECT_EQ(XPath(next, "count(/Facedb/*[starts-with(name(), \"faceno\")])"), "5");
    // Numbering starts at 0 again on each page: faceno4 of the second page is entry 20 + 4 = 24,
    // thus F10024.
    EXPECT_EQ(XPath(next, "string(/Facedb/faceno4/idnum)"), "F10024");
}

TEST_F(IsapiAnalyticsNs, UploadedPictureFeedsOneAdd) {
    std::string jpeg = root_("/face-in.jpg");
    ipctest::Shell("ffmpeg -v error -f lavfi -i testsrc=size=64x64 -frames:v 1 -y " + jpeg);
    // Without ffmpeg's picture the uploads below would prove nothing, so the test ends here.
    ASSERT_TRUE(ipctest::FileExists(jpeg));
    std::string a = ipctest::Shell("curl -s -i --max-time 20 --digest -u admin:qelto -F file=@" + jpeg +
                                   " http://127.0.0.1/ISAPI/FaceRecognition/FaceLibraryaimageupload");
    EXPECT_EQ(Status(a), "200") << a;
    EXPECT_EQ(XPath(a, "string(/ResponseStatus/RequestURL)"),
              "/ISAPI/FaceRecognition/FaceLibraryaimageupload");
    // The start value -1 cannot be mistaken for cmp's 0, which means that the two files are
    // identical.
    int st = -1;
    ipctest::Shell("cmp " + jpeg + " " + root_("/tmp/face.jpg"), &st);
    EXPECT_EQ(st, 0);
    const std::string add = "<FaceManagement><idnumber>77001</idnumber><name>Eve</name></FaceManagement>";
    EXPECT_EQ(Status(Curl("PUT", "FaceRecognition/FaceLibraryadd", add)), "200");
    // The same add again: the upload counts for one add only, so the first gets the picture's path
    // and the second an empty one.
    EXPECT_EQ(Status(Curl("PUT", "FaceRecognition/FaceLibraryadd", add)), "200");
    ASSERT_EQ(D().faceAdds.size(), 2u);
    EXPECT_EQ(D().faceAdds[0].path, "/tmp/face.jpg");
    EXPECT_EQ(D().faceAdds[1].path, "");
    // PUT: "not support method", and the flag set by an earlier upload is gone.
    ipctest::Shell("curl -s --max-time 20 --digest -u admin:qelto -F file=@" + jpeg +
                   " http://127.0.0.1/ISAPI/FaceRecognition/FaceLibraryaimageupload");
    a = ipctest::Shell("curl -s -i --max-time 20 --digest -u admin:qelto -X PUT -F file=@" + jpeg +
                       " http://127.0.0.1/ISAPI/FaceRecognition/FaceLibraryaimageupload");
    EXPECT_NE(a.find("not support method"), std::string::npos) << a;
    // The upload by POST would have given this add a path; the refused PUT after it took that
    // away.
    Curl("PUT", "FaceRecognition/FaceLibraryadd", add);
    ASSERT_EQ(D().faceAdds.size(), 3u);
    EXPECT_EQ(D().faceAdds[2].path, "");
}

TEST_F(IsapiAnalyticsNs, PlateResultsAndTheLiveStrip) {
    CAR_RESULT_ITEM_S r = {};
    snprintf(r.szPlate, sizeof r.szPlate, "%s", "HH-Q 42");
    r.u32Time = 1700000000;
    r.u32Stranger = 1;
    r.u32Id = 3;
    D().carResults = {r};
    // The end mark is passed on to the client as newpos, printed unsigned as 4294967295.
    D().resultNextId = ORVU_RESULT_END_ID;
    std::string a = Curl("POST", "PlantRecognition/Carresult",
                         "<CarManagement><starttime>1690000000</starttime><stoptime>1710000000</stoptime>"
                         "<count>20</count><pos>0</pos></CarManagement>");
    EXPECT_TRUE(WellFormed(a)) << a;
    // The item was zeroed and given no path, which the document shows as "0".
    EXPECT_EQ(XPath(a, "string(/CarResult/carno0/path)"), "0");
    EXPECT_EQ(XPath(a, "string(/CarResult/newpos)"), "4294967295");
    // The handler reads the clock somewhere between these two calls, so the start time can only be
    // checked against a range.
    time_t before = time(nullptr);
    a = Curl("POST", "PlantRecognition/Carshowpage");
    time_t after = time(nullptr);
    EXPECT_TRUE(WellFormed(a)) << a;
    EXPECT_EQ(XPath(a, "string(/CarResult/carno0/plate)"), "HH-Q 42");
    ASSERT_EQ(D().carQueries.size(), 2u);
    // Index 0 is the Carresult query, index 1 the one made by Carshowpage.
    const ORVU_RESULT_QUERY_S &q = D().carQueries[1];
    EXPECT_GE(q.u32StartTime, static_cast<uint32_t>(before - 3));
    EXPECT_LE(q.u32StartTime, static_cast<uint32_t>(after - 3));
    // The live strip asks for a short window just past: at time 1000 it runs from 997 to 999.
    EXPECT_EQ(q.u32StopTime, q.u32StartTime + 2);
    EXPECT_EQ(q.u32Count, 7u);
    EXPECT_EQ(q.u32StartId, 0u);

    a = Curl("PUT", "HumanRecognition/HumanPassFlowClr");
    EXPECT_EQ(Status(a), "200");
    EXPECT_NE(Body(a).find("success"), std::string::npos) << a;
    EXPECT_EQ(D().clears, 1);
}

TEST_F(IsapiAnalyticsNs, DetectorsOverTheStore) {
    std::string a = ipctest::Shell(
        "curl -s -i --max-time 5 --digest -u admin:qelto -X POST "
        "http://127.0.0.1/ISAPI/CatdogRecognition/CatdogParam"
        " 2>&1; echo rc=$?");
    // The digest login may leave a 401 in the output, so only a 200 is ruled out.
    EXPECT_EQ(a.find("HTTP/1.1 200"), std::string::npos) << a;  // no record 10/4: no answer
    a = Curl("PUT", "CatdogRecognition/CatdogParam", "<CatdogParam><enable>1</enable></CatdogParam>");
    EXPECT_EQ(Status(a), "500") << a;
    EXPECT_TRUE(WellFormed(a));
    EXPECT_EQ(XPath(a, "string(/ResponseStatus/RequestURL)"), "/ISAPI/CatdogRecognition/CatdogParam");

    // Gives the motion record an owner that accepts changes; the PUT below must reach it exactly
    // once.
    IPC_CFG_RegisterRefreshCallback(IPC_CFG_PARAM_ORVU, IPC_CFG_ORVU_MOVE, StoreMove);
    // Every value of orvu.json as "path=value" lines.
    auto leaves = [&] {
        return ipctest::Shell(
            "jq -r 'paths(scalars) as $p | \"\\($p | map(tostring) | join(\".\"))=\\(getpath($p))\"' " +
            root_("/opt/config/orvu.json"));
    };
    std::string before = leaves();
    a = Curl("PUT", "MotionDetect/MotionParam", "<MotionParam><rect><width>320</width></rect></MotionParam>");
    EXPECT_EQ(Status(a), "200") << a;
    EXPECT_EQ(g_s32MoveStored, 1);
    std::string after = leaves();
    // changed collects the lines that are new or have a new value after the PUT; a value that
    // vanished would not show up in it.
    std::set<std::string> was, changed;
    for (const std::string &l : ipctest::SplitLines(before))
        was.insert(l);
    for (const std::string &l : ipctest::SplitLines(after))
        if (was.count(l) == 0)
            changed.insert(l);
    // The rectangle is stored as "x-y:width-height".
    std::smatch m;
    // The four groups are x, y, width and height. Only x and y may be negative, which is why the
    // pattern allows a minus sign in front of them.
    ASSERT_TRUE(
        std::regex_search(before, m, std::regex("Move\\.Rect\\.0=(-?[0-9]+)-(-?[0-9]+):([0-9]+)-([0-9]+)")))
        << before;
    // A PUT that names only the width must leave every other value in the file as it was.
    ASSERT_EQ(changed.size(), 1u) << after;
    // Only the third group is replaced: "0-0:640-480" would become "0-0:320-480".
    EXPECT_EQ(*changed.begin(), "Move.Rect.0=" + m[1].str() + "-" + m[2].str() + ":320-" + m[4].str());
    // The stored width must differ from 320 at the start, or the PUT would have nothing to change.
    EXPECT_NE(m[3].str(), "320");
}

TEST_F(IsapiAnalyticsNs, DepthFromTheSensor) {
    // The sensor's value is shown divided by four, so 4000 at point 10,10 becomes 1000. The cases
    // with x at 0 and at 320 expect depth 0.
    D().depth = 4000;
    D().depthX = 10;
    D().depthY = 10;
    const struct {
        const char *x, *y, *depth;
    } cases[] = {{"10", "10", "1000"}, {"320", "10", "0"}, {"0", "10", "0"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.x);
        std::string a = Curl(
            "POST", "CVA/TofParam",
            std::string("<TofParam><pointx>") + c.x + "</pointx><pointy>" + c.y + "</pointy></TofParam>");
        EXPECT_TRUE(WellFormed(a)) << a;
        EXPECT_EQ(XPath(a, "string(/TofParam/tofdepth)"), c.depth);
    }
}

}  // namespace
