// ipcamd's analytics operations seen by curl --digest, read back with
// xmllint and jq: the stores are not started in this build, the motion
// record is ipcamd's own, and the scene checks exist only with a capability
// that enables them, which no module of ipcamd owns.
#include <gtest/gtest.h>

#include <string>

#include "isapi_camera.h"
#include "test_support.h"

using namespace std::chrono_literals;

namespace {

using isapitest::Camera;
using isapitest::kAdmin;

// gtest builds a new fixture for each test, so each one starts its own Camera. A failed start ends
// the test before its body and prints the daemon's output.
class IsapiAnalyticsIpcamd : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(cam_.Start()) << cam_.daemon_->Output(); }
    Camera cam_;
};

TEST_F(IsapiAnalyticsIpcamd, StoresNotStartedAnswer500WithTheirDocuments) {
    // url is what the answer must name, which is not always the operation asked for:
    // FaceLibraryshowpage answers as FaceLibraryresult.
    const struct {
        const char *op, *body, *url;
    } cases[] = {
        {"FaceRecognition/FaceLibrary", "<FaceManagement><count>100</count><pos>0</pos></FaceManagement>",
         "/ISAPI/FaceRecognition/FaceLibrary"},
        {"FaceRecognition/FaceLibraryadd", "<FaceManagement><idnumber>12345</idnumber></FaceManagement>",
         "/ISAPI/FaceRecognition/FaceLibraryadd"},
        {"FaceRecognition/FaceLibraryshowpage", "", "/ISAPI/FaceRecognition/FaceLibraryresult"},
        {"PlantRecognition/Carresult", "<CarManagement><count>20</count></CarManagement>",
         "/ISAPI/PlantRecognition/Carresult"},
        {"PlantRecognition/Carshowpage", "", "/ISAPI/PlantRecognition/Carshowpage"},
        {"PlantRecognition/CarLibraryadd", "<CarManagement><platenum>B-AB 123</platenum></CarManagement>",
         "/ISAPI/PlantRecognition/CarLibraryadd"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.op);
        std::string a = cam_.Curl(kAdmin, "POST", c.op, c.body);
        EXPECT_EQ(Camera::Status(a), "500") << a;
        // Even a 500 must carry a well-formed document, as the RequestURL is read from it next.
        EXPECT_TRUE(cam_.Xml(Camera::Body(a))) << a;
        EXPECT_EQ(cam_.XPath(a, "/ResponseStatus/RequestURL"), c.url);
    }
    // Clearing the flow count succeeds in the same build in which the library and result
    // operations above answer 500.
    std::string a = cam_.Curl(kAdmin, "PUT", "HumanRecognition/HumanPassFlowClr");
    EXPECT_EQ(Camera::Status(a), "200");
    EXPECT_NE(Camera::Body(a).find("success"), std::string::npos) << a;
}

TEST_F(IsapiAnalyticsIpcamd, ParametersOfTheAnalyticsRecords) {
    std::string a = cam_.Curl(kAdmin, "POST", "MotionDetect/MotionParam");
    EXPECT_EQ(Camera::Status(a), "200") << a;
    EXPECT_TRUE(cam_.Xml(Camera::Body(a))) << a;
    // Picks the first object at any depth that has a KernelSize, so the test does not depend on
    // where orvu.json keeps the record. The objects filter is needed because has() with a string
    // key fails on arrays and scalars.
    const std::string move = "[.. | objects | select(has(\"KernelSize\"))][0]";
    EXPECT_EQ(cam_.XPath(a, "/MotionParam/thresh"), cam_.Jq("orvu.json", move + ".Thresh"));
    EXPECT_EQ(cam_.XPath(a, "/MotionParam/kernelsize"), cam_.Jq("orvu.json", move + ".KernelSize"));
    // The rectangle, stored as "x-y:width-height", inside "<rect>".
    std::string rect = cam_.Jq("orvu.json", move + ".Rect | if type == \"array\" then .[0] else . end");
    // Puts the four elements back into the stored form: 10, 20, 320 and 240 would give
    // "10-20:320-240".
    std::string shown = cam_.XPath(a,
                                   "concat(/MotionParam/rect/leftx, \"-\", /MotionParam/rect/lefty, \":\", "
                                   "/MotionParam/rect/width, \"-\", /MotionParam/rect/height)");
    EXPECT_EQ(shown, rect);
    // XPath does not see element order or line breaks between elements, so the raw text is
    // compared here and below.
    EXPECT_NE(Camera::Body(a).find("<kernelsize>" + cam_.Jq("orvu.json", move + ".KernelSize") +
                                   "</kernelsize>\n<rect>\n<leftx>"),
              std::string::npos)
        << a;
    EXPECT_NE(Camera::Body(a).find("</height>\n</rect>\n</MotionParam>"), std::string::npos) << a;

    // ipcamd's analytics take the face settings.
    a = cam_.Curl(kAdmin, "PUT", "FaceRecognition/FaceParam",
                  "<FaceParam><shotmode>1</shotmode></FaceParam>");
    EXPECT_EQ(Camera::Status(a), "200") << a;
    // The change has to show up in two places: in the file, and in the answer to a later POST.
    EXPECT_EQ(cam_.Jq("orvu.json", "[.. | objects | select(has(\"DetectEnable\"))][0].ShotMode"), "1");
    EXPECT_EQ(cam_.XPath(cam_.Curl(kAdmin, "POST", "FaceRecognition/FaceParam"), "/FaceParam/shotmode"), "1");

    // No record 10/4: the POST is not answered, the PUT refused.
    a = ipctest::Shell("curl -s -i --max-time 5 " + std::string(kAdmin) +
                       " -X POST http://127.0.0.1/ISAPI/CatdogRecognition/CatdogParam 2>&1");
    // Only the absence of a 200 is checked, since the output may still hold the 401 that opens a
    // digest login. The time limit keeps curl from waiting on without an answer.
    EXPECT_EQ(a.find("HTTP/1.1 200"), std::string::npos) << a;
    a = cam_.Curl(kAdmin, "PUT", "CatdogRecognition/CatdogParam",
                  "<CatdogParam><enable>1</enable></CatdogParam>");
    EXPECT_EQ(Camera::Status(a), "500") << a;
    EXPECT_EQ(cam_.XPath(a, "/ResponseStatus/RequestURL"), "/ISAPI/CatdogRecognition/CatdogParam");

    // No depth engine: depth 0 wherever asked.
    for (const char *x : {"10", "320", "0"}) {
        a = cam_.Curl(kAdmin, "POST", "CVA/TofParam",
                      std::string("<TofParam><pointx>") + x + "</pointx><pointy>10</pointy></TofParam>");
        EXPECT_EQ(cam_.XPath(a, "/TofParam/tofdepth"), "0") << a;
    }
}

