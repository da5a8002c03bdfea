// The imaging service of ipcamd in the discovery topology (eth0 at
// 192.168.77.5, clients in a second namespace at 192.168.77.9): Debian's
// onvif-util, curl with a WS-Security UsernameToken read with xmllint, the
// stored record with jq, and the simulated ISP's call record following a
// setting to the sensor's pipe.
#include "../onvif_test_util.h"
#include "onvif_topology.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <string>

using namespace std::chrono_literals;
using ipctest::Shell;

namespace {

const char kAddr[] = "192.168.77.5";
const char kUrl[] = "http://192.168.77.5:8005/onvif/imaging";

using onviftopo::Trim;

// The peer and the root last for the whole suite, while Start and Stop may replace the daemon in
// between. Stored settings therefore carry over from test to test: the first test expects the
// default 128 and has to run before the ones that change brightness.
class OnvifImagingNs : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Brings the link up without an address. That comes with the lease written below, and
        // Start waits for eth0 before it probes.
        ASSERT_EQ(Shell("ip link set eth0 address 02:11:22:33:44:57 && ip link set eth0 up && echo ok"), "ok\n");
        ASSERT_NO_FATAL_FAILURE(onviftopo::StartPeer(&peer_));
        root_ = new ipctest::TempRoot("/dev/shm");
        ASSERT_NO_FATAL_FAILURE(onviftopo::WriteLease(root_->path()));
        ASSERT_NO_FATAL_FAILURE(Start({}));
    }
    static void TearDownTestSuite() {
        Stop();
        Shell("kill " + peer_ + " 2>/dev/null");
        delete root_;
    }
    // Call Stop first when a daemon is running, because daemon_ is overwritten here. The old call
    // record is removed so that CallsWith counts this run alone. Entries in extra are written last
    // and replace a default of the same name.
    static void Start(const std::map<std::string, std::string> &extra) {
        Shell("rm -f " + Calls());
        std::map<std::string, std::string> env = {{"IPCAM_ROOT", root_->path()}, {"IPCAM_VXI_CALLS", Calls()}};
        for (const auto &kv : extra)
            env[kv.first] = kv.second;
        daemon_ = new ipctest::Daemon;
        ASSERT_TRUE(daemon_->Start({ipctest::IpcamdPath()}, env));
        ASSERT_TRUE(ipctest::WaitForTcpPort(8005, 30s)) << daemon_->Output();
        ASSERT_NO_FATAL_FAILURE(onviftopo::WaitForEth0());
        // onvif-util finds the camera by a Probe first.
        ASSERT_TRUE(ipctest::WaitFor(
            [] {
                return Peer("/usr/bin/python3 " + ipctest::SourceDir() +
                            "/camera/app/src/modules/onvif/tests/wsd_client.py probe")
                           .rfind("match", 0) == 0;
            },
            20s));
    }
    static void Stop() {
        // Returning on null and clearing the pointer at the end make repeated calls harmless. The
        // last two tests and the suite's teardown depend on that.
        if (daemon_ == nullptr)
            return;
        daemon_->Signal(SIGTERM);
        EXPECT_NE(daemon_->WaitExit(20s), -1) << "ipcamd did not stop";
        delete daemon_;
        daemon_ = nullptr;
    }
    static std::string Calls() { return root_->path() + "/vxi-calls.log"; }
    static std::string Peer(const std::string &cmd) { return onviftopo::Peer(peer_, cmd); }
    static std::string File(const std::string &name) { return root_->path() + "/" + name; }
    // The commands arrive with backslash-n pairs, which printf turns into line breaks. They also
    // serve as its format, so a percent sign would not pass through as written. End the list with
    // quit so that the tool leaves before the timeout.
    static std::string Util(const std::string &commands) {
        return Peer("printf '" + commands + "' | timeout 60 onvif-util -u admin -p qelto " + std::string(kAddr));
    }
    // One timg request with a fresh UsernameToken digest, sent with curl from
    // the client namespace; the answer lands in answer.xml; returns the status.
    static std::string Soap(const std::string &op, const std::string &inner) {
        Peer("/usr/bin/python3 " + onviftest::ClientPath() + " --mode wsse --op timg:" + op + " --inner '" + inner +
             "' --save " + File("request.xml") + " --save-only");
        return Trim(Peer("curl -s -o " + File("answer.xml") +
                         " -w '%{http_code}' -H 'Content-Type: application/soap+xml' --data-binary @" +
                         File("request.xml") + " " + kUrl));
    }
    static std::string X(std::string expr) {
        for (size_t at = expr.find("L:"); at != std::string::npos; at = expr.find("L:")) {
            size_t end = at + 2;
            // The cast matters because isalnum is undefined for negative values, which a plain
            // char may hold.
            while (end < expr.size() && (isalnum(static_cast<unsigned char>(expr[end])) || expr[end] == '_'))
                end++;
            expr.replace(at, end - at, "*[local-name()=\"" + expr.substr(at + 2, end - at - 2) + "\"]");
        }
        return Trim(Shell("xmllint --xpath '" + expr + "' " + File("answer.xml") + " 2>&1"));
    }
    static std::string Subcode() {
        // Subcodes can be nested, and the last one in document order is the most specific. The
        // outer parentheses make last() count over the whole set and not within each parent.
        std::string s = X("string((//L:Subcode/L:Value)[last()])");
        // The dash makes an answer without a subcode easy to see in a failure message.
        return s.empty() ? "-" : s;
    }
    // Reads the stored file, not the daemon, so it also works while ipcamd is stopped. Compact
    // output puts an object on one line, which lets whole records be compared as strings.
    static std::string Json(const std::string &filter) {
        return Trim(Shell("jq -c '" + filter + "' " + root_->path() + "/opt/config/video.json 2>&1"));
    }
    // Lines of the ISP's call record that start with prefix.
    static int CallsWith(const std::string &prefix) {
        int n = 0;
        for (const std::string &l : ipctest::SplitLines(ipctest::ReadFile(Calls())))
            n += l.rfind(prefix, 0) == 0;
        return n;
    }
    static std::string peer_;
    static ipctest::TempRoot *root_;
    static ipctest::Daemon *daemon_;
};

