// Test support: a fresh copy of the tool folder per test, entered as the
// working folder, and runs of the tailorix-backend driver inside it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace tailorix_test {

// exitCode is -1 when the program timed out or did not end normally; after a timeout both texts
// are empty.
struct DriverRun {
    int exitCode = -1;
    QString out;
    QString err;
};

// Copies depth first and gives up at the first failure, leaving what was copied so far.
// QFile::copy does not overwrite, so the target has to be new.
inline bool copyTree(const QString &from, const QString &to) {
    if (!QDir().mkpath(to)) {
        return false;
    }
    const QDir dir(from);
    for (const QFileInfo &e : dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
        const QString target = to + '/' + e.fileName();
        if (e.isDir()) {
            if (!copyTree(e.filePath(), target)) {
                return false;
            }
        } else if (!QFile::copy(e.filePath(), target)) {
            return false;
        }
    }
    return true;
}

// A derived SetUp calls this one first, since at() and write() build on root_, and a derived
// TearDown calls this one last.
class ToolFolder : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp_.isValid());
        root_ = temp_.path() + "/tool";
        ASSERT_TRUE(copyTree(QStringLiteral(TAILORIX_TOOL_DIR), root_));
        saved_ = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(root_));
    }
    // Leaves the temporary folder before temp_ is destroyed and removes it.
    void TearDown() override { QDir::setCurrent(saved_); }

    const QString &root() const { return root_; }
    QString at(const QString &rel) const { return root_ + '/' + rel; }

    void write(const QString &rel, const QByteArray &bytes) {
        QDir().mkpath(QFileInfo(at(rel)).path());
        QFile f(at(rel));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << rel.toStdString();
        f.write(bytes);
    }
    // A file that cannot be opened reads as empty; exists() tells a missing file from an empty
    // one.
    QByteArray read(const QString &rel) const {
        QFile f(at(rel));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    bool exists(const QString &rel) const {
        // QFileInfo::exists() follows links, so a dangling link is found only by the second check.
        return QFileInfo(at(rel)).exists() || QFileInfo(at(rel)).isSymLink();
    }
    void mkdirs(const QString &rel) { ASSERT_TRUE(QDir().mkpath(at(rel))); }

    // Runs the copy's driver (under `prefix`, e.g. faketime, when given).
    DriverRun run(const QStringList &args, const std::map<QString, QString> &env = {},
                  const QStringList &prefix = {}) {
        return runTool(QStringLiteral("tailorix-backend"), args, env, prefix);
    }

    // Runs a program of the copy by name.
    DriverRun runTool(const QString &program, const QStringList &args,
                      const std::map<QString, QString> &env = {}, const QStringList &prefix = {}) {
        QProcess p;
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert("QT_QPA_PLATFORM", "offscreen");
        // libfaketime is preloaded ahead of the sanitizer runtime.
        e.insert("ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0");
        // Added last, so a caller can replace the defaults above.
        for (const auto &kv : env) {
            e.insert(kv.first, kv.second);
        }
        p.setProcessEnvironment(e);
        p.setWorkingDirectory(temp_.path());  // the driver enters its own folder
        // With a prefix its first word becomes the program and the driver one of its arguments;
        // without one the driver is started itself. start() takes argv by reference and so sees it
        // after takeFirst() has removed that word.
        QStringList argv = prefix;
        argv << at(program);
        argv << args;
        p.start(argv.takeFirst(), argv);
        DriverRun r;
        if (!p.waitForFinished(120000)) {
            p.kill();
            // Waits for the killed process to end, so that p is not destroyed while it runs.
            p.waitForFinished();
            return r;
        }
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }

    // The one log file of the current month folder (tests log one run's worth).
    QByteArray logText() const {
        // Folders and files are read in name order and joined, so a run that crosses a month or
        // writes several files still gives one text.
        QByteArray all;
        const QDir log(at("log"));
        for (const QString &month : log.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
            const QDir m(log.filePath(month));
            for (const QString &f : m.entryList(QDir::Files, QDir::Name)) {
                QFile file(m.filePath(f));
                if (file.open(QIODevice::ReadOnly)) {
                    all += file.readAll();
                }
            }
        }
        return all;
    }

private:
    QTemporaryDir temp_{QDir::tempPath() + "/tailorix-test-XXXXXX"};
    QString root_;
    QString saved_;
};

}  // namespace tailorix_test
