// The recording service against the real configuration store and media frame
// buffers, with the recorder and the snapshot replaced by recording fakes:
// what it hands the recorder, how "RecCheck" switches the channels with a set
// clock, the refresh of the record configuration and the photo path.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "ipc_cfg.h"
#include "ipc_cfg_param.h"
#include "ipc_mbuffer.h"
#include "ipc_record.h"
#include "ipc_video.h"
#include "rec_clock.h"
#include "test_support.h"

using namespace std::chrono_literals;

namespace {

// Stands in for the recorder and the video module at link time: the functions defined below carry
// their names, so calls the service makes land in one shared record. Tests put settings into the
// store or the clock, let the service run, and then read what arrived here. The service's periodic
// round reports channel states while a test is reading, so the fields the fakes touch are used
// under the mutex. The fixture empties the call lists before each test and stops the service
// before the store afterwards.
struct Fake {
    std::mutex m;
    int inits = 0;
    REC_WORK_DESC_S desc{};
    REC_WORK_OPS_S ops{};
    std::vector<REC_WORK_DESC_S> cfgs;
    std::vector<std::pair<int, int>> states;  // (channel, on) in call order
    // The snapshot the video module hands over: its size, or -1 for no frame.
    long long snapSize = 1000;
};
// A function-local static is built on first use, so the fakes and the tests reach the same object.
// It lives for the whole process, which is why Reset has to empty it between tests.
Fake &F() {
    static Fake f;
    return f;
}

}  // namespace

// Both structures are copied, so a test can inspect them after the caller's own storage is gone.
// Reset leaves these copies alone; a count of one in inits is what shows they belong to the
// current start.
extern "C" int REC_WORK_Init(const REC_WORK_DESC_S *pstDesc, const REC_WORK_OPS_S *pstOps) {
    std::lock_guard<std::mutex> l(F().m);
    F().inits++;
    F().desc = *pstDesc;
    F().ops = *pstOps;
    return 0;
}
extern "C" void REC_WORK_Deinit(void) {}
// Each call is appended rather than overwriting the last, so a test can tell that no configuration
// was passed on from one that was passed on once.
extern "C" int REC_WORK_SetCfg(const REC_WORK_DESC_S *pstDesc) {
    std::lock_guard<std::mutex> l(F().m);
    F().cfgs.push_back(*pstDesc);
    return 0;
}
// NextRound depends on call order to separate an old round from a new one, so entries are kept in
// sequence and not folded per channel.
extern "C" int REC_WORK_SetRecState(int s32Chn, int s32On) {
    std::lock_guard<std::mutex> l(F().m);
    F().states.emplace_back(s32Chn, s32On);
    return 0;
}
// The callback runs before this function returns, and its result becomes the return value, so a
// rejected picture reaches the caller as a failure.
extern "C" int IPC_VIDEO_Capture(int, void *pUser, IPC_VENC_SNAP_FN pfnCallback) {
    long long size;
    {
        // The size is copied out and the lock released first, so the callback never runs with the
        // mutex held.
        std::lock_guard<std::mutex> l(F().m);
        size = F().snapSize;
    }
    // A negative size fails without calling the callback at all, unlike size 0, which reaches it
    // with a null pointer.
    if (size < 0)
        return -1;
    // The fixed fill byte lets a test recognise the last copied byte.
    std::vector<unsigned char> jpeg(static_cast<size_t>(size), 0x5a);
    return pfnCallback(jpeg.empty() ? nullptr : jpeg.data(), static_cast<unsigned>(size), pUser);
}

