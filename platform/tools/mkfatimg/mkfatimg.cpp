// Stand-in for mkfatimg.dll, the FAT image library of Tailorix: a shared
// object under the Windows name with three C entry points.
//
//   int fat_make_image(folder, size, image, label, flags)
//       Writes a FAT file system of exactly `size` bytes ("NNNm" for MiB, or a
//       plain byte count) holding the tree `folder`: FAT32 from 512 MiB, FAT16
//       below (FAT12 when even one-sector clusters are too few for FAT16),
//       long file names, sub-folders, the label in the boot sector and as the
//       root's label entry (an empty label writes none). `flags` is unused.
//       The image is written beside its path and renamed over it, so a
//       failure (a tree that does not fit, a name FAT cannot hold) keeps
//       what was there.
//   int fat_extract_image(image, folder)
//       Copies every file and folder of a FAT12, FAT16 or FAT32 image into
//       `folder`. Names that would leave the folder are refused; a cluster
//       chain that loops or leaves the file system, an image shorter than its
//       file system, or a file longer than its chain ends the copy with an
//       error.
//   long long fat_get_partition_size(image)
//       The image's size in bytes, -1 when it cannot be read.
//
// Results: 0 for success, non-zero (with a line on standard error) for
// failure. No Debian library writes files into a FAT image, so both halves
// are our own; Debian's fsck.fat, fatlabel and 7-Zip check them.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <set>
#include <string>
#include <vector>

// Builds a FAT image from a host folder tree and copies the tree of such an image back out,
// through three C entry points. Packing parses the size, settles a Geometry and scans the folder
// into Node objects before anything is written. Writer::allocate() then hands out clusters and
// fills the in-memory FAT, and only after it can write() put down the boot sector, folders, file
// data and FAT copies. Extracting goes through Reader, whose open() must succeed before extract(),
// since it checks the boot sector and loads the FAT that chains are followed in. Failures travel
// up as false until an entry point turns them into a non-zero result.
#define FAT_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr std::uint32_t kSector = 512;
constexpr std::uint64_t kFat32From = 512ull << 20;
// Bounds the recursion in both scanTree() and extractDirectory(). The top folder is depth 0, so 64
// levels below it pass and the 65th is refused; keeping one limit for both means a tree that packs
// is not too deep to extract.
constexpr int kMaxDepth = 64;
// Counted in UTF-16 units, not in UTF-8 bytes. A name of 255 units takes (255 + 12) / 13 = 20 long
// entries.
constexpr std::size_t kMaxNameUnits = 255;

