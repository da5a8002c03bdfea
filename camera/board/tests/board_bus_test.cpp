// Simulated i2c and spi buses answer as the fitted chips do.
#include "ipc_board_bus.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/i2c-dev.h>
#include <linux/spi/spidev.h>

#include <cstdlib>

#include "test_support.h"

namespace {

// Chip id as the sensor probe reads it: register number high byte first, one byte back.
int ReadId(int bus, unsigned addr8, unsigned hi, unsigned lo) {
    char path[32];
    snprintf(path, sizeof path, "/dev/i2c-%d", bus);
    int fd = IPC_BOARD_BusOpen(path, O_RDWR);
    if (fd < 0)
        return -1;
    // Stays -1 when the open, the addressing or a transfer fails, which keeps a silent bus apart
    // from 0, the id of a chip that answers but holds nothing in those registers.
    int id = -1;
    // Callers pass the 8-bit form of the address, whose lowest bit is the read/write flag; the
    // driver wants the 7-bit form, so 0x34 becomes 0x1a.
    if (IPC_BOARD_BusIoctl(fd, I2C_SLAVE_FORCE, reinterpret_cast<void *>(uintptr_t(addr8 / 2))) == 0) {
        unsigned char r[2] = {static_cast<unsigned char>(hi >> 8), static_cast<unsigned char>(hi)}, h = 0,
                      l = 0;
        unsigned char r2[2] = {static_cast<unsigned char>(lo >> 8), static_cast<unsigned char>(lo)};
        // A two-byte write selects the register and the read after it fetches the value, so the
        // pairs must stay in this order. The chain stops at the first short transfer. For the
        // IMX307 the bytes 0x02 and 0x90 join to 0x0290.
        if (IPC_BOARD_BusWrite(fd, r, 2) == 2 && IPC_BOARD_BusRead(fd, &h, 1) == 1 &&
            IPC_BOARD_BusWrite(fd, r2, 2) == 2 && IPC_BOARD_BusRead(fd, &l, 1) == 1)
            id = h << 8 | l;
    }
    IPC_BOARD_BusClose(fd);
    return id;
}

// The environment variable and the bus state belong to the whole process, so both are cleared
// after a test. With the variable still set, a later test could not fit its chip through the board
// file.
class BusTest : public ::testing::Test {
protected:
    ipctest::TempRoot root;
    void SetUp() override { IPC_BOARD_BusReset(); }
    void TearDown() override {
        unsetenv("IPCAM_BUS_DEVICES");
        IPC_BOARD_BusReset();
    }
};

TEST_F(BusTest, FittedSensorsAnswerTheirChipIds) {
    setenv("IPCAM_BUS_DEVICES", "i2c 0 IMX307;i2c 1 GC4653;i2c 3 SC301IOT;i2c 4 IMX415", 1);
    struct Case {
        int bus;
        unsigned addr, hi, lo;
        int id;
    } cases[] = {
        {0, 0x34, 0x348f, 0x348e, 0x0290}, {1, 0x52, 0x03f0, 0x03f1, 0x4653},
        {3, 0x60, 0x3107, 0x3108, 0xcc40}, {4, 0x34, 0x30d9, 0x30da, 0x0602},
        {0, 0x34, 0x3912, 0x3913, 0},   // an IMX307 has no IMX335 id
        {1, 0x34, 0x348f, 0x348e, -1},  // nobody at that address
        {2, 0x34, 0x348f, 0x348e, -1},  // nothing fitted on the bus
    };
    for (const Case &c : cases)
        EXPECT_EQ(ReadId(c.bus, c.addr, c.hi, c.lo), c.id) << c.bus << " " << c.hi;
}

TEST_F(BusTest, Imx335AnswersOnlyOnceWokenFromStandby) {
    ipctest::MakeDirs(root("/var/board"));
    ipctest::WriteFile(root("/var/board/bus-devices"),
                       "# the board file when no variable is set\ni2c 0 IMX335\n");
    // In standby the chip still takes the transfers, so the result is 0 and not -1.
    EXPECT_EQ(ReadId(0, 0x34, 0x3912, 0x3913), 0);
    int fd = IPC_BOARD_BusOpen("/dev/i2c-0", O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(IPC_BOARD_BusIoctl(fd, I2C_SLAVE_FORCE, reinterpret_cast<void *>(uintptr_t(0x1a))), 0);
    unsigned char wake[3] = {0x30, 0x00, 0x00};
    ASSERT_EQ(IPC_BOARD_BusWrite(fd, wake, 3), 3);
    IPC_BOARD_BusClose(fd);
    // ReadId opens its own descriptor, so this also shows that the wake-up belongs to the chip and
    // outlasts the closed descriptor.
    EXPECT_EQ(ReadId(0, 0x34, 0x3912, 0x3913), 0x3305);
}

TEST_F(BusTest, SpiFlashAnswersJedecIdAndItsImage) {
    ipctest::MakeDirs(root("/var/board"));
    ipctest::WriteFile(root("/var/board/tof.bin"), std::string("\x11\x22\x33\x44", 4));
    setenv("IPCAM_BUS_DEVICES", "spi 1.0 FLASH /var/board/tof.bin", 1);
    int fd = IPC_BOARD_BusOpen("/dev/spidev1.0", O_RDWR);
    ASSERT_GE(fd, 0);
    // Starts at 9 so that the 0 expected below can only come from the ioctl.
    unsigned char mode = 0, back = 9;
    EXPECT_EQ(IPC_BOARD_BusIoctl(fd, SPI_IOC_WR_MODE, &mode), 0);
    EXPECT_EQ(IPC_BOARD_BusIoctl(fd, SPI_IOC_RD_MODE, &back), 0);
    EXPECT_EQ(back, 0);
    unsigned char cmd[1] = {0x9f}, id[3] = {};
    // Both transfers travel in one message: the first sends the command, the second clocks in the
    // reply. The ioctl returns the sum of the lengths, here 1 + 3 = 4.
    struct spi_ioc_transfer x[2] = {};
    x[0].tx_buf = reinterpret_cast<uintptr_t>(cmd);
    x[0].len = 1;
    x[1].rx_buf = reinterpret_cast<uintptr_t>(id);
    x[1].len = 3;
    EXPECT_EQ(IPC_BOARD_BusIoctl(fd, SPI_IOC_MESSAGE(2), x), 4);
    EXPECT_EQ(id[0], 0xa1);
    EXPECT_EQ(id[1], 0x28);
    EXPECT_EQ(id[2], 0x14);
    // Read command 0x03 and a three-byte address, high byte first. Address 1 skips 0x11, so data
    // holds 0x22, 0x33, 0x44 and then one byte from beyond the four-byte image.
    unsigned char rd[4] = {0x03, 0, 0, 1}, data[4] = {};
    x[0].tx_buf = reinterpret_cast<uintptr_t>(rd);
    x[0].len = 4;
    x[1].rx_buf = reinterpret_cast<uintptr_t>(data);
    x[1].len = 4;
    EXPECT_EQ(IPC_BOARD_BusIoctl(fd, SPI_IOC_MESSAGE(2), x), 8);
    EXPECT_EQ(data[0], 0x22);
    EXPECT_EQ(data[2], 0x44);
    EXPECT_EQ(data[3], 0xff);  // past the image: erased flash
    IPC_BOARD_BusClose(fd);
    EXPECT_LT(IPC_BOARD_BusOpen("/dev/spidev", O_RDWR), 0);
}

TEST_F(BusTest, DepthModuleFittingFaultsAndTheAccessLog) {
    // id= replaces the flash's JEDEC id, fail=2 makes the second message fail, and t8= sets what
    // register 8 of the chip at 0x3c returns.
    setenv("IPCAM_BUS_DEVICES", "spi 1.0 FLASH id=c22018 fail=2;i2c 2 OPN8018 t8=0x50", 1);
    int fd = IPC_BOARD_BusOpen("/dev/spidev1.0", O_RDWR);
    ASSERT_GE(fd, 0);
    unsigned speed = 10000000, back = 0;
    EXPECT_EQ(IPC_BOARD_BusIoctl(fd, SPI_IOC_WR_MAX_SPEED_HZ, &speed), 0);
    EXPECT_EQ(IPC_BOARD_BusIoctl(fd, SPI_IOC_RD_MAX_SPEED_HZ, &back), 0);
    // One full-duplex transfer: rx[0] arrives while the command byte goes out, so the id starts at
    // rx[1].
    unsigned char tx[4] = {0x9f, 0, 0, 0}, rx[4] = {};
    struct spi_ioc_transfer x = {};
    x.tx_buf = reinterpret_cast<uintptr_t>(tx);
    x.rx_buf = reinterpret_cast<uintptr_t>(rx);
    x.len = 4;
    EXPECT_EQ(IPC_BOARD_BusIoctl(fd, SPI_IOC_MESSAGE(1), &x), 4);
    EXPECT_EQ(rx[1], 0xc2);
    EXPECT_EQ(rx[2], 0x20);
    EXPECT_EQ(rx[3], 0x18);
    EXPECT_EQ(IPC_BOARD_BusIoctl(fd, SPI_IOC_MESSAGE(1), &x), -1);  // the second message
    EXPECT_EQ(IPC_BOARD_BusIoctl(fd, SPI_IOC_MESSAGE(1), &x), 4);
    IPC_BOARD_BusClose(fd);

    // The sensor at 0x71 and the driver chip at 0x3C; 0x70 answers nobody.
    fd = IPC_BOARD_BusOpen("/dev/i2c-2", O_RDWR);
    ASSERT_GE(fd, 0);
    auto at = [fd](unsigned a) {
        return IPC_BOARD_BusIoctl(fd, I2C_SLAVE_FORCE, reinterpret_cast<void *>(uintptr_t(a)));
    };
    unsigned char w[2] = {0x10, 0x01}, reg = 8, v = 0;
    ASSERT_EQ(at(0x71), 0);
    EXPECT_EQ(IPC_BOARD_BusWrite(fd, w, 2), 2);
    ASSERT_EQ(at(0x3c), 0);
    EXPECT_EQ(IPC_BOARD_BusWrite(fd, &reg, 1), 1);
    EXPECT_EQ(IPC_BOARD_BusRead(fd, &v, 1), 1);
    EXPECT_EQ(v, 0x50);
    reg = 0;
    EXPECT_EQ(IPC_BOARD_BusWrite(fd, &reg, 1), 1);
    EXPECT_EQ(IPC_BOARD_BusRead(fd, &v, 1), 1);
    EXPECT_EQ(v, 0x12);
    ASSERT_EQ(at(0x70), 0);
    EXPECT_EQ(IPC_BOARD_BusWrite(fd, w, 2), -1);
    IPC_BOARD_BusClose(fd);
    // A one-byte register write and the read after it share one log line, with register and value;
    // a write carrying data has its own. Failed accesses are logged too, marked at the end.
    EXPECT_EQ(ipctest::ReadFile(root("/var/board/bus.log")),
              "spi1.0 set-speed 10000000\n"
              "spi1.0 get-speed 10000000\n"
              "spi1.0 xfer 4 9f000000\n"
              "spi1.0 xfer 4 9f000000 fail\n"
              "spi1.0 xfer 4 9f000000\n"
              "i2c-2 write 0x71 0x10 0x01\n"
              "i2c-2 read 0x3c 0x08 0x50\n"
              "i2c-2 read 0x3c 0x00 0x12\n"
              "i2c-2 write 0x70 0x10 0x01 fail\n");

    IPC_BOARD_BusReset();
    setenv("IPCAM_BUS_DEVICES", "i2c 2 absent", 1);
    errno = 0;
    EXPECT_EQ(IPC_BOARD_BusOpen("/dev/i2c-2", O_RDWR), -1);
    EXPECT_EQ(errno, ENOENT);
}

}  // namespace
