// The analytics stores' file scheme: loading with its checks, the empty file
// that replaces a bad one, and in-place saves.
#include "orvu_store.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ipc_board.h"
#include "ipc_dbg_log.h"

namespace orvu_store {

namespace {

// An empty string stands for a board path that could not be resolved. Callers test for it before
// any file call.
std::string Real(const char *boardPath) {
    char buf[PATH_MAX];
    return IPC_ROOT_Path(boardPath, buf, sizeof(buf)) ? std::string(buf) : std::string();
}

// Bytes read until n or the end of the file; -1 on an error.
ssize_t ReadFull(int fd, void *buf, size_t n) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = read(fd, static_cast<uint8_t *>(buf) + got, n - got);
        // A signal can interrupt the read before any byte arrives. That is no error, so the same
        // read is tried again.
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return -1;
        // The end of the file is not an error here: the short count goes back, and Load finds it
        // by comparing it with the size it asked for.
        if (r == 0)
            break;
        got += size_t(r);
    }
    return ssize_t(got);
}

// Goes on after partial writes until all n bytes are out. A write that returns 0 counts as a
// failure, otherwise the loop could spin forever.
bool WriteAll(int fd, const void *buf, size_t n) {
    size_t put = 0;
    while (put < n) {
        ssize_t w = write(fd, static_cast<const uint8_t *>(buf) + put, n - put);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        put += size_t(w);
    }
    return true;
}

// Each word is laid out byte by byte, so the file does not depend on the processor's byte order:
// kMagic 0x00637678 becomes 78 76 63 00.
std::vector<uint8_t> HeaderBytes(const std::vector<uint32_t> &words) {
    std::vector<uint8_t> b(words.size() * 4);
    for (size_t i = 0; i < words.size(); i++)
        PutLe32(&b[i * 4], words[i]);
    return b;
}

// Removes the file and writes one with an empty header (magic, then zeros).
void CreateEmpty(const Format &f, const std::string &real) {
    // The result is ignored because the file may simply be missing. If an old file could not be
    // removed, O_TRUNC below still empties it.
    unlink(real.c_str());
    int fd = open(real.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        IPC_LOG_ERR(ORVU, "open file %s fail\n", f.file);
        return;
    }
    // The header must have room for at least two words, magic and count. The zero count makes the
    // next Load accept the file as a good, empty store.
    std::vector<uint32_t> words(f.headerSize / 4, 0);
    words[0] = kMagic;
    const std::vector<uint8_t> b = HeaderBytes(words);
    if (!WriteAll(fd, b.data(), b.size()))
        IPC_LOG_ERR(ORVU, "write %s head error\n", f.file);
    else
        IPC_LOG_DBG(ORVU, f.created, f.file);
    close(fd);
}

}  // namespace

