// ipcamd's stream, audio, OSD, mask, image, PTZ and capture operations on
// the simulated camera, seen by curl --digest, jq, ffprobe and ffmpeg (with
// numpy for the masked picture).
#include <gtest/gtest.h>

#include <string>

#include "../../rtspserver/tests/rtsp_peers.h"
#include "isapi_camera.h"
#include "test_support.h"

namespace {

using isapitest::Camera;
using isapitest::kAdmin;
using isapitest::Trim;
using namespace std::chrono_literals;

// All tests share one Camera. Each sends a setting through the web API, reads it back from the
// JSON file and with a POST, and where possible looks for its effect in the RTSP stream or in the
// media library's call log. Settings stay in force from test to test, so a check must not assume
// the defaults of something an earlier test changed.
class IsapiMediaIpcamd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        cam_ = new Camera;
        // Has to be set before Start(), because a process gets its environment when it is
        // launched. ImageSettingsReachTheIsp reads this log.
        cam_->env_["IPCAM_VXI_CALLS"] = cam_->root_("/vxi-calls.log");
        ASSERT_TRUE(cam_->Start()) << cam_->daemon_->Output();
        // The web API can be up before the RTSP server, and the probes need port 554.
        ASSERT_TRUE(ipctest::WaitForTcpPort(554, 10s));
    }
    static void TearDownTestSuite() { delete cam_; }
    void SetUp() override {
        // Without frames no stream check could pass, so every test is skipped here and not
        // reported as failed.
        if (cam_->daemon_->Output().find("Media buffer 0 init success") == std::string::npos)
            GTEST_SKIP() << "the simulated media library gave no frames";
    }
    // Gives ffprobe's name for the audio codec of stream0, such as "pcm_mulaw". The outer timeout
    // ends a probe that gets no data.
    static std::string Audio() {
        return Trim(rtsptest::Peer("timeout 30 ffprobe -v error -rtsp_transport tcp -select_streams a -show_entries "
                                   "stream=codec_name -of csv=p=0 rtsp://127.0.0.1:554/stream0"));
    }
    static Camera *cam_;
};
Camera *IsapiMediaIpcamd::cam_;

