// The Windows front end (treeloom.exe of the win preset, run by wine) answers
// as this one does: the same status, messages and listing, and byte-equal
// files, for every fixture and for failing runs. Skipped where wine or the
// Windows build is missing, or where the Windows build is older than the
// library's sources (rebuild the win preset).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "test_support.h"
#include "treeloom_test_util.h"

namespace {

namespace fs = std::filesystem;

std::string Quote(const std::string &s) {
    return "'" + s + "'";
}

struct FrontRun {
    int status;
    std::string out;
    std::string err;
};

// When the library's sources last changed.
fs::file_time_type NewestSource() {
    fs::file_time_type newest = fs::file_time_type::min();
    for (const char *dir : {"src", "include", "tools"}) {
        std::error_code ec;
        for (const auto &e : fs::directory_iterator(fs::path(TREELOOM_SOURCE_DIR) / dir, ec)) {
            newest = std::max(newest, e.last_write_time(ec));
        }
    }
    return newest;
}

class TreeloomWine : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const std::string win = TREELOOM_WIN_BUILD_DIR;
        exe_ = win + "/pc/treeloom/treeloom.exe";
        for (const char *candidate : {"/usr/lib/wine/wine64", "/usr/bin/wine64"}) {
            if (access(candidate, X_OK) == 0) {
                wine_ = candidate;
                break;
            }
        }
        std::error_code ec;
        if (wine_.empty()) {
            skip_ = "wine64 is not installed";
        } else if (!fs::exists(exe_, ec)) {
            skip_ = "no Windows build at " + exe_;
        } else if (fs::last_write_time(exe_, ec) < NewestSource()) {
            skip_ = exe_ + " is older than the library's sources";
        }
        if (!skip_.empty()) {
            return;
        }
        // The win preset's prefix, so that it is made once for both builds.
        ipctest::MakeDirs(win + "/wine");
        env_ = "env -u DISPLAY -u WAYLAND_DISPLAY WINEPREFIX=" + Quote(win + "/wine/prefix") +
               " HOME=" + Quote(win + "/wine") +
               " WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=;winemenubuilder.exe=d' ";
        // Makes or updates the prefix now, so that its messages are not taken for
        // the front end's; one test at a time, as a new prefix is made only once.
        int lock = open((win + "/wine/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (lock >= 0) {
            flock(lock, LOCK_EX);
        }
        ipctest::Shell(env_ + Quote(wine_) + " wineboot --init >/dev/null 2>&1");
        if (lock >= 0) {
            close(lock);
        }
    }

    void SetUp() override {
        if (!skip_.empty()) {
            GTEST_SKIP() << skip_;
        }
    }

    // Runs a front end with args, the outputs named by the test in its own folder.
    FrontRun Front(bool windows, const std::string &args) {
        const std::string err = root_.path() + "/stderr";
        std::string cmd = windows ? env_ + Quote(wine_) + " " + Quote(exe_) : Quote(TREELOOM_CLI);
        int status = -1;
        FrontRun r;
        r.out = ipctest::Shell("cd " + Quote(root_.path()) + " && " + cmd + " " + args + " 2>" + Quote(err),
                               &status);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.err = ipctest::ReadFile(err);
        if (windows) {
            r.out = tltest::WithoutCarriageReturns(r.out);
            r.err = tltest::WithoutCarriageReturns(r.err);
        }
        return r;
    }

    // Both front ends with the same arguments; outs are the files they write
    // (written as OUT in args, renamed per build afterwards).
    void ExpectSame(const std::string &args, const std::vector<std::string> &outs, int status) {
        FrontRun runs[2];
        for (int windows = 0; windows < 2; windows++) {
            runs[windows] = Front(windows != 0, args);
            for (const std::string &out : outs) {
                const std::string path = root_.path() + "/" + out;
                std::error_code ec;
                fs::rename(path, path + (windows ? ".win" : ".linux"), ec);
                EXPECT_FALSE(ec) << (windows ? "Windows" : "Linux") << " wrote no " << out << ": " << args;
            }
        }
        EXPECT_EQ(runs[0].status, status) << args << "\n" << runs[0].err;
        EXPECT_EQ(runs[1].status, runs[0].status) << args << "\n" << runs[1].err;
        EXPECT_EQ(runs[1].out, runs[0].out) << args;
        EXPECT_EQ(runs[1].err, runs[0].err) << args;
        for (const std::string &out : outs) {
            const std::string linux_file = ipctest::ReadFile(root_.path() + "/" + out + ".linux");
            EXPECT_FALSE(linux_file.empty()) << out << ": " << args;
            EXPECT_EQ(ipctest::ReadFile(root_.path() + "/" + out + ".win"), linux_file)
                << out << ": " << args;
        }
    }

    static std::string wine_;
    static std::string exe_;
    static std::string env_;
    static std::string skip_;
    ipctest::TempRoot root_;
};

std::string TreeloomWine::wine_;
std::string TreeloomWine::exe_;
std::string TreeloomWine::env_;
std::string TreeloomWine::skip_;

TEST_F(TreeloomWine, EveryFixtureListsSavesAndGeneratesTheSame) {
    for (const std::string &entry :
         ipctest::SplitLines(ipctest::Shell("ls " + Quote(TREELOOM_FIXTURE_DIR)))) {
        if (entry.size() < 4 || entry.compare(entry.size() - 4, 4, ".dts") != 0) {
            continue;
        }
        ExpectSame(Quote(tltest::Fixture(entry)) + " --list --save saved.dts --gen plain.dts",
                   {"saved.dts", "plain.dts"}, 0);
    }
}

// Changed values, and the generated source compiles with dtc.
TEST_F(TreeloomWine, ChangesAreWrittenTheSame) {
    const std::string board = Quote(tltest::Fixture("camera_board.dts"));
    ExpectSame(board + " --disable Sensor/i2c0 --set Display/lcdc/Panel panel_b --gen x.dts", {"x.dts"}, 0);
    int status = -1;
    const std::string dtc = ipctest::Shell("dtc -q -I dts -O dtb -o " + Quote(root_.path() + "/x.dtb") + " " +
                                               Quote(root_.path() + "/x.dts.win") + " 2>&1",
                                           &status);
    EXPECT_EQ(status, 0) << dtc;
    ExpectSame(board + " --set Sensor/i2c0/clock-frequency 400000 --enable Sensor/i2c0 --save s.dts --list",
               {"s.dts"}, 0);
    ExpectSame(Quote(tltest::Fixture("console_overlay.dts")) +
                   " --set Console/uart0/compatible vendor,uart vendor,compat --gen g.dts",
               {"g.dts"}, 0);
}

TEST_F(TreeloomWine, FailuresAreTheSame) {
    const std::string board = Quote(tltest::Fixture("camera_board.dts"));
    const std::string bad = root_.path() + "/bad.dts";
    ipctest::WriteFile(bad, "//$$ MODULE = m\n/ {\n\tnode {\n\t\t/ {\n");
    const struct {
        std::string args;
        int status;
    } cases[] = {
        {"missing.dts", 1},
        {Quote(bad) + " --list", 1},
        {board + " --gen no/such/dir/x.dts", 1},
        {board + " --set Video/isp/reg 1 --gen x.dts", 1},
        {board + " --set Sensor/i2c0/clock-frequency 0x1g", 1},
        {board + " --bogus", 2},
    };
    for (const auto &c : cases) {
        ExpectSame(c.args, {}, c.status);
    }
}

}  // namespace
