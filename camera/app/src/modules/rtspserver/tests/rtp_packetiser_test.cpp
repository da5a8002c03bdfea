// RTP packetisers and RTCP, checked packet by packet against the payload
// formats: RFC 6184 (FU-A), RFC 7798 (FU), RFC 2435 (JPEG), RFC 3551 (G.711),
// RFC 3640 (AAC-hbr) and RFC 3550 (SR, SDES, BYE).
#include "rtp_packetiser.h"

#include <gtest/gtest.h>
#include <stdint.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// One call of the send hook: the bytes it was handed and its last argument, which is non-zero for
// RTCP.
struct Sent {
    Bytes bytes;
    int rtcp;
};

struct Capture {
    std::vector<Sent> pkts;
    // Compared with the number of packets stored so far, so 1 lets one packet through and refuses
    // the second. A refused packet is not stored, so the count stays put and later sends fail too.
    // -1 can't equal a count, which means no failure.
    int failAt = -1;
    static int Send(void *ctx, const uint8_t *p, int len, int rtcp) {
        auto *c = static_cast<Capture *>(ctx);
        if (static_cast<int>(c->pkts.size()) == c->failAt) {
            return -1;
        }
        // The bytes are copied out during the call, so a test can compare them after the
        // packetiser has returned.
        c->pkts.push_back({Bytes(p, p + len), rtcp});
        return len;
    }
};

// A packetiser track wired to its own capture. The track is given a pointer to `cap` inside this
// same object, so a Track must not be copied or moved once it is built.
struct Track {
    Capture cap;
    RTP_TRACK_S t;
    explicit Track(bool tcp = false, uint8_t channel = 0) {
        RTP_TrackInit(&t, 0x11223344, tcp, channel, &Capture::Send, &cap);
    }
    // The RTP packet without the interleaved prefix, which is checked here.
    Bytes Rtp(size_t i) const {
        // at() throws on a missing packet, so a test that expects too many stops here instead of
        // reading past the vector.
        const Bytes &b = cap.pkts.at(i).bytes;
        if (!t.bTcp) {
            return b;
        }
        // Over TCP a packet starts with '$', the channel and a 16-bit big-endian length. The
        // length leaves out these four bytes, hence the size minus 4.
        EXPECT_EQ(b[0], '$');
        EXPECT_EQ(b[1], cap.pkts[i].rtcp ? t.u8RtcpChannel : t.u8RtpChannel);
        EXPECT_EQ(static_cast<size_t>((b[2] << 8) | b[3]), b.size() - 4);
        return Bytes(b.begin() + 4, b.end());
    }
};

// Reads a big-endian word. The first byte is widened to uint32_t before the shift, because as a
// plain int a value of 0x80 or more would be shifted into the sign bit.
uint32_t Get32(const Bytes &b, size_t o) {
    return static_cast<uint32_t>(b[o]) << 24 | b[o + 1] << 16 | b[o + 2] << 8 | b[o + 3];
}
int Seq(const Bytes &b) {
    return b[2] << 8 | b[3];
}
// The marker is the top bit of the second header byte and shares it with the seven-bit payload
// type, so the two are read with separate masks.
int Marker(const Bytes &b) {
    return b[1] >> 7;
}
int Pt(const Bytes &b) {
    return b[1] & 0x7F;
}

// Test unit of `len` bytes, which must be at least 1 because the first byte is written
// unconditionally. The bytes after it are odd and so not zero, which keeps 0 0 1 out of the
// payload. The seed makes units differ, so a mixed-up order fails the comparison. The audio tests
// use it as plain filler too.
Bytes Nal(uint8_t hdr0, size_t len, int seed) {
    Bytes n(len);
    n[0] = hdr0;
    for (size_t i = 1; i < len; i++) {
        n[i] = static_cast<uint8_t>((i * 7 + seed) | 1);  // never a start code
    }
    return n;
}

// Joins units into one frame with four-byte start codes, or with three-byte ones when asked.
Bytes AnnexB(const std::vector<Bytes> &nals, bool threeByte = false) {
    Bytes f;
    for (const auto &n : nals) {
        if (!threeByte) {
            f.push_back(0);
        }
        f.insert(f.end(), {0, 0, 1});
        f.insert(f.end(), n.begin(), n.end());
    }
    return f;
}

// Checks the common RTP header of every packet of one frame: version 2,
// payload type, consecutive sequence numbers from `seq0`, one timestamp,
// the SSRC and the size limit.
void CheckHeaders(const Track &tr, int pt, int seq0, uint32_t ts) {
    for (size_t i = 0; i < tr.cap.pkts.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_LE(tr.cap.pkts[i].bytes.size(), static_cast<size_t>(RTP_MAX_PACKET));
        Bytes r = tr.Rtp(i);
        // Only the two version bits are compared: the extension bit in the same byte is set for
        // large JPEG frames.
        EXPECT_EQ(r[0] & 0xC0, 0x80);
        EXPECT_EQ(Pt(r), pt);
        // There is no wrap at 65536 here, so this suits short runs from a low first number.
        EXPECT_EQ(Seq(r), seq0 + static_cast<int>(i));
        EXPECT_EQ(Get32(r, 4), ts);
        EXPECT_EQ(Get32(r, 8), 0x11223344u);
    }
}

// ---------------------------------------------------------------- H.264/H.265

struct H26xCase {
    const char *name;
    bool tcp;
    int pt;
};

