// The recorder in this process on a simulated card: events, photos, format
// changes, bad frames, and start/stop rounds.
#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ipc_mbuffer.h"
#include "rec_clock.h"
#include "rec_tool_source.h"
#include "rec_work_card.h"
#include "rec_work_internal.h"

using namespace worktest;

namespace {

// Drives the real recorder in this process and judges it by the index and media files it leaves on
// the card. Frames come through the callback table given to REC_WORK_Init, from one of three
// sources: a MemSource built from clips, a Script of prepared frames, or the media frame buffer.
// The tests wait on the recorder's shared state in recwork::g_work and on the list counts, then
// call REC_WORK_Deinit, which has to come before the index is read so that the files are closed.
rectool::StreamConfig Stream(const Card &card, const std::string &kind, const std::string &size = "320x240",
                             int fps = 25) {
    rectool::StreamConfig s;
    std::string err;
    EXPECT_TRUE(rectool::LoadStream(VideoClip(card, kind, size, fps).c_str(), kind,
                                    static_cast<uint32_t>(fps), nullptr, "alaw", 8000, 1, &s, &err))
        << err;
    return s;
}

// The count of event threads is read under runMu, and zero means that no event is still being
// written.
bool EventsDone() {
    std::lock_guard<std::mutex> lock(recwork::g_work.runMu);
    return recwork::g_work.u32EventThreads == 0;
}

// The count includes the two dot entries and, for /proc/self/fd, the descriptor opendir itself
// holds. Both are there at each call, so counts taken before and after can be compared. A
// directory that cannot be opened gives 0.
size_t Entries(const std::string &dir) {
    size_t n = 0;
    if (DIR *d = opendir(dir.c_str())) {
        while (readdir(d) != nullptr)
            ++n;
        closedir(d);
    }
    return n;
}

// Switches channel 0 on, as the schedule does, until done() holds.
void RecordUntil(const std::function<bool()> &done) {
    // The assertion returns from this helper alone, so on a timeout the calling test is marked
    // failed but carries on with its next line.
    ASSERT_TRUE(ipctest::WaitFor(
        [&] {
            // Repeated at each poll, not sent once: after the recorder has closed a file, the next
            // call is what starts another.
            REC_WORK_SetRecState(0, 1);
            return done();
        },
        std::chrono::seconds(120)));
}

class Recorder : public ::testing::Test {
protected:
    // Runs also when an assertion has left the test early, and before the fixture's members are
    // destroyed, so the recorder stops while its source and card still exist. Tests that have
    // already called Deinit reach it a second time here.
    void TearDown() override {
        REC_WORK_Deinit();
        REC_CLOCK_Reset();
    }
    void Start(rectool::SourceConfig cfg, uint8_t chn = 1, uint8_t audio = 0) {
        // The source has to exist before Init, because Ops() takes no instance and the recorder
        // may begin to read once it has the callbacks.
        source_.reset(new rectool::MemSource(std::move(cfg)));
        REC_WORK_DESC_S d = Desc(chn, audio);
        REC_WORK_OPS_S ops = rectool::MemSource::Ops();
        ASSERT_EQ(REC_WORK_Init(&d, &ops), 0);
        ASSERT_TRUE(WaitReady());
    }
    // Members are destroyed in reverse order, so the source goes first and the card it was fed
    // from goes last.
    Card card_;
    replaytest::Messages log_;
    std::unique_ptr<rectool::MemSource> source_;
};

}  // namespace

