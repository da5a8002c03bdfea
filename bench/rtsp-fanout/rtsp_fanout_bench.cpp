// CPU seconds of RTSP fan-out per client-minute of a 4 Mbit/s stream, for 1,
// 8 and 32 ffmpeg readers over TCP (interleaved), UDP and multicast, against
// GStreamer's RTSP server (gst_reference.py: one shared media) serving the
// same clip to the same readers in the same run; the CPU time of the encoder
// stand-in alone is printed too. Runs in namespaces (run.sh).
// Our fan-out cost is the CPU of the server's RTSP threads (by name), so that
// the encoders' own variation does not drown it; the whole process is shown
// too. GStreamer's is its whole process less its idle cost: it has no
// encoder, and its file source and parser run only while someone watches.
//
// --reference-only: GStreamer's figures alone (to set beside an older build's).
// Default: the RTSP server runs in this process and the stand-in is a thread
// writing an ffmpeg-made 4 Mbit/s 720p H.264 clip into media frame buffer 0
// at 25 fps (its own CPU is the reference). --ipcamd PATH: ipcamd itself,
// whose simulated encoders are the stand-in; the reference is ipcamd with no
// client, and stream 0 streams at its configured bit rate.
// Results go to standard error; the server's log owns standard output.
#include "ipc_cfg.h"
#include "ipc_cfg_video.h"
#include "ipc_protocol.h"
#include "mbuffer_feeder.h"
#include "proc_cpu.h"
#include "test_support.h"

#include <dirent.h>
#include <map>
#include <vector>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

using namespace std::chrono_literals;

namespace {

const int kWindowSec = 20;
const int kOurPort = 554;
const int kGstPort = 8554;

using benchcpu::ProcCpu;
using benchcpu::StatCpu;

// CPU of the RTSP threads ("RtspServer", "RtspConn", "RtspLiveStream"), by thread id.
std::map<std::string, double> RtspThreads(pid_t pid) {
    std::map<std::string, double> out;
    std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR *d = opendir(dir.c_str());
    while (d != nullptr) {
        dirent *e = readdir(d);
        if (e == nullptr)
            break;
        if (e->d_name[0] == '.')
            continue;
        std::string base = dir + "/" + e->d_name;
        if (ipctest::ReadFile(base + "/comm").rfind("Rtsp", 0) == 0)
            out[e->d_name] = StatCpu(ipctest::ReadFile(base + "/stat"));
    }
    if (d != nullptr)
        closedir(d);
    return out;
}

struct Transport {
    const char *name;     // as printed
    const char *ffmpeg;   // -rtsp_transport
    const char *path;     // both servers serve multicast on a path of its own
};
const Transport kTransports[] = {
    {"tcp", "tcp", "stream0"}, {"udp", "udp", "stream0"}, {"multicast", "udp_multicast", "stream0m"}};
const int kClients[] = {1, 8, 32};

pid_t Reader(const char *transport, int port, const char *path) {
    std::string url = "rtsp://127.0.0.1:" + std::to_string(port) + "/" + path;
    const char *argv[] = {"ffmpeg", "-nostdin", "-v",   "quiet", "-rtsp_transport", transport, "-i",
                          url.c_str(), "-c",    "copy", "-f",    "null",            "-",       nullptr};
    pid_t pid = -1;
    posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, const_cast<char **>(argv), environ);
    return pid;
}

// Established connections to local TCP port `port`: the readers served.
int Established(int port) {
    std::string out = ipctest::ReadFile("/proc/net/tcp");
    char hex[8];
    snprintf(hex, sizeof hex, ":%04X ", port);
    int n = 0;
    for (size_t pos = 0; (pos = out.find(hex, pos)) != std::string::npos; ++pos) {
        size_t line = out.rfind('\n', pos);
        size_t local = out.find(':', line + 1);
        if (local + 10 != pos)
            continue;  // the remote column
        size_t state = out.find(' ', out.find(' ', pos + 1) + 1);
        if (out.compare(state + 1, 2, "01") == 0)
            ++n;
    }
    return n;
}