void complain(const char *format, ...) __attribute__((format(printf, 1, 2)));
void complain(const char *format, ...) {
    std::va_list args;
    va_start(args, format);
    std::fputs("mkfatimg: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
}

// FAT fields are little-endian, so values are stored byte by byte whatever the host's order. Bits
// above the low 16 are dropped without notice; callers split or bound the value first.
void put16(unsigned char *p, std::uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
void put32(unsigned char *p, std::uint32_t v) {
    put16(p, v & 0xFFFF);
    put16(p + 2, v >> 16);
}
std::uint32_t get16(const unsigned char *p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8;
}
std::uint32_t get32(const unsigned char *p) {
    return get16(p) | get16(p + 2) << 16;
}

// pwrite may store less than asked, so the loop carries on from where it stopped. An interrupted
// call is retried, while a result of zero counts as failure, which keeps the loop from spinning
// without progress.
bool writeAt(int fd, const void *data, std::size_t size, std::uint64_t offset) {
    const auto *p = static_cast<const unsigned char *>(data);
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, p, size, static_cast<off_t>(offset));
        if (n <= 0) {
            if (n < 0 && errno == EINTR) {
                continue;
            }
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

// All or nothing for the caller: reaching the end of the file before `size` bytes is a failure,
// and the buffer may then be partly filled.
bool readAt(int fd, void *data, std::size_t size, std::uint64_t offset) {
    auto *p = static_cast<unsigned char *>(data);
    while (size > 0) {
        const ssize_t n = ::pread(fd, p, size, static_cast<off_t>(offset));
        if (n <= 0) {
            if (n < 0 && errno == EINTR) {
                continue;
            }
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

// UTF-8 to UTF-16; false for bytes that are not UTF-8.
bool utf8ToUtf16(const std::string &in, std::u16string &out) {
    out.clear();
    for (std::size_t i = 0; i < in.size();) {
        const auto c = static_cast<unsigned char>(in[i]);
        std::uint32_t cp;
        int extra;
        if (c < 0x80) {
            cp = c, extra = 0;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F, extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F, extra = 2;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07, extra = 3;
        } else {
            return false;
        }
        // in.size() - 1 - i is the number of bytes after the lead byte. It cannot wrap because i
        // is below the size here, and the check keeps the loop below from reading past the end of
        // a cut-off sequence.
        if (static_cast<std::size_t>(extra) > in.size() - 1 - i) {
            return false;
        }
        for (int k = 1; k <= extra; ++k) {
            const auto d = static_cast<unsigned char>(in[i + static_cast<std::size_t>(k)]);
            if ((d & 0xC0) != 0x80) {
                return false;
            }
            cp = cp << 6 | (d & 0x3F);
        }
        i += static_cast<std::size_t>(extra) + 1;
        // Code points beyond 16 bits become a surrogate pair and so count as two units of a name.
        // U+1F600 leaves 0xF600 after the subtraction, which gives 0xD83D and 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return true;
}

std::string utf16ToUtf8(const std::u16string &in) {
    std::string out;
    for (std::size_t i = 0; i < in.size(); ++i) {
        std::uint32_t cp = in[i];
        // The bounds test on i + 1 comes before the look at the next unit. A high surrogate at the
        // very end, or one without a low partner, falls to the branch below and becomes the
        // replacement character, so the output stays encodable.
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp < 0xE000) {
            cp = 0xFFFD;  // a lone surrogate
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | cp >> 6);
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | cp >> 12);
            out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | cp >> 18);
            out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

// Ties long entries to their short entry: the writer stores this sum in each long entry and the
// reader compares it. Each step rotates the sum right by one bit and adds a byte, modulo 256; a
// sum of 0x03 turns into 0x81 before the next byte is added.
std::uint8_t shortNameChecksum(const unsigned char *name11) {
    std::uint8_t sum = 0;
    for (int i = 0; i < 11; ++i) {
        sum = static_cast<std::uint8_t>(((sum & 1) ? 0x80 : 0) + (sum >> 1) + name11[i]);
    }
    return sum;
}

// ---------------------------------------------------------------- geometry

enum class FatType { Fat12, Fat16, Fat32 };

// The layout in 512-byte sectors runs: reserved sectors, the FAT copies, the fixed root folder
// (none on FAT32), then the clusters. chooseGeometry() fills it, and the offsets below are right
// only once settle() has fixed fatSectors.
struct Geometry {
    FatType type = FatType::Fat16;
    std::uint32_t totalSectors = 0;
    std::uint32_t sectorsPerCluster = 1;
    std::uint32_t reserved = 1;
    std::uint32_t fats = 2;
    std::uint32_t rootEntries = 512;
    std::uint32_t fatSectors = 0;
    std::uint32_t clusters = 0;
    std::uint32_t clusterBytes() const { return sectorsPerCluster * kSector; }
    // Rounded up to whole sectors: 512 entries of 32 bytes give 32 sectors, and the 0 entries of
    // FAT32 give 0.
    std::uint32_t rootSectors() const { return (rootEntries * 32 + kSector - 1) / kSector; }
    std::uint32_t firstDataSector() const { return reserved + fats * fatSectors + rootSectors(); }
    // Cluster numbers start at 2, so a smaller number would wrap the subtraction. The sum is made
    // in 64 bits because byte offsets pass 4 GiB on large images.
    std::uint64_t clusterOffset(std::uint32_t cluster) const {
        return (static_cast<std::uint64_t>(firstDataSector()) +
                static_cast<std::uint64_t>(cluster - 2) * sectorsPerCluster) *
               kSector;
    }
};

unsigned entryBits(FatType t) {
    return t == FatType::Fat12 ? 12 : t == FatType::Fat16 ? 16 : 32;
}

// Clusters and FAT size settle after a few rounds: the FAT shrinks the data.
bool settle(Geometry &g) {
    // Starts from the smallest FAT and lets it grow until it covers the clusters that are left.
    // For FAT12 with 2880 sectors, one FAT sector leaves 2845 clusters, which need 9 sectors; with
    // 9 there are 2829 clusters, which still need 9, so the second round ends it.
    g.fatSectors = 1;
    for (int round = 0; round < 16; ++round) {
        const std::uint64_t meta =
            g.reserved + static_cast<std::uint64_t>(g.fats) * g.fatSectors + g.rootSectors();
        // Also keeps the subtraction below from wrapping when the image is too small for its own
        // tables.
        if (meta >= g.totalSectors) {
            return false;
        }
        g.clusters = static_cast<std::uint32_t>((g.totalSectors - meta) / g.sectorsPerCluster);
        // The two extra entries are the reserved numbers 0 and 1. The added byte covers the half
        // byte that the division drops when FAT12 has an odd number of entries; writeFats() relies
        // on it to stay inside its buffer.
        const std::uint64_t fatBytes =
            (static_cast<std::uint64_t>(g.clusters) + 2) * entryBits(g.type) / 8 + 1;
        const auto need = static_cast<std::uint32_t>((fatBytes + kSector - 1) / kSector);
        // A FAT larger than needed is accepted. Insisting on an exact match could swing for ever
        // between two sizes, as a smaller FAT frees sectors for clusters that then need a larger
        // one.
        if (need <= g.fatSectors) {
            return true;
        }
        g.fatSectors = need;
    }
    return false;
}

bool chooseGeometry(std::uint64_t bytes, Geometry &g) {
    if (bytes / kSector > 0xFFFFFFFFull) {
        complain("size %llu is too large", static_cast<unsigned long long>(bytes));
        return false;
    }
    // A size that is not a multiple of 512 is rounded down here. The file still gets the full byte
    // count, and the odd tail belongs to no cluster.
    g.totalSectors = static_cast<std::uint32_t>(bytes / kSector);
    if (bytes >= kFat32From) {
        g.type = FatType::Fat32;
        g.reserved = 32;
        g.rootEntries = 0;
        const std::uint64_t gib = 1ull << 30;
        g.sectorsPerCluster = bytes <= 8 * gib ? 8 : bytes <= 16 * gib ? 16 : bytes <= 32 * gib ? 32 : 64;
        // Readers tell the FAT type from the cluster count alone, so a FAT32 layout with fewer
        // than 65525 clusters would be taken for FAT16. At 512 MiB with 8 sectors per cluster
        // there are 130812, well clear of that.
        return settle(g) && g.clusters >= 65525 && g.clusters <= 0x0FFFFFF5;
    }
    g.reserved = 1;
    g.rootEntries = 512;
    // Takes the smallest cluster that brings the count into the FAT16 range. 100 MiB has 204800
    // sectors: 1 and 2 sectors per cluster leave too many clusters, 4 give 51091 with a FAT of 200
    // sectors.
    for (std::uint32_t spc = 1; spc <= 64; spc *= 2) {
        g.type = FatType::Fat16;
        g.sectorsPerCluster = spc;
        if (!settle(g)) {
            break;
        }
        // Reached only in the first round, since doubling the cluster size roughly halves a count
        // that was above 65524. The layout is settled again because 12-bit entries need a smaller
        // FAT, which changes the cluster count.
        if (g.clusters < 4085) {
            // Too small for FAT16 even with one-sector clusters.
            g.type = FatType::Fat12;
            g.sectorsPerCluster = 1;
            return settle(g) && g.clusters >= 1 && g.clusters < 4085;
        }
        if (g.clusters <= 65524) {
            return true;
        }
    }
    complain("no FAT layout for %llu bytes", static_cast<unsigned long long>(bytes));
    return false;
}

// ---------------------------------------------------------------- writer

struct Node {
    std::string name;  // UTF-8, as on the host
    // Left empty for the top node, and writeDirectory() recognises the root by that when it writes
    // "..".
    std::string hostPath;
    bool directory = false;
    std::uint64_t size = 0;
    std::time_t mtime = 0;
    std::vector<Node> children;
    // Filled for the image.
    unsigned char shortName[11] = {};
    // Zero in each node that scanTree() keeps, because a name that would need case flags gets long
    // entries instead.
    unsigned char caseFlags = 0;
    std::u16string longName;  // empty when the short name says it all
    // Stays 0 for an empty file and for the FAT12/FAT16 root, neither of which owns a cluster.
    std::uint32_t firstCluster = 0;
    std::uint32_t clusterCount = 0;
    // One short entry plus one long entry for every 13 units, rounded up: a long name of 14 units
    // takes 3 entries, an empty one takes 1. It must agree with what longEntries() emits, because
    // folders are sized from it before they are written.
    std::uint32_t entryCount() const { return 1 + static_cast<std::uint32_t>((longName.size() + 12) / 13); }
};

bool validLongChar(char16_t c) {
    return c >= 0x20 && c != '/' && c != '\\' && c != ':' && c != '*' && c != '?' && c != '"' && c != '<' &&
           c != '>' && c != '|';
}

bool validShortChar(unsigned char c) {
    if (c >= 'A' && c <= 'Z') {
        return true;
    }
    if (c >= '0' && c <= '9') {
        return true;
    }
    // strchr also finds the terminating zero of its string, so a zero byte has to be ruled out
    // separately.
    return std::strchr("!#$%&'()-@^_`{}~", c) != nullptr && c != 0;
}

// A name that is its own upper-case 8.3 form needs no long entries. Other
// names get them even where case flags would do: not every reader honours
// those.
bool plainShortName(const std::string &name, unsigned char out[11], unsigned char &caseFlags) {
    const std::size_t dot = name.find('.');
    const std::string base = name.substr(0, dot);
    const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    // Splitting at the first dot means a second dot lands in the extension, where it is refused. A
    // leading dot gives an empty base and a trailing dot an empty extension, and both send the
    // name to the long form.
    if (base.empty() || base.size() > 8 || ext.size() > 3 || ext.find('.') != std::string::npos ||
        (dot != std::string::npos && ext.empty())) {
        return false;
    }
    caseFlags = 0;
    // Copies one part in upper case, padded with spaces, and notes in caseFlags when it was all
    // lower case. Mixed case fails because a single flag per part cannot record it.
    auto part = [&](const std::string &s, unsigned char *to, std::size_t width, unsigned char lowerFlag) {
        bool lower = false, upper = false;
        for (std::size_t i = 0; i < width; ++i) {
            to[i] = ' ';
        }
        for (std::size_t i = 0; i < s.size(); ++i) {
            unsigned char c = static_cast<unsigned char>(s[i]);
            if (c >= 'a' && c <= 'z') {
                lower = true;
                c = static_cast<unsigned char>(c - 'a' + 'A');
            } else if (c >= 'A' && c <= 'Z') {
                upper = true;
            }
            if (!validShortChar(c)) {
                return false;
            }
            to[i] = c;
        }
        if (lower && upper) {
            return false;
        }
        if (lower) {
            caseFlags |= lowerFlag;
        }
        return true;
    };
    return part(base, out, 8, 0x08) && part(ext, out + 8, 3, 0x10) && out[0] != 0xE5;
}

// The numbered short name of a long one ("LONGNA~1.TXT").
void numberedShortName(const std::string &name, std::set<std::string> &taken, unsigned char out[11]) {
    // Spaces and leading dots go first, then the last dot splits off the extension, so "a.b.txt"
    // becomes base "AB" and extension "TXT".
    std::string stripped;
    for (char c : name) {
        if (c != ' ') {
            stripped += c;
        }
    }
    const std::size_t firstReal = stripped.find_first_not_of('.');
    stripped = firstReal == std::string::npos ? std::string() : stripped.substr(firstReal);
    const std::size_t dot = stripped.rfind('.');
    auto clean = [](const std::string &s, std::size_t most) {
        std::string r;
        for (std::size_t i = 0; i < s.size() && r.size() < most; ++i) {
            auto c = static_cast<unsigned char>(s[i]);
            if (c == '.') {
                continue;
            }
            if (c >= 'a' && c <= 'z') {
                c = static_cast<unsigned char>(c - 'a' + 'A');
            }
            // A character outside ASCII becomes a single underscore however many bytes it has, so
            // the continuation bytes are passed over here.
            if (c >= 0x80) {
                // One replacement per UTF-8 sequence.
                while (i + 1 < s.size() && (static_cast<unsigned char>(s[i + 1]) & 0xC0) == 0x80) {
                    ++i;
                }
                c = '_';
            } else if (!validShortChar(c)) {
                c = '_';
            }
            r += static_cast<char>(c);
        }
        return r;
    };
    std::string base = clean(dot == std::string::npos ? stripped : stripped.substr(0, dot), 8);
    const std::string ext = dot == std::string::npos ? std::string() : clean(stripped.substr(dot + 1), 3);
    if (base.empty()) {
        base = "_";
    }
    // The base gives way as the number grows: "LONGNAME" becomes "LONGNA~1", and from 10 on
    // "LONGN~10", so base and tail stay within 8 bytes.
    for (unsigned n = 1; n < 1000000; ++n) {
        const std::string tail = "~" + std::to_string(n);
        const std::string b = base.substr(0, std::min<std::size_t>(base.size(), 8 - tail.size())) + tail;
        std::string key = b;
        // The key is the exact 11-byte field, padded with spaces and without a dot. scanTree()
        // adds plain names to the set in the same form, so numbered and plain names are checked
        // against each other.
        key.resize(8, ' ');
        std::string e = ext;
        e.resize(3, ' ');
        key += e;
        if (taken.insert(key).second) {
            std::memcpy(out, key.data(), 11);
            return;
        }
    }
}

bool scanTree(const std::string &hostPath, Node &dir, int depth) {
    if (depth > kMaxDepth) {
        complain("%s: folders nested too deep", hostPath.c_str());
        return false;
    }
    std::unique_ptr<DIR, int (*)(DIR *)> d(::opendir(hostPath.c_str()), ::closedir);
    if (!d) {
        complain("cannot read folder %s: %s", hostPath.c_str(), std::strerror(errno));
        return false;
    }
    std::vector<std::string> names;
    while (dirent *e = ::readdir(d.get())) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") {
            names.push_back(n);
        }
    }
    // readdir gives no fixed order. Sorting makes the numbering of short names and the placing of
    // clusters depend on the names alone.
    std::sort(names.begin(), names.end());
    // One set per folder, since short names need to be unique only among siblings.
    std::set<std::string> taken;
    for (const std::string &n : names) {
        Node child;
        child.name = n;
        child.hostPath = hostPath + "/" + n;
        struct stat st;
        // lstat rather than stat, so a symbolic link is seen as a link and refused below instead
        // of being followed out of the tree or round in a circle.
        if (::lstat(child.hostPath.c_str(), &st) != 0) {
            complain("cannot read %s: %s", child.hostPath.c_str(), std::strerror(errno));
            return false;
        }
        if (S_ISDIR(st.st_mode)) {
            child.directory = true;
        } else if (!S_ISREG(st.st_mode)) {
            complain("%s: only files and folders go into a FAT image", child.hostPath.c_str());
            return false;
        }
        child.size = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
        // The size field of a folder entry has 32 bits, so 4 GiB less one byte is the limit.
        // shortEntry() relies on this check when the size is narrowed.
        if (child.size > 0xFFFFFFFFull) {
            complain("%s: larger than FAT allows", child.hostPath.c_str());
            return false;
        }
        child.mtime = st.st_mtime;
        std::u16string units;
        // The conversion has to come first, as the length limit and the character test both work
        // on UTF-16 units. Trailing dots and spaces are refused rather than cut, so no file ends
        // up under another name.
        if (!utf8ToUtf16(n, units) || units.size() > kMaxNameUnits || n.back() == '.' || n.back() == ' ' ||
            !std::all_of(units.begin(), units.end(), validLongChar)) {
            complain("%s: a name FAT cannot hold", child.hostPath.c_str());
            return false;
        }
        // Only a name that is already upper-case 8.3 and whose 11 bytes are still free goes
        // without long entries. "readme.txt" fits 8.3 but sets both case flags, so it is stored as
        // "README~1.TXT" plus a long name. The insertion comes last so that a rejected candidate
        // does not reserve its short name.
        if (plainShortName(n, child.shortName, child.caseFlags) && child.caseFlags == 0 &&
            taken.insert(std::string(reinterpret_cast<char *>(child.shortName), 11)).second) {
            child.longName.clear();
        } else {
            child.caseFlags = 0;
            numberedShortName(n, taken, child.shortName);
            child.longName = units;
        }
        // The subtree is completed before the child is moved into its parent, so the parent's
        // vector never holds a half-scanned folder.
        if (child.directory && !scanTree(child.hostPath, child, depth + 1)) {
            return false;
        }
        dir.children.push_back(std::move(child));
    }
    return true;
}

// Size of the entries without the root's label, which allocate() adds itself. It has to match what
// writeDirectory() produces, as the cluster run is taken from this figure.
std::uint32_t directoryBytes(const Node &dir, bool root) {
    std::uint32_t entries = root ? 0 : 2;  // "." and ".."
    for (const Node &c : dir.children) {
        entries += c.entryCount();
    }
    return entries * 32;
}

// Places a scanned tree in an image file that already has its full length. Each folder and file
// gets one unbroken run of clusters, which is why contents can be written in a straight line from
// the first cluster. It keeps a reference to the geometry, which must outlive it, and does not
// close the descriptor.
class Writer {
public:
    Writer(const Geometry &g, int fd) : g_(g), fd_(fd), fat_(static_cast<std::size_t>(g.clusters) + 2, 0) {}

    // Takes clusters for a folder before its children, depth first. On FAT32 the root is therefore
    // served first and gets cluster 2, the number writeBoot() stores as the root cluster.
    bool allocate(Node &dir, bool root, std::uint32_t rootEntriesUsed) {
        if (!root || g_.type == FatType::Fat32) {
            // The FAT32 root gets room for one more entry for the volume label, whether or not
            // there is one.
            const std::uint32_t bytes =
                std::max<std::uint32_t>(directoryBytes(dir, root) + (root ? 32 : 0), 1);
            if (!take(bytes, dir)) {
                return false;
            }
        } else if (rootEntriesUsed > g_.rootEntries) {
            // On FAT12 and FAT16 the root has a fixed size in front of the data area and cannot
            // grow. The count passed in includes long entries and the label, so fewer than 512
            // files may already fill it.
            complain("the root folder holds more than %u entries", g_.rootEntries);
            return false;
        }
        for (Node &c : dir.children) {
            if (c.directory) {
                if (!allocate(c, false, 0)) {
                    return false;
                }
            } else if (c.size > 0 && !take(c.size, c)) {
                return false;
            }
        }
        return true;
    }

    // Needs a successful allocate() first: folder entries carry first clusters, and the boot code
    // stores the number of free ones.
    bool write(Node &root, const std::string &label) {
        if (!writeBoot(label) || !writeDirectory(root, nullptr, label) || !writeFats()) {
            complain("cannot write the image: %s", std::strerror(errno));
            return false;
        }
        return true;
    }

    // next_ is the lowest cluster not handed out, so next_ - 2 are in use. take() checks against
    // this before it advances next_, so the result cannot wrap.
    std::uint32_t freeClusters() const { return g_.clusters - (next_ - 2); }

private:
    // Rounds up to whole clusters: 5000 bytes need 2 clusters of 4096. Callers do not come here
    // with 0 bytes, which would give a node a first cluster without giving it a chain.
    bool take(std::uint64_t bytes, Node &n) {
        const std::uint64_t count = (bytes + g_.clusterBytes() - 1) / g_.clusterBytes();
        if (count > freeClusters()) {
            complain("the tree does not fit in %llu bytes",
                     static_cast<unsigned long long>(g_.totalSectors) * kSector);
            return false;
        }
        n.firstCluster = next_;
        n.clusterCount = static_cast<std::uint32_t>(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            // Each cluster points to its successor and the last one holds the end mark. A run of 3
            // from cluster 5 gives 5 to 6, 6 to 7, and 7 to the end.
            fat_[next_ + i] = i + 1 < count ? next_ + i + 1 : endOfChain();
        }
        next_ += static_cast<std::uint32_t>(count);
        return true;
    }

    std::uint32_t endOfChain() const {
        return g_.type == FatType::Fat12 ? 0xFFF : g_.type == FatType::Fat16 ? 0xFFFF : 0x0FFFFFFF;
    }

    // Time is packed as 5 bits hours, 6 bits minutes and 5 bits for seconds in steps of two, in
    // local time. 13:45:30 becomes 0x6DAF, and an odd second is rounded down.
    void dosTime(std::time_t t, unsigned char *time2, unsigned char *date2) const {
        std::tm tm{};
        localtime_r(&t, &tm);
        // FAT counts years from 1980, so earlier times are set to its first day, stored as 0x0021.
        // The year is capped at the other end because it has only 7 bits.
        if (tm.tm_year < 80) {
            tm = std::tm{};
            tm.tm_year = 80;
            tm.tm_mday = 1;
        }
        put16(time2, static_cast<std::uint32_t>(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2));
        put16(date2, static_cast<std::uint32_t>((std::min(tm.tm_year - 80, 127)) << 9 | (tm.tm_mon + 1) << 5 |
                                                tm.tm_mday));
    }

    void shortEntry(unsigned char *e, const unsigned char name[11], unsigned char attr, std::uint32_t cluster,
                    std::uint32_t size, std::time_t mtime, unsigned char caseFlags) const {
        std::memset(e, 0, 32);
        std::memcpy(e, name, 11);
        e[11] = attr;
        e[12] = caseFlags;
        dosTime(mtime, e + 14, e + 16);
        std::memcpy(e + 18, e + 16, 2);  // last access date
        dosTime(mtime, e + 22, e + 24);
        // The upper half of the cluster number exists only on FAT32; the field is kept at zero for
        // the other types.
        put16(e + 20, g_.type == FatType::Fat32 ? cluster >> 16 : 0);
        put16(e + 26, cluster & 0xFFFF);
        put32(e + 28, size);
    }

    // Long entries stand before their short entry with the last piece first, so a reader meets the
    // highest number, marked with 0x40, at the start. A name of 20 units gives 0x42 with units 13
    // to 19, then 0x01 with units 0 to 12.
    void longEntries(std::vector<unsigned char> &out, const Node &n) const {
        const std::size_t count = (n.longName.size() + 12) / 13;
        const std::uint8_t sum = shortNameChecksum(n.shortName);
        static const int offsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
        for (std::size_t k = count; k >= 1; --k) {
            unsigned char e[32] = {};
            e[0] = static_cast<unsigned char>(k | (k == count ? 0x40 : 0));
            e[11] = 0x0F;
            e[13] = sum;
            for (int i = 0; i < 13; ++i) {
                const std::size_t at = (k - 1) * 13 + static_cast<std::size_t>(i);
                // The name is followed by one zero unit and then by 0xFFFF up to the end of the
                // entry. A name that fills its last entry exactly, such as one of 13 units, has no
                // terminator at all.
                const std::uint32_t unit = at < n.longName.size()    ? n.longName[at]
                                           : at == n.longName.size() ? 0
                                                                     : 0xFFFF;
                put16(e + offsets[i], unit);
            }
            out.insert(out.end(), e, e + 32);
        }
    }

    // Builds the whole table of one folder in memory, writes it, then goes down into the children.
    // A null parent means the root, which gets the label entry instead of "." and "..".
    bool writeDirectory(Node &dir, const Node *parent, const std::string &label) {
        std::vector<unsigned char> bytes;
        unsigned char e[32];
        const bool root = parent == nullptr;
        if (root && !label.empty()) {
            unsigned char name[11];
            std::memset(name, ' ', 11);
            std::memcpy(name, label.data(), std::min<std::size_t>(label.size(), 11));
            shortEntry(e, name, 0x08, 0, 0, std::time(nullptr), 0);
            bytes.insert(bytes.end(), e, e + 32);
        }
        if (!root) {
            unsigned char dot[11], dotdot[11];
            std::memset(dot, ' ', 11);
            std::memset(dotdot, ' ', 11);
            dot[0] = '.';
            dotdot[0] = dotdot[1] = '.';
            shortEntry(e, dot, 0x10, dir.firstCluster, 0, dir.mtime, 0);
            bytes.insert(bytes.end(), e, e + 32);
            // The root is cluster 0 here, FAT32 too.
            const bool parentIsRoot = parent->hostPath.empty();
            shortEntry(e, dotdot, 0x10, parentIsRoot ? 0 : parent->firstCluster, 0, parent->mtime, 0);
            bytes.insert(bytes.end(), e, e + 32);
        }
        for (const Node &c : dir.children) {
            if (!c.longName.empty()) {
                longEntries(bytes, c);
            }
            shortEntry(e, c.shortName, c.directory ? 0x10 : 0x20, c.firstCluster,
                       c.directory ? 0 : static_cast<std::uint32_t>(c.size), c.mtime, c.caseFlags);
            bytes.insert(bytes.end(), e, e + 32);
        }
        std::uint64_t at;
        // The fixed root lies directly behind the FAT copies. It is not padded, because the file
        // was extended by ftruncate and unwritten bytes read as zero, which marks the end of a
        // folder.
        if (root && g_.type != FatType::Fat32) {
            at = static_cast<std::uint64_t>(g_.reserved + g_.fats * g_.fatSectors) * kSector;
        } else {
            at = g_.clusterOffset(dir.firstCluster);
            // Fills up the last cluster with zero entries so that the table ends there. The run
            // was sized by allocate(), so this is meant to lengthen the table and not to cut it.
            bytes.resize(static_cast<std::size_t>(dir.clusterCount) * g_.clusterBytes(), 0);
        }
        if (!writeAt(fd_, bytes.data(), bytes.size(), at)) {
            return false;
        }
        for (Node &c : dir.children) {
            if (c.directory) {
                if (!writeDirectory(c, &dir, label)) {
                    return false;
                }
            } else if (c.size > 0 && !copyFile(c)) {
                return false;
            }
        }
        return true;
    }

    // Copies exactly the size recorded by scanTree(), because clusters were taken for that many
    // bytes. A file that has grown since is cut at that size, one that has shrunk fails the whole
    // image, and one replaced by a symbolic link is not opened.
    bool copyFile(const Node &n) {
        const int in = ::open(n.hostPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (in < 0) {
            complain("cannot read %s: %s", n.hostPath.c_str(), std::strerror(errno));
            return false;
        }
        std::vector<unsigned char> buffer(1 << 20);
        std::uint64_t done = 0;
        const std::uint64_t at = g_.clusterOffset(n.firstCluster);
        bool ok = true;
        while (done < n.size && ok) {
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), n.size - done));
            const ssize_t got = ::read(in, buffer.data(), want);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                complain("%s became shorter while it was copied", n.hostPath.c_str());
                ok = false;
                break;
            }
            ok = writeAt(fd_, buffer.data(), static_cast<std::size_t>(got), at + done);
            done += static_cast<std::uint64_t>(got);
        }
        ::close(in);
        return ok;
    }

    // Fields up to offset 35 are common to all types. After them FAT32 puts its own block, so the
    // drive number, serial, label and type text start at offset 64 there and at 36 otherwise;
    // `ext` hides that shift.
    bool writeBoot(const std::string &label) {
        unsigned char b[kSector] = {};
        b[0] = 0xEB;
        b[1] = g_.type == FatType::Fat32 ? 0x58 : 0x3C;
        b[2] = 0x90;
        std::memcpy(b + 3, "MKFATIMG", 8);
        put16(b + 11, kSector);
        b[13] = static_cast<unsigned char>(g_.sectorsPerCluster);
        put16(b + 14, g_.reserved);
        b[16] = static_cast<unsigned char>(g_.fats);
        put16(b + 17, g_.rootEntries);
        // The count goes into just one of two fields and the other stays zero, which tells readers
        // where to look. 2880 sectors go into the 16-bit field at offset 19, and FAT32 uses the
        // 32-bit one whatever its size.
        if (g_.totalSectors < 65536 && g_.type != FatType::Fat32) {
            put16(b + 19, g_.totalSectors);
        } else {
            put32(b + 32, g_.totalSectors);
        }
        b[21] = 0xF8;
        put16(b + 24, 63);   // sectors per track
        put16(b + 26, 255);  // heads
        unsigned char volume[11];
        std::memset(volume, ' ', 11);
        if (label.empty()) {
            std::memcpy(volume, "NO NAME    ", 11);
        } else {
            std::memcpy(volume, label.data(), std::min<std::size_t>(label.size(), 11));
        }
        const std::uint32_t serial = static_cast<std::uint32_t>(std::time(nullptr)) ^ 0x5A5AA5A5u;
        unsigned char *ext;
        if (g_.type == FatType::Fat32) {
            put32(b + 36, g_.fatSectors);
            put32(b + 44, 2);  // root cluster
            put16(b + 48, 1);  // FSInfo sector
            put16(b + 50, 6);  // backup boot sector
            ext = b + 64;
            std::memcpy(b + 82, "FAT32   ", 8);
        } else {
            put16(b + 22, g_.fatSectors);
            ext = b + 36;
            std::memcpy(b + 54, g_.type == FatType::Fat12 ? "FAT12   " : "FAT16   ", 8);
        }
        ext[0] = 0x80;  // drive number
        ext[2] = 0x29;  // extended signature
        put32(ext + 3, serial);
        std::memcpy(ext + 7, volume, 11);
        b[510] = 0x55;
        b[511] = 0xAA;
        if (!writeAt(fd_, b, sizeof b, 0)) {
            return false;
        }
        if (g_.type == FatType::Fat32) {
            unsigned char info[kSector] = {};
            put32(info, 0x41615252);
            put32(info + 484, 0x61417272);
            put32(info + 488, 0xFFFFFFFF);  // written after allocation below
            put32(info + 492, 0xFFFFFFFF);
            info[510] = 0x55;
            info[511] = 0xAA;
            // These are the final values for free clusters and for where to search next, and they
            // are right only because allocate() has already run. When the image is full, next_
            // lies past the last cluster, so the hint goes back to 2.
            put32(info + 488, freeClusters());
            put32(info + 492, next_ <= g_.clusters + 1 ? next_ : 2);
            // The information sector goes to sector 1, and copies of both sectors to 6 and 7,
            // matching the numbers stored at offsets 48 and 50. The 32 reserved sectors leave room
            // for them in front of the FAT.
            if (!writeAt(fd_, info, sizeof info, kSector) || !writeAt(fd_, b, sizeof b, 6 * kSector) ||
                !writeAt(fd_, info, sizeof info, 7 * kSector)) {
                return false;
            }
        }
        return true;
    }

    // Entries 0 and 1 belong to no cluster; they hold the media byte 0xF8 extended with ones, and
    // an end mark. The table is encoded once and the same bytes are written for each copy.
    bool writeFats() {
        fat_[0] = g_.type == FatType::Fat12 ? 0xFF8 : g_.type == FatType::Fat16 ? 0xFFF8 : 0x0FFFFFF8;
        fat_[1] = endOfChain();
        std::vector<unsigned char> bytes(static_cast<std::size_t>(g_.fatSectors) * kSector, 0);
        for (std::size_t c = 0; c < fat_.size(); ++c) {
            const std::uint32_t v = fat_[c];
            switch (g_.type) {
                case FatType::Fat12: {
                    // Two 12-bit entries share three bytes, so each branch keeps the half byte
                    // that belongs to its neighbour. Entry 2 with value 3 and entry 3 with value 4
                    // start at bytes 3 and 4 and give 03 40 00.
                    const std::size_t at = c + c / 2;
                    if (c & 1) {
                        bytes[at] = static_cast<unsigned char>((bytes[at] & 0x0F) | (v << 4 & 0xF0));
                        bytes[at + 1] = static_cast<unsigned char>(v >> 4);
                    } else {
                        bytes[at] = static_cast<unsigned char>(v);
                        bytes[at + 1] = static_cast<unsigned char>((bytes[at + 1] & 0xF0) | (v >> 8 & 0x0F));
                    }
                    break;
                }
                case FatType::Fat16:
                    put16(bytes.data() + c * 2, v);
                    break;
                case FatType::Fat32:
                    put32(bytes.data() + c * 4, v);
                    break;
            }
        }
        for (std::uint32_t i = 0; i < g_.fats; ++i) {
            const std::uint64_t at = static_cast<std::uint64_t>(g_.reserved + i * g_.fatSectors) * kSector;
            if (!writeAt(fd_, bytes.data(), bytes.size(), at)) {
                return false;
            }
        }
        return true;
    }

    const Geometry &g_;
    int fd_;
    std::vector<std::uint32_t> fat_;
    // Only take() moves this forward, and clusters are never given back.
    std::uint32_t next_ = 2;
};

// "16m" gives 16777216 bytes and "1474560" is taken as it stands. A lone "m", a sign, a space or a
// size of zero is refused.
bool parseSize(const char *text, std::uint64_t &bytes) {
    if (!text || !*text) {
        return false;
    }
    std::string s(text);
    std::uint64_t unit = 1;
    if (s.back() == 'm' || s.back() == 'M') {
        unit = 1ull << 20;
        s.pop_back();
    }
    if (s.empty() || s.size() > 15 ||
        !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    bytes = std::stoull(s) * unit;
    return bytes > 0;
}

// ---------------------------------------------------------------- reader

class Reader {
public:
    // Borrows the descriptor; the caller closes it after the last use.
    explicit Reader(int fd) : fd_(fd) {}

    bool open() {
        struct stat st;
        if (::fstat(fd_, &st) != 0 || st.st_size < static_cast<off_t>(kSector)) {
            complain("not a FAT image: too short");
            return false;
        }
        imageBytes_ = static_cast<std::uint64_t>(st.st_size);
        unsigned char b[kSector];
        if (!readAt(fd_, b, sizeof b, 0)) {
            return false;
        }
        bps_ = get16(b + 11);
        spc_ = b[13];
        reserved_ = get16(b + 14);
        fats_ = b[16];
        rootEntries_ = get16(b + 17);
        std::uint64_t total = get16(b + 19);
        if (total == 0) {
            total = get32(b + 32);
        }
        std::uint64_t fatSize = get16(b + 22);
        if (fatSize == 0) {
            fatSize = get32(b + 36);
        }
        // A zero sector size or cluster size would end in a division by zero below, and cluster
        // sizes must be powers of two. Sector sizes up to 4096 are read, although the writer uses
        // only 512.
        if ((bps_ != 512 && bps_ != 1024 && bps_ != 2048 && bps_ != 4096) || spc_ == 0 ||
            (spc_ & (spc_ - 1)) || reserved_ == 0 || fats_ == 0 || fatSize == 0 || total == 0) {
            complain("not a FAT image: bad boot sector");
            return false;
        }
        rootSectors_ = (static_cast<std::uint64_t>(rootEntries_) * 32 + bps_ - 1) / bps_;
        fatStart_ = reserved_;
        firstData_ = reserved_ + fats_ * fatSize + rootSectors_;
        // Makes sure the subtraction below cannot wrap.
        if (firstData_ >= total) {
            complain("not a FAT image: no data area");
            return false;
        }
        clusters_ = (total - firstData_) / spc_;
        // The cluster count decides the type, not the text in the boot sector. The limits are the
        // ones chooseGeometry() keeps to, so an image from the writer is read back as the type it
        // was made as.
        type_ = clusters_ < 4085 ? FatType::Fat12 : clusters_ < 65525 ? FatType::Fat16 : FatType::Fat32;
        if (type_ == FatType::Fat32) {
            rootCluster_ = get32(b + 44);
            // FAT32 keeps its root in an ordinary chain, so a fixed root area must not exist as
            // well, and the start of the chain has to be a real cluster.
            if (rootEntries_ != 0 || !validCluster(rootCluster_)) {
                complain("not a FAT32 image: bad root folder");
                return false;
            }
        }
        // Comes before the allocations below, which grow with the cluster count. A tiny file that
        // claims a huge file system is turned away here, and offsets of valid clusters lie inside
        // the image from then on.
        if (total * bps_ > imageBytes_) {
            complain("the image holds %llu of the %llu bytes of its file system",
                     static_cast<unsigned long long>(imageBytes_),
                     static_cast<unsigned long long>(total * bps_));
            return false;
        }
        // Covers an entry for each cluster number that validCluster() accepts, with spare bytes
        // for FAT12, where next() fetches two bytes at a time. That lets next() index the table
        // without a check of its own.
        const std::uint64_t needed = (clusters_ + 2) * entryBits(type_) / 8 + 2;
        if (needed > fatSize * bps_) {
            complain("not a FAT image: the FAT is too small for its clusters");
            return false;
        }
        fat_.resize(static_cast<std::size_t>(needed));
        seen_.assign(static_cast<std::size_t>(clusters_) + 2, 0);
        return readAt(fd_, fat_.data(), fat_.size(), fatStart_ * bps_);
    }

    bool extract(const std::string &folder) {
        std::vector<unsigned char> root;
        if (type_ == FatType::Fat32) {
            if (!readChain(rootCluster_, UINT64_MAX, root)) {
                return false;
            }
        } else {
            // The fixed root is the stretch directly before the first data sector, so its start is
            // found by stepping back from there.
            root.resize(static_cast<std::size_t>(rootSectors_ * bps_));
            if (!readAt(fd_, root.data(), root.size(), (firstData_ - rootSectors_) * bps_)) {
                return false;
            }
        }
        return extractDirectory(root, folder, 0);
    }

private:
    // The gate in front of next(), seen_ and clusterOffset(), none of which checks its argument.
    // Free entries (0) and the reserved number 1 fail it too.
    bool validCluster(std::uint64_t c) const { return c >= 2 && c < clusters_ + 2; }

    std::uint32_t next(std::uint32_t c) const {
        switch (type_) {
            case FatType::Fat12: {
                const std::size_t at = c + c / 2;
                // An entry begins in the middle of a byte when the cluster number is odd, so two
                // bytes are read and the half not wanted is dropped. With the bytes 03 40 from
                // offset 3 on, cluster 2 reads 0x4003 and keeps 0x003.
                const std::uint32_t v = get16(fat_.data() + at);
                return (c & 1) ? v >> 4 : v & 0xFFF;
            }
            case FatType::Fat16:
                return get16(fat_.data() + static_cast<std::size_t>(c) * 2);
            case FatType::Fat32:
                // The top four bits of a FAT32 entry are not part of the cluster number and may
                // hold anything.
                return get32(fat_.data() + static_cast<std::size_t>(c) * 4) & 0x0FFFFFFF;
        }
        return 0;
    }

    bool endMark(std::uint32_t v) const {
        return type_ == FatType::Fat12 ? v >= 0xFF8 : type_ == FatType::Fat16 ? v >= 0xFFF8 : v >= 0x0FFFFFF8;
    }

    // The clusters of a chain, at most `limit` bytes' worth; false for a
    // chain that loops or leaves the file system.
    bool chain(std::uint32_t first, std::uint64_t limit, std::vector<std::uint32_t> &out) {
        out.clear();
        const std::uint64_t cb = static_cast<std::uint64_t>(spc_) * bps_;
        // A cluster met twice in one chain is a loop, even inside a file's size.
        if (++generation_ == 0) {
            // Stamping clusters with a number per chain saves clearing the table for every file.
            // Once the counter wraps, old stamps could match new ones, so the table is cleared
            // then and 0 stays the mark for "never met".
            std::fill(seen_.begin(), seen_.end(), 0);
            generation_ = 1;
        }
        std::uint32_t c = first;
        while (true) {
            if (!validCluster(c)) {
                complain("a cluster chain leaves the file system (cluster %u)", c);
                return false;
            }
            // Only a repeat within the current chain counts. Two files that share clusters have
            // different stamps and both pass, which is what writeLimit() is there to bound.
            if (seen_[c] == generation_) {
                complain("a cluster chain loops (cluster %u)", c);
                return false;
            }
            seen_[c] = generation_;
            out.push_back(c);
            // Stops as soon as the limit is covered and does not look at the rest of the chain.
            // For 5000 bytes and clusters of 4096 it returns after the second one. Folders have no
            // recorded size and pass UINT64_MAX, so they run to the end mark.
            if (static_cast<std::uint64_t>(out.size()) * cb >= limit) {
                return true;
            }
            const std::uint32_t n = next(c);
            if (endMark(n)) {
                return true;
            }
            c = n;
        }
    }

    std::uint64_t clusterOffset(std::uint32_t c) const {
        return (firstData_ + static_cast<std::uint64_t>(c - 2) * spc_) * bps_;
    }

    // The result is a whole number of clusters. Its size is bounded by the image, because chain()
    // lists no cluster twice.
    bool readChain(std::uint32_t first, std::uint64_t limit, std::vector<unsigned char> &out) {
        std::vector<std::uint32_t> clusters;
        if (!chain(first, limit, clusters)) {
            return false;
        }
        const std::size_t cb = static_cast<std::size_t>(spc_) * bps_;
        out.resize(clusters.size() * cb);
        for (std::size_t i = 0; i < clusters.size(); ++i) {
            if (!readAt(fd_, out.data() + i * cb, cb, clusterOffset(clusters[i]))) {
                complain("cannot read cluster %u", clusters[i]);
                return false;
            }
        }
        return true;
    }

    // A name must be exactly one path component. Backslashes are refused along with slashes, and
    // so is a zero byte, at which the system calls would cut the path short.
    static bool safeName(const std::string &n) {
        return !n.empty() && n != "." && n != ".." && n.find('/') == std::string::npos &&
               n.find('\\') == std::string::npos && n.find('\0') == std::string::npos;
    }

    static std::string shortNameText(const unsigned char *e) {
        auto part = [](const unsigned char *p, std::size_t n, bool lower) {
            std::string s;
            for (std::size_t i = 0; i < n; ++i) {
                s += static_cast<char>(p[i]);
            }
            // For a field of nothing but spaces the search returns npos, and npos + 1 is 0, so the
            // whole text is erased.
            s.erase(s.find_last_not_of(' ') + 1);
            std::string out;
            for (char c : s) {
                auto u = static_cast<unsigned char>(c);
                if (lower && u >= 'A' && u <= 'Z') {
                    u = static_cast<unsigned char>(u - 'A' + 'a');
                }
                if (u >= 0x80) {
                    out += static_cast<char>(0xC0 | u >> 6);  // as Latin-1
                    out += static_cast<char>(0x80 | (u & 0x3F));
                } else {
                    out += static_cast<char>(u);
                }
            }
            return out;
        };
        unsigned char first[8];
        std::memcpy(first, e, 8);
        // 0xE5 as a first byte marks a deleted entry, so a name that really begins with it is
        // stored with 0x05 instead.
        if (first[0] == 0x05) {
            first[0] = 0xE5;
        }
        std::string name = part(first, 8, e[12] & 0x08);
        const std::string ext = part(e + 8, 3, e[12] & 0x10);
        if (!ext.empty()) {
            name += "." + ext;
        }
        return name;
    }

    // Goes through the 32-byte entries in order, gathering long-name pieces until the short entry
    // that owns them arrives, and then creates the file or folder under the name found.
    bool extractDirectory(const std::vector<unsigned char> &bytes, const std::string &folder, int depth) {
        if (depth > kMaxDepth) {
            complain("folders nested too deep");
            return false;
        }
        if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
            complain("cannot create %s: %s", folder.c_str(), std::strerror(errno));
            return false;
        }
        struct stat st;
        // mkdir reports EEXIST for a file or a symbolic link of that name as well. lstat does not
        // follow links, so a link already standing there is refused instead of being written
        // through.
        if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            complain("%s is not a folder", folder.c_str());
            return false;
        }
        // One bad entry does not stop the others: the walk goes on and the failure is remembered.
        // A non-zero result may therefore leave a partly filled folder behind.
        bool ok = true;
        std::u16string lfn;
        // State of the long name: a positive value is the piece expected next, 0 means there is
        // none, and -1 means all pieces are in and the next entry should be the short one.
        int lfnNext = 0;
        std::uint8_t lfnSum = 0;
        for (std::size_t at = 0; at + 32 <= bytes.size(); at += 32) {
            const unsigned char *e = bytes.data() + at;
            // A zero first byte ends the folder, and whatever follows it is not looked at.
            if (e[0] == 0) {
                break;
            }
            if (e[0] == 0xE5) {
                lfnNext = 0;
                continue;
            }
            // Has to come before the test for the volume label, because the long-entry attributes
            // 0x0F include the label bit 0x08.
            if ((e[11] & 0x3F) == 0x0F) {
                const int ord = e[0] & 0x1F;
                // The first piece met has the highest number and fixes the length. 0x42 makes room
                // for 26 units and expects piece 2, then piece 1. Later pieces only count down
                // from there, so the index below stays inside the string.
                if (e[0] & 0x40) {
                    lfn.assign(static_cast<std::size_t>(ord) * 13, u'\0');
                    lfnSum = e[13];
                    lfnNext = ord;
                }
                if (ord == 0 || ord != lfnNext || e[13] != lfnSum) {
                    lfnNext = 0;
                    continue;
                }
                static const int offsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
                for (int i = 0; i < 13; ++i) {
                    lfn[static_cast<std::size_t>(ord - 1) * 13 + static_cast<std::size_t>(i)] =
                        static_cast<char16_t>(get16(e + offsets[i]));
                }
                --lfnNext;
                if (lfnNext == 0) {
                    lfnNext = -1;  // complete, waiting for its short entry
                }
                continue;
            }
            // The checksum shows whether the pieces belong to this short entry. If they do not,
            // for example because a tool without long names replaced the short entry, the file is
            // still copied under its short name.
            const bool haveLong = lfnNext == -1 && shortNameChecksum(e) == lfnSum;
            lfnNext = 0;
            if (e[11] & 0x08) {
                continue;  // the volume label
            }
            std::string name;
            if (haveLong) {
                std::u16string units = lfn;
                const std::size_t end = units.find(u'\0');
                if (end != std::u16string::npos) {
                    units.resize(end);
                }
                name = utf16ToUtf8(units);
            } else {
                name = shortNameText(e);
            }
            // These are part of any normal sub-folder, so they are passed over without an error
            // before safeName() would refuse them.
            if (name == "." || name == "..") {
                continue;
            }
            if (!safeName(name)) {
                complain("refused the name \"%s\"", name.c_str());
                ok = false;
                continue;
            }
            std::uint32_t cluster = get16(e + 26);
            if (type_ == FatType::Fat32) {
                cluster |= get16(e + 20) << 16;
            }
            const std::string path = folder + "/" + name;
            if (e[11] & 0x10) {
                // The number is recorded before going down, so a folder that contains itself is
                // caught on the way, and each starting cluster is followed from a folder entry
                // just once. Cluster 0 is refused too, as it stands for the root and has no chain.
                if (!visited_.insert(cluster).second || cluster == 0) {
                    complain("folder %s reached twice, skipped", path.c_str());
                    ok = false;
                    continue;
                }
                std::vector<unsigned char> sub;
                if (!readChain(cluster, UINT64_MAX, sub) || !extractDirectory(sub, path, depth + 1)) {
                    ok = false;
                }
            } else if (!extractFile(path, cluster, get32(e + 28))) {
                ok = false;
            }
        }
        return ok;
    }

    bool extractFile(const std::string &path, std::uint32_t cluster, std::uint32_t size) {
        // An existing file is emptied and overwritten, but a symbolic link as the last part of the
        // path makes the open fail.
        const int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (out < 0) {
            complain("cannot create %s: %s", path.c_str(), std::strerror(errno));
            return false;
        }
        bool ok = true;
        // An empty file owns no clusters, so its cluster field is ignored and only the file itself
        // is created.
        if (size > 0) {
            std::vector<std::uint32_t> clusters;
            ok = chain(cluster, size, clusters);
            const std::size_t cb = static_cast<std::size_t>(spc_) * bps_;
            // chain() also returns true when an end mark comes before the limit, so a chain that
            // is too short has to be found here. The file already exists by then and stays behind
            // empty.
            if (ok && static_cast<std::uint64_t>(clusters.size()) * cb < size) {
                complain("%s: its chain ends before its size", path.c_str());
                ok = false;
            }
            std::vector<unsigned char> buffer(cb);
            std::uint64_t done = 0;
            for (std::size_t i = 0; ok && i < clusters.size() && done < size; ++i) {
                // The last cluster is used only in part: 5000 bytes are copied as 4096 and then
                // 904.
                const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(cb, size - done));
                // Checked before the write, and written_ runs over all files of the image, so many
                // entries that point at the same data add up. For an image of 1 MiB the limit is
                // 68 MiB.
                if (written_ + n > writeLimit()) {
                    complain("the copy outgrows the image, stopped");
                    ok = false;
                    break;
                }
                ok = readAt(fd_, buffer.data(), n, clusterOffset(clusters[i])) &&
                     writeAt(out, buffer.data(), n, done);
                done += n;
                written_ += n;
            }
        }
        ::close(out);
        return ok;
    }

    // Cross-linked files can name the same clusters again and again.
    std::uint64_t writeLimit() const { return 4 * imageBytes_ + (64ull << 20); }

    int fd_;
    std::uint64_t imageBytes_ = 0;
    std::uint32_t bps_ = 0, spc_ = 0, reserved_ = 0, fats_ = 0, rootEntries_ = 0;
    std::uint64_t rootSectors_ = 0, fatStart_ = 0, firstData_ = 0, clusters_ = 0;
    std::uint32_t rootCluster_ = 0;
    FatType type_ = FatType::Fat16;
    std::vector<unsigned char> fat_;
    // First clusters of the folders entered so far, kept for the whole extraction and not per
    // level.
    std::set<std::uint32_t> visited_;
    std::vector<std::uint32_t> seen_;  // the generation of the chain that last met each cluster
    std::uint32_t generation_ = 0;
    std::uint64_t written_ = 0;
};

}  // namespace