// A second call near the end of an event lengthens it; one made earlier
// changes nothing.
TEST_F(Recorder, EventCallsExtendOnlyNearTheEnd) {
    // The first event is called again with 7 of its 10 s left and grows to 20 s. The second has 25
    // of its 30 s left and stays at 30 s.
    struct Case {
        int first, at, second;
        uint32_t indexed;
    } cases[] = {{10, 3, 10, 20}, {30, 5, 30, 30}};
    rectool::SourceConfig cfg;
    cfg.chn.push_back(Stream(card_, "h264"));
    cfg.gated = true;
    cfg.holdSeconds = 0;
    Start(cfg);
    double live = 10;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + " s event, call at " + std::to_string(c.at));
        source_->SetLive(0, live);
        ASSERT_EQ(REC_WORK_CtrlEvent(0, 0, c.first), 0);
        recwork::Event &e = recwork::g_work.event[0];
        // The event is written by its own thread, so the source moves on only after that thread
        // reports that it is recording.
        ASSERT_TRUE(ipctest::WaitFor([&] { return e.u32State == REC_WORK_STATE_RECORDING; }));
        source_->SetLive(0, live + c.at);
        // Waiting for the exact second fixes the moment of the second call, whatever the speed of
        // the machine.
        ASSERT_TRUE(ipctest::WaitFor([&] { return e.u32RecSec == static_cast<uint32_t>(c.at); }));
        ASSERT_EQ(REC_WORK_CtrlEvent(0, 0, c.second), 0);
        // A hundred seconds is beyond both expected lengths, so the event can run to its end
        // whether or not it was extended.
        source_->SetLive(0, live + 100);
        ASSERT_TRUE(ipctest::WaitFor(EventsDone));
        EXPECT_EQ(e.u32State, static_cast<uint32_t>(REC_WORK_STATE_IDLE));
        // Starting at 10 the next event begins at 114; both are even, and the clip has a key frame
        // every 2 s.
        live += 104;  // past the event, at a key frame
    }
    REC_WORK_Deinit();
    std::vector<Item> items = Index(card_, "event");
    ASSERT_EQ(items.size(), 2u);
    for (size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i].type, 1u);
        EXPECT_EQ(items[i].timeLen, cases[i].indexed);
        // The first 15 characters of the name are left unchecked. The 01 agrees with the item's
        // type 1, as 02 does for photos of type 2.
        EXPECT_EQ(items[i].name.substr(15, 7), "-00-01-");
        // The file holds a second more than the index says: the extended event is indexed as 20 s
        // and plays for about 21 s.
        EXPECT_NEAR(ProbeDuration(card_.File("event", items[i].name)), cases[i].indexed + 1, 0.1);
    }
    EXPECT_TRUE(Index(card_, "video").empty());
}

TEST(RecorderNoCard, EventsPhotosAndSchedulesAreRefused) {
    ipctest::TempRoot root;
    rectool::SourceConfig cfg;
    rectool::MemSource source(cfg);
    REC_WORK_DESC_S d = Desc();
    REC_WORK_OPS_S ops = rectool::MemSource::Ops();
    // Init succeeds without a card; it is the requests after it that are turned down.
    ASSERT_EQ(REC_WORK_Init(&d, &ops), 0);
    EXPECT_EQ(REC_WORK_CtrlEvent(0, 3, 10), -1);
    // A refused event must not leave its slot marked busy.
    EXPECT_EQ(recwork::g_work.event[3].u32State, static_cast<uint32_t>(REC_WORK_STATE_IDLE));
    EXPECT_EQ(REC_WORK_Capture(0), -1);
    EXPECT_EQ(REC_WORK_SetRecState(0, 1), -1);
    REC_WORK_Deinit();
    // Out of range before any card question.
    EXPECT_EQ(REC_WORK_CtrlEvent(0, 0, 10), -1);  // not initialised
    EXPECT_EQ(REC_WORK_Init(nullptr, &ops), -1);
}

TEST_F(Recorder, PhotoIsAJpegInThePhotoFolder) {
    rectool::SourceConfig cfg;
    // The channel has no video at all, since a capture takes its picture from cfg.jpeg.
    cfg.chn.push_back(rectool::StreamConfig{});
    std::string jpg = card_.root() + "/snap.jpg";
    ipctest::Shell("ffmpeg -v error -y -f lavfi -i testsrc=size=640x360 -frames:v 1 -f mjpeg " + jpg);
    ASSERT_TRUE(rectool::ReadAll(jpg.c_str(), &cfg.jpeg));
    Start(cfg);
    // Start was given one channel, so 0 is the sole valid number and 1 is just past the end.
    EXPECT_EQ(REC_WORK_Capture(1), -1);  // one channel
    ASSERT_EQ(REC_WORK_Capture(0), 0);
    // Two captures in a row can fall within the same second, and the number at the end of the name
    // still keeps them apart.
    ASSERT_EQ(REC_WORK_Capture(0), 0);
    REC_WORK_Deinit();
    std::vector<Item> items = Index(card_, "photo");
    ASSERT_EQ(items.size(), 2u);
    for (size_t i = 0; i < items.size(); ++i) {
        const Item &it = items[i];
        EXPECT_EQ(it.name.substr(15), "-00-02-" + std::to_string(i) + ".jpg");
        EXPECT_EQ(it.type, 2u);
        // Photos are indexed with size 0 and length 1, so for them a zero size does not mark a
        // file that was never closed.
        EXPECT_EQ(it.size, 0u);
        EXPECT_EQ(it.timeLen, 1u);
        int status = -1;
        // djpeg decodes the picture, so its exit status tests the contents and not just the name.
        ipctest::Shell("djpeg '" + card_.File("photo", it.name) + "' >/dev/null", &status);
        EXPECT_EQ(status, 0);
    }
}