void MakeFolder(const Format &f) {
    const std::string real = Real(f.dir);
    struct stat st;
    // Only a directory ends the call here; a plain file of that name goes on to IPC_ROOT_MakeDirs.
    if (!real.empty() && stat(real.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return;
    if (real.empty() || IPC_ROOT_MakeDirs(f.dir, 0755) != 0)
        IPC_LOG_ERR(ORVU, "mkdir %s fail\n", f.dir);
}

bool Load(const Format &f, std::vector<uint32_t> *header, std::vector<Record> *records,
          const std::function<bool(const Record &)> &keep) {
    header->clear();
    records->clear();
    const std::string real = Real(f.file);
    // Without a resolved path there is no file to replace, so this returns before CreateEmpty.
    if (real.empty()) {
        IPC_LOG_ERR(ORVU, "open file %s fail\n", f.file);
        return false;
    }
    int fd = open(real.c_str(), O_RDONLY | O_CLOEXEC);
    bool good = false;
    if (fd < 0) {
        IPC_LOG_ERR(ORVU, "open file %s fail\n", f.file);
    } else {
        std::vector<uint8_t> head(f.headerSize);
        // The checks run from the cheapest fact on: a whole header, then the magic, then the
        // count. A count equal to maxCount still passes, and the limit bounds the record loop
        // below.
        if (ReadFull(fd, head.data(), head.size()) != ssize_t(head.size())) {
            IPC_LOG_ERR(ORVU, f.headErr, f.file);
        } else if (GetLe32(&head[0]) != kMagic) {
            // magicErr is used as a format taking the file name and then the magic found, while
            // headErr takes the name alone. tooLarge is printed as plain text.
            IPC_LOG_ERR(ORVU, f.magicErr, f.file, GetLe32(&head[0]));
        } else if (GetLe32(&head[4]) > f.maxCount) {
            IPC_LOG_ERR(ORVU, "%s", f.tooLarge);
        } else {
            good = true;
            for (size_t i = 0; i < f.headerSize / 4; i++)
                header->push_back(GetLe32(&head[i * 4]));
            // The loop runs on the count stored in the file. Afterwards the header's count becomes
            // the number of records kept, so the two agree for a later Save.
            const uint32_t count = (*header)[1];
            for (uint32_t i = 0; i < count; i++) {
                Record r(f.recordSize);
                if (ReadFull(fd, r.data(), r.size()) != ssize_t(r.size())) {
                    IPC_LOG_ERR(ORVU, "read %s list item error\n", f.file);
                    if (f.shortReadDiscards) {
                        good = false;
                        break;
                    }
                    // With a count of 5 and three and a half records in the file, the fourth and
                    // fifth reads both come up short, three records are kept and the count becomes
                    // 3.
                    continue;
                }
                if (keep(r))
                    records->push_back(std::move(r));
            }
            (*header)[1] = uint32_t(records->size());
        }
        close(fd);
    }
    // Also reached when the open failed, which is how a store gets its first file. The descriptor
    // is closed by now.
    if (!good) {
        header->clear();
        records->clear();
        CreateEmpty(f, real);
    }
    return good;
}

int Save(const Format &f, const std::vector<uint32_t> &header, const std::vector<Record> &records) {
    const std::string real = Real(f.file);
    // No O_CREAT: the file must already exist, as Load leaves it. The header goes out as given, so
    // its count word must already match the records.
    int fd = real.empty() ? -1 : open(real.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        IPC_LOG_ERR(ORVU, "open file %s fail\n", f.file);
        return -1;
    }
    int ret = 0;
    const std::vector<uint8_t> head = HeaderBytes(header);
    if (lseek(fd, 0, SEEK_SET) != 0) {
        IPC_LOG_ERR(ORVU, "seek file %s end fail\n", f.file);
        ret = -1;
    } else if (!WriteAll(fd, head.data(), head.size())) {
        IPC_LOG_ERR(ORVU, "write %s list head error\n", f.file);
        ret = -1;
    } else {
        // Follows the end of the data for the cut below: a 12-byte header and three 36-byte
        // records give 120.
        off_t end = off_t(head.size());
        for (const Record &r : records) {
            if (!WriteAll(fd, r.data(), r.size())) {
                IPC_LOG_ERR(ORVU, "write %s list item error\n", f.file);
                ret = -1;
                break;
            }
            end += off_t(r.size());
        }
        if (ret == 0 && f.truncate && ftruncate(fd, end) != 0)
            ret = -1;
    }
    close(fd);
    return ret;
}

bool InFolder(const char *dir, const char *boardPath) {
    const size_t n = strlen(dir);
    // dir must come without a trailing slash. For "/data/cardb", "/data/cardb2/1.jpg" fails the
    // slash test and "/data/cardb/" fails for want of a name. The comparison comes first because a
    // match proves that byte n can be read.
    if (boardPath == nullptr || strncmp(boardPath, dir, n) != 0 || boardPath[n] != '/' ||
        boardPath[n + 1] == '\0')
        return false;
    return strstr(boardPath + n, "/..") == nullptr;
}

bool PictureExists(const char *boardPath) {
    if (boardPath == nullptr || boardPath[0] == '\0')
        return false;
    const std::string real = Real(boardPath);
    struct stat st;
    // Whatever stat finds is enough, so a folder counts as well.
    return !real.empty() && stat(real.c_str(), &st) == 0;
}

// Does not check the folder itself; that test is InFolder's. A picture that is already gone is no
// error.
void RemovePicture(const char *boardPath) {
    const std::string real = Real(boardPath);
    if (!real.empty())
        unlink(real.c_str());
}

void PutText(uint8_t *dst, size_t size, const char *src) {
    // Clearing the whole field first keeps old bytes out of the record, and leaves an empty text
    // for a null src. size must be at least 1, because size - 1 would wrap at 0. With size 8,
    // "ABCDEFGHIJ" is stored as "ABCDEFG" and a zero.
    memset(dst, 0, size);
    if (src != nullptr)
        memcpy(dst, src, strnlen(src, size - 1));
}

std::string GetText(const uint8_t *src, size_t size) {
    return std::string(reinterpret_cast<const char *>(src),
                       strnlen(reinterpret_cast<const char *>(src), size));
}

}  // namespace orvu_store
