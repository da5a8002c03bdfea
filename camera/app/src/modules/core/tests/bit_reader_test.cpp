// Bit reader: fixed-width fields, Exp-Golomb codes and reads past the end.
#include "ipc_bit_reader.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(BitReader, ReadsFieldsMostSignificantBitFirst) {
    const uint8_t b[] = {0xA5, 0x0F, 0xFF, 0x00, 0x81};
    IPC_BIT_READER_S r;
    IPC_BIT_READER_Init(&r, b, sizeof b);
    // 0xA5 is 1 010 0101 in binary, so widths 1, 3 and 4 give 1, 2 and 5.
    EXPECT_EQ(IPC_BIT_READER_Read(&r, 1), 1u);
    EXPECT_EQ(IPC_BIT_READER_Read(&r, 3), 2u);
    EXPECT_EQ(IPC_BIT_READER_Read(&r, 4), 5u);
    EXPECT_EQ(IPC_BIT_READER_Read(&r, 16), 0x0FFFu);
    IPC_BIT_READER_Skip(&r, 4);
    // 28 bits are used up, so these 12 start in the middle of a byte and are the last of the 40.
    EXPECT_EQ(IPC_BIT_READER_Read(&r, 12), 0x081u);
    EXPECT_EQ(IPC_BIT_READER_BitsLeft(&r), 0u);
    EXPECT_EQ(r.s32Overrun, 0);
    // A read past the end gives 0 and raises the overrun flag.
    EXPECT_EQ(IPC_BIT_READER_Read(&r, 3), 0u);
    EXPECT_EQ(r.s32Overrun, 1);

    IPC_BIT_READER_Init(&r, b, sizeof b);
    EXPECT_EQ(IPC_BIT_READER_Read(&r, 32), 0xA50FFF00u);
    EXPECT_EQ(IPC_BIT_READER_Read(&r, 0), 0u);
    // 8 bits are left after the 32-bit read, so a skip of 100 overruns just as a read would.
    IPC_BIT_READER_Skip(&r, 100);
    EXPECT_EQ(r.s32Overrun, 1);
}

// A code is n zeros, a 1 and n suffix bits, with value 2^n - 1 + suffix. 0x38 starts 00 1 11, so
// it gives 3 + 3 = 6. The signed reading maps odd k to (k + 1) / 2 and even k to -k / 2, so 6
// becomes -3.
TEST(BitReader, ExpGolombCodes) {
    struct Case {
        std::vector<uint8_t> bits;
        uint32_t ue;
        int32_t se;
        int overrun;
    } cases[] = {
        {{0x80}, 0, 0, 0},
        {{0x40}, 1, 1, 0},
        {{0x60}, 2, -1, 0},
        {{0x20}, 3, 2, 0},
        {{0x38}, 6, -3, 0},
        {{0x00, 0x80, 0x80}, 256, -128, 0},
        {{0x00, 0x00, 0xFF, 0xFF, 0x80}, 0x1FFFE, -0xFFFF, 0},
        {{0x00, 0x00, 0x00, 0x00}, UINT32_MAX, 0, 1},  // 32 zeros: malformed
        {{0x00}, 255, 128, 1},                         // the 1 bit is missing
        {{0x02}, 63, 32, 1},                           // suffix cut short
    };
    for (const Case &c : cases) {
        IPC_BIT_READER_S r;
        IPC_BIT_READER_Init(&r, c.bits.data(), c.bits.size());
        EXPECT_EQ(IPC_BIT_READER_ReadUe(&r), c.ue) << ::testing::PrintToString(c.bits);
        EXPECT_EQ(r.s32Overrun, c.overrun) << ::testing::PrintToString(c.bits);
        // The se column of the malformed code is a filler, so it is not compared.
        if (c.ue == UINT32_MAX)
            continue;
        // ReadUe used up the bits, so the same code is read again from the start.
        IPC_BIT_READER_Init(&r, c.bits.data(), c.bits.size());
        EXPECT_EQ(IPC_BIT_READER_ReadSe(&r), c.se) << ::testing::PrintToString(c.bits);
    }
}

TEST(BitReader, NoBytesAtAll) {
    IPC_BIT_READER_S r;
    // A null buffer counts as empty, whatever size comes with it.
    IPC_BIT_READER_Init(&r, nullptr, 10);
    EXPECT_EQ(IPC_BIT_READER_BitsLeft(&r), 0u);
    EXPECT_EQ(IPC_BIT_READER_Read(&r, 8), 0u);
    EXPECT_EQ(r.s32Overrun, 1);
}

}  // namespace