// A change of codec, size or rate closes the file; the next switch-on
// starts a new one at the newest frame.
TEST_F(Recorder, FormatChangeClosesTheFile) {
    // Each case differs from the 320x240, 25 fps h264 base in one property: size, then rate, then
    // codec.
    struct Case {
        const char *kind, *size;
        int fps;
        const char *codec;
        int width;
    } cases[] = {
        {"h264", "160x120", 25, "h264", 160},
        {"h264", "320x240", 15, "h264", 320},
        {"h265", "320x240", 25, "hevc", 320},
    };
    rectool::SourceConfig cfg;
    rectool::StreamConfig s = Stream(card_, "h264");
    s.video[0].seconds = 6;
    for (const Case &c : cases) {
        rectool::StreamConfig next = Stream(card_, c.kind, c.size, c.fps);
        next.video[0].seconds = 6;
        // Each case is followed by the base format again, giving seven parts with the changed ones
        // at the odd places 1, 3 and 5.
        s.video.push_back(next.video[0]);
        rectool::StreamConfig back = Stream(card_, "h264");
        back.video[0].seconds = 6;
        s.video.push_back(back.video[0]);
    }
    s.video.back().seconds = 0;
    cfg.chn.push_back(s);
    // Six parts of 6 s take 36 of the 42 seconds, which leaves 6 for the last part, whose own
    // length is 0.
    cfg.seconds = 42;
    Start(cfg);
    RecordUntil([&] { return source_->Ended(); });
    REC_WORK_Deinit();
    EXPECT_TRUE(log_.Saw("rec save frame error\n"));
    std::vector<Item> items = Index(card_, "video");
    ASSERT_EQ(items.size(), 7u);
    for (size_t i = 0; i < items.size(); ++i) {
        std::string file = card_.File("video", items[i].name);
        SCOPED_TRACE(items[i].name);
        bool changed = i % 2 == 1;
        // Files 1, 3 and 5 map to cases 0, 1 and 2. File 6 would give 3, past the array, so it is
        // held at 2, although an unchanged file does not use the case.
        const Case &c = cases[i / 2 < 3 ? i / 2 : 2];
        EXPECT_EQ(ProbeCodecs(file), changed ? c.codec : "h264");
        EXPECT_EQ(Probe(file, "-select_streams v -show_entries stream=width"),
                  std::to_string(changed ? c.width : 320) + "\n");
        // Each file from the change on: six seconds of media.
        EXPECT_NEAR(ProbeDuration(file), 6, 0.15);
        // Six seconds of media are indexed as 5, the same one second difference as for events.
        EXPECT_EQ(items[i].timeLen, 5u);
        EXPECT_EQ(items[i].size, ipctest::ReadFile(file).size());
    }
}

namespace {

// Frames of a clip with one frame replaced, handed out once each from one
// position shared by every reader (a buffer that moves on).
struct Script {
    std::vector<rectool::Frame> frames;
    std::vector<REC_WORK_FRAME_S> info;
    std::atomic<size_t> next{0};
    // Open receives just a channel number, so the script to read from is found through this static
    // pointer, which must be set before REC_WORK_Init.
    static Script *&Self() {
        static Script *s = nullptr;
        return s;
    }
    static void *Open(int) { return Self(); }
    static void Close(void *) {}
    static int Get(void *r, uint8_t **data, uint32_t *len, REC_WORK_FRAME_S *f) {
        Script *s = static_cast<Script *>(r);
        // The atomic increment gives each position to one caller, even when several readers share
        // the script.
        size_t i = s->next++;
        if (i >= s->frames.size()) {
            // Puts the position back to the end, so polling an exhausted script does not push it
            // ever higher. The short sleep keeps the reader from spinning.
            s->next = s->frames.size();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            *len = 0;
            return 0;
        }
        *data = s->frames[i].data.data();
        *len = static_cast<uint32_t>(s->frames[i].data.size());
        *f = s->info[i];
        return 1;
    }
};

}  // namespace

