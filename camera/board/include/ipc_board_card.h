/*
 * SD-card seam of the board: file-system figures of a mount directory and the
 * kernel's hot-plug messages (with mount and unmount in ipc_board.h).
 *
 * On the camera these are statvfs(2) and a kernel-object-event netlink
 * socket. On a host the card is an image file that sdcard-sim (platform/board)
 * inserts under the root: mount checks its boot sector as the kernel would and
 * shows the card's files (the folder IMAGE.files beside the image) at the
 * mount directory, statvfs reads the figures from the boot sector, and the
 * hot-plug messages come over a datagram socket under the root
 * (IPCAM_HOTPLUG=netlink opens the real netlink socket as well).
 */
#ifndef IPC_BOARD_CARD_H
#define IPC_BOARD_CARD_H

#include <stddef.h>
#include <stdint.h>
#include <sys/statvfs.h>
#include <sys/types.h>

/* struct statvfs differs with the file offset size: both sides must agree. */
#ifdef __cplusplus
static_assert(sizeof(off_t) == 8, "ipc_board_card.h needs _FILE_OFFSET_BITS=64");
#else
_Static_assert(sizeof(off_t) == 8, "ipc_board_card.h needs _FILE_OFFSET_BITS=64");
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* statvfs(2) of a board directory. */
int IPC_BOARD_Statvfs(const char *path, struct statvfs *st);

/* Opens the hot-plug socket (datagram, 1024-byte receive buffer, bound to the
 * process id with group mask 1); a descriptor to wait on with select/poll, or
 * -1 with errno and *ppszFailedCall naming the call that failed ("socket",
 * "setsockopt SO_RCVBUF", "bind"). */
int IPC_BOARD_HotplugOpen(const char **ppszFailedCall);
/* One message without waiting: its length (no NUL added), or -1 (EAGAIN when
 * none is queued); *pu32Sender gets the sender's port id (0: the kernel). */
ssize_t IPC_BOARD_HotplugRecv(int fd, void *buf, size_t len, uint32_t *pu32Sender);
void IPC_BOARD_HotplugClose(int fd);

/* Host only: sends a message to the simulated hot-plug socket as sender
 * u32Sender; 0, or -1 when no monitor listens. */
int IPC_BOARD_HotplugSend(uint32_t u32Sender, const char *text, size_t len);

#ifdef __cplusplus
}
#endif

#endif
