// The Android boot image (header version 0): builder and splitter.
#include "tailorix/bootimg.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <QCryptographicHash>
#include <QFile>

#include "win32/win32.h"

namespace tailorix {

namespace {

// Assembles and takes apart boot images made of a 608-byte header followed by kernel, ramdisk and
// optional second stage, each starting on a page boundary. mkbootimg collects the options, loads
// the parts into memory, hashes them into the header's id and writes header and parts, padding
// each to the page size. unpackbootimg goes the other way: it decodes the header, checks that the
// parts lie within the file, and only then creates output, copying each part in chunks. Both share
// BootHeader and the path translation in hostPath, and neither keeps state between calls.
constexpr size_t kHeaderSize = 608;
constexpr size_t kNameSize = 16;
constexpr size_t kCmdlineSize = 512;
// The id follows the command line directly: 64 + 512 = 576, and its 32 bytes end at 608, which is
// kHeaderSize.
constexpr size_t kIdOffset = 576;

// Holds the fields in host form; encode places them in the image's byte layout. The zero defaults
// matter, because whatever mkbootimg leaves unset, such as the tail of name, cmdline and id, goes
// into the image as zeros.
struct BootHeader {
    quint32 kernelSize = 0, kernelAddr = 0;
    quint32 ramdiskSize = 0, ramdiskAddr = 0;
    quint32 secondSize = 0, secondAddr = 0;
    quint32 tagsAddr = 0, pageSize = 0;
    char name[kNameSize] = {};
    char cmdline[kCmdlineSize] = {};
    unsigned char id[32] = {};
};

// Stores the low byte first whatever the host's byte order: 0x10008000 becomes 00 80 00 10.
void putWord(unsigned char *at, quint32 v) {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<unsigned char>(v >> (8 * i));
    }
}

// Reverses putWord. Each byte is widened to quint32 before its shift, so a top byte of 0x80 or
// more never lands in the sign bit of an int.
quint32 word(const unsigned char *at) {
    return quint32(at[0]) | quint32(at[1]) << 8 | quint32(at[2]) << 16 | quint32(at[3]) << 24;
}

// Word i goes to offset 8 + 4 * i, so the page size (i = 7) lands at 36, and bytes 40 to 47 stay
// zero before the name at 48. unpackbootimg reads the same offsets by hand, so a layout change has
// to be made in both places.
std::vector<unsigned char> encode(const BootHeader &h) {
    std::vector<unsigned char> out(kHeaderSize, 0);
    std::memcpy(out.data(), "ANDROID!", 8);
    const quint32 words[] = {h.kernelSize, h.kernelAddr, h.ramdiskSize, h.ramdiskAddr,
                             h.secondSize, h.secondAddr, h.tagsAddr,    h.pageSize};
    for (size_t i = 0; i < 8; ++i) {
        putWord(out.data() + 8 + 4 * i, words[i]);
    }
    std::memcpy(out.data() + 48, h.name, kNameSize);
    std::memcpy(out.data() + 64, h.cmdline, kCmdlineSize);
    std::memcpy(out.data() + kIdOffset, h.id, sizeof h.id);
    return out;
}

// An empty result means the path could not be resolved; callers test for it before they open
// anything.
QString hostPath(const char *path) {
    const auto host = win32::resolvePath(win32::fromAcp(QByteArray(path)));
    return host ? *host : QString();
}

bool loadFile(const char *path, QByteArray &data) {
    const QString host = hostPath(path);
    QFile f(host);
    if (host.isEmpty() || !f.open(QIODevice::ReadOnly)) {
        return false;
    }
    data = f.readAll();
    // The size comparison catches a read that stopped early. An empty file loads successfully as
    // empty data.
    return f.error() == QFile::NoError && data.size() == f.size();
}

// Accepts the number with or without "0x". Text that is no hex number gives 0, and anything after
// the digits is ignored.
quint32 parseHex(const char *text) {
    return static_cast<quint32>(std::strtoul(text, nullptr, 16));
}

int usage() {
    std::fprintf(stderr,
                 "usage: mkbootimg\n"
                 "       --kernel <filename>\n"
                 "       --ramdisk <filename>\n"
                 "       [ --second <2ndbootloader-filename> ]\n"
                 "       [ --cmdline <kernel-commandline> ]\n"
                 "       [ --board <boardname> ]\n"
                 "       [ --base <address> ]\n"
                 "       [ --pagesize <pagesize> ]\n"
                 "       -o|--output <filename>\n");
    return 1;
}

// Fills the last page with zeros: the 608-byte header with 2048-byte pages gets 1440 of them, and
// an exact multiple gets none. The zero buffer limits the page to 16384 bytes, which the page
// sizes mkbootimg accepts stay well below.
bool writePadded(FILE *out, const char *data, size_t size, size_t page) {
    static const std::vector<char> zeros(16384, 0);
    if (size && std::fwrite(data, 1, size, out) != size) {
        return false;
    }
    const size_t rest = size % page;
    return rest == 0 || std::fwrite(zeros.data(), 1, page - rest, out) == page - rest;
}

// The part's bytes go in first, then its size as four little-endian bytes. An empty part still
// adds its four zero bytes, so a missing second stage takes part in the digest too.
void hashPart(QCryptographicHash &sha, const QByteArray &data) {
    unsigned char size[4];
    putWord(size, static_cast<quint32>(data.size()));
    sha.addData(data);
    sha.addData(reinterpret_cast<const char *>(size), 4);
}

}  // namespace

