// The media2 service of ipcamd in the discovery topology: profiles and their
// configuration lists read back with xmllint and from the stored image, the
// stream addresses played by ffprobe, and encoder changes read back from
// video.json.
#include "onvif_media_fixture.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using ipctest::Shell;

namespace {

// Sends media2 requests to ipcamd from the peer side and compares the answers with the stored
// state. Send writes the request's children to a file, runs the python3 client through Peer and
// returns a status line or the answer's file, which X, Children and the small readers here take
// apart. File, Json and Image read what the camera saved. State carries over between tests: the
// earlier ones leave it alone, ZEncoder switches stream 0 back to H.264 at its end, and
// ZzProfiles, which changes the profile table, must stay last.
const char kAddr[] = "192.168.77.5";
// Offsets in onvif.cfg: the media and media2 counts of video source 0 and of
// video encoder 0, and the number of media2 profiles.
const int kVsUseCount = 2708, kVsUseCount2 = 2712, kVeUseCount = 2864, kVeUseCount2 = 2868,
          kProfile2Num = 33252;

// One XPath step that matches by name in any namespace, so paths need no prefix: L("Uri") gives
// *[local-name()="Uri"]. The namespace itself is checked separately in DefaultProfiles.
std::string L(const std::string &name) {
    return "*[local-name()=\"" + name + "\"]";
}
// Needs parentheses before an index: (//Profiles)[2] is the second profile of the answer, while
// //Profiles[2] counts anew under each parent.
const std::string kP = "//" + L("Profiles");

// The x prefix is not declared here, so the envelope around this text has to bind it. The value
// goes in unescaped.
std::string Tok(const std::string &name, const std::string &value) {
    return "<x:" + name + ">" + value + "</x:" + name + ">";
}
// One configuration list item; an empty type or token is left out.
std::string Item(const std::string &type, const std::string &token = "") {
    return "<x:Configuration>" + (type.empty() ? "" : Tok("Type", type)) +
           (token.empty() ? "" : Tok("Token", token)) + "</x:Configuration>";
}
// Items that name existing configurations. The encoders are accepted only in a profile that
// already holds a source, so their place in a list matters; the PTZ token keeps the spelling of
// the stored image.
const std::string kVs0 = Item("VideoSource", "VS_Cfg_Token_0"), kVe0 = Item("VideoEncoder", "VE_Cfg_Token_0"),
                  kVe1 = Item("VideoEncoder", "VE_Cfg_Token_1"), kPtz = Item("PTZ", "PTZ_Cfg_Toekn"),
                  kMd = Item("Metadata", "MD_Cfg_Token");

class OnvifMedia2 : public onvifmedia::Fixture {
protected:
    // One media2 request (children in a file: they carry quotes):
    // "<status> <subcode>", or with body the answer's file.
    static std::string Send(const std::string &op, const std::string &inner = "", bool body = false,
                            const std::string &service = "tr2") {
        // The counter n_ gives each request and each answer a file of its own, so an answer
        // returned earlier can still be queried after further calls to Send.
        std::string in = root_->path() + "/inner" + std::to_string(n_++) + ".xml";
        EXPECT_TRUE(ipctest::WriteFile(in, inner));
        std::string cmd = "/usr/bin/python3 " + onviftest::ClientPath() + " --host " + kAddr +
                          " --mode wsse --user admin --password qelto --op " + service + ":" + op +
                          " --inner-file " + in;
        // Without body the client prints a line such as "400 ter:NoProfile", and trimming makes it
        // comparable as it stands.
        if (!body)
            return onvifmedia::Trim(Peer(cmd));
        std::string out = root_->path() + "/answer" + std::to_string(n_++) + ".xml";
        // With body the status is not returned. A fault is then recognised from the file, through
        // Subcode and Reason.
        Peer(cmd + " --print-body > " + out);
        return out;
    }
    // The raw bytes, so that comparing two reads shows whether a request rewrote anything in the
    // file.
    static std::string File(const std::string &name) {
        return ipctest::ReadFile(root_->path() + "/opt/config/" + name);
    }
    // -c puts the result on one line, so two values can be compared at once as "[1,60]". The
    // filter stands between single quotes and must contain none.
    static std::string Json(const std::string &file, const std::string &filter) {
        return onvifmedia::Trim(
            Shell("jq -c '" + filter + "' " + root_->path() + "/opt/config/" + file + " 2>&1"));
    }
    // The output is not trimmed: a playing stream reads "h264,1920,1080" with a newline, and the
    // expected texts include it. The 30 s timeout keeps a stalled stream from blocking the test.
    static std::string Probe(const std::string &url) {
        return Peer(
            "timeout 30 ffprobe -v error -rtsp_transport tcp -select_streams v -show_entries "
            "stream=codec_name,width,height -of csv=p=0 " +
            url);
    }
    // The kinds a profile answers, in the configuration set's order.
    static std::string Kinds(const std::string &file, int profile) {
        // XPath counts from 1, so the first profile is 1. A profile that holds nothing gives an
        // empty text.
        return Children(file, "(" + kP + ")[" + std::to_string(profile) + "]/" + L("Configurations"));
    }
    // Takes the second-level code, where ter: values are found; it is empty for a fault that has
    // no Subcode.
    static std::string Subcode(const std::string &file) {
        return X(file, "string(//" + L("Subcode") + "/" + L("Subcode") + "/" + L("Value") + ")");
    }
    static std::string Reason(const std::string &file) {
        return X(file, "string(//" + L("Reason") + "/" + L("Text") + ")");
    }
};

TEST_F(OnvifMedia2, DefaultProfiles) {
    std::string f = Send("GetProfiles", Tok("Type", "All"), true);
    EXPECT_EQ(X(f, "count(" + kP + ")"), "2");
    EXPECT_EQ(X(f, "namespace-uri((" + kP + ")[1])"), "http://www.onvif.org/ver20/media/wsdl");
    // Joining both tokens checks their order along with their values.
    EXPECT_EQ(X(f, "string((" + kP + ")[1]/@token)") + " " + X(f, "string((" + kP + ")[2]/@token)"),
              "Profile_0 Profile_1");
    // Both built-in profiles are fixed, which is what later makes DeleteProfile refuse Profile_0.
    EXPECT_EQ(X(f, "count(" + kP + "[@fixed=\"true\"])"), "2");
    // The encoder of the first profile, used as the root of the paths below. As kP is already in
    // parentheses with its index, further steps can simply be appended.
    const std::string ve = "(" + kP + ")[1]/" + L("Configurations") + "/" + L("VideoEncoder");
    // Element order of the ver20 schemas; GovLength and Profile are attributes.
    struct Row {
        std::string expr, children;
    } rows[] = {
        {"(" + kP + ")[1]", "Name Configurations"},
        {"(" + kP + ")[1]/" + L("Configurations"), "VideoSource VideoEncoder PTZ Metadata"},
        {ve, "Name UseCount Encoding Resolution RateControl Multicast Quality"},
        {ve + "/" + L("RateControl"), "FrameRateLimit BitrateLimit"},
        {"(" + kP + ")[2]/" + L("Configurations"), "VideoSource VideoEncoder PTZ Metadata"},
    };
    for (const Row &r : rows)
        EXPECT_EQ(Children(f, r.expr), r.children) << r.expr;
    // Attributes are reached with @ and elements with L, so a value served in the wrong form comes
    // back empty and fails. The use counts are compared with the image rather than with constants.
    struct Value {
        std::string path, value;
    } values[] = {
        {ve + "/@token", "VE_Cfg_Token_0"},
        {ve + "/" + L("Encoding"), "H264"},
        {ve + "/" + L("Resolution") + "/" + L("Width"), "1920"},
        {ve + "/" + L("Resolution") + "/" + L("Height"), "1080"},
        {ve + "/" + L("RateControl") + "/" + L("FrameRateLimit"), "30"},
        {ve + "/" + L("RateControl") + "/" + L("BitrateLimit"), "4096"},
        {ve + "/" + L("RateControl") + "/@ConstantBitRate", "false"},
        {ve + "/@GovLength", "30"},
        {ve + "/@Profile", "Main"},
        {ve + "/" + L("Quality"), "0"},
        {ve + "//" + L("IPv4Address"), "234.168.77.5"},
        {ve + "//" + L("Port"), "12340"},
        {"(" + kP + ")[1]//" + L("Metadata") + "//" + L("Port"), "12344"},
        {"(" + kP + ")[1]//" + L("PTZ") + "/@token", "PTZ_Cfg_Toekn"},
        {"(" + kP + ")[2]//" + L("VideoEncoder") + "/@token", "VE_Cfg_Token_1"},
        {"(" + kP + ")[2]//" + L("VideoEncoder") + "//" + L("Width"), "640"},
        {"(" + kP + ")[2]//" + L("VideoEncoder") + "//" + L("Height"), "360"},
        // The media2 counts of the image, not the media counts.
        {"(" + kP + ")[1]//" + L("VideoSource") + "/" + L("UseCount"), Image(kVsUseCount2)},
        {"(" + kP + ")[1]//" + L("VideoEncoder") + "/" + L("UseCount"), Image(kVeUseCount2)},
    };
    for (const Value &v : values)
        EXPECT_EQ(X(f, "string(" + v.path + ")"), v.value) << v.path;
    // Pins the stored count itself, since the row above would also hold if the image and the
    // answer were wrong together.
    EXPECT_EQ(Image(kVeUseCount2), "1");

    // Each service answers its own capabilities: media2 offers four
    // profiles and no snapshot, whatever the device's service list says.
    f = Send("GetServiceCapabilities", "", true);
    const std::string c = "//" + L("Capabilities");
    EXPECT_EQ(X(f, "string(" + c + "/" + L("ProfileCapabilities") + "/@MaximumNumberOfProfiles)"), "4");
    EXPECT_EQ(X(f, "string(" + c + "/" + L("ProfileCapabilities") + "/@ConfigurationsSupported)"),
              "VideoSource VideoEncoder Metadata PTZ");
    EXPECT_EQ(X(f, "string(" + c + "/@SnapshotUri)"), "false");
    EXPECT_EQ(X(f, "string(" + c + "/" + L("StreamingCapabilities") + "/@RTSPStreaming)"), "true");
    f = Send("GetServices", Tok("IncludeCapability", "true"), true, "tds");
    // Picks the one service entry by the text of its Namespace child, so its position in the list
    // does not matter.
    const std::string m2 =
        "//" + L("Service") + "[" + L("Namespace") + "=\"http://www.onvif.org/ver20/media/wsdl\"]";
    EXPECT_EQ(X(f, "string(" + m2 + "/" + L("XAddr") + ")"), "http://192.168.77.5:8005/onvif/Media2");
    // The device service reports 3 for media2 while media2 itself reports 4 above. Both numbers
    // are expected, and four is the one that CreateProfile keeps to in ZzProfiles.
    EXPECT_EQ(X(f, "string(" + m2 + "//" + L("ProfileCapabilities") + "/@MaximumNumberOfProfiles)"), "3");
}

// curl with a UsernameToken digest envelope on the service's address.
TEST_F(OnvifMedia2, CurlReadsProfiles) {
    std::string req = root_->path() + "/m2.xml";
    // --save-only builds the signed envelope without sending it, so curl is the first to use its
    // nonce. The inner text has no quotes and can go on the command line, unlike the requests that
    // Send puts in files.
    ASSERT_EQ(
        Shell("/usr/bin/python3 " + onviftest::ClientPath() + " --mode wsse --op tr2:GetProfiles --inner '" +
              Tok("Type", "All") + "' --save " + req + " --save-only && echo ok"),
        "ok\n");
    std::string f = root_->path() + "/curl-m2.xml";
    Peer("curl -s -H 'Content-Type: application/soap+xml' --data-binary @" + req +
         " http://192.168.77.5:8005/onvif/Media2 > " + f);
    EXPECT_EQ(X(f, "count(" + kP + ")"), "2");
    // Profile 1 must come out as 1920x1080 and profile 2 as 640x360, both as H264.
    for (int i : {1, 2}) {
        std::string ve = "(" + kP + ")[" + std::to_string(i) + "]//" + L("VideoEncoder");
        EXPECT_EQ(X(f, "string(" + ve + "/" + L("Encoding") + ")"), "H264");
        EXPECT_EQ(X(f, "string(" + ve + "//" + L("Width") + ")") + "x" +
                      X(f, "string(" + ve + "//" + L("Height") + ")"),
                  i == 1 ? "1920x1080" : "640x360");
    }
}

TEST_F(OnvifMedia2, TypeSelection) {
    // Type filters what a profile shows, not which profiles are answered: unknown kinds still give
    // two profiles, with nothing in them. "All" wins wherever it stands in the list, and no Type
    // at all acts like "All". Metadata asked for before VideoSource still comes second, because
    // the answer keeps its own order.
    struct Row {
        std::string inner, count, kinds;  // the kinds of every profile answered
    } rows[] = {
        {"", "2", "VideoSource VideoEncoder PTZ Metadata"},
        {Tok("Type", "PTZ"), "2", "PTZ"},
        {Tok("Type", "All") + Tok("Type", "PTZ"), "2", "VideoSource VideoEncoder PTZ Metadata"},
        {Tok("Type", "PTZ") + Tok("Type", "All"), "2", "VideoSource VideoEncoder PTZ Metadata"},
        {Tok("Type", "Metadata") + Tok("Type", "VideoSource"), "2", "VideoSource Metadata"},
        {Tok("Type", "AudioSource") + Tok("Type", "AudioEncoder"), "2", ""},
        {Tok("Type", "ptz") + Tok("Type", "Bogus") + Tok("Type", ""), "2", ""},  // matched exactly
        {Tok("Token", "Profile_1") + Tok("Type", "VideoEncoder"), "1", "VideoEncoder"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.inner);
        std::string f = Send("GetProfiles", r.inner, true);
        // An assertion, because the loop below indexes as many profiles as the row expects.
        ASSERT_EQ(X(f, "count(" + kP + ")"), r.count);
        for (int i = 1; i <= std::stoi(r.count); i++)
            EXPECT_EQ(Kinds(f, i), r.kinds);
    }
    EXPECT_EQ(X(Send("GetProfiles", Tok("Token", "Profile_1"), true), "string(" + kP + "/@token)"),
              "Profile_1");
    // A token that matches no profile is a fault, in contrast to an unknown Type, which just
    // selects nothing.
    EXPECT_EQ(Send("GetProfiles", Tok("Token", "Profile_9")), "400 ter:NoProfile");
}

TEST_F(OnvifMedia2, StreamUri) {
    const std::string a = "192.168.77.5:554";
    // A missing Protocol acts like RTSP. RtspOverHttp changes the scheme but keeps port 554, and
    // RtspMulticast adds an "m" to the path.
    struct Row {
        std::string inner, expect;
    } rows[] = {
        {Tok("Protocol", "RTSP") + Tok("ProfileToken", "Profile_0"), "rtsp://" + a + "/stream0"},
        {Tok("Protocol", "RtspOverHttp") + Tok("ProfileToken", "Profile_0"), "http://" + a + "/stream0"},
        {Tok("Protocol", "RtspMulticast") + Tok("ProfileToken", "Profile_0"), "rtsp://" + a + "/stream0m"},
        {Tok("ProfileToken", "Profile_0"), "rtsp://" + a + "/stream0"},
        {Tok("Protocol", "RtspUnicast") + Tok("ProfileToken", "Profile_1"), "rtsp://" + a + "/stream1"},
    };
    for (const Row &r : rows) {
        std::string f = Send("GetStreamUri", r.inner, true);
        EXPECT_EQ(X(f, "string(//" + L("GetStreamUriResponse") + "/" + L("Uri") + ")"), r.expect) << r.inner;
    }
    // The extra "x" shows that the whole token is compared, not just its beginning.
    EXPECT_EQ(Send("GetStreamUri", Tok("Protocol", "RTSP") + Tok("ProfileToken", "Profile_0x")),
              "400 ter:NoProfile");
    // Plays the address handed out for Profile_0, whose codec and size must agree with what
    // GetProfiles names.
    EXPECT_EQ(Probe("rtsp://" + a + "/stream0"), "h264,1920,1080\n");
}

TEST_F(OnvifMedia2, ConfigurationsAndOptions) {
    // Joins the tokens of an answer with spaces, for instance "VE_Cfg_Token_0 VE_Cfg_Token_1". An
    // answer without Configurations gives the fault's subcode instead, so one table can hold
    // successes and refusals.
    auto tokens = [&](const std::string &op, const std::string &inner) {
        std::string f = Send(op, inner, true), s;
        int n = std::stoi(X(f, "count(//" + L("Configurations") + ")"));
        for (int i = 1; i <= n; i++)
            s += (i > 1 ? " " : "") +
                 X(f, "string((//" + L("Configurations") + ")[" + std::to_string(i) + "]/@token)");
        return n == 0 ? Subcode(f) : s;
    };
    const std::string ct = "ConfigurationToken", pt = "ProfileToken";
    // When both tokens are given the profile must exist, but the configuration token decides:
    // VE_Cfg_Token_1 with Profile_0 answers encoder 1, although that profile holds encoder 0.
    struct Row {
        std::string op, inner, expect;  // the tokens answered, or the fault's subcode
    } rows[] = {
        {"GetVideoSourceConfigurations", "", "VS_Cfg_Token_0"},
        {"GetVideoSourceConfigurations", Tok(ct, "VS_Cfg_Token_0"), "VS_Cfg_Token_0"},
        {"GetVideoSourceConfigurations", Tok(pt, "Profile_1"), "VS_Cfg_Token_0"},
        {"GetVideoSourceConfigurations", Tok(ct, "VS_Cfg_Token_1"), "ter:NoConfig"},
        {"GetVideoSourceConfigurations", Tok(ct, "nope") + Tok(pt, "nope"),
         "ter:NoProfile"},  // profile first
        {"GetVideoEncoderConfigurations", "", "VE_Cfg_Token_0 VE_Cfg_Token_1"},
        {"GetVideoEncoderConfigurations", Tok(pt, "Profile_1"), "VE_Cfg_Token_1"},
        {"GetVideoEncoderConfigurations", Tok(ct, "VE_Cfg_Token_1") + Tok(pt, "Profile_0"), "VE_Cfg_Token_1"},
        {"GetVideoEncoderConfigurations", Tok(ct, "VE_Cfg_Token_2"), "ter:NoConfig"},
        {"GetMetadataConfigurations", "", "MD_Cfg_Token"},
        {"GetMetadataConfigurations", Tok(ct, "MD_Cfg_Tokenx"), "ter:NoConfig"},
        {"GetMetadataConfigurations", Tok(pt, "Profile_7"), "ter:NoProfile"},
    };
    for (const Row &r : rows)
        EXPECT_EQ(tokens(r.op, r.inner), r.expect) << r.op << " " << r.inner;

    // Encoder options under the default schemas: H.264 and H.265 only.
    std::string f = Send("GetVideoEncoderConfigurationOptions", "", true);
    const std::string o = "//" + L("Options");
    EXPECT_EQ(X(f, "count(" + o + ")"), "2");
    // The two entries differ in encoding and in the profiles they support, High being offered for
    // H264 but not for H265. The ranges are the same, and ZEncoder probes just past them with 301
    // and 31.
    for (int i : {1, 2}) {
        std::string e = "(" + o + ")[" + std::to_string(i) + "]";
        SCOPED_TRACE(e);
        EXPECT_EQ(X(f, "string(" + e + "/" + L("Encoding") + ")"), i == 1 ? "H264" : "H265");
        EXPECT_EQ(Children(f, e),
                  "Encoding QualityRange ResolutionsAvailable ResolutionsAvailable BitrateRange");
        EXPECT_EQ(X(f, "string(" + e + "/@GovLengthRange)"), "1 300");
        EXPECT_EQ(X(f, "string(" + e + "/@FrameRatesSupported)"), "1 30");
        EXPECT_EQ(X(f, "string(" + e + "/@ProfilesSupported)"),
                  i == 1 ? "Baseline Main High" : "Baseline Main");
        EXPECT_EQ(X(f, "string(" + e + "/" + L("BitrateRange") + "/" + L("Min") + ")") + ".." +
                      X(f, "string(" + e + "/" + L("BitrateRange") + "/" + L("Max") + ")"),
                  "256..10240");
        EXPECT_EQ(X(f, "string(" + e + "/" + L("QualityRange") + "/" + L("Max") + ")"), "1");
        // Takes the width of the first resolution and the height of the second, so "1280 1080"
        // checks both entries and their order.
        EXPECT_EQ(X(f, "string((" + e + "/" + L("ResolutionsAvailable") + ")[1]/" + L("Width") + ")") + " " +
                      X(f, "string((" + e + "/" + L("ResolutionsAvailable") + ")[2]/" + L("Height") + ")"),
                  "1280 1080");
    }
    // The second encoder has its own resolution list, with three entries where the first has two.
    f = Send("GetVideoEncoderConfigurationOptions", Tok(ct, "VE_Cfg_Token_1"), true);
    EXPECT_EQ(X(f, "count((" + o + ")[1]/" + L("ResolutionsAvailable") + ")"), "3");
    f = Send("GetVideoSourceConfigurationOptions", Tok(pt, "Profile_0"), true);
    EXPECT_EQ(X(f, "string(//" + L("WidthRange") + "/" + L("Min") + ")"), "1920");
    EXPECT_EQ(X(f, "string(//" + L("VideoSourceTokensAvailable") + ")"), "VS_Token_0");
    // Asked with a source configuration's token; the table below shows that an encoder's token is
    // refused here.
    f = Send("GetVideoEncoderInstances", Tok(ct, "VS_Cfg_Token_0"), true);
    EXPECT_EQ(X(f, "string(//" + L("Info") + "/" + L("Total") + ")"), "2");
    // Three codecs have a Number of 1 although the total is 2: the numbers are per codec and are
    // not meant to add up.
    EXPECT_EQ(X(f, "count(//" + L("Codec") + "[" + L("Number") + "=1])"), "3");
    EXPECT_EQ(X(f, "string((//" + L("Codec") + ")[2]/" + L("Encoding") + ")"), "H265");

    // Empty tokens count as not given, hence the 200 for a pair of them. VS_Token_0 names the
    // video source and not its configuration, so it is refused where VS_Cfg_Token_0 passes.
    struct Status {
        std::string op, inner, expect;
    } statuses[] = {
        {"GetVideoEncoderConfigurationOptions", Tok(pt, "Profile_9"), "400 ter:NoProfile"},
        {"GetVideoEncoderConfigurationOptions", Tok(ct, "VS_Cfg_Token_0"), "400 ter:NoConfig"},
        {"GetVideoEncoderConfigurationOptions", Tok(ct, "") + Tok(pt, ""), "200 -"},
        {"GetVideoSourceConfigurationOptions", Tok(ct, "VS_Cfg_Token_1"), "400 ter:NoConfig"},
        {"GetMetadataConfigurationOptions", Tok(ct, "MD_Cfg_Token"), "200 -"},
        {"GetMetadataConfigurationOptions", Tok(pt, "x"), "400 ter:NoProfile"},
        {"GetVideoEncoderInstances", Tok(ct, "VE_Cfg_Token_0"), "400 ter:NoConfig"},
        {"SetVideoSourceConfiguration",
         "<x:Configuration token=\"VS_Cfg_Token_0\"><tt:Name>n</tt:Name></x:Configuration>", "200 -"},
        {"SetVideoSourceConfiguration", "<x:Configuration token=\"VS_Token_0\"/>", "400 ter:NoConfig"},
        {"SetVideoSourceConfiguration", "", "400 ter:NoConfig"},
        {"SetMetadataConfiguration", "<x:Configuration token=\"MD_Cfg_Token\"/>", "200 -"},
        {"SetMetadataConfiguration", "<x:Configuration token=\"PTZ_Cfg_Toekn\"/>", "400 ter:NoConfig"},
    };
    // Taken before the Set requests in the table. Those answered with 200 must leave both files
    // byte for byte as they were, just like the refused ones.
    std::string image = File("onvif.cfg"), video = File("video.json");
    for (const Status &s : statuses)
        EXPECT_EQ(Send(s.op, s.inner), s.expect) << s.op << " " << s.inner;
    EXPECT_EQ(File("onvif.cfg"), image);
    EXPECT_EQ(File("video.json"), video);
}

// No audio and no snapshot: a fault without detail each, and the next
// request is served.
TEST_F(OnvifMedia2, NotOffered) {
    for (const char *op :
         {"GetAudioSourceConfigurations", "GetAudioEncoderConfigurations", "SetAudioSourceConfiguration",
          "SetAudioEncoderConfiguration", "GetAudioSourceConfigurationOptions",
          "GetAudioEncoderConfigurationOptions", "GetSnapshotUri"}) {
        std::string f = Send(op, Tok("ProfileToken", "Profile_0"), true);
        // The path from the root makes sure that the fault is the direct content of Body.
        EXPECT_EQ(X(f, "count(/*/" + L("Body") + "/" + L("Fault") + ")"), "1") << op;
        EXPECT_EQ(X(f, "count(//" + L("Detail") + ")"), "0") << op;
        EXPECT_EQ(Subcode(f), "") << op;
    }
    // Fails if one of the refused operations left the service unable to answer.
    EXPECT_EQ(Send("GetProfiles"), "200 -");
}

// Builds a request for encoder 0 with a size, frame rate and bitrate the camera accepts, so a
// refusal can be traced to the argument a row varies. An empty encoding or multicast leaves its
// element out, and attrs must begin with a space because it follows the token attribute directly.
std::string Ve(const std::string &encoding, const std::string &quality = "0", const std::string &attrs = "",
               const std::string &multicast = "") {
    std::string m = multicast.empty()
                        ? ""
                        : "<tt:Multicast><tt:Address><tt:Type>IPv4</tt:Type><tt:IPv4Address>" + multicast +
                              "</tt:IPv4Address></tt:Address><tt:Port>12340</tt:Port><tt:TTL>32</tt:TTL>"
                              "<tt:AutoStart>false</tt:AutoStart></tt:Multicast>";
    return "<x:Configuration token=\"VE_Cfg_Token_0\"" + attrs +
           "><tt:Name>VE</tt:Name><tt:UseCount>1</tt:UseCount>" +
           (encoding.empty() ? "" : "<tt:Encoding>" + encoding + "</tt:Encoding>") +
           "<tt:Resolution><tt:Width>1920</tt:Width><tt:Height>1080</tt:Height></tt:Resolution>"
           "<tt:RateControl><tt:FrameRateLimit>30</tt:FrameRateLimit><tt:BitrateLimit>4096</tt:BitrateLimit>"
           "</tt:RateControl>" +
           m + "<tt:Quality>" + quality + "</tt:Quality></x:Configuration>";
}

TEST_F(OnvifMedia2, ZEncoder) {
    struct Row {
        std::string inner, expect, filter, value;  // filter on video.json ("" for nothing changed)
    } rows[] = {
        {Ve("H264", "0", " Profile=\"High\""), "200 -", ".Stream[0].Profile", "2"},
        {Ve("H264", "0", " Profile=\"Extended\""), "400 ter:ConfigModify", "", ""},
        {Ve("H264", "0", " Profile=\"Main\" GovLength=\"301\""), "400 ter:ConfigModify", "", ""},
        {Ve("H264", "0", " Profile=\"Main\" GovLength=\"60\""), "200 -",
         "[.Stream[0].Profile, .Stream[0].Gop]", "[1,60]"},
        {Ve("MPEG4"), "400 ter:ConfigModify", "", ""},
        {Ve("h264"), "400 ter:ConfigModify", "", ""},
        {Ve("JPEG", "10"), "400 ter:ConfigModify", "", ""},
        {Ve("JPEG", "NaN"), "400 ter:ConfigModify", "", ""},
        // Past the checks the store refuses MJPEG under the Encodec limit 1:
        // the store fault, and neither the stream nor the group changes.
        {Ve("JPEG", "60", "", "235.1.2.3"), "500 ter:Action", "", ""},
        {Ve("H264", "0", " GovLength=\"30\"", "192.168.1.1"), "400 ter:ConfigModify", "", ""},
        {Ve(""), "200 -", ".Stream[0].Encodec", "0"},  // no Encoding keeps it
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.inner);
        // Read afresh for each row, since an accepted row before it may have changed the stream.
        // The network part is compared after every row, so a multicast group from a refused
        // request must not stay behind.
        std::string video = Json("video.json", ".Stream"), net = Json("network.json", ".Protocol");
        EXPECT_EQ(Send("SetVideoEncoderConfiguration", r.inner), r.expect);
        if (r.filter.empty())
            EXPECT_EQ(Json("video.json", ".Stream"), video);
        else
            EXPECT_EQ(Json("video.json", r.filter), r.value);
        EXPECT_EQ(Json("network.json", ".Protocol"), net);
    }
    std::string rate = Ve("H264");
    // The first ">30<" in the text is the frame rate, and the angle brackets keep other digits
    // from matching. 31 is one above the offered range of 1 to 30.
    rate.replace(rate.find(">30<"), 4, ">31<");
    EXPECT_EQ(Send("SetVideoEncoderConfiguration", rate), "400 ter:ConfigModify");
    std::string other = Ve("H264");
    // Swaps the 14 characters of the token for one of the same length that names no encoder.
    other.replace(other.find("VE_Cfg_Token_0"), 14, "VE_Cfg_Token_2");
    EXPECT_EQ(Send("SetVideoEncoderConfiguration", other), "400 ter:NoConfig");