// Each unit has to come back byte for byte, from one packet if it fits and from fragments if it
// doesn't, for both codecs and both transports.
TEST(RtpH26x, SingleUnitsAndFragmentsRebuildEachNalUnit) {
    const H26xCase cases[] = {
        {"h264 udp", false, RTP_PT_H264},
        {"h264 tcp", true, RTP_PT_H264},
        {"h265 udp", false, RTP_PT_H265},
        {"h265 tcp", true, RTP_PT_H265},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        bool h265 = c.pt == RTP_PT_H265;
        int nalHdr = h265 ? 2 : 1;
        // H.264 replaces its one-byte NAL header with two bytes, an indicator and a fragment
        // header. H.265 replaces its two-byte header with three, a payload header of two and a
        // fragment header.
        int fuHdr = h265 ? 3 : 2;
        // Bytes taken in each packet before the payload: the RTP header, plus the interleaved
        // prefix over TCP, which counts towards the size limit.
        int room = 12 + (c.tcp ? 4 : 0);
        // Parameter set, a unit exactly at the limit, one a byte over it, a big slice.
        std::vector<Bytes> nals = {
            Nal(h265 ? 0x42 : 0x67, 20, 1),
            Nal(h265 ? 0x02 : 0x41, static_cast<size_t>(RTP_MAX_PACKET - room), 2),
            Nal(h265 ? 0x02 : 0x41, static_cast<size_t>(RTP_MAX_PACKET - room + 1), 3),
            Nal(h265 ? 0x26 : 0x65, 4000, 4),
        };
        if (h265) {
            // The second H.265 header byte is set to layer 0, temporal id plus one = 1. The filler
            // would leave another value there, and the fragments are checked for 0x01 further
            // down.
            for (auto &n : nals) {
                n[1] = 0x01;
            }
        }
        Bytes frame = AnnexB(nals);
        Track tr(c.tcp);
        ASSERT_EQ(RTP_SendH26x(&tr.t, frame.data(), static_cast<int>(frame.size()), 0xABCDEF01, c.pt), 0);
        CheckHeaders(tr, c.pt, 1, 0xABCDEF01);

        // Runs over the packets of the whole frame, while the loop below runs over its units.
        size_t k = 0;
        for (const auto &n : nals) {
            SCOPED_TRACE(n.size());
            Bytes r = tr.Rtp(k);
            if (static_cast<int>(n.size()) + room <= RTP_MAX_PACKET) {
                EXPECT_EQ(Bytes(r.begin() + 12, r.end()), n);
                EXPECT_EQ(Marker(r), 1);
                k++;
                continue;
            }
            // Fragments don't carry the original NAL header as such, so the rebuilt unit starts
            // with a copy of it. Its type is checked against the fragment header instead.
            Bytes rebuilt(n.begin(), n.begin() + nalHdr);
            int chunk = RTP_MAX_PACKET - room - fuHdr;
            // Rounds up. With a 1300-byte limit, H.264 over UDP leaves 1286 bytes a fragment: the
            // 4000-byte slice has 3999 after its header and needs 4, and the 1289-byte unit has
            // 1288 and needs 2, the second holding just 2 bytes.
            size_t pieces = (n.size() - nalHdr + chunk - 1) / chunk;
            for (size_t j = 0; j < pieces; j++, k++) {
                r = tr.Rtp(k);
                bool first = j == 0, last = j + 1 == pieces;
                uint8_t fu;
                if (h265) {
                    // 0x62 is the fragmentation type 49 shifted left by one, since the H.265 type
                    // sits in bits 1 to 6. The real type moves to the low six bits of the third
                    // byte: 0x26 gives 19.
                    EXPECT_EQ(r[12], 0x62);
                    EXPECT_EQ(r[13], 0x01);
                    fu = r[14];
                    EXPECT_EQ(fu & 0x3F, (n[0] >> 1) & 0x3F);
                } else {
                    // The top three bits of the NAL header are kept and the type becomes 28. For
                    // 0x65 that makes 0x7C, and the real type 5 goes into the fragment header.
                    EXPECT_EQ(r[12], (n[0] & 0xE0) | 28);
                    fu = r[13];
                    EXPECT_EQ(fu & 0x1F, n[0] & 0x1F);
                }
                // Start and end bits. A unit that gets here needs at least two fragments, so no
                // fragment carries both.
                EXPECT_EQ((fu & 0x80) != 0, first);
                EXPECT_EQ((fu & 0x40) != 0, last);
                EXPECT_EQ(Marker(r), last ? 1 : 0);
                // Only the last fragment may be short; the others have to fill the packet.
                if (!last) {
                    EXPECT_EQ(tr.cap.pkts[k].bytes.size(), static_cast<size_t>(RTP_MAX_PACKET));
                }
                rebuilt.insert(rebuilt.end(), r.begin() + 12 + fuHdr, r.end());
            }
            EXPECT_EQ(rebuilt, n);
        }
        // Catches surplus packets after the last unit, which the loop above would not look at.
        EXPECT_EQ(k, tr.cap.pkts.size());
    }
}

// If the splitter took four bytes for every start code, it would swallow the NAL header here and
// the payload would begin one byte late.
TEST(RtpH26x, ThreeByteStartCodesKeepTheNalHeader) {
    std::vector<Bytes> nals = {Nal(0x67, 10, 1), Nal(0x68, 4, 2), Nal(0x65, 100, 3)};
    Bytes frame = AnnexB(nals, true);
    Track tr;
    ASSERT_EQ(RTP_SendH26x(&tr.t, frame.data(), static_cast<int>(frame.size()), 1, RTP_PT_H264), 0);
    ASSERT_EQ(tr.cap.pkts.size(), nals.size());
    for (size_t i = 0; i < nals.size(); i++) {
        Bytes r = tr.Rtp(i);
        EXPECT_EQ(Bytes(r.begin() + 12, r.end()), nals[i]);
    }
}

