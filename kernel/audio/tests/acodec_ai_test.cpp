// Audio input manager "ai": its ioctls by state, the drop of the oldest frame
// when the list is full, blocking gets, the destroy mark and the references
// each holder keeps on the pool blocks.
#include <atomic>
#include <thread>

#include "acodec_fixture.h"
#include "kmx_media.h"
#include "kmx_zubi.h"

namespace {

// Drives the input manager through its ioctls, first with a table that pairs one call with one
// state, then with longer scenarios. Loaded has neither an enabled device nor a channel,
// CreatedOnly has a channel on a disabled device, and Ready has both. A frame is a pair of blocks:
// require gives them to the user, put moves them into the list, get moves them back to the user
// and release frees them. Frames still in the list hold their blocks, so the device is torn down
// before ExpectAllFree looks for leaks.
enum class AiState { Loaded, CreatedOnly, Ready };

struct AiCase {
    const char *name;
    AiState state;
    unsigned cmd;
    uint32_t word;      // first word of the record
    int timeout;        // get time-out
    uint32_t expected;  // result as the 32-bit code
    const char *log;    // expected log text, or null
};

class AcodecAi : public AcodecTest, public ::testing::WithParamInterface<AiCase> {};

TEST_P(AcodecAi, IoctlByState) {
    const AiCase &c = GetParam();
    if (c.state == AiState::Ready) {
        AiReady(3);
    } else if (c.state == AiState::CreatedOnly) {
        ASSERT_EQ(AiWord(AI_IOC_CREATE_CHN, 0), 0);
    }
    // Text logged by the setup must not satisfy the check below, so the log is emptied just before
    // the call under test.
    kmxt::ClearLog();
    ai_frame_node rec{};
    auto *w = reinterpret_cast<uint32_t *>(&rec);
    // The raw write covers commands that take a bare number, such as SET_DEV, where 0 is accepted
    // and 1 refused. It comes first so that the named fields set next win over it.
    w[0] = c.word;
    if (c.cmd == AI_IOC_SET_ATTR)
        reinterpret_cast<ai_dev_attr *>(&rec)->FrmNum = c.word;
    if (c.cmd == AI_IOC_RELEASE)
        rec.frame1.u64PhyAddr = c.word;
    rec.timeout = c.timeout;
    // The ioctl result is a signed long. Cutting it to 32 bits lets the table hold codes such as
    // 0xA0138003, and turns a plain -1 into 0xFFFFFFFF.
    EXPECT_EQ(static_cast<uint32_t>(Ai(c.cmd, &rec)), c.expected);
    if (c.log) {
        EXPECT_TRUE(kmxt::LogContains(c.log)) << c.log;
    }
    // Clean-up runs for each state, because both calls also succeed when there is nothing to undo.
    // It must follow the log check: these calls log "ai chn not created" or "haven't been enabled"
    // themselves, and could make a row pass wrongly.
    AiWord(AI_IOC_DESTROY_CHN, 0);
    Ai(AI_IOC_DISABLE);
}

// Loaded lacks both the channel and the enabled device, yet put, get and require answer 0xA0138005
// there and 0xA0138003 only once the channel exists, so the missing channel is reported first. An
// empty list gives 0xA013800E whether the get returns at once (time-out 0 or -7) or waits out its
// 20. Disabling or destroying what is not there logs a message but returns 0.
const AiCase kAiCases[] = {
    {"SetDeviceZero", AiState::Ready, AI_IOC_SET_DEV, 0, 0, 0, nullptr},
    {"SetDeviceOne", AiState::Ready, AI_IOC_SET_DEV, 1, 0, 0xA0138003, nullptr},
    {"FrmNum51", AiState::Loaded, AI_IOC_SET_ATTR, 51, 0, 0xA0138003,
     "ai frame buffer exceeds limitation of 50"},
    {"FrmNum50", AiState::Loaded, AI_IOC_SET_ATTR, 50, 0, 0, nullptr},
    {"SecondEnable", AiState::Ready, AI_IOC_ENABLE, 0, 0, 0xA0138009, "AI Dev[0] had been enabled!"},
    {"SecondCreate", AiState::Ready, AI_IOC_CREATE_CHN, 0, 0, 0xA0138009, "ai chn (0) already created"},
    {"PutNotCreated", AiState::Loaded, AI_IOC_PUT_FRAME, 0, 0, 0xA0138005, nullptr},
    {"GetNotCreated", AiState::Loaded, AI_IOC_GET_FRAME, 0, -1, 0xA0138005, nullptr},
    {"RequireNotCreated", AiState::Loaded, AI_IOC_REQUIRE, 0, 0, 0xA0138005, nullptr},
    {"PutNotEnabled", AiState::CreatedOnly, AI_IOC_PUT_FRAME, 0, 0, 0xA0138003, nullptr},
    {"GetNotEnabled", AiState::CreatedOnly, AI_IOC_GET_FRAME, 0, -1, 0xA0138003, nullptr},
    {"ReleaseNotEnabled", AiState::CreatedOnly, AI_IOC_RELEASE, 0, 0, 0xA0138003, nullptr},
    {"RequireNotEnabled", AiState::CreatedOnly, AI_IOC_REQUIRE, 0, 0, 0xA0138003, nullptr},
    {"GetTimeout0Empty", AiState::Ready, AI_IOC_GET_FRAME, 0, 0, 0xA013800E, nullptr},
    {"GetNegativeTimeoutEmpty", AiState::Ready, AI_IOC_GET_FRAME, 0, -7, 0xA013800E, nullptr},
    {"GetTimedOut", AiState::Ready, AI_IOC_GET_FRAME, 0, 20, 0xA013800E, "[ai] frm num [0] destroy [false]"},
    {"ReleaseNeverQueued", AiState::Ready, AI_IOC_RELEASE, 0x12345000, 0, 0xA0108003,
     "Cannot find ai frame from list"},
    {"DisableDisabled", AiState::Loaded, AI_IOC_DISABLE, 0, 0, 0, "AI Dev[0] haven't been enabled!"},
    {"DestroyNotCreated", AiState::Loaded, AI_IOC_DESTROY_CHN, 0, 0, 0, "ai chn not created"},
    {"UnknownCode", AiState::Ready, 0x4004490F, 0, 0, 0xFFFFFFFF, nullptr},
};

// The row name becomes part of the test name, so it must be unique in the table and hold only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Codes, AcodecAi, ::testing::ValuesIn(kAiCases),
                         [](const ::testing::TestParamInfo<AiCase> &i) { return std::string(i.param.name); });

