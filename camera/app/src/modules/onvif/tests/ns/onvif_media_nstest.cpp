// The media service of ipcamd on a veth "eth0" (192.168.77.5) with the
// clients in a second network namespace (192.168.77.9): answers read with
// xmllint, profile changes, the stored image and the access levels.
#include "onvif_media_fixture.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using ipctest::Shell;

namespace {

// Drives the media service of a running ipcamd from the outside and checks what clients get back.
// A request goes out through Status, which yields the HTTP code and fault subcode, or through
// Call, which stores the answer in a file that X and Children then query by XPath. The tests share
// one daemon, one store directory and one file counter, so a change made by one is seen by the
// next. They rely on running in the order written: the early ones expect the default profiles, the
// later ones create and delete profiles, patch the stored files and restart the daemon to have
// them read.
class OnvifMedia : public onvifmedia::Fixture {};

// 19 characters: the most a token field holds.
const char kMine[] = "MyTokenMyTokenMyTok";
// The expressions use double quotes because X puts them inside single quotes for the shell.
// Matching on local-name() ignores the namespace prefix, so the answer may choose its own.
const char kP[] = "//*[local-name()=\"Profiles\"]";
// This matches once in each profile that has an encoder. string() and namespace-uri() take the
// first match in document order, so unless a profile is selected first, the value comes from the
// first profile that has one.
const char kVe[] = "//*[local-name()=\"VideoEncoderConfiguration\"]";

// Tok("Name", "v") gives <x:Name>v</x:Name>. The value goes in unescaped, and the result later
// sits between single quotes on a shell command line, so it must hold neither XML special
// characters nor a single quote.
std::string Tok(const std::string &name, const std::string &value) {
    return "<x:" + name + ">" + value + "</x:" + name + ">";
}
// Builds the argument pair of the Add operations, with the profile token first and the
// configuration token second.
std::string Pc(const std::string &profile, const std::string &config) {
    return Tok("ProfileToken", profile) + Tok("ConfigurationToken", config);
}

// Expects the two profiles of the first start with nothing changed, so it has to run before the
// tests that add or delete profiles.
TEST_F(OnvifMedia, DefaultAnswers) {
    std::string f = Call("GetProfiles");
    EXPECT_EQ(X(f, std::string("count(") + kP + "[@fixed=\"true\"])"), "2");
    EXPECT_EQ(X(f, std::string("string(") + kP + "[1]/@token)"), "Profile_0");
    EXPECT_EQ(X(f, std::string("string(") + kP + "[2]/@token)"), "Profile_1");
    EXPECT_EQ(X(f, std::string("string(") + kP + "[1]/*[local-name()=\"Name\"])"), "Stream_0");
    EXPECT_EQ(X(f, std::string("string(") + kP + "[2]/*[local-name()=\"Name\"])"), "Stream_1");
    // The other queries ignore namespaces. These two lines alone check them: the Profiles element
    // belongs to the media WSDL, while what it contains belongs to the common schema.
    EXPECT_EQ(X(f, std::string("namespace-uri(") + kP + "[1])"), "http://www.onvif.org/ver10/media/wsdl");
    EXPECT_EQ(X(f, std::string("namespace-uri(") + kVe + "[1])"), "http://www.onvif.org/ver10/schema");
    // Child order as onvif.xsd has it.
    struct Row {
        // Children looks at the first match only and joins its child names with single spaces, so
        // a row fails on a missing, extra or misplaced element. For Multicast the first match is
        // the one in the first profile's video encoder.
        std::string expr, children;
    } rows[] = {
        {kP, "Name VideoSourceConfiguration AudioSourceConfiguration VideoEncoderConfiguration "
             "AudioEncoderConfiguration PTZConfiguration MetadataConfiguration"},
        {kVe, "Name UseCount Encoding Resolution Quality RateControl H264 Multicast SessionTimeout"},
        {"//*[local-name()=\"VideoSourceConfiguration\"]", "Name UseCount SourceToken Bounds"},
        {"//*[local-name()=\"Multicast\"]", "Address Port TTL AutoStart"},
        {"//*[local-name()=\"AudioEncoderConfiguration\"]", "Name UseCount Encoding Bitrate SampleRate Multicast SessionTimeout"},
        {"//*[local-name()=\"RateControl\"]", "FrameRateLimit EncodingInterval BitrateLimit"},
        {"//*[local-name()=\"H264\"]", "GovLength H264Profile"},
    };
    for (const Row &r : rows)
        EXPECT_EQ(Children(f, r.expr), r.children) << r.expr;
    // The parentheses around kP pick the n-th profile of the whole document; without them the
    // index would count among the children of each parent. A path that matches nothing gives an
    // empty string, so a missing element shows up as a mismatch and not as an xmllint error.
    auto ve = [&](int profile, const std::string &path) {
        return X(f, std::string("string((") + kP + ")[" + std::to_string(profile) + "]/*[local-name()=\"VideoEncoderConfiguration\"]" + path + ")");
    };
    struct Value {
        // Counts from 1 as XPath does: 1 is Profile_0 and 2 is Profile_1.
        int profile;
        std::string path, value;
    } values[] = {
        {1, "/@token", "VE_Cfg_Token_0"},
        {1, "/*[local-name()=\"Encoding\"]", "H264"},
        {1, "/*[local-name()=\"Resolution\"]/*[local-name()=\"Width\"]", "1920"},
        {1, "/*[local-name()=\"Resolution\"]/*[local-name()=\"Height\"]", "1080"},
        {1, "/*[local-name()=\"RateControl\"]/*[local-name()=\"FrameRateLimit\"]", "30"},
        {1, "/*[local-name()=\"RateControl\"]/*[local-name()=\"BitrateLimit\"]", "4096"},
        {1, "/*[local-name()=\"H264\"]/*[local-name()=\"GovLength\"]", "30"},
        {1, "/*[local-name()=\"H264\"]/*[local-name()=\"H264Profile\"]", "Main"},
        {1, "/*[local-name()=\"SessionTimeout\"]", "PT30S"},
        // The multicast rule: 234 over the camera's address on this connection.
        {1, "//*[local-name()=\"IPv4Address\"]", "234.168.77.5"},
        {1, "//*[local-name()=\"Port\"]", "12340"},
        {1, "//*[local-name()=\"TTL\"]", "32"},
        {1, "//*[local-name()=\"AutoStart\"]", "false"},
        {2, "/@token", "VE_Cfg_Token_1"},
        {2, "/*[local-name()=\"Resolution\"]/*[local-name()=\"Width\"]", "640"},
        {2, "/*[local-name()=\"Resolution\"]/*[local-name()=\"Height\"]", "360"},
        {2, "/*[local-name()=\"RateControl\"]/*[local-name()=\"BitrateLimit\"]", "2048"},
    };
    for (const Value &v : values)
        EXPECT_EQ(ve(v.profile, v.path), v.value) << v.profile << v.path;
    std::string first = std::string("(") + kP + ")[1]";
    // Video, audio and metadata share one group address and differ in their ports: 12340, 12342
    // and 12344. The step of two leaves the odd port after each free, where RTCP usually goes with
    // RTP.
    EXPECT_EQ(X(f, "string(" + first + "/*[local-name()=\"AudioEncoderConfiguration\"]//*[local-name()=\"Port\"])"), "12342");
    EXPECT_EQ(X(f, "string(" + first + "/*[local-name()=\"AudioEncoderConfiguration\"]//*[local-name()=\"IPv4Address\"])"),
              "234.168.77.5");
    EXPECT_EQ(X(f, "string(" + first + "/*[local-name()=\"MetadataConfiguration\"]//*[local-name()=\"Port\"])"), "12344");
    EXPECT_EQ(X(f, "string(" + first + "/*[local-name()=\"PTZConfiguration\"]/@token)"), "PTZ_Cfg_Toekn");

    f = Call("GetVideoSources");
    EXPECT_EQ(X(f, "string(//*[local-name()=\"VideoSources\"]/@token)"), "VS_Token_0");
    EXPECT_EQ(X(f, "string(//*[local-name()=\"Framerate\"])"), "30");
    EXPECT_EQ(X(f, "string(//*[local-name()=\"VideoSources\"]//*[local-name()=\"Width\"])"), "1920");
    EXPECT_EQ(X(f, "string(//*[local-name()=\"VideoSources\"]//*[local-name()=\"Height\"])"), "1080");
    f = Call("GetAudioSources");
    EXPECT_EQ(X(f, "string(//*[local-name()=\"AudioSources\"]/@token)"), "AS_Token");
    EXPECT_EQ(X(f, "string(//*[local-name()=\"Channels\"])"), "1");
    struct List {
        // The count is text because X returns what xmllint prints. Two encoder configurations
        // match the two default streams, while the single video source configuration serves both
        // profiles.
        std::string op, count;
    } lists[] = {{"GetVideoSourceConfigurations", "1"}, {"GetVideoEncoderConfigurations", "2"},
                 {"GetAudioSourceConfigurations", "1"}, {"GetAudioEncoderConfigurations", "1"},
                 {"GetMetadataConfigurations", "1"}};
    for (const List &l : lists)
        EXPECT_EQ(X(Call(l.op), "count(//*[local-name()=\"Configurations\"])"), l.count) << l.op;
    f = Call("GetServiceCapabilities");
    // The same limit is enforced in ZProfiles, where a fifth profile is refused.
    EXPECT_EQ(X(f, "string(//*[local-name()=\"ProfileCapabilities\"]/@MaximumNumberOfProfiles)"), "4");
    EXPECT_EQ(X(f, "string(//*[local-name()=\"StreamingCapabilities\"]/@RTP_RTSP_TCP)"), "true");
}

// curl with a UsernameToken envelope and with HTTP digest, read by xmllint.
// Debian's onvif-util finds the camera by a Probe, then reads the profiles
// and each one's encoder the way a video-management program does.
TEST_F(OnvifMedia, OnvifUtilReadsProfiles) {
    // Start waits for the TCP port and for a GetProfiles answer, which says nothing about
    // discovery, so the probe is repeated for up to 20 seconds. The rfind call with position 0
    // tests whether the output begins with "match".
    ASSERT_TRUE(ipctest::WaitFor(
        [] {
            return Peer("/usr/bin/python3 " + ipctest::SourceDir() +
                        "/camera/app/src/modules/onvif/tests/wsd_client.py probe 2>&1")
                       .rfind("match", 0) == 0;
        },
        20s));
    // The commands reach the interactive tool through its standard input. The doubled backslashes
    // leave \n for printf to turn into line ends, and timeout stops a tool that hangs on the
    // connection.
    std::string out = Peer("printf 'get profiles\\nget profile 0\\nget profile 1\\nquit\\n' | timeout 60 "
                           "onvif-util -u admin -p qelto 192.168.77.5");
    for (const char *want : {"Token 0: Profile_0", "Token 1: Profile_1"})
        EXPECT_NE(out.find(want), std::string::npos) << want << "\n" << out;
    size_t second = out.find("Profile set to Profile_1");
    // Output before the switch to Profile_1 describes the first profile, the remainder the second.
    // If the marker is missing, rest is left empty, so the checks on it fail with the output
    // printed; calling substr with npos would throw instead.
    std::string first = out.substr(0, second), rest = second == std::string::npos ? "" : out.substr(second);
    for (const char *want : {"Width:      1920", "Height:     1080", "Frame Rate: 30", "Gov Length: 30", "Bitrate:    4096"})
        EXPECT_NE(first.find(want), std::string::npos) << want << "\n" << out;
    for (const char *want : {"Width:      640", "Height:     360", "Bitrate:    2048"})
        EXPECT_NE(rest.find(want), std::string::npos) << want << "\n" << out;
}

TEST_F(OnvifMedia, CurlReadsProfiles) {
    // Two envelopes for the same operation: one carries its credentials in the message, the other
    // has none and leaves authentication to HTTP.
    std::string req = root_->path() + "/wsse.xml", plain = root_->path() + "/plain.xml";
    ASSERT_EQ(Shell("/usr/bin/python3 " + onviftest::ClientPath() + " --mode wsse --op trt:GetProfiles --save " + req +
                    " --save-only && echo ok"),
              "ok\n");
    ASSERT_EQ(Shell("/usr/bin/python3 " + onviftest::ClientPath() + " --op trt:GetProfiles --save " + plain +
                    " --save-only && echo ok"),
              "ok\n");
    const std::string curl = "curl -s -H 'Content-Type: application/soap+xml' http://192.168.77.5:8005/onvif/media_service ";
    for (const std::string &args : {"--data-binary @" + req, "--digest -u admin:qelto --data-binary @" + plain}) {
        // The counter is the one Call uses, so a file name is not used twice within the suite,
        // even across daemon restarts.
        std::string f = root_->path() + "/curl" + std::to_string(n_++) + ".xml";
        // The redirection happens in the client's shell while X reads the file from the test's
        // side, so both must see the same directory.
        Peer(curl + args + " > " + f);
        SCOPED_TRACE(args);
        EXPECT_EQ(X(f, std::string("count(") + kP + "[@fixed=\"true\"])"), "2");
        EXPECT_EQ(Children(f, kVe), "Name UseCount Encoding Resolution Quality RateControl H264 Multicast SessionTimeout");
        EXPECT_EQ(X(f, std::string("string(") + kVe + "//*[local-name()=\"H264Profile\"])"), "Main");
        EXPECT_EQ(X(f, std::string("string(") + kVe + "/*[local-name()=\"SessionTimeout\"])"), "PT30S");
    }
}

// An empty protocol drops the whole Transport element rather than sending an empty one:
// StreamSetup("RTP-Unicast", "") gives a StreamSetup holding just Stream. The outer element takes
// the operation's prefix x, the inner ones the schema prefix tt.
std::string StreamSetup(const std::string &stream, const std::string &protocol) {
    std::string transport = protocol.empty() ? "" : "<tt:Transport><tt:Protocol>" + protocol + "</tt:Protocol></tt:Transport>";
    return "<x:StreamSetup><tt:Stream>" + stream + "</tt:Stream>" + transport + "</x:StreamSetup>";
}

TEST_F(OnvifMedia, StreamUri) {
    const std::string a = "192.168.77.5:554";
    struct Row {
        // The rows show the rules: unicast gives an rtsp address, or an http one for HTTP, and
        // accepts a missing transport. Multicast is granted for UDP and adds an "m" to the path;
        // with TCP or no transport it is a fault. The number in the path follows the profile's
        // stream.
        std::string profile, setup, expect;  // the address, or "fault <subcode>"
    } rows[] = {
        {"Profile_0", StreamSetup("RTP-Unicast", "RTSP"), "rtsp://" + a + "/stream0"},
        {"Profile_0", StreamSetup("RTP-Unicast", "UDP"), "rtsp://" + a + "/stream0"},
        {"Profile_0", StreamSetup("RTP-Unicast", ""), "rtsp://" + a + "/stream0"},
        {"Profile_0", StreamSetup("RTP-Unicast", "HTTP"), "http://" + a + "/stream0"},
        {"Profile_0", StreamSetup("RTP-Multicast", "UDP"), "rtsp://" + a + "/stream0m"},
        {"Profile_1", StreamSetup("RTP-Unicast", "RTSP"), "rtsp://" + a + "/stream1"},
        {"Profile_0", StreamSetup("RTP-Multicast", "TCP"), "fault ter:InvalidStreamSetup"},
        {"Profile_0", StreamSetup("RTP-Multicast", ""), "fault ter:InvalidStreamSetup"},
        {"Profile_0", "", "fault ter:InvalidStreamSetup"},
        {"Profile_9", StreamSetup("RTP-Unicast", "RTSP"), "fault ter:NoProfile"},
    };
    for (const Row &r : rows) {
        // The row with an empty setup sends ProfileToken alone, which tests a request without any
        // StreamSetup.
        std::string f = Call("GetStreamUri", r.setup + Tok("ProfileToken", r.profile));
        SCOPED_TRACE(r.profile + " " + r.setup);
        if (r.expect.rfind("fault ", 0) == 0) {
            // Subcodes are nested, and the inner one names the precise error. substr(6) drops the
            // six characters of "fault " from the expectation.
            EXPECT_EQ(X(f, "string(//*[local-name()=\"Subcode\"]/*[local-name()=\"Subcode\"]/*[local-name()=\"Value\"])"),
                      r.expect.substr(6));
            continue;
        }
        EXPECT_EQ(X(f, "string(//*[local-name()=\"MediaUri\"]/*[local-name()=\"Uri\"])"), r.expect);
        EXPECT_EQ(Children(f, "//*[local-name()=\"MediaUri\"]"), "Uri InvalidAfterConnect InvalidAfterReboot Timeout");
        // Equals the encoder's SessionTimeout seen in DefaultAnswers; ZProfiles checks the value
        // for a profile without an encoder.
        EXPECT_EQ(X(f, "string(//*[local-name()=\"Timeout\"])"), "PT30S");
    }
    // The address plays.
    EXPECT_EQ(Peer("timeout 30 ffprobe -v error -rtsp_transport tcp -select_streams v -show_entries "
                   "stream=codec_name,width,height -of csv=p=0 rtsp://" + a + "/stream0"),
              "h264,1920,1080\n");
    // The "m" address has to deliver over multicast, so this also needs the route that the fixture
    // waits for at start.
    EXPECT_EQ(Peer("timeout 30 ffprobe -v error -rtsp_transport udp_multicast -select_streams v -show_entries "
                   "stream=codec_name -of csv=p=0 rtsp://" + a + "/stream0m"),
              "h264\n");
    // GetSnapshotUri: a fault xmllint reads, and the next request is served.
    std::string f = Call("GetSnapshotUri", Tok("ProfileToken", "Profile_0"));
    EXPECT_EQ(X(f, "count(//*[local-name()=\"Fault\"])"), "1");
    EXPECT_EQ(Status("GetProfiles"), "200 -");
}

TEST_F(OnvifMedia, TokensThatNameNothing) {
    // 19 characters just fit a token field, 20 are one too many and 200 are far beyond it. The row
    // with Profile_0 and 191 more characters is also 200 long and begins with a real token, so a
    // comparison by prefix would wrongly find the profile. The last row differs from the others:
    // its token exists, but the profile is fixed.
    std::string t19(19, 'p'), t20(20, 'p'), t200(200, 'p');
    struct Row {
        std::string op, inner, subcode;
    } rows[] = {
        {"GetProfile", Tok("ProfileToken", "Profile_9"), "ter:NoProfile"},
        {"GetProfile", Tok("ProfileToken", ""), "ter:NoProfile"},
        {"GetProfile", Tok("ProfileToken", t19), "ter:NoProfile"},
        {"GetProfile", Tok("ProfileToken", t20), "ter:NoProfile"},
        {"GetProfile", Tok("ProfileToken", "Profile_0" + std::string(191, 'x')), "ter:NoProfile"},
        {"DeleteProfile", Tok("ProfileToken", t200), "ter:NoProfile"},
        {"AddVideoSourceConfiguration", Pc("Profile_0", t200), "ter:NoConfig"},
        {"AddVideoEncoderConfiguration", Pc("nope", "VE_Cfg_Token_0"), "ter:NoProfile"},
        {"AddPTZConfiguration", Pc("Profile_0", ""), "ter:NoConfig"},
        {"RemoveMetadataConfiguration", Tok("ProfileToken", t20), "ter:NoProfile"},
        {"GetVideoEncoderConfiguration", Tok("ConfigurationToken", "VE_Cfg_Token_0xxxxxxxxxxxx"), "ter:NoConfig"},
        {"GetMetadataConfiguration", Tok("ConfigurationToken", ""), "ter:NoConfig"},
        {"GetCompatibleVideoEncoderConfigurations", Tok("ProfileToken", t19), "ter:NoProfile"},
        {"DeleteProfile", Tok("ProfileToken", "Profile_0"), "ter:DeletionOfFixedProfile"},
    };
    std::string before = ipctest::ReadFile(root_->path() + "/opt/config/onvif.cfg");
    for (const Row &r : rows)
        EXPECT_EQ(Status(r.op, r.inner), "400 " + r.subcode) << r.op << " " << r.inner.size();  // Sender faults
    // Comparing the whole file shows that none of the refused requests altered the stored image.
    EXPECT_EQ(ipctest::ReadFile(root_->path() + "/opt/config/onvif.cfg"), before);
    std::string f = Call("GetVideoEncoderConfiguration", Tok("ConfigurationToken", "VE_Cfg_Token_1"));
    EXPECT_EQ(X(f, "string(//*[local-name()=\"Configuration\"]/@token)"), "VE_Cfg_Token_1");
}

TEST_F(OnvifMedia, Access) {
    // A User-level account may read profiles but not create them. The refusal also keeps the table
    // at two profiles, which ZProfiles counts on.
    EXPECT_EQ(Status("CreateProfile", Tok("Name", "v"), "viewer", "pw2"), "400 ter:NotAuthorized");
    EXPECT_EQ(Status("GetProfiles", "", "viewer", "pw2"), "200 -");
    // The fault is about the profile and not about access, which proves that an Operator-level
    // account gets past the access check. Using a fixed profile keeps the table unchanged.
    EXPECT_EQ(Status("DeleteProfile", Tok("ProfileToken", "Profile_0"), "oper", "pw1"), "400 ter:DeletionOfFixedProfile");
}

// Runs last: it changes the profile table.
TEST_F(OnvifMedia, ZProfiles) {
    auto count = [] { return X(Call("GetProfiles"), std::string("count(") + kP + ")"); };
    // Takes the first UseCount in the answer, so the operation must be one that returns a single
    // configuration.
    auto useCount = [](const std::string &op, const std::string &token) {
        return X(Call(op, Tok("ConfigurationToken", token)), "string(//*[local-name()=\"UseCount\"])");
    };
    // Asserted, since nearly everything below works on this profile. The "-" in the expected text
    // stands for a reply without a subcode.
    ASSERT_EQ(Status("CreateProfile", Tok("Name", "Mine") + Tok("Token", kMine)), "200 -");
    // Reads four bytes at offset 8784 of onvif.cfg as an unsigned number, which follows the number
    // of profiles: 3 here, 4 after the second creation and 3 again after the deletion. There is no
    // wait before reading, so the image must be written by the time the answer arrives.
    EXPECT_EQ(Image(8784), "3");
    EXPECT_EQ(count(), "3");
    EXPECT_EQ(X(Call("GetProfile", Tok("ProfileToken", kMine)), "string(//*[local-name()=\"Profile\"]/@fixed)"),
              "false");
    EXPECT_EQ(Status("CreateProfile", Tok("Name", "Again") + Tok("Token", kMine)), "400 ter:ProfileExists");
    // 24 characters whose first 19 equal kMine. The clash shows that a token too long for its
    // field is judged by the part that fits.
    EXPECT_EQ(Status("CreateProfile", Tok("Name", "Again") + Tok("Token", std::string(kMine) + "EXTRA")),
              "400 ter:ProfileExists");
    // Kept as the baseline: the count must be one higher while the new profile uses the source,
    // and back at this value after its removal.
    std::string vs = useCount("GetVideoSourceConfiguration", "VS_Cfg_Token_0");
    struct Row {
        // The rows run in order and build on each other. An encoder needs a video source in the
        // profile first, and the source cannot be removed while the encoder is there. Adding a
        // second encoder answers 200 but leaves the first in place, which the token check below
        // confirms. These conflicts come back as 500, unlike the 400 of a bad token.
        std::string op, inner, expect;
    } rows[] = {
        {"AddVideoEncoderConfiguration", Pc(kMine, "VE_Cfg_Token_1"), "500 ter:ConfigurationConflict"},
        {"AddVideoSourceConfiguration", Pc(kMine, "VS_Cfg_Token_0"), "200 -"},
        {"AddVideoEncoderConfiguration", Pc(kMine, "VE_Cfg_Token_1"), "200 -"},
        {"AddVideoEncoderConfiguration", Pc(kMine, "VE_Cfg_Token_0"), "200 -"},  // keeps the first
        {"RemoveVideoSourceConfiguration", Tok("ProfileToken", kMine), "500 ter:ConfigurationConflict"},
    };
    for (const Row &r : rows)
        EXPECT_EQ(Status(r.op, r.inner), r.expect) << r.op << " " << r.inner;
    std::string f = Call("GetProfile", Tok("ProfileToken", kMine));
    EXPECT_EQ(X(f, std::string("string(") + kVe + "/@token)"), "VE_Cfg_Token_1");
    EXPECT_EQ(X(f, std::string("string(") + kVe + "//*[local-name()=\"Width\"])"), "640");
    EXPECT_EQ(X(Call("GetStreamUri", StreamSetup("RTP-Unicast", "RTSP") + Tok("ProfileToken", kMine)),
                "string(//*[local-name()=\"Uri\"])"),
              "rtsp://192.168.77.5:554/stream1");
    // Two users: Profile_1 and the new profile.
    EXPECT_EQ(useCount("GetVideoEncoderConfiguration", "VE_Cfg_Token_1"), "2");
    EXPECT_EQ(useCount("GetVideoSourceConfiguration", "VS_Cfg_Token_0"), std::to_string(std::stoi(vs) + 1));

    // A restart keeps it.
    Stop();
    // The directory is the same as before the stop, so the profile and its encoder can only come
    // from the stored files.
    ASSERT_NO_FATAL_FAILURE(Start());
    EXPECT_EQ(count(), "3");
    EXPECT_EQ(X(Call("GetProfile", Tok("ProfileToken", kMine)), std::string("string(") + kVe + "/@token)"),
              "VE_Cfg_Token_1");

    EXPECT_EQ(Status("RemoveVideoEncoderConfiguration", Tok("ProfileToken", kMine)), "200 -");
    EXPECT_EQ(useCount("GetVideoEncoderConfiguration", "VE_Cfg_Token_1"), "1");
    // Without an encoder: stream 0 and no timeout.
    f = Call("GetStreamUri", StreamSetup("RTP-Unicast", "RTSP") + Tok("ProfileToken", kMine));
    EXPECT_EQ(X(f, "string(//*[local-name()=\"Uri\"])"), "rtsp://192.168.77.5:554/stream0");
    EXPECT_EQ(X(f, "string(//*[local-name()=\"Timeout\"])"), "PT0S");
    // Removing what is no longer there still answers 200. The check after the loop shows that the
    // use count dropped once and not three times.
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(Status("RemoveVideoSourceConfiguration", Tok("ProfileToken", kMine)), "200 -");
    EXPECT_EQ(useCount("GetVideoSourceConfiguration", "VS_Cfg_Token_0"), vs);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(Status("RemoveMetadataConfiguration", Tok("ProfileToken", "Profile_1")), "200 -");
    // Profile_0 is the one user left. Had the repeated removals counted, the number would be
    // lower.
    EXPECT_EQ(useCount("GetMetadataConfiguration", "MD_Cfg_Token"), "1");

    // Without Name and Token: "Profile3" and a number below 10000000.
    f = Call("CreateProfile");
    // Remembered because the token is generated; the last check of the test looks the profile up
    // by it.
    std::string token = X(f, "string(//*[local-name()=\"Profile\"]/@token)");
    EXPECT_EQ(token.rfind("Profile3", 0), 0u) << token;
    // "Profile3" has 8 characters and a number below 10000000 adds one to seven digits, so the
    // length lies between 9 and 15.
    EXPECT_GT(token.size(), 8u);
    EXPECT_LE(token.size(), 15u);
    EXPECT_EQ(X(f, "string(//*[local-name()=\"Profile\"]/*[local-name()=\"Name\"])").rfind("Profile3", 0), 0u);
    // The table is full with the two defaults, kMine and the generated profile. The image check
    // that follows shows the refused creation was not counted.
    EXPECT_EQ(Status("CreateProfile", Tok("Name", "Fifth")), "500 ter:MaxNVTProfiles");
    EXPECT_EQ(Image(8784), "4");
    // Four profiles stay below the 64 KiB libonvif reads.
    EXPECT_LT(ipctest::ReadFile(Call("GetProfiles")).size(), 65536u);

    EXPECT_EQ(Status("DeleteProfile", Tok("ProfileToken", kMine)), "200 -");
    EXPECT_EQ(Image(8784), "3");
    // The generated profile was created after kMine, so it must still be found once the entry
    // before it is gone.
    EXPECT_EQ(X(Call("GetProfile", Tok("ProfileToken", token)), "string(//*[local-name()=\"Profile\"]/@token)"), token);
}

// A test-written image: audio unused, and profile slot 0 not fixed.
TEST_F(OnvifMedia, ZzWrittenImage) {
    // The daemon has to be down while the file is patched, since it reads the image at start and
    // could write over the change while running.
    Stop();
    std::string cfg = root_->path() + "/opt/config/onvif.cfg";
    // Opening with r+b changes the file in place and keeps its length. Three 32-bit little-endian
    // fields are set to zero, the last at 8788 + 296 = 9084. The line breaks in the string are
    // real ones by the time the shell passes the script to Python.
    ASSERT_EQ(Shell("python3 -c \"import struct,sys\nf=open('" + cfg + "','r+b')\n"
                    "for off, v in ((3108, 0), (3184, 0), (8788 + 296, 0)):\n"
                    "    f.seek(off); f.write(struct.pack('<i', v))\n\" && echo ok"),
              "ok\n");
    ASSERT_NO_FATAL_FAILURE(Start());
    std::string f = Call("GetProfiles");
    EXPECT_EQ(X(f, "count(//*[local-name()=\"AudioSourceConfiguration\"] | //*[local-name()=\"AudioEncoderConfiguration\"])"),
              "0");
    // With audio unused, the lists, the add and the compatible query are refused, yet reading the
    // configuration by its token further down still succeeds.
    for (const char *op : {"GetAudioSources", "GetAudioSourceConfigurations", "GetAudioEncoderConfigurations"})
        EXPECT_EQ(Status(op), "500 ter:AudioNotSupported") << op;
    EXPECT_EQ(Status("AddAudioSourceConfiguration", Pc("Profile_1", "AS_Cfg_Token")), "500 ter:AudioNotSupported");
    EXPECT_EQ(Status("GetCompatibleAudioEncoderConfigurations", Tok("ProfileToken", "Profile_1")),
              "500 ter:AudioNotSupported");
    EXPECT_EQ(X(Call("GetAudioSourceConfiguration", Tok("ConfigurationToken", "AS_Cfg_Token")),
                "string(//*[local-name()=\"Configuration\"]/@token)"),
              "AS_Cfg_Token");
    // Slot 0 deleted: the others move down and still resolve.
    int before = std::stoi(X(f, std::string("count(") + kP + ")"));
    std::vector<std::string> rest;
    for (int i = 2; i <= before; i++)
        rest.push_back(X(f, std::string("string((") + kP + ")[" + std::to_string(i) + "]/@token)"));
    // The same request was refused in earlier tests; it succeeds now because the patched image no
    // longer marks this profile as fixed.
    EXPECT_EQ(Status("DeleteProfile", Tok("ProfileToken", "Profile_0")), "200 -");
    f = Call("GetProfiles");
    for (size_t i = 0; i < rest.size(); i++) {
        // Index i was at XPath position i + 2 before the deletion and must now be at i + 1, with
        // the order kept.
        EXPECT_EQ(X(f, std::string("string((") + kP + ")[" + std::to_string(i + 1) + "]/@token)"), rest[i]);
        EXPECT_EQ(Status("GetProfile", Tok("ProfileToken", rest[i])), "200 -");
    }
    EXPECT_EQ(Status("GetProfile", Tok("ProfileToken", "Profile_0")), "400 ter:NoProfile");
}

// Other shapes: two sensors with their main streams 0 and 2, a GC4653 on
// sensor 0's bus 2 (detected again: the probe's cache goes).
TEST_F(OnvifMedia, ZzzShapes) {
    Stop();
    std::string cap = root_->path() + "/opt/config/capability.json";
    // The values are bit masks: 5 is binary 101 for streams 0 and 2, and 3 is binary 11 for two
    // sensors. jq writes to a second file because redirecting onto its own input would empty it
    // before it is read. Removing onvif.cfg makes the daemon build its defaults for the new shape
    // instead of loading the profiles of the earlier tests.
    ASSERT_EQ(Shell("jq '.Capability.StreamEnable = 5 | .Capability.SnsEnable = 3' " + cap + " > " + cap + ".new && mv " + cap + ".new " + cap +
                    " && rm -f " + root_->path() + "/opt/config/onvif.cfg " + root_->path() + "/tmp/sensorid* && echo ok"),
              "ok\n");
    ASSERT_NO_FATAL_FAILURE(Start("i2c 2 GC4653"));
    std::string f = Call("GetProfiles");
    EXPECT_EQ(X(f, std::string("count(") + kP + ")"), "2");
    // The token carries the stream number, 2, and not the position in the list, which would give
    // 1.
    EXPECT_EQ(X(f, std::string("string((") + kP + ")[2]/*[local-name()=\"VideoEncoderConfiguration\"]/@token)"),
              "VE_Cfg_Token_2");
    // The bounds follow the detected sensor, 2560 by 1440, in place of the 1920 by 1080 that the
    // default start reports for its video source.
    EXPECT_EQ(X(f, std::string("string((") + kP + ")[1]//*[local-name()=\"Bounds\"]/@width)"), "2560");
    EXPECT_EQ(X(f, std::string("string((") + kP + ")[1]//*[local-name()=\"Bounds\"]/@height)"), "1440");
    f = Call("GetVideoSources");
    EXPECT_EQ(X(f, "string(//*[local-name()=\"VideoSources\"]//*[local-name()=\"Width\"])"), "2560");
    EXPECT_EQ(X(f, "string(//*[local-name()=\"VideoSources\"]//*[local-name()=\"Height\"])"), "1440");
}

}  // namespace
