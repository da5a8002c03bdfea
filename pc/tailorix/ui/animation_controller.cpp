/*
 * Plays a boot animation in a preview label. load() comes first: it empties the state, reads the
 * frame rate and up to two parts from desc.txt, and fills each part with its images, turned and
 * sorted by file name. start() then resets the play counters and runs the timer, whose ticks show
 * one frame each and move `current_` on when a part has finished. The methods share `parts`,
 * `fps_` and `current_`, and clear() stops the timer before it drops the parts a tick would use.
 */
#include "animation_controller.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPixmap>
#include <QTransform>

#include "tailorix/fileutils.h"
#include "tailorix/logger.h"

namespace {

// Ends in a slash because file and part names are appended directly.
const QString kFolder = QStringLiteral("./tmp/level2/system/media/bootanimation/");
const char kBlanks[] = " \t";

// The set ends at its NUL, so a NUL character counts as no member.
bool isOneOf(char c, const char *set) {
    for (; *set; ++set) {
        if (*set == c) {
            return true;
        }
    }
    return false;
}

// A part's folder is one name inside the animation folder.
bool safeFolderName(const QString &name) {
    // The name is appended to kFolder, so separators and ".." could lead out of it. The test is
    // broad: "a..b" is turned down too.
    return !name.isEmpty() && !name.contains(QChar(0)) && !name.contains(QLatin1Char('/')) &&
           !name.contains(QLatin1Char('\\')) && !name.contains(QStringLiteral("..")) &&
           name != QLatin1String(".");
}

}  // namespace

AnimationController::AnimationController(QObject *parent, QWidget *window)
    : QObject(parent), window_(window) {
    timer_.setSingleShot(false);
    connect(&timer_, &QTimer::timeout, this, &AnimationController::updateAnimation);
}

// Returns the next line that isn't blank, trimmed at both ends. Blank lines are skipped, so an
// empty result means the text is used up.
QByteArray AnimationController::readNextLine(const QByteArray &buffer, int &position) {
    while (position < buffer.size()) {
        const int end = buffer.indexOf('\n', position);
        const int stop = end < 0 ? buffer.size() : end;
        int a = position;
        int b = stop;
        // Moved on before trimming, so that a blank line leads to the next one instead of being
        // read again.
        position = end < 0 ? buffer.size() : end + 1;
        while (a < b && isOneOf(buffer[a], " \t\r\n")) {
            ++a;
        }
        while (b > a && isOneOf(buffer[b - 1], " \t\r\n")) {
            --b;
        }
        if (b > a) {
            return buffer.mid(a, b - a);
        }
    }
    return {};
}

// `start` is passed by value, so callers may give the same variable as `start` and `position`.
// scanToken works the same way.
int AnimationController::skipDelimiters(const QByteArray &buffer, const char *delimiters, int start,
                                        int &position) {
    position = start;
    while (position < buffer.size() && isOneOf(buffer[position], delimiters)) {
        ++position;
    }
    return position;
}

int AnimationController::scanToken(const QByteArray &buffer, const char *delimiters, int start,
                                   int &position) {
    position = start;
    while (position < buffer.size() && !isOneOf(buffer[position], delimiters)) {
        ++position;
    }
    return position;
}

// Text after the fourth token is ignored. With fewer than four the result is false, and the tokens
// found so far stay filled.
bool AnimationController::splitFourTokens(const QByteArray &line, QString tokens[4]) {
    int position = 0;
    for (int i = 0; i < 4; ++i) {
        tokens[i].clear();
    }
    for (int i = 0; i < 4; ++i) {
        const int start = skipDelimiters(line, kBlanks, position, position);
        const int end = scanToken(line, kBlanks, start, position);
        if (end == start) {
            return false;
        }
        // Sized: a NUL in the text stays in the token for the checks to see.
        tokens[i] = QString::fromUtf8(line.constData() + start, end - start);
    }
    return true;
}

// Returns the number of parts, 1 or 2, or a negative code that load() turns into a message: -2 for
// a malformed text, -3 for a frame rate that isn't positive. The rate is the third token of the
// first line, so "480 800 15" gives 15.
int AnimationController::parseDescText(const QByteArray &text) {
    int position = 0;
    const QByteArray first = readNextLine(text, position);
    if (first.isEmpty()) {
        return -2;
    }
    QString head[3];
    int at = 0;
    for (QString &token : head) {
        const int start = skipDelimiters(first, kBlanks, at, at);
        const int end = scanToken(first, kBlanks, start, at);
        if (end == start) {
            return -2;
        }
        token = QString::fromUtf8(first.constData() + start, end - start);
    }
    fps_ = head[2].toInt();  // not a number reads as 0
    if (fps_ <= 0) {
        fps_ = 0;
        return -3;
    }
    for (int index = 0; index < 2; ++index) {
        const QByteArray line = readNextLine(text, position);
        QString tokens[4];
        const bool four = !line.isEmpty() && splitFourTokens(line, tokens);
        if (!four) {
            // The first part is required; a missing or short second line just means there is one
            // part.
            return index == 0 ? -2 : 1;
        }
        if (tokens[0] != QLatin1String("p") || !safeFolderName(tokens[3])) {
            return -2;
        }
        Part part;
        // For "p 2 0 part0" the count is 2 and the folder "part0"; the third token isn't kept. A
        // count that isn't a number reads as 0, which showNextFrame takes as endless.
        part.count = tokens[1].toInt();
        part.folder = tokens[3];
        parts.push_back(std::move(part));
    }
    return 2;
}

