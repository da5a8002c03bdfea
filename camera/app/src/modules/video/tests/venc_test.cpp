// Encoder streams against the simulated media library: an ISP channel and a
// post-processing channel are set up here directly, the encoder module does
// the rest, and its media frame buffers are read back.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "ipc_cfg.h"
#include "ipc_mbuffer.h"
#include "ipc_video_venc.h"
#include "test_support.h"
#include "video_test_util.h"
#include "vxi.h"
#include "vxi_sim.h"

using namespace std::chrono_literals;
using videodump::Frame;

namespace {

// Runs the encoder module on a hand-built source and checks what comes out: frame headers, coded
// data, channel attributes, thread names and library call counts. Pictures flow from ISP channel 2
// through post-processing group 0, channel 2, into the encoder and on to one media buffer per
// stream, which Read or Follow empties. A test changes the records first, then calls Pipeline,
// then IPC_VENC_Init; later changes to the records would miss the start. TearDown undoes this from
// the encoder back to the pools.
constexpr unsigned kW = 1280, kH = 720;

class VencTest : public ::testing::Test {
protected:
    ipctest::TempRoot root{"/dev/shm"};
    IPC_CFG_CAPABILITY_S cap{};
    IPC_CFG_VIDEO_S video{};
    // References into video, so the records loaded in SetUp and a test's changes through these
    // names are what IPC_VENC_Init receives.
    IPC_CFG_STREAM_S &main = video.astStream[0];
    IPC_CFG_STREAM_S &sub = video.astStream[1];
    // Set only once Pipeline has bound the channels, so TearDown does not undo a binding that was
    // never made.
    bool piped = false;

