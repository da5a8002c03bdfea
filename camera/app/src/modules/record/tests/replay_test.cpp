// Replay of fixture recordings on a simulated card: time ranges across
// files, seeks onto key frames, refusals, files that vanish or are broken,
// and the descriptions of every recorded codec.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "rec_file.h"
#include "replay_card.h"

namespace {

using namespace replaytest;

// Ends with a space, so that a time of day can be appended to give the form T() and Fixture
// expect.
const std::string kDay = "2026-12-17 ";

// Index of the file each frame came from: timestamps start again at 0 with
// every file.
std::vector<size_t> FileOfFrames(const std::vector<Frame> &frames) {
    std::vector<size_t> out;
    size_t file = 0;
    uint64_t prev = 0;
    for (const Frame &f : frames) {
        // Audio is left out of the comparison, since its timestamps need not be in step with the
        // video around it. An audio frame gets the number of the latest video frame: video 0,
        // video 40000, audio, video 0 gives 0, 0, 0, 1.
        if (f.info.u32Type != REC_FRAME_AUDIO) {
            if (!out.empty() && f.info.u64Pts < prev)
                ++file;
            prev = f.info.u64Pts;
        }
        out.push_back(file);
    }
    return out;
}

// Counts the audio frames or all the others: a frame adds one when being audio matches what was
// asked.
size_t Count(const std::vector<Frame> &frames, bool audio) {
    size_t n = 0;
    for (const Frame &f : frames)
        n += (f.info.u32Type == REC_FRAME_AUDIO) == audio;
    return n;
}

// Points into the given vector, so it is valid as long as that is unchanged; null when there is no
// video frame.
const Frame *FirstVideo(const std::vector<Frame> &frames) {
    for (const Frame &f : frames)
        if (f.info.u32Type != REC_FRAME_AUDIO)
            return &f;
    return nullptr;
}

class Replay : public ::testing::Test {
protected:
    // The first recording covers 10:20:00 to 10:40:00, the second 10:45:00 to 10:55:00, with a gap
    // of five minutes between them. This is not in SetUp because some tests need other fixtures,
    // and those have to be made before Start.
    void TwoRecordings() {
        first_ = card_.Fixture(kDay + "10:20:00", 1200);
        second_ = card_.Fixture(kDay + "10:45:00", 600);
        card_.Start();
    }
    Card card_;
    // Declared after card_ and so destroyed before it: the log hook is removed before the card
    // stops the modules.
    Messages log_;
    std::string first_, second_;
};

TEST_F(Replay, TimeRangePlaysBothRecordingsAndEnds) {
    TwoRecordings();
    REC_REPLAY_REQ_S req = ByTime(0, T(kDay + "10:00:00"), T(kDay + "11:00:00"));
    REC_REPLAY_INFO_S info{};
    // Open returns the slot number, and the first free slot is 0.
    ASSERT_EQ(REC_REPLAY_Open(&req, &info), 0);
    // Written back: the first start and the last end (whole seconds to the
    // last frame of the second recording).
    EXPECT_EQ(req.stTime.u32Start, T(kDay + "10:20:00"));
    // The second recording ends at 10:55:00, but its last frame starts at 599.96 s, which counts
    // as 599.
    EXPECT_EQ(req.stTime.u32Stop, T(kDay + "10:54:59"));
    EXPECT_EQ(info.s32VideoCodec, REC_VIDEO_CODEC_H264);
    EXPECT_EQ(info.u16Width, 320);
    EXPECT_EQ(info.u16Height, 240);
    EXPECT_EQ(info.s32FrameRate, 25);
    EXPECT_EQ(info.s32AudioCodec, REC_AUDIO_CODEC_G711A);
    EXPECT_EQ(info.s32AudioChn, 1);
    EXPECT_EQ(info.s32SampleRate, 8000);

    std::vector<Frame> frames = ReadAll(0);
    // When the range runs out, the replay logs the same text as an open that matches nothing, so
    // here it marks a normal end.
    EXPECT_EQ(log_.Last(), "have not record file\n");
    ASSERT_NE(FirstVideo(frames), nullptr);
    EXPECT_EQ(FirstVideo(frames)->info.u32Type, REC_FRAME_KEY);
    EXPECT_EQ(FirstVideo(frames)->info.u64Pts, 0u);
    // 1800 s at 25 fps is 45000 frames; the gap between the recordings adds none.
    EXPECT_EQ(Count(frames, false), (1200u + 600u) * 25);
    std::vector<size_t> file = FileOfFrames(frames);
    EXPECT_EQ(file.back(), 1u) << "the second recording follows the first";
    for (size_t i = 0; i < frames.size(); ++i) {
        const REC_FRAME_INFO_S &f = frames[i].info;
        if (f.u32Type == REC_FRAME_AUDIO) {
            // ASSERT, so that one wrong field stops the test at its first frame instead of being
            // reported tens of thousands of times.
            ASSERT_EQ(f.u32SampleRate, 8000u) << i;
            ASSERT_EQ(f.u8Codec, REC_AUDIO_CODEC_G711A) << i;
            ASSERT_EQ(f.u8Chns, 1) << i;
            ASSERT_EQ(f.u8BitWidth, info.s32BitWidth) << i;
        } else {
            ASSERT_EQ(f.stVideo.u16Width, 320) << i;
            ASSERT_EQ(f.stVideo.u16Height, 240) << i;
            ASSERT_EQ(f.u8FrameRate, 25) << i;
            ASSERT_EQ(f.u8Codec, REC_VIDEO_CODEC_H264) << i;
        }
        // The file number can go up on a video frame alone, so this looks at the first picture of
        // the second recording.
        if (i > 0 && file[i] != file[i - 1] && f.u32Type != REC_FRAME_AUDIO) {
            EXPECT_EQ(f.u32Type, REC_FRAME_KEY) << "each file starts at its key frame";
        }
    }
    // The end closed the slot: both are free again.
    REC_REPLAY_REQ_S again = ByTime(0, T(kDay + "10:00:00"), T(kDay + "11:00:00"));
    EXPECT_EQ(REC_REPLAY_Open(&again, nullptr), 0);
    EXPECT_EQ(REC_REPLAY_Open(&again, nullptr), 1);
}

// The clip repeats every 4.2 s with key frames at 0, 2 and 4 s of it.
TEST_F(Replay, OpenAndSeekStartAtTheKeyFrameBefore) {
    TwoRecordings();
    // The start is rounded down to a key frame. 10:30:00 is 600 s into the first file: 142 rounds
    // of the clip take 596.4 s, the remaining 3.6 s lie after the key frame at 2 s, so play starts
    // at 598.4 s.
    struct Case {
        const char *what;
        const char *start;
        int seek;             // -1: none
        size_t file;          // 0 first recording, 1 second
        uint64_t firstPtsMs;  // in that file
    } cases[] = {
        {"open in the middle", "10:30:00", -1, 0, 598400},
        {"seek from the written-back start", "10:00:00", 1800, 1, 298200},
        {"seek into the first file", "10:00:00", 10, 0, 8400},
        {"seek to the very end", "10:00:00", 2099, 1, 598400},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new request for each case, as the last Open replaced the start time with 10:20:00 or
        // later.
        REC_REPLAY_REQ_S req = ByTime(0, T(kDay + c.start), T(kDay + "11:00:00"));
        int slot = REC_REPLAY_Open(&req, nullptr);
        ASSERT_EQ(slot, 0);
        if (c.seek >= 0) {
            // The offset counts clock time from the written-back start, gap included: 10:20:00
            // plus 1800 s is 10:50:00, 300 s into the second file. 71 rounds of the clip take
            // 298.2 s, and the key frame at the start of the next round is the one before 300 s.
            ASSERT_EQ(REC_REPLAY_Seek(slot, c.seek), 0);
        }
        std::vector<Frame> frames = ReadAll(slot);
        const Frame *v = FirstVideo(frames);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->info.u32Type, REC_FRAME_KEY);
        // Timestamps are in microseconds and count from the start of the file, not of the range.
        EXPECT_EQ(v->info.u64Pts, c.firstPtsMs * 1000);
        // What is left plays to the end of the second recording.
        size_t left = (c.file == 0 ? 1200 * 25 - c.firstPtsMs / 40 + 600 * 25 : 600 * 25 - c.firstPtsMs / 40);
        // A frame lasts 40 ms, so opening at 598400 ms skips 14960 of the first file's 30000
        // frames and leaves 15040 + 15000 = 30040. Seeking to the very end leaves 15000 - 14960 =
        // 40.
        EXPECT_EQ(Count(frames, false), left);
        // FileOfFrames counts from the first frame it is given: the last number is 1 when play
        // began in the first file and 0 when it began in the second.
        EXPECT_EQ(FileOfFrames(frames).back(), 1 - c.file);
        REC_REPLAY_Close(slot);
    }
}

