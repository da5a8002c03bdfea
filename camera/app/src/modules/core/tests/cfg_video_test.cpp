// The video group: its file, its per-sensor and per-stream instances, the
// load rules of "video.json" and the checks of its eight records.
#include "cfg_fixture.h"

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

using cfgtest::CfgTest;
using cfgtest::CheckCase;
using cfgtest::Edit;
using cfgtest::JqEdit;
using cfgtest::Logged;
using cfgtest::Value;

namespace {

constexpr int kVideo = IPC_CFG_PARAM_VIDEO;

// Fixture for the tests of the video group. The helpers use the module's public get and set calls,
// so a test sees records as any caller would, and they look at "video.json" itself only where the
// stored form matters.
class CfgVideoTest : public CfgTest {
protected:
    // The base set-up has to run before Start(). Each test body therefore begins with the module
    // running, and the first test can read "video.json" without having written it.
    void SetUp() override {
        CfgTest::SetUp();
        Start();
    }
    // Returns a snapshot by value, so a later set does not change it and callers read again to see
    // new state. The check is an EXPECT because a fatal gtest assertion needs a function that
    // returns void.
    IPC_CFG_VIDEO_S Whole() {
        IPC_CFG_VIDEO_S v;
        EXPECT_EQ(IPC_CFG_GetParam(0, kVideo, IPC_CFG_VIDEO_ALL, &v), 0);
        return v;
    }
    // Read, edit, write back: the record sent differs from the stored one only in what the edit
    // touches, so a refusal can be put down to that edit. The set's result is returned rather than
    // checked, since some callers expect -1. T must be the record type that belongs to sub,
    // because the API takes an untyped pointer and the compiler cannot catch a mismatch.
    template <typename T>
    int Set(int chn, int sub, const std::function<void(T &)> &edit) {
        T rec;
        EXPECT_EQ(IPC_CFG_GetParam(chn, kVideo, sub, &rec), 0);
        edit(rec);
        return IPC_CFG_SetParam(chn, kVideo, sub, &rec);
    }
    // The next start reads base as "video.json", after a jq edit.
    std::string StartFrom(const std::string &base, const std::string &expr) {
        // The module goes down before its file is replaced, so that the init below is what reads
        // the edited text. Only the log of that init is handed back; its return code is dropped,
        // and callers judge the start by the log and the records.
        IPC_CFG_UnInit();
        ipctest::WriteFile(File("video.json"), base);
        EXPECT_TRUE(JqEdit(expr, File("video.json"))) << expr;
        return Logged([] { IPC_CFG_Init(); });
    }
};

// The defaults are checked from two sides, as JSON text through jq and as structs through Whole(),
// so a mistake in writing the file and one in filling the records both show.
TEST_F(CfgVideoTest, FirstStartWritesTheVideoDefaults) {
    // Each expression must yield exactly one line, hence the joins. keys_unsorted keeps the order
    // of the file, where keys would sort, so the key lists check the order too. In the input case
    // the result 0,1,2,3,3 reads as lanes 0 and 1, bus ids 2 and 3, then the upper limit 3 of the
    // second bus id.
    struct {
        const char *expr;
        const char *want;
    } cases[] = {
        {"keys_unsorted | join(\",\")", "VIn,Stream,Capture,OSD,Mask,Image,Vout,PicinPic"},
        {"[.VIn, .Stream, .OSD, .Mask, .Image] | map(length) | map(tostring) | join(\",\")", "2,4,2,2,2"},
        {".VIn[0].SnsType", "IMX307"},
        {"[.VIn[].InputLane, .VIn[].BusId, .VIn[1].BusIdProperty.Max] | map(tostring) | join(\",\")",
         "0,1,2,3,3"},
        {".Stream | "
         "map(\"\\(.Channel)/\\(.Resolution)/\\(.Encodec)/\\(.RcMode)/\\(.Bitrate)/\\(.MinBitrate)\") | "
         "join(\",\")",
         "0/5/0/1/4096/1024,0/1/0/1/2048/512,1/5/0/0/4096/1024,1/3/0/0/2048/512"},
        {".Stream | map(\"\\(.ResolutionProperty.Min)-\\(.ResolutionProperty.Max)\") | join(\",\")",
         "4-5,1-3,4-5,1-3"},
        {".Stream[2].ChannelProperty | \"\\(.Min)-\\(.Max) \\(.Default) \\(.[\"RW-Mode\"])\"", "1-1 1 ro"},
        {".Stream[0].ResolutionProperty.Description",
         "0:CIF, 1:360P, 2:480P, 3:D1, 4:720P, 5:1080P, 6:3M, 7:4M, 8:5M, 9:4K"},
        {".Capture.Quality", "80"},
        {".OSD[1].ChnPoint | join(\",\")", "0-550"},
        {".OSD[0].TimePoint | join(\",\")", "0-0"},
        {".OSD[1].TextPoint | join(\",\")", "0-220,0-280,0-340,0-400"},
        {".OSD[0].TextStr | length", "4"},
        {".OSD[0].TextStrProperty | \"\\(.[\"Data-Type\"]) \\(.Min) \\(.Max)\"", "ARRSTR 4 128"},
        {".Mask[1].PrivacyMask | join(\",\")", "0,0-0:1-1,0,0-0:1-1,0,0-0:1-1,0,0-0:1-1"},
        {"[.Image[].Ircut] | map(tostring) | join(\",\")", "2,0"},
        {".Image[0] | keys_unsorted | map(select(endswith(\"Property\") | not)) | .[3:6] | join(\",\")",
         "MExpTime,MExpDGain,WbMode"},
        {".Image[0].RotateProperty.Description", "0:disable, 1:90\u00b0, 2:180\u00b0, 3:270\u00b0"},
        {"[.Image[1].DayToNight, .Image[1].NightToDay] | map(tostring) | join(\",\")", "68400,25200"},
        {".Vout.PicInPicSize | join(\",\")", "0-0:256-152"},
        {".Vout | keys_unsorted | map(select(endswith(\"Property\") | not)) | join(\",\")",
         "PpuGrp,DispWidth,DispHeight,ImageWidth,ImageHeight,IntfType,FrameRate,PicInPicSize,PicInPicLayer"},
        {".PicinPic.Size | join(\",\")", "0-0:640-360"},
    };
    // The expressions are gathered first so that a single JqLines call answers them all, with
    // result i belonging to case i.
    std::vector<std::string> exprs;
    for (const auto &c : cases)
        exprs.push_back(c.expr);
    std::vector<std::string> got = cfgtest::JqLines(exprs, File("video.json"));
    // Fatal on purpose: the loop below indexes got by the position in exprs, and a missing line
    // would shift or overrun it.
    ASSERT_EQ(got.size(), exprs.size());
    for (size_t i = 0; i < exprs.size(); ++i)
        EXPECT_EQ(got[i], cases[i].want) << exprs[i];

    // The whole group: the sensor count first, then the records in their order.
    IPC_CFG_VIDEO_S v = Whole();
    // The count is 1 although two sensor records exist. Records beyond the count are still filled,
    // as the read of astVin[1] two lines down shows.
    EXPECT_EQ(v.s32SnsNum, 1);
    EXPECT_EQ(v.stPicInPic.stSize.u16Width, 640);
    EXPECT_STREQ(v.astVin[1].szSnsType, "IMX307");
    EXPECT_EQ(v.astStream[3].u32Resolution, 3u);
    EXPECT_EQ(v.astOsd[1].astTextPoint[3].s32Y, 400);
    EXPECT_EQ(v.astImage[1].u32Ircut, 0u);
    EXPECT_EQ(v.stCapture.u32Quality, 80u);
    EXPECT_EQ(v.stVout.stPicInPicSize.u16Height, 152);
}

// The number of sensors is derived from another group, the capability, at load time. A change
// there reaches the video group only through a restart.
TEST_F(CfgVideoTest, TheSensorCountFollowsTheCapability) {
    IPC_CFG_CAPABILITY_S cap;
    ASSERT_EQ(IPC_CFG_GetParam(0, IPC_CFG_PARAM_CAPABILITY, 0, &cap), 0);
    // The value is not itself the count: 3 has its two low bits set and gives a count of 2 after
    // the restart.
    cap.u8SnsEnable = 3;
    ASSERT_EQ(IPC_CFG_SetParam(0, IPC_CFG_PARAM_CAPABILITY, 0, &cap), 0);
    EXPECT_EQ(Whole().s32SnsNum, 1) << "counted when the group is loaded";
    Restart();
    EXPECT_EQ(Whole().s32SnsNum, 2);
}

// The callback has no context argument, so it reports through globals. The start value -1 is none
// of the channels expected below, so a callback that never ran would show.
int g_cbChn = -1;
int g_cbCalls = 0;
// Returning 0 lets the set go on and be stored; the next test shows what -2 and -1 do instead.
int SeeChannel(int chn, const void *) {
    g_cbChn = chn;
    ++g_cbCalls;
    return 0;
}

// A channel selects a stream for the stream record and a sensor for the per-sensor records. A
// number outside the range is not refused but falls back to instance 0: stream 7 and stream -1
// both mean stream 0, and OSD channel 3 means sensor 0.
TEST_F(CfgVideoTest, TheChannelPicksTheStreamOrTheSensor) {
    struct {
        int chn;
        int sub;
        int instance;  // the record of the whole group it must equal
    } cases[] = {
        {0, IPC_CFG_VIDEO_STREAM, 0},  {3, IPC_CFG_VIDEO_STREAM, 3}, {7, IPC_CFG_VIDEO_STREAM, 0},
        {-1, IPC_CFG_VIDEO_STREAM, 0}, {1, IPC_CFG_VIDEO_OSD, 1},    {3, IPC_CFG_VIDEO_OSD, 0},
        {1, IPC_CFG_VIDEO_VIN, 1},     {2, IPC_CFG_VIDEO_IMAGE, 0},  {1, IPC_CFG_VIDEO_MASK, 1},
    };
    // Distinct records, so that a wrong instance shows.
    for (int s = 0; s < IPC_CFG_STREAM_NUM; ++s)
        ASSERT_EQ(Set<IPC_CFG_STREAM_S>(s, IPC_CFG_VIDEO_STREAM, [s](auto &r) { r.u32Gop = 100 + s; }), 0);
    // The input record is not edited here because its defaults already differ between the sensors,
    // for instance in lanes 0 and 1.
    for (int s = 0; s < IPC_CFG_SNS_NUM; ++s) {
        ASSERT_EQ(Set<IPC_CFG_OSD_S>(s, IPC_CFG_VIDEO_OSD, [s](auto &r) { r.u32Color = 100 + s; }), 0);
        ASSERT_EQ(
            Set<IPC_CFG_MASK_S>(s, IPC_CFG_VIDEO_MASK, [s](auto &r) { r.astPrivacyMask[0].u16X = 9 + s; }),
            0);
        ASSERT_EQ(Set<IPC_CFG_IMAGE_S>(s, IPC_CFG_VIDEO_IMAGE, [s](auto &r) { r.u8Hue = 100 + s; }), 0);
    }
    // Taken after the edits above, since it is the reference for every case in the loop.
    IPC_CFG_VIDEO_S v = Whole();
    for (const auto &c : cases) {
        SCOPED_TRACE("channel " + std::to_string(c.chn) + " sub-id " + std::to_string(c.sub));
        // One buffer type serves all five record types, and the get receives no size. The OSD
        // record must therefore stay at least as large as the other four, or the read would run
        // past the end.
        std::vector<unsigned char> got(sizeof(IPC_CFG_OSD_S));
        ASSERT_EQ(IPC_CFG_GetParam(c.chn, kVideo, c.sub, got.data()), 0);
        const void *want = nullptr;
        size_t size = 0;
        // Picks the expected record inside the snapshot together with its size. The default branch
        // stands for the mask, the only other sub-id in the table; a new sub-id there needs its
        // own case here.
        switch (c.sub) {
            case IPC_CFG_VIDEO_STREAM:
                want = &v.astStream[c.instance], size = sizeof(IPC_CFG_STREAM_S);
                break;
            case IPC_CFG_VIDEO_OSD:
                want = &v.astOsd[c.instance], size = sizeof(IPC_CFG_OSD_S);
                break;
            case IPC_CFG_VIDEO_VIN:
                want = &v.astVin[c.instance], size = sizeof(IPC_CFG_VIN_S);
                break;
            case IPC_CFG_VIDEO_IMAGE:
                want = &v.astImage[c.instance], size = sizeof(IPC_CFG_IMAGE_S);
                break;
            default:
                want = &v.astMask[c.instance], size = sizeof(IPC_CFG_MASK_S);
                break;
        }
        // Compares all bytes, padding included, so it holds only while both ways of reading
        // deliver the stored bytes unchanged.
        EXPECT_EQ(memcmp(got.data(), want, size), 0);
    }

    // A set of sensor 1 changes sensor 1 alone, in memory and in the file;
    // its callback sees the channel after the instance rule.
    IPC_CFG_RegisterRefreshCallback(kVideo, IPC_CFG_VIDEO_IMAGE, SeeChannel);
    // Both callbacks are registered only now, so the edits made earlier in the test leave g_cbChn
    // at -1.
    IPC_CFG_RegisterRefreshCallback(kVideo, IPC_CFG_VIDEO_STREAM, SeeChannel);
    ASSERT_EQ(Set<IPC_CFG_IMAGE_S>(1, IPC_CFG_VIDEO_IMAGE, [](auto &r) { r.u8LDC = 2; }), 0);
    EXPECT_EQ(g_cbChn, 1);
    EXPECT_EQ(Whole().astImage[0].u8LDC, 0);
    EXPECT_EQ(Whole().astImage[1].u8LDC, 2);
    EXPECT_EQ(Value(".Image[0].LDC", File("video.json")), "0");
    EXPECT_EQ(Value(".Image[1].LDC", File("video.json")), "2");
    // Channel 7 is out of range and lands on stream 0. The callback gets the resolved number:
    // g_cbChn still held 1 from the image set, so the 0 below proves that it ran and saw 0, not 7.
    ASSERT_EQ(Set<IPC_CFG_STREAM_S>(7, IPC_CFG_VIDEO_STREAM, [](auto &r) { r.u32Gop = 77; }), 0);
    EXPECT_EQ(g_cbChn, 0);
    EXPECT_EQ(Whole().astStream[0].u32Gop, 77u);

    // Each instance has its own table: the limits of stream 1 are not stream 0's.
    IPC_CFG_OPTION_S *opt = nullptr;
    // The option lookup follows the same instance rule: channel 1 gives a resolution limit of 3,
    // while channel 6 falls back to stream 0 and gives 5.
    ASSERT_EQ(IPC_CFG_GetOptions(1, kVideo, IPC_CFG_VIDEO_STREAM, &opt), 0);
    EXPECT_EQ(IPC_CFG_FindOption(opt, "Resolution")->dMax, 3);
    ASSERT_EQ(IPC_CFG_GetOptions(6, kVideo, IPC_CFG_VIDEO_STREAM, &opt), 0);
    EXPECT_EQ(IPC_CFG_FindOption(opt, "Resolution")->dMax, 5);
}

// Covers the size of each record's option table, the refusal of unknown sub-ids, and how the
// return value of a refresh callback decides the fate of a set.
TEST_F(CfgVideoTest, SubIdsTablesAndOwnersOfTheGroup) {
    // Indexed by sub-id. Entry 0 is only a filler, as the loop starts at 1. A field added to or
    // removed from a record's table needs its number changed here.
    const int items[] = {0, 4, 16, 1, 12, 1, 25, 9, 2};
    for (int sub = 1; sub <= 8; ++sub) {
        IPC_CFG_OPTION_S *opt = nullptr;
        ASSERT_EQ(IPC_CFG_GetOptions(0, kVideo, sub, &opt), 0) << sub;
        EXPECT_EQ(IPC_CFG_OptionCount(opt), items[sub]) << sub;
    }
    // Every case must return -1 and log its own text, so the message tells whether the get, the
    // options call or the check turned the id down. For a set this is the check, which comes
    // before anything is stored.
    struct {
        const char *name;
        std::function<int(void *)> op;
        const char *log;
    } cases[] = {
        {"get 9", [](void *p) { return IPC_CFG_GetParam(0, kVideo, 9, p); },
         "video get config not support id(9)"},
        {"options 0",
         [](void *) {
             IPC_CFG_OPTION_S *opt = nullptr;
             return IPC_CFG_GetOptions(0, kVideo, 0, &opt);
         },
         "video get options not support id(0)"},
        {"set 0", [](void *p) { return IPC_CFG_SetParam(0, kVideo, 0, p); },
         "video check config not support id(0)"},
        {"set 9", [](void *p) { return IPC_CFG_SetParam(0, kVideo, 9, p); },
         "video check config not support id(9)"},
    };
    for (const auto &c : cases) {
        // Sized for the whole group, the largest thing a call could copy, and zero-filled by the
        // vector.
        std::vector<unsigned char> buf(sizeof(IPC_CFG_VIDEO_S));
        int rc = 0;
        // Logged returns the captured text, so the call's result has to leave the lambda through
        // rc.
        std::string log = Logged([&] { rc = c.op(buf.data()); });
        EXPECT_EQ(rc, -1) << c.name;
        EXPECT_NE(log.find(c.log), std::string::npos) << c.name << ": " << log;
    }

    // No callback: stored as it stands. A callback's -2: nothing stored.
    ASSERT_EQ(Set<IPC_CFG_CAPTURE_S>(0, IPC_CFG_VIDEO_CAPTURE, [](auto &r) { r.u32Quality = 50; }), 0);
    EXPECT_EQ(Value(".Capture.Quality", File("video.json")), "50");
    IPC_CFG_RegisterRefreshCallback(kVideo, IPC_CFG_VIDEO_CAPTURE, [](int, const void *) { return -2; });
    // The set still reports success with -2, yet the quality stays 50 instead of becoming 60. A
    // caller cannot tell from the 0 that the value was stored.
    ASSERT_EQ(Set<IPC_CFG_CAPTURE_S>(0, IPC_CFG_VIDEO_CAPTURE, [](auto &r) { r.u32Quality = 60; }), 0);
    EXPECT_EQ(Whole().stCapture.u32Quality, 50u);
    // With -1 the set itself fails, and the file keeps 50 as well.
    IPC_CFG_RegisterRefreshCallback(kVideo, IPC_CFG_VIDEO_CAPTURE, [](int, const void *) { return -1; });
    EXPECT_EQ(Set<IPC_CFG_CAPTURE_S>(0, IPC_CFG_VIDEO_CAPTURE, [](auto &r) { r.u32Quality = 60; }), -1);
    EXPECT_EQ(Value(".Capture.Quality", File("video.json")), "50");
}

// Table of single edits, each with the verdict the check must give. Limits are tested from both
// sides where that matters: a gop of 300 passes and 301 fails, a resolution of 4 passes on stream
// 0 and fails on stream 3.
TEST_F(CfgVideoTest, ChecksOfTheVideoRecords) {
    using Vin = IPC_CFG_VIN_S;
    using Stream = IPC_CFG_STREAM_S;
    using Osd = IPC_CFG_OSD_S;
    using Mask = IPC_CFG_MASK_S;
    using Image = IPC_CFG_IMAGE_S;
    using Vout = IPC_CFG_VOUT_S;
    using Pip = IPC_CFG_PICINPIC_S;
    const int vin = IPC_CFG_VIDEO_VIN, st = IPC_CFG_VIDEO_STREAM, cap = IPC_CFG_VIDEO_CAPTURE,
              osd = IPC_CFG_VIDEO_OSD, mask = IPC_CFG_VIDEO_MASK, img = IPC_CFG_VIDEO_IMAGE,
              vout = IPC_CFG_VIDEO_VOUT, pip = IPC_CFG_VIDEO_PICINPIC;
    // Builds an edit of the third mask area; the casts are needed because brace initialisation
    // refuses narrowing. Position plus size may reach 4096 but not pass it: 4000 + 96 is accepted
    // and 4000 + 97 refused. This holds for an area that is off too, as 10 + 4087 = 4097 shows,
    // whereas a zero width or height is refused only when the area is on.
    auto area = [](unsigned en, unsigned x, unsigned y, unsigned w, unsigned h) {
        return Edit<Mask>([=](auto &m) {
            m.astPrivacyMask[2] = {static_cast<unsigned char>(en), static_cast<unsigned short>(x),
                                   static_cast<unsigned short>(y), static_cast<unsigned short>(w),
                                   static_cast<unsigned short>(h)};
        });
    };
    // The columns are the name, channel, group, sub-id, edit and whether the set must be accepted.
    // Fields an edit leaves alone keep their current values, and several verdicts rest on those,
    // such as the main stream at 1080P that forbids a rotation by 90 or 270 degrees.
    const std::vector<CheckCase> cases = {
        {"vin fps 4", 0, kVideo, vin, Edit<Vin>([](auto &r) { r.u32FpsMode = 4; }), true},
        {"vin fps 5", 0, kVideo, vin, Edit<Vin>([](auto &r) { r.u32FpsMode = 5; }), false},
        {"vin lane 2", 1, kVideo, vin, Edit<Vin>([](auto &r) { r.u32InputLane = 2; }), false},
        {"vin bus id not checked", 0, kVideo, vin, Edit<Vin>([](auto &r) { r.s32BusId = 9; }), true},
        {"main 720P", 0, kVideo, st, Edit<Stream>([](auto &r) { r.u32Resolution = 4; }), true},
        {"main D1", 0, kVideo, st, Edit<Stream>([](auto &r) { r.u32Resolution = 3; }), false},
        {"main 3M", 0, kVideo, st, Edit<Stream>([](auto &r) { r.u32Resolution = 6; }), false},
        {"sub D1", 1, kVideo, st, Edit<Stream>([](auto &r) { r.u32Resolution = 3; }), true},
        {"sub 720P", 3, kVideo, st, Edit<Stream>([](auto &r) { r.u32Resolution = 4; }), false},
        {"H.265", 0, kVideo, st, Edit<Stream>([](auto &r) { r.u32Encodec = 1; }), true},
        {"MJPEG beyond the limits", 0, kVideo, st, Edit<Stream>([](auto &r) { r.u32Encodec = 2; }), false},
        {"H.264 profile 3", 0, kVideo, st, Edit<Stream>([](auto &r) { r.u32Profile = 3; }), true},
        {"H.264 profile 4", 0, kVideo, st, Edit<Stream>([](auto &r) { r.u32Profile = 4; }), false},
        {"H.265 profile 2", 0, kVideo, st, Edit<Stream>([](auto &r) {
             // The profile limit depends on the codec, so both fields change together: profile 3
             // is fine for H.264, the default here, while 2 is already too high for H.265.
             r.u32Encodec = 1;
             r.u32Profile = 2;
         }),
         false},
        {"frame rate 0", 0, kVideo, st, Edit<Stream>([](auto &r) { r.u32Framerate = 0; }), false},
        {"frame rate 31", 2, kVideo, st, Edit<Stream>([](auto &r) { r.u32Framerate = 31; }), false},
        {"gop 300", 0, kVideo, st, Edit<Stream>([](auto &r) { r.u32Gop = 300; }), true},
        {"gop 301", 0, kVideo, st, Edit<Stream>([](auto &r) { r.u32Gop = 301; }), false},
        {"gop mode 3", 0, kVideo, st, Edit<Stream>([](auto &r) { r.u32GopMode = 3; }), false},
        {"rc mode 7", 0, kVideo, st, Edit<Stream>([](auto &r) { r.u32RcMode = 7; }), false},
        {"bit rate 255", 0, kVideo, st, Edit<Stream>([](auto &r) { r.u32Bitrate = 255; }), false},
        {"bit rate 10240", 0, kVideo, st, Edit<Stream>([](auto &r) { r.u32Bitrate = 10240; }), true},
        {"max bit rate 10241", 0, kVideo, st, Edit<Stream>([](auto &r) { r.u32MaxBitrate = 10241; }), false},
        {"min bit rate 256", 1, kVideo, st, Edit<Stream>([](auto &r) { r.u32MinBitrate = 256; }), true},
        {"i qp 52", 0, kVideo, st, Edit<Stream>([](auto &r) { r.u32IQp = 52; }), false},
        {"b qp 51", 0, kVideo, st, Edit<Stream>([](auto &r) { r.u32BQp = 51; }), true},
        {"q map 3", 0, kVideo, st, Edit<Stream>([](auto &r) { r.u32QMap = 3; }), false},
        {"stream quality 19", 0, kVideo, st, Edit<Stream>([](auto &r) { r.u32Quality = 19; }), false},
        {"capture quality 20", 0, kVideo, cap, Edit<IPC_CFG_CAPTURE_S>([](auto &r) { r.u32Quality = 20; }),
         true},
        {"capture quality 101", 0, kVideo, cap, Edit<IPC_CFG_CAPTURE_S>([](auto &r) { r.u32Quality = 101; }),
         false},
        {"osd colour 0xffffff", 0, kVideo, osd, Edit<Osd>([](auto &r) { r.u32Color = 0xFFFFFF; }), true},
        {"osd colour 0x1000000", 0, kVideo, osd, Edit<Osd>([](auto &r) { r.u32Color = 0x1000000; }), false},
        {"osd font 3", 0, kVideo, osd, Edit<Osd>([](auto &r) { r.u16FontSize = 3; }), false},
        {"osd reverse 2", 0, kVideo, osd, Edit<Osd>([](auto &r) { r.u16Reverse = 2; }), false},
        {"osd time enable 2", 0, kVideo, osd, Edit<Osd>([](auto &r) { r.u32TimeEnable = 2; }), false},
        {"osd time format 2", 0, kVideo, osd, Edit<Osd>([](auto &r) { r.u32TimeFormat = 2; }), false},
        {"osd time at the corner", 1, kVideo, osd, Edit<Osd>([](auto &r) {
             // Both limits are inclusive, so the far corner itself is allowed; the next case goes
             // one step further in x and fails.
             r.stTimePoint = {704, 576};
         }),
         true},
        {"osd time x 705", 0, kVideo, osd, Edit<Osd>([](auto &r) {
             r.stTimePoint = {705, 0};
         }),
         false},
        {"osd time y -1", 0, kVideo, osd, Edit<Osd>([](auto &r) {
             r.stTimePoint = {0, -1};
         }),
         false},
        {"osd rate line 2", 0, kVideo, osd, Edit<Osd>([](auto &r) { r.u32BrFrEnable = 2; }), false},
        {"osd channel name 2", 0, kVideo, osd, Edit<Osd>([](auto &r) { r.u32ChnEnable = 2; }), false},
        {"osd channel name y 577", 0, kVideo, osd, Edit<Osd>([](auto &r) {
             // The channel name is held to the same height of 576 as the time, so 577 is the first
             // value refused.
             r.stChnPoint = {0, 577};
         }),
         false},
        {"osd text enable 256", 0, kVideo, osd, Edit<Osd>([](auto &r) { r.u32TextEnable = 256; }), false},
        {"osd text 2 outside while on", 0, kVideo, osd, Edit<Osd>([](auto &r) {
             // Bit n switches text n on. 5 is binary 101, which enables texts 0 and 2, so the x of
             // 800 in text 2 is checked against 704 and refused.
             r.u32TextEnable = 5;
             r.astTextPoint[2] = {800, 10};
         }),
         false},
        {"osd text 2 outside while off", 0, kVideo, osd, Edit<Osd>([](auto &r) {
             // Only bit 0 is set, so the same bad point in text 2 is not looked at.
             r.u32TextEnable = 1;
             r.astTextPoint[2] = {800, 10};
         }),
         true},
        {"osd bits above the texts", 0, kVideo, osd, Edit<Osd>([](auto &r) {
             // Bits 4 to 7 belong to none of the four texts. The value is below the limit of 256
             // and enables no text, so even the negative point of text 0 goes unchecked.
             r.u32TextEnable = 0xF0;
             r.astTextPoint[0] = {-5, -5};
         }),
         true},
        {"mask off at the far edge", 0, kVideo, mask, area(0, 4096, 4096, 0, 0), true},
        {"mask x 4097", 0, kVideo, mask, area(0, 4097, 0, 0, 0), false},
        {"mask to the right edge", 0, kVideo, mask, area(1, 4000, 0, 96, 10), true},
        {"mask past the right edge", 0, kVideo, mask, area(1, 4000, 0, 97, 10), false},
        {"mask past the bottom", 1, kVideo, mask, area(0, 0, 10, 1, 4087), false},
        {"mask enable 2", 0, kVideo, mask, area(2, 0, 0, 1, 1), false},
        {"mask on without a width", 0, kVideo, mask, area(1, 0, 0, 0, 5), false},
        {"mask on without a height", 0, kVideo, mask, area(1, 0, 0, 5, 0), false},
        {"image flip 2", 0, kVideo, img, Edit<Image>([](auto &r) { r.u8Flip = 2; }), false},
        {"image exposure mode 4", 0, kVideo, img, Edit<Image>([](auto &r) { r.u8ExpMode = 4; }), false},
        {"image exposure 65536", 0, kVideo, img, Edit<Image>([](auto &r) { r.u32MExpTime = 65536; }), true},
        {"image exposure 65537", 0, kVideo, img, Edit<Image>([](auto &r) { r.u32MExpTime = 65537; }), false},
        {"image gain 1023", 0, kVideo, img, Edit<Image>([](auto &r) { r.u32MExpDGain = 1023; }), false},
        {"image denoise 2", 0, kVideo, img, Edit<Image>([](auto &r) { r.u83DDenoise = 2; }), false},
        {"image wdr 2", 0, kVideo, img, Edit<Image>([](auto &r) { r.u8WDR = 2; }), false},
        {"image ldc 3", 0, kVideo, img, Edit<Image>([](auto &r) { r.u8LDC = 3; }), false},
        {"image ldc level 9", 1, kVideo, img, Edit<Image>([](auto &r) { r.u8LDCLevel = 9; }), true},
        {"image ldc level 10", 0, kVideo, img, Edit<Image>([](auto &r) { r.u8LDCLevel = 10; }), false},
        {"image hlc level 4", 0, kVideo, img, Edit<Image>([](auto &r) { r.u8HLCLevel = 4; }), false},
        {"image rotate 180 at 1080P", 0, kVideo, img, Edit<Image>([](auto &r) { r.u8Rotate = 2; }), true},
        {"image rotate 90 at 1080P", 0, kVideo, img, Edit<Image>([](auto &r) { r.u8Rotate = 1; }), false},
        {"image rotate 270 at 1080P", 1, kVideo, img, Edit<Image>([](auto &r) { r.u8Rotate = 3; }), false},
        {"image rotate 4", 0, kVideo, img, Edit<Image>([](auto &r) { r.u8Rotate = 4; }), false},
        {"image full colour 2", 0, kVideo, img, Edit<Image>([](auto &r) { r.u8FullColor = 2; }), false},
        {"image ircut 4", 0, kVideo, img, Edit<Image>([](auto &r) { r.u32Ircut = 4; }), false},
        {"image day at 86399", 0, kVideo, img, Edit<Image>([](auto &r) { r.u32DayToNight = 86399; }), true},
        {"image day at 86400", 0, kVideo, img, Edit<Image>([](auto &r) { r.u32DayToNight = 86400; }), false},
        {"image day equals night", 0, kVideo, img,
         Edit<Image>([](auto &r) { r.u32DayToNight = r.u32NightToDay; }), false},
        {"image anti-flicker 4", 0, kVideo, img, Edit<Image>([](auto &r) { r.u8AntiFlicker = 4; }), false},
        {"vout ppu group 1 with one sensor", 0, kVideo, vout, Edit<Vout>([](auto &r) { r.s32PpuGrp = 1; }),
         false},
        {"vout ppu group -1", 0, kVideo, vout, Edit<Vout>([](auto &r) { r.s32PpuGrp = -1; }), false},
        {"vout image wider than the display", 0, kVideo, vout, Edit<Vout>([](auto &r) {
             // The image keeps its default width, which is more than 1000. The inset width is set
             // to 0 so that only the comparison of image and display can cause the refusal.
             r.u16DispWidth = 1000;
             r.stPicInPicSize.u16Width = 0;
         }),
         false},
        {"vout image as wide as the display", 0, kVideo, vout, Edit<Vout>([](auto &r) {
             r.u16DispWidth = 1000;
             r.u16ImageWidth = 1000;
         }),
         true},
        {"vout image higher than the display", 0, kVideo, vout,
         Edit<Vout>([](auto &r) { r.u16DispHeight = 599; }), false},
        {"vout frame rate 0", 0, kVideo, vout, Edit<Vout>([](auto &r) { r.u32FrameRate = 0; }), false},
        {"vout inset as wide as the image", 0, kVideo, vout,
         Edit<Vout>([](auto &r) { r.stPicInPicSize.u16Width = 1024; }), true},
        {"vout inset wider than the image", 0, kVideo, vout, Edit<Vout>([](auto &r) {
             // The image is narrowed so that an inset of 801 is one too wide. The same inset would
             // fit the default image, as the accepted width of 1024 above shows.
             r.u16ImageWidth = 800;
             r.stPicInPicSize.u16Width = 801;
         }),
         false},
        {"vout inset higher than the image", 0, kVideo, vout,
         Edit<Vout>([](auto &r) { r.stPicInPicSize.u16Height = 601; }), false},
        {"vout layer 2", 0, kVideo, vout, Edit<Vout>([](auto &r) { r.u8PicInPicLayer = 2; }), false},
        {"pip 1920x1080", 0, kVideo, pip, Edit<Pip>([](auto &r) {
             // The position is not added to the size here, unlike for the masks: 5 + 1920 goes
             // beyond 1920 and is still accepted.
             r.stSize = {5, 5, 1920, 1080};
         }),
         true},
        {"pip width 1921", 0, kVideo, pip, Edit<Pip>([](auto &r) { r.stSize.u16Width = 1921; }), false},
        {"pip height 1081", 0, kVideo, pip, Edit<Pip>([](auto &r) { r.stSize.u16Height = 1081; }), false},
        {"pip layer 2", 0, kVideo, pip, Edit<Pip>([](auto &r) { r.u8Layer = 2; }), false},
    };
    // Has to run before the table is changed below, because the case "MJPEG beyond the limits"
    // counts on the original codec limit.
    cfgtest::RunCheckCases(cases);

    // Limits come from the live table: MJPEG, once admitted, takes profile 0 only.
    IPC_CFG_OPTION_S *opt = nullptr;
    ASSERT_EQ(IPC_CFG_GetOptions(0, kVideo, IPC_CFG_VIDEO_STREAM, &opt), 0);
    // The pointer leads into the table the checks use, so this write widens what stream 0 accepts
    // from the next set on.
    IPC_CFG_FindOption(opt, "Encodec")->dMax = 2;
    cfgtest::RunCheckCases({
        {"MJPEG profile 0", 0, kVideo, st, Edit<Stream>([](auto &r) {
             // Both fields are needed: the next case changes the codec alone, and the profile left
             // in the record gets it refused.
             r.u32Encodec = 2;
             r.u32Profile = 0;
         }),
         true},
        {"MJPEG profile 1", 0, kVideo, st, Edit<Stream>([](auto &r) { r.u32Encodec = 2; }), false},
        {"another stream's table", 1, kVideo, st, Edit<Stream>([](auto &r) {
             // Stream 1 has a table of its own whose codec limit was not raised, so a record that
             // is fine for stream 0 fails here.
             r.u32Encodec = 2;
             r.u32Profile = 0;
         }),
         false},
    });
}

// Some checks do more than accept or refuse: they change the record being set, or another record
// of the group. The steps build on each other, so their order matters.
TEST_F(CfgVideoTest, ChecksThatAdjustRecords) {
    // Reads the group again at every call, so each expectation sees the state after the set before
    // it.
    auto image = [this](int sns) { return Whole().astImage[sns]; };

    // The GC4653 has no WDR: a set asking for it is stored without.
    ASSERT_EQ(Set<IPC_CFG_VIN_S>(1, IPC_CFG_VIDEO_VIN,
                                 [](auto &r) { snprintf(r.szSnsType, sizeof r.szSnsType, "GC4653"); }),
              0);
    // Both sensors get the same request. Sensor 0 keeps its IMX307 and its WDR, while sensor 1 was
    // renamed just above and loses it. The set returns 0 in both cases, so a caller learns of the
    // change only by reading back.
    for (int sns : {0, 1})
        ASSERT_EQ(Set<IPC_CFG_IMAGE_S>(sns, IPC_CFG_VIDEO_IMAGE, [](auto &r) { r.u8WDR = 1; }), 0);
    EXPECT_EQ(image(0).u8WDR, 1);
    EXPECT_EQ(image(1).u8WDR, 0);
    EXPECT_EQ(Value(".Image[1].WDR", File("video.json")), "0");

    // A quarter turn needs a main stream that allows it.
    ASSERT_EQ(Set<IPC_CFG_STREAM_S>(0, IPC_CFG_VIDEO_STREAM, [](auto &r) { r.u32Resolution = 4; }), 0);
    // Accepted only because the line above took the main stream down to 720P.
    ASSERT_EQ(Set<IPC_CFG_IMAGE_S>(0, IPC_CFG_VIDEO_IMAGE, [](auto &r) { r.u8Rotate = 3; }), 0);
    ASSERT_EQ(image(0).u8Rotate, 3);

    // A refused stream set, or a sub stream, leaves the rotation.
    EXPECT_EQ(Set<IPC_CFG_STREAM_S>(0, IPC_CFG_VIDEO_STREAM,
                                    [](auto &r) {
                                        // The resolution alone would clear the rotation, and the
                                        // gop of 0 makes the record invalid. That the rotation
                                        // survives shows that a refused record has no side effect.
                                        r.u32Resolution = 5;
                                        r.u32Gop = 0;
                                    }),
              -1);
    EXPECT_EQ(Set<IPC_CFG_STREAM_S>(1, IPC_CFG_VIDEO_STREAM, [](auto &r) { r.u32Resolution = 1; }), 0);
    EXPECT_EQ(image(0).u8Rotate, 3);

    // A main stream at 1080P clears it; with an owner that reports no change
    // the file learns it at the group's next write.
    IPC_CFG_RegisterRefreshCallback(kVideo, IPC_CFG_VIDEO_STREAM, [](int, const void *) { return -2; });
    // The check clears the rotation before the callback answers. The -2 then keeps the stream at
    // 720P, but the cleared rotation stays in memory, and since nothing was written the file still
    // says 3.
    EXPECT_EQ(Set<IPC_CFG_STREAM_S>(0, IPC_CFG_VIDEO_STREAM, [](auto &r) { r.u32Resolution = 5; }), 0);
    EXPECT_EQ(image(0).u8Rotate, 0);
    EXPECT_EQ(Whole().astStream[0].u32Resolution, 4u);
    EXPECT_EQ(Value(".Image[0].Rotate", File("video.json")), "3");
    // A set of any record that is stored writes the whole group, so this unrelated one carries the
    // cleared rotation into the file.
    ASSERT_EQ(Set<IPC_CFG_CAPTURE_S>(0, IPC_CFG_VIDEO_CAPTURE, [](auto &r) { r.u32Quality = 70; }), 0);
    EXPECT_EQ(Value(".Image[0].Rotate", File("video.json")), "0");

    // Analytics frames at 1080P forbid a quarter turn too.
    IPC_CFG_CAPABILITY_S cap;
    ASSERT_EQ(IPC_CFG_GetParam(0, IPC_CFG_PARAM_CAPABILITY, 0, &cap), 0);
    // The stored main stream is still at 720P, so the refusal below comes from this value alone.
    // It takes effect at once, unlike the sensor count, which waits for a restart.
    cap.u32NNSize = 5;
    ASSERT_EQ(IPC_CFG_SetParam(0, IPC_CFG_PARAM_CAPABILITY, 0, &cap), 0);
    EXPECT_EQ(Set<IPC_CFG_IMAGE_S>(0, IPC_CFG_VIDEO_IMAGE, [](auto &r) { r.u8Rotate = 1; }), -1);
}

// One broken section discards the whole file: all records return to their defaults, and the file
// is rewritten to match. The cases cover missing sections, wrong types, wrong item counts and
// records that fail their check.
TEST_F(CfgVideoTest, AFileThatBreaksALoadRuleFallsBackToTheDefaults) {
    // A marker the fallback undoes, and a main stream that may be rotated.
    ASSERT_EQ(Set<IPC_CFG_CAPTURE_S>(0, IPC_CFG_VIDEO_CAPTURE, [](auto &r) { r.u32Quality = 55; }), 0);
    // Only stream 0 is lowered. That is why a rotation of sensor 0 can load, while sensor 1 is
    // refused: its main stream, the third record, is still at 1080P.
    ASSERT_EQ(Set<IPC_CFG_STREAM_S>(0, IPC_CFG_VIDEO_STREAM, [](auto &r) { r.u32Resolution = 4; }), 0);
    IPC_CFG_UnInit();
    // Read after the shutdown and used as the base of every case, so edits do not pile up from one
    // case to the next.
    const std::string good = ipctest::ReadFile(File("video.json"));
    // Each log text names the section that stopped the load. The check failures use the limits
    // seen above: a mask at 4000 with width 100 reaches 4100, beyond 4096, and text 1, enabled by
    // bit 1, has a y of 600, beyond 576.
    struct {
        const char *name;
        const char *edit;
        const char *log;  // nullptr: loads as it stands
        // Only the case with a changed default differs. It edits the description, not the value;
        // the inputs are read before the streams, so the new default of 2 is already in the table
        // when the stream count fails, and the fallback applies it.
        unsigned fpsMode = 4;  // sensor 0's FpsMode after the start
    } cases[] = {
        {"a quarter turn at 720P", ".Image[0].Rotate = 3", nullptr},
        {"WDR 1 on a GC4653", ".VIn[0].SnsType = \"GC4653\" | .Image[0].WDR = 1", nullptr},
        {"three streams", ".Stream |= .[0:3]", "Stream holds 3 items, not 4"},
        // The descriptions read before the failure stay: the file's default is the default.
        {"a changed default and three streams", ".VIn[0].FpsModeProperty.Default = 2 | .Stream |= .[0:3]",
         "Stream holds 3 items, not 4", 2},
        {"five streams", ".Stream += [.Stream[0]]", "Stream holds 5 items, not 4"},
        {"a stream that is not an object", ".Stream[2] = 7", "get array item error"},
        {"streams as an object", ".Stream = .Stream[0]", "get venc-stream error"},
        {"one sensor's input", ".VIn |= .[0:1]", "VIn holds 1 items, not 2"},
        {"no output", "del(.Vout)", "get video-out error"},
        {"no picture in picture", "del(.PicinPic)", "get video-picinpic error"},
        {"no OSD", "del(.OSD)", "get OSD error"},
        {"no masks", "del(.Mask)", "get mask error"},
        {"no image", "del(.Image)", "get image error"},
        {"no snapshot", "del(.Capture)", "get venc-snap error"},
        {"no input", "del(.VIn)", "get video-in error"},
        {"a quarter turn at 1080P", ".Image[0].Rotate = 1 | .Stream[0].Resolution = 5",
         "check image param error"},
        {"sensor 1 turned with its main stream at 1080P", ".Image[1].Rotate = 1", "check image param error"},
        {"H.265 profile 3", ".Stream[1].Encodec = 1 | .Stream[1].Profile = 3", "check stream param error"},
        {"an OSD text outside", ".OSD[1].TextEnable = 2 | .OSD[1].TextPoint[1] = \"0-600\"",
         "check osd param error"},
        {"a mask past the edge", ".Mask[0].PrivacyMask[0] = \"1,4000-0:100-10\"", "check mask param error"},
        {"an output wider than its display", ".Vout.ImageWidth = 1024 | .Vout.DispWidth = 800",
         "check vout param error"},
        {"a wide inset", ".PicinPic.Size = [\"0-0:1921-10\"]", "check pic in pic param error"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string log = StartFrom(good, c.edit);
        IPC_CFG_VIDEO_S v = Whole();
        // The marker of 55 shows that the file was taken as it stands; a fallback would have put
        // 80 there.
        if (c.log == nullptr) {
            EXPECT_EQ(v.stCapture.u32Quality, 55u) << log;
            continue;
        }
        EXPECT_NE(log.find(c.log), std::string::npos) << log;
        EXPECT_EQ(v.astVin[0].u32FpsMode, c.fpsMode);
        // The snapshot section of the file was valid in nearly all of these cases, but it is reset
        // with the rest. 55 in the file against 80 here, and resolution 4 against 5 below, tell a
        // fallback from a load.
        EXPECT_EQ(v.stCapture.u32Quality, 80u) << "every record back to its default";
        EXPECT_EQ(v.astStream[0].u32Resolution, 5u);
        EXPECT_EQ(v.astOsd[0].stChnPoint.s32Y, 550) << "the extra defaults too";
        // The file is repaired as well, with four streams again and no rotation, so the next start
        // does not meet the same error.
        EXPECT_EQ(cfgtest::JqLines({".Stream | length", ".Capture.Quality", ".Image[0].Rotate"},
                                   File("video.json")),
                  (std::vector<std::string>{"4", "80", "0"}));
    }

    // What loaded was adjusted as a set would be.
    StartFrom(good, ".VIn[0].SnsType = \"GC4653\" | .Image[0].WDR = 1 | .Image[0].Rotate = 3");
    // The table above only showed that such a file loads. Here the WDR is seen to be dropped,
    // based on the sensor name that came from the same file.
    EXPECT_EQ(Whole().astImage[0].u8WDR, 0);
    EXPECT_EQ(Whole().astImage[0].u8Rotate, 3) << "streams are checked before the image is read";
}

}  // namespace
