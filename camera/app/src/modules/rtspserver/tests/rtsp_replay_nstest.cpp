// Replay of real recordings over RTSP in this process: the store, the card
// manager, the record lists, the replay and the RTSP server, on a simulated
// card with fixture recordings; ffprobe, ffmpeg, curl, tshark and a Python
// client as peers.
#include "ipc_cfg.h"
#include "ipc_protocol.h"
#include "replay_card.h"
#include "rtsp_peers.h"

#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>

using namespace std::chrono_literals;
using rtsptest::Peer;

namespace {

// Channel 0: H.264 with A-law, 10:20:00-10:20:20 and 10:20:40-10:20:50.
// Channels 1 and 2: H.264 with AAC at 48 and 16 kHz.
const std::string kRange = "start=20261217100000&stop=20261217110000";
const std::string kUrl = "rtsp://127.0.0.1:554/recording?ch=0&" + kRange;

std::string UrlOf(int chn) {
    return "rtsp://127.0.0.1:554/recording?ch=" + std::to_string(chn) + "&" + kRange;
}

// "codec,width,height,rate" of the recording's video.
std::string Probe(const std::string &transport) {
    return Peer("timeout 60 ffprobe -v error -rtsp_transport " + transport +
                " -select_streams v -show_entries stream=codec_name,width,height,r_frame_rate -of csv=p=0 '" +
                kUrl + "'");
}

// What the server answers a DESCRIBE that curl sends (its RTSP requests
// cannot name the method; its plain-TCP client sends the request as given).
std::string CurlDescribe() {
    return Peer("printf 'DESCRIBE " + kUrl +
                " RTSP/1.0\\r\\nCSeq: 1\\r\\nAccept: application/sdp\\r\\n\\r\\n' | "
                "curl -s --max-time 3 telnet://127.0.0.1:554");
}

std::string Client(const std::string &args) {
    return Peer("timeout 120 /usr/bin/python3 " + ipctest::SourceDir() +
                "/camera/app/src/modules/rtspserver/tests/rtsp_replay_client.py " + args);
}

class RtspReplayNs : public ::testing::Test {
protected:
    void SetUp() override {
        card_.Fixture("2026-12-17 10:20:00", 20);
        card_.Fixture("2026-12-17 10:20:40", 10);
        card_.Fixture("2026-12-17 10:20:00", 12, "h264", "aac48000", "--chn 1");
        card_.Fixture("2026-12-17 10:20:00", 12, "h264", "aac16000", "--chn 2");
        card_.Start();
        ASSERT_EQ(IPC_CFG_Init(), 0);
        ASSERT_EQ(IPC_PROTOCOL_Init(), 0);
        ASSERT_TRUE(ipctest::WaitForTcpPort(554, 5s));
    }
    void TearDown() override {
        IPC_PROTOCOL_Deinit();
        IPC_CFG_UnInit();
    }
    // Loopback TCP on port 554 captured while fn runs; tshark's fields of
    // the packets that match filter afterwards.
    std::string Captured(const std::function<void()> &fn, const std::string &filter,
                         const std::string &fields) {
        rtsptest::LoopbackCapture capture(card_.root(), 300);
        EXPECT_TRUE(capture.started()) << capture.error();
        fn();
        std::this_thread::sleep_for(1s);
        capture.Stop();
        return capture.Fields(filter, fields);
    }
    replaytest::Card card_;
};

TEST_F(RtspReplayNs, FfprobeAndCurlSeeTheRecording) {
    for (const char *transport : {"tcp", "udp"}) {
        SCOPED_TRACE(transport);
        EXPECT_EQ(Probe(transport), "h264,320,240,25/1\n");
    }
    std::string sdp = CurlDescribe();
    EXPECT_NE(sdp.find("a=range:npt=0-49\r\n"), std::string::npos) << sdp;
    EXPECT_NE(sdp.find("a=rtpmap:8 PCMA/8000/1\r\n"), std::string::npos) << sdp;
}

TEST_F(RtspReplayNs, FfmpegDecodesBothRecordingsPacedAndSeesBye) {
    std::string out;
    std::chrono::steady_clock::duration took{};
    std::string byes = Captured(
        [&] {
            auto t0 = std::chrono::steady_clock::now();
            out = Peer("timeout 200 ffmpeg -nostdin -v error -rtsp_transport tcp -i '" + kUrl +
                       "' -map 0:v -c copy -f framecrc -");
            took = std::chrono::steady_clock::now() - t0;
        },
        "rtcp.pt == 203", "-e rtcp.pt");
    EXPECT_EQ(out.find("rror"), std::string::npos) << out.substr(0, 2000);
    // Both recordings: 30 s of 25 fps.
    EXPECT_GE(rtsptest::FrameLines(out), 30u * 25 - 2) << out.substr(0, 2000);
    EXPECT_GE(took, std::chrono::milliseconds(27000)) << "paced to the frame rate";
    EXPECT_NE(byes.find("203"), std::string::npos) << "RTCP BYE at the end";
    std::string decoded = Peer("timeout 200 ffmpeg -nostdin -v error -rtsp_transport tcp -i '" + kUrl +
                               "' -f null - && echo decoded");
    EXPECT_EQ(decoded, "decoded\n");
}

TEST_F(RtspReplayNs, PauseStopsThePacketsAndRangeSeeksToAKeyFrame) {
    std::string out = Client("pause '" + kUrl + "'");
    EXPECT_NE(out.find("late 0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Range: npt=10-49\n"), std::string::npos) << out;
    // The first frame after the seek: an IDR (with its parameter sets) and
    // no other slice.
    size_t at = out.find("first-frame ");
    ASSERT_NE(at, std::string::npos) << out;
    std::string nals = out.substr(at + 12, out.find('\n', at) - at - 12);
    EXPECT_NE(("," + nals + ",").find(",5,"), std::string::npos) << nals;
    EXPECT_EQ(("," + nals + ",").find(",1,"), std::string::npos) << nals;
}

TEST_F(RtspReplayNs, TwoReplaysAtOnceAndAThirdIsRefused) {
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        std::string dir = card_.root();
        std::vector<FILE *> holders;
        for (int i = 0; i < 2; ++i) {
            std::string cmd = "exec timeout 120 /usr/bin/python3 " + ipctest::SourceDir() +
                              "/camera/app/src/modules/rtspserver/tests/rtsp_replay_client.py hold '" + kUrl +
                              "' > " + dir + "/hold" + std::to_string(round) + std::to_string(i) + " 2>&1";
            holders.push_back(popen(cmd.c_str(), "w"));
        }
        for (int i = 0; i < 2; ++i)
            EXPECT_TRUE(ipctest::WaitFor(
                [&] {
                    return ipctest::ReadFile(dir + "/hold" + std::to_string(round) + std::to_string(i))
                               .find("play RTSP/1.0 200") != std::string::npos;
                },
                60s))
                << ipctest::ReadFile(dir + "/hold" + std::to_string(round) + std::to_string(i));
        std::string third = CurlDescribe();
        EXPECT_EQ(third.rfind("RTSP/1.0 503", 0), 0u) << third;
        for (FILE *f : holders)
            pclose(f);  // closes their input: TEARDOWN
        for (int i = 0; i < 2; ++i)
            EXPECT_NE(
                ipctest::ReadFile(dir + "/hold" + std::to_string(round) + std::to_string(i)).find("teardown"),
                std::string::npos);
    }
}