// There are two slots. If a refused open kept one, the opens after the loop would not return 0 and
// then 1.
TEST_F(Replay, RefusalsLeaveNoSlotTaken) {
    TwoRecordings();
    const uint32_t a = T(kDay + "10:00:00"), b = T(kDay + "11:00:00");
    // Kinds 2 and 3 are refused without a message, while a negative kind gets as far as the search
    // and finds nothing. The last case names a file that does exist, but by a path that leaves the
    // event folder, so it has to fail for the path and not for a missing file.
    struct Case {
        const char *what;
        REC_REPLAY_REQ_S req;
        const char *msg;  // "": none
    } cases[] = {
        {"photos", ByTime(0, a, b, 2), ""},
        {"kind 3", ByTime(0, a, b, 3), ""},
        {"start at the end", ByTime(0, b, b), "replay time error\n"},
        {"start after the end", ByTime(0, b, a), "replay time error\n"},
        {"channel without recordings", ByTime(1, a, b), "have not record file\n"},
        {"range before the recordings", ByTime(0, a - 3600, a), "have not record file\n"},
        {"event folder is empty", ByTime(0, a, b, REC_REPLAY_KIND_EVENT), "have not record file\n"},
        {"negative kind", ByTime(0, a, b, -1), "have not record file\n"},
        {"missing name", ByName("20261217-090000-00-00-9.mp4"), "open file fail\n"},
        {"name out of its folder", ByName("../video/" + first_, REC_REPLAY_KIND_EVENT), "open file fail\n"},
    };
    // Not const, because Open takes a pointer to a request it may write to.
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Otherwise a message left by the case before could satisfy this one.
        log_.Clear();
        EXPECT_EQ(REC_REPLAY_Open(&c.req, nullptr), -1);
        if (*c.msg) {
            EXPECT_EQ(log_.Last(), c.msg);
        } else {
            // Last() would also be empty if an empty message had been logged; this asks for no
            // message at all.
            EXPECT_TRUE(log_.All().empty()) << log_.Last();
        }
    }
    REC_REPLAY_REQ_S req = ByTime(0, a, b);
    EXPECT_EQ(REC_REPLAY_Open(&req, nullptr), 0);
    // Replays by name and by time draw on the same two slots, so the third open is refused
    // whatever its mode.
    req = ByName(second_);
    EXPECT_EQ(REC_REPLAY_Open(&req, nullptr), 1);
    req = ByTime(0, a, b);
    EXPECT_EQ(REC_REPLAY_Open(&req, nullptr), -1);
    EXPECT_EQ(log_.Last(), "replay have not idle fd\n");
    EXPECT_EQ(REC_REPLAY_Close(1), 0);
    EXPECT_EQ(REC_REPLAY_Close(1), 0) << "closing a free slot";
    // Slot 2 does not exist, which is an error, unlike closing a slot that is merely free.
    EXPECT_EQ(REC_REPLAY_Close(2), -1);
    EXPECT_EQ(log_.Last(), "replay fd error\n");
    EXPECT_EQ(REC_REPLAY_Open(&req, nullptr), 1);
}