TEST_F(Recorder, BadFramesEndTheFileOrArePassedOver) {
    rectool::StreamConfig clip = Stream(card_, "h264");
    const rectool::VideoPart &part = clip.video[0];
    // files is the number of recordings a case leaves: 1 where the bad frame is passed over, 2
    // where it ends the file and a later frame begins another.
    struct Case {
        const char *what;
        std::function<void(rectool::Frame *, REC_WORK_FRAME_S *)> spoil;
        size_t files;
    } cases[] = {
        {"empty frame", [](rectool::Frame *f, REC_WORK_FRAME_S *i) { f->data.clear(), i->u32Len = 0; }, 1},
        {"unknown codec", [](rectool::Frame *, REC_WORK_FRAME_S *i) { i->u32Codec = 9; }, 2},
        {"time going back", [](rectool::Frame *, REC_WORK_FRAME_S *i) { i->u64Pts -= 800000; }, 2},
        {"time jumping hours", [](rectool::Frame *, REC_WORK_FRAME_S *i) { i->u64Pts += 3ull * 3600000000; },
         2},
        {"larger than the cache",
         [](rectool::Frame *f, REC_WORK_FRAME_S *i) {
             // Three MiB, with the original bytes kept at the front and the rest filled up.
             f->data.resize(3 << 20, 0x55);
             i->u32Len = static_cast<uint32_t>(f->data.size());
         },
         1},
    };
    Script script;
    Script::Self() = &script;
    // The newest and oldest callbacks stay null here, as Script has no position to move to.
    REC_WORK_OPS_S ops{};
    ops.funcGetFrameOpen = Script::Open;
    ops.funcGetFrameClose = Script::Close;
    ops.funcGetFrame = Script::Get;
    REC_WORK_DESC_S d = Desc();
    ASSERT_EQ(REC_WORK_Init(&d, &ops), 0);
    ASSERT_TRUE(WaitReady());
    size_t before = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Two rounds of the clip, the 30th frame spoilt; then switched off.
        std::vector<rectool::Frame> frames;
        std::vector<REC_WORK_FRAME_S> info;
        for (size_t k = 0; k < 200; ++k) {
            const rectool::Frame &f = part.frames[k % 100];
            frames.push_back(f);
            REC_WORK_FRAME_S i{};
            i.u32Codec = REC_WORK_VCODEC_H264;
            i.u32Kind = f.key ? REC_WORK_KIND_KEY : REC_WORK_KIND_OTHER;
            i.u32Len = static_cast<uint32_t>(f.data.size());
            i.u16Width = part.width;
            i.u16Height = part.height;
            i.u32Rate = part.fps;
            // Time follows k and not the place in the clip, so it runs on without a step when the
            // second round begins at frame 100.
            i.u64Pts = 5000000000ull + k * 40000;
            info.push_back(i);
        }
        c.spoil(&frames[30], &info[30]);
        script.frames = frames;
        script.info = info;
        // The frames go in before the position returns to 0, because from the second case on that
        // reset is what lets Get hand them out.
        script.next = 0;
        RecordUntil([&] { return script.next >= script.frames.size(); });
        ASSERT_TRUE(ipctest::WaitFor([&] {
            REC_WORK_SetRecState(0, 0);
            return recwork::g_work.chn[0].u32State == REC_WORK_STATE_IDLE;
        }));
        // Waits until the expected files are there; the equality after it then catches one too
        // many.
        ASSERT_TRUE(ipctest::WaitFor([&] { return REC_LIST_GetCount(REC_LIST_VIDEO) >= before + c.files; }));
        EXPECT_EQ(REC_LIST_GetCount(REC_LIST_VIDEO), before + c.files);
        // The card is not emptied between cases, so the expected counts run 1, 3, 5, 7 and 8.
        before = REC_LIST_GetCount(REC_LIST_VIDEO);
    }
    REC_WORK_Deinit();
    // Every file closed: its size and duration set.
    std::vector<Item> items = Index(card_, "video");
    ASSERT_EQ(items.size(), before);
    for (const Item &it : items) {
        SCOPED_TRACE(it.name);
        EXPECT_EQ(it.size, ipctest::ReadFile(card_.File("video", it.name)).size());
        EXPECT_GT(it.size, 0u);
        EXPECT_GE(it.timeLen, 1u);
    }
}