TEST_F(IsapiMediaIpcamd, StreamSettingsReachTheEncoder) {
    Camera &c = *cam_;
    // The width alone picks the resolution: no height is sent, and the probe below must still see
    // 1280 x 720. The asked rate of 30 is above the 25FPS system and ends up as 25 in the file and
    // in the answer.
    std::string a = c.Curl(kAdmin, "PUT", "VideoInfo/GWVideoConfig",
                           "<VideoParam><Channel>0</Channel><StreamType>0</StreamType>"
                           "<videoresolutionwidth>1280</videoresolutionwidth><videocodectype>H265</videocodectype>"
                           "<system>25FPS</system><maxframerate>30</maxframerate></VideoParam>");
    EXPECT_EQ(Camera::Status(a), "200") << a;
    EXPECT_EQ(c.XPath(a, "/ResponseStatus/RequestURL"), "/ISAPI/VideoInfo/GWVideoConfig");
    // join() turns the four numbers into one string, so a single comparison covers the resolution
    // code, codec code, system code and frame rate in that order.
    EXPECT_EQ(c.Jq("video.json", "[.Stream[0].Resolution, .Stream[0].Encodec, .VIn[0].FpsMode, .Stream[0].Framerate]"
                                 " | join(\",\")"),
              "4,1,3,25");
    // The same operation with POST reads; Channel and StreamType in the body choose the stream.
    a = c.Curl(kAdmin, "POST", "VideoInfo/GWVideoConfig",
               "<VideoParam><Channel>0</Channel><StreamType>0</StreamType></VideoParam>");
    EXPECT_TRUE(c.Xml(Camera::Body(a))) << a;
    EXPECT_EQ(c.XPath(a, "/VideoParam/System"), "25FPS");
    EXPECT_EQ(c.XPath(a, "/VideoParam/VideoCodecType"), "H265");
    EXPECT_EQ(c.XPath(a, "/VideoParam/VideoResolutionWidth"), "1280");
    EXPECT_EQ(c.XPath(a, "/VideoParam/MaxFrameRate"), "25");
    std::string probe;
    // The encoder and the RTSP session need time to change over, so the stream is probed until it
    // fits. rfind(..., 0) == 0 tests for a prefix, whatever fields follow.
    EXPECT_TRUE(ipctest::WaitFor([&] {
        probe = rtsptest::Probe("tcp", "stream0");
        return probe.rfind("hevc,1280,720,", 0) == 0;
    }, 60s)) << probe;
    // A loaded machine delivers frames late for a while, so the rate is taken
    // again until a window shows the encoder's own.
    int rate = 0;
    // One frame either way of 25 is accepted, while the 30 that was asked for would still fail.
    EXPECT_TRUE(ipctest::WaitFor([&] {
        rate = rtsptest::StepRate("stream0");
        return rate >= 24 && rate <= 26;
    }, 120s)) << rate;

    // A channel that does not exist gets a message and no VideoParam element, so a client cannot
    // take the answer for settings.
    a = c.Curl(kAdmin, "POST", "VideoInfo/GWVideoConfig",
               "<VideoParam><Channel>2</Channel><StreamType>0</StreamType></VideoParam>");
    EXPECT_NE(a.find("video param error,please check it"), std::string::npos);
    EXPECT_EQ(a.find("<VideoParam>"), std::string::npos);

    a = c.Curl(kAdmin, "POST", "VideoInfo/GWVideoEncodeOptions",
               "<GetVideoEncodeOptions><StreamType>0</StreamType></GetVideoEncodeOptions>");
    EXPECT_TRUE(c.Xml(Camera::Body(a))) << a;
    EXPECT_EQ(c.XPath(a, "/DeviceInfo/Vifpsoption/Standardcount"), "5");
    EXPECT_EQ(c.XPath(a, "/DeviceInfo/Vifpsoption/standard_4/standardfps"), "25");
    // The resolutions are numbered from 1: the count is 2, and the entry with suffix 2 is the
    // last.
    EXPECT_EQ(c.XPath(a, "/DeviceInfo/H265Option/ResolutionsCount"), "2");
    EXPECT_EQ(c.XPath(a, "/DeviceInfo/H265Option/ResolutionsAvailable_1/Width"), "1280");
    EXPECT_EQ(c.XPath(a, "/DeviceInfo/H264Option/ResolutionsAvailable_2/Height"), "1080");
}

TEST_F(IsapiMediaIpcamd, AudioEncoding) {
    Camera &c = *cam_;
    // G711U is stored as code 1, and ffprobe calls the same codec pcm_mulaw.
    std::string a = c.Curl(kAdmin, "PUT", "AudioInfo/GWAudioConfig",
                           "<AudioConfig><audioenable>1</audioenable><encoding>G711U</encoding></AudioConfig>");
    EXPECT_EQ(c.XPath(a, "/ResponseStatus/RequestURL"), "/ISAPI/AudioInfo/GWAudioConfig") << a;
    EXPECT_EQ(c.Jq("audio.json", ".Audio.Encodec"), "1");
    std::string codec;
    // The assignment inside the condition keeps the last codec seen, so a timeout can report it.
    EXPECT_TRUE(ipctest::WaitFor([&] { return (codec = Audio()) == "pcm_mulaw"; }, 60s)) << codec;
    a = c.Curl(kAdmin, "POST", "AudioInfo/GWAudioConfig");
    EXPECT_TRUE(c.Xml(Camera::Body(a))) << a;
    EXPECT_EQ(c.XPath(a, "/AudioConfig/Encoding"), "G711U");
    a = c.Curl(kAdmin, "POST", "AudioInfo/GWAudioEncodeOptions");
    EXPECT_TRUE(c.Xml(Camera::Body(a))) << a;
    EXPECT_EQ(c.XPath(a, "count(//Options)"), "3");
}

