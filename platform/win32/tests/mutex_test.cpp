// Named mutexes as a program's one-copy mark: a second holder of the name
// sees ERROR_ALREADY_EXISTS, closing frees the name, and a child the holder
// starts never keeps it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include "win32/win32.h"

namespace {

class Win32MutexTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        setenv("XDG_RUNTIME_DIR", QFile::encodeName(dir_.path()).constData(), 1);
    }
    void TearDown() override {
        unsetenv("XDG_RUNTIME_DIR");
        unsetenv("TAILORIX_WIN32_FAULTS");
    }
    QTemporaryDir dir_;
};

TEST_F(Win32MutexTest, SecondHolderSeesTheNameTakenUntilTheFirstCloses) {
    HANDLE first = CreateMutexW(nullptr, TRUE, u"Mutex for Tailorix");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);

    HANDLE second = CreateMutexW(nullptr, TRUE, u"Mutex for Tailorix");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(CloseHandle(second), TRUE);

    HANDLE other = CreateMutexW(nullptr, TRUE, u"Other/name\\with:marks");
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);  // names are independent, whatever they hold
    CloseHandle(other);

    // Still held by the first after the second's handle closed.
    HANDLE third = CreateMutexW(nullptr, TRUE, u"Mutex for Tailorix");
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    CloseHandle(third);

    EXPECT_EQ(CloseHandle(first), TRUE);
    HANDLE again = CreateMutexW(nullptr, TRUE, u"Mutex for Tailorix");
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    CloseHandle(again);
    // every lock file stays inside the runtime folder
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files).size(), 2);
}

TEST_F(Win32MutexTest, AChildOfTheHolderDoesNotKeepTheName) {
    HANDLE held = CreateMutexW(nullptr, TRUE, u"Mutex for Tailorix");
    ASSERT_EQ(GetLastError(), ERROR_SUCCESS);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        execl("/bin/sleep", "sleep", "30", static_cast<char *>(nullptr));
        _exit(127);
    }
    // Once the child runs the new program, only an inherited descriptor could hold the lock.
    const QString exe = QStringLiteral("/proc/%1/exe").arg(child);
    for (int i = 0; i < 3000 && !QFileInfo(exe).symLinkTarget().endsWith("sleep"); ++i) {
        usleep(10000);
    }
    ASSERT_TRUE(QFileInfo(exe).symLinkTarget().endsWith("sleep"));
    CloseHandle(held);
    HANDLE next = CreateMutexW(nullptr, TRUE, u"Mutex for Tailorix");
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    CloseHandle(next);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

TEST_F(Win32MutexTest, AHolderThatDiesFreesTheName) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CreateMutexW(nullptr, TRUE, u"Mutex for Tailorix");
        std::abort();  // ends without closing anything
    }
    waitpid(child, nullptr, 0);
    HANDLE h = CreateMutexW(nullptr, TRUE, u"Mutex for Tailorix");
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    CloseHandle(h);
}

TEST_F(Win32MutexTest, InjectedFaultGivesNoHandle) {
    setenv("TAILORIX_WIN32_FAULTS", "CreateMutexW", 1);
    EXPECT_EQ(CreateMutexW(nullptr, TRUE, u"Mutex for Tailorix"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

}  // namespace