namespace {

// Seconds since the epoch of a UTC time on Thursday 2026-12-17 (weekday 4).
int64_t Thursday(int h, int m, int s) {
    // The constant is midnight, 20804 days after the epoch. The epoch was a Thursday and 20804 is
    // 7 * 2972, so this day is one too. Thursday(6, 0, 0) gives 1797465600 + 21600 = 1797487200.
    return 1797465600 + h * 3600 + m * 60 + s;
}
// Index of that day in astTiming; one less is the day before.
constexpr int kThursday = 4;

class RecordService : public ::testing::Test {
protected:
    void SetUp() override {
        // With local time equal to UTC, weekday and second of day come out as Thursday() built
        // them, whatever zone the host uses.
        setenv("TZ", "UTC", 1);
        tzset();
        Reset();
    }
    void TearDown() override {
        // The service goes first because it works from the store's settings. Some tests have
        // already made these calls themselves, or never got the service started, so both must cope
        // with that. The clock is put back last, or a set time would leak into the next test.
        IPC_RECORD_Deinit();
        IPC_CFG_UnInit();
        REC_CLOCK_Reset();
    }
    // Also called between the cases of a table, where a count left over from the previous start
    // would break the check for exactly one init.
    static void Reset() {
        std::lock_guard<std::mutex> l(F().m);
        F().inits = 0;
        F().cfgs.clear();
        F().states.clear();
        F().snapSize = 1000;
    }
    // Starts the store, with its capability and record files edited first
    // (jq expressions) when asked.
    void StartStore(const std::string &capabilityEdit = "", const std::string &recordEdit = "") {
        if (!capabilityEdit.empty() || !recordEdit.empty()) {
            // This extra start and stop leaves the configuration files on disk, so that jq has
            // something to edit before the real start reads them.
            ASSERT_EQ(IPC_CFG_Init(), 0);
            IPC_CFG_UnInit();
            for (const auto &e : {std::make_pair(capabilityEdit, "capability.json"),
                                  std::make_pair(recordEdit, "record.json")}) {
                if (e.first.empty())
                    continue;
                std::string file = root_("/opt/config/") + e.second;
                // The whole output is collected before the file is rewritten, so jq never reads a
                // file that is being truncated. A bad expression or a missing file shows up as
                // empty output.
                std::string out = ipctest::Shell("jq '" + e.first + "' " + file);
                ASSERT_FALSE(out.empty()) << file;
                ASSERT_TRUE(ipctest::WriteFile(file, out));
            }
        }
        ASSERT_EQ(IPC_CFG_Init(), 0);
    }
    static IPC_CFG_RECORD_S Record() {
        IPC_CFG_RECORD_S r{};
        // EXPECT and not ASSERT, because a fatal gtest assertion can only be used in a function
        // returning void.
        EXPECT_EQ(IPC_CFG_GetParam(0, IPC_CFG_PARAM_RECORD, 0, &r), 0);
        return r;
    }
    // The states of channels 0 and 1 that "RecCheck" set in a round that
    // started after the call: a round that read the old settings makes at
    // most two calls after it, every round one call per channel.
    static std::pair<int, int> NextRound() {
        {
            std::lock_guard<std::mutex> l(F().m);
            F().states.clear();
        }
        // If no round comes, the -1 values stay and match neither 0 nor 1, so the caller's
        // comparisons fail as well.
        std::pair<int, int> out{-1, -1};
        bool got = ipctest::WaitFor(
            [&] {
                std::lock_guard<std::mutex> l(F().m);
                if (F().states.size() < 4)
                    return false;
                // The channel number decides the slot, not the position. If the list was cleared
                // between the two calls of a round, it reads: old 1, new 0, new 1, next 0. Entries
                // 2 and 3 are then channel 1 followed by channel 0, both from settled rounds.
                for (size_t i = 2; i < 4; ++i)
                    (F().states[i].first == 0 ? out.first : out.second) = F().states[i].second;
                return true;
            },
            30s);
        EXPECT_TRUE(got) << "no round of RecCheck";
        return out;
    }
    ipctest::TempRoot root_{"/dev/shm"};
};

// Restarts store and service for each case and checks the descriptor that arrives. The channel
// count is not simply the number enabled: SnsEnable 2 gives two channels just as 3 does, while
// TOFSns 1 brings 3 down to one.
TEST_F(RecordService, DescriptorAndCallbacksFromTheConfiguration) {
    struct Case {
        const char *capability;
        uint8_t chn;
    } cases[] = {
        {".Capability.SnsEnable = 1 | .Capability.TOFSns = 0", 1},
        {".Capability.SnsEnable = 3 | .Capability.TOFSns = 0", 2},
        {".Capability.SnsEnable = 2 | .Capability.TOFSns = 0", 2},
        {".Capability.SnsEnable = 3 | .Capability.TOFSns = 1", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.capability);
        Reset();
        // The files survive from case to case and the edits apply on top of them, so every case
        // sets both capability fields.
        StartStore(c.capability, ".Record.AudioRec = 1 | .Record.PackTime = 12");
        ASSERT_EQ(IPC_RECORD_Init(), 0);
        {
            std::lock_guard<std::mutex> l(F().m);
            EXPECT_EQ(F().inits, 1);
            // A reference into the shared record, valid to read only while the lock above is held.
            const REC_WORK_DESC_S &d = F().desc;
            EXPECT_EQ(d.u32LogLevel, 3u);
            EXPECT_EQ(d.u8ChnNum, c.chn);
            EXPECT_EQ(d.u8EventNum, 17);
            EXPECT_EQ(d.u8Audio, 1);
            EXPECT_EQ(d.u8PackTime, 12);
            EXPECT_STREQ(d.szStorage, "mmcblk0");
            const REC_WORK_OPS_S &o = F().ops;
            EXPECT_EQ(o.funcGetFrameOpen, IPC_RECORD_OpenReader);
            EXPECT_EQ(o.funcGetFrameClose, IPC_RECORD_CloseReader);
            EXPECT_EQ(o.funcGetFrame, IPC_RECORD_ReadFrame);
            EXPECT_EQ(o.funcCapturePic, IPC_RECORD_CapturePic);
            EXPECT_NE(o.funcSetNewest, nullptr);
            EXPECT_NE(o.funcSetOldest, nullptr);
        }
        IPC_RECORD_Deinit();
        IPC_CFG_UnInit();
    }
}

// No store is started here, so reading the storage configuration fails. Init must give up before
// it calls the recorder or begins its rounds.
TEST_F(RecordService, InitBeforeTheStoreStartsNothing) {
    ipctest::StdoutLog log;
    EXPECT_EQ(IPC_RECORD_Init(), -1);
    EXPECT_TRUE(log.Has("get storage config failed!\n")) << log.Text();
    std::this_thread::sleep_for(1500ms);  // long enough for a round, were there a thread
    std::lock_guard<std::mutex> l(F().m);
    EXPECT_EQ(F().inits, 0);
    EXPECT_TRUE(F().states.empty());
}

TEST_F(RecordService, RecCheckFollowsTodaysSlot) {
    StartStore(".Capability.SnsEnable = 3 | .Capability.TOFSns = 0");
    ASSERT_EQ(IPC_RECORD_Init(), 0);
    // Fields are enable, start and end in seconds of the day: 79200 is 22:00 and 21600 is 06:00. A
    // start later than the end makes the slot wrap round midnight.
    const IPC_CFG_TIME_S night{1, 79200, 21600}, allDay{1, 0, 86399}, off{0, 0, 86399};
    // The start is inside a slot and the end outside: at 21599 s the night slot is on, at 21600 s
    // off, at 79199 s off, at 79200 s on. Both halves of a wrapped slot belong to the same day, so
    // midnight is on although yesterday's slot is disabled. In enable, bit 0 is channel 0 and bit
    // 1 is channel 1, so 2 switches on channel 1 alone.
    struct Case {
        const char *what;
        uint32_t enable;
        IPC_CFG_TIME_S today, yesterday;
        int64_t now;
        int ch0, ch1;
    } cases[] = {
        {"night slot at midnight", 1, night, off, Thursday(0, 0, 0), 1, 0},
        {"night slot before its end", 1, night, off, Thursday(5, 59, 59), 1, 0},
        {"night slot at its end", 1, night, off, Thursday(6, 0, 0), 0, 0},
        {"night slot before its start", 1, night, off, Thursday(21, 59, 59), 0, 0},
        {"night slot at its start", 1, night, off, Thursday(22, 0, 0), 1, 0},
        {"night slot before midnight", 1, night, off, Thursday(23, 59, 59), 1, 0},
        {"today's slot disabled", 1, off, allDay, Thursday(12, 0, 0), 0, 0},
        {"enable 0 ignores the schedule", 0, allDay, allDay, Thursday(12, 0, 0), 0, 0},
        {"sensor 1 only", 2, allDay, off, Thursday(12, 0, 0), 0, 1},
        {"both, outside a plain slot", 3, {1, 3600, 7200}, off, Thursday(2, 0, 0), 0, 0},
        {"both, inside a plain slot", 3, {1, 3600, 7200}, off, Thursday(1, 0, 0), 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        IPC_CFG_RECORD_S rec = Record();
        rec.u32Enable = c.enable;
        // With the other days off, picking the wrong weekday shows up as a wrong state.
        for (IPC_CFG_TIME_S &t : rec.astTiming)
            t = off;
        rec.astTiming[kThursday] = c.today;
        rec.astTiming[kThursday - 1] = c.yesterday;
        // The clock moves before the record is stored, so a round that starts after the store call
        // sees both new values. NextRound skips the round that may have seen only one.
        REC_CLOCK_Set(c.now, 0);
        // The night cases store the same record again and differ only in the clock; an unchanged
        // record still counts as success here.
        int set = IPC_CFG_SetParam(0, IPC_CFG_PARAM_RECORD, 0, &rec);
        ASSERT_EQ(set, 0);
        std::pair<int, int> got = NextRound();
        EXPECT_EQ(got.first, c.ch0);
        EXPECT_EQ(got.second, c.ch1);
    }
}

TEST_F(RecordService, RefreshTakesOnlyARealChange) {
    StartStore();
    ASSERT_EQ(IPC_RECORD_Init(), 0);
    ipctest::StdoutLog log;
    EXPECT_EQ(IPC_RECORD_Refresh(0, nullptr), -1);
    EXPECT_TRUE(log.Has("refresh rec failed with config is null\n")) << log.Text();

    // The same record through the store: reported unchanged, nothing stored
    // or passed on.
    std::string file = root_("/opt/config/record.json");
    std::string before = ipctest::ReadFile(file);
    IPC_CFG_RECORD_S rec = Record();
    // Called directly, an unchanged record is told apart by -2; the store call below still reports
    // 0 for it.
    EXPECT_EQ(IPC_RECORD_Refresh(0, &rec), -2);
    ASSERT_EQ(IPC_CFG_SetParam(0, IPC_CFG_PARAM_RECORD, 0, &rec), 0);
    EXPECT_TRUE(log.Has("record config not change\n")) << log.Text();
    EXPECT_EQ(ipctest::ReadFile(file), before);
    {
        std::lock_guard<std::mutex> l(F().m);
        EXPECT_TRUE(F().cfgs.empty());
    }

    // A new pack time and audio flag go to the recorder (for its next file)
    // and into the store; the new enable bits switch channel 0 off.
    REC_CLOCK_Set(Thursday(12, 0, 0), 0);
    // Confirms that channel 0 is on at this time before the change, so the 0 seen later is due to
    // the new enable bits.
    EXPECT_EQ(NextRound().first, 1);
    rec.u8PackTime = 9;
    rec.u8AudioRec = 1;
    rec.u32Enable = 0;
    ASSERT_EQ(IPC_CFG_SetParam(0, IPC_CFG_PARAM_RECORD, 0, &rec), 0);
    {
        std::lock_guard<std::mutex> l(F().m);
        // Exactly one entry: the rejected and unchanged refreshes above must have added none.
        ASSERT_EQ(F().cfgs.size(), 1u);
        EXPECT_EQ(F().cfgs[0].u8PackTime, 9);
        EXPECT_EQ(F().cfgs[0].u8Audio, 1);
        EXPECT_EQ(F().cfgs[0].u32LogLevel, 3u);
    }
    EXPECT_EQ(NextRound().first, 0);
    EXPECT_NE(ipctest::ReadFile(file), before);
    EXPECT_EQ(Record().u8PackTime, 9);
}

TEST_F(RecordService, CapturePicKeepsAtMostTwoMebibytes) {
    // The spare bytes lie beyond the permitted size; the first of them is the guard that shows an
    // overrun.
    std::vector<uint8_t> buf(REC_WORK_PHOTO_MAX + 16, 0);
    struct Case {
        long long snap;
        int ret;
        int32_t size;
    } cases[] = {
        {1000, 0, 1000},
        {REC_WORK_PHOTO_MAX, 0, REC_WORK_PHOTO_MAX},
        {REC_WORK_PHOTO_MAX + 1, -1, 0},
        {0, -1, 0},
        {-1, -1, 0},  // no frame from the video module
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.snap);
        {
            std::lock_guard<std::mutex> l(F().m);
            F().snapSize = c.snap;
        }
        ipctest::StdoutLog log;
        buf[REC_WORK_PHOTO_MAX] = 0;
        // A value no case expects, so the check proves that the size is written on failure too, as
        // 0.
        int32_t size = -7;
        EXPECT_EQ(IPC_RECORD_CapturePic(0, buf.data(), &size), c.ret);
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(buf[REC_WORK_PHOTO_MAX], 0) << "written past the buffer";
        // The accepted sizes grow from case to case, so the byte checked was still zero before
        // this copy; finding the fill byte proves the copy reached the end.
        if (c.ret == 0)
            EXPECT_EQ(buf[static_cast<size_t>(c.size) - 1], 0x5a);
        else
            EXPECT_TRUE(log.Has("video capture photo error\n")) << log.Text();
    }
    ipctest::StdoutLog log;
    int32_t size = 0;
    EXPECT_EQ(IPC_RECORD_CapturePic(0, nullptr, &size), -1);
    EXPECT_EQ(IPC_RECORD_CapturePic(0, buf.data(), nullptr), -1);
    EXPECT_TRUE(log.Has("param error\n")) << log.Text();
    // The callback gets its target through the user pointer and must refuse a null one.
    EXPECT_EQ(IPC_RECORD_CapturePicCb(buf.data(), 10, nullptr), -1);
}

// Frames written into the media frame buffer of channel 1's first stream
// (buffer 2) come out of the frame adapter as the recorder's descriptions,
// in the reader's own buffer.
TEST_F(RecordService, FrameAdapterMapsTheHeader) {
    ASSERT_EQ(IPC_MBUFFER_Init(2, 1 << 20), 0);
    MBUFFER_READER_S *w = IPC_MBUFFER_OpenWrite(2);
    ASSERT_NE(w, nullptr);
    void *r = IPC_RECORD_OpenReader(1);
    ASSERT_NE(r, nullptr);
    // The second header field is 1 for video and 0 for audio. Video packs its size into one word,
    // 1920 << 16 | 1080, which must come out as width 1920 and height 1080. Audio is kind 3 and
    // reuses width and height for the header's bracketed second and fourth values, with the sample
    // rate as rate. Audio codecs 1 to 3 become 4 to 6, and an unknown codec becomes 0 while the
    // frame is still delivered.
    struct Case {
        const char *what;
        MBUFFER_FRAME_HEAD_S head;
        REC_WORK_FRAME_S want;
    } cases[] = {
        {"H.264 key frame",
         {0, 1, {1920u << 16 | 1080}, {0}, {30}, {1}, 0, 0, 0, 111},
         {1, 0, 0, 1920, 1080, 30, 111}},
        {"H.265 other frame",
         {0, 1, {640u << 16 | 360}, {1}, {15}, {2}, 0, 0, 0, 222},
         {2, 1, 0, 640, 360, 15, 222}},
        {"MJPEG picture",
         {0, 1, {352u << 16 | 288}, {2}, {5}, {3}, 0, 0, 0, 333},
         {3, 2, 0, 352, 288, 5, 333}},
        {"unknown video codec",
         {0, 1, {16u << 16 | 16}, {0}, {25}, {9}, 0, 0, 0, 1},
         {0, 0, 0, 16, 16, 25, 1}},
        {"G.711 A-law", {0, 0, {8000}, {16}, {1}, {1}, 0, 0, 0, 444}, {4, 3, 0, 16, 1, 8000, 444}},
        {"G.711 mu-law", {0, 0, {16000}, {16}, {2}, {2}, 0, 0, 0, 555}, {5, 3, 0, 16, 2, 16000, 555}},
        {"AAC", {0, 0, {48000}, {16}, {3}, {1}, 0, 0, 0, 666}, {6, 3, 0, 16, 1, 48000, 666}},
        {"unknown audio codec", {0, 0, {8000}, {8}, {7}, {1}, 0, 0, 0, 2}, {0, 3, 0, 8, 1, 8000, 2}},
    };
    uint32_t n = 0;
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Length and letter change with each frame (100 of 'a', 107 of 'b', 114 of 'c'), so a
        // stale or mixed-up frame cannot pass.
        std::string payload(100 + n * 7, static_cast<char>('a' + n));
        // The table leaves both lengths at 0; they are filled in here, once the payload exists.
        c.head.u32PayloadLen = static_cast<uint32_t>(payload.size());
        c.want.u32Len = c.head.u32PayloadLen;
        ASSERT_GT(IPC_MBUFFER_WriteFrame(w, payload.data(), static_cast<int>(payload.size()), &c.head), 0);
        uint8_t *data = nullptr;
        uint32_t len = 0;
        REC_WORK_FRAME_S f{};
        ASSERT_EQ(IPC_RECORD_ReadFrame(r, &data, &len, &f), static_cast<int>(payload.size()));
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(len, payload.size());
        EXPECT_EQ(std::string(reinterpret_cast<char *>(data), len), payload);
        EXPECT_EQ(f.u32Codec, c.want.u32Codec);
        EXPECT_EQ(f.u32Kind, c.want.u32Kind);
        EXPECT_EQ(f.u32Len, c.want.u32Len);
        EXPECT_EQ(f.u16Width, c.want.u16Width);
        EXPECT_EQ(f.u16Height, c.want.u16Height);
        EXPECT_EQ(f.u32Rate, c.want.u32Rate);
        EXPECT_EQ(f.u64Pts, c.want.u64Pts);
        ++n;
    }
    // Nothing written: no frame within the reader's wait; no description: 0.
    uint8_t *data = nullptr;
    uint32_t len = 5;
    REC_WORK_FRAME_S f{};
    EXPECT_EQ(IPC_RECORD_ReadFrame(r, &data, &len, &f), 0);
    EXPECT_EQ(IPC_RECORD_ReadFrame(r, &data, &len, nullptr), 0);
    // Reader and writer are closed before the buffer they work on is released.
    IPC_RECORD_CloseReader(r);
    IPC_MBUFFER_CloseWrite(w);
    IPC_MBUFFER_UnInit(2);
}

}  // namespace