TEST_F(IsapiMediaIpcamd, OsdTextsAndPrivacyMask) {
    Camera &c = *cam_;
    // Remembers the enable value and the position of the second text. The PUT below sends only a
    // text, so neither may change. tostring is needed because join() does not accept arrays.
    std::string before = c.Jq("video.json", "[.OSD[0].TextEnable, (.OSD[0].TextPoint[1] | tostring)] | join(\";\")");
    std::string a = c.Curl(kAdmin, "PUT", "OSD/OSDInfo",
                           "<OSDInfo><osdparam_3><position><osdtext>A&amp;B</osdtext></position></osdparam_3></OSDInfo>");
    EXPECT_EQ(c.XPath(a, "/ResponseStatus/RequestURL"), "/ISAPI/OSD/OSDInfo") << a;
    // osdparam_3 is the first free text, index 0, so the neighbour at index 1 has to stay empty.
    EXPECT_EQ(c.Jq("video.json", ".OSD[0].TextStr[1]"), "");
    EXPECT_EQ(c.Jq("video.json", ".OSD[0].TextStr[0]"), "A&B");
    EXPECT_EQ(c.Jq("video.json", "[.OSD[0].TextEnable, (.OSD[0].TextPoint[1] | tostring)] | join(\";\")"), before);
    a = c.Curl(kAdmin, "POST", "OSD/OSDInfo");
    EXPECT_TRUE(c.Xml(Camera::Body(a))) << a;
    EXPECT_EQ(c.XPath(a, "/OSDInfo/OSDParam_3/Position/OSDText"), "A&B");

    // Spread of the grey values inside zone 2 (scaled from 4096 x 4096 to
    // the picture) and over the whole picture, of one frame.
    const std::string frame = c.root_("/frame.gray");
    // ffmpeg writes one frame as one grey byte per pixel, which is why w * h bytes can be reshaped
    // to h rows. For 1280 x 720 the zone covers columns 320 to 640 and rows 180 to 360; 4 pixels
    // are cut off each side, giving 324 to 636 and 184 to 356, so that blurred mask edges do not
    // count.
    const std::string check =
        "/usr/bin/python3 -c \"import numpy as n,subprocess as s,sys\n"
        "w,h=[int(x) for x in s.check_output(['ffprobe','-v','error','-rtsp_transport','tcp','-select_streams','v',"
        "'-show_entries','stream=width,height','-of','csv=p=0','rtsp://127.0.0.1:554/stream0']).split(b',')]\n"
        "s.check_call(['ffmpeg','-nostdin','-v','error','-y','-rtsp_transport','tcp','-i','rtsp://127.0.0.1:554/stream0',"
        "'-frames:v','1','-f','rawvideo','-pix_fmt','gray','" +
        frame +
        "'])\n"
        "p=n.fromfile('" + frame +
        "',dtype=n.uint8).reshape(h,w)\n"
        "z=p[h*1024//4096+4:h*2048//4096-4,w*1024//4096+4:w*2048//4096-4]\n"
        "print(int(z.max())-int(z.min()), int(p.max())-int(p.min()))\" 2>&1";
    // False unless two numbers could be read, as when ffprobe or ffmpeg fails and the script
    // prints an error instead.
    auto spread = [&](int *inside, int *whole) {
        std::string out = ipctest::Shell(check);
        return sscanf(out.c_str(), "%d %d", inside, whole) == 2;
    };
    int inside = -1, whole = -1;
    ASSERT_TRUE(spread(&inside, &whole));
    // The zone must show contrast before the mask is set; otherwise the flat zone at the end would
    // prove nothing.
    EXPECT_GT(inside, 8) << "the scene is already flat there";
    // Zone 2 is stored at index 2. The other three entries are saved here and must come through
    // the PUT unchanged.
    std::string masks = c.Jq("video.json", "[.Mask[0].PrivacyMask[0,1,3] | tostring] | join(\";\")");
    a = c.Curl(kAdmin, "PUT", "PrivacyMask",
               "<zonesetting><zone>2</zone><enabled>1</enabled><posx>1024</posx><posy>1024</posy>"
               "<width>1024</width><height>1024</height></zonesetting>");
    EXPECT_EQ(c.XPath(a, "/ResponseStatus/RequestURL"), "/ISAPI/PrivacyMask") << a;
    EXPECT_EQ(c.Jq("video.json", "[.Mask[0].PrivacyMask[0,1,3] | tostring] | join(\";\")"), masks);
    std::string video = c.ReadConfig("video.json");
    // A zone number beyond the table is refused, and the whole file must stay as it was.
    a = c.Curl(kAdmin, "PUT", "PrivacyMask", "<zonesetting><zone>7</zone><enabled>1</enabled></zonesetting>");
    EXPECT_EQ(Camera::Status(a), "400");
    EXPECT_EQ(c.ReadConfig("video.json"), video);

    // A spread of up to 8 still counts as flat, which leaves room for coding noise. The whole
    // picture must keep more than that, so a blank frame does not pass for a working mask.
    EXPECT_TRUE(ipctest::WaitFor([&] { return spread(&inside, &whole) && inside <= 8 && whole > 8; }, 60s))
        << inside << " " << whole;
}

