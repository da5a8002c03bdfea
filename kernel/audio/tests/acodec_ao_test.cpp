// Audio output manager "ao": its ioctls by state, the blocking producer, the
// head kept for repeated gets, the wake ioctl and the references of holders
// 9 and 11 on the blocks.
#include <atomic>
#include <thread>

#include "acodec_fixture.h"
#include "kmx_media.h"
#include "kmx_zubi.h"

namespace {

// Checks the output manager, where the user is the producer and queued frames wait to be fetched
// for play-out. A table first tries single ioctls in each state; the scenarios then follow blocks
// through require, put, get and release. Unlike the input side, a put adds the queue's reference
// beside the user's, a full queue blocks the producer instead of dropping a frame, and a fetched
// frame stays at the head until it is released. The blocks come from a pool the test adds, which
// must exist before the first require.
enum class AoState { Loaded, CreatedOnly, Ready };

struct AoCase {
    const char *name;
    AoState state;
    unsigned cmd;
    uint32_t word;
    int timeout;
    uint32_t expected;
    const char *log;
};

class AcodecAo : public AcodecTest, public ::testing::WithParamInterface<AoCase> {};

TEST_P(AcodecAo, IoctlByState) {
    const AoCase &c = GetParam();
    // Enabling the output creates no pool of its own for these tests, so one is added before any
    // state is set up.
    kmxt::AddPool(4, 640);
    if (c.state == AoState::Ready) {
        AoReady(4);
    } else if (c.state == AoState::CreatedOnly) {
        ASSERT_EQ(AoWord(AO_IOC_CREATE_CHN, 0), 0);
    }
    kmxt::ClearLog();
    ao_frame_node rec{};
    auto *w = reinterpret_cast<uint32_t *>(&rec);
    w[0] = c.word;
    if (c.cmd == AO_IOC_SET_ATTR)
        reinterpret_cast<ao_dev_attr *>(&rec)->FrmNum = c.word;
    if (c.cmd == AO_IOC_RELEASE)
        rec.frame.u64PhyAddr = c.word;
    rec.timeout = c.timeout;
    EXPECT_EQ(static_cast<uint32_t>(Ao(c.cmd, &rec)), c.expected);
    if (c.log) {
        EXPECT_TRUE(kmxt::LogContains(c.log)) << c.log;
    }
    // This must come after the log check, since destroying a missing channel logs the same "ao chn
    // not created" that the wake row looks for.
    AoWord(AO_IOC_DESTROY_CHN, 0);
    Ao(AO_IOC_DISABLE);
}

// An empty queue answers 0xA0148003 when the get does not wait (time-out 0 or -2) and 0xA014800E
// only after a real wait, whereas the input side uses its 800E code for both. As there, a missing
// channel (8005) is reported before a disabled device (8003). Waking a missing channel logs a
// message and returns 0.
const AoCase kAoCases[] = {
    {"SetDeviceZero", AoState::Ready, AO_IOC_SET_DEV, 0, 0, 0, nullptr},
    {"SetDeviceTwo", AoState::Ready, AO_IOC_SET_DEV, 2, 0, 0xA0148003, nullptr},
    {"FrmNum51", AoState::Loaded, AO_IOC_SET_ATTR, 51, 0, 0xA0148003,
     "ao buffer size exceeds limitation of 50"},
    {"SecondEnable", AoState::Ready, AO_IOC_ENABLE, 0, 0, 0xA0148009, "Ao Dev[0] had been enabled!"},
    {"SecondCreate", AoState::Ready, AO_IOC_CREATE_CHN, 0, 0, 0xA0148009, "ao chn (0) already created"},
    {"WakeNotCreated", AoState::Loaded, AO_IOC_WAKE, 0, 0, 0, "ao chn not created"},
    {"StatusNotCreated", AoState::Loaded, AO_IOC_STATUS, 0, 0, 0xA0148005, nullptr},
    {"RequireNotCreated", AoState::Loaded, AO_IOC_REQUIRE, 0, 0, 0xA0148005, nullptr},
    {"PutNotEnabled", AoState::CreatedOnly, AO_IOC_PUT_FRAME, 0, 0, 0xA0148003, nullptr},
    {"GetNotEnabled", AoState::CreatedOnly, AO_IOC_GET_FRAME, 0, -1, 0xA0148003, nullptr},
    {"StatusNotEnabled", AoState::CreatedOnly, AO_IOC_STATUS, 0, 0, 0xA0148003, nullptr},
    {"GetTimeout0Empty", AoState::Ready, AO_IOC_GET_FRAME, 0, 0, 0xA0148003, nullptr},
    {"GetNegativeTimeoutEmpty", AoState::Ready, AO_IOC_GET_FRAME, 0, -2, 0xA0148003, nullptr},
    {"GetTimedOut", AoState::Ready, AO_IOC_GET_FRAME, 0, 20, 0xA014800E,
     "[ao] frm num [0]; if destroy [false]"},
    {"ReleaseNotQueued", AoState::Ready, AO_IOC_RELEASE, 0x12345000, 0, 0xA0108003,
     "Cannot find ao frame from list"},
    {"DisableDisabled", AoState::Loaded, AO_IOC_DISABLE, 0, 0, 0, "AO Dev[0] haven't been enabled!"},
    {"DestroyNotCreated", AoState::Loaded, AO_IOC_DESTROY_CHN, 0, 0, 0, "ao chn not created"},
    {"NotAnOperation", AoState::Ready, 0x00004F06, 0, 0, 0xFFFFFFFF, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Codes, AcodecAo, ::testing::ValuesIn(kAoCases),
                         [](const ::testing::TestParamInfo<AoCase> &i) { return std::string(i.param.name); });

class AcodecAoFrames : public AcodecTest {
protected:
    void SetUp() override {
        AcodecTest::SetUp();
        // The tests pass pool number 0 to drop_ref, so this has to be the first pool added after
        // the base set-up.
        kmxt::AddPool(8, 640);  // pool 0, where the output takes its blocks
    }
    long Put(const ao_frame_node &f) {
        // The put ioctl takes only the inner frame, not the whole node, and the argument is const,
        // so a local copy is passed.
        acodec_frame fr = f.frame;
        return Ao(AO_IOC_PUT_FRAME, &fr);
    }
    // A block handed to the output: the user's reference goes with the put
    // in the user library, as after its own play-out copy.
    ao_frame_node Queue() {
        ao_frame_node f = AoRequire();
        // A fatal ASSERT cannot be used in a function that returns a value, so a failed put is
        // recorded and the helper goes on.
        EXPECT_EQ(Put(f), 0);
        auto *vb = static_cast<kmx_vb_export_funcs *>(zubi_module_get_func_byid(KMX_ID_VB));
        // The references go from "1/0/0" after the require to "1/0/1" after the put and "0/0/1"
        // here, leaving the queue as the only holder.
        vb->drop_ref(0, static_cast<u32>(f.frame.u64PhyAddr), KMX_VB_HOLDER_USER);
        return f;
    }
};

TEST_F(AcodecAoFrames, FullQueueBlocksTheProducerUntilARelease) {
    AoReady(4);
    ao_frame_node f[3];
    for (auto &x : f)
        x = Queue();
    EXPECT_EQ(RefsOf(f[0].frame.u64PhyAddr), "0/0/1");
    ao_status st = AoStatus();
    EXPECT_EQ(st.depth, 4u);
    // Room is depth less queued frames, 4 - 3 = 1, and yet the next put blocks: one place is
    // always left unused, so a depth of 4 takes three frames.
    EXPECT_EQ(st.room, 1u);
    EXPECT_EQ(st.frm_cnt, 3u);

    ao_frame_node fourth = AoRequire();
    std::atomic<bool> done{false};
    long put_ret = -99;
    std::thread producer([&] {
        put_ret = Put(fourth);
        done = true;
    });
    ASSERT_TRUE(WaitBlocked(1));
    EXPECT_FALSE(done.load());  // the queue is full: it waits
    long ret = 0;
    ao_frame_node g = AoGet(0, &ret);
    ASSERT_EQ(ret, 0);
    // The fetched frame keeps its place in the queue; only the release below removes it and wakes
    // the producer.
    EXPECT_FALSE(done.load());  // a get alone makes no room
    EXPECT_EQ(AoRelease(g.frame.u64PhyAddr), 0);
    producer.join();
    EXPECT_EQ(put_ret, 0);
    st = AoStatus();
    EXPECT_EQ(st.depth, 4u);
    EXPECT_EQ(st.room, 1u);
    // One frame left and one came in, so the numbers are the same as before.
    EXPECT_EQ(st.frm_cnt, 3u);
    EXPECT_NE(kmxt::ProcRead("ao").find("          0          0     enable          4          1"),
              std::string::npos)
        << kmxt::ProcRead("ao");
    EXPECT_EQ(AoWord(AO_IOC_DESTROY_CHN, 0), 0);
    EXPECT_EQ(Ao(AO_IOC_DISABLE), 0);
    kmx_vb_export_funcs *vb = static_cast<kmx_vb_export_funcs *>(zubi_module_get_func_byid(KMX_ID_VB));
    // The fourth frame went through Put, not Queue, so the user's reference is still there after
    // destroy has dropped the queue's.
    vb->drop_ref(0, static_cast<u32>(fourth.frame.u64PhyAddr), KMX_VB_HOLDER_USER);
    ExpectAllFree();
}

TEST_F(AcodecAoFrames, RepeatedGetReturnsTheHeadOnceReferenced) {
    AoReady(4);
    ao_frame_node a = Queue(), b = Queue();
    long ret = 0;
    ao_frame_node g1 = AoGet(0, &ret);
    ASSERT_EQ(ret, 0);
    // The head is still there, so even an unlimited wait returns at once, with the same frame.
    ao_frame_node g2 = AoGet(-1, &ret);
    ASSERT_EQ(ret, 0);
    EXPECT_EQ(g1.frame.u64PhyAddr, a.frame.u64PhyAddr);
    EXPECT_EQ(g2.frame.u64PhyAddr, a.frame.u64PhyAddr);
    EXPECT_EQ(g1.pool_id, 0u);
    // Two gets leave one user reference, not two, so the single release below is enough to free
    // the block.
    EXPECT_EQ(RefsOf(a.frame.u64PhyAddr), "1/0/0");
    EXPECT_EQ(AoRelease(a.frame.u64PhyAddr), 0);
    EXPECT_EQ(RefsOf(a.frame.u64PhyAddr), "0/0/0");
    ao_frame_node g3 = AoGet(0, &ret);
    ASSERT_EQ(ret, 0);
    EXPECT_EQ(g3.frame.u64PhyAddr, b.frame.u64PhyAddr);
    // Released twice: the second finds nothing and changes nothing.
    EXPECT_EQ(AoRelease(a.frame.u64PhyAddr), Err(0xA0108003));
    // The user still holds b at this point; destroy has to take it back for ExpectAllFree to pass.
    EXPECT_EQ(AoWord(AO_IOC_DESTROY_CHN, 0), 0);
    EXPECT_EQ(Ao(AO_IOC_DISABLE), 0);
    ExpectAllFree();
}

TEST_F(AcodecAoFrames, WakeEndsABlockedGetAndCreateClearsTheMark) {
    AoReady(4);
    long ret = -99;
    std::thread getter([&] { AoGet(-1, &ret); });
    ASSERT_TRUE(WaitBlocked(1));
    EXPECT_EQ(Ao(AO_IOC_WAKE), 0);
    getter.join();
    EXPECT_EQ(ret, Err(0xA014800E));
    Queue();
    AoGet(0, &ret);
    // The code tells the two causes apart: an empty queue with time-out 0 would give 0xA0148003,
    // while 0xA014800E comes from the mark, even with a frame queued.
    EXPECT_EQ(ret, Err(0xA014800E));  // the mark holds until create
    EXPECT_EQ(AoWord(AO_IOC_DESTROY_CHN, 0), 0);
    // Creating the channel again is enough here, without a new enable; on the input side the mark
    // outlives the create.
    ASSERT_EQ(AoWord(AO_IOC_CREATE_CHN, 0), 0);
    ao_frame_node f = Queue();
    ao_frame_node g = AoGet(-1, &ret);
    EXPECT_EQ(ret, 0);
    EXPECT_EQ(g.frame.u64PhyAddr, f.frame.u64PhyAddr);
    EXPECT_EQ(AoRelease(f.frame.u64PhyAddr), 0);
    EXPECT_EQ(AoWord(AO_IOC_DESTROY_CHN, 0), 0);
    EXPECT_EQ(Ao(AO_IOC_DISABLE), 0);
    ExpectAllFree();
}

TEST_F(AcodecAoFrames, SignalEndsABlockedProducerWithNothingQueued) {
    AoReady(3);
    Queue();
    Queue();
    ao_frame_node third = AoRequire();
    // With depth 3 the two queued frames fill the queue, so the put has to wait and meets the
    // signal on this thread.
    kmxt::InjectSignalsHere(1);
    EXPECT_EQ(Put(third), -512);
    EXPECT_EQ(AoStatus().frm_cnt, 2u);
    // The interrupted put left no queue reference behind; the user still owns the block and drops
    // it below.
    EXPECT_EQ(RefsOf(third.frame.u64PhyAddr), "1/0/0");
    EXPECT_EQ(AoWord(AO_IOC_DESTROY_CHN, 0), 0);
    EXPECT_EQ(Ao(AO_IOC_DISABLE), 0);
    auto *vb = static_cast<kmx_vb_export_funcs *>(zubi_module_get_func_byid(KMX_ID_VB));
    vb->drop_ref(0, static_cast<u32>(third.frame.u64PhyAddr), KMX_VB_HOLDER_USER);
    ExpectAllFree();
}

// Depth 0 or 1 never has room: the put fails instead of waiting for ever.
TEST_F(AcodecAoFrames, PutWithoutRoomEverFails) {
    for (uint32_t depth : {0u, 1u}) {
        AoReady(depth);
        ao_frame_node f = AoRequire();
        // One place always stays unused, so depth 1 is as hopeless as depth 0, and waiting could
        // never end.
        EXPECT_EQ(Put(f), Err(0xA014800C)) << depth;
        ao_status st = AoStatus();
        EXPECT_EQ(st.frm_cnt, 0u);
        EXPECT_EQ(RefsOf(f.frame.u64PhyAddr), "1/0/0");
        auto *vb = static_cast<kmx_vb_export_funcs *>(zubi_module_get_func_byid(KMX_ID_VB));
        vb->drop_ref(0, static_cast<u32>(f.frame.u64PhyAddr), KMX_VB_HOLDER_USER);
        EXPECT_EQ(AoWord(AO_IOC_DESTROY_CHN, 0), 0);
        // Each round must end disabled and without a channel, or the second AoReady would find the
        // device already enabled.
        EXPECT_EQ(Ao(AO_IOC_DISABLE), 0);
    }
    ExpectAllFree();
}

// A producer blocked on a full queue is let go when the device is disabled.
TEST_F(AcodecAoFrames, DisableEndsABlockedProducer) {
    AoReady(2);
    // One frame fills a queue of depth 2, so the next put blocks.
    Queue();
    ao_frame_node f = AoRequire();
    long ret = -99;
    std::thread producer([&] { ret = Put(f); });
    ASSERT_TRUE(WaitBlocked(1));
    EXPECT_EQ(Ao(AO_IOC_DISABLE), 0);
    producer.join();
    // The woken producer gets the same code as a put that can never have room, and its block stays
    // with the user.
    EXPECT_EQ(ret, Err(0xA014800C));
    EXPECT_EQ(AoWord(AO_IOC_DESTROY_CHN, 0), 0);
    auto *vb = static_cast<kmx_vb_export_funcs *>(zubi_module_get_func_byid(KMX_ID_VB));
    vb->drop_ref(0, static_cast<u32>(f.frame.u64PhyAddr), KMX_VB_HOLDER_USER);
    ExpectAllFree();
}

TEST_F(AcodecAoFrames, ProcAndReceiver) {
    ao_dev_attr a = Attr(5);
    a.sample_rate = 8000;
    ASSERT_EQ(Ao(AO_IOC_SET_ATTR, &a), 0);
    std::string proc = kmxt::ProcRead("ao");
    EXPECT_NE(proc.find("[AO]"), std::string::npos) << proc;
    // The attributes appear before any enable, while the channel row still shows "disable" and
    // zeros. One literal covers both sections, so their order and the 11-character columns are
    // checked too.
    EXPECT_NE(proc.find("-----AO DEV ATTR-------------------------------------------------------\n"
                        "      AoDev      SampR     ChnCnt   SoundMod     PoiNum     FrmNum\n"
                        "          0       8000          1          0        160          5\n"
                        "-----AO CHN STATUS-------------------------------------------------------\n"
                        "      AoDev      AoChn      State       Read      Write\n"
                        "          0          0    disable          0          0\n"),
              std::string::npos)
        << proc;
    EXPECT_TRUE(kmxt::ModuleRegistered(KMX_ID_AO));
    EXPECT_EQ(kmxt::ModuleVersion(KMX_ID_AO), 20210827);
}

}  // namespace