// Whole-process CPU and the RTSP threads' CPU over one window, in CPU
// seconds per minute. Threads that end within the window are left out.
struct Window {
    double process = 0, rtsp = 0;
};
Window Measure(pid_t pid) {
    double a = ProcCpu(pid);
    std::map<std::string, double> ta = RtspThreads(pid);
    std::this_thread::sleep_for(std::chrono::seconds(kWindowSec));
    Window w;
    w.process = (ProcCpu(pid) - a) * 60.0 / kWindowSec;
    for (const auto &t : RtspThreads(pid)) {
        auto it = ta.find(t.first);
        w.rtsp += t.second - (it != ta.end() ? it->second : 0.0);
    }
    w.rtsp *= 60.0 / kWindowSec;
    return w;
}

// SIGTERM lets ffmpeg send TEARDOWN; one that hangs on it is killed.
void StopReaders(std::vector<pid_t> *readers) {
    for (pid_t p : *readers) {
        if (p > 0)
            kill(p, SIGTERM);
    }
    auto until = std::chrono::steady_clock::now() + 10s;
    for (pid_t &p : *readers) {
        while (p > 0 && waitpid(p, nullptr, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > until) {
                kill(p, SIGKILL);
                waitpid(p, nullptr, 0);
                break;
            }
            std::this_thread::sleep_for(100ms);
        }
        p = -1;
    }
}

// One server's cost per client-minute by transport and reader count.
struct Row {
    int served = 0;
    double perClient = 0;
};
using Table = std::map<std::string, std::map<int, Row>>;

// Runs every transport and reader count against the server at `port`;
// begin() gives the process to measure for one round (-1: none, the round is
// skipped) and end() follows it; cost(window) is what the server spent in
// it, idle cost removed.
template <class Begin, class End, class Cost>
Table Sweep(const char *who, int port, Begin begin, End end, Cost cost) {
    Table t;
    fprintf(stderr, "%-10s %-10s %8s %8s %16s %16s %24s\n", who, "transport", "clients", "served",
            "process s/min", "RTSP s/min", "s per client-min");
    for (const Transport &tr : kTransports) {
        for (int n : kClients) {
            pid_t pid = begin();
            if (pid <= 0)
                continue;
            std::vector<pid_t> readers;
            for (int i = 0; i < n; ++i)
                readers.push_back(Reader(tr.ffmpeg, port, tr.path));
            // Readers start slowly on a busy machine: wait until every one
            // still running is connected (those refused exit), then let the
            // streams settle.
            auto until = std::chrono::steady_clock::now() + 90s;
            for (;;) {
                int alive = 0;
                for (pid_t &p : readers) {
                    if (p > 0 && waitpid(p, nullptr, WNOHANG) == p)
                        p = -1;
                    alive += p > 0;
                }
                if (alive == 0 || Established(port) >= alive || std::chrono::steady_clock::now() > until)
                    break;
                std::this_thread::sleep_for(500ms);
            }
            std::this_thread::sleep_for(5s);
            int served = Established(port);
            if (served == 0) {
                // (GStreamer's multicast and ffmpeg on one host: ffmpeg
                // cannot bind the group's port the server holds.)
                fprintf(stderr, "%-10s %-10s %8d: no reader was served\n", who, tr.name, n);
                StopReaders(&readers);
                end();
                continue;
            }
            Window w = Measure(pid);
            StopReaders(&readers);
            end();
            Row r;
            r.served = served;
            r.perClient = served > 0 ? cost(w) / served : 0;
            t[tr.name][n] = r;
            fprintf(stderr, "%-10s %-10s %8d %8d %16.3f %16.3f %24.4f\n", who, tr.name, n, served, w.process,
                    w.rtsp, r.perClient);
            if (served > 0 && r.perClient < 0.001)
                fprintf(stderr, "%-10s %-10s %8d: readers connected but nothing was sent (a stalled server)\n", who,
                        tr.name, n);
            fflush(stderr);
            // Time for a shared media to wind down before the next readers.
            std::this_thread::sleep_for(8s);
        }
    }
    return t;
}