using AcodecAiFrames = AcodecTest;

TEST_F(AcodecAiFrames, ProcShowsAttributesAndCounters) {
    AiReady(3);
    // Three puts and no get: with FrmNum 3 the third put drops one frame, which gives the lost
    // count of 1 expected below.
    for (int i = 0; i < 3; i++) {
        ai_frame_node f = AiRequire();
        ASSERT_EQ(Ai(AI_IOC_PUT_FRAME, &f), 0);
    }
    std::string proc = kmxt::ProcRead("ai");
    EXPECT_NE(proc.find("[AI]"), std::string::npos) << proc;
    EXPECT_NE(proc.find("-----AI DEV ATTR-------------------------------------------------------\n"),
              std::string::npos);
    EXPECT_NE(proc.find("      AiDev      SampR     ChnCnt   SoundMod     PoiNum     FrmNum\n"
                        "          0      16000          1          0        160          3\n"),
              std::string::npos)
        << proc;
    EXPECT_NE(proc.find("-----AI CHN STATUS-------------------------------------------------------\n"),
              std::string::npos);
    // Columns are 11 characters wide. UsrFrmDepth fills its column completely, so it touches the
    // heading before it. The row reads: lost 1, depth 3 (the FrmNum, not the two frames queued),
    // no gets and no releases.
    EXPECT_NE(proc.find("      AiDev      AiChn      State UsrQueLostUsrFrmDepth    UserGet    UserRls\n"
                        "          0          0     enable          1          3          0          0\n"),
              std::string::npos)
        << proc;
    EXPECT_EQ(AiWord(AI_IOC_DESTROY_CHN, 0), 0);
    // Destroying the channel is enough to change the state shown; the device itself is only
    // disabled by the next call.
    EXPECT_NE(kmxt::ProcRead("ai").find("    disable"), std::string::npos);
    EXPECT_EQ(Ai(AI_IOC_DISABLE), 0);
    ExpectAllFree();
}

