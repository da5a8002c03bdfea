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

#ifdef __cplusplus
}
#endif

#endif
