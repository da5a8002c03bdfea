// ipcamd records on a simulated FAT32 card in this namespace with the default
// record configuration: ffprobe reads what it wrote, an independent reader of
// the index layout (Python) checks the index, and ffprobe and ffmpeg play the
// recording back over RTSP.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

using namespace std::chrono_literals;

namespace {

// Runs ipcamd as a child process on a FAT32 image and judges it from outside: by the files in the
// card's folder, by the daemon's output and by what ffprobe reads. A test brings the card and the
// daemon up with Insert and Start, waits for a recording with WaitForFile, lets some seconds pass,
// and then stops the daemon or takes the card out. Index turns the text of the Python reader into
// IndexItem values to compare with the files. Root, image and daemon belong to the fixture, so
// recordings stay on the card across a restart.
struct IndexItem {
    unsigned pos = 0, chn = 0, type = 0, size = 0, duration = 0, start = 0;
    std::string name;
};

class IpcamdRecord : public ::testing::Test {
protected:
    void SetUp() override {
        ipctest::Shell(ipctest::SourceDir() + "/scripts/seed-root.sh " + root_.path());
        img_ = root_("/card.img");
        int status = -1;
        // truncate makes a sparse file, so the 8 GB card takes memory in /dev/shm only for the
        // blocks that get written.
        ipctest::Shell("truncate -s 8G " + img_ + " && /usr/sbin/mkfs.fat -F 32 " + img_ + " >/dev/null",
                       &status);
        ASSERT_EQ(status, 0);
    }
    void TearDown() override {
        // Still running when a test ends without Stop or returns early from a failed ASSERT.
        // Waiting for the exit here keeps the daemon from writing into a root that is being torn
        // down.
        if (daemon_.Running()) {
            daemon_.Signal(SIGTERM);
            EXPECT_NE(daemon_.WaitExit(60s), -1) << "ipcamd did not stop";
        }
    }
    void Insert() {
        // IPCAM_ROOT points the simulator at this test's root, the same one Start gives the
        // daemon. A failed ASSERT ends this helper and not the calling test.
        int status = -1;
        std::string out = ipctest::Shell("IPCAM_ROOT=" + root_.path() + " " + ipctest::BinaryDir() +
                                             "/platform/board/sdcard-sim insert " + img_ + " 2>&1",
                                         &status);
        ASSERT_EQ(status, 0) << out;
    }
    // videoFile: the scene the simulated sensor films (default: its own).
    void Start(const std::string &videoFile = "") {
        // With TZ at UTC the daemon's local time agrees with Stamp, which builds the playback
        // range with gmtime_r.
        std::map<std::string, std::string> env{{"IPCAM_ROOT", root_.path()}, {"TZ", "UTC"}};
        if (!videoFile.empty())
            env["IPCAM_VXI_VIDEO_FILE"] = videoFile;
        ASSERT_TRUE(daemon_.Start({ipctest::IpcamdPath()}, env));
        ASSERT_TRUE(daemon_.WaitForOutput("][FactoryTestStart", 60s)) << daemon_.Output();
    }
    void Stop(int signo) {
        // SIGTERM lets ipcamd close its recording, SIGKILL can't be caught and leaves file and
        // index as they are. Both wait for the exit, so that a second Start never meets the first
        // process.
        daemon_.Signal(signo);
        ASSERT_NE(daemon_.WaitExit(60s), -1) << "ipcamd did not stop";
    }
    std::string Folder(const std::string &name) const { return img_ + ".files/" + name; }
    std::vector<std::string> VideoFiles() const {
        // ls sorts by name, which gives WaitForFile its order. INDEX.dat fails the suffix test,
        // and a missing folder gives an empty list because the error text is thrown away.
        std::vector<std::string> out;
        for (const std::string &l :
             ipctest::SplitLines(ipctest::Shell("ls " + Folder("video") + " 2>/dev/null")))
            if (l.size() > 4 && l.compare(l.size() - 4, 4, ".mp4") == 0)
                out.push_back(l);
        return out;
    }
    // Waits for the n-th recording file; its name, or "" after a generous bound.
    std::string WaitForFile(size_t n, std::chrono::seconds bound = 60s) {
        std::string name;
        // The result of the wait is dropped on purpose of the return value: on a timeout name is
        // still empty, and callers test for that.
        ipctest::WaitFor(
            [&] {
                std::vector<std::string> files = VideoFiles();
                if (files.size() < n)
                    return false;
                name = files[n - 1];
                return true;
            },
            bound);
        return name;
    }
    std::vector<IndexItem> Index(const std::string &folder) const {
        std::vector<IndexItem> out;
        std::string text = ipctest::Shell("/usr/bin/python3 " + ipctest::SourceDir() +
                                          "/camera/app/src/modules/record/tests/read_index.py " +
                                          Folder(folder) + "/INDEX.dat 2>&1");
        for (const std::string &l : ipctest::SplitLines(text)) {
            IndexItem it;
            char name[160] = "";
            // Seven conversions make an item, as in "item 0 0 0 1000 60 1735732800 a.mp4". Other
            // lines, error text from Python among them, are skipped, so an unreadable index comes
            // back empty. The width 159 leaves room for the final NUL.
            if (sscanf(l.c_str(), "item %u %u %u %u %u %u %159s", &it.pos, &it.chn, &it.type, &it.size,
                       &it.duration, &it.start, name) == 7) {
                it.name = name;
                out.push_back(it);
            }
        }
        return out;
    }
    static std::string Probe(const std::string &what, const std::string &input) {
        // The quotes keep the shell from splitting an RTSP URL at its "&". Errors are merged into
        // the output, so comparing with the exact expected text also proves that ffprobe printed
        // none.
        return ipctest::Shell("timeout 120 ffprobe -v error " + what + " -of csv=p=0 '" + input + "' 2>&1");
    }
    size_t SyncCalls() const {
        size_t n = 0;
        for (const std::string &l : root_.BoardCalls())
            n += l.find("sync") != std::string::npos;
        return n;
    }
    ipctest::TempRoot root_{"/dev/shm"};
    ipctest::Daemon daemon_;
    std::string img_;
};

// Frames per second of a recording from the steps of its video times: on a
// loaded machine the simulated encoder skips frames, so steps of more than
// one and a half frames are left out.
double StepRate(const std::string &file) {
    // Times 0, 0.033, 0.067, 0.167 and 0.200 give steps of 0.033, 0.034, 0.100 and 0.033. The step
    // of 0.100 is over 1.5 times the median and is left out, and 3 steps in 0.100 s make 30 frames
    // per second.
    std::vector<double> pts;
    for (const std::string &l : ipctest::SplitLines(ipctest::Shell(
             "ffprobe -v error -select_streams v -show_entries packet=pts_time -of csv=p=0 '" + file + "'")))
        if (!l.empty())
            pts.push_back(atof(l.c_str()));
    // Packets come in stored order, which can differ from the order of display; unsorted times
    // could give negative steps.
    std::sort(pts.begin(), pts.end());
    std::vector<double> gaps;
    for (size_t k = 1; k < pts.size(); ++k)
        gaps.push_back(pts[k] - pts[k - 1]);
    if (gaps.empty())
        return 0;
    std::vector<double> sorted = gaps;
    // Puts just the middle element in its place, which is all the median needs. A few long steps
    // hardly move it, unlike a mean.
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<long>(sorted.size() / 2), sorted.end());
    double median = sorted[sorted.size() / 2], sum = 0;
    size_t n = 0;
    for (double g : gaps)
        if (g > 0 && g < median * 1.5) {
            sum += g;
            ++n;
        }
    return sum > 0 ? static_cast<double>(n) / sum : 0;
}