// Size, layout and tree are all checked before the output file is opened, so a bad argument or an
// unusable name leaves nothing on disk.
FAT_EXPORT int fat_make_image(const char *folder, const char *size, const char *image, const char *label,
                              int /*flags*/) {
    if (!folder || !image) {
        complain("no folder or image given");
        return 1;
    }
    std::uint64_t bytes = 0;
    if (!parseSize(size, bytes)) {
        complain("bad size \"%s\"", size ? size : "");
        return 1;
    }
    Geometry g;
    if (!chooseGeometry(bytes, g)) {
        return 1;
    }
    std::string top = folder;
    // Drops trailing slashes, but keeps a lone "/" so that the path does not become empty.
    while (top.size() > 1 && top.back() == '/') {
        top.pop_back();
    }
    Node root;
    root.directory = true;
    struct stat st;
    // stat follows links, so the top folder itself may be given as a symbolic link, unlike
    // anything scanTree() finds inside it.
    if (::stat(top.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        complain("no folder %s", folder);
        return 1;
    }
    root.mtime = st.st_mtime;
    if (!scanTree(top, root, 0)) {
        return 1;
    }
    std::string volume = label ? label : "";
    if (volume.size() > 11) {
        volume.resize(11);
    }
    // The label takes one entry of the root. Together with the long entries this is what
    // allocate() holds against the fixed root size.
    std::uint32_t rootEntries = volume.empty() ? 0 : 1;
    for (const Node &c : root.children) {
        rootEntries += c.entryCount();
    }
    // Kept in the same folder as the image, since rename can replace a file in one step only
    // within one file system.
    const std::string partial = std::string(image) + ".partial";
    const int fd = ::open(partial.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        complain("cannot create %s: %s", partial.c_str(), std::strerror(errno));
        return 1;
    }
    Writer writer(g, fd);
    // The order matters. ftruncate gives the file its full length with zeros in it, which the
    // folder tables count on; allocate() must come before write(); and fsync comes before the
    // rename, so the old image is not replaced by one whose data has yet to reach the disk.
    bool ok = ::ftruncate(fd, static_cast<off_t>(bytes)) == 0 && writer.allocate(root, true, rootEntries) &&
              writer.write(root, volume) && ::fsync(fd) == 0;
    ::close(fd);
    if (ok && ::rename(partial.c_str(), image) != 0) {
        complain("cannot write %s: %s", image, std::strerror(errno));
        ok = false;
    }
    // Also reached when the rename fails, so the partial file is removed on each failure after it
    // was opened.
    if (!ok) {
        ::unlink(partial.c_str());
        return 1;
    }
    return 0;
}

// Opens the image for reading only. The target folder is created if it is missing, but its parent
// has to exist, as mkdir makes a single level.
FAT_EXPORT int fat_extract_image(const char *image, const char *folder) {
    if (!image || !folder) {
        complain("no image or folder given");
        return 1;
    }
    const int fd = ::open(image, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        complain("cannot read %s: %s", image, std::strerror(errno));
        return 1;
    }
    std::string top = folder;
    while (top.size() > 1 && top.back() == '/') {
        top.pop_back();
    }
    Reader reader(fd);
    const bool ok = reader.open() && reader.extract(top);
    ::close(fd);
    return ok ? 0 : 1;
}

FAT_EXPORT long long fat_get_partition_size(const char *image) {
    struct stat st;
    if (!image || ::stat(image, &st) != 0) {
        return -1;
    }
    // This is the length of the file, not the sector count in its boot sector, and nothing checks
    // that the file holds a FAT file system.
    return static_cast<long long>(st.st_size);
}
