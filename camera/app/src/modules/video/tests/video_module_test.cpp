// The whole video module on the simulated media library, started from the
// configuration store as ipcamd starts it, changed through the store's set
// operation, and read back through its media frame buffers.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "../../core/tests/cfg_fixture.h"
#include "ipc_cfg.h"
#include "ipc_mbuffer.h"
#include "ipc_video.h"
#include "ipc_video_refresh.h"
#include "test_support.h"
#include "video_test_util.h"
#include "vxi.h"
#include "vxi_sim.h"

using namespace std::chrono_literals;
using videodump::Frame;

namespace {

// Time on the clock that stamps the frames, in microseconds, so it can be compared with u64Pts
// directly.
uint64_t Now() {
    uint64_t t = 0;
    VXI_SYS_GetCurPTS(&t);
    return t;
}

// Every video frame of a buffer from the moment it is made, on a thread of its own.
class Collector {
public:
    // The thread starts in the constructor's body, when all members exist, and owns the reader
    // from then on, closing it as it ends. If the buffer cannot be opened, no thread runs, frames_
    // stays empty and WaitPast returns false after its full wait.
    explicit Collector(int buf) {
        MBUFFER_READER_S *rd = IPC_MBUFFER_OpenRead(buf);
        if (!rd)
            return;
        IPC_MBUFFER_SetNewestFrame(rd);
        thread_ = std::thread([this, rd] {
            Frame f;
            // The flag is looked at between reads, so Stop takes effect once the current ReadFrame
            // has returned.
            while (!stop_) {
                char *data = nullptr;
                int len = 0;
                if (IPC_MBUFFER_ReadFrame(rd, &data, &len, &f.head) <= 0 ||
                    f.head.u32FrameType != MBUFFER_FRAME_TYPE_VIDEO)
                    continue;
                // Copies the payload out of the reader's memory before the next read can replace
                // it.
                f.data.assign(data, data + len);
                // Locked just for the append, so a slow read does not block a test that is looking
                // at the frames.
                std::lock_guard<std::mutex> g(mu_);
                frames_.push_back(f);
            }
            IPC_MBUFFER_CloseRead(rd);
        });
    }
    // The thread uses mu_ and frames_, so it must be joined before the members are destroyed.
    // Calling Stop by hand first is fine: after the join the thread is no longer joinable and the
    // second call does nothing.
    ~Collector() { Stop(); }
    void Stop() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    // Waits until a frame stamped after t arrived; false after a generous bound.
    bool WaitPast(uint64_t t) {
        // 1200 rounds of 50 ms make a bound of one minute, apart from the time spent on the
        // checks.
        for (int i = 0; i < 1200; i++) {
            {
                std::lock_guard<std::mutex> g(mu_);
                // Looking at the last frame is enough as long as the buffer delivers frames in
                // stamp order.
                if (!frames_.empty() && frames_.back().head.u64Pts > t)
                    return true;
            }
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    // Waits until n frames stamped after t arrived (a loaded machine encodes
    // fewer per second); false after a generous bound.
    bool WaitFramesAfter(uint64_t t, size_t n) {
        for (int i = 0; i < 1200; i++) {
            {
                std::lock_guard<std::mutex> g(mu_);
                // Counted anew in each round over the whole list, so frames collected before the
                // call count too if their stamp lies after t.
                size_t after = 0;
                for (const Frame &f : frames_)
                    after += f.head.u64Pts > t;
                if (after >= n)
                    return true;
            }
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    // Returns a copy, which the test can walk without the lock even while the thread goes on
    // collecting.
    std::vector<Frame> Frames() {
        std::lock_guard<std::mutex> g(mu_);
        return frames_;
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mu_;
    std::vector<Frame> frames_;
};

// kbit/s of the frames stamped in [from, to).
double Kbps(const std::vector<Frame> &frames, uint64_t from, uint64_t to) {
    // The interval must not be empty, as its length is the divisor. Example: 500000 bytes over
    // 2000000 microseconds are 4000 kbit in 2 s, so 2000 kbit/s. A frame stamped exactly at to
    // belongs to the next interval.
    uint64_t bytes = 0;
    for (const Frame &f : frames)
        if (f.head.u64Pts >= from && f.head.u64Pts < to)
            bytes += f.data.size();
    return bytes * 8.0 / 1000.0 / ((to - from) / 1e6);
}

// SetUp starts the store but not the video module, so a test can change records that the start
// will then read, or arm a fault for the start itself.
class VideoModule : public ::testing::Test {
protected:
    ipctest::TempRoot root{"/dev/shm"};

    void SetUp() override {
        VXI_SIM_Reset();
        cfgtest::ClearCallbacks();
        ASSERT_EQ(IPC_CFG_Init(), 0);
    }
    // Runs after a failed or missing start as well. The video module goes down before the store it
    // was configured from, and the grain returns to 0 because RateSet raises it for the whole
    // process.
    void TearDown() override {
        IPC_VIDEO_UnInit();
        IPC_CFG_UnInit();
        VXI_SIM_SetGrain(0);
    }
    static IPC_CFG_STREAM_S Stream(int k) {
        IPC_CFG_STREAM_S s{};
        EXPECT_EQ(IPC_CFG_GetParam(k, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_STREAM, &s), 0);
        return s;
    }
    static int Set(int k, IPC_CFG_STREAM_S s) {
        return IPC_CFG_SetParam(k, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_STREAM, &s);
    }
    // Frames of buffer buf from the latest key frame on.
    static std::vector<Frame> Read(int buf, size_t n) { return videodump::Take(buf, n, 60s); }
    // Joins the frames from index from on into one raw stream. For a decodable file that index has
    // to be a key frame.
    std::string Write(const std::string &name, const std::vector<Frame> &frames, size_t from = 0) {
        std::vector<uint8_t> bytes;
        for (size_t i = from; i < frames.size(); i++)
            bytes.insert(bytes.end(), frames[i].data.begin(), frames[i].data.end());
        std::string path = root("/" + name);
        EXPECT_TRUE(videotest::WriteAll(path, bytes));
        return path;
    }
};

TEST_F(VideoModule, DefaultStreamsFillTheirBuffers) {
    ASSERT_EQ(IPC_VIDEO_Init(), 0);
    EXPECT_EQ(IPC_MBUFFER_GetCount(), 2);
    EXPECT_EQ(IPC_MBUFFER_OpenRead(2), nullptr);
    struct Want {
        int buf;
        uint32_t w, h;
    };
    for (Want want : {Want{0, 1920, 1080}, Want{1, 640, 360}}) {
        // Starting at a key frame, all 35 frames can be decoded, which the nb_read_frames check
        // below relies on.
        std::vector<Frame> got = Read(want.buf, 35);
        ASSERT_EQ(got.size(), 35u) << "Stream" << want.buf;
        EXPECT_EQ(got[0].head.u8FrameKind, 0);
        // Width in the upper 16 bits, height in the lower: 1920 x 1080 is 1920 * 65536 + 1080 =
        // 125830200.
        EXPECT_EQ(got[0].head.u32PicSize, want.w << 16 | want.h);
        EXPECT_EQ(got[0].head.u8VideoCodec, 1);
        EXPECT_EQ(got[0].head.u8FrameRate, 30);
        auto probe = videotest::Probe(Write("s.h264", got), "h264");
        EXPECT_EQ(probe["codec_name"], "h264") << probe["error"];
        EXPECT_EQ(probe["profile"], "Main");
        EXPECT_EQ(probe["width"], std::to_string(want.w));
        EXPECT_EQ(probe["height"], std::to_string(want.h));
        EXPECT_EQ(probe["nb_read_frames"], "35");
    }
}

// The rate the stream's rate-control mode uses, set through the store.
struct RateCase {
    // The pointer to member lets one test body write either u32MaxBitrate or u32Bitrate, through
    // s.*c.rate.
    const char *name;
    unsigned rcMode;
    unsigned IPC_CFG_STREAM_S::*rate;
};

class RateSet : public VideoModule, public ::testing::WithParamInterface<RateCase> {};

TEST_P(RateSet, ChangesTheRunningStreamWithinTwoSeconds) {
    const RateCase &c = GetParam();
    VXI_SIM_SetGrain(2);  // a scene the encoder needs its whole rate for
    IPC_CFG_STREAM_S s = Stream(0);
    s.u32RcMode = c.rcMode;
    s.*c.rate = 4096;
    ASSERT_EQ(Set(0, s), 0);
    ASSERT_EQ(IPC_VIDEO_Init(), 0);
    Collector col(0);
    // Three seconds of stream first, so that the two-second window before the change lies wholly
    // in collected frames and clear of the start.
    ASSERT_TRUE(col.WaitPast(Now() + 3000000));

    const uint32_t creates = VXI_SIM_CallCount("VXI_VENC_CreateChn");
    const uint32_t destroys = VXI_SIM_CallCount("VXI_VENC_DestroyChn");
    s.*c.rate = 256;
    // Taken before the set, so no frame made under the new rate can fall into the window that ends
    // at t.
    const uint64_t t = Now();
    ASSERT_EQ(Set(0, s), 0);
    ASSERT_TRUE(col.WaitPast(t + 4000000));
    col.Stop();

    std::vector<Frame> frames = col.Frames();
    double before = Kbps(frames, t - 2000000, t);
    // The first two seconds after the change are left out of both windows; that is the time the
    // encoder gets to settle.
    double after = Kbps(frames, t + 2000000, t + 4000000);
    RecordProperty("kbps_before", std::to_string(before));
    RecordProperty("kbps_after", std::to_string(after));
    // The limit is 384 kbit/s. The second check compares the windows with each other: if 300 is
    // measured afterwards, more than 750 must have been measured before.
    EXPECT_LT(after, 256 * 1.5) << "before " << before;
    EXPECT_GT(before, 2.5 * after);
    EXPECT_EQ(VXI_SIM_CallCount("VXI_VENC_CreateChn"), creates) << "the stream is not re-created";
    EXPECT_EQ(VXI_SIM_CallCount("VXI_VENC_DestroyChn"), destroys);
    EXPECT_EQ(Stream(0).*c.rate, 256u);
}

INSTANTIATE_TEST_SUITE_P(ByMode, RateSet,
                         ::testing::Values(RateCase{"VbrMaxBitrate", 1, &IPC_CFG_STREAM_S::u32MaxBitrate},
                                           RateCase{"CbrBitrate", 0, &IPC_CFG_STREAM_S::u32Bitrate}),
                         [](const auto &i) { return std::string(i.param.name); });

// A change the encoder channel cannot take in place.
struct RecreateCase {
    // A null profile skips the profile check, as the hevc case does.
    const char *name;
    void (*edit)(IPC_CFG_STREAM_S &);
    const char *codec; /* ffprobe's codec name, format for raw input */
    unsigned w, h;
    const char *profile;
};

class Recreate : public VideoModule, public ::testing::WithParamInterface<RecreateCase> {};

TEST_P(Recreate, BothStreamsOfTheSensorStartAgainWithAKeyFrame) {
    const RecreateCase &c = GetParam();
    ASSERT_EQ(IPC_VIDEO_Init(), 0);
    Collector main(0), sub(1);
    ASSERT_TRUE(main.WaitPast(Now() + 500000));
    const uint32_t creates = VXI_SIM_CallCount("VXI_VENC_CreateChn");
    IPC_CFG_STREAM_S s = Stream(0);
    c.edit(s);
    ASSERT_EQ(Set(0, s), 0);
    // Taken after the set has returned, when the new channels exist. A frame stamped later than t
    // therefore cannot come from the old ones.
    const uint64_t t = Now();
    // Only the record of stream 0 was edited, yet both channels are created again.
    EXPECT_EQ(VXI_SIM_CallCount("VXI_VENC_CreateChn"), creates + 2) << "main and sub stream";
    // Two groups of pictures: the first key frame may be stamped before t.
    ASSERT_TRUE(main.WaitFramesAfter(t, 2 * s.u32Gop + 5));
    ASSERT_TRUE(sub.WaitFramesAfter(t, 2 * s.u32Gop + 5));
    main.Stop();
    sub.Stop();

    // Every frame stamped after the set comes from the new channel.
    for (Collector *col : {&main, &sub}) {
        std::vector<Frame> frames = col->Frames();
        // first is the first frame stamped after t and key the first key frame from there on. The
        // header checks start at first, since the frames in between must already show the new
        // codec and size.
        size_t first = 0;
        while (first < frames.size() && frames[first].head.u64Pts <= t)
            first++;
        size_t key = first;
        while (key < frames.size() && frames[key].head.u8FrameKind != 0)
            key++;
        bool isMain = col == &main;
        ASSERT_LT(key, frames.size()) << "no key frame after the set in Stream" << !isMain;
        for (size_t i = first; i < frames.size(); i++) {
            // The frame header counts codecs from 1 and the record from 0, so a stored 0 appears
            // as 1. The sub stream is compared with its own record, which the edit did not touch.
            EXPECT_EQ(frames[i].head.u8VideoCodec, Stream(isMain ? 0 : 1).u32Encodec + 1);
            if (isMain) {
                EXPECT_EQ(frames[i].head.u32PicSize, c.w << 16 | c.h) << "frame " << i;
            }
        }
        if (!isMain)
            continue;
        // Written from the key frame on, because a decoder cannot begin with a frame that refers
        // to earlier ones.
        auto probe = videotest::Probe(Write("after", frames, key), c.codec);
        EXPECT_EQ(probe["codec_name"], c.codec) << probe["error"];
        EXPECT_EQ(probe["width"], std::to_string(c.w));
        EXPECT_EQ(probe["height"], std::to_string(c.h));
        if (c.profile) {
            EXPECT_EQ(probe["profile"], c.profile);
        }
    }
    EXPECT_EQ(Stream(0).u32Encodec, s.u32Encodec);
}

// Every edit has to differ from the default record, or the set would change nothing and no channel
// would be created. Size and profile are those expected of the main stream after the edit.
INSTANTIATE_TEST_SUITE_P(
    ByField, Recreate,
    ::testing::Values(
        RecreateCase{"Resolution", [](IPC_CFG_STREAM_S &s) { s.u32Resolution = 4; }, "h264", 1280, 720,
                     "Main"},
        RecreateCase{"Encodec", [](IPC_CFG_STREAM_S &s) { s.u32Encodec = 1; }, "hevc", 1920, 1080, nullptr},
        RecreateCase{"Profile", [](IPC_CFG_STREAM_S &s) { s.u32Profile = 2; }, "h264", 1920, 1080, "High"},
        RecreateCase{"RcMode", [](IPC_CFG_STREAM_S &s) { s.u32RcMode = 0; }, "h264", 1920, 1080, "Main"}),
    [](const auto &i) { return std::string(i.param.name); });

TEST_F(VideoModule, RcModeChangeRunsTheChannelUnderTheNewMode) {
    ASSERT_EQ(IPC_VIDEO_Init(), 0);
    IPC_CFG_STREAM_S s = Stream(0);
    s.u32RcMode = 0;
    // The record holds kbit/s and the channel bit/s, so 2000 must arrive as 2000000.
    s.u32Bitrate = 2000;
    ASSERT_EQ(Set(0, s), 0);
    VXI_VENC_CHN_ATTR_S a;
    ASSERT_EQ(VXI_VENC_GetChnAttr(0, &a), 0);
    EXPECT_EQ(a.enRcMode, uint32_t(VXI_VENC_RC_H264CBR));
    EXPECT_EQ(a.unRc.stBr.u32BitRate, 2000000u);
}

TEST_F(VideoModule, UnchangedSetSucceedsAndTouchesNothing) {
    ASSERT_EQ(IPC_VIDEO_Init(), 0);
    IPC_CFG_STREAM_S s = Stream(0);
    // Called directly, the refresh reports an unchanged record with -2, apart from the -1 for an
    // error. Through the store the same case is a success and returns 0, as the set below shows.
    EXPECT_EQ(IPC_VIDEO_RefreshStream(0, &s), -2);
    VXI_SIM_ResetCalls();
    EXPECT_EQ(Set(0, s), 0);
    // The OSD's clock and box threads and the stream getters call the library on their own.
    std::string log(VXI_SIM_CallLog(nullptr, 0) + 1, '\0');
    log.resize(VXI_SIM_CallLog(&log[0], log.size()));
    // rfind at position 0 tests for a prefix. The space at the end of the two stream getters'
    // names keeps longer names that begin alike from being let through.
    for (const std::string &call : ipctest::SplitLines(log))
        if (call.rfind("VXI_RGN_", 0) != 0 && call.rfind("VXI_SYS_GetCurPTS", 0) != 0 &&
            call.rfind("VXI_VENC_GetStream ", 0) != 0 && call.rfind("VXI_VENC_ReleaseStream ", 0) != 0)
            ADD_FAILURE() << "media library call " << call;
    EXPECT_EQ(IPC_VIDEO_RefreshStream(0, nullptr), -1);
}

TEST_F(VideoModule, RecordTheEncoderCannotTakeIsRefusedAndTheStreamRuns) {
    ASSERT_EQ(IPC_VIDEO_Init(), 0);
    IPC_CFG_STREAM_S s = Stream(0);
    const unsigned was = s.u32RcMode;
    s.u32RcMode = 2;  // AVBR
    VXI_SIM_ResetCalls();
    // When the refresh refuses, the set fails and the store keeps the old mode. The refusal comes
    // before anything is torn down, as the destroy count of 0 shows.
    EXPECT_EQ(Set(0, s), -1);
    EXPECT_EQ(Stream(0).u32RcMode, was);
    EXPECT_EQ(VXI_SIM_CallCount("VXI_VENC_DestroyChn"), 0u);
    Collector col(0);
    EXPECT_TRUE(col.WaitPast(Now() + 300000)) << "the stream still runs";
}

TEST_F(VideoModule, MainFrameRateAppliesInPlaceToBothStreams) {
    ASSERT_EQ(IPC_VIDEO_Init(), 0);
    IPC_CFG_STREAM_S s = Stream(0);
    s.u32Framerate = 15;
    VXI_SIM_ResetCalls();
    ASSERT_EQ(Set(0, s), 0);
    EXPECT_EQ(VXI_SIM_CallCount("VXI_VENC_CreateChn"), 0u);
    VXI_VENC_CHN_ATTR_S a;
    // Channel 1 is the sub stream's: a new main rate is applied to it as well, while its stored
    // record goes on holding 30.
    ASSERT_EQ(VXI_VENC_GetChnAttr(1, &a), 0);
    EXPECT_EQ(a.unRc.stBr.u32DstFrameRate, 15u);
    EXPECT_EQ(Stream(1).u32Framerate, 30u) << "the stored sub record keeps its rate";
    const uint64_t t = Now();
    Collector col(1);
    // Waits until two seconds past the change, so the last frame collected was encoded at the new
    // rate.
    ASSERT_TRUE(col.WaitPast(t + 2000000));
    col.Stop();
    std::vector<Frame> frames = col.Frames();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back().head.u8FrameRate, 15);
}

struct JpegSink {
    std::string path;
    int calls = 0;
};

// The calls are counted even if the write fails, so the test can tell a picture that was not
// delivered from one that could not be saved. A failed write is returned to the capture as -1.
int SaveJpeg(const unsigned char *data, unsigned int len, void *user) {
    auto *s = static_cast<JpegSink *>(user);
    s->calls++;
    return videotest::WriteAll(s->path, std::vector<uint8_t>(data, data + len)) ? 0 : -1;
}

TEST_F(VideoModule, CaptureWritesAJpegOfTheMainPicture) {
    ASSERT_EQ(IPC_VIDEO_Init(), 0);
    // Waits for a first encoded frame, so that there is a main picture to capture.
    Read(0, 1);  // the main picture runs
    JpegSink sink{root("/capture.jpg")};
    ASSERT_EQ(IPC_VIDEO_Capture(0, &sink, SaveJpeg), 0);
    EXPECT_EQ(videotest::DjpegSize(sink.path), "1920 1080");
    EXPECT_EQ(IPC_VIDEO_Capture(1, &sink, SaveJpeg), -1) << "sensor 1 is not in use";
    // Still 1 after the refused capture of sensor 1: the callback was not called for it.
    EXPECT_EQ(sink.calls, 1);

    IPC_CFG_CAPTURE_S q{40};
    ASSERT_EQ(IPC_CFG_SetParam(0, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_CAPTURE, &q), 0);
    VXI_VENC_CHN_ATTR_S a;
    ASSERT_EQ(VXI_VENC_GetChnAttr(2, &a), 0) << "the snapshot channel follows the two streams";
    EXPECT_EQ(a.u32Qfactor, 40u);
}

// Returns 7, a value unlike the usual 0 and -1, so the test can see that the dump hands the
// callback's result back to its caller. A null mapping gives -1 instead.
int CheckRaw(void *virt, unsigned int size, void *user) {
    *static_cast<unsigned *>(user) = size;
    return virt ? 7 : -1;
}

TEST_F(VideoModule, RawDumpHandsTheMappedFrameToTheCallback) {
    ASSERT_EQ(IPC_VIDEO_Init(), 0);
    Read(0, 1);
    unsigned size = 0;
    EXPECT_EQ(IPC_VIDEO_DumpPpuFrame(0, 2, &size, CheckRaw), 7);
    // One byte of luma per pixel plus half a byte of chroma: 3110400 bytes.
    EXPECT_EQ(size, 1920u * 1080 * 3 / 2);
    EXPECT_EQ(IPC_VIDEO_DumpPpuFrame(0, 2, nullptr, nullptr), 0);
    EXPECT_EQ(IPC_VIDEO_DumpPpuFrame(0, 4, &size, CheckRaw), -1) << "channel 4 is not in use";
}

TEST_F(VideoModule, FailedStartStopsEverythingAndRegistersNoCallback) {
    // Counted before the start, so the comparison below finds any thread that the failed start
    // left running.
    const int threads = videotest::ThreadCount();
    VXI_SIM_SetFault("VXI_VENC_CreateChn", 0x1234, 1, 1);  // the sub stream
    EXPECT_EQ(IPC_VIDEO_Init(), -1);
    EXPECT_EQ(IPC_MBUFFER_GetCount(), 0);
    EXPECT_EQ(videotest::ThreadCount(), threads);
    EXPECT_GE(VXI_SIM_CallCount("VXI_VBP_Exit"), 2u);

    // The store now keeps a stream record without anyone applying it.
    VXI_SIM_ResetCalls();
    IPC_CFG_STREAM_S s = Stream(0);
    s.u32Bitrate = 1000;
    EXPECT_EQ(Set(0, s), 0);
    EXPECT_EQ(Stream(0).u32Bitrate, 1000u);
    // Without a name the count covers all library calls. A set of a stream record after a failed
    // start must not cause a single one, because no refresh is registered.
    EXPECT_EQ(VXI_SIM_CallCount(nullptr), 0u);
}

}  // namespace

namespace {

IPC_CFG_IMAGE_S Image(int s) {
    IPC_CFG_IMAGE_S img{};
    EXPECT_EQ(IPC_CFG_GetParam(s, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_IMAGE, &img), 0);
    return img;
}

// Rotation counts quarter turns, so 0 and 2 keep the axes while 1 and 3 swap width and height. The
// order of the steps matters, as each count depends on the rotation before: 0 to 2 and 3 to 1 keep
// the channels, 2 to 3 and 1 to 0 replace both.
TEST_F(VideoModule, RotationAcrossTheAxesRecreatesTheStreamsAHalfTurnDoesNot) {
    IPC_CFG_STREAM_S s = Stream(0);
    s.u32Resolution = 4;  // 1080 lines cannot turn a quarter
    ASSERT_EQ(Set(0, s), 0);
    ASSERT_EQ(IPC_VIDEO_Init(), 0);
    struct Turn {
        unsigned char rotate;
        uint32_t newChannels;
    };
    for (Turn turn : {Turn{2, 0}, Turn{3, 2}, Turn{1, 0}, Turn{0, 2}}) {
        SCOPED_TRACE("to rotation " + std::to_string(turn.rotate));
        IPC_CFG_IMAGE_S img = Image(0);
        img.u8Rotate = turn.rotate;
        VXI_SIM_ResetCalls();
        ASSERT_EQ(IPC_CFG_SetParam(0, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_IMAGE, &img), 0);
        EXPECT_EQ(VXI_SIM_CallCount("VXI_VENC_CreateChn"), turn.newChannels);
        EXPECT_EQ(Image(0).u8Rotate, turn.rotate);
    }
    VXI_SIM_ResetCalls();
    IPC_CFG_IMAGE_S img = Image(0);
    img.u8Rotate = 1;
    ASSERT_EQ(IPC_CFG_SetParam(0, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_IMAGE, &img), 0);
    std::vector<Frame> got;
    // The buffer can still hold frames from before the turn, so frames of another size are
    // skipped. The callback asks for more until ten are kept.
    videodump::Follow(
        0,
        [&](const Frame &f) {
            if (f.head.u32PicSize == (720u << 16 | 1280u))
                got.push_back(f);
            return got.size() < 10;
        },
        60s);
    ASSERT_EQ(got.size(), 10u) << "the turned stream is 720 wide and 1280 high";
    // The first frame of the new size must be a key frame, since the file written from got begins
    // with it.
    EXPECT_EQ(got[0].head.u8FrameKind, 0);
    auto probe = videotest::Probe(Write("turned.h264", got), "h264");
    EXPECT_EQ(probe["width"], "720");
    EXPECT_EQ(probe["height"], "1280");
}

TEST_F(VideoModule, SensorRateBoundsTheStreamRateOptionsNotTheRecords) {
    ASSERT_EQ(IPC_VIDEO_Init(), 0);
    IPC_CFG_VIN_S vin{};
    ASSERT_EQ(IPC_CFG_GetParam(0, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_VIN, &vin), 0);
    vin.u32FpsMode = 3;  // 25 fps
    ASSERT_EQ(IPC_CFG_SetParam(0, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_VIN, &vin), 0);
    // A change of the sensor rate lowers the upper limit and the default in both streams' option
    // tables to 25, but leaves the stored 30 in their records.
    for (int k : {0, 1}) {
        IPC_CFG_OPTION_S *table = nullptr;
        ASSERT_EQ(IPC_CFG_GetOptions(k, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_STREAM, &table), 0);
        IPC_CFG_OPTION_S *fr = IPC_CFG_FindOption(table, "Framerate");
        ASSERT_NE(fr, nullptr);
        EXPECT_EQ(fr->dMax, 25.0) << "stream " << k;
        EXPECT_STREQ(fr->szDefault, "25");
        EXPECT_EQ(Stream(k).u32Framerate, 30u);
    }
    EXPECT_EQ(IPC_CFG_SetParam(0, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_VIN, &vin), 0) << "unchanged";
    vin.u32FpsMode = 4;
    ASSERT_EQ(IPC_CFG_SetParam(0, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_VIN, &vin), 0);
}

}  // namespace

namespace {

TEST_F(VideoModule, MainFrameRateWithoutSubStreamApplies) {
    // The capability is changed before the start, so the module comes up with the main stream
    // alone and one buffer.
    IPC_CFG_CAPABILITY_S cap{};
    ASSERT_EQ(IPC_CFG_GetParam(0, IPC_CFG_PARAM_CAPABILITY, 0, &cap), 0);
    cap.u8StreamEnable = 1;
    ASSERT_EQ(IPC_CFG_SetParam(0, IPC_CFG_PARAM_CAPABILITY, 0, &cap), 0);
    ASSERT_EQ(IPC_VIDEO_Init(), 0);
    ASSERT_EQ(IPC_MBUFFER_GetCount(), 1);
    IPC_CFG_STREAM_S s = Stream(0);
    s.u32Framerate = 20;
    // A new main rate is normally passed on to the sub stream too. With none running, the set must
    // still succeed and reach channel 0.
    EXPECT_EQ(Set(0, s), 0);
    EXPECT_EQ(Stream(0).u32Framerate, 20u);
    VXI_VENC_CHN_ATTR_S a;
    ASSERT_EQ(VXI_VENC_GetChnAttr(0, &a), 0);
    EXPECT_EQ(a.unRc.stBr.u32DstFrameRate, 20u);
}

}  // namespace
