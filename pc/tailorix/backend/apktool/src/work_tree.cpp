// The work-tree roots, and the file access every settings file goes through.
#include "work_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <tinyxml.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "tailorix/apktool_interface.h"
#include "tailorix/fileutils.h"
#include "tailorix/logger.h"
#include "win32/win32.h"

namespace tailorix {

// Holds the work tree's roots and does the path checks and file access for the settings code.
// initApkInfo fills the roots; until it succeeds, rootedPath gives empty paths. rootedPath joins a
// root and a relative part, and confined resolves links and refuses what falls outside. loadXml
// reads the file into memory and checks its nesting before TinyXML parses it; saveXml prints to
// memory and leaves the disk to replaceWhole, which renames a finished temporary file over the
// target.
char level2Root[kRootSize];
char apkRoot[kRootSize];
char toolRoot[kRootSize];

namespace {

bool setRoot(char (&root)[kRootSize], const QString &absolute, const char *suffix) {
    const QByteArray text = win32::toAcp(absolute) + suffix;
    // size() leaves out the terminator, so a text of exactly kRootSize bytes is already too long.
    // The copy below takes one byte more to include it.
    if (text.size() >= kRootSize) {
        return false;
    }
    std::memcpy(root, text.constData(), static_cast<size_t>(text.size()) + 1);
    return true;
}

}  // namespace

// The roots are fixed from the current folder at the time of the call: in /work they become
// /work/tmp/level2/, /work/tmp/level2/apk/ and /work/.
int initApkInfo() {
    const QDir level2(QStringLiteral("./tmp/level2/"));
    const QDir apk(QStringLiteral("./tmp/level2/"));
    const QDir tool(QStringLiteral("./"));
    worktree::log(QStringLiteral("Init Apk info"));
    if (!setRoot(level2Root, level2.absolutePath(), "/") || !setRoot(apkRoot, apk.absolutePath(), "/apk/") ||
        !setRoot(toolRoot, tool.absolutePath(), "/")) {
        // A cut root would name another folder: better no roots at all.
        level2Root[0] = apkRoot[0] = toolRoot[0] = '\0';
        worktree::log(QStringLiteral("The work tree's path is too long"));
        return -1;
    }
    const std::u16string wide = win32::fromAcp(apkRoot).toStdU16String();
    // The result is not used, as the call also fails when the folder already exists.
    CreateDirectoryW(wide.c_str(), nullptr);
    return 0;
}

namespace worktree {

QString confined(const QString &top, const QString &hostPath) {
    if (top.isEmpty() || hostPath.isEmpty()) {
        return {};
    }
    // The canonical path is empty for a folder that does not exist, so nothing is reachable before
    // the tree has been made.
    const QString base = QFileInfo(top).canonicalFilePath();
    if (base.isEmpty()) {
        return {};
    }
    const QFileInfo info(hostPath);
    QString target;
    if (info.exists()) {
        target = info.canonicalFilePath();
    } else if (info.isSymLink()) {
        return {};  // a dangling link: writing would create its target
    } else {
        // For a file still to be created only the parent can be resolved; the plain name is then
        // added to it.
        const QString parent = QFileInfo(info.absolutePath()).canonicalFilePath();
        if (parent.isEmpty()) {
            return {};
        }
        target = parent + QLatin1Char('/') + info.fileName();
    }
    // The added slash keeps a sibling out: with base /w/tmp, /w/tmp2/x does not match. The base
    // itself is refused too.
    return target.startsWith(base + QLatin1Char('/')) ? target : QString();
}

QString rootedPath(const char *top, const char *root, const QByteArray &rest) {
    if (!top[0] || !root[0]) {
        return {};
    }
    return confined(toolPath(win32::fromAcp(top)), toolPath(win32::fromAcp(root) + win32::fromAcp(rest)));
}

QString toolTreePath(const QString &path) {
    return confined(toolPath(QStringLiteral("./tmp")), toolPath(path));
}

bool readWhole(const QString &hostPath, QByteArray &bytes) {
    if (hostPath.isEmpty() || !QFileInfo(hostPath).isFile()) {
        return false;
    }
    QFile file(hostPath);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    bytes = file.readAll();
    // readAll has no failure result of its own, so the error state must be asked. On false, bytes
    // may hold part of the file.
    return file.error() == QFileDevice::NoError;
}

bool replaceWhole(const QString &hostPath, const QByteArray &bytes) {
    if (hostPath.isEmpty()) {
        return false;
    }
    // Checked at every step: a buffered writer can report a short write (a
    // full disk, the file-size limit) as success and then rename a cut file.
    // A file without any write permission is read-only for every user, root
    // included, as the read-only attribute is on the tool's home system.
    struct stat current;
    if (::stat(QFile::encodeName(hostPath).constData(), &current) == 0 && (current.st_mode & 0222) == 0) {
        return false;
    }
    const QFileInfo info(hostPath);
    // The temporary file sits in the target's folder because rename cannot cross file systems.
    // mkostemp writes the final name into this buffer.
    QByteArray temporary =
        QFile::encodeName(info.absolutePath() + QStringLiteral("/.") + info.fileName()) + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    bool ok = true;
    struct stat old;
    // mkostemp creates the file for its owner only, so the old file's mode is copied. A target
    // that did not exist keeps the narrow mode.
    if (::stat(QFile::encodeName(hostPath).constData(), &old) == 0) {
        ok = ::fchmod(fd, old.st_mode & 07777) == 0;
    }
    // write may take only part of the bytes, so each round goes on from done. An interrupted call
    // is repeated; any other failure ends the loop through ok.
    for (qint64 done = 0; ok && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        ok = n > 0;
        done += n > 0 ? n : 0;
    }
    // The data must be on disk before the rename, or a crash could leave the name on an incomplete
    // file.
    ok = ok && ::fsync(fd) == 0;
    // close stands first so that the descriptor is released even when an earlier step failed.
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(temporary.constData(), QFile::encodeName(hostPath).constData()) == 0;
    if (!ok) {
        ::unlink(temporary.constData());
    }
    return ok;
}

namespace {

// Elements open at once: 200 pass, the 201st is refused.
constexpr int kMaxXmlDepth = 200;

// Element nesting as the parser will see it: comments, CDATA, declarations
// and quoted attribute values cannot open elements.
bool nestingWithin(const QByteArray &xml, int limit) {
    const char *p = xml.constData();
    const qsizetype n = xml.size();
    auto skipPast = [&](qsizetype from, const char *end) {
        // A missing end mark gives n, which ends the scan.
        const qsizetype at = xml.indexOf(end, from);
        return at < 0 ? n : at + static_cast<qsizetype>(std::strlen(end));
    };
    int depth = 0;
    qsizetype i = 0;
    while (i < n) {
        if (p[i] != '<') {
            ++i;
            continue;
        }
        if (xml.mid(i, 4) == "<!--") {
            i = skipPast(i + 4, "-->");
        } else if (xml.mid(i, 9) == "<![CDATA[") {
            i = skipPast(i + 9, "]]>");
        } else if (i + 1 < n && (p[i + 1] == '?' || p[i + 1] == '!')) {
            i = skipPast(i + 2, ">");
        } else if (i + 1 < n && p[i + 1] == '/') {
            --depth;
            i = skipPast(i + 2, ">");
        } else {
            qsizetype j = i + 1;
            // Tracks the open quote so that the '>' in a="x>y" does not end the tag.
            char quote = 0;
            for (; j < n; ++j) {
                if (quote) {
                    if (p[j] == quote) {
                        quote = 0;
                    }
                } else if (p[j] == '"' || p[j] == '\'') {
                    quote = p[j];
                } else if (p[j] == '>') {
                    break;
                }
            }
            // A self-closing tag is not counted: <a><b/></a> reaches depth 1. A tag cut off by the
            // end of the text counts as an opening one.
            if (!(j < n && p[j - 1] == '/') && ++depth > limit) {
                return false;
            }
            i = j + 1;
        }
    }
    return true;
}

}  // namespace

bool loadXml(const QString &hostPath, XmlEncoding encoding, TiXmlDocument &document) {
    QByteArray bytes;
    if (!readWhole(hostPath, bytes) || bytes.isEmpty() || !nestingWithin(bytes, kMaxXmlDepth)) {
        return false;
    }
    FILE *memory = fmemopen(bytes.data(), static_cast<size_t>(bytes.size()), "rb");
    if (!memory) {
        return false;
    }
    const bool loaded = document.LoadFile(
        memory, encoding == XmlEncoding::Utf8 ? TIXML_ENCODING_UTF8 : TIXML_ENCODING_UNKNOWN);
    std::fclose(memory);
    return loaded;
}

bool saveXml(const QString &hostPath, TiXmlDocument &document) {
    char *buffer = nullptr;
    size_t size = 0;
    FILE *memory = open_memstream(&buffer, &size);
    if (!memory) {
        return false;
    }
    const bool printed = document.SaveFile(memory);
    // The buffer and its size are final only after fclose, so they are read below and not before.
    const bool closed = std::fclose(memory) == 0;
    const QByteArray bytes(buffer, static_cast<qsizetype>(size));
    std::free(buffer);
    // The target is touched only after the whole document was printed without error.
    return printed && closed && replaceWhole(hostPath, bytes);
}

int leadingInt(const char *text) {
    if (!text) {
        return 0;
    }
    // The cast matters: isspace is undefined for negative char values.
    while (std::isspace(static_cast<unsigned char>(*text))) {
        ++text;
    }
    const bool negative = *text == '-';
    if (*text == '-' || *text == '+') {
        ++text;
    }
    long long value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + (*text - '0');
        // Capping at 2147483648 avoids overflow and still lets the negative limit through:
        // "-99999999999" gives -2147483648, while the positive form is cut to 2147483647 at the
        // end.
        if (value > static_cast<long long>(INT_MAX) + 1) {
            value = static_cast<long long>(INT_MAX) + 1;
        }
    }
    value = negative ? -value : value;
    return static_cast<int>(value > INT_MAX ? INT_MAX : value);
}

void log(const QString &text) {
    Logger::write(text, 0, true);
}

void say(const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    // Flushed at once, so the line is not held in the buffer when output goes to a pipe.
    std::fflush(stdout);
}

}  // namespace worktree
}  // namespace tailorix