TEST_F(Replay, SeekFailuresCloseTheSlot) {
    TwoRecordings();
    const uint32_t a = T(kDay + "10:00:00"), b = T(kDay + "11:00:00");
    // The written-back range runs from 10:20:00 to 10:54:59, which is 2099 s, so 2100 is the first
    // offset refused. The start plus 1 << 30 is about 2.87 billion, beyond a signed 32-bit value
    // but within an unsigned one.
    struct Case {
        const char *what;
        int seconds;
        const char *msg;
    } cases[] = {
        {"negative", -1, "param error\n"},
        {"beyond the written-back range", 2100, "seek time error\n"},
        {"far beyond", 1 << 30, "seek time error\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        REC_REPLAY_REQ_S req = ByTime(0, a, b);
        // Getting slot 0 again in each round also shows that the failed seek before it gave the
        // slot back.
        ASSERT_EQ(REC_REPLAY_Open(&req, nullptr), 0);
        EXPECT_EQ(REC_REPLAY_Seek(0, c.seconds), -1);
        EXPECT_EQ(log_.Last(), c.msg);
        // The slot is free: reading it gives no frame.
        REC_FRAME_INFO_S f{};
        // A marker value: GetData on a free slot returns 0 and leaves the info as it was, so 77
        // has to survive.
        f.u32Len = 77;
        uint8_t buf[16];
        EXPECT_EQ(REC_REPLAY_GetData(0, buf, sizeof buf, &f), 0);
        EXPECT_EQ(f.u32Len, 77u);
    }
    // A slot number out of range is an error; a valid but free slot, as in the last check, is
    // accepted without one.
    EXPECT_EQ(REC_REPLAY_Seek(5, 1), -1);
    EXPECT_EQ(log_.Last(), "replay fd error\n");
    EXPECT_EQ(REC_REPLAY_Seek(0, 10), 0) << "a free slot";
}

TEST_F(Replay, ByNamePlaysOneFileToItsEnd) {
    std::string name = card_.Fixture(kDay + "12:00:00", 20);
    card_.Start();
    REC_REPLAY_REQ_S req = ByName(name);
    ASSERT_EQ(REC_REPLAY_Open(&req, nullptr), 0);
    // A replay by name stops after its file and logs its own message, not the one for a range that
    // ran out. 20 s at 25 fps is 500 frames.
    std::vector<Frame> frames = ReadAll(0);
    EXPECT_EQ(Count(frames, false), 500u);
    EXPECT_EQ(log_.Last(), "replay file play finish\n");
    // Seeking by name moves within the file.
    ASSERT_EQ(REC_REPLAY_Open(&req, nullptr), 0);
    ASSERT_EQ(REC_REPLAY_Seek(0, 10), 0);
    frames = ReadAll(0);
    ASSERT_NE(FirstVideo(frames), nullptr);
    // 10 s lies 1.6 s into the third round of the clip, so play starts at that round's first key
    // frame, 2 x 4.2 s = 8.4 s.
    EXPECT_EQ(FirstVideo(frames)->info.u64Pts, 8400000u);

    // The duration in milliseconds, as ffprobe reads the file.
    uint32_t ms = 0;
    ASSERT_EQ(REC_FILE_GetInfo(card_.File("video", name).c_str(), &ms), 0);
    int status = -1;
    std::string probe = ipctest::Shell(
        "ffprobe -v error -show_entries format=duration -of csv=p=0 " + card_.File("video", name), &status);
    ASSERT_EQ(status, 0);
    EXPECT_NEAR(ms, atof(probe.c_str()) * 1000, 2.0);
    // A directory is no recording: the call has to fail and also set ms to 0, overwriting the
    // duration left there by the call above.
    EXPECT_NE(REC_FILE_GetInfo(card_.root().c_str(), &ms), 0);
    EXPECT_EQ(ms, 0u);
}

TEST_F(Replay, FramesLargerThanTheBufferArePassedOver) {
    // Without audio each frame is a picture, 8.4 s x 25 = 210, so the sizes compared below are
    // those of one kind of frame.
    std::string name = card_.Fixture(kDay + "12:00:00", 8.4, "h264", "");
    card_.Start();
    REC_REPLAY_REQ_S req = ByName(name);
    ASSERT_EQ(REC_REPLAY_Open(&req, nullptr), 0);
    std::vector<Frame> all = ReadAll(0);
    ASSERT_EQ(all.size(), 210u);
    uint32_t smallest = UINT32_MAX, largest = 0;
    for (const Frame &f : all) {
        smallest = std::min(smallest, f.info.u32Len);
        largest = std::max(largest, f.info.u32Len);
    }
    ASSERT_LT(smallest, largest);
    // Halfway between two different sizes, rounded down, is at least the smallest and below the
    // largest. So at least one frame fits and at least one does not.
    uint32_t cap = (smallest + largest) / 2;
    size_t fit = 0;
    for (const Frame &f : all)
        fit += f.info.u32Len <= cap;
    ASSERT_EQ(REC_REPLAY_Open(&req, nullptr), 0);
    std::vector<Frame> some = ReadAll(0, false, cap);
    // A frame that is too large has to be skipped inside GetData. If it came back as an error or
    // with length 0, ReadAll would take it for the end and return too few.
    EXPECT_EQ(some.size(), fit);
    for (const Frame &f : some)
        EXPECT_LE(f.info.u32Len, cap);
    EXPECT_EQ(log_.Last(), "replay file play finish\n");
}

TEST_F(Replay, VanishedOrBrokenFilesEndTheReplay) {
    first_ = card_.Fixture(kDay + "10:20:00", 1200);
    second_ = card_.Fixture(kDay + "10:45:00", 600);
    // On channel 1 and at another hour, so the replays of channel 0 never touch it; it is still
    // whole for the check at the end.
    std::string spare = card_.Fixture(kDay + "12:00:00", 8, "h264", "", "--chn 1");
    card_.Start();
    const uint32_t a = T(kDay + "10:00:00"), b = T(kDay + "11:00:00");
    // The second file goes away while the first plays.
    REC_REPLAY_REQ_S req = ByTime(0, a, b);
    ASSERT_EQ(REC_REPLAY_Open(&req, nullptr), 0);
    // Removed from the directory tree directly, not through the module, and after the open has
    // already settled the range.
    ASSERT_EQ(unlink(card_.File("video", second_).c_str()), 0);
    std::vector<Frame> frames = ReadAll(0);
    // The first recording still plays in full, 30000 frames; the replay ends when it tries to move
    // on to the second.
    EXPECT_EQ(Count(frames, false), 1200u * 25);
    EXPECT_EQ(log_.Last(), "open file fail\n");

    // The first one cut short: it ends early, or does not open at all.
    ASSERT_EQ(truncate(card_.File("video", first_).c_str(), 3 << 20), 0);
    req = ByTime(0, a, b);
    int slot = REC_REPLAY_Open(&req, nullptr);
    // Both outcomes are accepted. If the shortened file opens, it has to run out before its 30000
    // frames.
    if (slot >= 0) {
        frames = ReadAll(slot);
        EXPECT_LT(Count(frames, false), 1200u * 25);
    }
    // Garbage in its place.
    ipctest::WriteFile(card_.File("video", first_), std::string(1 << 16, '\x5a'));
    req = ByTime(0, a, b);
    // The first file is still in the index, so the search finds it and the open fails on its
    // contents.
    EXPECT_EQ(REC_REPLAY_Open(&req, nullptr), -1);
    EXPECT_EQ(log_.Last(), "open file fail\n");
    // No slot was left taken.
    req = ByName(spare);
    EXPECT_EQ(REC_REPLAY_Open(&req, nullptr), 0);
    // Slots 0 and 1 in turn: none of the failures above kept one.
    EXPECT_EQ(REC_REPLAY_Open(&req, nullptr), 1);
}

TEST_F(Replay, DescriptionsOfEveryRecordedCodec) {
    struct Case {
        const char *vcodec, *acodec;
        int video, audio, rate;
    } cases[] = {
        {"h264", "alaw", REC_VIDEO_CODEC_H264, REC_AUDIO_CODEC_G711A, 8000},
        {"h265", "mulaw", REC_VIDEO_CODEC_H265, REC_AUDIO_CODEC_G711U, 8000},
        {"mjpeg", "aac16000", REC_VIDEO_CODEC_MJPEG, REC_AUDIO_CODEC_AAC, 16000},
        {"h264", "aac48000", REC_VIDEO_CODEC_H264, REC_AUDIO_CODEC_AAC, 48000},
    };
    uint32_t chn = 0;
    // All four recordings start at the same time and differ by channel, so the channel number
    // picks the case when they are opened below. They are made in a loop of their own because
    // fixtures have to exist before Start.
    for (const Case &c : cases)
        card_.Fixture(kDay + "12:00:00", 8, c.vcodec, c.acodec, "--chn " + std::to_string(chn++));
    card_.Start();
    chn = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.vcodec) + " " + c.acodec);
        REC_REPLAY_REQ_S req = ByTime(chn++, T(kDay + "11:00:00"), T(kDay + "13:00:00"));
        REC_REPLAY_INFO_S info{};
        ASSERT_EQ(REC_REPLAY_Open(&req, &info), 0);
        EXPECT_EQ(info.s32VideoCodec, c.video);
        EXPECT_EQ(info.u16Width, 320);
        EXPECT_EQ(info.u16Height, 240);
        EXPECT_EQ(info.s32FrameRate, 25);
        EXPECT_EQ(info.s32AudioCodec, c.audio);
        EXPECT_EQ(info.s32AudioChn, 1);
        EXPECT_EQ(info.s32SampleRate, c.rate);
        EXPECT_GT(info.s32BitWidth, 0);
        // The bytes are looked at for MJPEG alone, so the other codecs do without the copies.
        std::vector<Frame> frames = ReadAll(0, c.video == REC_VIDEO_CODEC_MJPEG);
        // 8 s at 25 fps.
        EXPECT_EQ(Count(frames, false), 200u);
        EXPECT_GT(Count(frames, true), 0u);
        size_t checked = 0;
        for (const Frame &f : frames) {
            if (f.info.u32Type == REC_FRAME_AUDIO) {
                EXPECT_EQ(f.info.u8Codec, c.audio);
                EXPECT_EQ(f.info.u32SampleRate, static_cast<uint32_t>(c.rate));
                continue;
            }
            EXPECT_EQ(f.info.u8Codec, c.video);
            if (c.video != REC_VIDEO_CODEC_MJPEG)
                continue;
            EXPECT_EQ(f.info.u32Type, REC_FRAME_JPEG);
            // ASSERT, because the next two checks read the first four bytes.
            ASSERT_GE(f.data.size(), 4u);
            EXPECT_TRUE(f.data[0] == 0xFF && f.data[1] == 0xD8) << "starts with a start-of-image marker";
            // A second FF D8 straight after the first would mean the marker had been written
            // twice.
            EXPECT_FALSE(f.data[2] == 0xFF && f.data[3] == 0xD8) << "and only one";
            // Decodes every twentieth picture, 10 of the 200, to keep down the number of djpeg
            // runs.
            if (checked++ % 20 != 0)
                continue;
            std::string jpg = card_.root() + "/frame.jpg";
            ipctest::WriteFile(jpg, std::string(f.data.begin(), f.data.end()));
            int status = -1;
            std::string out = ipctest::Shell("djpeg -outfile /dev/null " + jpg + " 2>&1", &status);
            EXPECT_EQ(status, 0) << out;
            // djpeg has to be silent as well as succeed, so that a warning about damaged data
            // counts as a failure.
            EXPECT_EQ(out, "");
        }
        // Leaves slot 0 free for the next case, which expects it; closing a slot that the end of
        // the replay has already freed returns 0.
        REC_REPLAY_Close(0);
    }
}

}  // namespace

