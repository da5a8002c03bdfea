// Stand-in for res_pack.dll, the logo resource library of Tailorix: a shared
// object under the Windows name with two C entry points.
//
//   int res_img_unpack(image, folder, mode)   the files of a container into
//                                             `folder` (made when missing);
//                                             `mode` is unused
//   int res_img_pack(folder, image)           the regular files at the top
//                                             of `folder`, by name, into a
//                                             container
//
// Container (all integers little-endian):
//   "CVXLOGO1", u32 entry count, then per entry: u16 name length, the name
//   (UTF-8, no "/", "\" or "..", not empty), u32 data size, the data, u32
//   CRC-32 of the data; nothing may follow.
//
// Results: 0 for success, non-zero with a line on standard error. The whole
// container is checked before the first file is written, so a damaged or
// truncated one writes nothing; pack writes beside the image and renames.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// C linkage keeps both names unmangled, so dlsym finds them as written; default visibility exports
// them even from a build that hides its symbols.
#define RES_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Eight bytes without a terminator, so it is compared and copied by sizeof and must not be used as
// a C string.
const char kMagic[8] = {'C', 'V', 'X', 'L', 'O', 'G', 'O', '1'};
// Logo pictures are small; a larger container is damage.
constexpr std::uint64_t kMaxImage = 256ull << 20;
// Also bounds the duplicate search in parse, which compares each name with all earlier ones: at
// most about 8.4 million comparisons.
constexpr std::uint32_t kMaxEntries = 4096;

// Gives back 1 so that a caller can report and leave in one statement.
int fail(const char *what, const std::string &detail = {}) {
    std::fprintf(stderr, "res_pack: %s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
    return 1;
}

// Serves both directions: unpack reads the container with it and pack each picture, so the size
// limit holds for a single picture too. On failure `why` is set and `out` may be partly filled.
bool readFile(const char *path, std::vector<unsigned char> &out, std::string &why) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    struct stat st;
    // Asking the open descriptor, not the path, makes the answer describe the very file that is
    // read. The size is checked before it decides the allocation below.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kMaxImage) {
        why = "not a file of a logo container's size";
        ::close(fd);
        return false;
    }
    out.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero here means the file shrank after fstat. errno says nothing in that case, hence the
        // fixed text.
        if (n <= 0) {
            why = n < 0 ? std::strerror(errno) : "shorter than its size";
            ::close(fd);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return true;
}

// A write may take less than it was given: if 4096 of 10000 bytes go out, the next round starts
// 4096 further on with 5904 left. With n at 0 nothing is written and the result is true, so empty
// entries succeed.
bool writeAll(int fd, const unsigned char *p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (w <= 0) {
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// Unpack joins the name to the folder as a single path component, so separators are refused. A
// zero byte would cut the path short at c_str(), and the search for ".." refuses "a..b" as well.
bool safeName(const std::string &n) {
    return !n.empty() && n != "." && n != ".." && n.find('/') == std::string::npos &&
           n.find('\\') == std::string::npos && n.find("..") == std::string::npos &&
           n.find('\0') == std::string::npos;
}

struct Entry {
    std::string name;
    // Points into the buffer given to parse, so that vector must outlive the entries and stay
    // unchanged.
    const unsigned char *data;
    std::uint32_t size;
};

// Bounds-checked reader over a borrowed buffer; a failed read leaves the position where it was.
class Cursor {
public:
    Cursor(const std::vector<unsigned char> &b) : b_(b) {}
    bool take(std::size_t n, const unsigned char *&p) {
        // at_ is at most the size, so the subtraction cannot wrap, whereas at_ + n could where
        // size_t has 32 bits. Taking 0 bytes at the very end succeeds.
        if (n > b_.size() - at_) {
            return false;
        }
        p = b_.data() + at_;
        at_ += n;
        return true;
    }
    bool u16(std::uint32_t &v) {
        const unsigned char *p;
        if (!take(2, p)) {
            return false;
        }
        // Low byte first: 34 12 reads as 0x1234.
        v = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8;
        return true;
    }
    bool u32(std::uint32_t &v) {
        const unsigned char *p;
        if (!take(4, p)) {
            return false;
        }
        // The casts come before the shifts because a byte of 0x80 or more, promoted to int, would
        // not fit after a shift by 24.
        v = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
            static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
        return true;
    }
    bool atEnd() const { return at_ == b_.size(); }

private:
    const std::vector<unsigned char> &b_;
    std::size_t at_ = 0;
};

// The entries of a container, or a reason.
bool parse(const std::vector<unsigned char> &bytes, std::vector<Entry> &entries, std::string &why) {
    Cursor c(bytes);
    const unsigned char *magic;
    std::uint32_t count;
    if (!c.take(sizeof kMagic, magic) || std::memcmp(magic, kMagic, sizeof kMagic) != 0 || !c.u32(count)) {
        why = "not a logo container";
        return false;
    }
    if (count > kMaxEntries) {
        why = "entry count " + std::to_string(count) + " past the end";
        return false;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t nameLength, size, crc;
        const unsigned char *name, *data;
        // The order is the layout of an entry, and each length must be read before the take that
        // uses it. The first failure stops the chain, so no unset value is used.
        if (!c.u16(nameLength) || !c.take(nameLength, name) || !c.u32(size) || !c.take(size, data) ||
            !c.u32(crc)) {
            why = "entry " + std::to_string(i) + " runs past the end";
            return false;
        }
        Entry e{std::string(reinterpret_cast<const char *>(name), nameLength), data, size};
        if (!safeName(e.name)) {
            why = "refused the name \"" + e.name + "\"";
            return false;
        }
        if (crc32(0, data, size) != crc) {
            why = "entry " + e.name + " is damaged";
            return false;
        }
        // With two entries of one name, unpack would overwrite the first file with the second.
        for (const Entry &seen : entries) {
            if (seen.name == e.name) {
                why = "entry " + e.name + " twice";
                return false;
            }
        }
        entries.push_back(e);
    }
    if (!c.atEnd()) {
        why = "bytes after the last entry";
        return false;
    }
    return true;
}

// Appends the lowest `bytes` bytes of v, low one first: put(out, 0x0102, 2) adds 02 01. Higher
// bytes are dropped, so the caller checks the range.
void put(std::vector<unsigned char> &out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<unsigned char>(v >> (8 * i)));
    }
}

}  // namespace

