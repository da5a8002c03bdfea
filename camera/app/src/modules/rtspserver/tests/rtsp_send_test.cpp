// A session's media sends: a frame's packets go out gathered (one sendmsg on
// the interleaved connection, sendmmsg on UDP) and the peer gets exactly the
// bytes that sending packet by packet gives, also when a slow reader makes
// the connection take a frame in pieces.
#include "rtsp_session.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Reads one end of a socket pair in small pieces, pausing between them, until
// the other end shuts down.
class SlowReader {
public:
    explicit SlowReader(int sndbuf) {
        socketpair(AF_UNIX, SOCK_STREAM, 0, fds_);
        fcntl(fds_[0], F_SETFL, O_NONBLOCK);
        setsockopt(fds_[0], SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
        thread_ = std::thread([this] {
            char buf[700];
            for (;;) {
                ssize_t n = read(fds_[1], buf, sizeof buf);
                if (n <= 0)
                    break;
                got_.insert(got_.end(), buf, buf + n);
                usleep(50);
            }
        });
    }
    ~SlowReader() {
        Finish();
        close(fds_[1]);
    }
    int sender() const { return fds_[0]; }
    // Everything read once the sending end is closed.
    const Bytes &Finish() {
        if (fds_[0] >= 0) {
            shutdown(fds_[0], SHUT_WR);
            thread_.join();
            close(fds_[0]);
            fds_[0] = -1;
        }
        return got_;
    }

private:
    int fds_[2] = {-1, -1};
    std::thread thread_;
    Bytes got_;
};

Bytes Pattern(size_t len, int seed) {
    Bytes b(len);
    for (size_t i = 0; i < len; i++)
        b[i] = static_cast<uint8_t>((i * 31 + static_cast<size_t>(seed) * 7) | 1);  // never a start code
    return b;
}

TEST(RtspSockSendV, PartialWritesLoseAndRepeatNothing) {
    struct Case {
        const char *name;
        std::vector<size_t> sizes;  // one piece each; 0 is an empty piece
    };
    std::vector<size_t> many;
    for (size_t i = 0; i < 3 * IOV_MAX; i++)
        many.push_back(i % 7 == 0 ? 0 : 1 + (i * 37) % 90);
    const Case cases[] = {
        {"more pieces than one call takes", many},
        {"pieces larger than the socket buffer", {4, 100000, 16, 250000, 1}},
        {"empty pieces around the data", {0, 0, 5000, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Bytes> data;
        std::vector<iovec> iov;
        Bytes want;
        for (size_t i = 0; i < c.sizes.size(); i++) {
            data.push_back(Pattern(c.sizes[i], static_cast<int>(i)));
            want.insert(want.end(), data.back().begin(), data.back().end());
        }
        for (auto &d : data)
            iov.push_back({d.data(), d.size()});
        SlowReader r(4096);
        EXPECT_EQ(RTSP_SockSendV(r.sender(), iov.data(), static_cast<int>(iov.size())),
                  static_cast<long>(want.size()));
        EXPECT_TRUE(r.Finish() == want);
    }
}

// A reader that stops reading fails the send after the retries; what it was
// given is a clean prefix of the data.
TEST(RtspSockSendV, StalledReaderFailsWithAPrefixSent) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    Bytes data = Pattern(4 << 20, 3);
    iovec v = {data.data(), data.size()};
    EXPECT_EQ(RTSP_SockSendV(fds[0], &v, 1), -1);
    close(fds[0]);
    Bytes got;
    char buf[65536];
    ssize_t n;
    while ((n = read(fds[1], buf, sizeof buf)) > 0)
        got.insert(got.end(), buf, buf + n);
    close(fds[1]);
    ASSERT_GT(got.size(), 0u);
    ASSERT_LT(got.size(), data.size());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin()));
    EXPECT_EQ(RTSP_SockSendV(-1, &v, 1), -1);
}

// ------------------------------------------------------- session sends

struct Frame {
    bool video;
    int pt;
    Bytes bytes;
    uint64_t us;
};

