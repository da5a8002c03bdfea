// The Windows calls that Tailorix makes, with a Linux implementation.
//
// The functions keep their Windows names, records and results so that the
// tool's code reads as it would against the real API. Behind them:
//  - paths: "\" is a separator and every component matches an existing entry
//    regardless of case (win32::resolvePath);
//  - the ANSI code page (CP_ACP) is the locale's codec, or the codec that
//    TAILORIX_ACP names (for example GBK);
//  - every entry appends one line to the file TAILORIX_WIN32_CALLS names, and
//    fails when its name is listed in TAILORIX_WIN32_FAULTS.
#pragma once

#include <cstdint>
#include <optional>

#include <QByteArray>
#include <QString>
#include <QStringList>

class QTextCodec;

using BOOL = int;
using UINT = unsigned int;
using DWORD = std::uint32_t;
using WORD = std::uint16_t;
using WCHAR = char16_t;
using LPCWSTR = const WCHAR *;
using LPWSTR = WCHAR *;
using LPCCH = const char *;
using LPSTR = char *;
using HWND = void *;
using FILEOP_FLAGS = WORD;
using HANDLE = void *;
using LONG = std::int32_t;
using PLONG = LONG *;
using LPDWORD = DWORD *;
using LPVOID = void *;
using LPCSTR = const char *;

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

constexpr UINT CP_ACP = 0;
constexpr UINT CP_OEMCP = 1;
constexpr UINT CP_THREAD_ACP = 3;
constexpr UINT CP_UTF8 = 65001;
constexpr DWORD MB_ERR_INVALID_CHARS = 0x08;

constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NO_MORE_FILES = 18;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_INVALID_NAME = 123;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD ERROR_NO_UNICODE_TRANSLATION = 1113;

constexpr DWORD ERROR_HANDLE_EOF = 38;
constexpr DWORD ERROR_NOT_SUPPORTED = 50;
constexpr DWORD ERROR_READ_FAULT = 30;
constexpr DWORD ERROR_NEGATIVE_SEEK = 131;

constexpr UINT FO_MOVE = 1;
constexpr UINT FO_COPY = 2;
constexpr UINT FO_DELETE = 3;
constexpr UINT FO_RENAME = 4;
constexpr FILEOP_FLAGS FOF_NOCONFIRMATION = 0x10;
constexpr FILEOP_FLAGS FOF_ALLOWUNDO = 0x40;

constexpr int MAX_PATH = 260;
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));
constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x01;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x400;

struct SECURITY_ATTRIBUTES;
struct OVERLAPPED;

constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;
constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;
constexpr DWORD IOCTL_DISK_GET_DRIVE_GEOMETRY = 0x00070000u;

enum MEDIA_TYPE { Unknown = 0, FixedMedia = 12 };

struct DISK_GEOMETRY {
    std::int64_t Cylinders;
    MEDIA_TYPE MediaType;
    DWORD TracksPerCylinder;
    DWORD SectorsPerTrack;
    DWORD BytesPerSector;
};

struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

struct WIN32_FIND_DATAW {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    WCHAR cFileName[MAX_PATH];
    WCHAR cAlternateFileName[14];
};

struct SHFILEOPSTRUCTW {
    HWND hwnd;
    UINT wFunc;
    LPCWSTR pFrom;  // double-zero-terminated list
    LPCWSTR pTo;    // double-zero-terminated
    FILEOP_FLAGS fFlags;
    BOOL fAnyOperationsAborted;
    void *hNameMappings;
    LPCWSTR lpszProgressTitle;
};

DWORD GetLastError();
void SetLastError(DWORD error);

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCCH multiByte, int multiByteCount, LPWSTR wide,
                        int wideCount);
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideCount, LPSTR multiByte,
                        int multiByteCount, LPCCH defaultChar, BOOL *usedDefaultChar);
BOOL CreateDirectoryW(LPCWSTR path, SECURITY_ATTRIBUTES *attributes);
int SHFileOperationW(SHFILEOPSTRUCTW *operation);

