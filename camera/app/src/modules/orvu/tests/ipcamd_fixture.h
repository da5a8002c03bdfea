// ipcamd with its analytics on a seeded root, as the daemon-level tests of
// the analytics drive it: started and stopped around settings written with
// jq, clips made by ffmpeg, stream pictures grabbed by ffmpeg and judged by
// a script, and result files read by store_reader.py.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <map>
#include <string>
#include <vector>

#include "test_support.h"

namespace orvutest {

using namespace std::chrono_literals;

class IpcamdTest : public ::testing::Test {
protected:
    void SetUp() override { ipctest::Shell(ipctest::SourceDir() + "/scripts/seed-root.sh " + root_.path()); }
    void TearDown() override {
        if (daemon_.Running()) {
            daemon_.Signal(SIGTERM);
            daemon_.WaitExit(30s);
        }
    }
    // recordCalls_ set: the simulated library's calls go to calls_.
    void Start(const std::map<std::string, std::string> &env = {}) {
        std::map<std::string, std::string> all = env;
        all["IPCAM_ROOT"] = root_.path();
        if (recordCalls_)
            all["IPCAM_VXI_CALLS"] = calls_;
        ASSERT_TRUE(daemon_.Start({ipctest::IpcamdPath()}, all));
        ASSERT_TRUE(daemon_.WaitForOutput("][FactoryTestStart", 60s)) << daemon_.Output();
    }
    void Stop() {
        daemon_.Signal(SIGTERM);
        int st = daemon_.WaitExit(60s);
        ASSERT_NE(st, -1) << "ipcamd did not stop";
        EXPECT_TRUE(WIFEXITED(st)) << st;
    }
    std::string Threads() const {
        return ipctest::Shell("cat /proc/" + std::to_string(daemon_.pid()) + "/task/*/comm 2>/dev/null");
    }
    bool WaitThreads(const std::vector<std::string> &names, std::chrono::milliseconds limit = 30s) const {
        return ipctest::WaitFor(
            [&] {
                const std::string t = Threads();
                for (const std::string &n : names)
                    if (t.find(n + "\n") == std::string::npos)
                        return false;
                return true;
            },
            limit);
    }
    // Applies the jq filter to "orvu.json" and answers what the jq
    // expression check then prints of it (compact).
    std::string EditSettings(const std::string &filter, const std::string &check) {
        const std::string file = root_("/opt/config/orvu.json");
        return ipctest::Shell("jq '" + filter + "' " + file + " > " + file + ".new && mv " + file + ".new " +
                              file + " && jq -c '" + check + "' " + file + " 2>&1");
    }
    // A 20 s, 25 frames/s MJPEG clip of the root from ffmpeg's lavfi inputs
    // (each "-f lavfi -i ..." given whole), with an optional filter graph.
    std::string MakeClip(const std::string &name, const std::string &inputs, const std::string &graph = "") {
        const std::string clip = root_.path() + "/" + name;
        int st = 0;
        const std::string made =
            ipctest::Shell("ffmpeg -nostdin -v error " + inputs +
                               (graph.empty() ? "" : " -filter_complex \"" + graph + "\"") +
                               " -c:v mjpeg -q:v 2 -pix_fmt yuvj420p -y " + clip + " 2>&1",
                           &st);
        EXPECT_EQ(st, 0) << made;
        return clip;
    }
    static std::string Colour(const std::string &colour) {
        return "-f lavfi -i color=c=" + colour + ":s=1280x720:r=25:d=20";
    }
    // Stream-0 pictures, up to eight, until the script of this folder
    // accepts one (the first may come before the first detection); answers
    // its verdict, and *ok whether it accepted. ORVU_FRAME_COPY=path keeps
    // the last picture for a look.
    std::string GrabUntil(const std::string &script, bool *ok) {
        const std::string png = root_.path() + "/frame.png";
        const std::string check = "/usr/bin/python3 " + ipctest::SourceDir() +
                                  "/camera/app/src/modules/orvu/tests/" + script + " " + png;
        std::string verdict;
        int st = 1;
        for (int i = 0; i < 8; i++) {
            int grab = 0;
            ipctest::Shell(
                "timeout 60 ffmpeg -nostdin -v error -rtsp_transport tcp -i "
                "rtsp://127.0.0.1:554/stream0 -frames:v 1 -y " +
                    png + " 2>&1",
                &grab);
            if (grab != 0)
                continue;
            verdict = ipctest::Shell(check + " 2>&1", &st);
            if (st == 0)
                break;
        }
        if (const char *keep = getenv("ORVU_FRAME_COPY"))
            ipctest::Shell("cp " + png + " " + keep);
        printf("%s", verdict.c_str());
        *ok = st == 0;
        return verdict;
    }
    // store_reader.py's lines for a result file of the root ("" before it
    // exists): its header, then one line a record.
    std::vector<std::string> Results(const std::string &kind, const std::string &file) const {
        return ipctest::SplitLines(ipctest::Shell("/usr/bin/python3 " + ipctest::SourceDir() +
                                                  "/camera/app/src/modules/orvu/tests/store_reader.py " +
                                                  kind + " " + root_(file) + " 2>/dev/null"));
    }
    // Waits for the n-th record (1 = the first).
    bool WaitResult(const std::string &kind, const std::string &file, size_t n) const {
        return ipctest::WaitFor([&] { return Results(kind, file).size() > n; }, 180s);
    }
    static std::string Field(const std::string &line, const std::string &name) {
        const size_t at = (" " + line).find(" " + name + "=");
        if (at == std::string::npos)
            return "";
        const size_t from = at + name.size() + 1, end = line.find(' ', from);
        return line.substr(from, end == std::string::npos ? std::string::npos : end - from);
    }

    ipctest::TempRoot root_{"/dev/shm"};
    std::string calls_ = root_.path() + "/vxi-calls.log";
    bool recordCalls_ = false;
    ipctest::Daemon daemon_;
};

}  // namespace orvutest
