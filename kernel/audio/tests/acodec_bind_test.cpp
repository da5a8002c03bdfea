// Input bound to output through the bind service: every input put queues
// its frame 1 in the output, each holder keeps its own reference, and after
// the play-out, destroys and disables no block keeps any.
#include "acodec_fixture.h"
#include "kmx_media.h"
#include "kmx_zubi.h"

namespace {

using AcodecBind = AcodecTest;

TEST_F(AcodecBind, InputFramesReachTheOutputAndEveryReferenceComesBack) {
    AiReady(4);  // pool 0: the output's blocks come from it too
    AoReady(4);
    kmxt::BindChannels(KMX_ID_AI, 0, 0, KMX_ID_AO, 0, 0);

    ai_frame_node f[3];
    for (auto &x : f) {
        x = AiRequire();
        ASSERT_EQ(Ai(AI_IOC_PUT_FRAME, &x), 0);
    }
    ASSERT_EQ(kmxt::SentFrames().size(), 3u);
    EXPECT_EQ(kmxt::SentFrames()[0].kind, static_cast<uint32_t>(KMX_BIND_KIND_AUDIO));
    EXPECT_EQ(AoStatus().frm_cnt, 3u);
    EXPECT_EQ(RefsOf(f[0].frame1.u64PhyAddr), "0/1/1");  // input and output
    EXPECT_EQ(RefsOf(f[0].frame2.u64PhyAddr), "0/1/0");  // frame 2 stays with the input

    // Play-out: the head twice, released, then the next.
    long ret = 0;
    ao_frame_node g1 = AoGet(0, &ret);
    ASSERT_EQ(ret, 0);
    ao_frame_node g2 = AoGet(0, &ret);
    ASSERT_EQ(ret, 0);
    EXPECT_EQ(g1.frame.u64PhyAddr, f[0].frame1.u64PhyAddr);
    EXPECT_EQ(g2.frame.u64PhyAddr, f[0].frame1.u64PhyAddr);
    EXPECT_EQ(RefsOf(f[0].frame1.u64PhyAddr), "1/1/0");
    EXPECT_EQ(AoRelease(g1.frame.u64PhyAddr), 0);
    ao_frame_node g3 = AoGet(0, &ret);
    ASSERT_EQ(ret, 0);
    EXPECT_EQ(g3.frame.u64PhyAddr, f[1].frame1.u64PhyAddr);

    // A consumer of the input gets and releases the oldest pair.
    ai_frame_node a = AiGet(0, &ret);
    ASSERT_EQ(ret, 0);
    EXPECT_EQ(a.frame1.u64PhyAddr, f[0].frame1.u64PhyAddr);
    EXPECT_EQ(AiRelease(a.frame1.u64PhyAddr), 0);
    AiGet(0, &ret);  // f[1], held by the user when the channel goes
    ASSERT_EQ(ret, 0);

    // Depth 0 on both sides: the puts fail and the lists stay as they were.
    ai_dev_attr z = Attr(0);
    ASSERT_EQ(Ai(AI_IOC_SET_ATTR, &z), 0);
    ASSERT_EQ(Ao(AO_IOC_SET_ATTR, &z), 0);
    ai_frame_node extra = AiRequire();
    EXPECT_EQ(Ai(AI_IOC_PUT_FRAME, &extra), Err(0xA013800C));
    EXPECT_EQ(Ao(AO_IOC_PUT_FRAME, &extra.frame1), Err(0xA014800C));
    EXPECT_EQ(kmxt::SentFrames().size(), 3u);
    EXPECT_EQ(AoStatus().frm_cnt, 2u);
    EXPECT_EQ(RefsOf(extra.frame1.u64PhyAddr), "1/0/0");
    ai_frame_node back{};
    back = extra;
    ai_dev_attr four = Attr(4);
    ASSERT_EQ(Ai(AI_IOC_SET_ATTR, &four), 0);
    ASSERT_EQ(Ao(AO_IOC_SET_ATTR, &four), 0);
    EXPECT_EQ(AoRelease(g3.frame.u64PhyAddr), 0);
    ASSERT_EQ(Ai(AI_IOC_PUT_FRAME, &back), 0);  // the user's pair goes in after all
    EXPECT_EQ(AoStatus().frm_cnt, 2u);

    EXPECT_EQ(AiWord(AI_IOC_DESTROY_CHN, 0), 0);
    EXPECT_EQ(AoWord(AO_IOC_DESTROY_CHN, 0), 0);
    EXPECT_EQ(Ai(AI_IOC_DISABLE), 0);
    EXPECT_EQ(Ao(AO_IOC_DISABLE), 0);
    ExpectAllFree();
}

TEST_F(AcodecBind, OutputNotCreatedRefusesTheFrameAndTheInputGoesOn) {
    AiReady(3);
    kmxt::BindChannels(KMX_ID_AI, 0, 0, KMX_ID_AO, 0, 0);
    ai_frame_node f = AiRequire();
    kmxt::ClearLog();
    EXPECT_EQ(Ai(AI_IOC_PUT_FRAME, &f), 0);
    EXPECT_TRUE(kmxt::LogContains("check ao chn:0 not create!"));
    EXPECT_EQ(RefsOf(f.frame1.u64PhyAddr), "0/1/0");
    EXPECT_EQ(AiWord(AI_IOC_DESTROY_CHN, 0), 0);
    EXPECT_EQ(Ai(AI_IOC_DISABLE), 0);
    ExpectAllFree();
}

TEST_F(AcodecBind, ReceiverRefusesOtherChannelsAndNullFrames) {
    AiReady(3);
    AoReady(4);
    kmxt::BindChannels(KMX_ID_AI, 0, 0, KMX_ID_AO, 0, 1);  // no such output channel
    ai_frame_node f = AiRequire();
    EXPECT_EQ(Ai(AI_IOC_PUT_FRAME, &f), 0);
    EXPECT_EQ(AoStatus().frm_cnt, 0u);
    auto *sys = static_cast<kmx_sys_export_funcs *>(zubi_module_get_func_byid(KMX_ID_SYS));
    kmxt::BindChannels(KMX_ID_AI, 1, 0, KMX_ID_AO, 0, 0);
    kmxt::ClearLog();
    EXPECT_EQ(sys->send_data(KMX_ID_AI, 1, 0, 0, KMX_BIND_KIND_AUDIO, nullptr), 0);
    EXPECT_TRUE(kmxt::LogContains("Null Pointer!"));
    EXPECT_EQ(AoStatus().frm_cnt, 0u);
    EXPECT_EQ(AiWord(AI_IOC_DESTROY_CHN, 0), 0);
    EXPECT_EQ(AoWord(AO_IOC_DESTROY_CHN, 0), 0);
    EXPECT_EQ(Ai(AI_IOC_DISABLE), 0);
    EXPECT_EQ(Ao(AO_IOC_DISABLE), 0);
    ExpectAllFree();
}

TEST_F(AcodecBind, ModuleEntryBringsUpTheFourManagers) {
    EXPECT_TRUE(kmxt::LogContains("kmx acodec init ok!"));
    EXPECT_TRUE(kmxt::DeviceRegistered("ai"));
    EXPECT_TRUE(kmxt::DeviceRegistered("ao"));
    EXPECT_TRUE(kmxt::ProcExists("ai"));
    EXPECT_TRUE(kmxt::ProcExists("ao"));
    for (const char *dev : {"aenc", "adec"}) {
        EXPECT_TRUE(kmxt::DeviceRegistered(dev)) << dev;
        EXPECT_TRUE(kmxt::ProcExists(dev)) << dev;
    }
    EXPECT_TRUE(kmxt::ModuleRegistered(KMX_ID_AENC));
    EXPECT_TRUE(kmxt::ModuleRegistered(KMX_ID_ADEC));
    EXPECT_EQ(kmxt::ModuleVersion(KMX_ID_AENC), 20210827);
    EXPECT_EQ(kmxt::ModuleVersion(KMX_ID_ADEC), 20210827);
    EXPECT_TRUE(kmxt::SenderRegistered(KMX_ID_ADEC));
    kmxt::ClearLog();
    EXPECT_EQ(kmxt::SenderBind(KMX_ID_ADEC, 0, 0), 0);
    EXPECT_TRUE(kmxt::LogContains("ADEC BIND CALL BACK! devId:0,chnId:0"));
}

}  // namespace