    void SetUp() override {
        VXI_SIM_Reset();
        ASSERT_EQ(IPC_CFG_Init(), 0);
        ASSERT_EQ(IPC_CFG_GetParam(0, IPC_CFG_PARAM_CAPABILITY, 0, &cap), 0);
        ASSERT_EQ(IPC_CFG_GetParam(0, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_ALL, &video), 0);
        // Has to match kW x kH, the size Pipeline gives the source channels.
        main.u32Resolution = IPC_VIDEO_RES_720P;
    }
    void TearDown() override {
        // Stops the encoder before its source is unbound. One test has already called this itself,
        // so it may run on a stopped module.
        IPC_VENC_UnInit();
        if (piped) {
            VXI_CHN_S isp{VXI_ID_ISP, 0, 2}, ppu{VXI_ID_PPU, 0, 2};
            VXI_SYS_UnBind(&isp, &ppu);
            VXI_ISP_DisableChn(2);
        }
        VXI_SYS_Exit();
        VXI_VBP_Exit();
        IPC_CFG_UnInit();
    }
    // Sensor 0's main picture at fps, as the input, ISP and post-processing modules set it up.
    void Pipeline(unsigned fps) {
        VXI_VBP_CONFIG_S vb{};
        vb.u32MaxPoolCnt = 1;
        // A semi-planar 4:2:0 picture takes one and a half bytes a pixel: 1280 x 720 x 3 / 2 =
        // 1382400 bytes a block.
        vb.astCommPool[0] = {uint64_t(kW) * kH * 3 / 2, 8, 1, {0, 0, 0, 0}};
        VXI_VBP_Exit();
        ASSERT_EQ(VXI_VBP_SetConfig(&vb), 0);
        ASSERT_EQ(VXI_VBP_Init(), 0);
        ASSERT_EQ(VXI_SYS_Init(), 0);
        VXI_ISP_CHN_ATTR_S isp{kW, kH, VXI_PIXEL_FORMAT_YUV_SP420, {0, 0, 0}, kW, kH};
        VXI_ISP_FPS_S ispFps{fps, fps};
        ASSERT_EQ(VXI_ISP_SetChnAttr(2, &isp), 0);
        ASSERT_EQ(VXI_ISP_SetChnFps(2, &ispFps), 0);
        ASSERT_EQ(VXI_ISP_EnableChn(2), 0);
        VXI_PPU_CHN_ATTR_S ppu{kW, kH, VXI_PIXEL_FORMAT_YUV_SP420, fps, fps};
        ASSERT_EQ(VXI_PPU_SetChnAttr(0, 2, &ppu), 0);
        VXI_CHN_S ispEnd{VXI_ID_ISP, 0, 2}, ppuEnd{VXI_ID_PPU, 0, 2};
        ASSERT_EQ(VXI_SYS_Bind(&ispEnd, &ppuEnd), 0);
        piped = true;
    }
    // Collects frames until n are there or 60 s have passed, so the result can be shorter than n.
    // Callers check the size before they index into it.
    std::vector<Frame> Read(int buf, size_t n) {
        std::vector<Frame> got;
        videodump::Follow(
            buf,
            [&](const Frame &f) {
                got.push_back(f);
                return got.size() < n;
            },
            60s);
        return got;
    }
};

// The parameter is the stream record's u32Encodec: 0 for H.264, 1 for H.265.
class VencCodec : public VencTest, public ::testing::WithParamInterface<unsigned> {};

// Checks four frames by header and by NAL units, then hands the first one alone to a decoder.
TEST_P(VencCodec, KeyFrameHoldsItsParameterSetsAndDecodesAlone) {
    const unsigned codec = GetParam();
    const bool h265 = codec == 1;
    main.u32Encodec = sub.u32Encodec = codec;
    main.u32Profile = sub.u32Profile = 0;
    Pipeline(main.u32Framerate);
    ASSERT_EQ(IPC_VENC_Init(&cap, &video), 0);

    std::vector<Frame> got = Read(0, 4);
    ASSERT_EQ(got.size(), 4u);
    for (size_t i = 0; i < got.size(); i++) {
        const MBUFFER_FRAME_HEAD_S &h = got[i].head;
        EXPECT_EQ(h.u32Magic, IPC_MBUFFER_MAGIC);
        EXPECT_EQ(h.u32FrameType, 1u);
        // Width in the upper 16 bits, height in the lower: 1280 and 720 give 0x050002D0.
        EXPECT_EQ(h.u32PicSize, kW << 16 | kH);
        // Kind 0 is a key frame and 1 a predicted one. The buffer's first frame must be a key
        // frame, or a reader could not start there.
        EXPECT_EQ(h.u8FrameKind, i == 0 ? 0 : 1) << "frame " << i;
        EXPECT_EQ(h.u8FrameRate, main.u32Framerate);
        // The header counts codecs from 1, the record from 0: H.264 is 0 in the record and 1 here,
        // MJPEG 2 and 3.
        EXPECT_EQ(h.u8VideoCodec, codec + 1);
        EXPECT_EQ(h.u32PayloadLen, got[i].data.size());
        if (i > 0) {
            EXPECT_GT(h.u64Pts, got[i - 1].head.u64Pts);
        }
    }
    std::vector<int> key = videotest::NalTypes(got[0].data, h265);
    // H.265 has VPS, SPS and PPS as types 32, 33 and 34; H.264 has SPS and PPS as 7 and 8.
    std::vector<int> want = h265 ? std::vector<int>{32, 33, 34} : std::vector<int>{7, 8};
    for (int t : want)
        EXPECT_NE(std::find(key.begin(), key.end(), t), key.end()) << "NAL type " << t << " missing";
    // Guards key.back() below, which is undefined on an empty vector.
    ASSERT_FALSE(key.empty());
    // x265 writes its IDR pictures as IDR_N_LP.
    EXPECT_EQ(key.back(), h265 ? 20 : 5);
    // Exactly one NAL unit of type 1, an ordinary predicted slice in both codecs: parameter sets
    // are not repeated between key frames.
    for (size_t i = 1; i < got.size(); i++)
        EXPECT_EQ(videotest::NalTypes(got[i].data, h265), std::vector<int>{1}) << "frame " << i;

    // A reader that starts at this frame needs nothing before it.
    std::string path = root("/key." + std::string(h265 ? "h265" : "h264"));
    ASSERT_TRUE(videotest::WriteAll(path, got[0].data));
    auto probe = videotest::Probe(path, h265 ? "hevc" : "h264");
    EXPECT_EQ(probe["codec_name"], h265 ? "hevc" : "h264") << probe["error"];
    EXPECT_EQ(probe["width"], std::to_string(kW));
    EXPECT_EQ(probe["height"], std::to_string(kH));
    EXPECT_EQ(probe["nb_read_frames"], "1");
}

INSTANTIATE_TEST_SUITE_P(H264AndH265, VencCodec, ::testing::Values(0u, 1u));

TEST_F(VencTest, MjpegStreamWritesEveryPictureAsJpeg) {
    main.u32Encodec = 2;
    main.u32Quality = 70;
    // Bit 0 only, so stream 0 runs without a sub stream.
    cap.u8StreamEnable = 1;
    Pipeline(main.u32Framerate);
    ASSERT_EQ(IPC_VENC_Init(&cap, &video), 0);
    std::vector<Frame> got = Read(0, 3);
    ASSERT_EQ(got.size(), 3u);
    for (const Frame &f : got) {
        EXPECT_EQ(f.head.u8FrameKind, 2);
        EXPECT_EQ(f.head.u8VideoCodec, 3);
    }
    std::string path = root("/pic.jpg");
    ASSERT_TRUE(videotest::WriteAll(path, got[2].data));
    EXPECT_EQ(videotest::DjpegSize(path), "1280 720");
}

// The sub record asks for 30 fps from a main stream of 15. The attributes must name channel 0 as
// source and carry 15 as both source and target rate.
TEST_F(VencTest, SubStreamIsScaledFromTheMainEncoderAtMostAtItsRate) {
    main.u32Framerate = 15;
    sub.u32Framerate = 30;
    Pipeline(15);
    ASSERT_EQ(IPC_VENC_Init(&cap, &video), 0);

    VXI_VENC_CHN_ATTR_S a;
    ASSERT_EQ(IPC_VENC_ChnAttrInit(1, &sub, &a), 0);
    EXPECT_EQ(a.bScaleFromChn, 1u);
    EXPECT_EQ(a.u32SrcChn, 0u);
    EXPECT_EQ(a.unRc.stBr.u32SrcFrameRate, 15u);
    EXPECT_EQ(a.unRc.stBr.u32DstFrameRate, 15u);

    std::vector<Frame> got = Read(1, 12);
    ASSERT_EQ(got.size(), 12u);
    EXPECT_EQ(got[0].head.u32PicSize, 640u << 16 | 360u);
    EXPECT_EQ(got[0].head.u8FrameRate, 15);
    // Picture times of a 15 fps source, whatever the sub record asks for.
    double avg = double(got.back().head.u64Pts - got[0].head.u64Pts) / (got.size() - 1);
    EXPECT_GT(avg, 55000.0);
    // One of the two bindings is Pipeline's own, ISP to post-processing; the other feeds the main
    // encoder.
    EXPECT_EQ(VXI_SIM_CallCount("VXI_SYS_Bind"), 2u) << "the sub stream takes no binding of its own";
}

// Words 12 to 23 of the attributes by rate-control mode.
struct RcCase {
    // result is the return value expected of IPC_VENC_ChnAttrInit, code is word 12. For a refused
    // mode the remaining fields are not looked at.
    unsigned rcMode, encodec;
    int result;
    uint32_t code;
    std::vector<uint32_t> words; /* 13 onwards */
};

// Checks the attribute structure as raw 32-bit words, so a field moved within the layout fails
// here even if its name still compiles.
TEST_F(VencTest, RateControlWordsFollowTheMode) {
    Pipeline(30);
    ASSERT_EQ(IPC_VENC_Init(&cap, &video), 0);
    IPC_CFG_STREAM_S rec = main;
    rec.u32Gop = 50;
    rec.u32Framerate = 25;
    rec.u32Bitrate = 3000;
    rec.u32MaxBitrate = 5000;
    rec.u32MinBitrate = 1000;
    rec.u32IQp = 20;
    rec.u32PQp = 24;
    rec.u32BQp = 28;
    // Four limits packed a byte each, lowest byte first: 0, 51, 0, 51 make 0x33003300, and 30, 51,
    // 30, 51 make 0x331E331E.
    const uint32_t cbrQp = 0 | 51u << 8 | 0u << 16 | 51u << 24, vbrQp = 30 | 51u << 8 | 30u << 16 | 51u << 24;
    // Rates go from the record's thousands to units: 3000 becomes 3000000. Modes 0 and 3 take
    // u32Bitrate, modes 1 and 4 the maximum, and mode 4 adds the maximum and minimum at the end.
    // Mode 6 carries the three QPs 20, 24 and 28 instead of a rate. Where a mode is listed for
    // both codecs, the H.265 code is the H.264 code plus 7, as 1 and 8 for mode 0.
    const RcCase cases[] = {
        {0, 0, 0, 1, {50, 1, 25, 25, 3000000, cbrQp, 10}},
        {1, 0, 0, 2, {50, 1, 25, 25, 5000000, vbrQp, 10}},
        {3, 0, 0, 4, {50, 1, 25, 25, 3000000, 0, 0}},
        {4, 0, 0, 5, {50, 1, 25, 25, 5000000, 1, 1, 5000000, 1000000}},
        {6, 0, 0, 6, {50, 25, 25, 20, 24, 28, 0}},
        {0, 1, 0, 8, {50, 1, 25, 25, 3000000, cbrQp, 10}},
        {1, 1, 0, 9, {50, 1, 25, 25, 5000000, vbrQp, 10}},
        {4, 1, 0, 12, {50, 1, 25, 25, 5000000, 1, 1, 5000000, 1000000}},
        {6, 1, 0, 13, {50, 25, 25, 20, 24, 28, 0}},
        {2, 0, -1, 0, {}},
        {5, 1, -1, 0, {}},
    };
    for (const RcCase &c : cases) {
        SCOPED_TRACE("RcMode " + std::to_string(c.rcMode) + " Encodec " + std::to_string(c.encodec));
        rec.u32RcMode = c.rcMode;
        rec.u32Encodec = c.encodec;
        VXI_VENC_CHN_ATTR_S a;
        ASSERT_EQ(IPC_VENC_ChnAttrInit(0, &rec, &a), c.result);
        // A refused mode leaves no attributes worth comparing, and the local structure was not
        // initialised.
        if (c.result)
            continue;
        const uint32_t *w = reinterpret_cast<const uint32_t *>(&a);
        EXPECT_EQ(w[0], c.encodec ? 265u : 96u);
        EXPECT_EQ(w[1], kW);
        EXPECT_EQ(w[7], kH);
        EXPECT_EQ(w[12], c.code);
        for (size_t i = 0; i < c.words.size(); i++)
            EXPECT_EQ(w[13 + i], c.words[i]) << "word " << 13 + i;
        // The longest list has nine words, 13 to 21, so it ends just before these two, which are
        // the same for all accepted modes.
        EXPECT_EQ(w[22], 0u);
        EXPECT_EQ(w[23], 2u);
    }
    // Dual-P groups are not supported: the attributes stand without a GOP structure.
    rec.u32RcMode = 0;
    // The loop left rec on the refused mode 5, hence the return to mode 0 above; a failure here
    // then comes from the group mode alone.
    rec.u32GopMode = 1;
    VXI_VENC_CHN_ATTR_S a;
    ASSERT_EQ(IPC_VENC_ChnAttrInit(0, &rec, &a), 0);
    EXPECT_EQ(a.s32IPQpDelta, 0);
    rec.u32Encodec = 3;
    EXPECT_EQ(IPC_VENC_ChnAttrInit(0, &rec, &a), -1);
}

TEST_F(VencTest, AFailedStartLeavesNothingBehind) {
    Pipeline(30);
    // Counted after Pipeline, so threads the source may have started are part of the baseline.
    const int threads = videotest::ThreadCount();
    sub.u32RcMode = 2;  // refused by the encoder
    EXPECT_EQ(IPC_VENC_Init(&cap, &video), -1);
    EXPECT_EQ(IPC_MBUFFER_GetCount(), 0);
    // Compares creations with destructions rather than with a fixed number, so it holds wherever
    // in the start the refusal happens.
    EXPECT_EQ(VXI_SIM_CallCount("VXI_VENC_CreateChn"), VXI_SIM_CallCount("VXI_VENC_DestroyChn"));
    EXPECT_EQ(videotest::ThreadCount(), threads);

    // With an accepted mode the same process must start normally, which shows that the failed
    // attempt blocks nothing.
    sub.u32RcMode = 1;
    ASSERT_EQ(IPC_VENC_Init(&cap, &video), 0);
    EXPECT_EQ(IPC_MBUFFER_GetCount(), 2);
    EXPECT_EQ(Read(1, 2).size(), 2u);
}

TEST_F(VencTest, StoppedStreamPausesItsThreadAndKeepsItsLastSecond) {
    Pipeline(30);
    ASSERT_EQ(IPC_VENC_Init(&cap, &video), 0);
    unsigned fps = 0, kbps = 0;
    // Statistics appear only after some time of encoding; waits up to 200 x 50 ms = 10 s for the
    // first non-zero rate.
    for (int i = 0; i < 200 && fps == 0; i++) {
        std::this_thread::sleep_for(50ms);
        ASSERT_EQ(IPC_VENC_GetBitInfo(0, &fps, &kbps), 0);
    }
    ASSERT_GT(fps, 0u);
    ASSERT_GT(kbps, 0u);
    auto streamThreads = [] {
        auto names = videotest::ThreadNames();
        return std::count_if(names.begin(), names.end(),
                             [](const std::string &n) { return n.rfind("GetStream", 0) == 0; });
    };
    ASSERT_EQ(streamThreads(), 2);
    // The sub stream stops before the main stream, from whose encoder it is scaled; the restart
    // below goes the other way round.
    ASSERT_EQ(IPC_VENC_StopStream(1), 0);
    ASSERT_EQ(IPC_VENC_StopStream(0), 0);
    EXPECT_EQ(IPC_VENC_GetCreatedByChn(0), 0);
    EXPECT_EQ(IPC_VENC_ReqIFrame(0), -1);
    // Taken after the stop, as the figures could still change up to then. The second reading must
    // equal this one.
    unsigned stopFps = 0, stopKbps = 0;
    ASSERT_EQ(IPC_VENC_GetBitInfo(0, &stopFps, &stopKbps), 0);
    std::this_thread::sleep_for(2500ms);  // two statistics ticks
    unsigned laterFps = 0, laterKbps = 0;
    ASSERT_EQ(IPC_VENC_GetBitInfo(0, &laterFps, &laterKbps), 0);
    EXPECT_EQ(laterFps, stopFps);
    EXPECT_EQ(laterKbps, stopKbps);
    EXPECT_EQ(streamThreads(), 2) << "stream threads stay, paused";
    auto names = videotest::ThreadNames();
    // The statistics thread still runs, so the unchanged figures are not just the result of its
    // having ended.
    EXPECT_NE(std::find(names.begin(), names.end(), "VencBitInfo"), names.end());

    // A stream never started reports nothing.
    unsigned f2 = 1, k2 = 1;
    // Both variables start at 1, so the zeros show that the call wrote them.
    ASSERT_EQ(IPC_VENC_GetBitInfo(2, &f2, &k2), 0);
    EXPECT_EQ(f2, 0u);
    EXPECT_EQ(k2, 0u);
    // Streams are numbered 0 to 3, so 4 is the first index out of range.
    EXPECT_EQ(IPC_VENC_GetBitInfo(4, &f2, &k2), -1);

    // Resumed: the same threads, a new channel, a key frame first.
    ASSERT_EQ(IPC_VENC_StartStream(0), 0);
    ASSERT_EQ(IPC_VENC_StartStream(1), 0);
    EXPECT_EQ(streamThreads(), 2);
    MBUFFER_READER_S *rd = IPC_MBUFFER_OpenRead(0);
    ASSERT_NE(rd, nullptr);
    ASSERT_EQ(IPC_MBUFFER_SetNewestFrame(rd), 0);
    // Only frames stamped after this moment count, so a key frame left in the buffer from before
    // the stop cannot satisfy the loop.
    uint64_t afterStop = 0;
    VXI_SYS_GetCurPTS(&afterStop);
    bool key = false;
    for (int i = 0; i < 60 && !key; i++) {
        MBUFFER_FRAME_HEAD_S h;
        char *data = nullptr;
        int len = 0;
        if (IPC_MBUFFER_ReadFrame(rd, &data, &len, &h) > 0 && h.u64Pts > afterStop)
            key = h.u8FrameKind == 0;
    }
    IPC_MBUFFER_CloseRead(rd);
    EXPECT_TRUE(key);
}

TEST_F(VencTest, KeyFrameOnRequestBeforeTheGroupEnds) {
    main.u32Gop = 300;
    cap.u8StreamEnable = 1;
    Pipeline(30);
    ASSERT_EQ(IPC_VENC_Init(&cap, &video), 0);
    EXPECT_EQ(IPC_VENC_ReqIFrame(1), -1) << "stream 1 is not enabled";
    EXPECT_EQ(IPC_VENC_ReqIFrame(7), -1);
    // sinceRequest stays at -1 until the fifth frame makes the request, then counts the frames up
    // to and including the next key frame, where Follow ends.
    int n = 0, sinceRequest = -1;
    videodump::Follow(
        0,
        [&](const Frame &f) {
            n++;
            if (n == 5) {
                EXPECT_EQ(IPC_VENC_ReqIFrame(0), 0);
                sinceRequest = 0;
                return true;
            }
            if (sinceRequest < 0)
                return true;
            sinceRequest++;
            return f.head.u8FrameKind != 0;
        },
        60s);
    EXPECT_GT(sinceRequest, 0);
    // Without the request, a reader that began at the group's first picture would meet the next
    // key frame at number 301, 296 after the request. The limit of 100 leaves room for frames
    // already on their way.
    EXPECT_LT(sinceRequest, 100) << "a key frame only at the end of the 300-frame group";
}

struct SnapSink {
    std::string path;
    // Atomic because the snapshot callback may run on a different thread from the one that reads
    // the count.
    std::atomic<int> calls{0};
};

// Copies the JPEG to a file before it returns. A failed write gives -5, a value the test can tell
// from the module's own -1.
int SaveJpeg(const unsigned char *data, unsigned int len, void *user) {
    auto *s = static_cast<SnapSink *>(user);
    s->calls++;
    return videotest::WriteAll(s->path, std::vector<uint8_t>(data, data + len)) ? 0 : -5;
}

TEST_F(VencTest, SnapshotsOfTwoThreadsAreEncodedOneAfterTheOther) {
    Pipeline(30);
    ASSERT_EQ(IPC_VENC_Init(&cap, &video), 0);
    VXI_VIDEO_FRAME_S frame;
    ASSERT_EQ(VXI_PPU_GetChnFrame(0, 2, &frame, 5000), 0);
    SnapSink a{root("/a.jpg")}, b{root("/b.jpg")};
    int ra = -1, rb = -1;
    std::thread ta([&] { ra = IPC_VENC_JpegSnap(&frame, &a, SaveJpeg); });
    std::thread tb([&] { rb = IPC_VENC_JpegSnap(&frame, &b, SaveJpeg); });
    ta.join();
    tb.join();
    // Both threads encode from this one frame, so it is released only after they are joined. The
    // joins also make ra and rb ready to read.
    VXI_PPU_ReleaseChnFrame(0, 2, &frame);
    EXPECT_EQ(ra, 0);
    EXPECT_EQ(rb, 0);
    // Without an ISP main channel the snapshot channel is 1920 x 1080.
    EXPECT_EQ(videotest::DjpegSize(a.path), "1920 1080");
    EXPECT_EQ(videotest::DjpegSize(b.path), "1920 1080");
    // Main stream, sub stream and one snapshot channel: the two requests shared the last.
    EXPECT_EQ(VXI_SIM_CallCount("VXI_VENC_CreateChn"), 3u);

    // The callback's result is the request's result; without a channel nothing is called.
    SnapSink bad{root("/no/such/dir.jpg")};
    ASSERT_EQ(VXI_PPU_GetChnFrame(0, 2, &frame, 5000), 0);
    EXPECT_EQ(IPC_VENC_JpegSnap(&frame, &bad, SaveJpeg), -5);
    EXPECT_EQ(IPC_VENC_DestroySnap(), 0);
    EXPECT_EQ(IPC_VENC_JpegSnap(&frame, &a, SaveJpeg), -1);
    VXI_PPU_ReleaseChnFrame(0, 2, &frame);
    // Still 1 from the first request: the one refused after IPC_VENC_DestroySnap did not reach the
    // callback.
    EXPECT_EQ(a.calls, 1);
    EXPECT_EQ(IPC_VENC_JpegSnap(nullptr, &a, SaveJpeg), -1);
}

// Bits 0 and 2 enable streams 0 and 2, which keep encoder channels of the same number. Channel 1
// is the lowest one left and must hold the JPEG encoder.
TEST_F(VencTest, SnapshotChannelTakesTheFirstChannelNoStreamUses) {
    cap.u8StreamEnable = 0x5;  // main streams of both sensors
    cap.u8SnsEnable = 3;
    video.astStream[2].u32Resolution = IPC_VIDEO_RES_720P;
    Pipeline(30);
    VXI_CHN_S isp{VXI_ID_ISP, 1, 2}, ppu{VXI_ID_PPU, 1, 2};
    VXI_ISP_CHN_ATTR_S ia{kW, kH, VXI_PIXEL_FORMAT_YUV_SP420, {0, 0, 0}, kW, kH};
    // Pipeline sets up sensor 0 only, so sensor 1 is added here. Its main picture is ISP channel 3
    // x 1 + 2 = 5, while the binding names it as device 1, channel 2.
    ASSERT_EQ(VXI_ISP_SetChnAttr(5, &ia), 0);
    ASSERT_EQ(VXI_ISP_EnableChn(5), 0);
    VXI_PPU_CHN_ATTR_S pa{kW, kH, VXI_PIXEL_FORMAT_YUV_SP420, 30, 30};
    ASSERT_EQ(VXI_PPU_SetChnAttr(1, 2, &pa), 0);
    ASSERT_EQ(VXI_SYS_Bind(&isp, &ppu), 0);
    ASSERT_EQ(IPC_VENC_Init(&cap, &video), 0);
    VXI_VENC_CHN_ATTR_S a;
    ASSERT_EQ(VXI_VENC_GetChnAttr(1, &a), 0) << "snapshot channel";
    EXPECT_EQ(a.enType, uint32_t(VXI_PT_JPEG));
    ASSERT_EQ(VXI_VENC_GetChnAttr(2, &a), 0);
    EXPECT_EQ(a.enType, uint32_t(VXI_PT_H264));
    EXPECT_EQ(Read(2, 2).size(), 2u);
    // The encoder must let go of sensor 1 before its binding is removed; TearDown knows only the
    // binding of sensor 0.
    IPC_VENC_UnInit();
    VXI_SYS_UnBind(&isp, &ppu);
}

}  // namespace