namespace {

// rec-tool replay on the same card (the lists of this process stay stopped):
// Annex-B that ffmpeg decodes without a word, frames of both recordings.
TEST_F(Replay, ToolWritesTheRangeForFfmpeg) {
    first_ = card_.Fixture(kDay + "10:20:00", 1200);
    second_ = card_.Fixture(kDay + "10:45:00", 600);
    const std::string out = card_.root() + "/out.h264", audio = card_.root() + "/out.alaw";
    int status = -1;
    // The order of the redirections matters: stderr is first sent to the captured output, then
    // stdout to the file. The other way round, the messages would be mixed into the video stream.
    std::string err = ipctest::Shell("TZ=UTC " + Tool("rec-tool") + " replay --chn 0 --start \"" + kDay +
                                         "10:00:00\" --stop \"" + kDay + "11:00:00\" --audio-out " + audio +
                                         " 2>&1 >" + out,
                                     &status);
    EXPECT_EQ(status, 0) << err;
    EXPECT_NE(err.find("range 2026-12-17 10:20:00 2026-12-17 10:54:59\n"), std::string::npos) << err;
    EXPECT_NE(err.find("video codec 1 size 320x240 rate 25 audio codec 4 channels 1"), std::string::npos)
        << err;
    // 45000 is 1800 s x 25 fps, the same total the replay in this process gives for the range.
    EXPECT_NE(err.find("frames 45000 audio "), std::string::npos) << err;
    std::vector<std::string> lines = ipctest::SplitLines(err);
    // Drops the empty lines at the end, so that back() is the last message; the assertion below
    // keeps back() from being called on an empty list.
    while (!lines.empty() && lines.back().empty())
        lines.pop_back();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("have not record file"), std::string::npos) << lines.back();
    // 30 minutes of 8 kHz A-law.
    EXPECT_EQ(ipctest::ReadFile(audio).size(), 1800u * 8000);

    std::string decoded = ipctest::Shell("ffmpeg -v error -f h264 -i " + out + " -f null - 2>&1", &status);
    EXPECT_EQ(status, 0);
    // ffmpeg can report damaged frames and still exit with 0, so its output has to be empty too.
    EXPECT_EQ(decoded, "");
    // A raw H.264 stream carries no frame count, so ffprobe has to decode it to count the
    // pictures; this shows that none was lost between the tool's count and the file.
    std::string count = ipctest::Shell(
        "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
        "stream=nb_read_frames -of csv=p=0 -f h264 " +
            out,
        &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(atoi(count.c_str()), 45000);
}

}  // namespace
