// ipcamd's WebSocket live view seen by npm ws, ffprobe, ffmpeg and numpy.
#include <gtest/gtest.h>

#include <dirent.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

using namespace std::chrono_literals;

namespace {

// A count of -1 means that the client's output held no count at all; 0 means that it reported a
// session without messages. Tests that expect silence therefore compare with 0 exactly.
struct Read {
    int count = -1;
    std::string summary;
    std::string file;
};

// One daemon serves the whole suite, so its output keeps growing from test to test, and a search
// in it also covers what earlier tests caused. The root directory, the daemon and the login cookie
// are static for the same reason.
class WebstreamIpcamd : public ::testing::Test {
protected:
    // The steps depend on each other: the root is seeded before the daemon starts on it, the
    // start-up line and both ports are awaited before the login, and the login yields the cookie
    // that the WebSocket clients present.
    static void SetUpTestSuite() {
        root_ = new ipctest::TempRoot("/dev/shm");
        daemon_ = new ipctest::Daemon;
        ipctest::Shell(ipctest::SourceDir() + "/scripts/seed-root.sh " + root_->path());
        ASSERT_TRUE(daemon_->Start({ipctest::IpcamdPath()}, {{"IPCAM_ROOT", root_->path()}}));
        ASSERT_TRUE(daemon_->WaitForOutput("][FactoryTestStart", 30s)) << daemon_->Output();
        ASSERT_TRUE(ipctest::WaitForTcpPort(80, 10s));
        ASSERT_TRUE(ipctest::WaitForTcpPort(81, 10s));
        std::string a = ipctest::Shell(
            "curl -s -i --max-time 20 -d "
            "'<UserCheck><username>admin</username><password>qelto</password></UserCheck>' "
            "http://127.0.0.1/ISAPI/Security/Login");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(a, m, std::regex("ipcam_live=[0-9a-f]{32}"))) << a;
        // The whole match is kept, name and value, so it can be handed to the client as it stands.
        cookie_ = m.str();
    }
    // The daemon has to be gone before its root directory is deleted. A wait that ends with -1
    // counts as a failure.
    static void TearDownTestSuite() {
        daemon_->Signal(SIGTERM);
        EXPECT_NE(daemon_->WaitExit(30s), -1);
        delete daemon_;
        delete root_;
    }
    static std::string Client() {
        return "node " + ipctest::SourceDir() + "/tests/node/ws_client.js ";
    }
    // Runs the node client for the given seconds; it stores what it received in r.file and prints
    // a summary that is searched for the count. Several tests call this from many threads at once,
    // so the file number is atomic and each call gets a file of its own.
    static Read ReadWs(const std::string &path, int seconds, int port = 81, bool withCookie = true) {
        static std::atomic<int> n{0};
        Read r;
        r.file = root_->path() + "/ws" + std::to_string(n++) + ".bin";
        r.summary = ipctest::Shell(Client() + "read ws://127.0.0.1:" + std::to_string(port) + path + " " +
                                   std::to_string(seconds) + " " + r.file + " " + (withCookie ? cookie_ : "") +
                                   " 2>&1");
        std::smatch m;
        if (std::regex_search(r.summary, m, std::regex("\"count\":([0-9]+)")))
            r.count = std::stoi(m.str(1));
        return r;
    }
    // Error text from ffprobe is merged into the result, so a caller's exact comparison also fails
    // when the decoder complains. With -count_frames the frames are really decoded, not taken from
    // the headers.
    static std::string Probe(const std::string &file, const std::string &entries) {
        return ipctest::Shell("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=" + entries +
                              " -of default=nw=1 " + file + " 2>&1");
    }
    static int Fds() {
        int n = 0;
        std::string dir = "/proc/" + std::to_string(daemon_->pid()) + "/fd";
        if (DIR *d = opendir(dir.c_str())) {
            // Names that start with a dot are the directory's own entries "." and "..", not
            // descriptors.
            while (dirent *e = readdir(d))
                n += e->d_name[0] != '.';
            closedir(d);
        }
        return n;
    }
    // The kernel keeps one entry under task for each thread of the process.
    static int Threads() {
        return std::stoi(ipctest::Shell("ls /proc/" + std::to_string(daemon_->pid()) + "/task | wc -l"));
    }
    static ipctest::TempRoot *root_;
    static ipctest::Daemon *daemon_;
    static std::string cookie_;
};
ipctest::TempRoot *WebstreamIpcamd::root_;
ipctest::Daemon *WebstreamIpcamd::daemon_;
std::string WebstreamIpcamd::cookie_;

