// ffprobe, ffmpeg and tshark as RTSP peers, shared by the streaming tests
// (file-fed in this process, and ipcamd with its own encoders).
#pragma once

#include "rtsp_client.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace rtsptest {

// "codec,width,height,rate" of the first video stream, one line.
inline std::string Probe(const std::string &transport, const std::string &path) {
    return Peer("timeout 30 ffprobe -v error -rtsp_transport " + transport +
                " -select_streams v -show_entries stream=codec_name,width,height,r_frame_rate -of csv=p=0 "
                "rtsp://127.0.0.1:554/" +
                path);
}

// Distinct presentation times of stream 0 in a framecrc listing (the
// parameter sets of a key frame come as packets of their own, same time).
inline std::vector<long long> FramePts(const std::string &text) {
    std::vector<long long> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        long long dts = 0, pts = 0;
        if (line.rfind("0,", 0) == 0 && sscanf(line.c_str(), "0, %lld, %lld", &dts, &pts) == 2 &&
            (out.empty() || out.back() != pts))
            out.push_back(pts);
    }
    return out;
}

// Frames of stream 0 in a framecrc listing.
inline size_t FrameLines(const std::string &text) {
    size_t frames = 0;
    for (size_t pos = 0; (pos = text.find("\n0,", pos)) != std::string::npos; ++pos)
        ++frames;
    return frames;
}

// Frames per second of a stream from the steps of its 90 kHz times over a
// few seconds: an encoder's clock jitters, and on a loaded machine it may
// skip a frame, so steps of more than one and a half frames are left out.
inline int StepRate(const std::string &path) {
    std::vector<long long> pts =
        FramePts(Peer("timeout 60 ffmpeg -nostdin -v error -rtsp_transport tcp -allowed_media_types video -i "
                      "rtsp://127.0.0.1:554/" +
                      path + " -t 5 -c copy -f framecrc -"));
    std::vector<long long> gaps;
    for (size_t k = 1; k < pts.size(); ++k)
        gaps.push_back(pts[k] - pts[k - 1]);
    if (gaps.empty())
        return 0;
    std::vector<long long> sorted = gaps;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<long>(sorted.size() / 2), sorted.end());
    long long median = sorted[sorted.size() / 2];
    // The mean of the single steps: millisecond clocks alternate between two steps.
    long long sum = 0, n = 0;
    for (long long g : gaps) {
        if (g > 0 && g < median * 3 / 2) {
            sum += g;
            ++n;
        }
    }
    return sum > 0 ? static_cast<int>((90000 * n + sum / 2) / sum) : 0;
}

// True when two clients' frame-time gaps agree over at least `common`
// frames, with their starts at most `slack` frames apart. (With one stream
// ffmpeg's times are the RTP timestamps, which all interleaved sessions take
// from the same frame times; with more it re-anchors them at sender reports.)
inline bool SameFrames(const std::vector<long long> &a, const std::vector<long long> &b, int slack,
                       size_t common) {
    for (int off = -slack; off <= slack; ++off) {
        size_t ia = off > 0 ? static_cast<size_t>(off) : 0, ib = off < 0 ? static_cast<size_t>(-off) : 0;
        if (ia >= a.size() || ib >= b.size())
            continue;
        size_t n = std::min(a.size() - ia, b.size() - ib);
        if (n >= common && std::equal(a.begin() + ia, a.begin() + ia + n, b.begin() + ib))
            return true;
    }
    return false;
}

// dumpcap on the loopback, written to dir/cap.pcapng and dissected after
// Stop(). dumpcap reports "Capturing on" before the capture is open; its
// output file exists only once it is, so the start waits for that file.
class LoopbackCapture {
public:
    LoopbackCapture(const std::string &dir, int limitSeconds) : dir_(dir) {
        pid_ = Peer("timeout " + std::to_string(limitSeconds) +
                    " dumpcap -q -n -B 64 -i lo -f 'tcp port 554' -w " + file() + " >/dev/null 2>" + dir_ +
                    "/dumpcap.err & echo $!");
        // The pid must reach kill intact.
        pid_.erase(std::remove(pid_.begin(), pid_.end(), '\n'), pid_.end());
        started_ = !pid_.empty() && ipctest::WaitFor(
                                        [&] {
                                            return ipctest::ReadFile(dir_ + "/dumpcap.err").find("Capturing on") !=
                                                       std::string::npos &&
                                                   access(file().c_str(), F_OK) == 0;
                                        },
                                        std::chrono::seconds(30));
    }
    ~LoopbackCapture() { Stop(); }
    bool started() const { return started_; }
    std::string error() const { return ipctest::ReadFile(dir_ + "/dumpcap.err"); }
    std::string file() const { return dir_ + "/cap.pcapng"; }
    // Ends the capture and waits until it has. A test that is its namespace's
    // first process reaps no orphan, so the ended capture may stay a zombie:
    // that state counts as gone.
    void Stop() {
        if (pid_.empty())
            return;
        Peer("kill -TERM " + pid_ + "; while kill -0 " + pid_ + " 2>/dev/null && ! grep -q '^State:.*Z' /proc/" +
             pid_ + "/status 2>/dev/null; do sleep 0.1; done");
        pid_.clear();
    }
    // tshark's fields of the captured packets that match filter (its
    // warning about running as root stays out).
    std::string Fields(const std::string &filter, const std::string &fields) const {
        // (Peer adds 2>&1 after the command: the subshell keeps stderr out.)
        return Peer("(tshark -2 -n -r " + file() + " -Y '" + filter + "' -T fields " + fields + " 2>/dev/null)");
    }

private:
    std::string dir_, pid_;
    bool started_ = false;
};