TEST_F(IsapiMediaIpcamd, ImageSettingsReachTheIsp) {
    Camera &c = *cam_;
    std::string a = c.Curl(kAdmin, "POST", "Preview/ImageConfig");
    EXPECT_TRUE(c.Xml(Camera::Body(a))) << a;
    EXPECT_EQ(c.XPath(a, "//exposure/shutter"), "99");
    // "VXI_ISP_SetExposureAttr pipe op exptype exptime dgain aemode -> result"
    auto calls = [&](const std::string &what) {
        // Counts the log lines that contain the text; the log grows while the daemon runs, so it
        // is read anew on each call.
        int n = 0;
        for (const auto &l : ipctest::SplitLines(ipctest::ReadFile(c.root_("/vxi-calls.log"))))
            n += l.find(what) != std::string::npos;
        return n;
    };
    // Pipe 0, op 1, exposure type 1 and time 16667. The space at the end keeps a longer number
    // such as 166670 from matching.
    const std::string manual = "VXI_ISP_SetExposureAttr 0 1 1 16667 ";
    // No such call may exist yet, so that a later match can only come from the PUT below.
    EXPECT_EQ(calls(manual), 0);
    // The PUT changes blcmode, which must not spill over into HLC.
    std::string hlc = c.Jq("video.json", ".Image[0].HLC");
    a = c.Curl(kAdmin, "PUT", "Preview/ImageConfig",
               "<ImageChannel><exposure><exposuremode>3</exposuremode><shutter>3</shutter></exposure>"
               "<ircutfilter><begintime>25300</begintime></ircutfilter><blc><blcmode>1</blcmode></blc></ImageChannel>");
    EXPECT_EQ(c.XPath(a, "/ResponseStatus/RequestURL"), "/ISAPI/Preview/ImageConfig") << a;
    // Shutter index 3 is stored as an exposure time of 16667, the value then awaited in the call
    // log.
    EXPECT_EQ(c.Jq("video.json", ".Image[0].MExpTime"), "16667");
    EXPECT_EQ(c.Jq("video.json", ".Image[0].NightToDay"), "25300");
    EXPECT_EQ(c.Jq("video.json", ".Image[0].HLC"), hlc);
    EXPECT_TRUE(ipctest::WaitFor([&] { return calls(manual) > 0; }, 10s)) << ipctest::ReadFile(c.root_("/vxi-calls.log"));
    // Index 14 changes nothing: the stored time stays 16667 and the answer still shows shutter 3.
    c.Curl(kAdmin, "PUT", "Preview/ImageConfig", "<ImageChannel><exposure><shutter>14</shutter></exposure></ImageChannel>");
    EXPECT_EQ(c.Jq("video.json", ".Image[0].MExpTime"), "16667");
    EXPECT_EQ(c.XPath(c.Curl(kAdmin, "POST", "Preview/ImageConfig"), "//exposure/shutter"), "3");
}

TEST_F(IsapiMediaIpcamd, CaptureWithoutACardAndPtz) {
    Camera &c = *cam_;
    std::string a = c.Curl(kAdmin, "POST", "Capture/Photo");
    EXPECT_EQ(Camera::Status(a), "400");
    // The body is compared as a whole, so the declaration, the element order and the absence of
    // line breaks are fixed too.
    EXPECT_EQ(Camera::Body(a),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?><Capture><Stream>0</Stream><Success>0</Success></Capture>");
    a = c.Curl(kAdmin, "POST", "PTZ/PtzEnable");
    EXPECT_TRUE(c.Xml(Camera::Body(a))) << a;
    EXPECT_EQ(c.XPath(a, "/ptz/enable"), "0");
}

}  // namespace
