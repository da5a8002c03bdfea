/*
 * Saves images as 16-bit and 24-bit BMP files and loads BMP files with a 56-byte info header. Both
 * savers take the same route: open the target, check the pixel format, fill and stream the two
 * headers, then write the rows through one shared routine that is given a packing function. The
 * loader changes the header size in memory and leaves the decoding to Qt. The savers tell the user
 * about open and format errors, while the loader only returns false.
 */
#include "bmp_file.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QFile>
#include <QImage>
#include <QVector>

#include "tailorix/fileutils.h"
#include "tailorix/logger.h"

namespace {

constexpr quint32 kFileHeaderSize = 14;
constexpr quint32 kInfoHeaderSize = 40;
// Four 32-bit colour masks between headers and pixels, so 16-bit pixels start at 14 + 40 + 16 = 70
// and 24-bit ones at 54.
constexpr quint32 kMaskSize = 16;
// 72 dpi, for pictures that carry no resolution of their own.
constexpr qint32 kDefaultPelsPerMeter = 2834;

QString tr(const char *text) {
    return QCoreApplication::translate("CvxUITool", text);
}

// Bytes per row, rounded up to a multiple of four as BMP requires: 5 pixels of 24 bits are 120
// bits, (120 + 31) / 32 = 4 words, so 16 bytes with one of padding.
quint32 rowSize(int width, int bits) {
    return 4u * ((static_cast<quint32>(width) * static_cast<quint32>(bits) + 31u) / 32u);
}

bool openForWrite(QWidget *parent, QFile &file, const QString &path) {
    const QString host = tailorix::toolPath(path);
    file.setFileName(host);
    if (host.isEmpty() || !file.open(QIODevice::ReadWrite | QIODevice::Truncate)) {
        logCritical(parent, tr("Error"), tr("Unable to open image %1.").arg(path));
        return false;
    }
    return true;
}

// Fields not set here keep the values the structs were created with. A 100 x 50 image at 16 bits
// has rows of 200 bytes, so sizeImage is 10000 and, with the pixels at 70, the file size 10070.
void fillHeaders(const QImage &image, int bits, quint32 offBits, BmpFileHeader &fh, BmpInfoHeader &ih) {
    const quint32 imageSize = rowSize(image.width(), bits) * static_cast<quint32>(image.height());
    fh.size = offBits + imageSize;
    fh.offBits = offBits;
    ih.width = image.width();
    ih.height = image.height();
    ih.bitCount = static_cast<quint16>(bits);
    // 3 is BI_BITFIELDS, which announces the colour masks saveBmp16 writes after the header; 0 is
    // plain uncompressed RGB.
    ih.compression = bits == 16 ? 3 : 0;
    ih.sizeImage = imageSize;
    ih.xPelsPerMeter = image.dotsPerMeterX() > 0 ? image.dotsPerMeterX() : kDefaultPelsPerMeter;
    ih.yPelsPerMeter = image.dotsPerMeterY() > 0 ? image.dotsPerMeterY() : kDefaultPelsPerMeter;
}

// Rows from the last to the first, each padded with zeros; `pixel` packs one
// pixel of a row into the buffer.
template <typename Pack>
bool writeRows(QFile &file, const QImage &image, int bits, Pack pixel) {
    const quint32 size = rowSize(image.width(), bits);
    QByteArray row(static_cast<int>(size), '\0');
    // The positive height in the header means that the bottom row comes first.
    for (int y = image.height() - 1; y >= 0; --y) {
        row.fill('\0');
        for (int x = 0; x < image.width(); ++x) {
            pixel(image, x, y, reinterpret_cast<uchar *>(row.data()));
        }
        if (file.write(row) != row.size()) {
            return false;
        }
    }
    return true;
}

}  // namespace

void writeBmpFileHeader(QDataStream &out, const BmpFileHeader &h) {
    const QDataStream::ByteOrder was = out.byteOrder();
    out.setByteOrder(QDataStream::LittleEndian);
    // Written field by field, since the struct's memory may hold padding after the 2-byte type.
    // The caller's byte order is restored afterwards.
    out << h.type << h.size << h.reserved1 << h.reserved2 << h.offBits;
    out.setByteOrder(was);
}

