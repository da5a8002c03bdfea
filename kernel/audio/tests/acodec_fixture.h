// kmx_acodec on the kernel harness: the module loaded, its four devices open,
// records built and pool references checked per block.
#ifndef ACODEC_FIXTURE_H
#define ACODEC_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

#include "kmx_test.h"

extern "C" {
#include "acodec_ioctl.h"
}

constexpr uint32_t kPoints = 160;  // samples per frame
constexpr uint32_t kBitWidth = 1;  // 2 bytes a sample

inline long Err(uint32_t code) {
    return static_cast<int>(code);
}

class AcodecTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    long Ai(unsigned cmd, void *rec = nullptr) { return kmxt::Ioctl(ai_, cmd, rec); }
    long Ao(unsigned cmd, void *rec = nullptr) { return kmxt::Ioctl(ao_, cmd, rec); }
    long Aenc(unsigned cmd, void *rec = nullptr) { return kmxt::Ioctl(aenc_, cmd, rec); }
    long Adec(unsigned cmd, void *rec = nullptr) { return kmxt::Ioctl(adec_, cmd, rec); }
    long AiWord(unsigned cmd, uint32_t w) { return Ai(cmd, &w); }
    long AoWord(unsigned cmd, uint32_t w) { return Ao(cmd, &w); }

    static ai_dev_attr Attr(uint32_t frm_num);
    // Attributes, enable and create channel; the pool handle of the input.
    int AiReady(uint32_t frm_num);
    void AoReady(uint32_t frm_num);
    // Two fresh blocks from the input pool, remembered for RefsOf.
    ai_frame_node AiRequire();
    ao_frame_node AoRequire();
    ai_frame_node AiGet(int timeout, long *ret);
    ao_frame_node AoGet(int timeout, long *ret);
    long AiRelease(uint64_t addr);
    long AoRelease(uint64_t addr);
    ao_status AoStatus();
    // References of holders 9, 10 and 11 on a block: "user/ai/ao".
    static std::string RefsOf(uint64_t phys);
    // References of holders 9, 12 and 13 on a block: "user/aenc/adec".
    static std::string CodecRefs(uint64_t phys);
    // A block of the pool for the user (holder 9), remembered for the checks.
    uint32_t UserBlock(int pool);
    // Every block ever handed out has no reference of holders 9, 12, 13 and
    // the memory service holds no stream buffer.
    void ExpectCodecFree();
    // Returns once n threads sleep in a wait of the driver (60 s at most).
    static bool WaitBlocked(int n);
    // Every block ever handed out has no reference of holders 9, 10, 11.
    void ExpectAllFree();

    int ai_ = -1;
    int ao_ = -1;
    int aenc_ = -1;
    int adec_ = -1;
    std::set<uint32_t> blocks_;
};

#endif
