// Sector access of the stand-in: shared reading of an image file, the
// geometry request that only a block device answers, 64-bit seeks, short
// reads at the end, and fault injection.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include <QDir>
#include <QTemporaryDir>

#include "win32/win32.h"

namespace {

// Gives each test its own image in a temporary folder. The fault list is cleared afterwards
// because the environment outlives the fixture.
class Win32DiskTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        path_ = (dir_.path() + "/disk.img").toStdString();
        // A sparse file past 4 GiB with a marker right after the boundary.
        std::ofstream f(path_, std::ios::binary);
        // Seeking before the write leaves a hole, so the file is 5 GiB and 6 bytes long while
        // taking up hardly any disk space.
        f.seekp((5ll << 30) + 0);
        f << "MARKER";
    }
    void TearDown() override { unsetenv("TAILORIX_WIN32_FAULTS"); }
    QTemporaryDir dir_;
    std::string path_;
};

TEST_F(Win32DiskTest, ReadsPastFourGibibytesAndReportsShortReads) {
    HANDLE h = CreateFileA(path_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DISK_GEOMETRY g{};
    // A nonzero start shows that the failing request really resets the count to 0.
    DWORD got = 7;
    EXPECT_FALSE(DeviceIoControl(h, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &g, sizeof g, &got, nullptr));
    EXPECT_EQ(got, 0u);

    // The offset is split into halves: 1 * 4294967296 + 1073741824 = 5368709120, the place of the
    // marker. The call returns the low half and leaves the high half in `high`.
    LONG high = 1;
    ASSERT_EQ(SetFilePointer(h, 1 << 30, &high, FILE_BEGIN), 1u << 30);
    EXPECT_EQ(high, 1);
    char buf[16] = {};
    DWORD read = 0;
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &read, nullptr));
    EXPECT_EQ(read, 6u);  // the end of the file: short, not failed
    EXPECT_EQ(std::string(buf, read), "MARKER");
    // A read that starts at the end succeeds with zero bytes, which is how a caller tells the end
    // from an error.
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &read, nullptr));
    EXPECT_EQ(read, 0u);
    EXPECT_TRUE(CloseHandle(h));
}

TEST_F(Win32DiskTest, FailuresAndFaults) {
    EXPECT_EQ(CreateFileA((path_ + ".missing").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // Only ReadFile is listed, so opening the image still works and the failure comes from the
    // read.
    setenv("TAILORIX_WIN32_FAULTS", "ReadFile", 1);
    HANDLE h = CreateFileA(path_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    char buf[4];
    DWORD read = 0;
    EXPECT_FALSE(ReadFile(h, buf, sizeof buf, &read, nullptr));
    CloseHandle(h);
    // This replaces the list, so ReadFile is no longer forced to fail; the last check below fails
    // because of its handle.
    setenv("TAILORIX_WIN32_FAULTS", "CreateFileA", 1);
    EXPECT_EQ(CreateFileA(path_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_FALSE(ReadFile(INVALID_HANDLE_VALUE, buf, sizeof buf, &read, nullptr));
}

// Attaches the image to a loop device with 4096-byte sectors and expects the geometry call to
// report that size. Attaching usually needs privileges, so the test skips itself where that is not
// possible.
TEST_F(Win32DiskTest, BlockDeviceReportsItsSectorSize) {
    if (access("/dev/loop-control", R_OK) != 0) {
        GTEST_SKIP() << "no loop devices";
    }
    char dev[64] = {};
    // With --show, losetup prints the device it picked, and that line is the only way to learn the
    // name.
    FILE *p = popen(("losetup -f --show -b 4096 '" + path_ + "' 2>/dev/null").c_str(), "r");
    if (!p || !fgets(dev, sizeof dev, p)) {
        if (p)
            pclose(p);
        GTEST_SKIP() << "losetup failed";
    }
    pclose(p);
    std::string device(dev);
    // Drops the newline that fgets keeps: in "/dev/loop3\n" the last other character is at 9, so
    // the erase starts at 10.
    device.erase(device.find_last_not_of('\n') + 1);
    HANDLE h = CreateFileA(device.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    DISK_GEOMETRY g{};
    DWORD got = 0;
    // The outcome is stored and not asserted here, because a failed ASSERT leaves the test at once
    // and the device would stay attached.
    const BOOL ok = h != INVALID_HANDLE_VALUE && DeviceIoControl(h, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0,
                                                                 &g, sizeof g, &got, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
    }
    // Detaching comes after CloseHandle, so that no open handle keeps the device busy.
    std::system(("losetup -d " + device).c_str());
    ASSERT_TRUE(ok);
    EXPECT_EQ(g.BytesPerSector, 4096u);
}

}  // namespace
