// OS layer: sleeps, null objects, thread names, affinity and files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "orvu_os.h"

namespace {

// Checks the operating system layer through its return codes and its visible effects on threads,
// files and the environment. The sleep test replaces the real sleeps with hooks that append to
// g_sleeps, so it takes no time and can compare the exact calls. The thread tests pass a probe
// struct to a thread, which fills it in, and read it after joining. Null or already destroyed
// objects are expected to give 1, not a crash.
std::vector<std::string> g_sleeps;
// The unit is part of the recorded text, so one list shows both which hook was called and in what
// order.
void record_s(unsigned s) {
    g_sleeps.push_back(std::to_string(s) + "s");
}
void record_us(unsigned us) {
    g_sleeps.push_back(std::to_string(us) + "us");
}

TEST(OrvuOs, SleepSplitsWholeSecondsFromTheRest) {
    struct Case {
        uint32_t ms;
        std::vector<std::string> calls;
    } cases[] = {
        {2500, {"2s", "500000us"}},
        {3000, {"3s"}},
        {999, {"999000us"}},
        {0, {}},
    };
    orvu_os_set_sleep_hooks(record_s, record_us);
    for (const Case &c : cases) {
        g_sleeps.clear();
        orvu_os_sleep_ms(c.ms);
        EXPECT_EQ(g_sleeps, c.calls) << c.ms << " ms";
    }
    // The hooks are global to the process, so the recorders must not stay installed for later
    // tests.
    orvu_os_set_sleep_hooks(nullptr, nullptr);
}

TEST(OrvuOs, NullObjectsReturnOneAndDoNothing) {
    orvu_os_mutex none = nullptr;
    EXPECT_EQ(orvu_os_mutex_lock(&none), 1);
    EXPECT_EQ(orvu_os_mutex_unlock(&none), 1);
    EXPECT_EQ(orvu_os_mutex_destroy(&none), 1);
    EXPECT_EQ(orvu_os_sema_post(nullptr), 1);
    EXPECT_EQ(orvu_os_sema_wait(nullptr), 1);
    orvu_os_sema no_sema = nullptr;
    EXPECT_EQ(orvu_os_sema_destroy(&no_sema), 1);
    orvu_os_thread no_thread = nullptr;
    EXPECT_EQ(orvu_os_thread_join(&no_thread), 1);
}

TEST(OrvuOs, MutexAndSemaphoreLifeCycle) {
    orvu_os_mutex m = nullptr;
    ASSERT_EQ(orvu_os_mutex_init(&m), 0);
    EXPECT_EQ(orvu_os_mutex_lock(&m), 0);
    EXPECT_EQ(orvu_os_mutex_unlock(&m), 0);
    EXPECT_EQ(orvu_os_mutex_destroy(&m), 0);
    EXPECT_EQ(m, nullptr);
    // destroy takes the address of the handle and sets it to null, which is why a second call
    // reports 1 instead of freeing twice.
    EXPECT_EQ(orvu_os_mutex_destroy(&m), 1);

    orvu_os_sema s = nullptr;
    ASSERT_EQ(orvu_os_sema_init(&s, 1, 1), 0);
    EXPECT_EQ(orvu_os_sema_wait(s), 0);  // takes the initial count without blocking
    EXPECT_EQ(orvu_os_sema_post(s), 0);
    EXPECT_EQ(orvu_os_sema_destroy(&s), 0);
    EXPECT_EQ(s, nullptr);
}

struct NameProbe {
    orvu_os_sema named = nullptr;  // posted once the creator has named the thread
    std::string name;
};

void *own_name(void *arg) {
    auto *probe = static_cast<NameProbe *>(arg);
    // The name is set by the creating thread after this one has started. Without the wait, the
    // thread could read its name too early.
    orvu_os_sema_wait(probe->named);
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof(buf));
    probe->name = buf;
    return nullptr;
}

TEST(OrvuOs, ThreadsAreNamedByTheProcessCounter) {
    // The counter belongs to the process and other tests may have advanced it, so names are
    // expected relative to its present value.
    const int first = orvu_os_thread_counter();
    NameProbe probes[2];
    orvu_os_thread threads[2] = {};
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(orvu_os_sema_init(&probes[i].named, 1, 0), 0);
        ASSERT_EQ(orvu_os_thread_create(&threads[i], own_name, &probes[i]), 0);
        // Thread creation has returned by now, so the name is in place and the thread may read it.
        orvu_os_sema_post(probes[i].named);
    }
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(orvu_os_thread_join(&threads[i]), 0);
        EXPECT_EQ(threads[i], nullptr);
        // The prefix takes 13 of the 15 characters that Linux keeps for a thread name, so this
        // comparison holds while the counter is below 100.
        EXPECT_EQ(probes[i].name, "orvuu_thread_" + std::to_string(first + i));
        orvu_os_sema_destroy(&probes[i].named);
    }
    EXPECT_EQ(orvu_os_thread_counter(), first + 2);
}

