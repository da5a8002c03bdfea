// Audio decoder manager "adec": its ioctls by state, the decoded-frame pool
// and queue with the drop flag, the stream ring with blocking producers,
// the drained wait and clear, proc, and the references of holders 9 and 13.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

#include "acodec_fixture.h"

namespace {

// Sends ioctls to the decoder manager and checks return codes, log text, proc rows and block
// references. A table-driven suite issues one ioctl with the channel either absent or created with
// four slots; a second fixture wraps the calls for longer scenarios. In those, frames and stream
// slots both go through require, put, get and release, but a full frame queue drops its oldest
// entry while a full stream ring blocks the producer. Blocking calls run on a thread, and the test
// waits until that thread is blocked before it acts. The channel is module state, so the tests
// destroy it before they end.
constexpr uint32_t kUserMap = 0x30000000;

// buf_size counts slots, not bytes: with kPoints samples of 2 bytes, the ring test's 3 slots give
// a buffer of 3 * 2 * kPoints bytes. The same number also sets the depth of the frame queue and
// adds to the size of the frame pool.
adec_chn_attr DecAttr(uint32_t buf_size, uint32_t pl_type = 0) {
    adec_chn_attr a{};
    a.pl_type = pl_type;
    a.FrmNum = kPoints;
    a.enBitwidth = kBitWidth;
    a.u32BufSize = buf_size;
    return a;
}

// One record for the ioctls of the table. Its 18 words are 72 bytes, the 0x48 in the size field of
// codes such as 0x40484409. Because the word array comes first, an empty initializer zeroes it
// whole.
union DecRec {
    uint32_t w[18];
    adec_chn_attr attr;
    adec_frame_node frame;
    adec_stream_node strm;
    aenc_stream_buf_info info;
};

enum class DecState { Loaded, Created };

struct DecCase {
    const char *name;
    DecState state;
    unsigned cmd;
    uint32_t word;      // word 0, u32BufSize, the wait flag or an address
    uint32_t expected;  // result as the 32-bit code
    const char *log;    // expected log text, or null
};

class AcodecAdec : public AcodecTest, public ::testing::WithParamInterface<DecCase> {};

TEST_P(AcodecAdec, IoctlByState) {
    const DecCase &c = GetParam();
    if (c.state == DecState::Created) {
        adec_chn_attr a = DecAttr(4);
        ASSERT_EQ(Adec(ADEC_IOC_CREATE_CHN, &a), 0);
    }
    kmxt::ClearLog();
    DecRec rec{};
    rec.w[0] = c.word;
    switch (c.cmd) {
        case ADEC_IOC_CREATE_CHN:
            // All ones: 50 slots of 2 x 0x80000000 samples.
            rec.attr = c.word == 0xFFFFFFFF ? DecAttr(50) : DecAttr(c.word);
            // Two bytes times 0x80000000 samples is 0x100000000, which is 0 in 32 bits. A count of
            // 50 is within the slot limit, so the refusal has to come from the size and not from
            // the count.
            if (c.word == 0xFFFFFFFF)
                rec.attr.FrmNum = 0x80000000u;
            break;
        case ADEC_IOC_GET_FRAME:
            rec.frame.wait = c.word;
            break;
        case ADEC_IOC_PUT_FRAME:
        case ADEC_IOC_RELEASE_FRAME:
            rec.frame.frame.u64PhyAddr = c.word;
            break;
        case ADEC_IOC_PUT_STREAM:
        case ADEC_IOC_RELEASE_STREAM:
            rec.strm.u64PhyAddr = c.word;
            break;
        default:
            break;
    }
    // The cast drops the sign extension: -1 compares as 0xFFFFFFFF, and a code such as 0xA0188003
    // matches whatever the width of long.
    EXPECT_EQ(static_cast<uint32_t>(Adec(c.cmd, &rec)), c.expected);
    if (c.log) {
        EXPECT_TRUE(kmxt::LogContains(c.log)) << c.log;
    }
    // The result is ignored because rows without a channel get 0xA0188005 here, as
    // DestroyNotCreated shows.
    Adec(ADEC_IOC_DESTROY_CHN);
    ExpectCodecFree();
}

// In these rows 0xA0188005 answers calls without a channel, 0xA0188003 a bad argument or an
// unknown address, and 0xA018800E an empty queue. Some rows differ: GetBufInfoNotCreated gives -1,
// ReleaseAllStreamsNotCreated gives 0, and a frame wait flag of 2 is refused with 0xA0188003 where
// 0 gives 0xA018800E.
const DecCase kDecCases[] = {
    {"SetChannel0", DecState::Loaded, ADEC_IOC_SET_CHN, 0, 0, nullptr},
    {"SetChannel1", DecState::Loaded, ADEC_IOC_SET_CHN, 1, 0xA0188003, nullptr},
    {"SamplesWrapTheBuffer", DecState::Loaded, ADEC_IOC_CREATE_CHN, 0xFFFFFFFF, 0xA0188003, nullptr},
    {"BufSize51", DecState::Loaded, ADEC_IOC_CREATE_CHN, 51, 0xA0188003,
     "adec buffer size exceeds limitation of 50"},
    {"CreateTwice", DecState::Created, ADEC_IOC_CREATE_CHN, 4, 0xFFFFFFFF,
     "Adec channel:0 had been created!"},
    {"DestroyNotCreated", DecState::Loaded, ADEC_IOC_DESTROY_CHN, 0, 0xA0188005, nullptr},
    {"WakeNotCreated", DecState::Loaded, ADEC_IOC_WAKE, 0, 0xA0188005, nullptr},
    {"GetBufInfoNotCreated", DecState::Loaded, ADEC_IOC_GET_BUF_INFO, 0, 0xFFFFFFFF,
     "Adec channel:0 had not been created!"},
    // Only a created channel has slots to fill; the created flag is not touched.
    {"SetBufInfoNotCreated", DecState::Loaded, ADEC_IOC_SET_BUF_INFO, kUserMap, 0xA0188005, nullptr},
    {"SetBufInfoCreated", DecState::Created, ADEC_IOC_SET_BUF_INFO, kUserMap, 0, nullptr},
    {"PutFrameNotCreated", DecState::Loaded, ADEC_IOC_PUT_FRAME, 0x1000, 0xA0188005, nullptr},
    {"RequireStreamNotCreated", DecState::Loaded, ADEC_IOC_REQUIRE_STREAM, 0, 0xA0188005, nullptr},
    {"ClearNotCreated", DecState::Loaded, ADEC_IOC_CLEAR_STREAMS, 0, 0xA0188005, nullptr},
    {"ReleaseAllStreamsNotCreated", DecState::Loaded, ADEC_IOC_RELEASE_ALL_STREAMS, 0, 0,
     "strm list is empty"},
    {"GetFrameWait0Empty", DecState::Created, ADEC_IOC_GET_FRAME, 0, 0xA018800E, nullptr},
    {"GetFrameWait2Empty", DecState::Created, ADEC_IOC_GET_FRAME, 2, 0xA0188003, nullptr},
    {"ReleaseFrameNeverQueued", DecState::Created, ADEC_IOC_RELEASE_FRAME, 0x12345000, 0xA0188003,
     "Adec frame node u64PhyAddr: 12345000 is invalid!"},
    {"ReleaseStreamNeverPut", DecState::Created, ADEC_IOC_RELEASE_STREAM, 0x12345000, 0xA0188003,
     "invalid adec stream node"},
    {"PutStreamNoSuchSlot", DecState::Created, ADEC_IOC_PUT_STREAM, 0x1234, 0xA0188003, nullptr},
    {"WaitDrainedNothingOutstanding", DecState::Created, ADEC_IOC_WAIT_DRAINED, 7, 0, nullptr},
    {"ClearEmpty", DecState::Created, ADEC_IOC_CLEAR_STREAMS, 0, 0, "[adec clear strm] strm list empty"},
    {"NotAnOperation09", DecState::Created, 0x40484409u, 0, 0xFFFFFFFF, nullptr},
    {"NotAnOperation0B", DecState::Created, 0x4048440Bu, 0, 0xFFFFFFFF, nullptr},
    {"NotAnOperation0D", DecState::Created, 0x4048440Du, 0, 0xFFFFFFFF, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Codes, AcodecAdec, ::testing::ValuesIn(kDecCases),
                         [](const ::testing::TestParamInfo<DecCase> &i) {
                             return std::string(i.param.name);
                         });

// Helpers for tests that keep a channel through many calls. They use EXPECT because googletest's
// ASSERT macros need a function returning void, so a failed call still hands its record back.
class AcodecAdecChannel : public AcodecTest {
protected:
    // Channel, then its frame pool (the pool takes the stored attributes).
    int Create(uint32_t buf_size, uint32_t pl_type = 0) {
        adec_chn_attr a = DecAttr(buf_size, pl_type);
        EXPECT_EQ(Adec(ADEC_IOC_CREATE_CHN, &a), 0);
        uint32_t pool = 0xFFFF;
        EXPECT_EQ(Adec(ADEC_IOC_CREATE_POOL, &pool), 0);
        return static_cast<int>(pool);
    }
    adec_frame_node Require() {
        adec_frame_node f{};
        EXPECT_EQ(Adec(ADEC_IOC_REQUIRE_FRAME, &f), 0);
        f.frame.u32Len = kPoints * 2;
        blocks_.insert(static_cast<uint32_t>(f.frame.u64PhyAddr));
        return f;
    }
    // Passes the ioctl's code through ret and returns the record in either case, so a caller can
    // also check that a failed get left the address at 0. A wait of 0 returns at once; 1 blocks
    // until a put or the wake.
    adec_frame_node GetFrame(uint32_t wait, long *ret) {
        adec_frame_node f{};
        f.wait = wait;
        *ret = Adec(ADEC_IOC_GET_FRAME, &f);
        return f;
    }
    long ReleaseFrame(uint64_t phys) {
        adec_frame_node f{};
        f.frame.u64PhyAddr = phys;
        return Adec(ADEC_IOC_RELEASE_FRAME, &f);
    }
    // Names the next free slot without taking it: until a put, the slot stays free and can be
    // named again. On a full ring this call blocks.
    adec_stream_node Slot() {
        adec_stream_node s{};
        EXPECT_EQ(Adec(ADEC_IOC_REQUIRE_STREAM, &s), 0);
        return s;
    }
    adec_stream_node GetStream(long *ret) {
        adec_stream_node s{};
        *ret = Adec(ADEC_IOC_GET_STREAM, &s);
        return s;
    }
    // Requires the next free slot and publishes it.
    adec_stream_node Fill() {
        adec_stream_node s = Slot();
        EXPECT_EQ(Adec(ADEC_IOC_PUT_STREAM, &s), 0);
        return s;
    }
    // Returns the channel's proc row, or an empty string without the header. The search text is 10
    // characters long, so at + 10 is the start of the next line, and 99 is nine columns of 11;
    // counted from 0, column n starts at offset 11 * n.
    std::string Row() {
        std::string proc = kmxt::ProcRead("adec");
        size_t at = proc.find("  LostCnt\n");
        return at == std::string::npos ? "" : proc.substr(at + 10, 99);
    }
};

// Walks frames through queued, dropped, held and released. The queue made with 4 keeps three
// entries, so the fourth put drops the oldest. CodecRefs prints the user's, the encoder's and the
// decoder's references in that order.
TEST_F(AcodecAdecChannel, FrameQueueDropsAndTheDroppedReleaseIsForgivenOnce) {
    Create(4);
    adec_frame_node f[4];
    for (auto &x : f) {
        x = Require();
        EXPECT_EQ(CodecRefs(x.frame.u64PhyAddr), "1/0/0");
    }
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(Adec(ADEC_IOC_PUT_FRAME, &f[i]), 0);
        EXPECT_EQ(CodecRefs(f[i].frame.u64PhyAddr), "0/0/1");
    }
    kmxt::ClearLog();
    ASSERT_EQ(Adec(ADEC_IOC_PUT_FRAME, &f[3]), 0);
    EXPECT_TRUE(kmxt::LogContains("drop from status 2"));
    EXPECT_EQ(CodecRefs(f[0].frame.u64PhyAddr), "0/0/0");
    // GetCnt is 4 for the four puts and LostCnt 1 for the dropped f[0]; both send counts stay 0
    // because no stream slot was used.
    EXPECT_EQ(Row().substr(0, 99),
              "          0      G711a       Send          4          0          0          4          0      "
              "    1");

    // f[0] is out of the queue by now. The drop leaves a mark that lets one late release return 0
    // with a log line; that uses the mark up, and the second release fails.
    kmxt::ClearLog();
    EXPECT_EQ(ReleaseFrame(f[0].frame.u64PhyAddr), 0);
    char text[80];
    std::snprintf(text, sizeof(text), "Adec node %llx was drropped OR is invalid!",
                  static_cast<unsigned long long>(f[0].frame.u64PhyAddr));
    EXPECT_TRUE(kmxt::LogContains(text)) << text;
    EXPECT_EQ(Err(0xA0188003), ReleaseFrame(f[0].frame.u64PhyAddr));

    // Gets hand out queued frames oldest first, never one the user holds.
    long ret = 0;
    EXPECT_EQ(GetFrame(0, &ret).frame.u64PhyAddr, f[1].frame.u64PhyAddr);
    EXPECT_EQ(ret, 0);
    EXPECT_EQ(CodecRefs(f[1].frame.u64PhyAddr), "1/0/0");
    adec_frame_node g = GetFrame(0, &ret);
    EXPECT_EQ(g.frame.u64PhyAddr, f[2].frame.u64PhyAddr);
    EXPECT_EQ(g.status, 1u);
    EXPECT_EQ(g.pool_id, f[2].pool_id);
    GetFrame(0, &ret);
    EXPECT_EQ(GetFrame(0, &ret).frame.u64PhyAddr, 0u);
    EXPECT_EQ(Err(0xA018800E), ret);
    EXPECT_EQ(ReleaseFrame(f[1].frame.u64PhyAddr), 0);
    EXPECT_EQ(CodecRefs(f[1].frame.u64PhyAddr), "0/0/0");

    // The next put drops a frame the user holds: the user's reference goes.
    adec_frame_node h = Require();
    adec_frame_node k = Require();
    // Held frames count towards the depth. With f[1] released, f[2] and f[3] remain; h makes
    // three, and k pushes out f[2], the oldest.
    ASSERT_EQ(Adec(ADEC_IOC_PUT_FRAME, &h), 0);
    ASSERT_EQ(Adec(ADEC_IOC_PUT_FRAME, &k), 0);
    EXPECT_EQ(CodecRefs(f[2].frame.u64PhyAddr), "0/0/0");

    EXPECT_EQ(Adec(ADEC_IOC_DESTROY_CHN), 0);
    ExpectCodecFree();
}

// The pool is larger than the queue: 4 + 30 = 34 requires succeed, and the next one returns a
// plain -1, not a 0xA018 code.
TEST_F(AcodecAdecChannel, FramePoolHasBufSizePlusThirtyBlocks) {
    int pool = Create(4);
    for (int i = 0; i < 34; i++)
        EXPECT_EQ(Require().pool_id, static_cast<uint32_t>(pool));
    adec_frame_node none{};
    EXPECT_EQ(Adec(ADEC_IOC_REQUIRE_FRAME, &none), -1);
    // Destroy takes the pool with it: the user's blocks stay the user's.
    EXPECT_EQ(Adec(ADEC_IOC_DESTROY_CHN), 0);
    for (uint32_t b : blocks_)
        EXPECT_EQ(CodecRefs(b), "1/0/0");
}

TEST_F(AcodecAdecChannel, GetFrameWaitsForAPutOrTheWake) {
    Create(4);
    adec_frame_node f = Require();
    std::atomic<long> ret{1};
    std::atomic<uint64_t> addr{0};
    std::thread t([&] {
        long r = 0;
        addr = GetFrame(1, &r).frame.u64PhyAddr;
        ret = r;
    });
    // Must come before the put. Otherwise the get could find the frame already queued, and the
    // test would pass without a wait having taken place.
    ASSERT_TRUE(WaitBlocked(1));
    ASSERT_EQ(Adec(ADEC_IOC_PUT_FRAME, &f), 0);
    t.join();
    EXPECT_EQ(ret.load(), 0);
    EXPECT_EQ(addr.load(), f.frame.u64PhyAddr);

    std::thread t2([&] {
        long r = 0;
        GetFrame(1, &r);
        ret = r;
    });
    ASSERT_TRUE(WaitBlocked(1));
    EXPECT_EQ(Adec(ADEC_IOC_WAKE), 0);
    t2.join();
    EXPECT_EQ(Err(0xA018800E), ret.load());
    EXPECT_EQ(ReleaseFrame(f.frame.u64PhyAddr), 0);
    EXPECT_EQ(Adec(ADEC_IOC_DESTROY_CHN), 0);
    ExpectCodecFree();
}

TEST_F(AcodecAdecChannel, ProcNamesThePayloadAndTheBinding) {
    struct {
        uint32_t pl;
        const char *name;
    } names[] = {{0, "G711a"}, {1, "G711u"}, {2, "G726"}, {3, "AAC"}, {4, "Unknown Mdoe"}};
    for (auto &n : names) {
        SCOPED_TRACE(n.name);
        Create(4, n.pl);
        // "Unknown Mdoe" has 12 characters and overflows its 11-wide column, so the expected text
        // is 23 characters long there and 22 for the others. That just fits the array with its
        // terminator, and is why the length is taken from want.
        char want[24];
        std::snprintf(want, sizeof(want), "%11s%11s", n.name, "Send");
        EXPECT_EQ(Row().substr(11, std::strlen(want)), want);
        EXPECT_EQ(Adec(ADEC_IOC_DESTROY_CHN), 0);
    }
    std::string proc = kmxt::ProcRead("adec");
    EXPECT_NE(proc.find("[ADEC]"), std::string::npos);
    EXPECT_NE(proc.find("-----ADEC CHN ATTR-------------------------------------------------------\n"
                        "      ChnId     PlType       Mode    BufSize OriSendCnt    SendCnt     GetCnt  "
                        "UsrGetCnt    LostCnt\n"),
              std::string::npos)
        << proc;
}

TEST_F(AcodecAdecChannel, BoundFramesGoToTheOutput) {
    AoReady(4);
    Create(4, 3);
    // Once bound, a put delivers the frame to output channel 0 as well as to the decoder's own
    // queue, and the mode column at offset 22 changes from Send to Bind.
    kmxt::BindChannels(KMX_ID_ADEC, 0, 0, KMX_ID_AO, 0, 0);
    EXPECT_EQ(Row().substr(22, 11), "       Bind");
    adec_frame_node f = Require();
    ASSERT_EQ(Adec(ADEC_IOC_PUT_FRAME, &f), 0);
    // The output and the decoder each hold it; the user gave it up.
    EXPECT_EQ(kmxt::BlockRefs(static_cast<uint32_t>(f.frame.u64PhyAddr), KMX_VB_HOLDER_AO), 1);
    EXPECT_EQ(CodecRefs(f.frame.u64PhyAddr), "0/0/1");
    EXPECT_EQ(Adec(ADEC_IOC_DESTROY_CHN), 0);
    EXPECT_EQ(AoWord(AO_IOC_DESTROY_CHN, 0), 0);
    EXPECT_EQ(Ao(AO_IOC_DISABLE), 0);
    ExpectCodecFree();
    ExpectAllFree();
}

// A size of 0 still creates a channel and a frame pool, but no stream buffer and no queue places.
// Frame puts and slot requires fail with 0xA018800C instead of blocking, since no release could
// free a place.
TEST_F(AcodecAdecChannel, DepthZeroRefusesPutsAndKeepsTheUsersBlock) {
    Create(0);
    EXPECT_EQ(kmxt::MemAreas(), 0);
    adec_frame_node f = Require();
    EXPECT_EQ(Err(0xA018800C), Adec(ADEC_IOC_PUT_FRAME, &f));
    EXPECT_EQ(CodecRefs(f.frame.u64PhyAddr), "1/0/0");
    adec_stream_node s{};
    EXPECT_EQ(Err(0xA018800C), Adec(ADEC_IOC_REQUIRE_STREAM, &s));
    EXPECT_EQ(Err(0xA0188003), Adec(ADEC_IOC_PUT_STREAM, &s));
    long ret = 0;
    GetFrame(0, &ret);
    EXPECT_EQ(Err(0xA018800E), ret);
    EXPECT_EQ(Adec(ADEC_IOC_DESTROY_CHN), 0);
    EXPECT_EQ(CodecRefs(f.frame.u64PhyAddr), "1/0/0");
}

// Follows three slots round the ring. A slot counts as in use from its put until its release, so a
// slot the decoder has taken with a get still keeps a producer waiting.
TEST_F(AcodecAdecChannel, StreamRingBlocksProducersWhileFull) {
    Create(3);
    aenc_stream_buf_info info{};
    ASSERT_EQ(Adec(ADEC_IOC_GET_BUF_INFO, &info), 0);
    EXPECT_EQ(info.size, 3 * 2 * kPoints);
    EXPECT_EQ(kmxt::MemName(static_cast<uint32_t>(info.phys)), "ADEC[0]_frmbuf");
    // The driver has to know the user's mapping before the first require: slot i then carries
    // kUserMap + i * 2 * kPoints as its user address.
    info.user_addr = kUserMap;
    ASSERT_EQ(Adec(ADEC_IOC_SET_BUF_INFO, &info), 0);

    adec_stream_node s[3];
    for (int i = 0; i < 3; i++) {
        s[i] = Slot();
        EXPECT_EQ(s[i].u64PhyAddr, info.phys + i * 2 * kPoints);
        EXPECT_EQ(s[i].pu8Stream, kUserMap + i * 2 * kPoints);
        EXPECT_EQ(s[i].offset, uint64_t{i * 2 * kPoints});
        std::memcpy(s[i].user, "pkt", 4);
        s[i].status = 9;  // the slot's own words stay the slot's
        s[i].offset = 0x5555;
        ASSERT_EQ(Adec(ADEC_IOC_PUT_STREAM, &s[i]), 0);
    }
    long ret = 0;
    adec_stream_node got = GetStream(&ret);
    ASSERT_EQ(ret, 0);
    EXPECT_EQ(got.u64PhyAddr, s[0].u64PhyAddr);
    EXPECT_EQ(got.status, 1u);
    EXPECT_EQ(got.offset, 0u);
    EXPECT_EQ(std::memcmp(got.user, "pkt", 4), 0);

    // Full: require blocks until a release.
    std::atomic<long> req{1};
    std::atomic<uint64_t> req_addr{0};
    std::thread t([&] {
        adec_stream_node x{};
        req = Adec(ADEC_IOC_REQUIRE_STREAM, &x);
        req_addr = x.u64PhyAddr;
    });
    ASSERT_TRUE(WaitBlocked(1));
    EXPECT_EQ(req.load(), 1);
    ASSERT_EQ(Adec(ADEC_IOC_RELEASE_STREAM, &got), 0);
    t.join();
    EXPECT_EQ(req.load(), 0);
    EXPECT_EQ(req_addr.load(), s[0].u64PhyAddr);

    // A put into the full ring blocks too, and publishes once its slot frees.
    adec_stream_node again = Slot();
    // The thread's require only named slot 0, which stays free until this put. The ring is then
    // full again with s[1], s[2] and slot 0.
    ASSERT_EQ(Adec(ADEC_IOC_PUT_STREAM, &again), 0);
    std::atomic<long> put{1};
    std::thread tp([&] { put = Adec(ADEC_IOC_PUT_STREAM, &s[1]); });
    ASSERT_TRUE(WaitBlocked(1));
    got = GetStream(&ret);
    EXPECT_EQ(got.u64PhyAddr, s[1].u64PhyAddr);
    ASSERT_EQ(Adec(ADEC_IOC_RELEASE_STREAM, &got), 0);
    tp.join();
    EXPECT_EQ(put.load(), 0);
    // Five puts (three in the loop, then again, then s[1]) and two gets. The put that had to wait
    // is counted once.
    EXPECT_EQ(Row().substr(44, 22), "          5          2");

    // Full again: the wake ends a blocked require.
    std::thread tw([&] {
        adec_stream_node x{};
        req = Adec(ADEC_IOC_REQUIRE_STREAM, &x);
    });
    ASSERT_TRUE(WaitBlocked(1));
    EXPECT_EQ(Adec(ADEC_IOC_WAKE), 0);
    tw.join();
    EXPECT_EQ(Err(0xA018800E), req.load());
    EXPECT_EQ(Adec(ADEC_IOC_DESTROY_CHN), 0);
    EXPECT_EQ(kmxt::MemAreas(), 0);
}

TEST_F(AcodecAdecChannel, WaitDrainedAndClear) {
    Create(4);
    adec_stream_node a = Fill();
    Fill();
    adec_stream_node c = Fill();
    long ret = 0;
    adec_stream_node taken = GetStream(&ret);
    ASSERT_EQ(ret, 0);
    EXPECT_EQ(taken.u64PhyAddr, a.u64PhyAddr);

    std::atomic<long> drained{1};
    std::atomic<uint32_t> left{0xFFFF};
    std::thread t([&] {
        uint32_t w = 0xFFFF;
        drained = Adec(ADEC_IOC_WAIT_DRAINED, &w);
        left = w;
    });
    ASSERT_TRUE(WaitBlocked(1));
    // Clear gives the filled slots back and keeps the one the decoder holds.
    kmxt::ClearLog();
    EXPECT_EQ(Adec(ADEC_IOC_CLEAR_STREAMS), 0);
    EXPECT_TRUE(kmxt::LogContains("[adec clear strm] find acquired node"));
    EXPECT_EQ(Err(0xA0188003), Adec(ADEC_IOC_RELEASE_STREAM, &c));
    // Still blocked after the clear, because the decoder holds slot a; its release below is what
    // drains the ring.
    ASSERT_TRUE(WaitBlocked(1));
    EXPECT_EQ(drained.load(), 1);
    ASSERT_EQ(Adec(ADEC_IOC_RELEASE_STREAM, &taken), 0);
    t.join();
    EXPECT_EQ(drained.load(), 0);
    EXPECT_EQ(left.load(), 0u);
    // All four slots are free again.
    for (int i = 0; i < 4; i++)
        Fill();
    EXPECT_EQ(Adec(ADEC_IOC_RELEASE_ALL_STREAMS), 0);
    uint32_t w = 0xFFFF;
    EXPECT_EQ(Adec(ADEC_IOC_WAIT_DRAINED, &w), 0);
    EXPECT_EQ(w, 0u);
    EXPECT_EQ(Adec(ADEC_IOC_DESTROY_CHN), 0);
}

// Fails the allocations of a create in turn: the stream buffer, then the first and the second
// plain allocation. The create has to undo what came before, so neither a memory area nor a
// channel may be left.
TEST_F(AcodecAdecChannel, CreateFailuresLeaveNothing) {
    struct {
        const char *what;
        void (*inject)();
        const char *log;
    } cases[] = {
        {"buffer", [] { kmxt::FailMemAllocAt(1); }, "adec ADEC[0]_frmbuf failed malloc mem!"},
        {"pointer array", [] { kmxt::FailAllocAt(1); }, "adec frame node pointer array alloc failed"},
        {"slots", [] { kmxt::FailAllocAt(2); }, "adec stream node buf alloc failed"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        kmxt::ClearLog();
        c.inject();
        adec_chn_attr a = DecAttr(4);
        EXPECT_EQ(Err(0xA018800C), Adec(ADEC_IOC_CREATE_CHN, &a));
        EXPECT_TRUE(kmxt::LogContains(c.log)) << c.log;
        EXPECT_EQ(kmxt::MemAreas(), 0);
        adec_stream_node s{};
        EXPECT_EQ(Err(0xA0188005), Adec(ADEC_IOC_REQUIRE_STREAM, &s));
        kmxt::FailAllocAt(0);
    }
    Create(4);
    Fill();
    EXPECT_EQ(Adec(ADEC_IOC_DESTROY_CHN), 0);
    EXPECT_EQ(kmxt::MemAreas(), 0);
}

// Size 5 leaves room for three frames without a drop. Destroy takes back the references of frames
// that went through the queue, even the one the user holds now; blocks that were required but not
// put stay with the user, as the pool test shows.
TEST_F(AcodecAdecChannel, DestroyDropsEveryReference) {
    Create(5);
    adec_frame_node f[3];
    for (auto &x : f) {
        x = Require();
        ASSERT_EQ(Adec(ADEC_IOC_PUT_FRAME, &x), 0);
    }
    long ret = 0;
    GetFrame(0, &ret);  // one held by the user, two queued
    ASSERT_EQ(ret, 0);
    Fill();
    kmxt::ClearLog();
    EXPECT_EQ(Adec(ADEC_IOC_DESTROY_CHN), 0);
    EXPECT_TRUE(kmxt::LogContains("status: required"));
    ExpectCodecFree();
    // Made again, it blocks and hands out as new.
    Create(5);
    GetFrame(0, &ret);
    EXPECT_EQ(Err(0xA018800E), ret);
    EXPECT_EQ(Adec(ADEC_IOC_DESTROY_CHN), 0);
}

}  // namespace
