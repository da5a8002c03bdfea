// rec-tool record on a simulated card: pack-time cuts, audio, two channels.
#include <gtest/gtest.h>

#include "rec_file.h"
#include "rec_work_card.h"

using namespace worktest;

namespace {

// Runs rec-tool's record command and returns what it printed, with stderr folded into stdout so
// that a failing assertion can show the tool's own messages. TZ=UTC matters because the files are
// named in local time and the tests rebuild those names with gmtime_r.
std::string Record(const std::string &args, int *status) {
    return ipctest::Shell("TZ=UTC " + Tool("rec-tool") + " record " + args + " 2>&1", status);
}

}  // namespace

TEST(RecordTool, PackTimeCutsThreeFilesAtKeyFrames) {
    Card card;
    std::string clip = VideoClip(card, "h264");
    int status = -1;
    // 720 seconds cut every 5 minutes gives 300 + 300 + 120, hence three files.
    std::string out = Record("--video " + clip + " --vcodec h264 --fps 25 --seconds 720 --pack 5", &status);
    ASSERT_EQ(status, 0) << out;
    std::vector<Item> items = Index(card, "video");
    ASSERT_EQ(items.size(), 3u) << out;
    // The index holds whole seconds up to the start of the last frame. At 25 fps the last frame of
    // a 120 s file starts at 119.96 s, which is cut to 119, while ffprobe also counts that frame's
    // own 40 ms and reports 120.
    const uint32_t indexed[] = {300, 300, 119};
    const double probed[] = {300, 300, 120};
    for (size_t i = 0; i < items.size(); ++i) {
        const Item &it = items[i];
        SCOPED_TRACE(it.name);
        // The first 15 characters are the start time, YYYYMMDD-HHMMSS. The number before .mp4
        // counts up with the files and equals the item's pos.
        EXPECT_EQ(it.name.substr(15), "-00-00-" + std::to_string(i) + ".mp4");
        EXPECT_EQ(it.pos, i);
        EXPECT_EQ(it.type, 0u);
        EXPECT_EQ(it.chn, 0u);
        EXPECT_EQ(it.timeLen, indexed[i]);
        std::string file = card.File("video", it.name);
        // The size REC_MP4_Close gave: the file's length on disk.
        EXPECT_EQ(it.size, ipctest::ReadFile(file).size());
        EXPECT_NEAR(ProbeDuration(file), probed[i], 0.05);
        // The interval %+#1 makes ffprobe stop after the first packet, so the output begins with
        // the key_frame flag of the file's first picture.
        std::string first = Probe(file,
                                  "-select_streams v -show_frames -read_intervals %+#1 "
                                  "-show_entries frame=key_frame");
        EXPECT_EQ(first.substr(0, 1), "1") << first;
        uint32_t ms = 0;
        EXPECT_EQ(REC_FILE_GetInfo(file.c_str(), &ms), 0);
        // Compared with the probed length, not the indexed one: the last file has to give about
        // 120000 ms, not 119000.
        EXPECT_NEAR(ms, probed[i] * 1000, 50);
        // Start times a pack apart, names from them in local time.
        if (i > 0) {
            EXPECT_EQ(it.start - items[i - 1].start, indexed[i - 1]);
        }
        time_t t = it.start;
        struct tm tm;
        gmtime_r(&t, &tm);
        char name[32];
        strftime(name, sizeof name, "%Y%m%d-%H%M%S", &tm);
        EXPECT_EQ(it.name.substr(0, 15), name);
    }
}

// The third case hands the tool the same audio clip as the first but switches audio recording off,
// so a file with the video stream alone shows that the flag decides and not the presence of input.
TEST(RecordTool, AudioTracksFollowTheAudioFlag) {
    struct Case {
        const char *acodec, *clip, *rate;
        int audioRec;
        const char *codecs;
    } cases[] = {
        {"alaw", "alaw", "8000", 1, "h264 pcm_alaw"},
        {"aac", "aac16000", "16000", 1, "h264 aac"},
        {"alaw", "alaw", "8000", 0, "h264"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.acodec) + " audio " + std::to_string(c.audioRec));
        // A fresh card for each case keeps the index at exactly one recording; a shared one would
        // also list the files of the earlier cases.
        Card card;
        std::string args = "--video " + VideoClip(card, "h264") + " --vcodec h264 --audio " +
                           card.Clip(c.clip) + " --acodec " + c.acodec + " --rate " + c.rate +
                           " --seconds 6 --audio-rec " + std::to_string(c.audioRec);
        int status = -1;
        std::string out = Record(args, &status);
        ASSERT_EQ(status, 0) << out;
        std::vector<Item> items = Index(card, "video");
        ASSERT_EQ(items.size(), 1u) << out;
        std::string file = card.File("video", items[0].name);
        EXPECT_EQ(ProbeCodecs(file), c.codecs);
        EXPECT_NEAR(ProbeDuration(file), 6, 0.1);
        // The tolerance is wider than for the whole file because audio comes in blocks: an AAC
        // frame of 1024 samples at 16 kHz lasts 64 ms, and 6 s is 93.75 of them.
        if (c.audioRec) {
            double audio = atof(Probe(file, "-select_streams a -show_entries stream=duration").c_str());
            EXPECT_NEAR(audio, 6, 0.2);
        }
    }
}

TEST(RecordTool, TwoChannelsRecordTheirOwnFiles) {
    Card card;
    int status = -1;
    std::string out =
        Record("--video " + VideoClip(card, "h265") + " --vcodec h265 --seconds 5 --chn 2", &status);
    ASSERT_EQ(status, 0) << out;
    std::vector<Item> items = Index(card, "video");
    ASSERT_EQ(items.size(), 2u) << out;
    // The order of the two channels in the index is not assumed; each item marks its channel, and
    // both marks have to be set at the end.
    bool seen[2] = {false, false};
    for (const Item &it : items) {
        // Has to be an ASSERT, as chn is used as an index into seen on the next line.
        ASSERT_LT(it.chn, 2u);
        seen[it.chn] = true;
        EXPECT_EQ(it.name.substr(15, 7), it.chn == 0 ? "-00-00-" : "-01-00-");
        EXPECT_EQ(ProbeCodecs(card.File("video", it.name)), "hevc");
        // The last frame of a five second recording starts before second 5, so the whole seconds
        // come to 4.
        EXPECT_EQ(it.timeLen, 4u);
    }
    EXPECT_TRUE(seen[0] && seen[1]);
}

// Every MJPEG picture comes as kind 2: files start and are cut at them.
TEST(RecordTool, MjpegIsRecordedAndCut) {
    Card card;
    int status = -1;
    std::string out =
        Record("--video " + VideoClip(card, "mjpeg") + " --vcodec mjpeg --seconds 150 --pack 1", &status);
    ASSERT_EQ(status, 0) << out;
    std::vector<Item> items = Index(card, "video");
    ASSERT_EQ(items.size(), 3u) << out;
    // 150 s in one minute packs gives 60 + 60 + 30, and the last value is one lower because it is
    // counted to the start of the last frame. The duration check below adds that second back for
    // the third file.
    const uint32_t indexed[] = {60, 60, 29};
    for (size_t i = 0; i < items.size(); ++i) {
        std::string file = card.File("video", items[i].name);
        EXPECT_EQ(ProbeCodecs(file), "mjpeg");
        EXPECT_EQ(items[i].timeLen, indexed[i]);
        EXPECT_NEAR(ProbeDuration(file), indexed[i] + (i == 2 ? 1 : 0), 0.1);
    }
}