std::string OnvifImagingNs::peer_;
ipctest::TempRoot *OnvifImagingNs::root_ = nullptr;
ipctest::Daemon *OnvifImagingNs::daemon_ = nullptr;

// The token goes in as it is, without escaping, and the x prefix has to be declared by the
// envelope around it.
std::string Tok(const std::string &token) { return "<x:VideoSourceToken>" + token + "</x:VideoSourceToken>"; }
std::string Settings(const std::string &token, const std::string &settings) {
    return Tok(token) + "<x:ImagingSettings>" + settings + "</x:ImagingSettings>";
}

TEST_F(OnvifImagingNs, OnvifUtilReadsAndSets) {
    std::string out = Util("get imaging\\nget imaging options\\nquit\\n");
    // The text is a regular expression, so ": +128" means a colon, one or more blanks and 128, not
    // a plus sign. The line breaks on both sides demand a whole line. out is captured by
    // reference, so later calls search the newer output.
    auto shows = [&](const std::string &line) {
        return std::regex_search(out, std::regex("\\n *" + line + "\\n"));
    };
    for (const char *name : {"Brightness", "Contrast", "Saturation", "Sharpness"})
        EXPECT_TRUE(shows(std::string(name) + ": +128")) << name << "\n" << out;
    for (const char *name : {"Brightness", "ColorSaturation", "Contrast", "Sharpness"}) {
        EXPECT_TRUE(shows(std::string("Min ") + name + ": 0")) << name << "\n" << out;
        EXPECT_TRUE(shows(std::string("Max ") + name + ": 255")) << name << "\n" << out;
    }

    out = Util("set brightness 200\\nget imaging\\nquit\\n");
    EXPECT_NE(out.find("Brightness was set to 200"), std::string::npos) << out;
    EXPECT_TRUE(shows("Brightness: +200")) << out;
    // The tool's own view is not enough, so the stored record is checked as well.
    EXPECT_EQ(Json(".Image[0].Brightness"), "200");
}

TEST_F(OnvifImagingNs, RefusedSettingsStoreNothing) {
    // Takes the whole record, so a refused exposure setting that changed some other field would
    // show up too.
    std::string before = Json(".Image[0]");
    ASSERT_EQ(Soap("SetImagingSettings",
                   Settings("VS_Token_0", "<tt:Exposure><tt:Mode>MANUAL</tt:Mode><tt:Gain>100</tt:Gain></tt:Exposure>")),
              "400");
    EXPECT_EQ(Subcode(), "ter:SettingsInvalid");
    EXPECT_EQ(X("string(//L:Reason/L:Text)"), "The requested settings are incorrect.");
    EXPECT_EQ(Json(".Image[0]"), before);
    ASSERT_EQ(Soap("GetImagingSettings", Tok("VS_Token_9")), "400");
    EXPECT_EQ(Subcode(), "ter:NoSource");
}