// `clients` interleaved ffmpeg readers of path at once for `seconds` each,
// while the loopback is captured for tshark: every reader gets every frame (no gap
// in its 90 kHz times at `fps`; exactClock: the writer steps exactly one
// frame time per frame), and every session sees a sender report
// about every 5 s.
inline void CheckFanout(const std::string &dir, const std::string &path, int clients, int seconds, int fps,
                        bool exactClock) {
    // Captured to a file and dissected afterwards: a live dissector falls
    // behind on a loaded machine and loses connections.
    LoopbackCapture capture(dir, seconds + 60);
    ASSERT_TRUE(capture.started()) << capture.error();

    std::vector<FILE *> readers;
    for (int i = 0; i < clients; ++i) {
        std::string out = dir + "/c" + std::to_string(i);
        std::string cmd = "timeout " + std::to_string(seconds + 60) +
                          " ffmpeg -nostdin -v error -rtsp_transport tcp -allowed_media_types video -i "
                          "rtsp://127.0.0.1:554/" +
                          path + " -map 0:v -t " + std::to_string(seconds) + " -c copy -f framecrc " + out +
                          ".txt 2>" + out + ".err";
        readers.push_back(popen(cmd.c_str(), "r"));
    }
    for (FILE *f : readers)
        EXPECT_EQ(pclose(f), 0);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    capture.Stop();
    ipctest::WriteFile(dir + "/sr.txt", capture.Fields("rtcp.pt == 200", "-e frame.time_epoch -e tcp.dstport"));
    std::string capInfo = Peer("ls -l " + dir + "/cap.pcapng; cat " + dir + "/dumpcap.err");

    const long long step = 90000 / fps;
    std::vector<std::vector<long long>> gaps(static_cast<size_t>(clients));
    for (int i = 0; i < clients; ++i) {
        SCOPED_TRACE("client " + std::to_string(i));
        std::string out = dir + "/c" + std::to_string(i);
        EXPECT_EQ(ipctest::ReadFile(out + ".err"), "");
        std::vector<long long> pts = FramePts(ipctest::ReadFile(out + ".txt"));
        for (size_t k = 1; k < pts.size(); ++k)
            gaps[i].push_back(pts[k] - pts[k - 1]);
        if (exactClock) {
            // The writer's clock steps exactly one frame time: a lost frame shows as a double step.
            EXPECT_GE(pts.size(), static_cast<size_t>(seconds * fps - 2));
            for (size_t k = 0; k < gaps[i].size(); ++k) {
                if (gaps[i][k] != step) {
                    ADD_FAILURE() << "gap of " << gaps[i][k] << " after frame " << k + 1;
                    break;
                }
            }
        } else {
            // An encoder's clock jitters and, on a loaded machine, it skips
            // frames itself: every client must see the same frames as the
            // first over the time all of them played (they start within
            // seconds of each other). The count only shows the stream ran: a
            // simulated encoder sharing the host with a whole test run has
            // delivered under half its rate.
            EXPECT_GE(pts.size(), static_cast<size_t>(seconds * fps / 4));
            size_t common = gaps[i].size() < gaps[0].size() ? gaps[i].size() : gaps[0].size();
            const size_t slack = static_cast<size_t>(8 * fps);
            common = common > 2 * slack ? common - 2 * slack : 0;
            EXPECT_TRUE(SameFrames(gaps[0], gaps[i], static_cast<int>(slack), common))
                << "frames differ from client 0's: " << gaps[i].size() << " against " << gaps[0].size();
        }
    }
    std::map<std::string, std::vector<double>> reports;
    std::istringstream in(ipctest::ReadFile(dir + "/sr.txt"));
    double t;
    std::string port;
    while (in >> t >> port)
        reports[port].push_back(t);
    EXPECT_EQ(reports.size(), static_cast<size_t>(clients)) << capInfo << ipctest::ReadFile(dir + "/sr.txt");
    for (const auto &r : reports) {
        SCOPED_TRACE("client port " + r.first);
        // One report per 5 s; a capture under load may miss one.
        EXPECT_GE(r.second.size(), static_cast<size_t>(seconds / 5 - 2))
            << ipctest::ReadFile(dir + "/sr.txt");
        for (size_t k = 1; k < r.second.size(); ++k) {
            double gap = r.second[k] - r.second[k - 1];
            EXPECT_GT(gap, 4.0);   // whole seconds of the wall clock: 5 s less a fraction
            EXPECT_LT(gap, 15.0);  // a bound against a stalled sender, not a speed check
        }
    }
}

}  // namespace rtsptest
