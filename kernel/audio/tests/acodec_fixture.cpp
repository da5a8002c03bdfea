/*
 * Runs the codec module on a freshly reset harness for each test and drives its four devices by
 * ioctl. A side is brought up in the order attributes, enable, create channel, after which the
 * require helpers ask the driver for blocks. Each block address obtained this way, or taken
 * directly from the pool, is kept in blocks_, and the closing checks walk that set and expect zero
 * references per holder. TearDown closes the four descriptors before it unloads the module, then
 * expects no live harness object.
 */
#include "acodec_fixture.h"

#include <chrono>
#include <thread>

void AcodecTest::SetUp() {
    kmxt::Reset();
    ASSERT_EQ(kmxt::Load("kmx_acodec"), 0);
    ai_ = kmxt::Open("ai");
    ao_ = kmxt::Open("ao");
    aenc_ = kmxt::Open("aenc");
    adec_ = kmxt::Open("adec");
    ASSERT_GE(ai_, 0);
    ASSERT_GE(ao_, 0);
    ASSERT_GE(aenc_, 0);
    ASSERT_GE(adec_, 0);
}

void AcodecTest::TearDown() {
    kmxt::Release(ai_);
    kmxt::Release(ao_);
    kmxt::Release(aenc_);
    kmxt::Release(adec_);
    EXPECT_EQ(kmxt::Unload("kmx_acodec"), 0);
    EXPECT_EQ(kmxt::LiveObjects(), 0) << kmxt::LiveObjectReport();
}

ai_dev_attr AcodecTest::Attr(uint32_t frm_num) {
    ai_dev_attr a{};
    a.sample_rate = 16000;
    a.bit_width = kBitWidth;
    a.sound_mode = 0;
    a.FrmNum = frm_num;
    a.point_num = kPoints;
    return a;
}

int AcodecTest::AiReady(uint32_t frm_num) {
    ai_dev_attr a = Attr(frm_num);
    EXPECT_EQ(Ai(AI_IOC_SET_ATTR, &a), 0);
    // Preset to 0xFFFF, not 0, because pool 0 is a real handle and an unwritten result would look
    // like it.
    uint32_t pool = 0xFFFF;
    EXPECT_EQ(Ai(AI_IOC_ENABLE, &pool), 0);
    EXPECT_EQ(AiWord(AI_IOC_CREATE_CHN, 0), 0);
    return static_cast<int>(pool);
}

void AcodecTest::AoReady(uint32_t frm_num) {
    ao_dev_attr a = Attr(frm_num);
    EXPECT_EQ(Ao(AO_IOC_SET_ATTR, &a), 0);
    EXPECT_EQ(Ao(AO_IOC_ENABLE), 0);
    EXPECT_EQ(AoWord(AO_IOC_CREATE_CHN, 0), 0);
}

ai_frame_node AcodecTest::AiRequire() {
    ai_frame_node r{};
    EXPECT_EQ(Ai(AI_IOC_REQUIRE, &r), 0);
    // 160 samples of 2 bytes make 320 bytes; frame 2 keeps the length the driver returned.
    r.frame1.u32Len = kPoints * 2;
    blocks_.insert(static_cast<uint32_t>(r.frame1.u64PhyAddr));
    blocks_.insert(static_cast<uint32_t>(r.frame2.u64PhyAddr));
    return r;
}

ao_frame_node AcodecTest::AoRequire() {
    ao_frame_node r{};
    EXPECT_EQ(Ao(AO_IOC_REQUIRE, &r), 0);
    blocks_.insert(static_cast<uint32_t>(r.frame.u64PhyAddr));
    return r;
}

ai_frame_node AcodecTest::AiGet(int timeout, long *ret) {
    ai_frame_node r{};
    r.timeout = timeout;
    *ret = Ai(AI_IOC_GET_FRAME, &r);
    return r;
}

ao_frame_node AcodecTest::AoGet(int timeout, long *ret) {
    ao_frame_node r{};
    r.timeout = timeout;
    *ret = Ao(AO_IOC_GET_FRAME, &r);
    return r;
}

long AcodecTest::AiRelease(uint64_t addr) {
    ai_frame_node r{};
    // The block is named by the address of frame 1 alone; the rest of the record goes in as zeros.
    r.frame1.u64PhyAddr = addr;
    return Ai(AI_IOC_RELEASE, &r);
}

long AcodecTest::AoRelease(uint64_t addr) {
    ao_frame_node r{};
    r.frame.u64PhyAddr = addr;
    return Ao(AO_IOC_RELEASE, &r);
}

ao_status AcodecTest::AoStatus() {
    ao_status st{};
    EXPECT_EQ(Ao(AO_IOC_STATUS, &st), 0);
    return st;
}

std::string AcodecTest::RefsOf(uint64_t phys) {
    auto p = static_cast<uint32_t>(phys);
    return std::to_string(kmxt::BlockRefs(p, KMX_VB_HOLDER_USER)) + "/" +
           std::to_string(kmxt::BlockRefs(p, KMX_VB_HOLDER_AI)) + "/" +
           std::to_string(kmxt::BlockRefs(p, KMX_VB_HOLDER_AO));
}

void AcodecTest::ExpectAllFree() {
    for (uint32_t b : blocks_)
        EXPECT_EQ(RefsOf(b), "0/0/0") << std::hex << "block " << b;
}

bool AcodecTest::WaitBlocked(int n) {
    // Polls against a steady clock, so a wait that is never reached ends in false and not in a
    // hung test.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (kmxt::BlockedWaits() < n) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

std::string AcodecTest::CodecRefs(uint64_t phys) {
    auto p = static_cast<uint32_t>(phys);
    return std::to_string(kmxt::BlockRefs(p, KMX_VB_HOLDER_USER)) + "/" +
           std::to_string(kmxt::BlockRefs(p, KMX_VB_HOLDER_AENC)) + "/" +
           std::to_string(kmxt::BlockRefs(p, KMX_VB_HOLDER_ADEC));
}

uint32_t AcodecTest::UserBlock(int pool) {
    // Takes the block from the memory service without any device, with the reference booked on the
    // user. The test has to drop that reference before ExpectCodecFree, which checks this block
    // too.
    auto *vb = static_cast<kmx_vb_export_funcs *>(kmxt::ModuleFuncs(KMX_ID_VB));
    int blk = vb->get_block_from_pool(pool, KMX_VB_HOLDER_USER);
    EXPECT_GE(blk, 0);
    uint32_t phys = vb->block_to_phys(blk);
    blocks_.insert(phys);
    return phys;
}

void AcodecTest::ExpectCodecFree() {
    for (uint32_t b : blocks_)
        EXPECT_EQ(CodecRefs(b), "0/0/0") << std::hex << "block " << b;
    EXPECT_EQ(kmxt::MemAreas(), 0);
}
