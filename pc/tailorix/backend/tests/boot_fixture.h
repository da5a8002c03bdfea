// Test support for the boot image tools: newc archives made by hand (names
// no archiver would write), shell commands for the independent peers
// (GNU cpio, Debian's mkbootimg and abootimg, gzip, python3), and boot images
// made by Debian's mkbootimg from a small ramdisk tree.
#pragma once

#include <cstdio>

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace tailorix_test {

struct NewcEntry {
    QByteArray name;
    unsigned mode;
    QByteArray data;
};

inline QByteArray newcArchive(const std::vector<NewcEntry> &entries, bool trailer = true) {
    QByteArray out;
    auto add = [&out](const NewcEntry &e) {
        char header[111];
        std::snprintf(header, sizeof header, "070701%08x%08x%08x%08x%08x%08x%08x%08x%08x%08x%08x%08x%08x", 1u,
                      e.mode, 0u, 0u, 1u, 0u, static_cast<unsigned>(e.data.size()), 0u, 0u, 0u, 0u,
                      static_cast<unsigned>(e.name.size() + 1), 0u);
        out += QByteArray(header, 110) + e.name + '\0';
        out += QByteArray((4 - out.size() % 4) % 4, '\0');
        out += e.data;
        out += QByteArray((4 - out.size() % 4) % 4, '\0');
    };
    for (const NewcEntry &e : entries) {
        add(e);
    }
    if (trailer) {
        add({"TRAILER!!!", 0, {}});
    }
    return out;
}

struct ShellRun {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs `command` with bash in `folder`.
inline ShellRun shell(const QString &command, const QString &folder = {}) {
    QProcess p;
    if (!folder.isEmpty()) {
        p.setWorkingDirectory(folder);
    }
    p.start(QStringLiteral("bash"), {QStringLiteral("-c"), command});
    p.closeWriteChannel();  // nothing waits on a standard input that never ends
    ShellRun r;
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

inline quint32 le32(const QByteArray &bytes, int at) {
    const auto *u = reinterpret_cast<const unsigned char *>(bytes.constData() + at);
    return quint32(u[0]) | quint32(u[1]) << 8 | quint32(u[2]) << 16 | quint32(u[3]) << 24;
}

}  // namespace tailorix_test
