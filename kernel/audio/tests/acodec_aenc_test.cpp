// Audio encoder manager "aenc": its ioctls by state, the frame queue that
// drops at depth, bound frames from the input, the stream ring in its
// kernel buffer, blocking gets and the wake, and the references of holder 12.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "acodec_fixture.h"

namespace {

// Sends ioctls to the encoder manager and checks return codes, log text, proc rows and block
// references. A table-driven suite covers single calls, and a channel fixture covers longer
// scenarios. Frames come in by a put or from a bound input channel, stay queued while they are
// read, and leave by a release or when the queue overflows. Packets go through a ring: ask for a
// free slot, put it, get it, release it. The calls act on the channel last selected on the file,
// so a selection comes before the create and decides where the destroy goes.
constexpr uint32_t kUserMap = 0x20000000;  // the user's mapping of the buffer

// buf_size is a count used twice: as the depth of the frame queue and as the number of stream
// slots. A slot takes 2 * points bytes, so points decides whether the buffer size still fits 32
// bits.
aenc_chn_attr EncAttr(uint32_t buf_size, uint32_t points = kPoints) {
    aenc_chn_attr a{};
    a.pl_type = 3;
    a.point_num = points;
    a.BufSize = buf_size;
    return a;
}

// A put to the encoder adds a reference and leaves the user's in place, so the test has to drop
// the user's itself. It does so through the functions that KMX_ID_VB exports, not through an
// ioctl.
void DropUser(int pool, uint32_t phys) {
    auto *vb = static_cast<kmx_vb_export_funcs *>(kmxt::ModuleFuncs(KMX_ID_VB));
    EXPECT_EQ(vb->drop_ref(pool, phys, KMX_VB_HOLDER_USER), 0);
}

// Every record the encoder's ioctls carry, as 64 bytes.
union EncRec {
    uint32_t w[16];
    aenc_chn_attr attr;
    aenc_frame_node frame;
    aenc_stream_node strm;
    aenc_stream_buf_info info;
};

enum class EncState { Loaded, Created };

struct EncCase {
    const char *name;
    EncState state;
    unsigned cmd;
    uint32_t word;      // word 0, BufSize, or the frame or stream address
    int timeout;        // get stream time-out
    uint32_t expected;  // result as the 32-bit code
    const char *log;    // expected log text, or null
};

class AcodecAenc : public AcodecTest, public ::testing::WithParamInterface<EncCase> {};

TEST_P(AcodecAenc, IoctlByState) {
    const EncCase &c = GetParam();
    if (c.state == EncState::Created) {
        aenc_chn_attr a = EncAttr(4);
        ASSERT_EQ(Aenc(AENC_IOC_CREATE_CHN, &a), 0);
    }
    kmxt::ClearLog();
    EncRec rec{};
    rec.w[0] = c.word;
    switch (c.cmd) {
        case AENC_IOC_CREATE_CHN:
            rec.attr = EncAttr(c.word);
            break;
        case AENC_IOC_PUT_FRAME:
        case AENC_IOC_RELEASE_FRAME:
            rec.frame.frame.u64PhyAddr = c.word;
            break;
        case AENC_IOC_PUT_STREAM:
        case AENC_IOC_GET_STREAM:
        case AENC_IOC_RELEASE_STREAM:
        // The put code with type letter 0x45. It gets the same record fields as the accepted one,
        // so the refusal is down to the code and not to a missing field.
        case 0x4040450Au:
            rec.strm.u64PhyAddr = c.word;
            rec.strm.timeout = c.timeout;
            break;
        default:
            break;
    }
    EXPECT_EQ(static_cast<uint32_t>(Aenc(c.cmd, &rec)), c.expected);
    if (c.log) {
        EXPECT_TRUE(kmxt::LogContains(c.log)) << c.log;
    }
    uint32_t zero = 0;
    // A row may leave the file on another channel, as SetChannel31 does. Destroy acts on the
    // selected one, so channel 0 is chosen again first.
    Aenc(AENC_IOC_SET_CHN, &zero);
    Aenc(AENC_IOC_DESTROY_CHN);
    ExpectCodecFree();
}

// An empty stream ring answers by time-out: 0 and -5 return 0xA0178003 at once, while 20 waits and
// then gives 0xA017800E. A wait without limit is -1, used in the blocking test. The two release
// rows expect 0xA0108003, which differs from the 0xA0178003 of a bad put.
const EncCase kEncCases[] = {
    {"SetChannel31", EncState::Loaded, AENC_IOC_SET_CHN, 31, 0, 0, nullptr},
    {"SetChannel32", EncState::Loaded, AENC_IOC_SET_CHN, 32, 0, 0xA0178003, nullptr},
    {"BufSize50", EncState::Loaded, AENC_IOC_CREATE_CHN, 50, 0, 0, nullptr},
    {"BufSize51", EncState::Loaded, AENC_IOC_CREATE_CHN, 51, 0, 0xA0178003,
     "aenc buffer size exceeds limitation of 50"},
    {"CreateTwice", EncState::Created, AENC_IOC_CREATE_CHN, 4, 0, 0xFFFFFFFF,
     "Aenc channel:0 had been created!"},
    {"DestroyNotCreated", EncState::Loaded, AENC_IOC_DESTROY_CHN, 0, 0, 0xA0178005, nullptr},
    {"WakeNotCreated", EncState::Loaded, AENC_IOC_WAKE, 0, 0, 0xA0178005, nullptr},
    {"GetBufInfoNotCreated", EncState::Loaded, AENC_IOC_GET_BUF_INFO, 0, 0, 0xFFFFFFFF,
     "Aenc channel:0 not been created!"},
    // Only a created channel has slots to fill.
    {"SetBufInfoNotCreated", EncState::Loaded, AENC_IOC_SET_BUF_INFO, 0, 0, 0xA0178005, nullptr},
    {"SetBufInfoCreated", EncState::Created, AENC_IOC_SET_BUF_INFO, kUserMap, 0, 0, nullptr},
    {"PutFrameNotCreated", EncState::Loaded, AENC_IOC_PUT_FRAME, 0x1000, 0, 0xA0178005, nullptr},
    {"GetFrameNotCreated", EncState::Loaded, AENC_IOC_GET_FRAME, 0, 0, 0xA0178005, nullptr},
    {"GetStreamNotCreated", EncState::Loaded, AENC_IOC_GET_STREAM, 0, -1, 0xA0178005, nullptr},
    {"GetStreamTimeout0Empty", EncState::Created, AENC_IOC_GET_STREAM, 0, 0, 0xA0178003, nullptr},
    {"GetStreamNegativeTimeoutEmpty", EncState::Created, AENC_IOC_GET_STREAM, 0, -5, 0xA0178003, nullptr},
    {"GetStreamTimedOut", EncState::Created, AENC_IOC_GET_STREAM, 0, 20, 0xA017800E,
     "[aenc] strm num [0] destroy [false]"},
    {"PutStreamNoSuchSlot", EncState::Created, AENC_IOC_PUT_STREAM, 0x1234, 0, 0xA0178003, nullptr},
    {"PutStreamTypeLetterE", EncState::Created, 0x4040450Au, 0, 0, 0xFFFFFFFF, nullptr},
    {"ReleaseFrameNeverQueued", EncState::Created, AENC_IOC_RELEASE_FRAME, 0x12345000, 0, 0xA0108003,
     "invalid aenc frame node 12345000"},
    {"ReleaseStreamNeverPut", EncState::Created, AENC_IOC_RELEASE_STREAM, 0x12345000, 0, 0xA0108003,
     "invalid aenc stream node"},
    {"UnknownCode", EncState::Created, 0x0000450Fu, 0, 0, 0xFFFFFFFF, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Codes, AcodecAenc, ::testing::ValuesIn(kEncCases),
                         [](const ::testing::TestParamInfo<EncCase> &i) {
                             return std::string(i.param.name);
                         });

class AcodecAencChannel : public AcodecTest {
protected:
    // Selects the channel first, because the selection stays with the file: later calls of the
    // test, its destroy included, go to the channel selected last.
    void Create(uint32_t buf_size, uint32_t chn = 0) {
        EXPECT_EQ(AencWord(AENC_IOC_SET_CHN, chn), 0);
        aenc_chn_attr a = EncAttr(buf_size);
        ASSERT_EQ(Aenc(AENC_IOC_CREATE_CHN, &a), 0);
    }
    long AencWord(unsigned cmd, uint32_t w) { return Aenc(cmd, &w); }
    long PutFrame(uint32_t phys) {
        aenc_frame_node f{};
        f.frame.u64PhyAddr = phys;
        f.frame.u32PoolId = static_cast<uint32_t>(pool_);
        f.frame.u32Len = kPoints * 2;
        return Aenc(AENC_IOC_PUT_FRAME, &f);
    }
    aenc_frame_node GetFrame(long *ret, int timeout = 0) {
        aenc_frame_node f{};
        f.timeout = timeout;
        *ret = Aenc(AENC_IOC_GET_FRAME, &f);
        return f;
    }
    long ReleaseFrame(uint64_t phys) {
        aenc_frame_node f{};
        f.frame.u64PhyAddr = phys;
        return Aenc(AENC_IOC_RELEASE_FRAME, &f);
    }
    aenc_stream_node FreeSlot() {
        aenc_stream_node s{};
        EXPECT_EQ(Aenc(AENC_IOC_GET_FREE_STREAM, &s), 0);
        return s;
    }
    aenc_stream_node GetStream(long *ret, int timeout = 0) {
        aenc_stream_node s{};
        s.timeout = timeout;
        *ret = Aenc(AENC_IOC_GET_STREAM, &s);
        return s;
    }
    // Searches from the status heading, since the attribute table before it has a row that starts
    // with the same channel number. The key begins with a newline to match at the start of a line,
    // and row + 1 skips it; 66 is six columns of 11. A missing heading makes the second find fail
    // too, so the check after it covers both.
    std::string StatusRow(uint32_t chn) {
        std::string proc = kmxt::ProcRead("aenc");
        size_t at = proc.find("-----AENC CHN STATUS");
        char key[16];
        std::snprintf(key, sizeof(key), "\n%11u", chn);
        size_t row = proc.find(key, at);
        if (at == std::string::npos || row == std::string::npos)
            return "";
        return proc.substr(row + 1, 66);
    }
    void SetUp() override {
        AcodecTest::SetUp();
        pool_ = kmxt::AddPool(12, kPoints * 2);
    }
    // The user references taken with Block() go before the base teardown starts.
    void TearDown() override {
        for (uint32_t b : user_)
            DropUser(pool_, b);
        AcodecTest::TearDown();
    }
    uint32_t Block() {
        uint32_t b = UserBlock(pool_);
        user_.push_back(b);
        return b;
    }

    int pool_ = -1;
    std::vector<uint32_t> user_;  // blocks whose user reference the test drops
};

// The queue made with 4 holds four frames, and a get neither removes a frame nor moves a
// reference. b[0] is read but not released, so it is still the oldest entry and the fifth put
// drops it.
TEST_F(AcodecAencChannel, FrameQueueHoldsDepthFramesAndDropsTheOldestBeyond) {
    Create(4);
    uint32_t b[5];
    for (int i = 0; i < 4; i++) {
        b[i] = Block();
        ASSERT_EQ(PutFrame(b[i]), 0);
        EXPECT_EQ(CodecRefs(b[i]), "1/1/0");
    }
    EXPECT_EQ(StatusRow(0), "          0          4          0          0          0          0");
    long ret = 0;
    EXPECT_EQ(static_cast<uint32_t>(GetFrame(&ret).frame.u64PhyAddr), b[0]);
    EXPECT_EQ(ret, 0);

    kmxt::ClearLog();
    b[4] = Block();
    ASSERT_EQ(PutFrame(b[4]), 0);
    EXPECT_TRUE(kmxt::LogContains("aenc frame")) << "drop logged";
    EXPECT_EQ(CodecRefs(b[0]), "1/0/0");
    // Five frames received, one lost. The user's reference on b[0] outlives the drop, so its block
    // is not free yet.
    EXPECT_EQ(StatusRow(0), "          0          5          1          0          0          0");
    // The oldest left is the second; a get leaves it queued.
    EXPECT_EQ(static_cast<uint32_t>(GetFrame(&ret).frame.u64PhyAddr), b[1]);
    EXPECT_EQ(static_cast<uint32_t>(GetFrame(&ret).frame.u64PhyAddr), b[1]);
    EXPECT_EQ(ReleaseFrame(b[1]), 0);
    EXPECT_EQ(CodecRefs(b[1]), "1/0/0");
    EXPECT_EQ(Err(0xA0108003), ReleaseFrame(b[1]));
    EXPECT_EQ(static_cast<uint32_t>(GetFrame(&ret).frame.u64PhyAddr), b[2]);

    // b[2], b[3] and b[4] are still queued here. The destroy drops the encoder's references to
    // them, and the user's stay on all five blocks.
    EXPECT_EQ(Aenc(AENC_IOC_DESTROY_CHN), 0);
    for (uint32_t x : b)
        EXPECT_EQ(CodecRefs(x), "1/0/0");
}

TEST_F(AcodecAencChannel, BoundFramesFromTheInputAndBadChannels) {
    AiReady(4);
    Create(4, 3);
    kmxt::BindChannels(KMX_ID_AI, 0, 0, KMX_ID_AENC, 0, 3);
    ai_frame_node f = AiRequire();
    // The user gives up both frames of the record with this put. Only frame1 is delivered to
    // encoder channel 3, so frame2 ends without a codec reference.
    ASSERT_EQ(Ai(AI_IOC_PUT_FRAME, &f), 0);
    // Frame 1 goes to the encoder, which keeps its own reference.
    EXPECT_EQ(CodecRefs(f.frame1.u64PhyAddr), "0/1/0");
    EXPECT_EQ(CodecRefs(f.frame2.u64PhyAddr), "0/0/0");
    long ret = 0;
    EXPECT_EQ(GetFrame(&ret).frame.u64PhyAddr, f.frame1.u64PhyAddr);
    EXPECT_EQ(ret, 0);

    acodec_frame frame = f.frame1;
    kmxt::ClearLog();
    // Direct deliveries with one thing wrong at a time: an index out of range (40 and -1), a null
    // frame, and channel 5, which is not created. None may take a reference or raise the received
    // count, which the checks after them compare.
    EXPECT_EQ(Err(0xA0178003), kmxt::ReceiverDeliver(KMX_ID_AENC, 0, 40, &frame));
    EXPECT_TRUE(kmxt::LogContains("invalid aenc channel id:40!"));
    EXPECT_EQ(Err(0xA0178003), kmxt::ReceiverDeliver(KMX_ID_AENC, 0, -1, &frame));
    EXPECT_EQ(Err(0xA0178006), kmxt::ReceiverDeliver(KMX_ID_AENC, 0, 3, nullptr));
    EXPECT_EQ(Err(0xA0178005), kmxt::ReceiverDeliver(KMX_ID_AENC, 0, 5, &frame));
    EXPECT_TRUE(kmxt::LogContains("check aenc chn:5 not create!"));
    EXPECT_EQ(CodecRefs(f.frame1.u64PhyAddr), "0/1/0");
    EXPECT_EQ(StatusRow(3), "          3          1          0          0          0          0");

    EXPECT_EQ(Aenc(AENC_IOC_DESTROY_CHN), 0);
    EXPECT_EQ(AiWord(AI_IOC_DESTROY_CHN, 0), 0);
    EXPECT_EQ(Ai(AI_IOC_DISABLE), 0);
    ExpectCodecFree();
    ExpectAllFree();
}

// Follows packets through a ring of three slots. The producer is not made to wait here: asking for
// a free slot on a full ring gives up the oldest packet to make one.
TEST_F(AcodecAencChannel, StreamRingInItsBuffer) {
    Create(3, 7);
    aenc_stream_buf_info info{};
    ASSERT_EQ(Aenc(AENC_IOC_GET_BUF_INFO, &info), 0);
    EXPECT_EQ(info.size, 3 * 2 * kPoints);
    EXPECT_EQ(kmxt::MemName(static_cast<uint32_t>(info.phys)), "AENC[7]_stmbuf");
    EXPECT_EQ(kmxt::MemSize(static_cast<uint32_t>(info.phys)), info.size);
    info.user_addr = kUserMap;
    ASSERT_EQ(Aenc(AENC_IOC_SET_BUF_INFO, &info), 0);

    // The free slot stays free until it is put; a second ask names it again.
    aenc_stream_node s0 = FreeSlot();
    EXPECT_EQ(s0.u64PhyAddr, info.phys);
    EXPECT_EQ(s0.pu8Stream, kUserMap);
    EXPECT_EQ(s0.offset, 0u);
    EXPECT_EQ(FreeSlot().u64PhyAddr, s0.u64PhyAddr);
    std::memcpy(s0.user, "packet-0", 8);
    s0.offset = 0x7777;  // the slot's place is not the caller's to move
    ASSERT_EQ(Aenc(AENC_IOC_PUT_STREAM, &s0), 0);

    aenc_stream_node s1 = FreeSlot();
    EXPECT_EQ(s1.u64PhyAddr, info.phys + 2 * kPoints);
    EXPECT_EQ(s1.pu8Stream, kUserMap + 2 * kPoints);
    EXPECT_EQ(s1.offset, 2u * kPoints);
    // Putting a slot twice finds it no longer free: nothing changes.
    EXPECT_EQ(Err(0xA0178003), Aenc(AENC_IOC_PUT_STREAM, &s0));

    long ret = 0;
    aenc_stream_node got = GetStream(&ret);
    ASSERT_EQ(ret, 0);
    EXPECT_EQ(got.u64PhyAddr, info.phys);
    EXPECT_EQ(got.offset, 0u);
    EXPECT_EQ(std::memcmp(got.user, "packet-0", 8), 0);
    EXPECT_EQ(StatusRow(7), "          7          0          0          1          1          0");
    EXPECT_EQ(Aenc(AENC_IOC_RELEASE_STREAM, &got), 0);
    EXPECT_EQ(Err(0xA0108003), Aenc(AENC_IOC_RELEASE_STREAM, &got));

    // A full ring gives its oldest packet up for the next free slot.
    for (int i = 0; i < 3; i++) {
        // Slot 0 has been released, and s1 was named but not put, so the loop fills slots 1, 2 and
        // 0 in that order. The oldest packet is then the one in slot 1, at the address of s1.
        aenc_stream_node s = FreeSlot();
        ASSERT_EQ(Aenc(AENC_IOC_PUT_STREAM, &s), 0);
    }
    // A put of a published slot into the full ring drops nothing.
    kmxt::ClearLog();
    EXPECT_EQ(Err(0xA0178003), Aenc(AENC_IOC_PUT_STREAM, &s1));
    EXPECT_FALSE(kmxt::LogContains("[DS] aencStrm"));
    EXPECT_EQ(StatusRow(7), "          7          0          0          4          1          1");
    kmxt::ClearLog();
    aenc_stream_node again = FreeSlot();
    EXPECT_TRUE(kmxt::LogContains("[DS] aencStrm")) << "drop logged";
    // The drop took slot 1, so the oldest packet is now in slot 2, which lies 2 * kPoints bytes
    // after s1.
    EXPECT_EQ(GetStream(&ret).u64PhyAddr, s1.u64PhyAddr + 2 * kPoints);
    (void)again;
    EXPECT_EQ(StatusRow(7), "          7          0          0          4          2          1");

    EXPECT_EQ(Aenc(AENC_IOC_DESTROY_CHN), 0);
    EXPECT_EQ(kmxt::MemAreas(), 0);
}

TEST_F(AcodecAencChannel, PutStreamNeedsTheInputTypeLetter) {
    Create(2);
    aenc_stream_node s = FreeSlot();
    // Refused without touching the ring: the slot stays free, and the same record goes through
    // below with the right code.
    EXPECT_EQ(Aenc(0x4040450Au, &s), -1);
    long ret = 0;
    GetStream(&ret);
    EXPECT_EQ(Err(0xA0178003), ret) << "nothing published";
    EXPECT_EQ(Aenc(AENC_IOC_PUT_STREAM, &s), 0);
    EXPECT_EQ(GetStream(&ret).u64PhyAddr, s.u64PhyAddr);
    EXPECT_EQ(ret, 0);
    EXPECT_EQ(Aenc(AENC_IOC_DESTROY_CHN), 0);
}

TEST_F(AcodecAencChannel, GetsBlockUntilWokenAndAgainAfterRecreate) {
    Create(4);
    std::atomic<long> frame_ret{1}, strm_ret{1};
    std::thread tf([&] {
        long r = 0;
        GetFrame(&r, 0);  // time-out 0 in the record: it still waits
        frame_ret = r;
    });
    std::thread ts([&] {
        long r = 0;
        GetStream(&r, -1);
        strm_ret = r;
    });
    // Both threads must be blocked before the wake. A get that came later would fail on the mark
    // the wake leaves, and the test would no longer show that a waiting call is ended.
    ASSERT_TRUE(WaitBlocked(2));
    EXPECT_EQ(frame_ret.load(), 1);
    EXPECT_EQ(Aenc(AENC_IOC_WAKE), 0);
    tf.join();
    ts.join();
    EXPECT_EQ(Err(0xA017800E), frame_ret.load());
    EXPECT_EQ(Err(0xA017800E), strm_ret.load());
    // The mark stays until the channel is made again.
    long r = 0;
    GetFrame(&r);
    EXPECT_EQ(Err(0xA017800E), r);

    EXPECT_EQ(Aenc(AENC_IOC_DESTROY_CHN), 0);
    // Making the channel again clears the mark, so the next get blocks instead of failing at once.
    Create(4);
    uint32_t b = Block();
    std::thread tg([&] {
        long rr = 0;
        // The two atomics change meaning in this thread: frame_ret takes the frame's address and
        // strm_ret the result of the call.
        frame_ret = static_cast<long>(GetFrame(&rr).frame.u64PhyAddr);
        strm_ret = rr;
    });
    ASSERT_TRUE(WaitBlocked(1));
    ASSERT_EQ(PutFrame(b), 0);
    tg.join();
    EXPECT_EQ(strm_ret.load(), 0);
    EXPECT_EQ(static_cast<uint32_t>(frame_ret.load()), b);
    // The frame was read but not released, so it is still queued, and this destroy is what drops
    // the encoder's reference.
    EXPECT_EQ(Aenc(AENC_IOC_DESTROY_CHN), 0);
    EXPECT_EQ(CodecRefs(b), "1/0/0");
}

// With size 0 the channel exists but has no queue places and no stream slots. A refused put takes
// no reference and is not counted, so the status row stays at 0 for both received and lost frames.
TEST_F(AcodecAencChannel, DepthZeroRefusesPutsAndHasNoBuffer) {
    Create(0);
    EXPECT_EQ(kmxt::MemAreas(), 0);
    uint32_t b = Block();
    EXPECT_EQ(Err(0xA017800C), PutFrame(b));
    EXPECT_EQ(CodecRefs(b), "1/0/0");
    aenc_stream_node s{};
    EXPECT_EQ(Err(0xA017800C), Aenc(AENC_IOC_GET_FREE_STREAM, &s));
    EXPECT_EQ(Err(0xA0178003), Aenc(AENC_IOC_PUT_STREAM, &s));
    EXPECT_EQ(StatusRow(0), "          0          0          0          0          0          0");
    EXPECT_EQ(Aenc(AENC_IOC_DESTROY_CHN), 0);
}

// Fails the allocations of a create one at a time and checks that no channel is left behind: the
// put that follows gets 0xA0178005, as if no create had been tried.
TEST_F(AcodecAencChannel, CreateFailuresLeaveNothing) {
    struct {
        const char *what;
        void (*inject)();
        const char *log;
    } cases[] = {
        {"buffer", [] { kmxt::FailMemAllocAt(1); }, "aenc AENC[0]_stmbuf failed malloc mem!"},
        {"pointer array", [] { kmxt::FailAllocAt(1); }, "aenc frame node pointer array alloc failed"},
        {"slots", [] { kmxt::FailAllocAt(2); }, "aenc stream node buf alloc failed"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        kmxt::ClearLog();
        // Armed right before the create, so that the count starts with its own allocations;
        // FailAllocAt(0) after the checks turns it off again.
        c.inject();
        aenc_chn_attr a = EncAttr(4);
        EXPECT_EQ(Err(0xA017800C), Aenc(AENC_IOC_CREATE_CHN, &a));
        EXPECT_TRUE(kmxt::LogContains(c.log)) << c.log;
        EXPECT_EQ(kmxt::MemAreas(), 0);
        EXPECT_EQ(Err(0xA0178005), PutFrame(Block()));
        kmxt::FailAllocAt(0);
    }
    // A stream buffer whose size wraps would put slots outside it.
    aenc_chn_attr huge = EncAttr(50, 0x80000000u);
    // 2 * 0x80000000 is 0x100000000, or 0 in 32 bits, so 50 slots would seem to need no memory.
    // The size itself is refused with 0xA0178003, not with the 0xA017800C of a failed allocation.
    EXPECT_EQ(Err(0xA0178003), Aenc(AENC_IOC_CREATE_CHN, &huge));
    EXPECT_EQ(kmxt::MemAreas(), 0);
    Create(4);
    EXPECT_EQ(PutFrame(Block()), 0);
    EXPECT_EQ(Aenc(AENC_IOC_DESTROY_CHN), 0);
    EXPECT_EQ(kmxt::MemAreas(), 0);
    EXPECT_EQ(kmxt::BlocksHeld(KMX_VB_HOLDER_AENC), 0);
}

TEST_F(AcodecAencChannel, ProcListsCreatedChannels) {
    Create(4, 2);
    Create(6, 31);
    std::string proc = kmxt::ProcRead("aenc");
    EXPECT_NE(proc.find("[AENC]"), std::string::npos) << proc;
    EXPECT_NE(proc.find("-----AENC CHN ATTR-------------------------------------------------------\n"
                        "      ChnId     PlType     PoiNum    BufSize\n"
                        "          2          3        160          4\n"
                        "         31          3        160          6\n"
                        "-----AENC CHN STATUS-----------------------------------------------------\n"
                        "      ChnId     RcvFrm  AiQueLost      EncOk    GetStrm    RlsStrm\n"
                        "          2          0          0          0          0          0\n"
                        "         31          0          0          0          0          0\n"),
              std::string::npos)
        << proc;
    // A refused index leaves the file on the channel it had.
    EXPECT_EQ(Err(0xA0178003), AencWord(AENC_IOC_SET_CHN, 40));
    // Goes to channel 31, the last accepted choice, since 40 was refused. Channel 2 has to keep
    // its row.
    EXPECT_EQ(Aenc(AENC_IOC_DESTROY_CHN), 0);
    proc = kmxt::ProcRead("aenc");
    EXPECT_EQ(proc.find("         31"), std::string::npos) << proc;
    EXPECT_NE(proc.find("          2          3        160          4\n"), std::string::npos) << proc;
    Create(6, 31);
    // Module exit wakes and destroys every channel.
    EXPECT_EQ(kmxt::ModuleExit(KMX_ID_AENC), 0);
    EXPECT_EQ(kmxt::MemAreas(), 0);
    EXPECT_EQ(kmxt::ProcRead("aenc").find("         31"), std::string::npos);
}

}  // namespace