Bytes AnnexB(const std::vector<Bytes> &nals) {
    Bytes f;
    for (const auto &n : nals) {
        f.insert(f.end(), {0, 0, 0, 1});
        f.insert(f.end(), n.begin(), n.end());
    }
    return f;
}

Bytes Nal(uint8_t hdr, size_t len, int seed) {
    Bytes n = Pattern(len, seed);
    n[0] = hdr;
    return n;
}

// A key frame with parameter sets, slices, a vendor SEI and G.711 between them.
std::vector<Frame> Frames(size_t keyLen) {
    std::vector<Frame> f;
    uint64_t us = 1000000;
    for (int i = 0; i < 6; i++, us += 40000) {
        Bytes v = i % 3 == 0 ? AnnexB({Nal(0x67, 18, i), Nal(0x68, 4, i), Nal(0x65, keyLen, i)})
                             : AnnexB({Bytes{0x06, 0xe5, 0x01, 0x80}, Nal(0x41, 1200 + 2500 * i, i)});
        f.push_back({true, RTP_PT_H264, v, us});
        f.push_back({false, RTP_PT_PCMA, Pattern(1600, i), us});
    }
    return f;
}

RTSP_FRAME_INFO_S Info(const Frame &f) {
    RTSP_FRAME_INFO_S info = {f.pt, static_cast<int>(f.bytes.size()), 0, 0, f.video ? RTP_FRAME_KEY : RTP_FRAME_AUDIO,
                              f.video ? 25 : 8000, f.us};
    return info;
}

// What sending packet by packet puts out: every RTP packet, in order.
struct Single {
    std::vector<Bytes> pkts;
    static int Send(void *ctx, const uint8_t *p, int len, int rtcp) {
        if (!rtcp)
            static_cast<Single *>(ctx)->pkts.emplace_back(p, p + len);
        return len;
    }
};

std::vector<Bytes> SinglePath(const std::vector<Frame> &frames, bool tcp) {
    Single out;
    RTP_TRACK_S t[2];
    RTP_TrackInit(&t[0], 0x0A0B0C0D, tcp, 0, &Single::Send, &out);
    RTP_TrackInit(&t[1], 0x01020304, tcp, 2, &Single::Send, &out);
    for (const auto &f : frames) {
        RTSP_FRAME_INFO_S info = Info(f);
        int n = static_cast<int>(f.bytes.size());
        EXPECT_EQ(f.video ? RTP_SendVideo(&t[0], f.bytes.data(), n, &info)
                          : RTP_SendAudio(&t[1], f.bytes.data(), n, &info),
                  1);
    }
    return out.pkts;
}

struct Session {
    std::unique_ptr<RTSP_SESSION_S> s{new RTSP_SESSION_S()};
    explicit Session(int transport) {
        pthread_mutex_init(&s->mutex, nullptr);
        s->s32Transport = transport;
        s->au32Ssrc[0] = 0x0A0B0C0D;
        s->au32Ssrc[1] = 0x01020304;
        for (int t = 0; t < RTSP_TRACK_NUM; t++) {
            s->as32Interleaved[t][0] = 2 * t;
            s->as32Interleaved[t][1] = 2 * t + 1;
            s->as32TrackSetup[t] = t < RTSP_MEDIA_TRACKS;
            s->as32RtpSock[t] = -1;
            s->as32RtcpSock[t] = -1;
        }
        s->s32TcpDataSock = -1;
    }
    ~Session() { pthread_mutex_destroy(&s->mutex); }
    // Sends every frame as the stream threads do; false on the first failure.
    bool Send(std::vector<Frame> frames) {
        RTSP_TracksInit(s.get());
        for (auto &f : frames) {
            s->pu8FrameBuf = f.bytes.data();
            RTSP_FRAME_INFO_S info = Info(f);
            int n = static_cast<int>(f.bytes.size());
            if ((f.video ? RTSP_SendVideo : RTSP_SendAudio)(s.get(), n, &info) != 1)
                return false;
        }
        s->pu8FrameBuf = nullptr;
        return true;
    }
};