// A scene that costs the encoder its whole bit rate (noise in every
// picture), so that the writer's cache fills and reaches the card within
// seconds.
std::string NoisyScene(const std::string &dir) {
    std::string out = dir + "/noise.mp4";
    int status = -1;
    ipctest::Shell(
        "ffmpeg -v error -y -f lavfi -i 'testsrc2=size=640x360:rate=30,noise=alls=80:allf=t+u' "
        "-t 4 -c:v libx264 -preset ultrafast -qp 10 " +
            out + " </dev/null",
        &status);
    EXPECT_EQ(status, 0);
    return out;
}

std::string Stamp(time_t t) {
    // 1735732800 becomes "20250101120000": 14 digits and a NUL, which fit the 16 bytes.
    struct tm tm {};
    gmtime_r(&t, &tm);
    char out[16];
    strftime(out, sizeof out, "%Y%m%d%H%M%S", &tm);
    return out;
}

TEST_F(IpcamdRecord, RecordsAMinuteIndexesItAndPlaysItBackOverRtsp) {
    Insert();
    Start();
    std::string name = WaitForFile(1);
    ASSERT_FALSE(name.empty()) << daemon_.Output();
    std::this_thread::sleep_for(60s);
    // Counted before the stop, so that the comparison below needs a sync made after this point.
    size_t syncs = SyncCalls();
    Stop(SIGTERM);
    EXPECT_NE(daemon_.Output().find("record stop success"), std::string::npos);
    EXPECT_GT(SyncCalls(), syncs) << "sync after the recorder stopped";

    std::string file = Folder("video/" + name);
    EXPECT_EQ(Probe("-select_streams v -show_entries stream=codec_name,width,height", file),
              "h264,1920,1080\n");
    EXPECT_NEAR(StepRate(file), 30, 1);
    double probed = atof(Probe("-show_entries format=duration", file).c_str());
    // The file showed up about when recording began and was closed by the stop 60 s later; the
    // margins cover polling, start and shutdown.
    EXPECT_GT(probed, 50);
    EXPECT_LT(probed, 75);
    std::vector<IndexItem> items = Index("video");
    ASSERT_FALSE(items.empty());
    const IndexItem &first = items[0];
    EXPECT_EQ(first.name, name);
    EXPECT_EQ(first.chn, 0u);
    EXPECT_EQ(first.type, 0u);
    EXPECT_EQ(first.size, ipctest::ReadFile(file).size());
    // The index holds whole seconds while ffprobe reports fractions, hence the tolerance.
    EXPECT_NEAR(first.duration, probed, 1.5);

    // Started again: the closed recording plays over RTSP.
    Start();
    ASSERT_TRUE(ipctest::WaitForTcpPort(554, 30s));
    ASSERT_TRUE(ipctest::WaitFor([&] { return VideoFiles().size() >= 2; }, 60s)) << "recording goes on";
    time_t now = time(nullptr);
    // The range is the hour up to now, which takes in the first recording from start to end.
    std::string url =
        "rtsp://127.0.0.1:554/recording?ch=0&start=" + Stamp(now - 3600) + "&stop=" + Stamp(now);
    std::string seen;
    ASSERT_TRUE(ipctest::WaitFor(
        [&] {
            // Asked again until it answers, since an open port doesn't mean the recording can be
            // served yet. seen keeps the last answer for the failure message.
            seen = Probe("-rtsp_transport tcp -select_streams v -show_entries stream=codec_name,width,height",
                         url);
            return seen == "h264,1920,1080\n";
        },
        60s))
        << seen;
    // At level error ffmpeg is silent when it can read and decode the stream, so empty output is
    // the pass mark for 10 s of playback.
    EXPECT_EQ(ipctest::Shell("(timeout 120 ffmpeg -nostdin -v error -rtsp_transport tcp -i '" + url +
                             "' -t 10 -f null -) 2>&1"),
              "");
}

