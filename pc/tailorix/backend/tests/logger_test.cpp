/*
 * Checks where the logger writes, how its lines look, which month folders it keeps and how it
 * behaves with several threads. Its state is static: the first write opens log/<year.month>/<date
 * hour>.txt and that file stays in use until close. The tests therefore fix the clock with setNow
 * to get known paths and stamps, and call close whenever a new file must be chosen.
 */
#include <thread>
#include <vector>

#include "tailorix/logger.h"
#include "tool_fixture.h"

namespace {

using tailorix_test::ToolFolder;

QDateTime moment(const char *text) {
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate);
}

class TailorixLoggerTest : public ToolFolder {
protected:
    void SetUp() override {
        ToolFolder::SetUp();
        Logger::close();
        setNow("2024-03-05T14:20:00");
    }
    // The open file, the test clock and the environment variable all belong to the process, so
    // they are reset after every test. Otherwise the GBK setting or a fixed time would carry over
    // into the next one.
    void TearDown() override {
        Logger::close();
        Logger::setClockForTests({});
        unsetenv("TAILORIX_ACP");
        ToolFolder::TearDown();
    }
    void setNow(const char *text) {
        const QDateTime m = moment(text);
        // The time is captured by value, so the function stays valid after setNow returns. The
        // clock then stands still until the next call.
        Logger::setClockForTests([m] { return m; });
    }
    QStringList logFolders() const {
        // Sorted by name, so the result can be compared directly with a list in order.
        return QDir(at("log")).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    }
};

TEST_F(TailorixLoggerTest, OpeningKeepsOnlyThisAndThePreviousMonth) {
    struct Case {
        const char *now;
        QStringList before;
        QStringList after;
    };
    // In March 2024 just 2024.02 and 2024.03 survive, and a folder such as "old" that names no
    // month goes too. The year counts: 2023.03 is removed although the month number is the current
    // one.
    const Case cases[] = {
        {"2024-03-05T14:20:00", {"2024.01", "2024.02", "2024.03", "old"}, {"2024.02", "2024.03"}},
        // January's previous month is last year's December.
        {"2024-01-31T23:59:59", {"2023.11", "2023.12", "2024.01"}, {"2023.12", "2024.01"}},
        // The current month is made when missing.
        {"2024-03-05T14:20:00", {"2023.03"}, {"2024.03"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.now);
        QDir(at("log")).removeRecursively();
        for (const QString &f : c.before) {
            write("log/" + f + "/old.txt", "x");
        }
        // Ends the previous case's run, so that the open below starts afresh with this case's
        // clock.
        Logger::close();
        setNow(c.now);
        ASSERT_TRUE(Logger::open());
        EXPECT_EQ(logFolders(), c.after);
    }
}

TEST_F(TailorixLoggerTest, CleanupEmptiesFilesAndLinksButKeepsSubFoldersAndLinkTargets) {
    write("outside/keep.txt", "keep");
    write("log/old/a.txt", "a");
    write("log/old/.hidden", "h");
    write("log/old/sub/b.txt", "b");
    ASSERT_TRUE(QFile::link(at("outside"), at("log/old/sub/link")));
    ASSERT_TRUE(QFile::link(at("outside"), at("log/2023.07")));  // a linked month folder goes as a link
    // Once emptied, this folder has no sub-folder left and is removed itself, unlike log/old.
    write("log/empty/x.txt", "x");
    ASSERT_TRUE(Logger::open());

    EXPECT_FALSE(exists("log/old/a.txt"));
    EXPECT_FALSE(exists("log/old/.hidden"));
    EXPECT_FALSE(exists("log/old/sub/b.txt"));
    EXPECT_FALSE(exists("log/old/sub/link"));
    EXPECT_TRUE(exists("log/old/sub"));  // a folder with sub-folders stays
    EXPECT_FALSE(exists("log/empty"));
    EXPECT_FALSE(exists("log/2023.07"));
    EXPECT_EQ(read("outside/keep.txt"), "keep");
}

TEST_F(TailorixLoggerTest, LineForms) {
    struct Case {
        QString text;
        unsigned level;
        bool header;
        QByteArray line;
    };
    // Levels 0 to 2 have a name, while level 3 gives the stamp alone, without tag or colon.
    // Without the header the text is written as it stands: the level is ignored and no newline is
    // added.
    const Case cases[] = {
        {"hello", 0, true, "[2024.03.05 14:20:00][info]:hello\n"},
        {"careful", 1, true, "[2024.03.05 14:20:00][warning]:careful\n"},
        {"broken", 2, true, "[2024.03.05 14:20:00][error]:broken\n"},
        {"X", 3, true, "[2024.03.05 14:20:00]X\n"},
        {"Y", 0, false, "Y"},
        {"\n-----\n", 2, false, "\n-----\n"},
    };
    const QString file = "log/2024.03/2024-03-05 14.txt";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        QFile::remove(at(file));
        // Without this the logger would go on writing to the file just removed, and the read below
        // would find nothing.
        Logger::close();
        Logger::write(c.text, c.level, c.header);
        EXPECT_EQ(read(file), c.line);
    }
}