TEST(RtspSessionSend, InterleavedBytesAsSinglePacketsThroughASlowReader) {
    for (size_t keyLen : {size_t{30000}, size_t{700000}}) {  // the larger: more pieces than one call takes
        SCOPED_TRACE(keyLen);
        std::vector<Frame> frames = Frames(keyLen);
        SlowReader r(4096);
        Session sess(RTSP_TRANS_TCP);
        sess.s->s32TcpDataSock = r.sender();
        ASSERT_TRUE(sess.Send(frames));
        const Bytes &wire = r.Finish();
        // The RTP frames of the stream in order, and the reports beside them.
        Bytes rtp;
        int reports = 0;
        for (size_t at = 0; at < wire.size();) {
            ASSERT_LE(at + 4, wire.size());
            ASSERT_EQ(wire[at], '$') << "at " << at;
            size_t len = 4 + static_cast<size_t>(wire[at + 2] << 8 | wire[at + 3]);
            ASSERT_LE(at + len, wire.size());
            if (wire[at + 1] % 2 == 1) {
                EXPECT_EQ(wire[at + 5], 200);  // sender report
                reports++;
            } else {
                rtp.insert(rtp.end(), wire.begin() + static_cast<long>(at), wire.begin() + static_cast<long>(at + len));
            }
            at += len;
        }
        Bytes want;
        for (const auto &p : SinglePath(frames, true))
            want.insert(want.end(), p.begin(), p.end());
        EXPECT_TRUE(rtp == want) << rtp.size() << " bytes, want " << want.size();
        EXPECT_GE(reports, 2);  // the first frame of each track reports
    }
}

int UdpSocket(sockaddr_in *addr) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof *addr;
    getsockname(fd, reinterpret_cast<sockaddr *>(addr), &len);
    return fd;
}

TEST(RtspSessionSend, UdpDatagramsAsSinglePackets) {
    sockaddr_in to[2], from;
    int rx[2] = {UdpSocket(&to[0]), UdpSocket(&to[1])};
    // Room for a whole frame of more packets than one call takes, where allowed.
    int big = 8 << 20;
    for (int fd : rx)
        if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big) != 0)
            setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    int got = 0;
    socklen_t gl = sizeof got;
    getsockopt(rx[0], SOL_SOCKET, SO_RCVBUF, &got, &gl);
    size_t keyLen = got >= (4 << 20) ? 1500000 : 60000;
    std::vector<Frame> frames = Frames(keyLen);

    // Read while sending, so that a small buffer does not drop datagrams.
    std::vector<Bytes> perTrack[2];
    std::thread readers[2];
    for (int t = 0; t < 2; t++) {
        readers[t] = std::thread([&, t] {
            std::vector<uint8_t> buf(65536);
            pollfd pf{rx[t], POLLIN, 0};
            while (poll(&pf, 1, 2000) == 1) {
                ssize_t n = recv(rx[t], buf.data(), buf.size(), 0);
                if (n <= 0)
                    break;
                perTrack[t].emplace_back(buf.begin(), buf.begin() + n);
            }
        });
    }
    Session sess(RTSP_TRANS_UDP);
    for (int t = 0; t < 2; t++) {
        sess.s->as32RtpSock[t] = UdpSocket(&from);
        sess.s->astDest[t] = to[t];
    }
    EXPECT_TRUE(sess.Send(frames));
    std::vector<Bytes> wantTrack[2];
    for (const auto &p : SinglePath(frames, false))
        wantTrack[(p[1] & 0x7F) == RTP_PT_H264 ? 0 : 1].push_back(p);
    for (int t = 0; t < 2; t++) {
        readers[t].join();
        close(rx[t]);
        close(sess.s->as32RtpSock[t]);
        SCOPED_TRACE(t);
        ASSERT_EQ(perTrack[t].size(), wantTrack[t].size());
        for (size_t i = 0; i < perTrack[t].size(); i++)
            EXPECT_TRUE(perTrack[t][i] == wantTrack[t][i]) << "datagram " << i;
    }
}

}  // namespace