TEST_F(AcodecAiFrames, EnableCreatesThePoolAndRequireHandsOutTwoBlocks) {
    int pool = AiReady(3);
    ai_frame_node f = AiRequire();
    EXPECT_EQ(f.pool_id, static_cast<uint32_t>(pool));
    EXPECT_EQ(f.frame1.u32PoolId, f.pool_id);
    EXPECT_EQ(f.frame2.u32PoolId, f.pool_id);
    EXPECT_NE(f.frame1.u64PhyAddr, f.frame2.u64PhyAddr);
    // RefsOf gives three counts: the user's, the input list's and the output queue's. A required
    // block reads "1/0/0", and putting it into the input list makes it "0/1/0".
    EXPECT_EQ(RefsOf(f.frame1.u64PhyAddr), "1/0/0");
    EXPECT_EQ(RefsOf(f.frame2.u64PhyAddr), "1/0/0");
    // Six blocks (2 x FrmNum): three pairs, then the pool is empty.
    AiRequire();
    AiRequire();
    ai_frame_node none{};
    kmxt::ClearLog();
    // A fourth pair would need blocks seven and eight of six. The failure is a plain -1, not one
    // of the 0xA013 codes.
    EXPECT_EQ(Ai(AI_IOC_REQUIRE, &none), -1);
    EXPECT_TRUE(kmxt::LogContains("Get ai frame vb failed"));
}

// FrmNum 3 holds at most 2 frames; the third put drops the oldest.
TEST_F(AcodecAiFrames, ThirdPutDropsTheOldest) {
    AiReady(3);
    ai_frame_node f[3];
    for (auto &x : f) {
        x = AiRequire();
        // A put that has to drop a frame still succeeds; the loss shows only in the references and
        // the counter.
        ASSERT_EQ(Ai(AI_IOC_PUT_FRAME, &x), 0);
    }
    EXPECT_EQ(RefsOf(f[0].frame1.u64PhyAddr), "0/0/0");  // dropped
    EXPECT_EQ(RefsOf(f[1].frame1.u64PhyAddr), "0/1/0");
    EXPECT_EQ(RefsOf(f[2].frame2.u64PhyAddr), "0/1/0");
    EXPECT_NE(kmxt::ProcRead("ai").find("     enable          1          3"), std::string::npos);

    long ret = 0;
    ai_frame_node g = AiGet(0, &ret);
    ASSERT_EQ(ret, 0);
    EXPECT_EQ(g.frame1.u64PhyAddr, f[1].frame1.u64PhyAddr);
    EXPECT_EQ(g.frame2.u64PhyAddr, f[1].frame2.u64PhyAddr);
    // The get moved the list's reference to the user, from "0/1/0" to "1/0/0", so the block is
    // never without a holder that the test could see.
    EXPECT_EQ(RefsOf(g.frame1.u64PhyAddr), "1/0/0");
    // The acquired node is skipped: the next get hands out the one after it.
    ai_frame_node h = AiGet(0, &ret);
    ASSERT_EQ(ret, 0);
    EXPECT_EQ(h.frame1.u64PhyAddr, f[2].frame1.u64PhyAddr);
    // Both frames are still in the list but already handed out, so a get finds nothing although
    // the list is not empty.
    AiGet(0, &ret);
    EXPECT_EQ(ret, Err(0xA013800E));  // both held by the user
    EXPECT_EQ(AiRelease(g.frame1.u64PhyAddr), 0);
    EXPECT_EQ(AiRelease(h.frame1.u64PhyAddr), 0);
    // Lost 1, depth 3, got 2, released 2. Three gets were made, but the one that failed is not
    // counted.
    EXPECT_NE(kmxt::ProcRead("ai").find("          1          3          2          2"), std::string::npos)
        << kmxt::ProcRead("ai");
    EXPECT_EQ(AiWord(AI_IOC_DESTROY_CHN, 0), 0);
    EXPECT_EQ(Ai(AI_IOC_DISABLE), 0);
    ExpectAllFree();
}

