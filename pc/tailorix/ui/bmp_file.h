// The Windows bitmap files of the logo partition: a reader that also takes the
// 56-byte info header some converters write, and writers of the 16-bit RGB565
// (bit-field masks) and 24-bit forms the device's boot loader draws.
#pragma once

#include <QtGlobal>

class QDataStream;
class QImage;
class QString;
class QWidget;

struct BmpFileHeader {
    quint16 type = 0x4D42;  // "BM"
    quint32 size = 0;
    quint16 reserved1 = 0;
    quint16 reserved2 = 0;
    quint32 offBits = 0;
};

struct BmpInfoHeader {
    quint32 size = 40;
    qint32 width = 0;
    qint32 height = 0;  // positive: rows bottom-up
    quint16 planes = 1;
    quint16 bitCount = 0;
    quint32 compression = 0;
    quint32 sizeImage = 0;
    qint32 xPelsPerMeter = 0;
    qint32 yPelsPerMeter = 0;
    quint32 clrUsed = 0;
    quint32 clrImportant = 0;
};

// Field by field, little-endian, whatever the stream's byte order was.
void writeBmpFileHeader(QDataStream &out, const BmpFileHeader &header);
void writeBmpInfoHeader(QDataStream &out, const BmpInfoHeader &header);

// Decodes a BMP whose info header is 56 bytes (40 plus the four masks); false,
// the image untouched, for any other header or an unreadable file.
bool loadBmpV3(QImage &image, const QString &path);
// Write an RGB565 image as a 16-bit file, a 32-bit RGB image as a 24-bit file;
// boxes on `parent` for an unopenable file or a wrong format.
bool saveBmp16(QWidget *parent, const QString &path, const QImage &image);
bool saveBmp24(QWidget *parent, const QString &path, const QImage &image);