// The clip as GStreamer reads it: the frames over and over for 150 s
// (longer than a round), in MP4 so that each frame keeps its time.
bool GstClip(const std::string &dir, const rtsptest::Clip &clip, std::string *path) {
    std::string es = dir + "/reference.h264";
    FILE *f = fopen(es.c_str(), "wb");
    if (f == nullptr)
        return false;
    size_t repeats = 150 * static_cast<size_t>(clip.fps) / clip.frames.size() + 1;
    for (size_t r = 0; r < repeats; ++r)
        for (const auto &fr : clip.frames)
            fwrite(fr.data(), 1, fr.size(), f);
    fclose(f);
    *path = dir + "/reference.mp4";
    std::string cmd = "ffmpeg -nostdin -loglevel error -y -r " + std::to_string(clip.fps) + " -f h264 -i " + es +
                      " -c copy " + *path;
    bool ok = system(cmd.c_str()) == 0;
    unlink(es.c_str());
    return ok;
}

// Multicast needs a link with an address and a route for the groups.
void MulticastLink() {
    if (system("ip link set eth0 up && ip addr replace 192.168.0.66/24 dev eth0 && "
               "ip route replace 224.0.0.0/4 dev eth0") != 0)
        fprintf(stderr, "no multicast route: multicast rows will be empty\n");
}

}  // namespace

