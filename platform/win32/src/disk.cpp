// CreateFileA, DeviceIoControl, SetFilePointer, ReadFile and CloseHandle for
// reading images and block devices; a handle is a host descriptor plus one.
#include "win32/win32.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

#include <QFile>

namespace {

// Reads images and block devices through plain host descriptors packed into handles. CreateFileA
// resolves the name, opens it read-only and returns the descriptor plus one; the other calls undo
// that step here and treat a negative result as an invalid handle. The file position lives in the
// host descriptor, so SetFilePointer decides where the next ReadFile starts, and each read moves
// it on.
int descriptor(HANDLE h) {
    if (h == nullptr || h == INVALID_HANDLE_VALUE) {
        return -1;
    }
    return static_cast<int>(reinterpret_cast<std::intptr_t>(h)) - 1;
}

}  // namespace

HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD shareMode, SECURITY_ATTRIBUTES *attributes,
                   DWORD creation, DWORD flags, HANDLE templateFile) {
    (void)attributes;
    (void)flags;
    (void)templateFile;
    // A null name becomes an empty text, which resolvePath refuses, so it ends as
    // ERROR_INVALID_NAME.
    const QString text = name ? win32::fromAcp(QByteArray(name)) : QString();
    win32::recordCall("CreateFileA", {text, QStringLiteral("0x%1").arg(access, 0, 16),
                                      QString::number(shareMode), QString::number(creation)});
    if (win32::callFails("CreateFileA")) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    // Only the shared read of an existing file or device is used.
    if (access != GENERIC_READ || creation != OPEN_EXISTING) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const auto host = win32::resolvePath(text);
    if (!host) {
        SetLastError(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    const int fd = ::open(QFile::encodeName(*host).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    // The added one keeps descriptor 0 from looking like a null handle: descriptor 3 becomes
    // handle 4.
    return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(fd) + 1);
}

BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                     LPDWORD returned, OVERLAPPED *overlapped) {
    (void)in;
    (void)inSize;
    (void)overlapped;
    win32::recordCall("DeviceIoControl", {QStringLiteral("0x%1").arg(code, 0, 16)});
    // Cleared before the checks, so each failure below reports zero bytes returned.
    if (returned) {
        *returned = 0;
    }
    const int fd = descriptor(device);
    if (fd < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (win32::callFails("DeviceIoControl")) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (code != IOCTL_DISK_GET_DRIVE_GEOMETRY || !out || outSize < sizeof(DISK_GEOMETRY)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    struct stat st;
    int sectorSize = 0;
    std::uint64_t bytes = 0;
    // The tests run from left to right, so the ioctls reach only a block device. A regular image
    // file stops at S_ISBLK and gets ERROR_NOT_SUPPORTED.
    if (fstat(fd, &st) != 0 || !S_ISBLK(st.st_mode) || ioctl(fd, BLKSSZGET, &sectorSize) != 0 ||
        ioctl(fd, BLKGETSIZE64, &bytes) != 0) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    DISK_GEOMETRY g{};
    g.MediaType = FixedMedia;
    g.TracksPerCylinder = 255;
    g.SectorsPerTrack = 63;
    g.BytesPerSector = static_cast<DWORD>(sectorSize);
    // Heads and sectors per track are fixed and the cylinders are derived, rounding down. With
    // 512-byte sectors a cylinder holds 255 * 63 * 512 = 8225280 bytes, so a 1 GiB device reports
    // 130 cylinders, and multiplying the fields back gives slightly less than its real size.
    g.Cylinders = static_cast<std::int64_t>(bytes / (255ull * 63ull * static_cast<unsigned>(sectorSize)));
    *static_cast<DISK_GEOMETRY *>(out) = g;
    if (returned) {
        *returned = sizeof(DISK_GEOMETRY);
    }
    return TRUE;
}

// With distanceHigh the two halves form one signed 64-bit distance: high 1 and low 0 is
// 4294967296. The low half is widened as unsigned, since a set top bit would otherwise spread over
// the high half. The new position goes back the same way, low half as the result and high half
// through the pointer.
DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD method) {
    const int fd = descriptor(file);
    if (fd < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_SET_FILE_POINTER;
    }
    // Without the high half the distance is a signed 32-bit value.
    std::int64_t offset =
        distanceHigh ? static_cast<std::int64_t>(
                           (static_cast<std::uint64_t>(static_cast<std::uint32_t>(*distanceHigh)) << 32) |
                           static_cast<std::uint32_t>(distance))
                     : distance;
    const int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR : SEEK_END;
    const off_t at = lseek(fd, offset, whence);
    if (at < 0) {
        SetLastError(errno == EINVAL ? ERROR_NEGATIVE_SEEK : ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    // A valid position can have a low half equal to INVALID_SET_FILE_POINTER. Clearing the error
    // lets the caller tell that from a failure.
    SetLastError(ERROR_SUCCESS);
    if (distanceHigh) {
        *distanceHigh = static_cast<LONG>(static_cast<std::uint64_t>(at) >> 32);
    }
    return static_cast<DWORD>(static_cast<std::uint64_t>(at) & 0xFFFFFFFFu);
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, OVERLAPPED *overlapped) {
    (void)overlapped;
    // Stays zero on each failure path, even when part of the buffer was already filled.
    if (read) {
        *read = 0;
    }
    const int fd = descriptor(file);
    if (fd < 0 || !buffer) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (win32::callFails("ReadFile")) {
        SetLastError(ERROR_READ_FAULT);
        return FALSE;
    }
    DWORD done = 0;
    // One host read may deliver less than asked, so the loop goes on until the request is met, the
    // file ends or an error occurs. Asking for 512 bytes with 100 left succeeds with a count of
    // 100.
    while (done < toRead) {
        const ssize_t n = ::read(fd, static_cast<char *>(buffer) + done, toRead - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            SetLastError(ERROR_READ_FAULT);
            return FALSE;
        }
        if (n == 0) {
            break;  // end of file: a short read, not a failure
        }
        done += static_cast<DWORD>(n);
    }
    if (read) {
        *read = done;
    }
    return TRUE;
}

BOOL CloseHandle(HANDLE object) {
    const int fd = descriptor(object);
    if (fd < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return ::close(fd) == 0 ? TRUE : FALSE;
}