// Twenty units go in: the SEI and 19 slices. Those beyond RTP_MAX_NALU are dropped, and the call
// still returns 0.
TEST(RtpH26x, AtMostSixteenUnitsAndVendorSeiRewritten) {
    std::vector<Bytes> nals;
    Bytes sei = {0x06, 0xe5, 0x10, 0x20};
    nals.push_back(sei);
    for (int i = 0; i < 19; i++) {
        nals.push_back(Nal(0x41, 8, i));
    }
    Bytes frame = AnnexB(nals);
    Track tr;
    ASSERT_EQ(RTP_SendH26x(&tr.t, frame.data(), static_cast<int>(frame.size()), 1, RTP_PT_H264), 0);
    ASSERT_EQ(tr.cap.pkts.size(), static_cast<size_t>(RTP_MAX_NALU));
    // The whole first packet: 0xE0 is the marker bit plus payload type 96, then sequence number 1,
    // timestamp 1 and the SSRC. In the payload the SEI type 0xe5 has become 5 and the rest is as
    // it was.
    EXPECT_EQ(tr.Rtp(0),
              (Bytes{0x80, 0xE0, 0, 1, 0, 0, 0, 1, 0x11, 0x22, 0x33, 0x44, 0x06, 0x05, 0x10, 0x20}));
}

// The first fragment gets through and the second is refused, and that error has to reach the
// caller.
TEST(RtpH26x, SendFailureStopsTheFrame) {
    Bytes frame = AnnexB({Nal(0x65, 5000, 1), Nal(0x41, 10, 2)});
    Track tr;
    tr.cap.failAt = 1;
    EXPECT_EQ(RTP_SendH26x(&tr.t, frame.data(), static_cast<int>(frame.size()), 1, RTP_PT_H264), -1);
    EXPECT_EQ(tr.cap.pkts.size(), 1u);
    RTSP_FRAME_INFO_S info = {RTP_PT_H264, 0, 0, 0, RTP_FRAME_KEY, 25, 0};
    // The capture still refuses, so the higher entry point has to pass the failure on as well. A
    // frame of length zero is an error too.
    EXPECT_EQ(RTP_SendVideo(&tr.t, frame.data(), static_cast<int>(frame.size()), &info), -1);
    EXPECT_EQ(RTP_SendVideo(&tr.t, frame.data(), 0, &info), -1);
}

// ----------------------------------------------------------------------- JPEG

struct JpegFixture {
    Bytes frame;
    Bytes scan;
    Bytes sof;
    Bytes q0, q1;
};

// Builds just enough of a JPEG for the packetiser to parse; the picture itself can't be decoded.
// The tables come in one DQT segment or in two, and both forms must give the same packets.
JpegFixture MakeJpeg(int w, int h, size_t scanLen, bool splitDqt) {
    JpegFixture j;
    for (int i = 0; i < 64; i++) {
        // The tables hold 1 to 64 and 200 down to 137. The ranges don't overlap, so swapped tables
        // are noticed.
        j.q0.push_back(static_cast<uint8_t>(i + 1));
        j.q1.push_back(static_cast<uint8_t>(200 - i));
    }
    Bytes &f = j.frame;
    f = {0xFF, 0xD8, 0xFF, 0xE0, 0, 4, 'J', 'F'};
    if (splitDqt) {
        // A segment length counts itself but not the marker: 2 + 1 + 64 = 67 for one table, and 2
        // + 2 * 65 = 132 for both together.
        f.insert(f.end(), {0xFF, 0xDB, 0, 67, 0x00});
        f.insert(f.end(), j.q0.begin(), j.q0.end());
        f.insert(f.end(), {0xFF, 0xDB, 0, 67, 0x01});
        f.insert(f.end(), j.q1.begin(), j.q1.end());
    } else {
        f.insert(f.end(), {0xFF, 0xDB, 0, 132, 0x00});
        f.insert(f.end(), j.q0.begin(), j.q0.end());
        f.push_back(0x01);
        f.insert(f.end(), j.q1.begin(), j.q1.end());
    }
    // The height comes before the width, high byte first. The length 17 plus the two marker bytes
    // gives the 19 bytes expected in the header extension. 0x22 is the luma sampling of 4:2:0,
    // which the packets must report as type 1.
    j.sof = {0xFF,
             0xC0,
             0,
             17,
             8,
             static_cast<uint8_t>(h >> 8),
             static_cast<uint8_t>(h),
             static_cast<uint8_t>(w >> 8),
             static_cast<uint8_t>(w),
             3,
             1,
             0x22,
             0,
             2,
             0x11,
             1,
             3,
             0x11,
             1};
    f.insert(f.end(), j.sof.begin(), j.sof.end());
    f.insert(f.end(), {0xFF, 0xDA, 0, 12, 3, 1, 0, 2, 0x11, 3, 0x11, 0, 63, 0});
    for (size_t i = 0; i < scanLen; i++) {
        // The pattern reaches 0xFF first at i = 59 (767 & 255) and again every 256 bytes. These
        // bytes have to come through unchanged.
        j.scan.push_back(static_cast<uint8_t>(i * 13));
    }
    // The end marker belongs to the expected scan: what follows the SOS header is sent to the end
    // of the frame.
    j.scan.insert(j.scan.end(), {0xFF, 0xD9});
    f.insert(f.end(), j.scan.begin(), j.scan.end());
    return j;
}