int main(int argc, char **argv) {
    std::string ipcamd;
    bool referenceOnly = false;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--ipcamd") == 0 && i + 1 < argc)
            ipcamd = argv[++i];
        else if (strcmp(argv[i], "--reference-only") == 0)
            referenceOnly = true;
    }
    ipctest::TempRoot root("/dev/shm");
    MulticastLink();
    rtsptest::Clip clip;
    if (!rtsptest::MakeClip(root.path(), MBUFFER_VIDEO_CODEC_H264, 1280, 720, 25, 250, 25, &clip, 4000)) {
        fprintf(stderr, "ffmpeg could not make the clip\n");
        return 1;
    }
    size_t bytes = 0;
    for (const auto &f : clip.frames)
        bytes += f.size();
    fprintf(stderr, "clip: 1280x720 H.264 25 fps, %.2f Mbit/s\n", bytes * 8.0 / (clip.frames.size() / 25.0) / 1e6);

    Table ours;
    double ourIdleProcess = 0;
    if (!referenceOnly) {
        std::unique_ptr<rtsptest::Feeder> feeder;
        ipctest::Daemon daemon;
        pid_t pid = getpid();
        if (ipcamd.empty()) {
            IPC_CFG_Init();
            rtsptest::StoreWithoutAudio();
            rtsptest::StoreStream(0, 4, 0, 25);
            feeder = std::make_unique<rtsptest::Feeder>(0, clip);
            feeder->Start();
            IPC_PROTOCOL_Init();
            fprintf(stderr, "server: in this process; stand-in: clip writer thread\n");
        } else {
            // Grain in the simulated scene lifts the encoder to its configured rate.
            if (!daemon.Start({ipcamd}, {{"IPCAM_ROOT", root.path()}, {"IPCAM_VXI_GRAIN", "16"}}) ||
                !daemon.WaitForOutput("][FactoryTestStart", 20s)) {
                fprintf(stderr, "ipcamd did not start\n");
                return 1;
            }
            pid = daemon.pid();
            fprintf(stderr, "server: ipcamd (pid %d); stand-in: its simulated encoders\n", pid);
        }
        if (!ipctest::WaitForTcpPort(kOurPort, 10s)) {
            fprintf(stderr, "nothing listens on %d\n", kOurPort);
            return 1;
        }
        std::this_thread::sleep_for(3s);
        // The rate a client actually gets, from 5 s of the stream.
        std::string sample = root.path() + "/sample.h264";
        if (system(("timeout 30 ffmpeg -nostdin -v quiet -rtsp_transport tcp -i rtsp://127.0.0.1:554/stream0 "
                    "-map 0:v -t 5 -c copy -f h264 " +
                    sample)
                       .c_str()) == 0)
            fprintf(stderr, "stream 0 as received: %.2f Mbit/s\n",
                    ipctest::ReadFile(sample).size() * 8.0 / 5 / 1e6);
        Window idle = Measure(pid);
        ourIdleProcess = idle.process;
        fprintf(stderr, "reference, no client (the encoder stand-in alone): %.3f CPU s per minute\n",
                idle.process);
        // The listener's own idle cost is in the reference window too.
        ours = Sweep(
            "ours", kOurPort, [&] { return pid; }, [] {}, [&](const Window &w) { return w.rtsp - idle.rtsp; });
        if (ipcamd.empty()) {
            IPC_PROTOCOL_Deinit();
            feeder.reset();
            IPC_CFG_UnInit();
        } else {
            daemon.Signal(SIGTERM);
            daemon.WaitExit(10s);
        }
    }

    std::string mp4;
    if (!GstClip(root.path(), clip, &mp4)) {
        fprintf(stderr, "ffmpeg could not write the reference clip\n");
        return 1;
    }
    // A fresh server for every round: a reference that wedges (GStreamer's
    // has, with many interleaved readers) then spoils only its own row.
    std::unique_ptr<ipctest::Daemon> gst;
    auto startGst = [&]() -> pid_t {
        gst = std::make_unique<ipctest::Daemon>();
        if (!gst->Start({"/usr/bin/python3", RTSP_FANOUT_GST_SCRIPT, mp4, std::to_string(kGstPort), "239.255.42.42"}) ||
            !gst->WaitForOutput("ready", 30s)) {
            fprintf(stderr, "GStreamer's RTSP server did not start: %s\n", gst->Output().c_str());
            return -1;
        }
        return gst->pid();
    };
    auto stopGst = [&] {
        gst->Signal(SIGTERM);
        if (gst->WaitExit(10s) == -1)
            gst->Kill();
        gst.reset();
    };
    if (startGst() <= 0)
        return 1;
    Window gstIdle = Measure(gst->pid());
    stopGst();
    fprintf(stderr, "GStreamer's RTSP server, no client: %.3f CPU s per minute\n", gstIdle.process);
    Table ref = Sweep("gstreamer", kGstPort, startGst, stopGst,
                      [&](const Window &w) { return w.process - gstIdle.process; });

    fprintf(stderr, "\nCPU s per client-minute, ours (RTSP threads) against GStreamer's RTSP server\n");
    fprintf(stderr, "%-10s %8s %8s %12s %8s %12s %8s\n", "transport", "clients", "served", "ours", "served",
            "gstreamer", "ratio");
    for (const Transport &tr : kTransports) {
        for (int n : kClients) {
            Row g = ref[tr.name][n];
            Row o = referenceOnly ? Row() : ours[tr.name][n];
            char ratio[16] = "n/a";  // a server that served no reader has no figure
            if (o.served > 0 && g.served > 0 && g.perClient > 0)
                snprintf(ratio, sizeof ratio, "%.3f", o.perClient / g.perClient);
            fprintf(stderr, "%-10s %8d %8d %12.4f %8d %12.4f %8s\n", tr.name, n, o.served, o.perClient, g.served,
                    g.perClient, ratio);
        }
    }
    if (!referenceOnly)
        fprintf(stderr, "the encoder stand-in alone: %.3f CPU s per minute\n", ourIdleProcess);
    return 0;
}