TEST_F(AcodecAiFrames, PutWhileTheUserHoldsTheOldestTakesItFromTheUser) {
    AiReady(3);
    ai_frame_node a = AiRequire(), b = AiRequire(), c = AiRequire();
    ASSERT_EQ(Ai(AI_IOC_PUT_FRAME, &a), 0);
    ASSERT_EQ(Ai(AI_IOC_PUT_FRAME, &b), 0);
    long ret = 0;
    // The oldest frame is a, so this get makes the user its holder while it keeps its place in the
    // list.
    AiGet(0, &ret);
    ASSERT_EQ(ret, 0);
    EXPECT_EQ(RefsOf(a.frame1.u64PhyAddr), "1/0/0");
    kmxt::ClearLog();
    // The list already has its two frames, and being held by the user does not protect a: both its
    // blocks lose the user's reference and c takes the place.
    ASSERT_EQ(Ai(AI_IOC_PUT_FRAME, &c), 0);
    EXPECT_TRUE(kmxt::LogContains("[D] aiNode(user)"));
    EXPECT_EQ(RefsOf(a.frame1.u64PhyAddr), "0/0/0");
    EXPECT_EQ(RefsOf(a.frame2.u64PhyAddr), "0/0/0");

    kmxt::ClearLog();
    // A late release of a dropped frame returns 0 and only logs the fact, so a slow user sees no
    // error. An address that was never queued gets 0xA0108003 instead, as the table shows.
    EXPECT_EQ(AiRelease(a.frame1.u64PhyAddr), 0);
    char text[80];
    snprintf(text, sizeof(text), "ai frame u64PhyAddr %llx was dropped",
             static_cast<unsigned long long>(a.frame1.u64PhyAddr));
    EXPECT_TRUE(kmxt::LogContains(text)) << text;
    EXPECT_EQ(RefsOf(a.frame1.u64PhyAddr), "0/0/0");  // nothing dropped twice
    // Lost 1, depth 3, got 1, released 0: the late release is not counted.
    EXPECT_NE(kmxt::ProcRead("ai").find("          1          3          1          0"), std::string::npos);
    EXPECT_EQ(AiWord(AI_IOC_DESTROY_CHN, 0), 0);
    EXPECT_EQ(Ai(AI_IOC_DISABLE), 0);
    ExpectAllFree();
}

TEST_F(AcodecAiFrames, BlockedGetEndsWithAPut) {
    AiReady(3);
    ai_frame_node f = AiRequire();
    // The flag is read while the getter still runs, so it must be atomic. ret and got are plain
    // because they are read only after the join.
    std::atomic<bool> done{false};
    long ret = -99;
    ai_frame_node got{};
    std::thread getter([&] {
        // A time-out of -1 waits without limit; other negative values, such as the table's -7,
        // return at once.
        got = AiGet(-1, &ret);
        done = true;
    });
    ASSERT_TRUE(WaitBlocked(1));
    EXPECT_FALSE(done.load());  // no frame yet: it waits
    ASSERT_EQ(Ai(AI_IOC_PUT_FRAME, &f), 0);
    getter.join();
    EXPECT_EQ(ret, 0);
    EXPECT_EQ(got.frame1.u64PhyAddr, f.frame1.u64PhyAddr);
    EXPECT_EQ(RefsOf(f.frame1.u64PhyAddr), "1/0/0");
    // Destroy takes the acquired frame from the user too.
    EXPECT_EQ(AiWord(AI_IOC_DESTROY_CHN, 0), 0);
    EXPECT_EQ(Ai(AI_IOC_DISABLE), 0);
    ExpectAllFree();
}

TEST_F(AcodecAiFrames, DestroyWakesABlockedGetAndTheMarkStaysUntilEnable) {
    AiReady(3);
    long ret = -99;
    std::thread getter([&] { AiGet(-1, &ret); });
    ASSERT_TRUE(WaitBlocked(1));
    EXPECT_EQ(AiWord(AI_IOC_DESTROY_CHN, 0), 0);
    getter.join();
    EXPECT_EQ(ret, Err(0xA013800E));

    // Created again without a new enable: every get answers at once.
    ASSERT_EQ(AiWord(AI_IOC_CREATE_CHN, 0), 0);
    ai_frame_node f = AiRequire();
    ASSERT_EQ(Ai(AI_IOC_PUT_FRAME, &f), 0);
    kmxt::ClearLog();
    // A frame is queued and the time-out is -1, yet the get fails at once: the mark outweighs the
    // list. The logged count of 1 shows that the put itself worked.
    AiGet(-1, &ret);
    EXPECT_EQ(ret, Err(0xA013800E));
    EXPECT_TRUE(kmxt::LogContains("[ai] frm num [1] destroy [true]"));
    EXPECT_EQ(AiWord(AI_IOC_DESTROY_CHN, 0), 0);
    EXPECT_EQ(Ai(AI_IOC_DISABLE), 0);
    ExpectAllFree();
}