namespace {

// Frames through the media frame buffer of the first wave: the recorder's
// callbacks as the recording service fills them.
void *MbOpen(int chn) {
    // Channel 0 maps to buffer 0, the one the test sets up and writes.
    return IPC_MBUFFER_OpenRead(chn * 2);
}
void MbClose(void *r) {
    IPC_MBUFFER_CloseRead(static_cast<MBUFFER_READER_S *>(r));
}
int MbGet(void *r, uint8_t **data, uint32_t *len, REC_WORK_FRAME_S *f) {
    char *p = nullptr;
    int n = 0;
    MBUFFER_FRAME_HEAD_S h{};
    int rc = IPC_MBUFFER_ReadFrame(static_cast<MBUFFER_READER_S *>(r), &p, &n, &h);
    // Zero and negative results pass through unchanged with a length of 0, and the frame
    // description is left untouched.
    if (rc <= 0) {
        *len = 0;
        return rc;
    }
    *data = reinterpret_cast<uint8_t *>(p);
    *len = static_cast<uint32_t>(n);
    // Codec and kind are copied without translation, so the MBUFFER and REC_WORK constants have to
    // agree in value.
    f->u32Codec = h.u8VideoCodec;
    f->u32Kind = h.u8FrameKind;
    f->u32Len = h.u32PayloadLen;
    // Width sits in the upper 16 bits and height in the lower: 320x240 is stored as 0x014000F0.
    f->u16Width = static_cast<uint16_t>(h.u32PicSize >> 16);
    f->u16Height = static_cast<uint16_t>(h.u32PicSize & 0xFFFF);
    f->u32Rate = h.u8FrameRate;
    f->u64Pts = h.u64Pts;
    return rc;
}
int MbNewest(void *r) {
    return IPC_MBUFFER_SetNewestFrame(static_cast<MBUFFER_READER_S *>(r));
}
int MbOldest(void *r) {
    return IPC_MBUFFER_SetOldestFrame(static_cast<MBUFFER_READER_S *>(r));
}

}  // namespace

// The event file begins with the oldest frame the buffer holds: seconds
// from before the call.
TEST_F(Recorder, EventStartsAtTheOldestFrameHeld) {
    rectool::StreamConfig clip = Stream(card_, "h264");
    const rectool::VideoPart &part = clip.video[0];
    ASSERT_EQ(IPC_MBUFFER_Init(0, 16 << 20), 0);
    MBUFFER_READER_S *w = IPC_MBUFFER_OpenWrite(0);
    ASSERT_NE(w, nullptr);
    auto write = [&](size_t from, size_t to) {
        for (size_t k = from; k < to; ++k) {
            const rectool::Frame &f = part.frames[k % 100];
            MBUFFER_FRAME_HEAD_S h{};
            h.u32FrameType = MBUFFER_FRAME_TYPE_VIDEO;
            h.u32PicSize = static_cast<uint32_t>(part.width) << 16 | part.height;
            h.u8FrameKind = f.key ? MBUFFER_VIDEO_KIND_IDR : MBUFFER_VIDEO_KIND_OTHER;
            h.u8FrameRate = 25;
            h.u8VideoCodec = MBUFFER_VIDEO_CODEC_H264;
            h.u32PayloadLen = static_cast<uint32_t>(f.data.size());
            // k runs on across calls, so the second write continues at 11 s, one frame after the
            // first ended at 10.96 s.
            h.u64Pts = 7000000 + k * 40000;
            ASSERT_GT(IPC_MBUFFER_WriteFrame(w, f.data.data(), static_cast<int>(f.data.size()), &h), 0);
        }
    };
    // Written before the recorder starts, so these frames can reach the file only if the event
    // goes back to the oldest one.
    write(0, 100);  // four seconds held when the event comes
    REC_WORK_OPS_S ops{};
    ops.funcGetFrameOpen = MbOpen;
    ops.funcGetFrameClose = MbClose;
    ops.funcGetFrame = MbGet;
    ops.funcSetNewest = MbNewest;
    ops.funcSetOldest = MbOldest;
    REC_WORK_DESC_S d = Desc();
    ASSERT_EQ(REC_WORK_Init(&d, &ops), 0);
    ASSERT_TRUE(WaitReady());
    ASSERT_EQ(REC_WORK_CtrlEvent(0, 4, 3), 0);
    // One more second: enough to end a 3 s event only if it began 4 s back.
    write(100, 125);
    ASSERT_TRUE(ipctest::WaitFor(EventsDone, std::chrono::seconds(60)));
    // The recorder has to let go of its readers before the writer is closed and the buffer is
    // released.
    REC_WORK_Deinit();
    IPC_MBUFFER_CloseWrite(w);
    IPC_MBUFFER_UnInit(0);
    std::vector<Item> items = Index(card_, "event");
    ASSERT_EQ(items.size(), 1u);
    // The indexed type is the event number plus one: event 4 gives 5, as event 0 gives 1 in the
    // extension test.
    EXPECT_EQ(items[0].type, 5u);
    EXPECT_EQ(items[0].timeLen, 3u);
    EXPECT_NEAR(ProbeDuration(card_.File("event", items[0].name)), 4.0, 0.05);
}