int mkbootimg(int argc, const char *const *argv) {
    const char *output = nullptr, *kernel = nullptr, *ramdisk = nullptr, *second = nullptr;
    const char *cmdline = "", *board = "";
    quint32 base = 0x10000000, kernelOffset = 0x8000, ramdiskOffset = 0x1000000;
    quint32 secondOffset = 0xF00000, tagsOffset = 0x100, pageSize = 2048;

    argc--;
    argv++;
    while (argc > 0) {
        // Options are consumed in pairs, so a last option without its value ends in the usage
        // text.
        if (argc < 2) {
            return usage();
        }
        const std::string option = argv[0];
        const char *value = argv[1];
        argc -= 2;
        argv += 2;
        if (option == "--output" || option == "-o") {
            output = value;
        } else if (option == "--kernel") {
            kernel = value;
        } else if (option == "--ramdisk") {
            ramdisk = value;
        } else if (option == "--second") {
            second = value;
        } else if (option == "--cmdline") {
            cmdline = value;
        } else if (option == "--board") {
            board = value;
        } else if (option == "--base") {
            base = parseHex(value);
        } else if (option == "--kernel_offset") {
            kernelOffset = parseHex(value);
        } else if (option == "--ramdisk_offset") {
            ramdiskOffset = parseHex(value);
        } else if (option == "--second_offset") {
            secondOffset = parseHex(value);
        } else if (option == "--tags_offset") {
            tagsOffset = parseHex(value);
        } else if (option == "--pagesize") {
            pageSize = static_cast<quint32>(std::strtoul(value, nullptr, 10));
            // Checked during parsing, so a bad page size returns -1 before a missing kernel or
            // output can be reported.
            if (pageSize != 2048 && pageSize != 4096) {
                std::fprintf(stderr, "error: unsupported page size %d\n", static_cast<int>(pageSize));
                return -1;
            }
        }
        // Anything else, an empty pair included, is passed over.
    }

    BootHeader h;
    h.pageSize = pageSize;
    // The sums are 32-bit and wrap. With the defaults the kernel goes to 0x10008000, the ramdisk
    // to 0x11000000, the second stage to 0x10F00000 and the tags to 0x10000100.
    h.kernelAddr = base + kernelOffset;
    h.ramdiskAddr = base + ramdiskOffset;
    h.secondAddr = base + secondOffset;
    h.tagsAddr = base + tagsOffset;

    if (!output) {
        std::fprintf(stderr, "error: no output filename specified\n");
        return 1;
    }
    if (!kernel) {
        std::fprintf(stderr, "error: no kernel image specified\n");
        return 1;
    }
    if (!ramdisk) {
        std::fprintf(stderr, "error: no ramdisk image specified\n");
        return 1;
    }
    // The comparison keeps a byte for the terminator, which is what makes the strcpy below fit: at
    // most 15 characters here, and at most 511 for the command line.
    if (std::strlen(board) >= kNameSize) {
        std::fprintf(stderr, "error: board name too large\n");
        return 1;
    }
    std::strcpy(h.name, board);
    if (std::strlen(cmdline) >= kCmdlineSize) {
        std::fprintf(stderr, "error: kernel commandline too large\n");
        return 1;
    }
    std::strcpy(h.cmdline, cmdline);

    QByteArray kernelData, ramdiskData, secondData;
    if (!loadFile(kernel, kernelData)) {
        std::fprintf(stderr, "error: could not load kernel '%s'\n", kernel);
        return 1;
    }
    // The word NONE stands for no ramdisk: the data stays empty, the header gets size 0 and no
    // page is written for it.
    if (std::strcmp(ramdisk, "NONE") != 0 && !loadFile(ramdisk, ramdiskData)) {
        std::fprintf(stderr, "error: could not load ramdisk '%s'\n", ramdisk);
        return 1;
    }
    if (second && !loadFile(second, secondData)) {
        std::fprintf(stderr, "error: could not load secondstage '%s'\n", second);
        return 1;
    }
    h.kernelSize = static_cast<quint32>(kernelData.size());
    h.ramdiskSize = static_cast<quint32>(ramdiskData.size());
    h.secondSize = static_cast<quint32>(secondData.size());

    QCryptographicHash sha(QCryptographicHash::Sha1);
    hashPart(sha, kernelData);
    hashPart(sha, ramdiskData);
    hashPart(sha, secondData);
    const QByteArray digest = sha.result();
    // SHA-1 yields 20 bytes, so the last 12 of the 32 id bytes remain zero.
    std::memcpy(h.id, digest.constData(), static_cast<size_t>(digest.size()));

    const QString host = hostPath(output);
    const QByteArray hostName = QFile::encodeName(host);
    FILE *out = host.isEmpty() ? nullptr : std::fopen(hostName.constData(), "wb");
    bool ok = out != nullptr;
    if (ok) {
        const std::vector<unsigned char> header = encode(h);
        // The order of these calls is the image layout, and the chain stops at the first failed
        // write. With 2048-byte pages a 5000-byte kernel starts at 2048 and takes 6144 bytes with
        // its padding, so the ramdisk starts at 8192.
        ok = writePadded(out, reinterpret_cast<const char *>(header.data()), header.size(), pageSize) &&
             writePadded(out, kernelData.constData(), kernelData.size(), pageSize) &&
             (ramdiskData.isEmpty() ||
              writePadded(out, ramdiskData.constData(), ramdiskData.size(), pageSize)) &&
             (secondData.isEmpty() || writePadded(out, secondData.constData(), secondData.size(), pageSize));
    }
    // Saved before fclose and remove get a chance to overwrite the reason for a failed write.
    const int why = errno;
    // Buffered data may reach the disk only here, so a failed close counts as a failed write.
    if (out && std::fclose(out) != 0) {
        ok = false;
    }
    if (!ok) {
        if (!host.isEmpty()) {
            std::remove(hostName.constData());
        }
        std::fprintf(stderr, "error: failed writing '%s': %s\n", output, std::strerror(why ? why : errno));
        return 1;
    }
    return 0;
}