TEST_F(WebstreamIpcamd, MainStreamIsFragmentedMp4ThatPlayersRead) {
    Read r = ReadWs("/flv0/stream0", 10);
    ASSERT_GT(r.count, 100) << r.summary.substr(0, 400);
    // The list closes after two shapes although more than a hundred messages came: ftyp and moov
    // stand in the opening shape, and the other one is a bare media segment.
    EXPECT_NE(r.summary.find("\"heads\":[[\"ftyp\",\"moov\",\"styp\",\"sidx\",\"moof\",\"mdat\"],"
                             "[\"styp\",\"sidx\",\"moof\",\"mdat\"]]"),
              std::string::npos)
        << r.summary.substr(0, 400);
    // The frame count must equal the message count, which shows that a message carries one frame
    // and that all of them decode.
    std::string p = Probe(r.file, "codec_name,width,height,nb_read_frames");
    EXPECT_EQ(p, "codec_name=h264\nwidth=1920\nheight=1080\nnb_read_frames=" + std::to_string(r.count) + "\n");
    // Under load the simulated encoder's time stamps jitter; frames closer
    // than one 40 ms tick would make ffmpeg's rescaling to the frame rate
    // (not the file) complain, so its output keeps the file's time base.
    EXPECT_EQ(ipctest::Shell("ffmpeg -nostdin -v error -i " + r.file +
                             " -fps_mode passthrough -enc_time_base -1 -f null - 2>&1"),
              "");
    EXPECT_EQ(daemon_->Output().find("lws_write ret"), std::string::npos);
}

TEST_F(WebstreamIpcamd, WithoutTheTokenTheHandshakeFails) {
    // Two refusals are tried on each path: no cookie at all, and a token of the right form that no
    // login handed out.
    for (const std::string &c : {std::string(""), std::string("ipcam_live=0123456789abcdef0123456789abcdef")}) {
        for (const char *path : {"/flv0/stream0", "/ipc/audio", "/ipc/talk"}) {
            SCOPED_TRACE(c + path);
            std::string out = ipctest::Shell(Client() + "probe ws://127.0.0.1:81" + path + " " + c + " 2>&1");
            // rfind with position 0 can match at the start alone, so the output must begin with
            // "refused".
            EXPECT_EQ(out.rfind("refused", 0), 0u) << out;
        }
    }
    // The counter-check: the same client and path open once the cookie is there, so the refusals
    // above come from the token.
    EXPECT_EQ(ipctest::Shell(Client() + "probe ws://127.0.0.1:81/flv0/stream0 " + cookie_), "open\n");
    // The first 11 characters are "ipcam_live=", which leaves the 32 hex digits of the token to
    // search for in the log.
    EXPECT_EQ(daemon_->Output().find(cookie_.substr(11)), std::string::npos) << "token logged";
}