TEST_F(IsapiAnalyticsIpcamd, SceneChecksFollowTheCapability) {
    // Without scene checks: zeros shown, changes refused.
    std::string a = cam_.Curl(kAdmin, "POST", "CVA/CadParam");
    EXPECT_TRUE(cam_.Xml(Camera::Body(a))) << a;
    // Four values of one digit each give "0000"; a missing element would add nothing and make the
    // string shorter.
    EXPECT_EQ(cam_.XPath(a,
                         "concat(/CadParam/Enabled, /CadParam/Duration, /CadParam/MoveThresh, "
                         "/CadParam/OccurThresh)"),
              "0000");
    a = cam_.Curl(kAdmin, "PUT", "CVA/CadParam", "<CadParam><duration>20</duration></CadParam>");
    EXPECT_EQ(Camera::Status(a), "500") << a;
    EXPECT_EQ(cam_.XPath(a, "/ResponseStatus/RequestURL"), "/ISAPI/CVA/CadParam");
    // A refused change must not create the file either. This also shows that the file found after
    // the restart below was made by the second start.
    EXPECT_FALSE(ipctest::FileExists(cam_.root_("/opt/config/cva.json")));

    // A capability file that enables them (CvaEnable 8 under a raised limit).
    cam_.Stop();
    // The capability file is edited while the daemon is stopped, and the Start that follows runs
    // with the new values.
    std::string cap = cam_.root_("/opt/config/capability.json");
    // jq prints the edited document and leaves the file alone, so the text is caught here and
    // written back. Max is raised in the same step to make room for the value 8.
    std::string edited =
        ipctest::Shell("jq '.Capability.CvaEnableProperty.Max = 255 | .Capability.CvaEnable = 8' " + cap);
    // Stops before an empty jq result could overwrite the capability file.
    ASSERT_FALSE(edited.empty());
    ipctest::WriteFile(cap, edited);
    ASSERT_TRUE(cam_.Start()) << cam_.daemon_->Output();
    ASSERT_TRUE(ipctest::FileExists(cam_.root_("/opt/config/cva.json")));
    // Kept as the whole text, to be compared after the PUT below.
    std::string before = cam_.ReadConfig("cva.json");
    a = cam_.Curl(kAdmin, "POST", "CVA/CadParam");
    // With the checks enabled the answer shows the values of cva.json instead of zeros.
    EXPECT_EQ(cam_.XPath(a, "/CadParam/MoveThresh"),
              cam_.Jq("cva.json", "[.. | objects | select(has(\"MoveThresh\"))][0].MoveThresh"));
    EXPECT_EQ(cam_.XPath(a, "/CadParam/OccurThresh"),
              cam_.Jq("cva.json", "[.. | objects | select(has(\"OccurThresh\"))][0].OccurThresh"));
    // A negative value printed as unsigned would begin with a digit.
    EXPECT_EQ(cam_.XPath(a, "/CadParam/OccurThresh").substr(0, 1), "-");  // signed
    // No module owns group 9: a change is taken and not stored.
    a = cam_.Curl(kAdmin, "PUT", "CVA/CadParam", "<CadParam><duration>20</duration></CadParam>");
    EXPECT_EQ(Camera::Status(a), "200") << a;
    // The 200 alone does not tell whether the change was stored, so the file is compared as a
    // whole.
    EXPECT_EQ(cam_.ReadConfig("cva.json"), before);
    a = cam_.Curl(kAdmin, "PUT", "CVA/LightfaceParam", "<LightfaceParam><mode>1</mode></LightfaceParam>");
    EXPECT_EQ(Camera::Status(a), "200") << a;
    // The answer to LightfaceParam names IntrusionParam as its URL, and clients see it that way.
    EXPECT_EQ(cam_.XPath(a, "/ResponseStatus/RequestURL"), "/ISAPI/CVA/IntrusionParam");
    a = cam_.Curl(kAdmin, "POST", "CVA/PackagelossParam");
    EXPECT_TRUE(cam_.Xml(Camera::Body(a))) << a;
    // The expected value is read from the file, so a changed default needs no edit here.
    EXPECT_EQ(cam_.XPath(a, "/PackagelossParam/MinWidth"),
              cam_.Jq("cva.json", "[.. | objects | select(has(\"MinWidth\"))][0].MinWidth"));
}

}  // namespace
