/*
 * Checks the random string helpers in two ways: exact length, alphabet and terminator for fixed
 * sizes, then distinct draws and a rough spread of digits over many calls.
 */
#include "ipc_random.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <set>
#include <string>

TEST(RandomTest, DigitsAndHexHaveTheirAlphabetLengthAndTerminator)
{
    struct Case {
        bool hex;
        size_t len;
    } cases[] = {{false, 1}, {false, 8}, {false, 33}, {true, 1}, {true, 16}, {true, 63}};
    for (const Case &c : cases) {
        // Two spare bytes hold the terminator and a guard: for length 8 the buffer has 10, with
        // NUL due at index 8 and 'x' left at 9.
        std::string buf(c.len + 2, 'x');
        ASSERT_TRUE(c.hex ? ipc::RandomHex(&buf[0], c.len) : ipc::RandomDigits(&buf[0], c.len));
        EXPECT_EQ(buf[c.len], '\0');
        EXPECT_EQ(buf[c.len + 1], 'x') << "wrote past the terminator";
        const char *alphabet = c.hex ? "0123456789abcdef" : "0123456789";
        for (size_t i = 0; i < c.len; ++i)
            EXPECT_NE(std::strchr(alphabet, buf[i]), nullptr) << buf;
    }
}

TEST(RandomTest, DrawsDoNotRepeatAndEveryDigitOccurs)
{
    std::set<std::string> seen;
    std::array<int, 10> counts{};
    for (int i = 0; i < 200; ++i) {
        char d[17];
        ASSERT_TRUE(ipc::RandomDigits(d, 16));
        // second is false when the same string was drawn before.
        EXPECT_TRUE(seen.insert(d).second) << d;
        for (int k = 0; k < 16; ++k)
            ++counts[d[k] - '0'];
    }
    // 3200 digits: each of the ten is expected 320 times.
    for (int c : counts)
        EXPECT_GT(c, 200);
    EXPECT_NE(ipc::RandomHex(32), ipc::RandomHex(32));
}
