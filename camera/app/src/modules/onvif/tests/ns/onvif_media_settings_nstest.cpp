// Media settings of ipcamd in the discovery topology: encoder and audio
// changes read back from the stored JSON files, the configuration options,
// the stream addresses played by ffprobe, and Debian's onvif-util driving the
// camera as a video-management program does.
#include "onvif_media_fixture.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using ipctest::Shell;

namespace {

// Send and Util connect to this address, but the expected stream addresses further down spell it
// out as literals, so a change here has to be made in those strings too.
const char kAddr[] = "192.168.77.5";

// The tests share one camera and its stored files, and no test puts settings back in general, so a
// row's expected value can rest on what an earlier row or test stored. GoogleTest runs the tests
// of a suite in the order they are defined, unless shuffling is asked for. New tests that change
// the resolution therefore belong after those that expect the defaults.
class OnvifSettings : public onvifmedia::Fixture {
protected:
    // A fatal ASSERT only leaves the function it stands in. The wrapper macro turns a failure
    // inside either helper into a return from here. The base set-up has to come first, as the
    // Probe needs a camera that can answer it.
    static void SetUpTestSuite() {
        ASSERT_NO_FATAL_FAILURE(Fixture::SetUpTestSuite());
        ASSERT_NO_FATAL_FAILURE(WaitForDiscovery());
    }
    // onvif-util finds the camera by a Probe before it connects.
    static void WaitForDiscovery() {
        // The Probe is repeated for up to 20 seconds, because discovery may begin to answer later
        // than the rest of the camera.
        ASSERT_TRUE(ipctest::WaitFor(
            [] {
                // Searching backwards from position 0 can only match at the very start, so this is
                // a prefix test. Output that merely contains "match" further on does not count.
                return Peer("/usr/bin/python3 " + ipctest::SourceDir() +
                            "/camera/app/src/modules/onvif/tests/wsd_client.py probe").rfind("match", 0) == 0;
            },
            20s));
    }
    // One request whose children are in a file (they carry attributes):
    // "<status> <subcode>", or with body the answer's file.
    static std::string Send(const std::string &op, const std::string &inner, bool body = false,
                            const std::string &user = "admin", const std::string &pw = "qelto") {
        // The counter gives every file a name of its own, so an answer returned earlier stays
        // readable after later calls. With body set, one call takes two numbers, for example
        // inner4.xml and answer5.xml.
        std::string in = root_->path() + "/inner" + std::to_string(n_++) + ".xml";
        // The function returns a string, so the fatal ASSERT form would not compile here. A failed
        // write is recorded and the request still goes out.
        EXPECT_TRUE(ipctest::WriteFile(in, inner));
        // The arguments are pasted into a shell command without quotes, so op, user and pw must
        // hold no blanks or shell characters. The XML has no such limit, since it travels in the
        // file.
        std::string cmd = "/usr/bin/python3 " + onviftest::ClientPath() + " --host " + kAddr +
                          " --mode wsse --user " + user + " --password " + pw + " --op trt:" + op +
                          " --inner-file " + in;
        // Trimming removes the newline at the end, so that rows can compare the whole answer with
        // a literal such as "200 -".
        if (!body)
            return onvifmedia::Trim(Peer(cmd));
        // In this mode the status is not returned. A request that went wrong shows only when the
        // caller's XPath expressions find something other than what they expect in the file.
        std::string out = root_->path() + "/answer" + std::to_string(n_++) + ".xml";
        Peer(cmd + " --print-body > " + out);
        return out;
    }
    // The filter stands between single quotes in the shell, so it must not contain one. The
    // compact form puts arrays on one line, as in [25,3000,300], and strings keep their JSON
    // quotes, which expected values must include. Error text of jq is returned as the value and so
    // appears in the failed expectation.
    static std::string Json(const std::string &file, const std::string &filter) {
        return onvifmedia::Trim(Shell("jq -c '" + filter + "' " + root_->path() + "/opt/config/" + file + " 2>&1"));
    }
    // onvif-util with its commands on standard input. libonvif keeps one
    // nonce for a whole run and writes Created in milliseconds, so two of its
    // requests within one millisecond carry the same token, which the replay
    // check refuses as it must (the first is served, the second is not): such
    // a run is repeated. Runs are a second apart, as a new run may draw the
    // same nonce again.
    static std::string Util(const std::string &commands) {
        std::string out;
        // Four attempts bound the time: at worst 4 x (1.1 + 60) seconds, about four minutes. When
        // the last one is refused as well, its output is still returned, and the caller's
        // expectation prints it.
        for (int attempt = 0; attempt < 4; attempt++) {
            // The pause comes before the first attempt too, which keeps this run apart from one
            // made by the preceding Util call.
            Shell("sleep 1.1");
            // The commands pass through the shell's printf, so callers write \\n in C++ to get a
            // line break there, and a percent sign would be taken as a format. The quit line is
            // added here, so callers leave it out. The time limit ends a session that hangs.
            out = Peer("printf '" + commands + "quit\\n' | timeout 60 onvif-util -u admin -p qelto " + kAddr);
            if (out.find("ter:NotAuthorized") == std::string::npos)
                break;
        }
        return out;
    }
    // The csv form without a section name gives one line for the video stream, such as
    // "h264,1920,1080", with its newline kept. Audio is filtered out, or it would add a line. The
    // transport option in args has to stand before the address, because ffprobe applies it to the
    // input.
    static std::string Probe(const std::string &args, const std::string &url) {
        return Peer("timeout 30 ffprobe -v error " + args +
                    " -select_streams v -show_entries stream=codec_name,width,height -of csv=p=0 " + url);
    }
};

// Nothing is escaped, so the value must already be valid XML text. An empty value still yields the
// element. The Options rows use that to show that empty tokens are treated as if none were given.
std::string Tok(const std::string &name, const std::string &value) {
    return "<x:" + name + ">" + value + "</x:" + name + ">";
}

// A whole video encoder configuration as clients send it back; every field a
// text so that rows can put anything there.
struct Ve {
    // The defaults form a request that the camera accepts for the main stream, so a row that
    // alters one field is refused because of that field alone. The sub stream needs another size
    // than this one, and its rows also set a bit rate of 2048.
    std::string token = "VE_Cfg_Token_0", encoding = "H264", width = "1920", height = "1080", quality = "0",
                fps = "30", interval = "1", bitrate = "4096", gov = "30", profile = "Main", multicast = "234.168.77.5",
                ipType = "IPv4";
    // Each flag removes a whole optional element instead of emptying its fields. A request without
    // both leaves the stored frame rate and GOP as they were, which one VideoEncoder row checks.
    bool rateControl = true, h264 = true;
};

// The children follow the order of the ONVIF schema, so the optional parts must be appended
// between Quality and Multicast. Values go in unescaped and unchecked, which lets rows send
// negative, overflowing or non-numeric text.
std::string Xml(const Ve &v) {
    std::string x = "<x:Configuration token=\"" + v.token + "\"><tt:Name>VE</tt:Name><tt:UseCount>1</tt:UseCount>" +
                    "<tt:Encoding>" + v.encoding + "</tt:Encoding><tt:Resolution><tt:Width>" + v.width +
                    "</tt:Width><tt:Height>" + v.height + "</tt:Height></tt:Resolution><tt:Quality>" + v.quality +
                    "</tt:Quality>";
    // Frame rate, interval and bit rate share this element, so a row cannot leave out just one of
    // them.
    if (v.rateControl)
        x += "<tt:RateControl><tt:FrameRateLimit>" + v.fps + "</tt:FrameRateLimit><tt:EncodingInterval>" +
             v.interval + "</tt:EncodingInterval><tt:BitrateLimit>" + v.bitrate + "</tt:BitrateLimit></tt:RateControl>";
    if (v.h264)
        x += "<tt:H264><tt:GovLength>" + v.gov + "</tt:GovLength><tt:H264Profile>" + v.profile +
             "</tt:H264Profile></tt:H264>";
    // Any type other than "IPv4" puts the address into the IPv6 element. The type and the element
    // that carries the address therefore agree in each request built here.
    std::string addr = v.ipType == "IPv4" ? "<tt:IPv4Address>" + v.multicast + "</tt:IPv4Address>"
                                          : "<tt:IPv6Address>" + v.multicast + "</tt:IPv6Address>";
    // ForcePersistence is a sibling of Configuration, not a child, so it follows the closing tag.
    x += "<tt:Multicast><tt:Address><tt:Type>" + v.ipType + "</tt:Type>" + addr +
         "</tt:Address><tt:Port>12340</tt:Port><tt:TTL>32</tt:TTL><tt:AutoStart>false</tt:AutoStart></tt:Multicast>"
         "<tt:SessionTimeout>PT30S</tt:SessionTimeout></x:Configuration><x:ForcePersistence>true</x:ForcePersistence>";
    return x;
}

// Bit rate and sample rate are texts so that a row can send 99999999999, which does not fit 32
// bits. The multicast part is constant, so a row differs from the next only in encoding, the two
// rates and the token.
std::string Ae(const std::string &encoding, const std::string &bitrate, const std::string &rate,
               const std::string &token = "AE_Cfg_Token") {
    return "<x:Configuration token=\"" + token + "\"><tt:Name>AE</tt:Name><tt:UseCount>1</tt:UseCount><tt:Encoding>" +
           encoding + "</tt:Encoding><tt:Bitrate>" + bitrate + "</tt:Bitrate><tt:SampleRate>" + rate +
           "</tt:SampleRate><tt:Multicast><tt:Address><tt:Type>IPv4</tt:Type><tt:IPv4Address>234.168.77.5"
           "</tt:IPv4Address></tt:Address><tt:Port>12342</tt:Port><tt:TTL>32</tt:TTL><tt:AutoStart>false"
           "</tt:AutoStart></tt:Multicast><tt:SessionTimeout>PT30S</tt:SessionTimeout></x:Configuration>"
           "<x:ForcePersistence>true</x:ForcePersistence>";
}

// Callers put this before the ProfileToken, as the GetStreamUri request orders its children. An
// empty protocol drops the whole Transport element.
std::string StreamSetup(const std::string &stream, const std::string &protocol) {
    std::string transport = protocol.empty() ? "" : "<tt:Transport><tt:Protocol>" + protocol + "</tt:Protocol></tt:Transport>";
    return "<x:StreamSetup><tt:Stream>" + stream + "</tt:Stream>" + transport + "</x:StreamSetup>";
}

// Matching by local name spares the expressions any namespace declarations, whatever prefixes the
// answer uses. L("H264") gives *[local-name()="H264"].
std::string L(const std::string &name) { return "*[local-name()=\"" + name + "\"]"; }

// First contact as a video-management program makes it, on the defaults.
TEST_F(OnvifSettings, OnvifUtilStreams) {
    // Without a number the tool asks for its first profile, and with 1 for the second. The sizes
    // expected of ffprobe are the stored defaults, so this test must run before any that changes a
    // resolution.
    std::string out = Util("get rtsp\\n");
    EXPECT_NE(out.find("rtsp://192.168.77.5:554/stream0"), std::string::npos) << out;
    EXPECT_EQ(Probe("-rtsp_transport tcp", "rtsp://192.168.77.5:554/stream0"), "h264,1920,1080\n");
    out = Util("get rtsp 1\\n");
    EXPECT_NE(out.find("rtsp://192.168.77.5:554/stream1"), std::string::npos) << out;
    EXPECT_EQ(Probe("-rtsp_transport tcp", "rtsp://192.168.77.5:554/stream1"), "h264,640,360\n");
    out = Util("get video options\\n");
    // The resolution text spans several lines on purpose: it fixes the order of the two sizes and
    // that nothing stands between them.
    for (const char *text : {"Available Resolutions\n    1280 x 720\n    1920 x 1080\n", "Min Gov Length: 1\n",
                             "Max Gov Length: 300\n", "Min Frame Rate: 1\n", "Max Frame Rate: 30\n"})
        EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out;
}

TEST_F(OnvifSettings, Options) {
    // With no token at all the options are those of the main stream. The sub stream's list is
    // asked for by its token further down.
    std::string f = Send("GetVideoEncoderConfigurationOptions", "", true);
    const std::string o = "//" + L("Options");
    // The parentheses around the path matter: (path)[2] takes the second of all matches, while
    // path[2] would count anew under each parent. The result is one line in document order, so a
    // missing, extra or reordered size fails.
    auto sizes = [&](const std::string &file) {
        std::string s;
        int n = std::stoi(X(file, "count(" + o + "/" + L("H264") + "/" + L("ResolutionsAvailable") + ")"));
        for (int i = 1; i <= n; i++) {
            std::string r = "(" + o + "/" + L("H264") + "/" + L("ResolutionsAvailable") + ")[" + std::to_string(i) + "]";
            s += (i > 1 ? " " : "") + X(file, "string(" + r + "/" + L("Width") + ")") + "x" +
                 X(file, "string(" + r + "/" + L("Height") + ")");
        }
        return s;
    };
    // A missing element yields an empty string, so an absent range reads ".." and cannot pass for
    // the expected text.
    auto range = [&](const std::string &file, const std::string &path) {
        return X(file, "string(" + o + path + "/" + L("Min") + ")") + ".." + X(file, "string(" + o + path + "/" + L("Max") + ")");
    };
    EXPECT_EQ(sizes(f), "1280x720 1920x1080");
    EXPECT_EQ(Children(f, o), "QualityRange H264");  // no JPEG part under Encodec 0 to 1
    EXPECT_EQ(Children(f, o + "/" + L("H264")),
              "ResolutionsAvailable ResolutionsAvailable GovLengthRange FrameRateRange EncodingIntervalRange "
              "H264ProfilesSupported H264ProfilesSupported H264ProfilesSupported");
    EXPECT_EQ(range(f, "/" + L("QualityRange")), "20..100");
    EXPECT_EQ(range(f, "/" + L("H264") + "/" + L("GovLengthRange")), "1..300");
    EXPECT_EQ(range(f, "/" + L("H264") + "/" + L("FrameRateRange")), "1..30");
    // The interval range of 1 to 1 agrees with the VideoEncoder row that sends an interval of 2
    // and is refused.
    EXPECT_EQ(range(f, "/" + L("H264") + "/" + L("EncodingIntervalRange")), "1..1");
    EXPECT_EQ(X(f, "string(" + o + "/" + L("H264") + "/" + L("H264ProfilesSupported") + "[3])"), "High");
    // Counted over both streams, the sizes offered match the stored Resolution numbers that other
    // tests read: 640x360 is 1, 720x480 is 2, 704x576 is 3, 1280x720 is 4 and 1920x1080 is 5.
    EXPECT_EQ(sizes(Send("GetVideoEncoderConfigurationOptions", Tok("ConfigurationToken", "VE_Cfg_Token_1"), true)),
              "640x360 720x480 704x576");

    f = Send("GetAudioEncoderConfigurationOptions", "", true);
    auto items = [&](int option, const std::string &list) {
        std::string s;
        // The audio answer nests one Options element per encoding inside an outer one, so the path
        // names the element twice before the index picks the encoding.
        std::string base = "(" + o + "/" + L("Options") + ")[" + std::to_string(option) + "]/" + L(list) + "/" + L("Items");
        int n = std::stoi(X(f, "count(" + base + ")"));
        for (int i = 1; i <= n; i++)
            s += (i > 1 ? " " : "") + X(f, "string((" + base + ")[" + std::to_string(i) + "])");
        return s;
    };
    for (int i : {1, 2}) {
        EXPECT_EQ(X(f, "string((" + o + "/" + L("Options") + ")[" + std::to_string(i) + "]/" + L("Encoding") + ")"),
                  i == 1 ? "G711" : "AAC");
        EXPECT_EQ(items(i, "BitrateList"), "16");
        EXPECT_EQ(items(i, "SampleRateList"), "8000 16000 32000 48000");
    }

    // With this sensor the smallest and largest bounds are equal. ZzSensorOptions starts the
    // camera with another sensor and sees the range open.
    f = Send("GetVideoSourceConfigurationOptions", Tok("ConfigurationToken", "VS_Cfg_Token_0"), true);
    EXPECT_EQ(range(f, "/" + L("BoundsRange") + "/" + L("WidthRange")), "1920..1920");
    EXPECT_EQ(range(f, "/" + L("BoundsRange") + "/" + L("HeightRange")), "1080..1080");
    EXPECT_EQ(range(f, "/" + L("BoundsRange") + "/" + L("XRange")), "0..0");
    EXPECT_EQ(X(f, "string(" + o + "/" + L("VideoSourceTokensAvailable") + ")"), "VS_Token_0");
    f = Send("GetAudioSourceConfigurationOptions", Tok("ProfileToken", "Profile_0"), true);
    EXPECT_EQ(X(f, "string(" + o + "/" + L("InputTokensAvailable") + ")"), "AS_Token");

    struct Row {
        std::string op, inner, expect;
    } rows[] = {
        {"GetVideoEncoderConfigurationOptions", Tok("ProfileToken", "Profile_9"), "400 ter:NoProfile"},
        // The profile is checked first.
        {"GetVideoEncoderConfigurationOptions", Tok("ConfigurationToken", "nope") + Tok("ProfileToken", "Profile_9"),
         "400 ter:NoProfile"},
        {"GetVideoEncoderConfigurationOptions", Tok("ConfigurationToken", "VS_Cfg_Token_0"), "400 ter:NoConfig"},
        {"GetVideoEncoderConfigurationOptions", Tok("ConfigurationToken", "") + Tok("ProfileToken", ""), "200 -"},
        {"GetVideoSourceConfigurationOptions", Tok("ConfigurationToken", "VS_Cfg_Token_1"), "400 ter:NoConfig"},
        {"GetAudioSourceConfigurationOptions", Tok("ConfigurationToken", "AE_Cfg_Token"), "400 ter:NoConfig"},
        {"GetAudioEncoderConfigurationOptions", Tok("ProfileToken", "x"), "400 ter:NoProfile"},
        {"GetAudioEncoderConfigurationOptions", Tok("ConfigurationToken", "AE_Cfg_Token"), "200 -"},
        {"GetMetadataConfigurationOptions", Tok("ConfigurationToken", "MD_Cfg_Token"), "200 -"},
        {"GetMetadataConfigurationOptions", Tok("ConfigurationToken", "VE_Cfg_Token_0"), "400 ter:NoConfig"},
        {"GetGuaranteedNumberOfVideoEncoderInstances", Tok("ConfigurationToken", "VE_Cfg_Token_0"), "400 ter:NoConfig"},
        {"SetSynchronizationPoint", Tok("ProfileToken", "Profile_1"), "200 -"},
        {"SetSynchronizationPoint", Tok("ProfileToken", "Profile_7"), "400 ter:NoProfile"},
        {"SetVideoSourceConfiguration",
         "<x:Configuration token=\"VS_Cfg_Token_0\"><tt:Name>n</tt:Name><tt:UseCount>1</tt:UseCount>"
         "<tt:SourceToken>VS_Token_0</tt:SourceToken><tt:Bounds x=\"0\" y=\"0\" width=\"1\" height=\"1\"/>"
         "</x:Configuration><x:ForcePersistence>true</x:ForcePersistence>",
         "200 -"},
        {"SetVideoSourceConfiguration", "<x:Configuration token=\"VE_Cfg_Token_0\"/>", "400 ter:NoConfig"},
        {"SetVideoSourceConfiguration", "", "400 ter:NoConfig"},
        {"SetAudioSourceConfiguration", "<x:Configuration token=\"AS_Cfg_Token\"/>", "200 -"},
        {"SetAudioSourceConfiguration", "<x:Configuration token=\"AS_Token\"/>", "400 ter:NoConfig"},
        {"SetMetadataConfiguration", "<x:Configuration token=\"MD_Cfg_Token\"/>", "200 -"},
        {"SetMetadataConfiguration", "<x:Configuration token=\"md\"/>", "400 ter:NoConfig"},
    };
    // Some rows are accepted Set requests, one of them with bounds of 1 by 1. The comparison after
    // the loop shows that such a request is answered with success and yet leaves the stored file
    // the same byte for byte.
    std::string image = ipctest::ReadFile(root_->path() + "/opt/config/onvif.cfg");
    for (const Row &r : rows)
        EXPECT_EQ(Send(r.op, r.inner), r.expect) << r.op << " " << r.inner;
    EXPECT_EQ(ipctest::ReadFile(root_->path() + "/opt/config/onvif.cfg"), image);
    // This operation takes the token of a video source configuration. The row above that gives it
    // an encoder token gets NoConfig.
    f = Send("GetGuaranteedNumberOfVideoEncoderInstances", Tok("ConfigurationToken", "VS_Cfg_Token_0"), true);
    EXPECT_EQ(X(f, "string(//" + L("TotalNumber") + ")"), "2");
}

TEST_F(OnvifSettings, StreamUri) {
    const std::string a = "192.168.77.5:554";
    // The expected text decides how a row is checked: a value starting with "ter:" is looked up in
    // the fault, anything else in the returned address. The multicast row gets the stream name
    // with an "m" added, and the HTTP row keeps the RTSP port and changes only the scheme.
    struct Row {
        std::string profile, setup, expect;  // the address, or the fault's subcode
    } rows[] = {
        {"Profile_0", StreamSetup("RTP-Unicast", "RTSP"), "rtsp://" + a + "/stream0"},
        {"Profile_0", StreamSetup("RTP-Unicast", "UDP"), "rtsp://" + a + "/stream0"},
        {"Profile_0", StreamSetup("RTP-Unicast", "HTTP"), "http://" + a + "/stream0"},
        {"Profile_0", StreamSetup("RTP-Multicast", "UDP"), "rtsp://" + a + "/stream0m"},
        {"Profile_1", StreamSetup("RTP-Unicast", "RTSP"), "rtsp://" + a + "/stream1"},
        {"Profile_0", StreamSetup("RTP-Multicast", "TCP"), "ter:InvalidStreamSetup"},
        {"Profile_0", "", "ter:InvalidStreamSetup"},
    };
    for (const Row &r : rows) {
        std::string f = Send("GetStreamUri", r.setup + Tok("ProfileToken", r.profile), true);
        SCOPED_TRACE(r.profile + " " + r.setup);
        // Subcodes are nested, the general one outside and the specific one inside. The doubled
        // step in the path picks the inner value.
        if (r.expect.rfind("ter:", 0) == 0)
            EXPECT_EQ(X(f, "string(//" + L("Subcode") + "/" + L("Subcode") + "/" + L("Value") + ")"), r.expect);
        else
            EXPECT_EQ(X(f, "string(//" + L("MediaUri") + "/" + L("Uri") + ")"), r.expect);
    }
    // The rows compare text only. Playing the multicast address shows that the camera really
    // serves the name it hands out.
    EXPECT_EQ(Probe("-rtsp_transport udp_multicast", "rtsp://" + a + "/stream0m"), "h264,1920,1080\n");
    // Over HTTP: the RTSP tunnel on the RTSP port.
    EXPECT_EQ(Probe("-rtsp_transport http", "rtsp://" + a + "/stream0"), "h264,1920,1080\n");
}

// GetProfiles, GetSnapshotUri and GetStreamUri as clients send them, one
// connection each: the fault is a SOAP 1.2 fault, its connection is closed by
// the camera (so the next client is not kept waiting), and the next request
// is answered.
TEST_F(OnvifSettings, SnapshotFaultInARow) {
    EXPECT_EQ(Send("GetProfiles", ""), "200 -");
    std::string f = Send("GetSnapshotUri", Tok("ProfileToken", "Profile_0"), true);
    EXPECT_EQ(X(f, "namespace-uri(/*)"), "http://www.w3.org/2003/05/soap-envelope");
    // The path names Value as a direct child of Code, so the values inside the nested Subcode
    // elements are not counted.
    EXPECT_EQ(X(f, "count(/*/" + L("Body") + "/" + L("Fault") + "/" + L("Code") + "/" + L("Value") + ")"), "1");
    EXPECT_EQ(X(f, "count(//" + L("Detail") + ")"), "0");
    std::string g = Send("GetStreamUri", StreamSetup("RTP-Unicast", "RTSP") + Tok("ProfileToken", "Profile_0"), true);
    EXPECT_EQ(X(g, "string(//" + L("Uri") + ")"), "rtsp://192.168.77.5:554/stream0");
    // On a kept-alive connection: the fault's status, then the camera closes.
    std::string body = root_->path() + "/snap.xml";
    // The request is written to a file instead of being sent, because the script below needs the
    // raw bytes. Its security token is fixed at this point, so the file is good for one sending: a
    // second would be refused as a replay.
    ASSERT_EQ(Shell("/usr/bin/python3 " + onviftest::ClientPath() + " --mode wsse --op trt:GetSnapshotUri --save " +
                    body + " --save-only && echo ok"),
              "ok\n");
    std::string py = root_->path() + "/keep.py";
    // The script asks for keep-alive and then reads until the peer ends the connection, so
    // "closed" is printed only if the camera hangs up by itself. Otherwise the 20-second time-out
    // raises an error and the line is missing. The percent operator binds tighter than the plus,
    // so the length is filled into the second literal alone.
    ASSERT_TRUE(ipctest::WriteFile(
        py, "import socket,sys\n"
            "b=open(sys.argv[1],'rb').read()\n"
            "s=socket.create_connection(('192.168.77.5',8005),timeout=20)\n"
            "s.sendall(b'POST /onvif/media_service HTTP/1.1\\r\\nHost: x\\r\\nConnection: keep-alive\\r\\n'"
            "+b'Content-Type: application/soap+xml\\r\\nContent-Length: %d\\r\\n\\r\\n'%len(b)+b)\n"
            "d=b''\n"
            "while True:\n"
            "    c=s.recv(65536)\n"
            "    if not c: break\n"
            "    d+=c\n"
            "print(d.split(b'\\r\\n')[0].decode(), 'closed')\n"));
    std::string out = Peer("/usr/bin/python3 " + py + " " + body);
    // Either status will do, but the comparison covers the whole output, so the word "closed" is
    // required in both cases.
    EXPECT_TRUE(out == "HTTP/1.1 500 Internal Server Error closed\n" || out == "HTTP/1.1 400 Bad Request closed\n")
        << out;
}

TEST_F(OnvifSettings, Audio) {
    std::string before = Json("audio.json", ".Audio");
    // An empty encodec marks a refused row. The stored numbers are positions counted from 0 in the
    // list of offered rates: 16000 is 1 and 48000 is 3. The row with 44100 expects 1 because the
    // row before it stored 16000, so the order of the rows matters.
    struct Row {
        std::string inner, expect, encodec, bitWidth, sampleRate;
    } rows[] = {
        {Ae("G726", "16", "16000"), "400 ter:ConfigModify", "", "", ""},
        {Ae("G711", "8", "16000"), "400 ter:ConfigModify", "", "", ""},  // BitWidth 1 to 1
        {Ae("G711", "16", "16000", "AS_Cfg_Token"), "400 ter:NoConfig", "", "", ""},
        {Ae("OPUS", "16", "16000"), "400 ter:ConfigModify", "", "", ""},
        {Ae("G711", "99999999999", "16000"), "400 ter:ConfigModify", "", "", ""},
        {Ae("G711", "64", "16000"), "200 -", "0", "1", "1"},     // an unknown bit rate keeps BitWidth
        {Ae("G711", "16", "44100"), "200 -", "0", "1", "1"},     // an unknown rate keeps SampleRate
        {Ae("G711", "16", "48000"), "200 -", "0", "1", "3"},
        {Ae("AAC", "16", "16000"), "200 -", "2", "1", "1"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.inner);
        EXPECT_EQ(Send("SetAudioEncoderConfiguration", r.inner), r.expect);
        if (r.encodec.empty()) {
            EXPECT_EQ(Json("audio.json", ".Audio"), before);
            continue;
        }
        EXPECT_EQ(Json("audio.json", "[.Audio.Encodec, .Audio.BitWidth, .Audio.SampleRate]"),
                  "[" + r.encodec + "," + r.bitWidth + "," + r.sampleRate + "]");
        // The reference moves on after each accepted row, so a refused row may be added anywhere
        // in the table and is compared with the state just before it.
        before = Json("audio.json", ".Audio");
    }
    std::string f = Send("GetAudioEncoderConfiguration", Tok("ConfigurationToken", "AE_Cfg_Token"), true);
    EXPECT_EQ(X(f, "string(//" + L("Encoding") + ")"), "AAC");
}

TEST_F(OnvifSettings, Access) {
    Ve v;
    v.token = "VE_Cfg_Token_1";
    v.width = "704";
    v.height = "576";
    v.bitrate = "2048";
    // The same request is sent by two users, so the level of the account is the only difference.
    // The stored number stays at 1 (640x360) for the viewer and becomes 3 (704x576) for the
    // operator.
    EXPECT_EQ(Send("SetVideoEncoderConfiguration", Xml(v), false, "viewer", "pw2"), "400 ter:NotAuthorized");
    EXPECT_EQ(Json("video.json", ".Stream[1].Resolution"), "1");
    EXPECT_EQ(Send("SetVideoEncoderConfiguration", Xml(v), false, "oper", "pw1"), "200 -");
    EXPECT_EQ(Json("video.json", ".Stream[1].Resolution"), "3");
}

TEST_F(OnvifSettings, VideoEncoder) {
    // Each row starts from a fresh Ve and names just the fields it changes. The parameter is auto
    // because every lambda has a type of its own.
    auto with = [](auto change) {
        Ve v;
        change(v);
        return v;
    };
    // An empty filter means that neither file may change. The rows build on each other: the one
    // without rate control and H264 parts expects 25 and 300, stored by the row before it, and the
    // IPv6 row expects the group that an earlier row stored for the main stream.
    struct Row {
        Ve v;
        std::string expect, filter, value;  // filter on video.json or network.json ("net:")
    } rows[] = {
        {with([](Ve &v) { v.token = "VE_Cfg_Token_1"; v.bitrate = "2048"; }), "400 ter:ConfigModify", "", ""},  // 1920x1080 on a sub stream
        {with([](Ve &v) { v.token = "VE_Cfg_Token_1"; v.width = "720"; v.height = "480"; v.bitrate = "2048"; }),
         "200 -", ".Stream[1].Resolution", "2"},
        {with([](Ve &v) { v.token = "VE_Cfg_Token_1"; v.width = "640"; v.height = "360"; v.bitrate = "2048"; }),
         "200 -", ".Stream[1].Resolution", "1"},
        {with([](Ve &v) { v.width = "1920"; v.height = "1088"; }), "400 ter:ConfigModify", "", ""},
        {with([](Ve &v) { v.width = "-1920"; }), "400 ter:ConfigModify", "", ""},
        {with([](Ve &v) { v.interval = "2"; }), "400 ter:ConfigModify", "", ""},
        {with([](Ve &v) { v.fps = "31"; }), "400 ter:ConfigModify", "", ""},
        {with([](Ve &v) { v.fps = "0"; }), "400 ter:ConfigModify", "", ""},
        {with([](Ve &v) { v.fps = "4294967326"; }), "400 ter:ConfigModify", "", ""},  // 30 after a 32-bit wrap
        {with([](Ve &v) { v.bitrate = "100"; }), "400 ter:ConfigModify", "", ""},
        {with([](Ve &v) { v.bitrate = "-4096"; }), "400 ter:ConfigModify", "", ""},
        {with([](Ve &v) { v.gov = "301"; }), "400 ter:ConfigModify", "", ""},
        {with([](Ve &v) { v.encoding = "JPEG"; v.quality = "10"; }), "400 ter:ConfigModify", "", ""},
        {with([](Ve &v) { v.encoding = "JPEG"; v.quality = "1e30"; }), "400 ter:ConfigModify", "", ""},
        {with([](Ve &v) { v.encoding = "JPEG"; v.quality = "NaN"; }), "400 ter:ConfigModify", "", ""},
        {with([](Ve &v) { v.encoding = "MPEG4"; }), "400 ter:ConfigModify", "", ""},
        {with([](Ve &v) { v.encoding = "H265"; }), "400 ter:ConfigModify", "", ""},
        {with([](Ve &v) { v.profile = "Main10"; }), "400 ter:ConfigModify", "", ""},
        {with([](Ve &v) { v.multicast = "192.168.1.10"; }), "400 ter:ConfigModify", "", ""},
        {with([](Ve &v) { v.multicast = "235.1.2.3.4"; }), "400 ter:ConfigModify", "", ""},
        {with([](Ve &v) { v.token = "VE_Cfg_Token_2"; }), "400 ter:NoConfig", "", ""},
        {with([](Ve &v) { v.token = "VS_Cfg_Token_0"; }), "400 ter:NoConfig", "", ""},
        // Past the checks, the store refuses MJPEG under the Encodec limit 1:
        // neither the stream nor the multicast address changes.
        {with([](Ve &v) { v.encoding = "JPEG"; v.quality = "60"; v.multicast = "235.1.2.3"; }), "500 ter:Action", "",
         ""},
        {with([](Ve &v) { v.profile = "Baseline"; }), "200 -", ".Stream[0].Profile", "0"},
        {with([](Ve &v) { v.profile = "High"; }), "200 -", ".Stream[0].Profile", "2"},
        {with([](Ve &v) { v.profile = "Main"; }), "200 -", ".Stream[0].Profile", "1"},
        {with([](Ve &v) { v.profile = "Extended"; }), "200 -", ".Stream[0].Profile", "2"},
        {with([](Ve &v) { v.fps = "25"; v.bitrate = "3000"; v.gov = "300"; }), "200 -",
         "[.Stream[0].Framerate, .Stream[0].Bitrate, .Stream[0].Gop]", "[25,3000,300]"},
        {with([](Ve &v) { v.rateControl = false; v.h264 = false; v.width = "1280"; v.height = "720"; }), "200 -",
         "[.Stream[0].Resolution, .Stream[0].Framerate, .Stream[0].Gop]", "[4,25,300]"},
        {with([](Ve &v) { v.multicast = "235.1.2.3"; }), "200 -", "net:.Protocol.MainMultIP0", "\"235.1.2.3\""},
        {with([](Ve &v) { v.token = "VE_Cfg_Token_1"; v.width = "640"; v.height = "360"; v.bitrate = "2048";
                          v.multicast = "236.9.9.9"; }),
         "200 -", "net:[.Protocol.MainMultIP0, .Protocol.SubMultIP0]", "[\"235.1.2.3\",\"236.9.9.9\"]"},
        // An IPv6 group is not stored.
        {with([](Ve &v) { v.ipType = "IPv6"; v.multicast = "ff15::1"; }), "200 -", "net:.Protocol.MainMultIP0",
         "\"235.1.2.3\""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(Xml(r.v));
        // Both files are read again before each request, since accepted rows change them and a
        // refused row is measured against the state it found.
        std::string video = Json("video.json", ".Stream"), net = Json("network.json", ".Protocol");
        EXPECT_EQ(Send("SetVideoEncoderConfiguration", Xml(r.v)), r.expect);
        if (r.filter.empty()) {
            EXPECT_EQ(Json("video.json", ".Stream"), video);
            EXPECT_EQ(Json("network.json", ".Protocol"), net);
        } else if (r.filter.rfind("net:", 0) == 0) {
            // Dropping the four characters of "net:" leaves the plain jq filter.
            EXPECT_EQ(Json("network.json", r.filter.substr(4)), r.value);
        } else {
            EXPECT_EQ(Json("video.json", r.filter), r.value);
        }
    }
    // The answer carries the stored group's first octet.
    std::string f = Send("GetVideoEncoderConfiguration", Tok("ConfigurationToken", "VE_Cfg_Token_0"), true);
    EXPECT_EQ(X(f, "string(//" + L("IPv4Address") + ")"), "235.168.77.5");
    EXPECT_EQ(X(f, "string(//" + L("H264Profile") + ")"), "Main");  // the last rows sent Main

    // The round trip: the answer sent back with only the resolution changed.
    std::string back = root_->path() + "/back.xml";
    // The answer's element carries the prefix trt, but Send's requests use x, so sed renames it
    // and replaces the size. The camera stands at 1280x720 here because of the row that left out
    // rate control. Without that the two size replacements would match nothing.
    ASSERT_EQ(Shell("xmllint --xpath '//*[local-name()=\"Configuration\"]' " + f +
                    " | sed -e 's/trt:Configuration/x:Configuration/g' -e 's|<tt:Width>1280<|<tt:Width>1920<|' "
                    "-e 's|<tt:Height>720<|<tt:Height>1080<|' > " + back + " && echo ok"),
              "ok\n");
    std::string video = Json("video.json", ".Stream[0]");
    EXPECT_EQ(Send("SetVideoEncoderConfiguration", ipctest::ReadFile(back)), "200 -");
    EXPECT_EQ(Json("video.json", ".Stream[0].Resolution"), "5");
    // Everything but the resolution must come back as it was. Both sides go through the same
    // deletion and the same compact output, so the texts can be compared directly.
    EXPECT_EQ(Json("video.json", ".Stream[0] | del(.Resolution)"),
              onvifmedia::Trim(Shell("echo '" + video + "' | jq -c 'del(.Resolution)'")));
    EXPECT_EQ(Json("network.json", ".Protocol.MainMultIP0"), "\"235.168.77.5\"");
}

// The camera used from onvif-util: a resolution change re-creates the encoder.
TEST_F(OnvifSettings, ZOnvifUtilSetsResolution) {
    std::string out = Util("set resolution 1280x720\\n");
    EXPECT_NE(out.find("Resolution was set to 1280 x 720"), std::string::npos) << out;
    // The VideoEncoder test ended at 1920x1080, stored as 5, so a 4 here can only come from this
    // request.
    EXPECT_EQ(Json("video.json", ".Stream[0].Resolution"), "4");
    std::string probe;
    // The stored number changes before the stream does, so the stream is probed until it shows the
    // new size. The assignment inside the comparison keeps the last output for the failure
    // message.
    EXPECT_TRUE(ipctest::WaitFor(
        [&] { return (probe = Probe("-rtsp_transport tcp", "rtsp://192.168.77.5:554/stream0")) == "h264,1280,720\n"; },
        60s))
        << probe;
}

// A GC4653 on sensor 0's bus (detected again: the probe's cache goes).
TEST_F(OnvifSettings, ZzSensorOptions) {
    // The order is needed: a running camera has its sensor already, so it is stopped, the cached
    // result is removed, and the new start then detects the other sensor. The camera keeps that
    // sensor afterwards, which is why this test comes last.
    Stop();
    ASSERT_EQ(Shell("rm -f " + root_->path() + "/tmp/sensorid* && echo ok"), "ok\n");
    ASSERT_NO_FATAL_FAILURE(Start("i2c 2 GC4653"));
    std::string f = Send("GetVideoSourceConfigurationOptions", "", true);
    const std::string b = "//" + L("BoundsRange") + "/";
    // Only the upper bound follows the larger sensor. The lower one stays at the 1920x1080 that
    // the first sensor reported for both.
    EXPECT_EQ(X(f, "string(" + b + L("WidthRange") + "/" + L("Min") + ")") + ".." +
                  X(f, "string(" + b + L("WidthRange") + "/" + L("Max") + ")"),
              "1920..2560");
    EXPECT_EQ(X(f, "string(" + b + L("HeightRange") + "/" + L("Min") + ")") + ".." +
                  X(f, "string(" + b + L("HeightRange") + "/" + L("Max") + ")"),
              "1080..1440");
}

}  // namespace
