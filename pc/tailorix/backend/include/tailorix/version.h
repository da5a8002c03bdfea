// The Android version of an unpacked image, compared to pick file layouts and
// property names that changed between releases.
#pragma once

#include <QString>

namespace tailorix {

class VersionNumber {
public:
    VersionNumber() = default;
    VersionNumber(int majorNumber, int minorNumber, int microNumber)
        : major{majorNumber},
          minor{minorNumber},
          micro{microNumber},
          text{QStringLiteral("%1.%2.%3").arg(majorNumber).arg(minorNumber).arg(microNumber)} {}

    void clear() {
        major = 0;
        minor = 0;
        micro = 0;
        text.clear();
    }

    bool operator>=(const VersionNumber &other) const {
        if (major != other.major) {
            return major > other.major;
        }
        if (minor != other.minor) {
            return minor > other.minor;
        }
        return micro >= other.micro;
    }

    int major = 0;
    int minor = 0;
    int micro = 0;
    QString text;
};

}  // namespace tailorix