    // H.265 on stream 0: the stream plays as hevc, media2 names it, and the
    // media service still answers H264 for it.
    ASSERT_EQ(Send("SetVideoEncoderConfiguration", Ve("H265", "0", " GovLength=\"30\" Profile=\"Main\"")),
              "200 -");
    // Encodec is 1 for H.265, and 0 for H.264 as in the table's last row.
    EXPECT_EQ(Json("video.json", ".Stream[0].Encodec"), "1");
    std::string probe;
    // The answer can come before the stream has switched, so the probe is repeated for up to 60 s.
    // Its last output is kept in probe for the failure message.
    EXPECT_TRUE(ipctest::WaitFor(
        [&] { return (probe = Probe("rtsp://192.168.77.5:554/stream0")) == "hevc,1920,1080\n"; }, 60s))
        << probe;
    std::string f = Send("GetProfiles", Tok("Token", "Profile_0"), true);
    EXPECT_EQ(X(f, "string(//" + L("VideoEncoder") + "/" + L("Encoding") + ")"), "H265");
    f = Send("GetProfiles", "", true, "trt");
    EXPECT_EQ(X(f, "string((//" + L("VideoEncoderConfiguration") + ")[1]/" + L("Encoding") + ")"), "H264");
    // Goes back to H.264 and waits until the stream plays as such, so that ZzProfiles finds the
    // encoder as it was.
    ASSERT_EQ(Send("SetVideoEncoderConfiguration", Ve("H264", "0", " GovLength=\"30\" Profile=\"Main\"")),
              "200 -");
    EXPECT_TRUE(ipctest::WaitFor(
        [&] { return (probe = Probe("rtsp://192.168.77.5:554/stream0")) == "h264,1920,1080\n"; }, 60s))
        << probe;
}