struct JpegCase {
    const char *name;
    int w, h;
    bool tcp, splitDqt;
};

TEST(RtpJpeg, HeadersTablesOffsetsAndExtension) {
    const JpegCase cases[] = {
        {"640x480 udp", 640, 480, false, false},
        {"640x480 tcp split tables", 640, 480, true, true},
        {"2040 wide, no extension", 2040, 1080, false, false},
        {"4000x3000 extension", 4000, 3000, false, false},
        {"2560x2048 tcp extension", 2560, 2048, true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        JpegFixture j = MakeJpeg(c.w, c.h, 5000, c.splitDqt);
        Track tr(c.tcp);
        ASSERT_EQ(RTP_SendJpeg(&tr.t, j.frame.data(), static_cast<int>(j.frame.size()), 777), 0);
        // At least four packets, so that a first, a middle and a last one are all checked.
        ASSERT_GT(tr.cap.pkts.size(), 3u);
        CheckHeaders(tr, RTP_PT_JPEG, 1, 777);
        // The JPEG header holds each dimension in one byte, in units of 8 pixels, so 255 * 8 =
        // 2040 is the largest. Above that the dimension is sent as 0 and the real size travels in
        // the SOF0 copy in the extension.
        bool ext = c.w > 2040 || c.h > 2040;
        Bytes scan;
        for (size_t i = 0; i < tr.cap.pkts.size(); i++) {
            SCOPED_TRACE(i);
            Bytes r = tr.Rtp(i);
            bool last = i + 1 == tr.cap.pkts.size();
            EXPECT_EQ(Marker(r), last ? 1 : 0);
            if (!last) {
                EXPECT_EQ(tr.cap.pkts[i].bytes.size(), static_cast<size_t>(RTP_MAX_PACKET));
            }
            EXPECT_EQ((r[0] & 0x10) != 0, ext);
            size_t o = 12;
            if (ext) {
                // The extension starts with a 16-bit id, 0xFFD8 on the frame's first packet and
                // 0xFFFF on the others. Its length is in 32-bit words, so 4 + 5 * 4 = 24 bytes are
                // stepped over.
                EXPECT_EQ(r[o], 0xFF);
                EXPECT_EQ(r[o + 1], i == 0 ? 0xD8 : 0xFF);
                EXPECT_EQ(r[o + 2] << 8 | r[o + 3], 5);  // 19 bytes of SOF0 padded to 20
                EXPECT_EQ(Bytes(r.begin() + o + 4, r.begin() + o + 23), j.sof);
                EXPECT_EQ(r[o + 23], 0);
                o += 24;
            }
            EXPECT_EQ(r[o], 0);
            // The fragment offset counts scan bytes only, not headers or tables. With a 1300-byte
            // limit the first 640x480 UDP packet has 1300 - 12 - 8 - 132 = 1148 scan bytes, so the
            // second packet must say 1148.
            EXPECT_EQ(static_cast<size_t>(r[o + 1] << 16 | r[o + 2] << 8 | r[o + 3]), scan.size());
            EXPECT_EQ(r[o + 4], 1);
            // A Q value of 255 says the tables are sent in the stream, so the first packet of
            // every frame has to bring them.
            EXPECT_EQ(r[o + 5], 255);
            EXPECT_EQ(r[o + 6], c.w > 2040 ? 0 : c.w / 8);
            EXPECT_EQ(r[o + 7], c.h > 2040 ? 0 : c.h / 8);
            o += 8;
            if (i == 0) {
                // Table header: a reserved byte, precision 0 for 8-bit entries, and a length of
                // 128 for two tables of 64.
                EXPECT_EQ(Bytes(r.begin() + o, r.begin() + o + 4), (Bytes{0, 0, 0, 128}));
                EXPECT_EQ(Bytes(r.begin() + o + 4, r.begin() + o + 68), j.q0);
                EXPECT_EQ(Bytes(r.begin() + o + 68, r.begin() + o + 132), j.q1);
                o += 132;
            }
            scan.insert(scan.end(), r.begin() + o, r.end());
        }
        EXPECT_EQ(scan, j.scan);
    }
}

// Such a frame is skipped: the call returns 0, not -1, so the caller doesn't take it for a failed
// send.
TEST(RtpJpeg, FramesThatCannotBeSentSendNothing) {
    JpegFixture good = MakeJpeg(320, 240, 100, false);
    // The end marker comes before any scan header.
    Bytes eoiFirst = {0xFF, 0xD8, 0xFF, 0xD9, 0xFF, 0xDA, 0, 12};
    Bytes truncated(good.frame.begin(), good.frame.begin() + 40);  // inside the DQT segment
    Bytes bigSof = good.frame;
    for (size_t i = 0; i + 3 < bigSof.size(); i++) {
        if (bigSof[i] == 0xFF && bigSof[i + 1] == 0xC0) {
            // The longer segment still ends inside the frame, at 142 + 64 = 206 of 277 bytes, so
            // it does not run past the buffer as the truncated case does.
            bigSof[i + 3] = 62;  // segment of 64 bytes, more than the field holds
        }
    }
    for (const Bytes *f : {&eoiFirst, &truncated, &bigSof}) {
        Track tr;
        EXPECT_EQ(RTP_SendJpeg(&tr.t, f->data(), static_cast<int>(f->size()), 1), 0);
        EXPECT_TRUE(tr.cap.pkts.empty());
    }
}

// ---------------------------------------------------------------------- audio

TEST(RtpG711, OnePacketOrPiecesAtTheLimit) {
    for (bool tcp : {false, true}) {
        SCOPED_TRACE(tcp);
        // 1288 + 12 and 1284 + 12 + 4 both make 1300. The lengths below test a full packet, one
        // byte more, and several pieces: 3000 bytes need 3 packets on either transport.
        int chunk = tcp ? 1284 : 1288;
        for (int len : {160, chunk, chunk + 1, 3000}) {
            SCOPED_TRACE(len);
            Bytes pcm = Nal(0xD5, static_cast<size_t>(len), len);
            Track tr(tcp, 2);
            ASSERT_EQ(RTP_SendG711(&tr.t, pcm.data(), len, 160, RTP_PT_PCMA), 0);
            CheckHeaders(tr, RTP_PT_PCMA, 1, 160);
            ASSERT_EQ(tr.cap.pkts.size(), static_cast<size_t>((len + chunk - 1) / chunk));
            Bytes all;
            for (size_t i = 0; i < tr.cap.pkts.size(); i++) {
                Bytes r = tr.Rtp(i);
                EXPECT_EQ(Marker(r), i + 1 == tr.cap.pkts.size() ? 1 : 0);
                all.insert(all.end(), r.begin() + 12, r.end());
            }
            EXPECT_EQ(all, pcm);
        }
    }
}

// One ADTS frame around filler data. The 13-bit length covers header and data and is spread over
// three bytes: 300 bytes of data make 307, stored as 0, 38 and 3 (38 * 8 + 3). The lowest bit of
// the second byte is clear when a two-byte CRC follows, making the header 9 bytes long.
Bytes Adts(size_t auLen, bool crc, int seed) {
    size_t hdr = crc ? 9 : 7;
    size_t flen = hdr + auLen;
    Bytes a = {0xFF,
               static_cast<uint8_t>(crc ? 0xF0 : 0xF1),
               0x50,
               static_cast<uint8_t>(0x80 | (flen >> 11)),
               static_cast<uint8_t>(flen >> 3),
               static_cast<uint8_t>((flen & 7) << 5 | 0x1F),
               0xFC};
    if (crc) {
        a.insert(a.end(), {0xAB, 0xCD});
    }
    Bytes au = Nal(0x21, auLen, seed);
    a.insert(a.end(), au.begin(), au.end());
    return a;
}

TEST(RtpAac, OneAuHeaderPerAdtsFrameSameTimestamp) {
    for (bool tcp : {false, true}) {
        SCOPED_TRACE(tcp);
        // The 2000-byte unit is expected whole in one packet. CheckHeaders would reject it for its
        // size, so the header fields are checked one by one below.
        Bytes a1 = Adts(300, false, 1), a2 = Adts(2000, true, 2), a3 = Adts(5, false, 3);
        Bytes buf = a1;
        buf.insert(buf.end(), a2.begin(), a2.end());
        buf.insert(buf.end(), a3.begin(), a3.end());
        buf.insert(buf.end(), {0xFF, 0xF1, 0x50});  // torn header at the end
        Track tr(tcp);
        ASSERT_EQ(RTP_SendAAC(&tr.t, buf.data(), static_cast<int>(buf.size()), 1600), 0);
        ASSERT_EQ(tr.cap.pkts.size(), 3u);
        // Each frame with the length of its ADTS header, which must not appear in the packet.
        const std::pair<const Bytes *, size_t> want[] = {{&a1, 7}, {&a2, 9}, {&a3, 7}};
        for (size_t i = 0; i < 3; i++) {
            Bytes r = tr.Rtp(i);
            EXPECT_EQ(Marker(r), 1);
            EXPECT_EQ(Pt(r), RTP_PT_AAC);
            EXPECT_EQ(Seq(r), static_cast<int>(i + 1));
            EXPECT_EQ(Get32(r, 4), 1600u);
            size_t au = want[i].first->size() - want[i].second;
            // The first two bytes give the length of the AU headers in bits, 16 for a single one.
            // That header has 13 bits of size and 3 of index, so 300 is sent as 0x09 0x60.
            EXPECT_EQ(r[12] << 8 | r[13], 16);
            EXPECT_EQ(static_cast<size_t>(r[14] << 5 | r[15] >> 3), au);
            EXPECT_EQ(r[15] & 7, 0);
            EXPECT_EQ(Bytes(r.begin() + 16, r.end()),
                      Bytes(want[i].first->begin() + want[i].second, want[i].first->end()));
        }
    }
}

TEST(RtpAac, FrameLengthBeyondTheBufferIsNotSent) {
    Bytes a = Adts(100, false, 1);
    Track tr;
    // The header says 107 bytes and only 106 are passed in. The frame is skipped without an error.
    EXPECT_EQ(RTP_SendAAC(&tr.t, a.data(), static_cast<int>(a.size()) - 1, 1), 0);
    EXPECT_TRUE(tr.cap.pkts.empty());
}

// ----------------------------------------------------------------- timestamps

struct TsStep {
    uint64_t us;
    uint32_t ts;
};

// One clock scenario. `prev0` and `recStep` preset the track before the first frame, and the steps
// then run in order on that same track.
struct TsCase {
    const char *name;
    int pt;
    int rate;
    uint32_t prev0;
    uint32_t recStep;
    std::vector<TsStep> steps;
};

TEST(RtpTimestamp, ClockPerPayloadType) {
    // A fresh track starts at 3600 for video, 160 for G.711 and 1600 for AAC, then adds the
    // elapsed time in clock units: 40 ms at 90 kHz is 3600. 1080999 us counts as 1080 ms. When
    // G.711 time goes back, 160 is added and the new time becomes the reference, so the next 40 ms
    // add 320 and give 800. With a recording step the frame times don't matter.
    const TsCase cases[] = {
        {"h264 90 kHz", RTP_PT_H264, 25, 0, 0, {{1000000, 3600}, {1040000, 7200}, {1080999, 10800}}},
        {"jpeg", RTP_PT_JPEG, 10, 0, 0, {{5000, 3600}, {105000, 12600}}},
        {"tcp session starts at 3600 ms", RTP_PT_H265, 25, 3600, 0, {{10000000, 90 * (10000 - 3600)}}},
        {"g711 8 kHz, back in time steps 160",
         RTP_PT_PCMU,
         8000,
         0,
         0,
         {{2000000, 160}, {2020000, 320}, {2000000, 480}, {2040000, 800}}},
        {"aac 44.1 kHz without drift", RTP_PT_AAC, 44100, 0, 0, {{0 + 1000, 1600}, {1001000, 1600 + 44100}}},
        {"aac 16 kHz", RTP_PT_AAC, 16000, 0, 0, {{500000, 1600}, {564000, 1600 + 1024}}},
        {"recording step", RTP_PT_H264, 25, 0, 3000, {{7000, 3000}, {9000000, 6000}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // One track per case, not per step: each timestamp depends on the frame before it.
        Track tr;
        tr.t.u32PrevMs = c.prev0;
        tr.t.u32RecStep = c.recStep;
        for (const auto &s : c.steps) {
            RTSP_FRAME_INFO_S info = {c.pt, 0, 0, 0, RTP_FRAME_VIDEO, c.rate, s.us};
            EXPECT_EQ(RTP_FrameTimestamp(&tr.t, &info), s.ts) << s.us;
        }
    }
}

TEST(RtpTimestamp, FrameEntryPointsStampAndSkipUnknownTypes) {
    Bytes frame = AnnexB({Nal(0x65, 50, 1)});
    Track tr;
    RTSP_FRAME_INFO_S info = {RTP_PT_H264, 0, 0, 0, RTP_FRAME_KEY, 25, 40000000};
    // The entry points return 1 on success, while the packetisers they call return 0. The first
    // frame gets 3600 although its time is 40 s.
    ASSERT_EQ(RTP_SendVideo(&tr.t, frame.data(), static_cast<int>(frame.size()), &info), 1);
    info.u64TimeUs += 40000;
    ASSERT_EQ(RTP_SendVideo(&tr.t, frame.data(), static_cast<int>(frame.size()), &info), 1);
    ASSERT_EQ(tr.cap.pkts.size(), 2u);
    EXPECT_EQ(Get32(tr.Rtp(0), 4), 3600u);
    EXPECT_EQ(Get32(tr.Rtp(1), 4), 7200u);
    // A payload type neither entry point handles is reported as success and nothing is sent.
    info.s32PayloadType = 97;
    EXPECT_EQ(RTP_SendVideo(&tr.t, frame.data(), static_cast<int>(frame.size()), &info), 1);
    EXPECT_EQ(RTP_SendAudio(&tr.t, frame.data(), static_cast<int>(frame.size()), &info), 1);
    EXPECT_EQ(tr.cap.pkts.size(), 2u);
}

// A batching TCP track puts the same bytes on the stream as one sending packet
// by packet, in one call per frame, and reports a failed send.
TEST(RtpBatch, OneSendPerFrameWithTheSameBytes) {
    struct Case {
        const char *name;
        int pt;
        bool video;
        Bytes frame;
    };
    const Case cases[] = {
        {"h264 fragments", RTP_PT_H264, true,
         AnnexB({Nal(0x67, 20, 1), Nal(0x68, 4, 2), Nal(0x65, 9000, 3)})},
        {"h264 single unit", RTP_PT_H264, true, AnnexB({Nal(0x41, 300, 4)})},
        {"g711", RTP_PT_PCMA, false, Bytes(2500, 0xD5)},
    };
    // Joins the captured sends into one stream. The two tracks cut it at different places, so only
    // the joined bytes can be compared.
    auto concat = [](const Capture &c) {
        Bytes all;
        for (const auto &p : c.pkts) {
            all.insert(all.end(), p.bytes.begin(), p.bytes.end());
        }
        return all;
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Track single(true, 2), batched(true, 2);
        batched.t.bBatch = 1;
        // The second frame shows that the batch is emptied after the first; leftover bytes would
        // be sent twice.
        for (int frame = 0; frame < 2; frame++) {
            RTSP_FRAME_INFO_S info = {c.pt,
                                      0,
                                      0,
                                      0,
                                      RTP_FRAME_KEY,
                                      c.video ? 25 : 8000,
                                      static_cast<uint64_t>(40000 * (frame + 1))};
            auto send = c.video ? RTP_SendVideo : RTP_SendAudio;
            ASSERT_EQ(send(&single.t, c.frame.data(), static_cast<int>(c.frame.size()), &info), 1);
            ASSERT_EQ(send(&batched.t, c.frame.data(), static_cast<int>(c.frame.size()), &info), 1);
        }
        EXPECT_EQ(batched.cap.pkts.size(), 2u);
        EXPECT_EQ(concat(batched.cap), concat(single.cap));
        // The counters are for RTP packets, not for sends, so they must agree although the
        // batching track made fewer calls.
        EXPECT_EQ(batched.t.u32Packets, single.t.u32Packets);
        EXPECT_EQ(batched.t.u32Octets, single.t.u32Octets);
        // RTCP still goes out on its own.
        ASSERT_EQ(RTP_RtcpSr(&batched.t, batched.t.u32LastTs, RTCP_REPORT_INTERVAL, 1700000000LL * 1000000),
                  0);
        EXPECT_EQ(batched.cap.pkts.size(), 3u);
        EXPECT_EQ(batched.cap.pkts.back().rtcp, 1);

        // Refuses the very next send, whatever number have gone before.
        batched.cap.failAt = static_cast<int>(batched.cap.pkts.size());
        RTSP_FRAME_INFO_S info = {c.pt, 0, 0, 0, RTP_FRAME_KEY, c.video ? 25 : 8000, 200000};
        auto send = c.video ? RTP_SendVideo : RTP_SendAudio;
        EXPECT_EQ(send(&batched.t, c.frame.data(), static_cast<int>(c.frame.size()), &info), -1);
    }
    // Over UDP every packet stays a datagram of its own.
    Track udp(false);
    udp.t.bBatch = 1;
    Bytes frame = AnnexB({Nal(0x65, 5000, 5)});
    RTSP_FRAME_INFO_S info = {RTP_PT_H264, 0, 0, 0, RTP_FRAME_KEY, 25, 40000};
    ASSERT_EQ(RTP_SendVideo(&udp.t, frame.data(), static_cast<int>(frame.size()), &info), 1);
    EXPECT_GT(udp.cap.pkts.size(), 1u);
}

// The send-many hook gets the packets a track sending one by one would send,
// byte for byte, in one call per frame, for every packetiser and transport;
// every body points into the frame itself (its payload is not copied).
struct Many {
    std::vector<Bytes> pkts;
    int calls = 0;
    int fail = 0;
    const uint8_t *frame = nullptr;
    size_t frameLen = 0;
    bool bodiesInFrame = true;
    static int Send(void *ctx, const RTP_PACKET_S *p, int n) {
        auto *m = static_cast<Many *>(ctx);
        m->calls++;
        for (int i = 0; i < n; i++) {
            Bytes b(p[i].pu8Head, p[i].pu8Head + p[i].s32HeadLen);
            // A body may be empty: the two-byte vendor SEI has nothing left once its rewritten
            // byte is in the head.
            if (p[i].s32BodyLen > 0) {
                b.insert(b.end(), p[i].pu8Body, p[i].pu8Body + p[i].s32BodyLen);
                m->bodiesInFrame = m->bodiesInFrame && p[i].pu8Body >= m->frame &&
                                   p[i].pu8Body + p[i].s32BodyLen <= m->frame + m->frameLen;
            }
            m->pkts.push_back(b);
        }
        // Success is 0 here, not a byte count as in Capture::Send.
        return m->fail ? -1 : 0;
    }
};

TEST(RtpBatch, SendManyGetsTheSinglePathsPacketsWithBodiesInTheFrame) {
    struct Case {
        const char *name;
        int pt;
        bool video;
        Bytes frame;
    };
    Bytes h265 = AnnexB({Nal(0x40, 24, 1), Nal(0x26, 7000, 2)});
    // Index 5 is the second header byte of the first unit, after the four-byte start code and the
    // first header byte.
    h265[5] = 0x01;
    // Vendor SEI whole, whole with nothing after the rewritten byte, and
    // fragmented (its rewritten byte is the first fragment's first).
    Bytes sei = AnnexB({Bytes{0x06, 0xe5, 0x10}, Bytes{0x06, 0xf0}, Nal(0x06, 3000, 4), Nal(0x41, 300, 5)});
    // Steps over the first two units with their start codes, then the third start code, to reach
    // byte 1 of the 3000-byte unit.
    sei[4 + 3 + 4 + 2 + 4 + 1] = 0xe5;
    Bytes aac = Adts(300, false, 1), aac2 = Adts(4000, true, 2);
    aac.insert(aac.end(), aac2.begin(), aac2.end());
    const Case cases[] = {
        {"h264 fragments", RTP_PT_H264, true,
         AnnexB({Nal(0x67, 20, 1), Nal(0x68, 4, 2), Nal(0x65, 9000, 3)})},
        {"h264 vendor sei", RTP_PT_H264, true, sei},
        {"h265 fragments", RTP_PT_H265, true, h265},
        {"jpeg with tables", RTP_PT_JPEG, true, MakeJpeg(640, 480, 5000, false).frame},
        {"g711", RTP_PT_PCMA, false, Bytes(2900, 0xD5)},
        {"aac", RTP_PT_AAC, false, aac},
    };
    for (const auto &c : cases) {
        for (bool tcp : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (tcp ? " tcp" : " udp"));
            Track single(tcp, 2);
            Many many;
            many.frame = c.frame.data();
            many.frameLen = c.frame.size();
            RTP_TRACK_S t;
            RTP_TrackInit(&t, 0x11223344, tcp, 2, &Capture::Send, &single.cap);
            t.bBatch = 1;
            t.pfnSendMany = &Many::Send;
            // The hooks share this context pointer. From here on the track must send through
            // pfnSendMany only, because Capture::Send would take the Many object for a Capture.
            t.pCtx = &many;
            auto send = c.video ? RTP_SendVideo : RTP_SendAudio;
            for (int frame = 0; frame < 2; frame++) {
                RTSP_FRAME_INFO_S info = {c.pt,
                                          0,
                                          0,
                                          0,
                                          RTP_FRAME_KEY,
                                          c.video ? 25 : 8000,
                                          static_cast<uint64_t>(40000 * (frame + 1))};
                ASSERT_EQ(send(&single.t, c.frame.data(), static_cast<int>(c.frame.size()), &info), 1);
                ASSERT_EQ(send(&t, c.frame.data(), static_cast<int>(c.frame.size()), &info), 1);
            }
            // More than two packets for two frames, so at least one frame was really split into
            // several.
            ASSERT_GT(single.cap.pkts.size(), 2u);
            EXPECT_EQ(many.calls, 2);
            ASSERT_EQ(many.pkts.size(), single.cap.pkts.size());
            for (size_t i = 0; i < many.pkts.size(); i++) {
                EXPECT_EQ(many.pkts[i], single.cap.pkts[i].bytes) << "packet " << i;
            }
            EXPECT_TRUE(many.bodiesInFrame);
            EXPECT_EQ(t.u32Packets, single.t.u32Packets);
            EXPECT_EQ(t.u32Octets, single.t.u32Octets);
            EXPECT_EQ(t.u16Seq, single.t.u16Seq);
            // A failed hand-over fails the frame.
            many.fail = 1;
            RTSP_FRAME_INFO_S info = {c.pt, 0, 0, 0, RTP_FRAME_KEY, c.video ? 25 : 8000, 200000};
            EXPECT_EQ(send(&t, c.frame.data(), static_cast<int>(c.frame.size()), &info), -1);
        }
    }
}

// ----------------------------------------------------------------------- RTCP

const Bytes kSdes = {0x81, 202, 0, 3, 0x11, 0x22, 0x33, 0x44, 1, 3, 'i', 'p', 'c', 0, 0, 0};

TEST(Rtcp, SenderReportEveryIntervalWithCounts) {
    for (bool tcp : {false, true}) {
        SCOPED_TRACE(tcp);
        Track tr(tcp, 0);
        Bytes pcm(3000, 0xD5);
        ASSERT_EQ(RTP_SendG711(&tr.t, pcm.data(), 3000, 160, RTP_PT_PCMA), 0);
        size_t n = tr.cap.pkts.size();
        const int64_t now = 1700000000LL * 1000000 + 500000;  // half a second past
        // The first report goes out at once, without waiting for an interval.
        ASSERT_EQ(RTP_RtcpSr(&tr.t, 160, RTCP_REPORT_INTERVAL, now), 0);
        ASSERT_EQ(tr.cap.pkts.size(), n + 1);
        EXPECT_TRUE(tr.cap.pkts[n].rtcp);
        Bytes r = tr.Rtp(n);
        ASSERT_EQ(r.size(), 44u);
        // The RTCP length is in 32-bit words less one: the 28-byte report gives 6. With the 16
        // bytes of SDES after it, the packet has 44.
        EXPECT_EQ(Bytes(r.begin(), r.begin() + 4), (Bytes{0x80, 200, 0, 6}));
        EXPECT_EQ(Get32(r, 4), 0x11223344u);
        // NTP time counts from 1900, which is 2208988800 s before the Unix epoch. The fraction is
        // in units of 1/2^32 s, so half a second is 0x80000000.
        EXPECT_EQ(Get32(r, 8), 1700000000u + 2208988800u);
        EXPECT_EQ(Get32(r, 12), 0x80000000u);
        EXPECT_EQ(Get32(r, 16), 160u);
        EXPECT_EQ(Get32(r, 20), 3u);     // packets actually sent
        EXPECT_EQ(Get32(r, 24), 3000u);  // payload octets, headers not counted
        EXPECT_EQ(Bytes(r.begin() + 28, r.end()), kSdes);

        // 4.4 s after the first report nothing is due and the call still returns 0; at 5 s the
        // next one goes out, with the timestamp passed in that call.
        ASSERT_EQ(RTP_RtcpSr(&tr.t, 200, RTCP_REPORT_INTERVAL, now + 4400000), 0);
        EXPECT_EQ(tr.cap.pkts.size(), n + 1);
        ASSERT_EQ(RTP_RtcpSr(&tr.t, 300, RTCP_REPORT_INTERVAL, now + 5000000), 0);
        EXPECT_EQ(tr.cap.pkts.size(), n + 2);
        EXPECT_EQ(Get32(tr.Rtp(n + 1), 16), 300u);
    }
}

TEST(Rtcp, ByeCarriesReasonAndSdes) {
    Track tr(true, 2);
    ASSERT_EQ(RTP_RtcpBye(&tr.t), 0);
    ASSERT_EQ(tr.cap.pkts.size(), 1u);
    EXPECT_EQ(tr.cap.pkts[0].bytes[1], 3);  // RTCP channel of the track
    // Length 3 means 16 bytes: header, SSRC, the count 7 and the seven letters, which fill the
    // last word without padding.
    Bytes want = {0x81, 203, 0, 3, 0x11, 0x22, 0x33, 0x44, 7, 'r', 'e', 's', 't', 'a', 'r', 't'};
    want.insert(want.end(), kSdes.begin(), kSdes.end());
    EXPECT_EQ(tr.Rtp(0), want);
    // One packet is already stored, so this makes the next send fail.
    tr.cap.failAt = 1;
    EXPECT_EQ(RTP_RtcpBye(&tr.t), -1);
}

}  // namespace