// A new brightness reaches the ISP of sensor 0 as its CSC luma.
TEST_F(OnvifImagingNs, BrightnessReachesTheIsp) {
    ASSERT_EQ(Soap("SetImagingSettings", Settings("VS_Token_0", "<tt:Brightness>91</tt:Brightness>")), "200");
    EXPECT_EQ(Json(".Image[0].Brightness"), "91");
    // The call may come after the HTTP answer, so it is polled for. The first number is 0 here and
    // 1 for the second source in the last test.
    EXPECT_TRUE(ipctest::WaitFor([] { return CallsWith("VXI_ISP_SetCSCAttr 0 1 91 ") > 0; }, 10s))
        << ipctest::ReadFile(Calls());
}

// The ISP refuses the CSC change: the client hears of it and nothing is stored.
TEST_F(OnvifImagingNs, ZzIspFaultIsReported) {
    // The simulated fault is passed through the environment, which can be set only when a process
    // starts, so the daemon has to be restarted.
    Stop();
    std::string before = Json(".Image[0].Brightness");
    ASSERT_NO_FATAL_FAILURE(Start({{"IPCAM_VXI_FAULTS", "VXI_ISP_SetCSCAttr=0xA0028003"}}));
    // 90 differs from the 91 the previous test stored, so there is a real change to refuse. The
    // status is 500 with a Receiver code, unlike the 400 for settings the client got wrong.
    ASSERT_EQ(Soap("SetImagingSettings", Settings("VS_Token_0", "<tt:Brightness>90</tt:Brightness>")), "500");
    EXPECT_EQ(X("string(//L:Code/L:Value)"), "SOAP-ENV:Receiver");
    EXPECT_EQ(X("string((//L:Subcode/L:Value)[1])"), "ter:Action");
    EXPECT_EQ(Json(".Image[0].Brightness"), before);
    // No waiting is needed: the error answer results from this call, so its line is already in the
    // record.
    EXPECT_GT(CallsWith("VXI_ISP_SetCSCAttr 0 1 90 "), 0) << ipctest::ReadFile(Calls());
    // Keeps the daemon with the built-in fault from serving whatever runs next.
    Stop();
}

// Two sensors on the board's buses: the second source is the second record
// and the second sensor's pipe.
TEST_F(OnvifImagingNs, ZzzSecondSensor) {
    Stop();
    std::string cap = root_->path() + "/opt/config/capability.json";
    // Done while ipcamd is stopped. jq writes to a new file that is then moved into place, since
    // redirecting onto its own input would empty it before it was read. The removed files are left
    // from the one-sensor runs and would otherwise still be there at the next start.
    ASSERT_EQ(Shell("jq '.Capability.SnsEnable = 3 | .Capability.StreamEnable = 15' " + cap + " > " + cap +
                    ".new && mv " + cap + ".new " + cap + " && rm -f " + root_->path() + "/opt/config/onvif.cfg " +
                    root_->path() + "/tmp/sensorid* && echo ok"),
              "ok\n");
    ASSERT_NO_FATAL_FAILURE(Start({{"IPCAM_BUS_DEVICES", "i2c 2 IMX307;i2c 3 IMX307"}}));
    ASSERT_EQ(Soap("GetImagingSettings", Tok("VS_Token_1")), "200");
    // After the earlier tests the first record holds 91, so the default 128 shows that the answer
    // comes from the second record.
    EXPECT_EQ(X("string(//L:ImagingSettings/L:Brightness)"), "128");
    std::string first = Json(".Image[0]");
    ASSERT_EQ(Soap("SetImagingSettings", Settings("VS_Token_1", "<tt:Brightness>66</tt:Brightness>"
                                                                "<tt:IrCutFilter>ON</tt:IrCutFilter>")),
              "200");
    EXPECT_EQ(Json("[.Image[1].Brightness, .Image[1].Ircut]"), "[66,1]");
    // Nothing in the first record may move when the second source is set.
    EXPECT_EQ(Json(".Image[0]"), first);
    ASSERT_EQ(Soap("GetImagingSettings", Tok("VS_Token_1")), "200");
    EXPECT_EQ(X("string(//L:ImagingSettings/L:Brightness)"), "66");
    EXPECT_EQ(X("string(//L:ImagingSettings/L:IrCutFilter)"), "ON");
    EXPECT_TRUE(ipctest::WaitFor([] { return CallsWith("VXI_ISP_SetCSCAttr 1 1 66 ") > 0; }, 10s))
        << ipctest::ReadFile(Calls());
    // Checked after the wait above has seen the call for sensor 1, so the change has already been
    // applied when its absence on sensor 0 is tested.
    EXPECT_EQ(CallsWith("VXI_ISP_SetCSCAttr 0 1 66 "), 0);
}

}  // namespace