// Rounds of start, recording with an event under way, and stop: nothing
// left running or open, every file closed and indexed.
TEST_F(Recorder, StartStopRoundsLeaveNothingBehind) {
    // Both baselines are taken before the recorder first starts, so whatever a round leaves behind
    // shows up in the final comparison.
    const size_t threads = Entries("/proc/self/task");
    const size_t fds = Entries("/proc/self/fd");
    rectool::SourceConfig cfg;
    cfg.chn.push_back(Stream(card_, "h264"));
    cfg.realtime = true;  // a buffer that fills as time goes
    // One source serves all rounds, which is why Start is not used: it would replace the source
    // each time.
    source_.reset(new rectool::MemSource(cfg));
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        REC_WORK_DESC_S d = Desc();
        REC_WORK_OPS_S ops = rectool::MemSource::Ops();
        ASSERT_EQ(REC_WORK_Init(&d, &ops), 0);
        ASSERT_TRUE(WaitReady());
        // Earlier rounds have left files on the card, so this round's files are recognised by the
        // counts growing past these values.
        uint32_t video = REC_LIST_GetCount(REC_LIST_VIDEO), event = REC_LIST_GetCount(REC_LIST_EVENT);
        ASSERT_EQ(REC_WORK_CtrlEvent(0, round % REC_WORK_EVENT_MAX, 10), 0);
        RecordUntil([&] {
            return REC_LIST_GetCount(REC_LIST_VIDEO) > video && REC_LIST_GetCount(REC_LIST_EVENT) > event;
        });
        // Over a second in each file: shorter ones are dropped by the next
        // load of the index as cut off.
        double from = source_->Reached(0);
        RecordUntil([&] { return source_->Reached(0) > from + 1.5; });
        // Called with the channel still switched on and a 10 s event begun, so stopping has to
        // close what is open.
        REC_WORK_Deinit();
        EXPECT_EQ(source_->OpenReaders(), 0);
    }
    // A finished thread can stay listed in /proc for a moment, so the thread count is polled,
    // while descriptors are compared at once.
    EXPECT_TRUE(ipctest::WaitFor([&] { return Entries("/proc/self/task") == threads; }))
        << Entries("/proc/self/task") << " threads, " << threads << " before";
    EXPECT_EQ(Entries("/proc/self/fd"), fds);
    for (const char *folder : {"video", "event"}) {
        std::vector<Item> items = Index(card_, folder);
        // One file per round in each folder: a lower count means that a later load dropped one, a
        // higher one that a recording was split.
        EXPECT_EQ(items.size(), 20u) << folder;
        for (const Item &it : items) {
            SCOPED_TRACE(it.name);
            EXPECT_EQ(it.size, ipctest::ReadFile(card_.File(folder, it.name)).size());
            EXPECT_GT(it.size, 0u);
        }
    }
}
