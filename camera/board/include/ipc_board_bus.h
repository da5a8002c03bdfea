/*
 * Board layer: the i2c-dev and spidev buses the sensor probe and the depth
 * module use. On the camera these are the device nodes; on a host the buses
 * are simulated and answer as the fitted chips would.
 *
 * Fitting on a host (read at the first open), one chip a line, from
 * $IPCAM_BUS_DEVICES (lines separated
 * by ';') or else the board file "/var/board/bus-devices" under the root:
 *   i2c <bus> <chip>              chip: IMX307, IMX335, GC4653, IMX415,
 *                                 SC301IOT (16-bit registers, answering their
 *                                 chip-id registers) or OPN8018 (8-bit registers)
 *   spi <bus>.<cs> FLASH [image]  a SPI NOR flash (JEDEC id A1 28 14) whose
 *                                 contents are the board file image (0xFF without)
 *   spi <bus>.<cs> FLASH [image] [id=XXXXXX] [fail=N]
 *                                 another JEDEC id (hex); the N-th message fails
 *   i2c <bus> OPN8018 [id=V] [t8=V] [t9=V]
 *                                 the whole depth module: the sensor at 0x71 and
 *                                 its driver chip at 0x3C, whose registers 0, 8
 *                                 and 9 answer V (defaults 0x12, 70, 70)
 *   i2c <bus> absent              the bus's node is missing (open fails, ENOENT)
 * Every access is logged, one line each, in "/var/board/bus.log" under the
 * root: "spi1.0 set-mode 0", "spi1.0 xfer LEN HEX" (length and the first four
 * bytes sent), "i2c-2 write 0x71 0x10 0x01", "i2c-2 read 0x3c 0x08 0x46"; a
 * register-pointer write alone is no line, a failed access ends in "fail".
 * An IMX335 starts in standby (register 0x3000 = 1) and reads 0 from its id
 * registers until 0x3000 is written 0.
 */
#ifndef IPC_BOARD_BUS_H
#define IPC_BOARD_BUS_H

#include <stddef.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* open(2) of "/dev/i2c-N" or "/dev/spidevB.C"; a descriptor or -1. */
int IPC_BOARD_BusOpen(const char *devPath, int flags);
/* ioctl(2): I2C_SLAVE, I2C_SLAVE_FORCE on an i2c bus; SPI_IOC_* on a spi bus. */
int IPC_BOARD_BusIoctl(int fd, unsigned long request, void *arg);
ssize_t IPC_BOARD_BusWrite(int fd, const void *buf, size_t len);
ssize_t IPC_BOARD_BusRead(int fd, void *buf, size_t len);
int IPC_BOARD_BusClose(int fd);
/* Host: forget the fitting; the next open reads it again (tests). */
void IPC_BOARD_BusReset(void);

#ifdef __cplusplus
}
#endif

#endif
