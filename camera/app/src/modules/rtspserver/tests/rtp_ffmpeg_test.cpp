// An independent receiver for the H.264 packetiser: ffmpeg encodes a test
// picture, we packetise it over UDP on the loopback, and ffmpeg's own RTP
// demuxer and decoder must take every frame back without an error.
#include "ipc_annexb.h"
#include "rtp_packetiser.h"
#include "test_support.h"

#include <algorithm>
#include <arpa/inet.h>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <netinet/in.h>
#include <stdio.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

struct Udp {
    int fd;
    sockaddr_in to{};
    static int Send(void *ctx, const uint8_t *p, int len, int) {
        auto *u = static_cast<Udp *>(ctx);
        return static_cast<int>(sendto(u->fd, p, static_cast<size_t>(len), 0,
                                       reinterpret_cast<sockaddr *>(&u->to), sizeof u->to));
    }
};

std::string Slurp(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// Polls /proc/net/udp for a socket bound to the port; a loaded machine can take
// many seconds to start ffmpeg.
bool WaitForUdpListener(int port) {
    char want[16];
    snprintf(want, sizeof want, ":%04X ", static_cast<unsigned>(port));
    for (int i = 0; i < 600; i++) {
        if (Slurp("/proc/net/udp").find(want) != std::string::npos) {
            usleep(200000);  // bound is not yet reading: give its demuxer a moment
            return true;
        }
        usleep(100000);
    }
    return false;
}

TEST(RtpFfmpegPeer, H264OverUdpDecodesEveryFrame) {
    if (access("/usr/bin/ffmpeg", X_OK) != 0) {
        GTEST_SKIP() << "ffmpeg not installed";
    }
    ipctest::TempRoot root;
    std::string dir = root.path();
    std::string es = dir + "/in.h264";
    ASSERT_EQ(system(("ffmpeg -nostdin -loglevel error -f lavfi -i testsrc=size=320x240:rate=25 -frames:v 60 "
                      "-c:v libx264 -tune zerolatency -g 30 -pix_fmt yuv420p -f h264 " +
                      es)
                         .c_str()),
              0);
    std::string data = Slurp(es);
    ASSERT_FALSE(data.empty());

    int port = 20000 + (getpid() % 10000) * 2 % 20000;
    std::ofstream(dir + "/s.sdp")
        << "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=t\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
        << "m=video " << port << " RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
        << "a=fmtp:96 packetization-mode=1\r\n";
    // One decoding thread: frame threads hold back a frame each, and with the
    // stream's end not signalled the last ones would never come out.
    std::string cmd =
        "timeout 30 ffmpeg -nostdin -loglevel error -protocol_whitelist file,udp,rtp -threads 1 -i " + dir +
        "/s.sdp -frames:v 50 -f framecrc " + dir + "/out.txt 2>" + dir + "/err.txt; echo $? >" + dir +
        "/rc.txt";
    FILE *peer = popen(cmd.c_str(), "r");
    ASSERT_NE(peer, nullptr);
    // The receiver must be listening before the first packet, or it misses the key frame.
    ASSERT_TRUE(WaitForUdpListener(port)) << "ffmpeg never bound UDP port " << port;

    Udp u{socket(AF_INET, SOCK_DGRAM, 0), {}};
    u.to.sin_family = AF_INET;
    u.to.sin_port = htons(static_cast<uint16_t>(port));
    u.to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    RTP_TRACK_S t;
    RTP_TrackInit(&t, 0x5eed, 0, 0, &Udp::Send, &u);
    const auto *p = reinterpret_cast<const uint8_t *>(data.data());
    size_t left = data.size();
    int frames = 0;
    size_t biggest = 0;
    while (left > 0) {
        size_t au = IPC_ANNEXB_AccessUnitBytes(IPC_ANNEXB_H264, p, left);
        RTSP_FRAME_INFO_S info = {RTP_PT_H264,
                                  static_cast<int>(au),
                                  0,
                                  320 << 16 | 240,
                                  RTP_FRAME_VIDEO,
                                  25,
                                  static_cast<uint64_t>(frames) * 40000 + 1000000};
        ASSERT_EQ(RTP_SendVideo(&t, p, static_cast<int>(au), &info), 1);
        biggest = std::max(biggest, au);
        p += au;
        left -= au;
        frames++;
        usleep(2000);
    }
    close(u.fd);
    pclose(peer);
    EXPECT_EQ(frames, 60);
    EXPECT_GT(biggest, static_cast<size_t>(RTP_MAX_PACKET));  // fragmentation units were used
    EXPECT_EQ(Slurp(dir + "/rc.txt"), "0\n");
    EXPECT_EQ(Slurp(dir + "/err.txt"), "");
    std::string out = Slurp(dir + "/out.txt");
    EXPECT_NE(out.find("#dimensions 0: 320x240"), std::string::npos) << out.substr(0, 300);
    size_t lines = 0;
    for (size_t pos = 0; (pos = out.find("\n0,", pos)) != std::string::npos; pos++) {
        lines++;
    }
    EXPECT_EQ(lines, 50u) << out;
}

}  // namespace