RES_EXPORT int res_img_unpack(const char *image, const char *folder, int /*mode*/) {
    if (!image || !folder) {
        return fail("no image or folder given");
    }
    std::vector<unsigned char> bytes;
    std::string why;
    if (!readFile(image, bytes, why)) {
        return fail("cannot read the image", why);
    }
    std::vector<Entry> entries;
    if (!parse(bytes, entries, why)) {
        return fail("bad logo image", why);
    }
    // An existing folder is accepted and its other files stay. Only the last path component is
    // made, so the parent must exist.
    if (::mkdir(folder, 0755) != 0 && errno != EEXIST) {
        return fail("cannot create the folder", std::strerror(errno));
    }
    struct stat st;
    // EEXIST is also reported for a plain file. lstat does not follow links, so a link to a folder
    // is refused too.
    if (::lstat(folder, &st) != 0 || !S_ISDIR(st.st_mode)) {
        return fail("not a folder", folder);
    }
    for (const Entry &e : entries) {
        const std::string path = std::string(folder) + "/" + e.name;
        // An existing file is emptied and rewritten, while a symbolic link under that name makes
        // open fail.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            return fail("cannot create", path);
        }
        const bool ok = writeAll(fd, e.data, e.size);
        ::close(fd);
        if (!ok) {
            return fail("cannot write", path);
        }
    }
    return 0;
}

RES_EXPORT int res_img_pack(const char *folder, const char *image) {
    if (!folder || !image) {
        return fail("no folder or image given");
    }
    std::unique_ptr<DIR, int (*)(DIR *)> d(::opendir(folder), ::closedir);
    if (!d) {
        return fail("cannot read the folder", std::strerror(errno));
    }
    std::vector<std::string> names;
    while (dirent *e = ::readdir(d.get())) {
        const std::string n = e->d_name;
        struct stat st;
        // Sub-folders, links and entries that lstat cannot read are skipped without a message.
        if (n != "." && n != ".." && ::lstat((std::string(folder) + "/" + n).c_str(), &st) == 0 &&
            S_ISREG(st.st_mode)) {
            names.push_back(n);
        }
    }
    // readdir promises no order; sorting makes equal folders give equal containers.
    std::sort(names.begin(), names.end());
    std::vector<unsigned char> out(kMagic, kMagic + sizeof kMagic);
    // The count is written before the files are read, so a file that fails later must end the pack
    // instead of being skipped.
    put(out, static_cast<std::uint32_t>(names.size()), 4);
    for (const std::string &n : names) {
        std::vector<unsigned char> data;
        std::string why;
        if (n.size() > 0xFFFF || !safeName(n)) {
            return fail("a name the container cannot hold", n);
        }
        if (!readFile((std::string(folder) + "/" + n).c_str(), data, why)) {
            return fail("cannot read", n + ": " + why);
        }
        put(out, static_cast<std::uint32_t>(n.size()), 2);
        out.insert(out.end(), n.begin(), n.end());
        put(out, static_cast<std::uint32_t>(data.size()), 4);
        out.insert(out.end(), data.begin(), data.end());
        // An empty vector may give a null pointer; zlib then returns 0, which is also the CRC-32
        // of no bytes.
        put(out, static_cast<std::uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size()))), 4);
    }
    // Being in the same folder keeps the rename within one file system, where it replaces the old
    // image in one step.
    const std::string partial = std::string(image) + ".partial";
    const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        return fail("cannot create", partial);
    }
    // Flushed before the rename, so the new name does not reach the disk ahead of its data.
    const bool ok = writeAll(fd, out.data(), out.size()) && ::fsync(fd) == 0;
    ::close(fd);
    // The rename is tried only after a complete write; on failure the partial file goes and the
    // old image stays.
    if (!ok || ::rename(partial.c_str(), image) != 0) {
        ::unlink(partial.c_str());
        return fail("cannot write", image);
    }
    return 0;
}