// /flv2 is out of range and falls back to the first channel while its stream1 still counts. /live
// and the audio path with a trailing slash name no known kind, so they get the main picture.
TEST_F(WebstreamIpcamd, PathsChooseTheStream) {
    struct Case {
        const char *path;
        const char *size;
    } cases[] = {{"/flv2/stream1", "width=640\nheight=360\n"},
                 {"/live", "width=1920\nheight=1080\n"},
                 {"/ipc/audio/", "width=1920\nheight=1080\n"}};
    // Sized before the threads start, because each one writes to its own element and the vector
    // must not move meanwhile.
    std::vector<Read> reads(3);
    std::vector<std::thread> ts;
    for (int i = 0; i < 3; i++)
        ts.emplace_back([&, i] { reads[i] = ReadWs(cases[i].path, 3); });
    // Read while the other three sessions run. The handshake succeeds but no buffer stands behind
    // the path, hence a count of 0 and an error line in the daemon's log.
    Read none = ReadWs("/flv1/stream0", 3);
    for (auto &t : ts)
        t.join();
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(cases[i].path);
        EXPECT_GT(reads[i].count, 10) << reads[i].summary;
        EXPECT_EQ(Probe(reads[i].file, "width,height"), cases[i].size);
    }
    EXPECT_EQ(none.count, 0) << none.summary;
    EXPECT_TRUE(daemon_->WaitForOutput("open mbuffer error!", 5s));
}

// Port 82 is the audio server. A video session alone gets nothing there; the same path delivers
// frames while an audio session is open.
TEST_F(WebstreamIpcamd, AudioServerServesVideoOnlyBesideAnAudioSession) {
    Read alone = ReadWs("/flv0/stream0", 2, 82);
    EXPECT_EQ(alone.count, 0) << alone.summary;
    Read audio;
    std::thread t([&] { audio = ReadWs("/ipc/audio", 4, 82); });
    // Gives the audio session time to open. It lasts 4 s, so it outlives the pause and the 2 s
    // video read that follows.
    std::this_thread::sleep_for(500ms);
    Read beside = ReadWs("/flv0/stream0", 2, 82);
    t.join();
    EXPECT_GT(beside.count, 5) << beside.summary;
    EXPECT_GT(audio.count, 5) << audio.summary;
}

TEST_F(WebstreamIpcamd, AudioCarriesTheCapturedToneAndTalkIsPlayed) {
    // The audio server asks for writable events while an audio session is open.
    Read r = ReadWs("/ipc/audio", 3, 82);
    // A message of 2048 bytes is 1024 samples of 16 bits, or 64 ms at 16 kHz, so three seconds
    // bring about 47 of them and 20 leaves room for a slow start.
    ASSERT_GT(r.count, 20) << r.summary;
    EXPECT_TRUE(std::regex_search(r.summary, std::regex("\"sizes\":\\[2048(,2048)*\\]"))) << r.summary;
    // The strongest bin of the spectrum is turned into hertz. s[1:] leaves out the constant part,
    // which shifts the index by one bin; for three seconds, 48000 samples, a bin is about 0.33 Hz,
    // well within the tolerance of 5.
    std::string py = "/usr/bin/python3 -c \"import numpy as np; a = np.fromfile('" + r.file +
                     "', dtype='<i2').astype(float); s = np.abs(np.fft.rfft(a)); "
                     "print(round(np.argmax(s[1:]) * 16000 / len(a)))\"";
    int peak = std::stoi(ipctest::Shell(py));
    EXPECT_NEAR(peak, 1000, 5);

    // Two seconds at 16000 samples a second and 2 bytes a sample make the 64000 bytes that the
    // client must report as sent.
    const std::string talk = root_->path() + "/talk440.pcm";
    ipctest::Shell("/usr/bin/python3 -c \"import numpy as np; t = np.arange(16000 * 2) / 16000; "
                   "(np.sin(2 * np.pi * 440 * t) * 12000).astype('<i2').tofile('" +
                   talk + "')\"");
    std::string sent = ipctest::Shell(Client() + "send ws://127.0.0.1:81/ipc/talk " + talk + " 2048 " + cookie_);
    EXPECT_EQ(sent, "sent 64000\n");
    const std::string played = root_->path() + "/tmp/vxi_ao0.pcm";
    // The played file may hold other sound before and after, so the clip is searched for as one
    // unbroken run of bytes.
    std::string check = "/usr/bin/python3 -c \"d = open('" + played + "', 'rb').read(); s = open('" + talk +
                        "', 'rb').read(); print(s in d)\"";
    // Polled because playback goes on after the client has finished, and the file may not exist at
    // first, which is why errors are dropped.
    EXPECT_TRUE(ipctest::WaitFor([&] { return ipctest::Shell(check + " 2>/dev/null") == "True\n"; }, 10s));

    // Messages on video and audio sessions play nothing.
    const std::string before = ipctest::ReadFile(played);
    for (const char *path : {"/flv0/stream0", "/ipc/audio"})
        EXPECT_EQ(ipctest::Shell(Client() + "send ws://127.0.0.1:81" + path + " " + talk + " 2048 " + cookie_),
                  "sent 64000\n");
    // There is no event to wait for when nothing should happen, so any wrong playback gets half a
    // second to reach the file before the sizes are compared.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(ipctest::ReadFile(played).size(), before.size());
}