namespace {

// Copies `size` bytes from `offset` of the image to a new file.
bool copyPart(QFile &image, quint64 offset, quint32 size, const QString &target) {
    QFile out(target);
    if (!image.seek(static_cast<qint64>(offset)) || !out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    char buffer[65536];
    quint64 left = size;
    while (left > 0) {
        const qint64 want = static_cast<qint64>(std::min<quint64>(left, sizeof buffer));
        const qint64 got = image.read(buffer, want);
        if (got != want || out.write(buffer, got) != got) {
            return false;
        }
        left -= static_cast<quint64>(got);
    }
    // Pushes out what QFile still buffers, so that a late write error shows in the result and is
    // not lost when the file closes.
    return out.flush();
}

bool writeText(const QString &path, const QByteArray &value) {
    QFile f(path);
    // Written as the tool's text mode does: the line ends in CR LF.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(value + "\r\n") == value.size() + 2;
}

// Rounds up to whole pages: with 2048-byte pages 608 gives 2048, 4097 gives 6144 and 0 stays 0.
// The page must not be zero. The 64-bit type keeps sums of 32-bit header sizes from wrapping.
quint64 pagesOf(quint64 size, quint64 page) {
    return (size + page - 1) / page * page;
}

}  // namespace

int unpackbootimg(const char *image, const char *folder) {
    const QString imageHost = hostPath(image);
    QFile in(imageHost);
    if (imageHost.isEmpty() || !in.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "error: could not open '%s'\n", image);
        return -1;
    }
    unsigned char raw[kHeaderSize];
    if (in.read(reinterpret_cast<char *>(raw), kHeaderSize) != static_cast<qint64>(kHeaderSize)) {
        std::fprintf(stderr, "error: '%s' is too short for a boot image header\n", image);
        return -1;
    }
    BootHeader h;
    h.kernelSize = word(raw + 8);
    h.kernelAddr = word(raw + 12);
    h.ramdiskSize = word(raw + 16);
    h.secondSize = word(raw + 24);
    h.pageSize = word(raw + 36);
    std::memcpy(h.cmdline, raw + 64, kCmdlineSize);
    // The field can be filled to its last byte without a terminator, and printf and QByteArray
    // below read up to one.
    h.cmdline[kCmdlineSize - 1] = '\0';