TEST_F(TailorixLoggerTest, ARunKeepsTheFileOfItsFirstHourAndAppendsToAnExistingOne) {
    write("log/2024.03/2024-03-05 14.txt", "earlier run\n");
    setNow("2024-03-05T14:59:00");
    Logger::write("first", 0, true);
    // The log is not closed between the writes, so the 16:10 line gets its own stamp but goes into
    // the file chosen at 14:59.
    setNow("2024-03-05T16:10:00");
    Logger::write("later", 0, true);
    EXPECT_EQ(read("log/2024.03/2024-03-05 14.txt"),
              "earlier run\n[2024.03.05 14:59:00][info]:first\n[2024.03.05 16:10:00][info]:later\n");
    EXPECT_FALSE(exists("log/2024.03/2024-03-05 16.txt"));
}

TEST_F(TailorixLoggerTest, LinesAreWrittenInTheAnsiCodePage) {
    setenv("TAILORIX_ACP", "GBK", 1);
    // The two characters become two GBK bytes each. The header is off so that these four bytes are
    // all the file holds.
    Logger::write(QString::fromUtf8("中文"), 0, false);
    EXPECT_EQ(read("log/2024.03/2024-03-05 14.txt"), QByteArray("\xD6\xD0\xCE\xC4"));
}

TEST_F(TailorixLoggerTest, AnUnusableLogFolderLosesLinesAndRetriesLater) {
    // A plain file named log keeps the folder from being made. The write drops its line without
    // harm to that file, and the failure is not remembered: the next write after the removal opens
    // the log, though "lost" is not written late.
    write("log", "a file where the folder should be");
    EXPECT_FALSE(Logger::open());
    Logger::write("lost", 0, true);
    EXPECT_EQ(read("log"), "a file where the folder should be");

    QFile::remove(at("log"));
    Logger::write("kept", 0, true);
    EXPECT_EQ(read("log/2024.03/2024-03-05 14.txt"), "[2024.03.05 14:20:00][info]:kept\n");
}

TEST_F(TailorixLoggerTest, ThreadsWriteWholeLines) {
    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by copy, because the loop goes on changing it. No log is
        // open yet, so the threads also compete for the first opening.
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                Logger::write(QString("thread %1 line %2 ").arg(t).arg(i) + QString(100, 'x'), 0, true);
            }
        });
    }
    for (auto &t : threads) {
        t.join();
    }
    const QList<QByteArray> lines = read("log/2024.03/2024-03-05 14.txt").split('\n');
    // Splitting after the last newline leaves an empty piece, hence 8 * 200 + 1 = 1601. It is an
    // assertion because the loop below indexes the first 1600.
    ASSERT_EQ(lines.size(), kThreads * kLines + 1);
    for (int i = 0; i < kThreads * kLines; ++i) {
        // Two mixed lines would break either the start or the run of 100 x at the end.
        EXPECT_TRUE(lines[i].startsWith("[2024.03.05 14:20:00][info]:thread ")) << lines[i].constData();
        EXPECT_TRUE(lines[i].endsWith(QByteArray(100, 'x'))) << lines[i].constData();
    }
}

TEST_F(TailorixLoggerTest, LevelNames) {
    // The position in the list is the level number used by write.
    EXPECT_EQ(Logger::levelNames(), (QStringList{"info", "warning", "error"}));
}

}  // namespace
