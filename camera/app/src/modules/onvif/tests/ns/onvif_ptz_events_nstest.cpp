// The PTZ and event services of ipcamd on a veth "eth0" (192.168.77.5), with
// the client in a second network namespace (192.168.77.9): UsernameToken
// envelopes sent by curl to the services' own paths, answers read with
// xmllint, the stored image and the access levels.
#include "../onvif_test_util.h"
#include "onvif_topology.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <string>

using namespace std::chrono_literals;
using ipctest::Shell;

namespace {

// Only trailing newlines and spaces go; leading ones stay. Command output ends in a newline, so
// helpers that return trimmed text compare with plain literals, while direct Shell() checks expect
// "ok\n".
std::string Trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

// file is a path below root_, not the text itself. X() opens it anew for every expression, so one
// Answer can be queried many times, even after later requests.
struct Answer {
    std::string status;  // HTTP status curl saw
    std::string file;    // the body
};

// All tests share one peer, one root directory and one daemon through static members, so what a
// test stores stays for the next. PtzReads expects the default PT50S and SetConfiguration leaves
// PT20S behind, so the order of definition, which GoogleTest follows by default, must hold;
// shuffling the tests breaks them.
class OnvifPtzEvents : public ::testing::Test {
protected:
    // The daemon runs twice: users.json is edited between the runs, while no ipcamd is up, and the
    // second Start() serves the tests with the added accounts. An ASSERT only leaves the function
    // it stands in, hence ASSERT_NO_FATAL_FAILURE around each helper that asserts.
    static void SetUpTestSuite() {
        ASSERT_EQ(Shell("ip link set eth0 address 02:11:22:33:44:57 && ip addr add 192.168.77.5/24 dev eth0 && "
                        "ip link set eth0 up && echo ok"),
                  "ok\n");
        ASSERT_NO_FATAL_FAILURE(onviftopo::StartPeer(&peer_));
        root_ = new ipctest::TempRoot("/dev/shm");
        ASSERT_NO_FATAL_FAILURE(onviftopo::WriteLease(root_->path()));
        ASSERT_NO_FATAL_FAILURE(Start());
        ASSERT_NO_FATAL_FAILURE(Stop());
        std::string users = root_->path() + "/opt/config/users.json";
        // jq writes to a .new file that then replaces the old one, since redirecting onto its own
        // input would empty it before jq reads it. Apart from name and password the two entries
        // differ only in the last field: the tests expect the one ending in 2 to read but not to
        // change or move anything, and the one ending in 1 to be allowed SetConfiguration.
        ASSERT_EQ(Shell("jq '.Users.UserNum = 3 | .Users.CustomUser[0] = \"viewer,pw2,0,2\" | "
                        ".Users.CustomUser[1] = \"oper,pw1,0,1\"' " + users + " > " + users + ".new && mv " + users +
                        ".new " + users + " && echo ok"),
                  "ok\n");
        ASSERT_NO_FATAL_FAILURE(Start());
    }
    // Copes with a set-up that ended early: Stop() returns on a null daemon_, deleting a null
    // root_ does nothing, and kill's error text is dropped. The root goes last because the daemon
    // works in it until it exits.
    static void TearDownTestSuite() {
        Stop();
        Shell("kill " + peer_ + " 2>/dev/null");
        delete root_;
    }
    // Call only while daemon_ is null, since the pointer is overwritten. Readiness is checked in
    // three steps, because an open port does not yet mean that eth0 is seen or that a request with
    // credentials gets a 200.
    static void Start() {
        daemon_ = new ipctest::Daemon;
        // Each start gets the same root, so settings stored by one run are there for the next; the
        // restart in SetConfiguration depends on this.
        ASSERT_TRUE(daemon_->Start({ipctest::IpcamdPath()}, {{"IPCAM_ROOT", root_->path()}}));
        ASSERT_TRUE(ipctest::WaitForTcpPort(8005, 30s)) << daemon_->Output();
        ASSERT_NO_FATAL_FAILURE(onviftopo::WaitForEth0());
        ASSERT_TRUE(ipctest::WaitFor([] { return Send("tptz:GetConfigurations").status == "200"; }, 20s));
    }
    // Does nothing when no daemon is held, so it may be called twice. The exit check is an EXPECT,
    // not an ASSERT, so that a daemon that fails to stop in 20 s is still deleted and the pointer
    // cleared for the next Start().
    static void Stop() {
        if (daemon_ == nullptr)
            return;
        daemon_->Signal(SIGTERM);
        EXPECT_NE(daemon_->WaitExit(20s), -1) << "ipcamd did not stop";
        delete daemon_;
        daemon_ = nullptr;
    }
    // One request: the envelope written by the test client (a fresh
    // UsernameToken digest, or none without a user), sent by curl from the
    // client namespace to the service's path.
    static Answer Send(const std::string &op, const std::string &inner = "", const std::string &user = "admin",
                       const std::string &pw = "qelto") {
        // The counter runs on through all tests and restarts, so no request overwrites the answer
        // file of an earlier one, and a failed curl cannot leave an old body to be read as the new
        // answer.
        std::string n = std::to_string(n_++);
        std::string req = root_->path() + "/request" + n + ".xml";
        Answer a{"", root_->path() + "/answer" + n + ".xml"};
        std::string mode = user.empty() ? "none" : "wsse --user " + user + " --password " + pw;
        // inner stands between single quotes in the shell command, so it must not contain one.
        // Double quotes pass through, which is why the XML attributes in this file use them.
        Shell("/usr/bin/python3 " + onviftest::ClientPath() + " --mode " + mode + " --op " + op + " --inner '" +
              inner + "' --save " + req + " --save-only");
        // rfind(prefix, 0) == 0 means "starts with". Operations that are neither tptz: nor trt:,
        // so both tev: and wsnt:, go to the events path.
        std::string path = op.rfind("tptz:", 0) == 0  ? "/onvif/ptz"
                           : op.rfind("trt:", 0) == 0 ? "/onvif/media"
                                                      : "/onvif/events";
        // The body goes to the file through -o, which leaves only the -w status code on standard
        // output. With no HTTP answer within 20 s curl prints 000, so a failed connection shows up
        // as a status mismatch. --data-binary sends the envelope byte for byte.
        a.status = Trim(onviftopo::Peer(peer_, "curl -s -m 20 -o " + a.file + " -w '%{http_code}' -H "
                                               "'Content-Type: application/soap+xml; charset=utf-8' --data-binary @" +
                                               req + " http://192.168.77.5:8005" + path));
        return a;
    }
    // expr is put in single quotes and must not contain any. Errors from xmllint are merged into
    // the result, so a missing or malformed body fails the comparison and shows its reason in the
    // test output.
    static std::string X(const Answer &a, const std::string &expr) {
        return Trim(Shell("xmllint --xpath '" + expr + "' " + a.file + " 2>&1"));
    }
    // Matches by local name, whatever prefix the daemon picks. The leading // makes chained calls
    // mean "at any depth below": El("PanTiltLimits") + El("Min") finds each Min somewhere under
    // PanTiltLimits.
    static std::string El(const std::string &name) { return "//*[local-name()=\"" + name + "\"]"; }
    // XPath string() takes the first match in document order and gives "" when there is none, so a
    // missing element fails against any non-empty expected value.
    static std::string Str(const Answer &a, const std::string &path) { return X(a, "string(" + path + ")"); }
    // "<status> <innermost subcode>" ("-" for none), read from the body.
    static std::string Outcome(const Answer &a) {
        // Subcodes nest, so the last one in document order is the innermost. The parentheses
        // matter: without them last() would be applied per parent, and each nested Subcode would
        // match.
        std::string sub = X(a, "string((//*[local-name()=\"Subcode\"])[last()]/*[local-name()=\"Value\"])");
        return a.status + " " + (sub.empty() ? "-" : sub);
    }
    // Reads four bytes of the stored file as a signed decimal, bypassing the daemon, so a test can
    // tell what was saved from what is merely answered. tr removes the padding that od adds.
    static std::string Image(int offset) {
        return Trim(Shell("od -An -td4 -j" + std::to_string(offset) + " -N4 " + root_->path() +
                          "/opt/config/onvif.cfg | tr -d ' '"));
    }
    static std::string peer_;
    static ipctest::TempRoot *root_;
    static ipctest::Daemon *daemon_;
    static int n_;
};

std::string OnvifPtzEvents::peer_;
ipctest::TempRoot *OnvifPtzEvents::root_ = nullptr;
ipctest::Daemon *OnvifPtzEvents::daemon_ = nullptr;
int OnvifPtzEvents::n_ = 0;

// The value is inserted without XML escaping, so callers must pass text that needs none.
std::string Tok(const std::string &name, const std::string &value) {
    return "<x:" + name + ">" + value + "</x:" + name + ">";
}
// The profile that carries a PTZ configuration: moves on it succeed, while those on a profile
// created over the media service are refused.
const std::string kProfile = Tok("ProfileToken", "Profile_0");
// Spelled out because El() is a protected member of the fixture and cannot be called here. As a
// char array it has to be wrapped in std::string before + can join it to a literal.
const char kConfig[] = "//*[local-name()=\"PTZConfiguration\"]";

// A PTZ configuration element of a SetConfiguration request.
std::string PtzConfig(const std::string &token, const std::string &children) {
    // Name and UseCount are fillers: after a successful set the test still reads PTZ_Cfg_Name, not
    // "n". ForcePersistence belongs beside the configuration element, not inside it.
    return "<x:PTZConfiguration token=\"" + token + "\"><tt:Name>n</tt:Name><tt:UseCount>0</tt:UseCount>"
           "<tt:NodeToken>PTZ_Node_Token</tt:NodeToken>" + children + "</x:PTZConfiguration>"
           "<x:ForcePersistence>true</x:ForcePersistence>";
}

// Checks the values of a fresh root, so it has to run before SetConfiguration changes them. The
// token really is spelled PTZ_Cfg_Toekn on the wire; correcting it here would make the lookups
// fail.
TEST_F(OnvifPtzEvents, PtzReads) {
    Answer a = Send("tptz:GetConfigurations");
    ASSERT_EQ(a.status, "200");
    std::string c = std::string(kConfig);
    EXPECT_EQ(X(a, "count(" + c + ")"), "1");
    EXPECT_EQ(Str(a, c + "/@token"), "PTZ_Cfg_Toekn");
    EXPECT_EQ(X(a, "namespace-uri(" + c + ")"), "http://www.onvif.org/ver20/ptz/wsdl");
    struct {
        std::string path, value;
    } rows[] = {
        {c + El("NodeToken"), "PTZ_Node_Token"},
        {c + El("DefaultPTZTimeout"), "PT50S"},
        {c + El("DefaultPTZSpeed") + El("PanTilt") + "/@x", "0.5"},
        {c + El("DefaultPTZSpeed") + El("PanTilt") + "/@y", "0.5"},
        {c + El("DefaultPTZSpeed") + El("Zoom") + "/@x", "0.5"},
        {c + El("PanTiltLimits") + El("XRange") + El("Min"), "-1"},
        {c + El("PanTiltLimits") + El("YRange") + El("Max"), "1"},
        {c + El("ZoomLimits") + El("XRange") + El("Min"), "-1"},
        {c + El("ZoomLimits") + El("XRange") + El("Max"), "1"},
    };
    for (const auto &row : rows)
        EXPECT_EQ(Str(a, row.path), row.value) << row.path;

    a = Send("tptz:GetConfigurationOptions", Tok("ConfigurationToken", "PTZ_Cfg_Toekn"));
    ASSERT_EQ(a.status, "200");
    std::string sp = El("Spaces");
    EXPECT_EQ(X(a, "count(" + sp + "/*)"), "8");
    for (const char *space : {"AbsolutePanTiltPositionSpace", "AbsoluteZoomPositionSpace", "RelativePanTiltTranslationSpace",
                              "RelativeZoomTranslationSpace", "ContinuousPanTiltVelocitySpace",
                              "ContinuousZoomVelocitySpace", "PanTiltSpeedSpace", "ZoomSpeedSpace"})
        EXPECT_EQ(X(a, "count(" + sp + "/*[local-name()=\"" + space + "\"])"), "1") << space;
    EXPECT_EQ(Str(a, sp + "/*[local-name()=\"AbsolutePanTiltPositionSpace\"]" + El("URI")),
              "http://www.onvif.org/ver10/tptz/PanTiltSpaces/PositionGenericSpace");
    // Counting the elements that differ from the wanted value checks all ranges in one query; 0
    // means that no Min is anything but -1.
    EXPECT_EQ(X(a, "count(" + sp + "//*[local-name()=\"Min\"][. != \"-1\"])"), "0");
    EXPECT_EQ(X(a, "count(" + sp + "//*[local-name()=\"Max\"][. != \"1\"])"), "0");
    // Only the pan/tilt position, translation and velocity spaces have a second axis; the zoom and
    // speed spaces have an XRange alone.
    EXPECT_EQ(X(a, "count(" + sp + "//*[local-name()=\"YRange\"])"), "3");
    EXPECT_EQ(Str(a, El("PTZTimeout") + El("Min")), "PT1S");
    EXPECT_EQ(Str(a, El("PTZTimeout") + El("Max")), "PT60S");
    EXPECT_EQ(Outcome(Send("tptz:GetConfigurationOptions", Tok("ConfigurationToken", "Other"))), "400 ter:NoConfig");
    EXPECT_EQ(Outcome(Send("tptz:GetConfiguration", Tok("PTZConfigurationToken", "Other"))), "400 ter:NoConfig");

    for (const char *op : {"tptz:GetNode", "tptz:GetNodes"}) {
        a = Send(op, Tok("NodeToken", "PTZ_Node_Token"));
        ASSERT_EQ(a.status, "200") << op;
        std::string node = El("PTZNode");
        EXPECT_EQ(X(a, "count(" + node + ")"), "1") << op;
        EXPECT_EQ(Str(a, node + "/@token"), "PTZ_Node_Token");
        EXPECT_EQ(Str(a, node + "/@FixedHomePosition"), "false");
        EXPECT_EQ(Str(a, node + El("Name")), "PTZ_Node_Name");
        EXPECT_EQ(Str(a, node + El("MaximumNumberOfPresets")), "255");
        EXPECT_EQ(Str(a, node + El("HomeSupported")), "true");
        EXPECT_EQ(X(a, "count(" + node + El("SupportedPTZSpaces") + "/*)"), "8");
    }
    // One token is a character short, one a character long and one empty, so a comparison by
    // prefix in either direction would be caught.
    for (const char *token : {"PTZ_Node_Toke", "PTZ_Node_TokenX", ""})
        EXPECT_EQ(Outcome(Send("tptz:GetNode", Tok("NodeToken", token))), "400 ter:NoEntity") << token;

    // Without credentials.
    a = Send("tptz:GetServiceCapabilities", "", "");
    ASSERT_EQ(a.status, "200");
    std::string caps = El("Capabilities");
    EXPECT_EQ(Str(a, caps + "/@StatusPosition"), "false");
    EXPECT_EQ(Str(a, caps + "/@MoveStatus"), "true");
    EXPECT_EQ(Str(a, caps + "/@GetCompatibleConfigurations"), "true");
    EXPECT_EQ(Str(a, caps + "/@EFlip"), "false");
    // Without credentials this read is turned away with HTTP 401, unlike a known user with too low
    // a level, who gets a 400 fault with ter:NotAuthorized.
    EXPECT_EQ(Send("tptz:GetConfigurations", "", "").status, "401");
    EXPECT_EQ(Send("tptz:GetConfigurations", "", "viewer", "pw2").status, "200");
}

TEST_F(OnvifPtzEvents, SetConfiguration) {
    // The fractions are sums of powers of two, such as 0.125 = 1/8, so they survive binary
    // floating point and print back unchanged. The three speeds differ from each other, so swapped
    // fields would show.
    std::string limits = "<tt:DefaultPTZSpeed><tt:PanTilt x=\"0.25\" y=\"0.75\"/><tt:Zoom x=\"0.125\"/></tt:DefaultPTZSpeed>"
                         "<tt:DefaultPTZTimeout>PT20S</tt:DefaultPTZTimeout>"
                         "<tt:PanTiltLimits><tt:Range><tt:URI>u</tt:URI><tt:XRange><tt:Min>-0.5</tt:Min><tt:Max>0.5</tt:Max>"
                         "</tt:XRange><tt:YRange><tt:Min>-0.25</tt:Min><tt:Max>0.25</tt:Max></tt:YRange></tt:Range>"
                         "</tt:PanTiltLimits><tt:ZoomLimits><tt:Range><tt:URI>u</tt:URI><tt:XRange><tt:Min>0</tt:Min>"
                         "<tt:Max>0.5</tt:Max></tt:XRange></tt:Range></tt:ZoomLimits>";
    // The refused request comes first: offset 4100 still reads 50, the default PT50S in seconds,
    // which shows that nothing was stored. The same request from oper then turns it into 20.
    EXPECT_EQ(Outcome(Send("tptz:SetConfiguration", PtzConfig("PTZ_Cfg_Toekn", limits), "viewer", "pw2")),
              "400 ter:NotAuthorized");
    EXPECT_EQ(Image(4100), "50");
    ASSERT_EQ(Outcome(Send("tptz:SetConfiguration", PtzConfig("PTZ_Cfg_Toekn", limits), "oper", "pw1")), "200 -");
    EXPECT_EQ(Image(4100), "20");
    std::string c = std::string(kConfig);
    // Used twice, right after the change and again after a restart, so the answers from memory and
    // from the stored file are held to the same values.
    auto check = [&](const Answer &a) {
        struct {
            std::string path, value;
        } rows[] = {
            {c + El("DefaultPTZTimeout"), "PT20S"},
            {c + El("DefaultPTZSpeed") + El("PanTilt") + "/@x", "0.25"},
            {c + El("DefaultPTZSpeed") + El("PanTilt") + "/@y", "0.75"},
            {c + El("DefaultPTZSpeed") + El("Zoom") + "/@x", "0.125"},
            {c + El("PanTiltLimits") + El("XRange") + El("Min"), "-0.5"},
            {c + El("PanTiltLimits") + El("YRange") + El("Max"), "0.25"},
            {c + El("ZoomLimits") + El("XRange") + El("Min"), "0"},
            {c + El("ZoomLimits") + El("XRange") + El("Max"), "0.5"},
            {c + El("Name"), "PTZ_Cfg_Name"},
            {c + "/@token", "PTZ_Cfg_Toekn"},
        };
        for (const auto &row : rows)
            EXPECT_EQ(Str(a, row.path), row.value) << row.path;
    };
    check(Send("tptz:GetConfiguration", Tok("PTZConfigurationToken", "PTZ_Cfg_Toekn")));
    // The profile's copy is not the configuration.
    Answer a = Send("tptz:GetCompatibleConfigurations", kProfile);
    EXPECT_EQ(Str(a, c + El("DefaultPTZTimeout")), "PT50S");
    EXPECT_EQ(Outcome(Send("tptz:GetCompatibleConfigurations", Tok("ProfileToken", "Nope"))), "400 ter:NoProfile");

    // Refused and unusable values change nothing.
    struct {
        std::string inner, outcome;
    } rows[] = {
        {PtzConfig("PTZ_Cfg_Token", "<tt:DefaultPTZTimeout>PT30S</tt:DefaultPTZTimeout>"), "400 ter:NoConfig"},
        {"", "400 ter:NoConfig"},
        {PtzConfig("PTZ_Cfg_Toekn", "<tt:DefaultPTZTimeout>PT</tt:DefaultPTZTimeout>"), "200 -"},
        {PtzConfig("PTZ_Cfg_Toekn", "<tt:DefaultPTZTimeout>PT1M</tt:DefaultPTZTimeout>"), "200 -"},
        {PtzConfig("PTZ_Cfg_Toekn", "<tt:DefaultPTZTimeout>PT" + std::string(40, '9') + "S</tt:DefaultPTZTimeout>"),
         "200 -"},
        {PtzConfig("PTZ_Cfg_Toekn", "<tt:DefaultPTZSpeed><tt:PanTilt x=\"NaN\" y=\"INF\"/></tt:DefaultPTZSpeed>"),
         "200 -"},
    };
    // PTZ_Cfg_Token is refused because the daemon's own token has the letters swapped. The values
    // that cannot be used, PT without a number, minutes, forty nines and NaN or INF, are answered
    // with 200 yet must leave the stored settings alone, as the 20 below confirms for the timeout.
    for (const auto &row : rows)
        EXPECT_EQ(Outcome(Send("tptz:SetConfiguration", row.inner)), row.outcome) << row.inner;
    EXPECT_EQ(Image(4100), "20");

    // A new process can know the settings only from the root directory. The check after it also
    // shows that the NaN and INF speeds did not replace 0.25 and 0.75.
    ASSERT_NO_FATAL_FAILURE(Stop());
    ASSERT_NO_FATAL_FAILURE(Start());
    check(Send("tptz:GetConfiguration", Tok("PTZConfigurationToken", "PTZ_Cfg_Toekn")));
}

TEST_F(OnvifPtzEvents, MovesAndStatus) {
    // A profile made over the media service holds no PTZ configuration.
    ASSERT_EQ(Outcome(Send("trt:CreateProfile", Tok("Name", "Flat") + Tok("Token", "FlatProfile"))), "200 -");
    const std::string flat = Tok("ProfileToken", "FlatProfile"), none = Tok("ProfileToken", "NoSuchProfile");
    const std::string vec = "<x:Position><tt:PanTilt x=\"0.5\" y=\"-0.5\"/><tt:Zoom x=\"1\"/></x:Position>";
    // A huge number and a NaN together: the request must be answered normally, not rejected.
    const std::string trans = "<x:Translation><tt:PanTilt x=\"1e30\" y=\"NaN\"/></x:Translation>";
    const std::string vel = "<x:Velocity><tt:PanTilt x=\"1\" y=\"1\"/><tt:Zoom x=\"-1\"/></x:Velocity>";
    struct {
        std::string op, args, outcome;
    } rows[] = {
        {"AbsoluteMove", vec, "200 -"},
        {"RelativeMove", trans, "200 -"},
        {"ContinuousMove", vel, "200 -"},
        {"ContinuousMove", "", "200 -"},
        {"ContinuousMove", vel + "<x:Timeout>PT5S</x:Timeout>", "400 ter:TimeoutNotSupported"},
        {"Stop", "<x:PanTilt>true</x:PanTilt><x:Zoom>true</x:Zoom>", "200 -"},
        {"GotoHomePosition", "", "200 -"},
        {"SetHomePosition", "", "200 -"},
    };
    // Each operation is sent four times, and the faults show which check wins. For ContinuousMove
    // with a Timeout the good profile gives TimeoutNotSupported, but the flat or unknown profile
    // and the viewer still get their own faults, so those checks outrank the timeout.
    for (const auto &row : rows) {
        EXPECT_EQ(Outcome(Send("tptz:" + row.op, kProfile + row.args)), row.outcome) << row.op << row.args;
        EXPECT_EQ(Outcome(Send("tptz:" + row.op, flat + row.args)), "400 ter:NoPTZProfile") << row.op;
        EXPECT_EQ(Outcome(Send("tptz:" + row.op, none + row.args)), "400 ter:NoProfile") << row.op;
        EXPECT_EQ(Outcome(Send("tptz:" + row.op, kProfile + row.args, "viewer", "pw2")), "400 ter:NotAuthorized")
            << row.op;
    }
    // The ContinuousMove without a Velocity is answered with 200, so only the log tells that it
    // was noticed. The text is polled for because it may reach the captured output later than the
    // HTTP answer.
    EXPECT_TRUE(ipctest::WaitFor(
        [] { return daemon_->Output().find("Ptz continuous move velocity is null") != std::string::npos; }, 10s));

    // The viewer may read the status though every move was refused. Position stays at 0 and both
    // axes IDLE even after the accepted moves, in line with the StatusPosition="false" capability.
    Answer a = Send("tptz:GetStatus", kProfile, "viewer", "pw2");
    ASSERT_EQ(a.status, "200");
    std::string pos = El("PTZStatus") + El("Position");
    struct {
        std::string path, value;
    } status[] = {
        {pos + El("PanTilt") + "/@x", "0"},
        {pos + El("PanTilt") + "/@y", "0"},
        {pos + El("Zoom") + "/@x", "0"},
        {pos + El("PanTilt") + "/@space", "http://www.onvif.org/ver10/tptz/PanTiltSpaces/PositionGenericSpace"},
        {pos + El("Zoom") + "/@space", "http://www.onvif.org/ver10/tptz/ZoomSpaces/PositionGenericSpace"},
        {El("MoveStatus") + El("PanTilt"), "IDLE"},
        {El("MoveStatus") + El("Zoom"), "IDLE"},
        {"count(" + El("PTZStatus") + El("Error") + ")", "0"},
    };
    // Rows that begin with count( are complete expressions and go to X() as they are; the others
    // are paths, which Str() wraps in string().
    for (const auto &row : status)
        EXPECT_EQ(row.path.rfind("count(", 0) == 0 ? X(a, row.path) : Str(a, row.path), row.value) << row.path;
    // UtcTime: now, to the minute.
    std::string utc = Str(a, El("UtcTime"));
    std::string now = Trim(Shell("date -u +%Y-%m-%dT%H:%M"));
    EXPECT_EQ(utc.substr(0, 13), now.substr(0, 13)) << utc;
    EXPECT_EQ(Outcome(Send("tptz:GetStatus", flat)), "400 ter:NoPTZProfile");
    EXPECT_EQ(Outcome(Send("tptz:GetStatus", none)), "400 ter:NoProfile");
    // The profile lives in the shared daemon, so it is removed to give later tests the profiles
    // they would have had without this one.
    EXPECT_EQ(Outcome(Send("trt:DeleteProfile", flat)), "200 -");
}

TEST_F(OnvifPtzEvents, PresetsFaultWithoutDetail) {
    struct {
        std::string op, args;
    } rows[] = {
        {"GetPresets", ""},
        {"SetPreset", Tok("PresetName", "Preset0")},
        {"RemovePreset", Tok("PresetToken", "Preset0")},
        {"GotoPreset", Tok("PresetToken", "Preset0")},
    };
    // Outcome() is not used, as its "-" cannot tell a fault without a Subcode from a success; the
    // Fault and the missing Subcode are counted separately. The request after each one shows that
    // the daemon still serves.
    for (const auto &row : rows) {
        Answer a = Send("tptz:" + row.op, kProfile + row.args);
        EXPECT_EQ(X(a, "count(//*[local-name()=\"Fault\"])"), "1") << row.op;
        EXPECT_EQ(X(a, "count(//*[local-name()=\"Subcode\"])"), "0") << row.op;
        EXPECT_EQ(X(a, "count(//*[local-name()=\"Preset\"])"), "0") << row.op;
        EXPECT_EQ(Send("tptz:GetServiceCapabilities", "", "").status, "200") << "after " << row.op;
    }
    EXPECT_NE(daemon_->Output().find("get param failed"), std::string::npos);
}

TEST_F(OnvifPtzEvents, EventProperties) {
    Answer a = Send("tev:GetServiceCapabilities", "", "");
    ASSERT_EQ(a.status, "200");
    std::string caps = El("Capabilities");
    struct {
        std::string attr, value;
    } rows[] = {
        {"WSSubscriptionPolicySupport", "true"}, {"WSPullPointSupport", "true"},
        {"WSPausableSubscriptionManagerInterfaceSupport", "false"}, {"MaxNotificationProducers", "5"},
        {"MaxPullPoints", "5"}, {"PersistentNotificationStorage", "false"},
    };
    for (const auto &row : rows)
        EXPECT_EQ(Str(a, caps + "/@" + row.attr), row.value) << row.attr;

    EXPECT_EQ(Send("tev:GetEventProperties", "", "").status, "401");
    a = Send("tev:GetEventProperties", "", "viewer", "pw2");
    ASSERT_EQ(a.status, "200");
    std::string ts = El("TopicSet");
    EXPECT_EQ(X(a, "count(//*[local-name()=\"MessageDescription\"])"), "5");
    // Topic path elements: everything above a MessageDescription.
    std::string path = ts + "//*[not(ancestor-or-self::*[local-name()=\"MessageDescription\"])]";
    // Five elements are the topic roots counted below, which leaves eight at deeper levels. The
    // next query repeats the count with a filter on the topic attribute, and the equal 13 means
    // that each path element is marked, not just the last of a branch.
    EXPECT_EQ(X(a, "count(" + path + ")"), "13");
    EXPECT_EQ(X(a, "count(" + path + "[@*[local-name()=\"topic\" and namespace-uri()=\"http://docs.oasis-open.org/wsn/t-1\"]=\"true\"])"),
              "13");
    EXPECT_EQ(X(a, "count(" + ts + "/*[namespace-uri()=\"http://www.onvif.org/ver10/topics\"])"), "5");
    // The roots are picked by position, so this and the checks below also fix the order of the
    // topics. The parentheses number the roots over the whole set before the path goes on into the
    // chosen one.
    EXPECT_EQ(Str(a, "(" + ts + "/*)[1]/*/*/*[local-name()=\"MessageDescription\"]/@IsProperty"), "true");
    EXPECT_EQ(Str(a, "(" + ts + "/*)[1]/*/*" + El("Data") + "/*/@Name"), "IsMotion");
    EXPECT_EQ(X(a, "count((" + ts + "/*)[1]" + El("Source") + "/*)"), "3");
    EXPECT_EQ(Str(a, "(" + ts + "/*)[3]" + El("Source") + "/*/@Name"), "InputToken");
    EXPECT_EQ(X(a, "count((" + ts + "/*)[4]" + El("Data") + ")"), "0");
    EXPECT_EQ(X(a, "count((" + ts + "/*)[5]" + El("Source") + "/*)"), "2");
    EXPECT_EQ(Str(a, El("FixedTopicSet")), "true");
    EXPECT_EQ(X(a, "count(" + El("TopicExpressionDialect") + ")"), "2");
    EXPECT_EQ(Str(a, El("MessageContentFilterDialect")),
              "http://www.onvif.org/ver10/tev/messageContentFilter/ItemFilter");
    EXPECT_EQ(X(a, "count(" + El("TopicNamespaceLocation") + ")"), "1");
    EXPECT_EQ(X(a, "count(" + El("MessageContentSchemaLocation") + ")"), "1");
    std::string header = "/*[local-name()=\"Envelope\"]/*[local-name()=\"Header\"]";
    // Counting by the full path from Envelope to Header makes sure that Action is in the header
    // and occurs once.
    EXPECT_EQ(X(a, "count(" + header + "/*[local-name()=\"Action\"])"), "1");
    EXPECT_EQ(Str(a, header + "/*[local-name()=\"Action\"]"),
              "http://www.onvif.org/ver10/events/wsdl/EventPortType/GetEventPropertiesResponse");
    // The request carried a Security header with the user's token; none may come back in the
    // answer.
    EXPECT_EQ(X(a, "count(//*[local-name()=\"Security\"])"), "0");
}

TEST_F(OnvifPtzEvents, SubscriptionsFaultAndTheNextRequestIsServed) {
    const char *ops[] = {"tev:CreatePullPointSubscription", "tev:PullMessages", "tev:SetSynchronizationPoint",
                         "wsnt:Unsubscribe", "wsnt:GetMessages", "wsnt:DestroyPullPoint", "wsnt:Notify",
                         "wsnt:CreatePullPoint"};
    // Each operation must fail with a proper SOAP Fault directly in the Body, not with a dropped
    // connection or an empty reply. The capabilities request after it needs no credentials and
    // shows that the service still answers in full.
    for (const char *op : ops) {
        std::string inner = std::string(op) == "tev:PullMessages"
                                ? "<x:Timeout>PT5S</x:Timeout><x:MessageLimit>10</x:MessageLimit>"
                                : "";
        Answer a = Send(op, inner);
        EXPECT_NE(a.status, "200") << op;
        EXPECT_EQ(X(a, "count(/*[local-name()=\"Envelope\"]/*[local-name()=\"Body\"]/*[local-name()=\"Fault\"])"), "1")
            << op;
        a = Send("tev:GetServiceCapabilities", "", "");
        EXPECT_EQ(a.status, "200") << "after " << op;
        EXPECT_EQ(Str(a, El("Capabilities") + "/@MaxPullPoints"), "5");
    }
}

}  // namespace