// Chromium's Media Source plays the main stream on a page of the test's own.
TEST_F(WebstreamIpcamd, ChromiumPlaysTheMainStream) {
    std::string out = ipctest::Shell("node " + ipctest::SourceDir() +
                                     "/tests/node/liveview_chromium.js http://127.0.0.1 "
                                     "ws://127.0.0.1:81/flv0/stream0 10 2>&1");
    std::printf("%s", out.c_str());
    // A key that is missing from the page's report reads as -1, which the readyState and
    // videoWidth checks cannot accept.
    auto num = [&](const std::string &key) {
        std::smatch m;
        return std::regex_search(out, m, std::regex("\"" + key + "\":(-?[0-9.]+)")) ? std::stod(m.str(1)) : -1.0;
    };
    // 2 is HAVE_CURRENT_DATA: the video element holds a decoded picture for its position.
    EXPECT_GE(num("readyState"), 2) << out;
    EXPECT_EQ(num("videoWidth"), 1920);
    // Every frame sent reaches the decoder; how many of them the compositor
    // shows depends on the host's load, so only steady presentation is judged.
    EXPECT_GE(num("decoded"), 0.95 * (num("messages") - 1));
    EXPECT_GE(num("presented"), 0.5 * num("messages"));
    EXPECT_GT(num("lumaMax"), num("lumaMin"));  // not a uniform picture
    EXPECT_GT(num("changedPixels"), 0);         // the scene moves within a second
    EXPECT_NE(out.find("\"errors\":[]"), std::string::npos);
    EXPECT_NE(out.find("\"mediaErrors\":[]"), std::string::npos);
}

TEST_F(WebstreamIpcamd, SixteenViewersComeAndGoWithoutLeaks) {
    // One session runs before the baseline is taken, so whatever the first viewer leaves in place
    // is not mistaken for a leak.
    Read warm = ReadWs("/flv0/stream0", 1);
    ASSERT_GT(warm.count, 0);
    const int fds = Fds(), threads = Threads();
    // Rounds of sixteen three-second sessions for thirty seconds.
    const auto end = std::chrono::steady_clock::now() + 30s;
    // The clock is read between rounds, so a round that begins just before the end still runs to
    // completion.
    for (int round = 0; std::chrono::steady_clock::now() < end; round++) {
        std::vector<Read> reads(16);
        std::vector<std::thread> ts;
        for (int i = 0; i < 16; i++)
            ts.emplace_back([&, i] { reads[i] = ReadWs(i % 2 ? "/flv0/stream1" : "/flv0/stream0", 3); });
        for (auto &t : ts)
            t.join();
        for (int i = 0; i < 16; i++)
            EXPECT_GT(reads[i].count, 10) << round << " " << i << reads[i].summary.substr(0, 200);
    }
    // Compared for equality, not as an upper bound, and polled because the daemon may still be
    // clearing up the last sessions when their clients have gone.
    EXPECT_TRUE(ipctest::WaitFor([&] { return Fds() == fds && Threads() == threads; }, 10s))
        << Fds() << " " << fds << " " << Threads() << " " << threads;
}

}  // namespace