int AnimationController::parseDesc() {
    QFile file(tailorix::toolPath(kFolder + QStringLiteral("desc.txt")));
    if (file.fileName().isEmpty() || !file.open(QIODevice::ReadOnly)) {
        logCritical(window_, tr("Error"), tr("Unable to open desc.txt!"));
        return -1;
    }
    return parseDescText(file.readAll());
}

int AnimationController::loadFrames(const QString &folder, Part &part) {
    const QString host = tailorix::toolPath(folder);
    if (host.isEmpty()) {
        return 0;
    }
    const QDir dir(host);
    for (const QFileInfo &entry : dir.entryInfoList(QDir::Files | QDir::NoDotAndDotDot)) {
        QImage image(entry.filePath());
        // Files that Qt can't read as an image are skipped, so a folder without a usable one
        // returns 0 and makes load() fail.
        if (image.isNull()) {
            continue;
        }
        Frame frame{entry.fileName(), image.transformed(QTransform().rotate(270), Qt::FastTransformation)};
        auto at = part.frames.begin();
        // Keeps the frames sorted by plain text comparison, which puts "10.png" before "2.png";
        // numbered frames need leading zeros to play in order.
        while (at != part.frames.end() && at->name < frame.name) {
            ++at;
        }
        part.frames.insert(at, std::move(frame));
    }
    return static_cast<int>(part.frames.size());
}

bool AnimationController::load() {
    clear();
    const QString host = tailorix::toolPath(kFolder);
    // A missing folder isn't an error: the result is true with no parts, and start() then leaves
    // the timer off.
    if (host.isEmpty() || !QFileInfo(host).isDir()) {
        Logger::write(QStringLiteral("%1 is not exsit").arg(kFolder));
        if (previewLabel_) {
            previewLabel_->clear();
        }
        return true;
    }
    const int rc = parseDesc();
    if (rc < 0) {
        const char *text = rc == -1   ? "Unable to open animation config file desc.txt!"
                           : rc == -2 ? "The content of animation config file desc.txt isn't correct!"
                                      : "the FPS can't be equal to zero!";
        logCritical(window_, tr("Error"), tr(text));
        return false;
    }
    for (Part &part : parts) {
        const QString folder = kFolder + part.folder;
        if (loadFrames(folder, part) == 0) {
            logCritical(window_, tr("Error"), tr("Unable to get image in the directory \"%1\"!").arg(folder));
            return false;
        }
    }
    return true;
}

void AnimationController::start() {
    timer_.stop();
    current_ = 0;
    for (Part &part : parts) {
        part.played = 0;
        part.frameIndex = 0;
    }
    // Also protects the division: a rejected frame rate leaves `fps_` at 0, but then no frames
    // were loaded either. At 15 frames a second the interval is 66 ms.
    if (frameCount() > 0) {
        timer_.start(1000 / fps_);
    }
}

void AnimationController::stop() {
    timer_.stop();
}

void AnimationController::clear() {
    timer_.stop();
    parts.clear();
    fps_ = 1;
    current_ = 0;
}

int AnimationController::frameCount() const {
    int n = 0;
    for (const Part &part : parts) {
        n += static_cast<int>(part.frames.size());
    }
    return n;
}

// Returns 1 when the part has finished and 0 while it goes on. With three frames and a count of 2,
// the sixth call shows the last frame again and returns 1.
int AnimationController::showNextFrame(Part &part) {
    // A part left without frames by a failed load ends at once.
    if (part.frames.empty() || part.frameIndex >= static_cast<int>(part.frames.size())) {
        return 1;
    }
    if (previewLabel_) {
        previewLabel_->setPixmap(QPixmap::fromImage(part.frames[part.frameIndex].image));
    }
    ++part.frameIndex;
    if (part.frameIndex < static_cast<int>(part.frames.size())) {
        return 0;
    }
    // A count of 0 repeats without end, so the part after it isn't reached.
    if (part.count != 0) {
        ++part.played;
        if (part.played >= part.count) {
            return 1;
        }
    }
    part.frameIndex = 0;
    return 0;
}

void AnimationController::updateAnimation() {
    if (current_ >= static_cast<int>(parts.size())) {
        return;
    }
    if (showNextFrame(parts[current_]) == 1) {
        ++current_;
        // The timer stops in the tick that shows the last frame, which stays on the label.
        if (current_ >= static_cast<int>(parts.size())) {
            timer_.stop();
        }
    }
}