// Runs last: it changes the profile table.
TEST_F(OnvifMedia2, ZzProfiles) {
    // Starting counts, so that the checks below work with differences and do not depend on the
    // exact defaults.
    std::string vs2 = Image(kVsUseCount2), ve2 = Image(kVeUseCount2), vs = Image(kVsUseCount),
                ve = Image(kVeUseCount);
    // Image gives numbers as text: plus("1", 1) is "2".
    auto plus = [](const std::string &n, int d) { return std::to_string(std::stoi(n) + d); };
    auto token = [](const std::string &file) {
        return X(file, "string(//" + L("CreateProfileResponse") + "/" + L("Token") + ")");
    };
    // Asks anew each time, so what it shows is the profile's present state.
    auto profile = [&](const std::string &t) { return Send("GetProfiles", Tok("Token", t), true); };

    // Both held: counted in the media2 counts only.
    std::string a = token(Send("CreateProfile", Tok("Name", "Both") + kVs0 + kVe0, true));
    // rfind with position 0 tests for a prefix. The rest of the token is not fixed, so a is used
    // from here on.
    EXPECT_EQ(a.rfind("Profile2", 0), 0u) << a;
    // Two built-in profiles and this one.
    EXPECT_EQ(Image(kProfile2Num), "3");
    EXPECT_EQ(Image(kVsUseCount2), plus(vs2, 1));
    EXPECT_EQ(Image(kVeUseCount2), plus(ve2, 1));
    EXPECT_EQ(Image(kVsUseCount), vs);
    EXPECT_EQ(Image(kVeUseCount), ve);
    std::string f = profile(a);
    EXPECT_EQ(Kinds(f, 1), "VideoSource VideoEncoder");
    EXPECT_EQ(X(f, "string(" + kP + "/" + L("Name") + ")"), "Both");
    EXPECT_EQ(X(f, "string(" + kP + "/@fixed)"), "false");
    EXPECT_EQ(X(f, "string(//" + L("VideoSource") + "/" + L("UseCount") + ")"), Image(kVsUseCount2));
    EXPECT_EQ(X(f, "string(//" + L("VideoEncoder") + "/" + L("UseCount") + ")"), Image(kVeUseCount2));
    // The media service's own counts did not move.
    EXPECT_EQ(
        X(Send("GetVideoEncoderConfiguration", Tok("ConfigurationToken", "VE_Cfg_Token_0"), true, "trt"),
          "string(//" + L("UseCount") + ")"),
        ve);

    // A restart keeps it.
    Stop();
    // An assertion inside Start would leave Start alone and not this test, so the macro is needed
    // to stop here if the daemon does not come up.
    ASSERT_NO_FATAL_FAILURE(Start());
    EXPECT_EQ(Kinds(profile(a), 1), "VideoSource VideoEncoder");

    // The encoder listed before its source is skipped; unknown kinds and
    // tokens, "All" and items without a Type are skipped too.
    std::string b = token(Send("CreateProfile",
                               kVe1 + Item("All", "VS_Cfg_Token_0") + Item("", "VS_Cfg_Token_0") +
                                   Item("VideoSource", "nope") + Item("Bogus", "x") + kVs0,
                               true));
    EXPECT_NE(b, a);
    EXPECT_EQ(Kinds(profile(b), 1), "VideoSource");
    // No Name was sent, so the service made one up, beginning with Profile3 as the fourth profile,
    // counted from 0.
    EXPECT_EQ(X(profile(b), "string(" + kP + "/" + L("Name") + ")").rfind("Profile3", 0), 0u);
    // The table already holds four profiles: two built in, a and b. The refused request must leave
    // the stored number at 4.
    EXPECT_EQ(Send("CreateProfile", Tok("Name", "Fifth")), "500 ter:MaxNVTProfiles");
    EXPECT_EQ(Image(kProfile2Num), "4");

    const std::string pb = Tok("ProfileToken", b);
    // The rows follow one profile through its changes, so each depends on the one before. Unknown
    // kinds and tokens are answered with 200 and change nothing, and so is removing what is not
    // held. An encoder without a source is a conflict, while metadata needs no source.
    struct Row {
        std::string op, inner, expect, kinds;  // the kinds profile b holds afterwards
    } rows[] = {
        {"AddConfiguration", pb + Item("AudioEncoder", "AE_Cfg_Token"), "200 -", "VideoSource"},
        {"AddConfiguration", pb + Item("All", "PTZ_Cfg_Toekn"), "200 -", "VideoSource"},
        {"AddConfiguration", pb + Item("VideoSource", "VS_Cfg_Token_1"), "200 -", "VideoSource"},
        {"RemoveConfiguration", pb + kVs0, "200 -", ""},
        {"RemoveConfiguration", pb + kVs0, "200 -", ""},  // nothing held
        {"AddConfiguration", pb + kVe0, "500 ter:ConfigurationConflict", ""},
        {"AddConfiguration", Tok("ProfileToken", "nope") + kPtz, "400 ter:NoProfile", ""},
        {"AddConfiguration", pb + Tok("Name", "Renamed") + kMd, "200 -", "Metadata"},
        {"RemoveConfiguration", pb + Item("PTZ", "PTZ_Cfg_Toekn") + kMd, "200 -", ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.op + " " + r.inner);
        EXPECT_EQ(Send(r.op, r.inner), r.expect);
        EXPECT_EQ(Kinds(profile(b), 1), r.kinds);
    }
    // The name sent along with the metadata replaced the generated one, and later requests without
    // a Name left it alone.
    EXPECT_EQ(X(profile(b), "string(" + kP + "/" + L("Name") + ")"), "Renamed");

    // The first refused item stops the list: the PTZ before it is held in
    // memory but not saved, the metadata after it is not looked at.
    std::string image = File("onvif.cfg");
    // b lost its source in the table above, so kVe0 is the item that gets refused.
    f = Send("AddConfiguration", pb + kPtz + kVe0 + kMd, true);
    EXPECT_EQ(Subcode(f), "ter:ConfigurationConflict");
    EXPECT_EQ(Reason(f),
              "Other configurations of the media profile conflicts with the one to add and adding it "
              "would cause a conflicting media profile.");
    // PTZ without Metadata shows both halves: the item before the refusal took effect and the one
    // after it did not.
    EXPECT_EQ(Kinds(profile(b), 1), "PTZ");
    EXPECT_EQ(File("onvif.cfg"), image);

    // The source stays while the encoder is held; encoder first, then source.
    f = Send("RemoveConfiguration", Tok("ProfileToken", a) + kVs0, true);
    EXPECT_EQ(Subcode(f), "ter:ConfigurationConflict");
    EXPECT_EQ(Reason(f),
              "Other configurations of the media profile are dependant on the VideoSourceConfiguration "
              "and removing it would cause a conflicting media profile.");
    // The same source that was refused a moment ago can go now, because the list removes the
    // encoder first.
    EXPECT_EQ(Send("RemoveConfiguration", Tok("ProfileToken", a) + kVe0 + kVs0), "200 -");
    EXPECT_EQ(Kinds(profile(a), 1), "");
    // Profiles a and b each added one source use and each gave it back, so the count is where it
    // started.
    EXPECT_EQ(Image(kVsUseCount2), vs2);  // b's source went earlier, a's now
    EXPECT_EQ(Image(kVeUseCount2), ve2);

    // A created profile holding encoder 1 names stream 1, whatever the media
    // profile in the same slot holds.
    ASSERT_EQ(Send("AddConfiguration", Tok("ProfileToken", a) + kVs0 + kVe1), "200 -");
    // The media service takes the token from the request, here M2. This profile gets encoder 0, so
    // an answer of stream1 below can come only from the encoder that a holds.
    ASSERT_EQ(Send("CreateProfile", Tok("Name", "m") + Tok("Token", "M2"), false, "trt"), "200 -");
    ASSERT_EQ(Send("AddVideoSourceConfiguration",
                   Tok("ProfileToken", "M2") + Tok("ConfigurationToken", "VS_Cfg_Token_0"), false, "trt"),
              "200 -");
    ASSERT_EQ(Send("AddVideoEncoderConfiguration",
                   Tok("ProfileToken", "M2") + Tok("ConfigurationToken", "VE_Cfg_Token_0"), false, "trt"),
              "200 -");
    for (const char *protocol : {"RTSP", "RtspOverHttp"}) {
        f = Send("GetStreamUri", Tok("Protocol", protocol) + Tok("ProfileToken", a), true);
        // Wrapping "RTSP" in std::string compares the text; two char pointers would be compared by
        // address.
        EXPECT_EQ(
            X(f, "string(//" + L("Uri") + ")"),
            std::string(protocol == std::string("RTSP") ? "rtsp" : "http") + "://192.168.77.5:554/stream1");
    }

    EXPECT_EQ(Send("DeleteProfile", Tok("Token", "Profile_0")), "400 ter:DeletionOfFixedProfile");
    EXPECT_EQ(Send("DeleteProfile", Tok("Token", "nope")), "400 ter:NoProfile");
    // Read again at this point, because a holds a source once more while b holds none. Deleting a
    // must therefore lower the count by exactly one.
    std::string before = Image(kVsUseCount2);
    EXPECT_EQ(Send("DeleteProfile", Tok("Token", a)), "200 -");
    EXPECT_EQ(Image(kProfile2Num), "3");
    EXPECT_EQ(Image(kVsUseCount2), plus(before, -1));
    // This counts uses of encoder 0. The deleted profile held encoder 1, so the number stays.
    EXPECT_EQ(Image(kVeUseCount2), ve2);
    // b moved down a slot and still resolves.
    f = Send("GetProfiles", "", true);
    // The order was Profile_0, Profile_1, a, b. With a gone, b is third.
    EXPECT_EQ(X(f, "string((" + kP + ")[3]/@token)"), b);
    EXPECT_EQ(Send("DeleteProfile", Tok("Token", b)), "200 -");
    // Back to the two built-in profiles.
    EXPECT_EQ(Image(kProfile2Num), "2");
}

}  // namespace