    // The header comes from the image: it must describe this file.
    const quint64 page = h.pageSize;
    // Clearing the lowest set bit leaves zero only for a power of two: 4096 & 4095 is 0, 3000 &
    // 2999 is not. The range test also keeps zero away from the division in pagesOf, and allows
    // larger pages than mkbootimg writes.
    if (page < 2048 || page > 16384 || (page & (page - 1)) != 0) {
        std::fprintf(stderr, "error: unsupported page size %u\n", h.pageSize);
        return -1;
    }
    // Follows the layout writePadded produces: each part starts where the previous one ends after
    // padding.
    const quint64 kernelAt = pagesOf(kHeaderSize, page);
    const quint64 ramdiskAt = kernelAt + pagesOf(h.kernelSize, page);
    const quint64 secondAt = ramdiskAt + pagesOf(h.ramdiskSize, page);
    const quint64 fileSize = static_cast<quint64>(in.size());
    // Compares the bare sizes, so an image that lacks the padding after its last part still
    // passes. The second stage is tested only when present, since its computed start may then lie
    // beyond the end of the file.
    if (kernelAt + h.kernelSize > fileSize || ramdiskAt + h.ramdiskSize > fileSize ||
        (h.secondSize && secondAt + h.secondSize > fileSize)) {
        std::fprintf(stderr, "error: '%s' is shorter than its header says\n", image);
        return -1;
    }

    // The header stores only the final kernel address, so the base is worked out from the default
    // kernel offset: 0x10008000 gives 10000000.
    const quint32 base = h.kernelAddr - 0x8000;
    std::printf("BOARD_KERNEL_CMDLINE %s\n", h.cmdline);
    std::printf("BOARD_KERNEL_BASE %08x\n", base);
    std::printf("BOARD_PAGE_SIZE %d\n", static_cast<int>(h.pageSize));
    std::fflush(stdout);

    const QString folderHost = hostPath(folder);
    if (folderHost.isEmpty()) {
        std::fprintf(stderr, "error: bad output folder '%s'\n", folder);
        return -1;
    }
    std::string name = image;
    // Looks for both kinds of separator, as Windows paths may use either. An image "out\boot.img"
    // gives "boot.img-cmdline", "boot.img-base" and "boot.img-pagesize" in the folder; without a
    // separator the whole argument is the name.
    const size_t cut = name.find_last_of("/\\");
    if (cut != std::string::npos) {
        name = name.substr(cut + 1);
    }
    const QString stem = folderHost + QLatin1Char('/') + win32::fromAcp(QByteArray::fromStdString(name));
    char text[16];
    std::snprintf(text, sizeof text, "%08x", base);
    const QByteArray baseText(text);
    // Stops at the first file that fails. A second stage of size 0 creates no kernel.dtb at all,
    // while an empty ramdisk still gets its empty file.
    const bool ok = writeText(stem + QLatin1String("-cmdline"), QByteArray(h.cmdline)) &&
                    writeText(stem + QLatin1String("-base"), baseText) &&
                    writeText(stem + QLatin1String("-pagesize"), QByteArray::number(h.pageSize)) &&
                    copyPart(in, kernelAt, h.kernelSize, folderHost + QLatin1String("/uImage")) &&
                    copyPart(in, ramdiskAt, h.ramdiskSize, folderHost + QLatin1String("/ramdisk.img")) &&
                    (h.secondSize == 0 ||
                     copyPart(in, secondAt, h.secondSize, folderHost + QLatin1String("/kernel.dtb")));
    if (!ok) {
        std::fprintf(stderr, "error: could not write into '%s'\n", folder);
        return -1;
    }
    return 0;
}

}  // namespace tailorix