TEST_F(IpcamdRecord, KilledRecordingStaysReadableAndRecordingGoesOn) {
    std::string scene = NoisyScene(root_.path());
    Insert();
    Start(scene);
    std::string killed = WaitForFile(1);
    ASSERT_FALSE(killed.empty()) << daemon_.Output();
    // Long enough for the noisy scene to push data out of the writer's cache; what is still in
    // memory at the kill is lost.
    std::this_thread::sleep_for(40s);
    Stop(SIGKILL);
    std::string size = ipctest::Shell("stat -c %s " + Folder("video/" + killed));

    // This start has to take over an index and a recording that nobody closed.
    Start(scene);
    ASSERT_FALSE(WaitForFile(2).empty()) << daemon_.Output();
    EXPECT_EQ(daemon_.Output().find("Dat file has error"), std::string::npos) << daemon_.Output();
    // The new file is on the card before the index that lists it is saved.
    std::vector<IndexItem> items;
    ipctest::WaitFor(
        [&] {
            items = Index("video");
            return items.size() >= 2;
        },
        30s);
    ASSERT_GE(items.size(), 2u) << "killed file of " << size << " bytes";
    EXPECT_EQ(items[0].name, killed);
    EXPECT_NE(items[1].name, killed);
    // Read up to its last flush.
    double probed = atof(Probe("-show_entries format=duration", Folder("video/" + killed)).c_str());
    // About 40 s were filmed, but only the flushed part can be read, so the bound is low.
    EXPECT_GT(probed, 5) << Probe("-show_entries format=duration", Folder("video/" + killed));
    EXPECT_EQ(Probe("-select_streams v -show_entries stream=codec_name", Folder("video/" + killed)),
              "h264\n");
}

// No card at the start, then one; taken out while recording and put back:
// ipcamd runs on and records again on the card that is back.
TEST_F(IpcamdRecord, ACardInsertedLaterOrPutBackIsRecordedOn) {
    Start();
    // Gives a wrongly started recording time to show up before the folder is checked.
    std::this_thread::sleep_for(3s);
    EXPECT_TRUE(daemon_.Running());
    EXPECT_TRUE(VideoFiles().empty());
    Insert();
    std::string first = WaitForFile(1);
    ASSERT_FALSE(first.empty()) << daemon_.Output();

    // Puts the removal in the middle of a recording.
    std::this_thread::sleep_for(3s);
    int status = -1;
    std::string out = ipctest::Shell(
        "IPCAM_ROOT=" + root_.path() + " " + ipctest::BinaryDir() + "/platform/board/sdcard-sim remove 2>&1",
        &status);
    ASSERT_EQ(status, 0) << out;
    // Waits until the recorder has let go of the old card, so that the second Insert meets a
    // stopped recorder.
    ASSERT_TRUE(daemon_.WaitForOutput("record stop success", 30s)) << daemon_.Output();
    std::this_thread::sleep_for(2s);
    EXPECT_TRUE(daemon_.Running());
    Insert();
    // The first file is still in the image's folder, so a second one has to come from after the
    // card was put back.
    EXPECT_FALSE(WaitForFile(2).empty()) << daemon_.Output();
    EXPECT_TRUE(daemon_.Running());
}

}  // namespace