// Audio timestamps: G.711 advances by the previous packet's bytes (one byte
// a sample), AAC by 1024 per frame at any rate.
TEST_F(RtspReplayNs, AudioTimestampsFollowTheSamples) {
    std::string rows = Captured([&] { Client("audio '" + kUrl + "' 4"); }, "rtp.p_type == 8",
                                "-e rtp.p_type -e rtp.timestamp -e rtp.payload");
    // One row per captured segment; a segment with several packets lists
    // each field's values with commas.
    auto split = [](const std::string &text, char sep) {
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string part; std::getline(in, part, sep);)
            out.push_back(part);
        return out;
    };
    long long prevTs = -1, prevLen = 0;
    int checked = 0;
    for (const std::string &line : ipctest::SplitLines(rows)) {
        std::vector<std::string> fields = split(line, '\t');
        if (fields.size() < 3)
            continue;
        std::vector<std::string> pt = split(fields[0], ','), ts = split(fields[1], ','),
                                 pl = split(fields[2], ',');
        for (size_t k = 0; k < pt.size() && k < ts.size() && k < pl.size(); ++k) {
            if (pt[k] != "8")
                continue;
            std::string hex = pl[k];
            hex.erase(std::remove(hex.begin(), hex.end(), ':'), hex.end());
            long long t = atoll(ts[k].c_str()), len = static_cast<long long>(hex.size() / 2);
            if (prevTs >= 0) {
                ASSERT_EQ(t - prevTs, prevLen) << "packet " << checked << ": " << line.substr(0, 200);
                ++checked;
            }
            prevTs = t;
            prevLen = len;
        }
    }
    EXPECT_GT(checked, 50) << rows.substr(0, 500);

    for (int chn : {1, 2}) {
        SCOPED_TRACE(chn);
        std::string out = Client("audio '" + UrlOf(chn) + "' 3");
        std::istringstream a(out);
        long long prev = -1;
        int steps = 0;
        for (std::string line; std::getline(a, line);) {
            long long ts = 0, len = 0;
            if (sscanf(line.c_str(), "audio %lld %lld", &ts, &len) != 2)
                continue;
            if (prev >= 0) {
                ASSERT_EQ(static_cast<uint32_t>(ts - prev), 1024u) << line;
                ++steps;
            }
            prev = ts;
        }
        EXPECT_GT(steps, 20) << out.substr(0, 500);
    }
}

}  // namespace
