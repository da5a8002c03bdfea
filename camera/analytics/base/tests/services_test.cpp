// Tunables, clock, priority hook and memory print.
#include <climits>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "perf_clock.h"
#include "qvo_iva_nn.h"
#include "test_support.h"

namespace {

// Checks the small process services: reading integers and floats from environment variables, the
// performance clock, the priority call and the memory printout. Several print to standard output,
// so those tests hold a StdoutCapture around the call and compare the text. Environment variables
// and the clock source outlast a single call, so the tests that change them put them back at the
// end.
TEST(Tunables, IntegerReadsAndPrints) {
    // An unset variable gives the default and prints nothing. A set one is read up to the first
    // character that does not fit, so 12ms gives 12, 0x10 gives 0 and abc gives 0 instead of the
    // default. Values beyond int stop at its limits.
    struct Case {
        const char *text;  // null: unset
        int value;
        const char *printed;
    } cases[] = {
        {nullptr, 42, ""},
        {"", 0, "QVO_T = 0\n"},
        {"17", 17, "QVO_T = 17\n"},
        {"-3", -3, "QVO_T = -3\n"},
        {"0x10", 0, "QVO_T = 0\n"},
        {" 7", 7, "QVO_T = 7\n"},
        {"abc", 0, "QVO_T = 0\n"},
        {"12ms", 12, "QVO_T = 12\n"},
        {"99999999999", INT_MAX, "QVO_T = 2147483647\n"},
        {"-99999999999", INT_MIN, "QVO_T = -2147483648\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(unset)");
        if (c.text)
            setenv("QVO_T", c.text, 1);
        else
            unsetenv("QVO_T");
        ipctest::StdoutCapture out;
        EXPECT_EQ(get_param_env("QVO_T", 42), c.value);
        EXPECT_EQ(out.Take(), c.printed);
    }
    unsetenv("QVO_T");
}

// A value cached at the first read would give 1 both times.
TEST(Tunables, ReadAtEveryCall) {
    setenv("QVO_T", "1", 1);
    EXPECT_EQ(get_param_env("QVO_T", 0), 1);
    setenv("QVO_T", "2", 1);
    EXPECT_EQ(get_param_env("QVO_T", 0), 2);
    unsetenv("QVO_T");
}

TEST(Tunables, FloatReadsAndPrints) {
    unsetenv("QVO_F");
    EXPECT_FLOAT_EQ(get_param_env_f("QVO_F", 0.25f), 0.25f);
    setenv("QVO_F", "1.5x", 1);
    // Capturing starts after the unset case above, so the text holds the line of the second read
    // only.
    ipctest::StdoutCapture out;
    EXPECT_FLOAT_EQ(get_param_env_f("QVO_F", 0), 1.5f);
    EXPECT_EQ(out.Take(), "QVO_F = 1.500000\n");
    unsetenv("QVO_F");
}

TEST(Clock, MonotonicNanoseconds) {
    int64_t last = get_perf_count();
    for (int i = 0; i < 1000; ++i) {
        int64_t now = get_perf_count();
        EXPECT_GE(now, last);
        last = now;
    }
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    int64_t ref = static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
    // The two readings are taken at different moments, so they need only lie within one second; a
    // different epoch or unit would miss by far more.
    EXPECT_LT(std::llabs(get_perf_count() - ref), 1000000000LL);
}

// Tests may put their own clock behind get_perf_count; null gives the
// monotonic clock back.
TEST(Clock, SourceCanBeReplaced) {
    // The lambda captures nothing, which lets it convert to a plain function pointer.
    set_perf_clock_source([]() -> int64_t { return 42; });
    EXPECT_EQ(get_perf_count(), 42);
    // Without this reset every later reader in the process would keep getting 42.
    set_perf_clock_source(nullptr);
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const int64_t ref = static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
    EXPECT_LT(std::llabs(get_perf_count() - ref), 1000000000LL);
}

TEST(Priority, ReturnsItsArgument) {
    EXPECT_EQ(set_process_priority(5), 5);
    EXPECT_EQ(set_process_priority(-1), -1);
}

TEST(PrintMem, LabelThenResidentSize) {
    ipctest::StdoutCapture out;
    print_mem("decode");
    std::string text = out.Take();
    const std::string head = "after func:[decode                        ]\thw memory[";
    // This has to stop the test on failure, because the number below is read from the position
    // right after the prefix.
    ASSERT_EQ(text.rfind(head, 0), 0u) << text;
    EXPECT_EQ(text.substr(text.size() - 10), "]<=======\n") << text;
    // stol stops at the first character after the digits, so the text that follows the number does
    // not matter.
    EXPECT_GT(std::stol(text.substr(head.size())), 0);
}

}  // namespace