void writeBmpInfoHeader(QDataStream &out, const BmpInfoHeader &h) {
    const QDataStream::ByteOrder was = out.byteOrder();
    out.setByteOrder(QDataStream::LittleEndian);
    out << h.size << h.width << h.height << h.planes << h.bitCount << h.compression << h.sizeImage
        << h.xPelsPerMeter << h.yPelsPerMeter << h.clrUsed << h.clrImportant;
    out.setByteOrder(was);
}

// The image is assigned only after a successful decode, so on failure the caller keeps the old
// one.
bool loadBmpV3(QImage &image, const QString &path) {
    QFile file(tailorix::toolPath(path));
    if (file.fileName().isEmpty() || !file.open(QIODevice::ReadOnly)) {
        return false;
    }
    QByteArray bytes = file.readAll();
    if (bytes.size() < static_cast<int>(kFileHeaderSize + kInfoHeaderSize)) {
        return false;
    }
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData()) + kFileHeaderSize;
    const quint32 headerSize = p[0] | (p[1] << 8) | (p[2] << 16) | (quint32(p[3]) << 24);
    if (headerSize != 56) {
        return false;
    }
    // 56 fits in the lowest byte and the other three are zero, so changing this one byte makes the
    // size 40. Any colour masks already sit right behind the first 40 bytes, where the shorter
    // header expects them.
    bytes[int(kFileHeaderSize)] = char(kInfoHeaderSize);
    const QImage decoded = QImage::fromData(bytes, "BMP");
    if (decoded.isNull()) {
        return false;
    }
    image = decoded;
    return true;
}

bool saveBmp16(QWidget *parent, const QString &path, const QImage &image) {
    QFile file;
    if (!openForWrite(parent, file, path)) {
        return false;
    }
    if (image.format() != QImage::Format_RGB16) {
        logCritical(parent, tr("Error"), tr("The format of image isn't correct!"));
        return false;
    }
    BmpFileHeader fh;
    BmpInfoHeader ih;
    fillHeaders(image, 16, kFileHeaderSize + kInfoHeaderSize + kMaskSize, fh, ih);
    QDataStream out(&file);
    writeBmpFileHeader(out, fh);
    writeBmpInfoHeader(out, ih);
    // writeBmpInfoHeader has put back the stream's former order, big-endian by default, so it must
    // be set again for the masks.
    out.setByteOrder(QDataStream::LittleEndian);
    // Red, green and blue of the 5-6-5 layout, and no alpha.
    out << quint32(0xF800) << quint32(0x07E0) << quint32(0x001F) << quint32(0);
    if (out.status() != QDataStream::Ok) {
        return false;
    }
    // QDataStream does not buffer, so rows written straight to the file land behind the headers.
    return writeRows(file, image, 16, [](const QImage &img, int x, int y, uchar *row) {
        const quint16 v = reinterpret_cast<const quint16 *>(img.constScanLine(y))[x];
        // Low byte first: pure red, 0xF800, is stored as 00 F8.
        row[2 * x] = uchar(v & 0xFF);
        row[2 * x + 1] = uchar(v >> 8);
    });
}

bool saveBmp24(QWidget *parent, const QString &path, const QImage &image) {
    QFile file;
    if (!openForWrite(parent, file, path)) {
        return false;
    }
    if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32) {
        logCritical(parent, tr("Error"), tr("The format of image isn't correct!"));
        return false;
    }
    BmpFileHeader fh;
    BmpInfoHeader ih;
    fillHeaders(image, 24, kFileHeaderSize + kInfoHeaderSize, fh, ih);
    QDataStream out(&file);
    writeBmpFileHeader(out, fh);
    writeBmpInfoHeader(out, ih);
    if (out.status() != QDataStream::Ok) {
        return false;
    }
    return writeRows(file, image, 24, [](const QImage &img, int x, int y, uchar *row) {
        const QRgb v = reinterpret_cast<const QRgb *>(img.constScanLine(y))[x];
        // Stored as blue, green, red, with alpha dropped: 0xFF102030 becomes 30 20 10.
        row[3 * x] = uchar(v & 0xFF);
        row[3 * x + 1] = uchar((v >> 8) & 0xFF);
        row[3 * x + 2] = uchar((v >> 16) & 0xFF);
    });
}