// The starting values of -1 differ from the results the test accepts, so a thread that never
// filled the probe is noticed.
struct RtProbe {
    int result = -1, policy = -1, priority = -1;
    std::string name;
};

// Runs in a thread of its own because the call changes the name and scheduling of its caller,
// which would otherwise be the test runner.
void *set_name_rt(void *arg) {
    auto *probe = static_cast<RtProbe *>(arg);
    probe->result = orvu_os_thread_set_name_rt("orvuu_tophalf_with_a_long_name", 49);
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof(buf));
    probe->name = buf;
    sched_param param{};
    pthread_getschedparam(pthread_self(), &probe->policy, &param);
    probe->priority = param.sched_priority;
    return nullptr;
}

TEST(OrvuOs, NameAndRealTimePriorityOfTheCallingThread) {
    RtProbe probe;
    pthread_t t;
    // Created with pthreads directly, since orvu_os_thread_create would give the thread a counter
    // name that could overwrite the one under test.
    ASSERT_EQ(pthread_create(&t, nullptr, set_name_rt, &probe), 0);
    pthread_join(t, nullptr);
    EXPECT_EQ(probe.name, "orvuu_tophalf_w");  // the system keeps 15 characters
    // Real-time scheduling needs a privilege that the machine may not grant, so both outcomes
    // pass. The name is expected in either case.
    if (probe.result == 0) {
        EXPECT_EQ(probe.policy, SCHED_RR);
        EXPECT_EQ(probe.priority, 49);
    } else {
        EXPECT_EQ(probe.result, EPERM);  // without the right to real-time scheduling
    }
}

TEST(OrvuOs, AffinityOutsideTheCpuSetIsRefused) {
    testing::internal::CaptureStdout();
    // A cpu_set_t in glibc covers CPUs 0 to 1023, so 1024 is the first number outside it.
    EXPECT_EQ(orvu_os_thread_set_sched_affinity(1024), 5);
    EXPECT_NE(testing::internal::GetCapturedStdout().find(
                  "[ORVUU ERROR] orvu_os_thread_set_sched_affinity: pthread_setaffinity_np fail!"),
              std::string::npos);
    EXPECT_EQ(orvu_os_thread_set_sched_affinity(0), 0);
}

TEST(OrvuOs, FilesByModeIndex) {
    char path[] = "/tmp/orvu_os_testXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    FILE *f = orvu_os_open_file(path, ORVU_OS_FILE_WB);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(orvu_os_write_file("abcdef", 6, f), 0);
    orvu_os_close_file(f);

    f = orvu_os_open_file(path, ORVU_OS_FILE_RB);
    ASSERT_NE(f, nullptr);
    // Skips "ab", so the next three bytes are "cde" and only "f" is left for the second read. buf
    // has a fourth, zeroed byte that ends the string.
    EXPECT_EQ(orvu_os_seek_file(2, ORVU_OS_SEEK_SET, f), 0);
    char buf[4] = {};
    EXPECT_EQ(orvu_os_read_file(buf, 3, f), 0);
    EXPECT_STREQ(buf, "cde");
    testing::internal::CaptureStdout();
    EXPECT_EQ(orvu_os_read_file(buf, 3, f), -1);  // one byte left
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "fail to read file\n");
    orvu_os_close_file(f);
    EXPECT_EQ(orvu_os_open_file("/nonexistent/dir/x", ORVU_OS_FILE_R), nullptr);
    // 6 is not one of the file modes; it gives null even though the path exists.
    EXPECT_EQ(orvu_os_open_file(path, 6), nullptr);
    unlink(path);
}

TEST(OrvuOs, GetenvStoresValueOrNull) {
    setenv("ORVU_OS_TEST_VAR", "42", 1);
    // Starts as something other than null, so the last check proves that an unset variable
    // overwrites it. The call returns 0 in that case too, so a caller has to look at the value.
    const char *value = "x";
    EXPECT_EQ(orvu_os_getenv("ORVU_OS_TEST_VAR", &value), 0);
    EXPECT_STREQ(value, "42");
    unsetenv("ORVU_OS_TEST_VAR");
    EXPECT_EQ(orvu_os_getenv("ORVU_OS_TEST_VAR", &value), 0);
    EXPECT_EQ(value, nullptr);
}

}  // namespace
