// FindFirstFileW and FindNextFileW over the host's folder listing.
#include "win32/win32.h"

#include <dirent.h>
#include <errno.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <QFile>

namespace {

// A folder entry as lstat reported it. The name stays in host bytes so that the listing can be
// sorted by byte; fill converts it only when the entry is handed out.
struct FindEntry {
    std::string name;  // host bytes
    struct stat status;
};

// The object behind a find handle. FindFirstFileW fills `entries` once and sorts them, and after
// that only `next` moves, so files added to the folder later do not appear in a running search.
struct FindState {
    std::vector<FindEntry> entries;
    size_t next = 0;
};

// Returns false for a name that is too long, and does so before the first write, so a skipped
// entry leaves the caller's record as it was.
bool fill(const FindEntry &entry, WIN32_FIND_DATAW *data) {
    const QString name = QFile::decodeName(QByteArray::fromStdString(entry.name));
    // The name needs room for its final zero, so with MAX_PATH at 260 the longest that fits has
    // 259 UTF-16 units.
    if (name.size() >= MAX_PATH) {
        return false;
    }
    // The name loop below writes no terminator; this clearing supplies it, and also leaves the
    // alternate name empty.
    std::memset(data, 0, sizeof(*data));
    const mode_t mode = entry.status.st_mode;
    // The status describes the link itself, so a link to a folder is marked as a reparse point and
    // not as a directory.
    if (S_ISLNK(mode)) {
        data->dwFileAttributes = FILE_ATTRIBUTE_REPARSE_POINT;
    } else if (S_ISDIR(mode)) {
        data->dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
    } else {
        data->dwFileAttributes = FILE_ATTRIBUTE_ARCHIVE;
    }
    if (!(mode & S_IWUSR)) {
        data->dwFileAttributes |= FILE_ATTRIBUTE_READONLY;
    }
    const auto size = static_cast<std::uint64_t>(S_ISREG(mode) ? entry.status.st_size : 0);
    // A file of 5 GiB, 5368709120 bytes, gives a high half of 1 and a low half of 1073741824.
    data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    data->nFileSizeLow = static_cast<DWORD>(size & 0xffffffffu);
    // Windows counts 100 ns steps from 1601.
    const auto ticks = (static_cast<std::uint64_t>(entry.status.st_mtime) + 11644473600ull) * 10000000ull;
    // A modification time of 0 gives 116444736000000000 ticks, split here into low and high
    // halves.
    data->ftLastWriteTime =
        FILETIME{static_cast<DWORD>(ticks & 0xffffffffu), static_cast<DWORD>(ticks >> 32)};
    data->ftCreationTime = data->ftLastWriteTime;
    data->ftLastAccessTime = data->ftLastWriteTime;
    for (int i = 0; i < name.size(); ++i) {
        data->cFileName[i] = static_cast<WCHAR>(name[i].unicode());
    }
    return true;
}

// Hands out the next entry that fits the record; false at the end.
bool nextEntry(FindState *state, WIN32_FIND_DATAW *data) {
    while (state->next < state->entries.size()) {
        // The index advances before the result is known, so a name that does not fit is passed
        // over instead of being tried forever.
        if (fill(state->entries[state->next++], data)) {
            return true;
        }
    }
    return false;
}

}  // namespace

HANDLE FindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW *data) {
    const QString text = win32::fromWide(pattern);
    win32::recordCall("FindFirstFileW", {text});
    if (!data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    if (win32::callFails("FindFirstFileW")) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    const int cut = std::max(text.lastIndexOf(QLatin1Char('/')), text.lastIndexOf(QLatin1Char('\\')));
    // "*" searches the current folder. For "\*" the cut is 0 and the separator itself is kept,
    // because resolvePath rejects an empty path.
    const QString folderText = cut < 0 ? QStringLiteral(".") : (cut == 0 ? text.left(1) : text.left(cut));
    const QString filter = text.mid(cut + 1);
    const auto folder = win32::resolvePath(folderText);
    // A pattern that ends in a separator, such as "T/", leaves no filter and is refused as a name,
    // as is a folder that resolvePath cannot accept.
    if (!folder || filter.isEmpty()) {
        SetLastError(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    const QByteArray hostFolder = QFile::encodeName(*folder);
    DIR *dir = ::opendir(hostFolder.constData());
    if (!dir) {
        SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    // As a glob, "*.*" would demand a dot and lose names such as "sub", so it is treated like "*".
    const bool all = filter == QLatin1String("*") || filter == QLatin1String("*.*");
    const QByteArray glob = QFile::encodeName(filter);
    auto *state = new FindState;
    while (const dirent *e = ::readdir(dir)) {
        if (!all && ::fnmatch(glob.constData(), e->d_name, FNM_CASEFOLD) != 0) {
            continue;
        }
        FindEntry entry;
        entry.name = e->d_name;
        const std::string full = hostFolder.toStdString() + "/" + entry.name;
        if (::lstat(full.c_str(), &entry.status) != 0) {
            continue;  // gone since the listing
        }
        state->entries.push_back(std::move(entry));
    }
    ::closedir(dir);
    // Ranks put "." and ".." ahead of names that sort before them by byte, such as "!a".
    auto rank = [](const std::string &n) { return n == "." ? 0 : (n == ".." ? 1 : 2); };
    std::sort(state->entries.begin(), state->entries.end(), [&](const FindEntry &a, const FindEntry &b) {
        const int ra = rank(a.name), rb = rank(b.name);
        return ra != rb ? ra < rb : a.name < b.name;
    });
    // An empty match list and one whose names are all too long end alike; no handle goes out, so
    // the state is freed here.
    if (!nextEntry(state, data)) {
        delete state;
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    return state;
}

BOOL FindNextFileW(HANDLE find, WIN32_FIND_DATAW *data) {
    if (!find || find == INVALID_HANDLE_VALUE || !data) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (win32::callFails("FindNextFileW")) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // At the end the record keeps the last entry, since nothing is written to it.
    if (!nextEntry(static_cast<FindState *>(find), data)) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    return TRUE;
}

BOOL FindClose(HANDLE find) {
    if (!find || find == INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The handle is the state pointer itself, so it must not be used after this call.
    delete static_cast<FindState *>(find);
    return TRUE;
}