TEST_F(AcodecAiFrames, SignalEndsABlockedGet) {
    AiReady(3);
    // The signal is set up before the get on this same thread, so no second thread is needed to
    // interrupt the wait.
    kmxt::InjectSignalsHere(1);
    long ret = 0;
    AiGet(-1, &ret);
    EXPECT_EQ(ret, -512);
    EXPECT_TRUE(kmxt::LogContains("ai get frm interrupt -512"));
}

TEST_F(AcodecAiFrames, RefusedAttributesKeepThePreviousOnes) {
    ai_dev_attr a = Attr(7);
    ASSERT_EQ(Ai(AI_IOC_SET_ATTR, &a), 0);
    ai_dev_attr bad = Attr(51);
    // A second changed field shows that the record is refused as a whole: the rate must still be
    // 16000 afterwards, not 48000 beside the old FrmNum.
    bad.sample_rate = 48000;
    EXPECT_EQ(Ai(AI_IOC_SET_ATTR, &bad), Err(0xA0138003));
    ai_dev_attr got{};
    ASSERT_EQ(Ai(AI_IOC_GET_ATTR, &got), 0);
    EXPECT_EQ(got.FrmNum, 7u);
    EXPECT_EQ(got.sample_rate, 16000u);
}

TEST_F(AcodecAiFrames, PoolFailureKeepsTheDeviceDisabled) {
    ai_dev_attr a = Attr(3);
    a.point_num = 0;  // block size 0: the pool service refuses
    ASSERT_EQ(Ai(AI_IOC_SET_ATTR, &a), 0);
    uint32_t pool = 0;
    kmxt::ClearLog();
    EXPECT_EQ(Ai(AI_IOC_ENABLE, &pool), Err(0xA013800C));
    // The count is worked out as usual, 2 x FrmNum = 6; only the size is 0.
    EXPECT_TRUE(kmxt::LogContains("AI Dev[0] init vbp failed!, blk_size 0, blk_cnt 6"));
    a.point_num = kPoints;
    ASSERT_EQ(Ai(AI_IOC_SET_ATTR, &a), 0);
    // Had the failed attempt left the device marked as enabled, this call would return 0xA0138009.
    EXPECT_EQ(Ai(AI_IOC_ENABLE, &pool), 0);
}

// A require that gets only one of its two blocks gives that one back.
TEST_F(AcodecAiFrames, RequireShortOfTheSecondBlockReturnsTheFirst) {
    int pool = AiReady(1);  // two blocks
    auto *vb = static_cast<kmx_vb_export_funcs *>(zubi_module_get_func_byid(KMX_ID_VB));
    // With one of the two blocks gone, a require gets its first block and fails on the second.
    int blk = vb->get_block_from_pool(pool, KMX_VB_HOLDER_ISP);  // someone else holds one
    ASSERT_GE(blk, 0);
    ai_frame_node f{};
    EXPECT_EQ(Ai(AI_IOC_REQUIRE, &f), -1);
    int other = blk == 0 ? 1 : 0;  // the pool's blocks are 0 and 1
    EXPECT_EQ(RefsOf(vb->block_to_phys(other)), "0/0/0");
    ai_frame_node none{};
    EXPECT_EQ(Ai(AI_IOC_REQUIRE, &none), -1);  // and again: nothing was kept
    // The require returns -1 whether or not it kept a block, so only this count shows that nothing
    // leaked.
    EXPECT_EQ(RefsOf(vb->block_to_phys(other)), "0/0/0");
    EXPECT_EQ(vb->drop_ref(pool, vb->block_to_phys(blk), KMX_VB_HOLDER_ISP), 0);
}