// Folder listing: the path's last component is a pattern ("*", "*.*" or one
// with "*" and "?", matched without regard to case). "." and ".." come first,
// then the entries in byte order of their host names. Entries are not
// followed: a link is listed as a reparse point. The host has no short names,
// so cAlternateFileName is always empty; a name too long for cFileName is
// left out.
HANDLE FindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW *data);
BOOL FindNextFileW(HANDLE find, WIN32_FIND_DATAW *data);
BOOL FindClose(HANDLE find);

// Raw reading of an image file or a block device. The geometry request
// fails on anything but a block device; on one it reports the logical
// sector size. The name is a path in the ANSI code page.
HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD shareMode, SECURITY_ATTRIBUTES *attributes,
                   DWORD creation, DWORD flags, HANDLE templateFile);
BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                     LPDWORD returned, OVERLAPPED *overlapped);
DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD method);
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, OVERLAPPED *overlapped);
BOOL CloseHandle(HANDLE object);

// A named mutex as a running program's mark: held by the process until it
// closes the handle or ends, however it ends, and seen by every process of the
// user. When another handle holds the name, the call still returns a handle
// and sets ERROR_ALREADY_EXISTS; NULL on failure.
HANDLE CreateMutexW(SECURITY_ATTRIBUTES *attributes, BOOL initialOwner, LPCWSTR name);

// Logical drives. Without TAILORIX_DRIVES the drives are the host's removable
// block devices (/sys/block, "removable" 1), lettered "E:", "F:", ... in name
// order, each sized by its block count. When TAILORIX_DRIVES names a file,
// its lines "NAME TYPE TOTALBYTES" (TYPE removable, fixed or cdrom; the size
// may be left out) are the drives instead, in the file's order.
using ULONGLONG = std::uint64_t;
union ULARGE_INTEGER {
    struct {
        DWORD LowPart;
        DWORD HighPart;
    } u;
    ULONGLONG QuadPart;
};
using PULARGE_INTEGER = ULARGE_INTEGER *;

constexpr UINT DRIVE_UNKNOWN = 0;
constexpr UINT DRIVE_NO_ROOT_DIR = 1;
constexpr UINT DRIVE_REMOVABLE = 2;
constexpr UINT DRIVE_FIXED = 3;
constexpr UINT DRIVE_REMOTE = 4;
constexpr UINT DRIVE_CDROM = 5;
constexpr DWORD ERROR_NOT_READY = 21;

// Root paths "E:\" one after the other, each zero-terminated, and a final
// zero; the length without that final zero, or the size needed (with it)
// when the buffer is too small; 0 on failure.
DWORD GetLogicalDriveStringsW(DWORD bufferLength, LPWSTR buffer);
UINT GetDriveTypeW(LPCWSTR rootPath);
// Sizes of the drive a path starts with ("E:", "E:\..."); a drive without a
// known size (no medium) fails with ERROR_NOT_READY. The stand-in knows no
// used space: the free counts equal the total.
BOOL GetDiskFreeSpaceExW(LPCWSTR directory, PULARGE_INTEGER freeBytesAvailableToCaller,
                         PULARGE_INTEGER totalNumberOfBytes, PULARGE_INTEGER totalNumberOfFreeBytes);

namespace win32 {

// The host path of a Windows-style path: "\" and "/" separate components,
// "." and ".." are resolved as text, and each component names the existing
// entry of exactly that name, else the first entry in byte order that equals
// it without regard to case, else itself (the rest of the path is then taken
// as given, for entries about to be created). Fails (nullopt) on an empty text,
// a NUL, a component longer than the host allows, or a relative path that
// climbs above the working folder. Relative results stay relative.
std::optional<QString> resolvePath(const QString &path);

// The codec behind CP_ACP.
QTextCodec *acpCodec();
QByteArray toAcp(const QString &text);
QString fromAcp(const QByteArray &bytes);

// Text of a zero-terminated wide string, and the double-zero-terminated list
// form the shell takes.
QString fromWide(LPCWSTR wide);
QStringList fromWideList(LPCWSTR list);

// Call recording and fault injection, for the stand-in's entries (and the
// entries later layers add): callFails is true when TAILORIX_WIN32_FAULTS
// lists the name (separated by commas or blanks); recordCall appends
// "NAME arg|arg|..." to the file TAILORIX_WIN32_CALLS names.
bool callFails(const char *name);
void recordCall(const char *name, const QStringList &args);

}  // namespace win32
