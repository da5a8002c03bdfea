// The driver's names for the boot image tools; arguments are handed over as
// the tool's 8-bit strings.
#include <vector>

#include "tailorix/bootimg.h"
#include "tailorix/functions.h"
#include "win32/win32.h"

namespace tailorix {

namespace {

// Registers the boot image tools with the driver and converts each call's Qt strings into a C
// argument vector. Each handler keeps an ArgumentVector on its stack while the tool runs and
// returns the exit code as a one-element JSON array. The pointers are collected only after all
// byte arrays are stored, because they point into those arrays and must not outlive them.
struct ArgumentVector {
    explicit ArgumentVector(const QStringList &args) {
        for (const QString &a : args) {
            bytes.push_back(win32::toAcp(a));
        }
        for (const QByteArray &b : bytes) {
            pointers.push_back(b.constData());
        }
        // Closes the vector as argv is closed; count() leaves this entry out.
        pointers.push_back(nullptr);
    }
    int count() const { return static_cast<int>(bytes.size()); }
    const char *const *data() const { return pointers.data(); }

    std::vector<QByteArray> bytes;
    std::vector<const char *> pointers;
};

}  // namespace

void registerBootImageFunctions() {
    registerBackendFunction("makeRamdiskCpio", 0, 64, "[-f CANNED] OUTPUT FOLDER", [](const QStringList &a) {
        const ArgumentVector v(a);
        return QJsonArray{makeRamdiskCpio(v.count(), v.data())};
    });
    registerBackendFunction("mkbootimg", 1, 64, "mkbootimg [OPTION VALUE]...", [](const QStringList &a) {
        const ArgumentVector v(a);
        return QJsonArray{mkbootimg(v.count(), v.data())};
    });
    registerBackendFunction("unpackbootimg", 2, 2, "IMAGE FOLDER", [](const QStringList &a) {
        const ArgumentVector v(a);
        return QJsonArray{unpackbootimg(v.data()[0], v.data()[1])};
    });
}

}  // namespace tailorix