// Depth 0 (set after enable) has no room: the put fails and nothing moves.
TEST_F(AcodecAiFrames, PutIntoDepthZeroFails) {
    AiReady(3);
    ai_frame_node a = AiRequire();
    ASSERT_EQ(Ai(AI_IOC_PUT_FRAME, &a), 0);
    ai_dev_attr z = Attr(0);
    ASSERT_EQ(Ai(AI_IOC_SET_ATTR, &z), 0);
    // The pool was sized at enable for FrmNum 3, so a require still finds blocks although FrmNum
    // is now 0.
    ai_frame_node b = AiRequire();
    EXPECT_EQ(Ai(AI_IOC_PUT_FRAME, &b), Err(0xA013800C));
    EXPECT_EQ(RefsOf(a.frame1.u64PhyAddr), "0/1/0");
    EXPECT_EQ(RefsOf(b.frame1.u64PhyAddr), "1/0/0");
    long ret = 0;
    ai_frame_node g = AiGet(0, &ret);
    EXPECT_EQ(ret, 0);
    EXPECT_EQ(g.frame1.u64PhyAddr, a.frame1.u64PhyAddr);
    EXPECT_EQ(AiRelease(g.frame1.u64PhyAddr), 0);
    EXPECT_EQ(AiWord(AI_IOC_DESTROY_CHN, 0), 0);
    EXPECT_EQ(Ai(AI_IOC_DISABLE), 0);
    auto *vb = static_cast<kmx_vb_export_funcs *>(zubi_module_get_func_byid(KMX_ID_VB));
    // The refused frame never entered the list, so neither destroy nor disable knows of it. The
    // user's two references have to be dropped by hand or ExpectAllFree would fail.
    vb->drop_ref(static_cast<int>(b.pool_id), static_cast<u32>(b.frame1.u64PhyAddr), KMX_VB_HOLDER_USER);
    vb->drop_ref(static_cast<int>(b.pool_id), static_cast<u32>(b.frame2.u64PhyAddr), KMX_VB_HOLDER_USER);
    ExpectAllFree();
}

// Disable empties the lists: the blocks queued there are let go, not lost.
TEST_F(AcodecAiFrames, DisableLetsQueuedBlocksGo) {
    AiReady(4);
    ai_frame_node a = AiRequire(), b = AiRequire();
    ASSERT_EQ(Ai(AI_IOC_PUT_FRAME, &a), 0);
    ASSERT_EQ(Ai(AI_IOC_PUT_FRAME, &b), 0);
    long ret = 0;
    AiGet(0, &ret);
    ASSERT_EQ(ret, 0);
    // Here disable comes before destroy, with a held by the user and b still queued; both must be
    // free before the channel goes.
    EXPECT_EQ(Ai(AI_IOC_DISABLE), 0);
    ExpectAllFree();
    EXPECT_EQ(AiWord(AI_IOC_DESTROY_CHN, 0), 0);
}

TEST_F(AcodecAiFrames, ModuleRecordAndSender) {
    EXPECT_TRUE(kmxt::ModuleRegistered(KMX_ID_AI));
    EXPECT_EQ(kmxt::ModuleVersion(KMX_ID_AI), 20210827);
    EXPECT_TRUE(kmxt::SenderRegistered(KMX_ID_AI));
    kmxt::ClearLog();
    // The bind callback just logs and accepts device 2, though SET_DEV refuses even device 1.
    EXPECT_EQ(kmxt::SenderBind(KMX_ID_AI, 2, 0), 0);
    EXPECT_TRUE(kmxt::LogContains("AI BIND CALL BACK! devId:2,chnId:0"));
    // The framework's exit callback destroys the channel and disables the device.
    AiReady(3);
    ai_frame_node a = AiRequire();
    ASSERT_EQ(Ai(AI_IOC_PUT_FRAME, &a), 0);
    // No destroy or disable is called here, so the queued frame can only be freed by the exit
    // callback.
    kmxt::ModuleExit(KMX_ID_AI);
    EXPECT_TRUE(kmxt::LogContains("ai dev [0] disabled!"));
    ExpectAllFree();
}

}  // namespace
